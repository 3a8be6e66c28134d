// The line and microphone pages against the real service and simulator: what they store in the channel
// settings (read back through the protocol), their checks, and the level bars moved by the service's level
// reports during a simulated tone.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QtTest>

#include "client/net/TClientUser.h"
#include "client/net/TDatabase.h"
#include "client/ui/linesettings/TFrameMicSetting.h"
#include "client/ui/linesettings/TFramePhoneSetting.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/settings/TFrameSettings.h"
#include "common/model/TGeneralParms.h"
#include "common/model/TItemLists.h"
#include "common/protocol/PacketTypes.h"
#include "tests/client/phonebook/ScreenHelpers.h"

using namespace kovan;
using namespace kovan::client;
using namespace kovan::client::test;

namespace {

// The service's present record of an input, read through the protocol.
std::unique_ptr<TChannelProperties> serviceRecord(TFormMain& main, int number) {
    // Builds a throwaway channel list on the client database and fills it from the text answer to
    // cmdGetChannels. It returns a copy of the first present channel with the given number, or
    // null if there is none. The tests compare this copy with what a page saved.
    TChannelPropertyList list(&main.objects()->database());
    list.beginSuppression(TAbstractList::smBoth);  // a copy only: nothing goes back to the service
    list.loadFromText(main.clientUser()->request(cmdGetChannels));
    for (int i = 0; i < list.count(); ++i) {
        const TChannelProperties* p = list.channelAt(i);
        if (p->present == 1 && p->CH_NUMBER == number) return std::make_unique<TChannelProperties>(*p);
    }
    return nullptr;
}

// Finds a child widget by type and object name. A missing child is logged by name and returned as
// null.
template <class W>
W* child(QWidget* parent, const char* name) {
    W* w = parent->findChild<W*>(QString::fromLatin1(name));
    if (!w) qWarning("no %s", name);
    return w;
}

// The page's radio buttons are named rbMethod followed by their id. click() emits clicked as a
// user's click would, which setChecked does not.
void chooseMethod(QWidget* frame, int buttonId) {
    auto* radio = frame->findChild<QRadioButton*>(QStringLiteral("rbMethod%1").arg(buttonId));
    QVERIFY(radio);
    radio->click();
}

}  // namespace

// One service and one main window serve all the tests in turn. Each test therefore starts from the
// channel records and page state that the previous one left.
class TFrameLineSettingsTest : public QObject {
    Q_OBJECT
    ServiceFixture m_service;
    std::unique_ptr<TFormMain> m_main;
    TFrameSettings* m_settings = nullptr;

private slots:
    // The settings tab is opened only after the device is open and exactly two live channels
    // exist. The pages are checked for a loaded record later.
    void initTestCase() {
        ServiceOptions o;
        // A tone on both inputs from the 3rd second on: the level reports move the bars.
        o.script = "3 audio 1 tone 1000 -6\n3 audio 2 tone 800 -6\n";
        QVERIFY2(m_service.start(o), m_service.diagnostics().c_str());
        QVERIFY(m_service.waitDeviceOpen());
        m_main = connectedMain(m_service);
        QVERIFY(m_main);
        QVERIFY(waitUntil([&] { return m_main->deviceCount() > 0; }));
        // The device's two inputs are channels once the service has read the first of its stream.
        QVERIFY(waitUntil([&] { return m_main->objects() && m_main->objects()->liveChannels().count() == 2; }));
        m_settings = openPage<TFrameSettings>(*m_main, TFormMain::TabSettings);
        QVERIFY(m_settings);
    }
    // The main window is dropped here, before the service fixture is destroyed along with the test
    // object.
    void cleanupTestCase() { m_main.reset(); }

    // Every field is traced to the stored record: the slider at 42 gives DESIBEL 42 and the label
    // "42", and idle "8" gives IDLETIME 8. Splitting offers 15, which is changed to 20 for
    // MAX_REC_INTERVAL. cbAGC gives CONTROL 1. Pop-up choice 2 shows the duration field, and 12 is
    // stored. OFFHOOK stays 15.
    void linePageStoresTheMethodAndItsLevels() {
        m_settings->showPage(TFrameSettings::TabPhone);
        TFramePhoneSetting* phone = m_settings->phoneFrame();
        QVERIFY(phone);
        QVERIFY(phone->hasRecord());
        chooseMethod(phone, 2);  // "Ses"
        QCOMPARE(phone->methodPage(), 2);
        child<QSlider>(phone, "TBarVA")->setValue(42);
        QCOMPARE(child<QLabel>(phone, "PnlTBarVAPos")->text(), QStringLiteral("42"));
        child<QLineEdit>(phone, "edtIdleTime")->setText(QStringLiteral("8"));
        child<QCheckBox>(phone, "cbMaxRec")->setChecked(true);
        QCOMPARE(child<QSpinBox>(phone, "sEdtMaxRec")->value(), 15);  // offered when splitting was off
        child<QSpinBox>(phone, "sEdtMaxRec")->setValue(20);
        child<QCheckBox>(phone, "cbAGC")->setChecked(true);
        child<QComboBox>(phone, "cmbShowPopUp")->setCurrentIndex(2);
        QVERIFY(child<QLineEdit>(phone, "edtPopupDur")->isVisibleTo(phone));
        child<QLineEdit>(phone, "edtPopupDur")->setText(QStringLiteral("12"));
        child<QSpinBox>(phone, "edtRingCount")->setValue(5);
        child<QSpinBox>(phone, "edtTSDuration")->setValue(90);
        QVERIFY(phone->btnOKClick());
        auto r = serviceRecord(*m_main, 1);
        QVERIFY(r);
        QCOMPARE(r->RECORD_TYPE.load(), 2);
        QCOMPARE(r->DESIBEL.load(), 42);
        QCOMPARE(r->IDLETIME.load(), 8);
        QCOMPARE(r->OFFHOOK.load(), 15);
        QCOMPARE(r->MAX_REC_INTERVAL.load(), 20);
        QCOMPARE(int(r->CONTROL.load()), 1);
        QCOMPARE(int(r->SHOW_POPUP.load()), 2);
        QCOMPARE(int(r->POPUP_DURATION.load()), 12);
        QCOMPARE(int(r->TRCOUNT.load()), 5);
        QCOMPARE(int(r->TS_DURATION.load()), 90);

        // Back to "Akım": levels and silence time go back to their defaults; no splitting stores 0.
        chooseMethod(phone, 0);
        child<QCheckBox>(phone, "cbMaxRec")->setChecked(false);
        QVERIFY(phone->btnOKClick());
        r = serviceRecord(*m_main, 1);
        QCOMPARE(r->RECORD_TYPE.load(), 0);
        QCOMPARE(r->DESIBEL.load(), 15);
        QCOMPARE(r->OFFHOOK.load(), 15);
        QCOMPARE(r->IDLETIME.load(), 5);
        QCOMPARE(r->MAX_REC_INTERVAL.load(), 0);

        // Shown again: the page reads the stored record.
        m_settings->showPage(TFrameSettings::TabGeneral);
        m_settings->showPage(TFrameSettings::TabPhone);
        // An unchecked split hides the spin box, which shows that the stored 0 was read back
        // rather than the page keeping its last state.
        QVERIFY(!child<QCheckBox>(phone, "cbMaxRec")->isChecked());
        QVERIFY(!child<QSpinBox>(phone, "sEdtMaxRec")->isVisibleTo(phone));
        QCOMPARE(child<QComboBox>(phone, "cmbShowPopUp")->currentIndex(), 2);
    }

    // Each row sets one thing wrong and names the single message expected: the voice method with
    // no silence time, method 3 with the warning on, or, with pop-up choice 2, a duration of 0 or
    // an empty one.
    void linePageChecks_data() {
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("idle");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<QString>("popupSeconds");
        QTest::addColumn<QString>("message");
        QTest::newRow("voice without silence time") << 2 << "" << false << "5" << "\"Sessizlik Süresi\"ni girin";
        QTest::newRow("manual with the warning") << 3 << "5" << true << "5"
                                                 << "Kayıt başlatma yöntemi manuelken uyarı mesajını aktif edemezsiniz";
        QTest::newRow("pop-up time 0") << 0 << "5" << false << "0" << "Geçersiz Popup Süresi";
        QTest::newRow("pop-up time empty") << 0 << "5" << false << "" << "Geçersiz Popup Süresi";
    }
    // The record's text must be the same before and after, so a refused OK sends nothing to the
    // service.
    void linePageChecks() {
        QFETCH(int, method);
        QFETCH(QString, idle);
        QFETCH(bool, warning);
        QFETCH(QString, popupSeconds);
        QFETCH(QString, message);
        m_settings->showPage(TFrameSettings::TabPhone);
        TFramePhoneSetting* phone = m_settings->phoneFrame();
        QVERIFY(phone);
        const std::string before = serviceRecord(*m_main, 1)->toText();
        chooseMethod(phone, method);
        child<QLineEdit>(phone, "edtIdleTime")->setText(idle);
        child<QCheckBox>(phone, "cbWarning")->setChecked(warning);
        child<QComboBox>(phone, "cmbShowPopUp")->setCurrentIndex(2);
        child<QLineEdit>(phone, "edtPopupDur")->setText(popupSeconds);
        MessageBoxCatcher boxes;
        QVERIFY(!phone->btnOKClick());
        QCOMPARE(boxes.texts(), QStringList{message});
        QCOMPARE(serviceRecord(*m_main, 1)->toText(), before);
    }

    // Relies on the general parameters having no warning file. Clicking the box must then show the
    // one message and leave the box unchecked.
    void warningNeedsAnAnnouncementFile() {
        m_settings->showPage(TFrameSettings::TabPhone);
        TFramePhoneSetting* phone = m_settings->phoneFrame();
        QVERIFY(phone);
        QVERIFY(m_main->objects()->generalParms().WARNINGFILE.empty());
        MessageBoxCatcher boxes;
        child<QCheckBox>(phone, "cbWarning")->click();
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Uyarı Anonsu için ses kaydı bulunamadı")});
        QVERIFY(!child<QCheckBox>(phone, "cbWarning")->isChecked());
    }

    // On this page id 0 is voice and id 1 is manual, yet RECORD_TYPE stores the same 2 and 3 as
    // the line page. An empty silence time is refused first. Then "4" saves, and OFFHOOK stays 15.
    void microphonePageStoresVoiceOrManual() {
        m_settings->showPage(TFrameSettings::TabMicrophone);
        TFrameMicSetting* mic = m_settings->micFrame();
        QVERIFY(mic);
        QVERIFY(mic->hasRecord());
        chooseMethod(mic, 0);  // "Ses"
        child<QSlider>(mic, "TBarVA")->setValue(33);
        child<QLineEdit>(mic, "edtIdleTime")->setText(QString());
        MessageBoxCatcher boxes;
        QVERIFY(!mic->btnOKClick());
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("\"Sessizlik Süresi\"ni girin")});
        child<QLineEdit>(mic, "edtIdleTime")->setText(QStringLiteral("4"));
        QVERIFY(mic->btnOKClick());
        auto r = serviceRecord(*m_main, 2);
        QVERIFY(r);
        QCOMPARE(r->RECORD_TYPE.load(), 2);
        QCOMPARE(r->DESIBEL.load(), 33);
        QCOMPARE(r->IDLETIME.load(), 4);
        QCOMPARE(r->OFFHOOK.load(), 15);
        chooseMethod(mic, 1);  // "Manuel"
        QVERIFY(mic->btnOKClick());
        QCOMPARE(serviceRecord(*m_main, 2)->RECORD_TYPE.load(), 3);
    }

    // The tone starts at the script's third second. The wait allows up to a minute for both voice
    // bars to rise above zero and prints the settings frame's level text if it runs out. Each
    // bar's label must then show the bar's own value.
    void levelBarsMoveDuringASimulatedTone() {
        m_settings->showPage(TFrameSettings::TabPhone);
        TFramePhoneSetting* phone = m_settings->phoneFrame();
        m_settings->showPage(TFrameSettings::TabMicrophone);
        TFrameMicSetting* mic = m_settings->micFrame();
        QVERIFY(phone && mic);
        QVERIFY2(waitUntil([&] { return phone->voiceLevelShown() > 0 && mic->voiceLevelShown() > 0; }, 60s),
                 qPrintable(m_settings->levels()));
        QCOMPARE(child<QLabel>(mic, "PnlVABarPosition")->text(), QString::number(mic->voiceLevelShown()));
        QCOMPARE(child<QLabel>(phone, "PnlVABarPosition")->text(), QString::number(phone->voiceLevelShown()));
        // The idle line has its voltage: the voltage bar shows it too.
        QVERIFY(waitUntil([&] { return phone->lineVoltageShown() > 0; }));
    }

    void levelsTextMovesTheBarsItNames() {
        m_settings->showPage(TFrameSettings::TabPhone);
        m_settings->showPage(TFrameSettings::TabMicrophone);
        TFramePhoneSetting* phone = m_settings->phoneFrame();
        TFrameMicSetting* mic = m_settings->micFrame();
        // Fields in the level text are separated by character code 4.
        const QChar sep(4);
        // Values past a bar's end stop at its end; the picture follows the last field.
        m_settings->levelsReceived(QStringList{"75", "12", "99", "130", "1"}.join(sep));
        // Traced: 75 is held to 60 on the voltage bar, 12 passes unchanged, 130 is held to 100 on
        // the microphone bar, and the last field, 1, sets the line status. The third field, 99,
        // reaches none of the values checked here.
        QCOMPARE(phone->lineVoltageShown(), 60);
        QCOMPARE(phone->voiceLevelShown(), 12);
        QCOMPARE(mic->voiceLevelShown(), 100);
        QCOMPARE(phone->lineStatusShown(), 1);
        // The label shows the held value, 60, not the 75 that was sent.
        QCOMPARE(child<QLabel>(phone, "PnlLABarPosition")->text(), QStringLiteral("60"));
    }
};

// The pages are widgets, so this test needs a full QApplication.
QTEST_MAIN(TFrameLineSettingsTest)
#include "TFrameLineSettings_test.moc"
