// The incoming-call pop-ups: one per number, stacked upwards from the bottom-right corner, a second state
// for the same number only refreshes its time, a time-out closes one, the name link reports its name.

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "client/support/ServiceFixture.h"
#include "client/ui/live/TPopupNotifier.h"

using namespace kovan::client;
using kovan::client::test::waitUntil;

class TPopupNotifierTest : public QObject {
    Q_OBJECT
private slots:
    void onePerNumberStackedUpwards();
    void timeOutClosesAndLinkReportsName();
};

void TPopupNotifierTest::onePerNumberStackedUpwards() {
    TPopupNotifier popups;
    TPopupWindow* first = popups.show(QStringLiteral("Gelen Arama"), QStringLiteral("Ali"), QStringLiteral("not"), QStringLiteral("0532"), QStringLiteral("10:00:00"), 0);
    TPopupWindow* again = popups.show(QStringLiteral("Gelen Arama"), QStringLiteral("Ali"), QStringLiteral("not"), QStringLiteral("0532"), QStringLiteral("10:00:05"), 0);
    QCOMPARE(again, first);
    QCOMPARE(popups.count(), 1);
    QCOMPARE(first->timeText(), QStringLiteral("10:00:05"));
    TPopupWindow* second = popups.show(QStringLiteral("Gelen Arama"), QStringLiteral("Veli"), QStringLiteral(""), QStringLiteral("0212"), QStringLiteral("10:01:00"), 0);
    QVERIFY(second != first);
    QCOMPARE(popups.count(), 2);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Bottom-right corner, the newer one above the older.
    QVERIFY(first->geometry().right() <= screen.right());
    QVERIFY(first->geometry().bottom() <= screen.bottom());
    QVERIFY(first->geometry().right() > screen.center().x());
    QVERIFY(second->geometry().bottom() < first->geometry().top());
    QCOMPARE(popups.find(QStringLiteral("0212")), second);
    // Closing the lower one moves the other down into its place.
    const int firstTop = first->geometry().top();
    first->close();
    QVERIFY(waitUntil([&] { return popups.count() == 1 && second->geometry().top() == firstTop; }));
    popups.closeAll();
    QCOMPARE(popups.count(), 0);
}

void TPopupNotifierTest::timeOutClosesAndLinkReportsName() {
    TPopupNotifier popups;
    QSignalSpy links(&popups, &TPopupNotifier::linkClicked);
    TPopupWindow* w = popups.show(QStringLiteral("Gelen Arama"), QStringLiteral("Ayşe"), QStringLiteral(""), QStringLiteral("0555"), QStringLiteral(""), 1);
    auto* name = w->findChild<QLabel*>(QStringLiteral("PopName"));
    QVERIFY(name);
    emit name->linkActivated(QStringLiteral("#"));
    QCOMPARE(links.count(), 1);
    QCOMPARE(links.at(0).at(0).toString(), QStringLiteral("Ayşe"));
    QVERIFY(waitUntil([&] { return popups.count() == 0; }));
}

QTEST_MAIN(TPopupNotifierTest)
#include "TPopupNotifier_test.moc"
