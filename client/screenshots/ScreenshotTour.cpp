// kovan-screenshots: opens the client against a running service (with a simulated device playing a call),
// goes through the pages and saves one PNG per view. Run by scripts/screenshots.sh under Xvfb.
//
//   kovan-screenshots --address HOST:PORT --out DIR

#include <QApplication>
#include <QCommandLineParser>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>

#include "client/net/TClientUser.h"
#include "client/net/TDatabase.h"
#include "client/ui/live/TFormClientUser.h"
#include "client/ui/live/TPopupNotifier.h"
#include "client/ui/mail/TGetEmailForm.h"
#include "client/ui/main/TFormMain.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/phonebook/TFormNewPBEntry.h"
#include "client/ui/player/TFramePlayer.h"
#include "client/ui/player/TWaveformView.h"
#include "client/ui/results/TFrameResults.h"
#include "client/ui/results/TResultsModel.h"
#include "client/ui/search/TFrameSearch.h"
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QTableView>
#include <QToolButton>
#include "client/screenshots/PBSettingsTour.h"
#include "common/model/TItemLists.h"
#include "common/model/TPhoneBook.h"

using namespace kovan;
using namespace kovan::client;

namespace {

// Polls the condition while pumping events, up to 50 ms per pass plus a 10 ms sleep, so replies
// and paints keep arriving during the wait. It checks once more after the deadline, so a condition
// met at the last moment still counts.
bool waitFor(const std::function<bool()>& condition, int seconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < seconds * 1000) {
        if (condition()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return condition();
}

void settle() {
    // A condition that is never true turns waitFor into a one-second event-pumping pause, letting
    // layouts and pending replies land before a grab.
    waitFor([] { return false; }, 1);
}

// Set once from --out in main, before any save.
QString g_out;

bool save(const QPixmap& picture, const QString& name) {
    const QString path = g_out + QLatin1Char('/') + name;
    const bool ok = picture.save(path, "PNG");
    // Every picture prints one line on stdout, "saved" or "FAILED" followed by its path.
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
    return ok;
}

// The windows as they stand on the screen, drawn on a plain desktop background.
QPixmap composeDesktop(const std::vector<QWidget*>& windows) {
    QRect area;
    // The canvas is the union of the frame geometries, widened by 16 px on each side. Windows at
    // (100,100, 800x600) and (924,400, 300x200) give a canvas from (84,84) to (1240,716).
    for (QWidget* w : windows) area = area.united(w->frameGeometry());
    area.adjust(-16, -16, 16, 16);
    QPixmap canvas(area.size());
    QPainter painter(&canvas);
    QLinearGradient sky(0, 0, 0, area.height());
    sky.setColorAt(0, QColor(0x3b, 0x6e, 0xa5));
    sky.setColorAt(1, QColor(0x5f, 0x93, 0xc4));
    painter.fillRect(canvas.rect(), sky);
    // Each window's content grab is placed at its geometry position relative to the canvas origin.
    // Window decorations are not drawn, so the gradient shows around the windows.
    for (QWidget* w : windows) painter.drawPixmap(w->geometry().topLeft() - area.topLeft(), w->grab());
    return canvas;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("address"), QStringLiteral("Service address."), QStringLiteral("HOST:PORT")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("Folder for the pictures."), QStringLiteral("DIR")});
    parser.process(app);
    g_out = parser.value(QStringLiteral("out"));
    // mkpath also creates missing parent folders; if it cannot, the problem shows later as FAILED
    // saves.
    QDir().mkpath(g_out);
    const QString address = parser.value(QStringLiteral("address"));
    int failures = 0;

    TFormMain main(address, false);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centred on the available screen area, then shifted 120 px left and 60 px up.
    main.move(screen.center() - QPoint(main.width() / 2, main.height() / 2) - QPoint(120, 60));
    main.show();
    settle();
    failures += !save(main.grab(), QStringLiteral("01-baglan.png"));

    main.btnConnectClick();
    // A failed connect is the only fatal case: exit code 2 and no further pictures.
    if (!waitFor([&] { return main.isConnectedState(); }, 20)) {
        std::fprintf(stderr, "could not connect to %s\n", qPrintable(address));
        return 2;
    }
    TGlobalObjects& objects = *main.objects();
    // A phone-book entry for the demo caller and pop-ups switched on for the line.
    TPBEntry entry;
    entry.setName("Ayşe Yılmaz");
    entry.addNumber("05321234567");
    entry.EMAIL = "ayse.yilmaz@ornek.com.tr";
    entry.ADDRESS = "Kızılay, Ankara";
    entry.NOTE = "Sipariş takibi için arıyor, öğleden sonra müsait";
    objects.reloadPhoneBook();
    // Added only when no entry has that name, so repeated runs keep a single entry.
    if (!objects.phoneBook().findByName(entry.PB_NAME)) objects.database().addPBEntry(entry);
    objects.reloadPhoneBook();  // the service rebuilds its book too, for the caller's name
    // Waits up to 20 s for live lines; if none appear, the pop-up setup is skipped.
    waitFor([&] { return objects.liveChannels().count() > 0; }, 20);
    if (objects.liveChannels().count() > 0) {
        objects.channels().reloadIfStale();
        // Only the first live line gets pop-ups switched on.
        TChannelProperties line(*objects.liveChannels().channelAt(0));
        line.SHOW_POPUP = 1;
        line.POPUP_DURATION = 30;
        // If the channel list's update returns false, the change goes straight to the service
        // through the database.
        if (!objects.channels().update(nullptr, line)) objects.database().updateChannel(line);
    }

    TFormClientUser& live = *main.liveView();
    // The call: ringing with the caller's number (pop-up), then answered; the microphone records too.
    const bool call = waitFor(
        [&] {
            return live.popups().count() > 0 && !live.durationText(0).isEmpty() && !live.durationText(1).isEmpty() &&
                   !live.nameText(0).isEmpty();
        },
        90);
    if (!call) std::fprintf(stderr, "the call did not show in time\n");
    waitFor([&] { return !main.findChild<QLabel*>(QStringLiteral("lblSerial"))->text().isEmpty(); }, 10);
    // Clicked only when the icon shows listening off, so the click never turns listening off.
    if (live.volumeTag(0) == TFormClientUser::imgListenOff) live.volumeClick(0);
    settle();
    // The window beside the pop-up, on a plain desktop.
    std::vector<QWidget*> shown{&main};
    for (TPopupWindow* w : live.popups().windows()) {
        shown.push_back(w);
        // Places the main window left of the pop-up, 24 px apart with bottom edges aligned; with
        // several pop-ups the last one decides the position.
        main.move(w->x() - main.width() - 24, w->y() + w->height() - main.height());
    }
    settle();
    failures += !save(composeDesktop(shown), QStringLiteral("02-izleme.png"));
    // A call that never showed still yields this picture but adds one failure.
    failures += !call;

    main.pageControl()->setCurrentIndex(TFormMain::TabHelp);
    settle();
    failures += !save(main.grab(), QStringLiteral("03-yardim.png"));
    // Index 1 of the help stack is grabbed, then index 0 is restored below.
    main.findChild<QStackedWidget*>(QStringLiteral("PageCtrlHelp"))->setCurrentIndex(1);
    settle();
    failures += !save(main.grab(), QStringLiteral("04-gunluk.png"));
    main.findChild<QStackedWidget*>(QStringLiteral("PageCtrlHelp"))->setCurrentIndex(0);

    main.pageControl()->setCurrentIndex(TFormMain::TabWatch);
    live.openPhoneBookEntry(live.nameText(0));
    settle();
    // The entry dialog is looked up among the top-level widgets; each visible one is grabbed and
    // closed.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<TFormNewPBEntry*>(w);
        if (!dialog || !dialog->isVisible()) continue;
        failures += !save(dialog->grab(), QStringLiteral("05-rehber-kaydi.png"));
        dialog->close();
    }

    TGetEmailForm mail(objects, &main);
    // The mail form is filled with the demo entry's address and a note for the picture; nothing is
    // sent.
    mail.findChild<QComboBox*>(QStringLiteral("GEmail"))->setEditText(QString::fromStdString(entry.EMAIL));
    mail.findChild<QPlainTextEdit*>(QStringLiteral("edtNote"))->setPlainText(QStringLiteral("Görüşme kaydı ektedir."));
    mail.show();
    settle();
    failures += !save(mail.grab(), QStringLiteral("06-eposta.png"));
    mail.close();

    // ---- Search, results, context menu and player -----------------------------------------------------
    // The call above ends and a second one follows (scripts/screenshots.sh); the pages show their records.
    {
        main.pageControl()->setCurrentIndex(TFormMain::TabSearch);
        settle();
        auto* search = main.findChild<TFrameSearch*>();
        // Each attempt resets the filters, picks the last week and searches again, so a long wait
        // keeps re-querying instead of watching a stale result.
        const auto searchRecords = [&](int wanted) {
            search->btnResetClick();
            search->cBoxDateInterval->setCurrentIndex(int(TDateInterval::LastWeek));
            search->btnSearchClick();
            return search->results() && search->results()->model()->rowCount() >= wanted;
        };
        // Up to 120 s for at least two records; a missing search frame counts as no records.
        const bool records = search && waitFor([&] { return searchRecords(2); }, 120);
        if (!records) std::fprintf(stderr, "the calls did not become records in time\n");
        failures += !records;
        if (search) {
            main.pageControl()->setCurrentIndex(TFormMain::TabSearch);
            search->btnResetClick();
            search->cBoxDateInterval->setCurrentIndex(int(TDateInterval::LastWeek));
            // These filters only fill the form for the picture; no search is run with them.
            search->btnOutgoing->setChecked(false);
            search->typeButtonClick();
            search->edtName->setText(QStringLiteral("Ayşe"));
            search->cBoxDuration->setCurrentText(QStringLiteral(">="));
            search->Duration->setText(QStringLiteral("00:00:02"));
            settle();
            failures += !save(main.grab(), QStringLiteral("07-arama.png"));
        }
        if (TFrameResults* results = search ? search->results() : nullptr) {
            // The search is run again with plain filters, so the results page lists all records
            // rather than the filtered form above.
            search->btnResetClick();
            search->cBoxDateInterval->setCurrentIndex(int(TDateInterval::LastWeek));
            search->btnSearchClick();
            const int rows = results->model()->rowCount();
            // The note is edited through the model only when there is a row to edit.
            if (rows > 0)
                results->model()->setData(results->model()->index(0, TResultsModel::NotesColumn),
                                          QStringLiteral("Sipariş durumu soruldu"), Qt::EditRole);
            settle();
            failures += !save(main.grab(), QStringLiteral("08-kayitlar.png"));

            QTableView* grid = results->resultList();
            const QRect cell = grid->visualRect(results->model()->index(0, TResultsModel::NumberColumn));
            grid->selectRow(0);
            results->updateActions();
            // The menu pops up at the centre of row 0's number cell. It is a separate top-level
            // window, so it is composed with the main window rather than grabbed with it.
            results->contextMenu()->popup(grid->viewport()->mapToGlobal(cell.center()));
            settle();
            failures += !save(composeDesktop({&main, results->contextMenu()}), QStringLiteral("09-kayit-menusu.png"));
            results->contextMenu()->close();

            if (rows > 0) {
                results->PlayRecordExecute();
                TFramePlayer* player = results->player();
                // Waits up to 30 s for the waveform before seeking to 45%, then up to 10 s for the
                // position slider before pausing. The pause happens even if the slider wait times
                // out.
                const bool drawn = player && waitFor([&] { return player->waveform()->hasPeaks(); }, 30);
                if (drawn) {
                    player->seekTo(0.45);
                    waitFor([&] { return player->PlaybackPos->value() >= 45; }, 10);
                    player->btPauseClick();
                }
                settle();
                failures += !drawn;
                failures += !save(main.grab(), QStringLiteral("10-dinleme.png"));
                // Stopped only when paused, so a player still running is left as it is.
                if (player && player->paused()) player->btStopClick();
            }
        }
    }
    // Phone book and settings pages.
    failures += tour::phoneBookAndSettingsPages(main, objects, waitFor, settle, save);

    main.close();
    // Exit code 0 only when every picture and wait succeeded, 1 otherwise.
    return failures == 0 ? 0 : 1;
}
