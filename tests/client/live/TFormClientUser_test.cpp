// The live line view against the real service and simulator: an identified incoming call from the first
// ring to idle (number, phone-book name, pop-up, times, pictures, listening in through the audio chain),
// the refusals of the answering-machine and manual-record buttons, the phone-book entry opened from a
// name, and the number-text and note rules.

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "client/net/CaptureSink.h"
#include "client/net/TClientUser.h"
#include "client/net/TDatabase.h"
#include "client/support/ServiceFixture.h"
#include "client/ui/live/TFormClientUser.h"
#include "client/ui/live/TPopupNotifier.h"
#include "client/ui/mail/TGetEmailForm.h"
#include "client/ui/main/TFormMain.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/phonebook/TFormNewPBEntry.h"
#include "common/model/TGeneralParms.h"
#include "common/model/TItemLists.h"
#include "common/model/TPhoneBook.h"
#include "support/AudioSignals.h"

using namespace kovan;
using namespace kovan::client;
using namespace kovan::client::test;

namespace {

const char* const kCaller = "05321234567";
const char* const kCallerName = "Ayşe Yılmaz";
const char* const kCallerNote = "Sipariş takibi için arıyor, öğleden sonra";  // longer than 25 characters

// A window connected to the fixture's service with its live list loaded.
bool connectWindow(TFormMain& main, int lines) {
    main.show();
    return waitUntil([&] {
        return main.isConnectedState() && main.objects() && main.objects()->liveChannels().count() == lines;
    });
}

// Stores a changed copy of a line's settings through the window's own lists, as a screen does.
template <class Change>
bool changeLine(TGlobalObjects& objects, int index, Change change) {
    objects.channels().reloadIfStale();
    TChannelProperties line(*objects.liveChannels().channelAt(index));
    change(line);
    return objects.channels().update(nullptr, line);
}

std::vector<TPopupWindow*> popupsFor(TFormClientUser& view, const QString& number) {
    std::vector<TPopupWindow*> out;
    for (TPopupWindow* w : view.popups().windows())
        if (w->number() == number) out.push_back(w);
    return out;
}

}  // namespace

class TFormClientUserTest : public QObject {
    Q_OBJECT
private slots:
    void numberText_data();
    void numberText();
    void popupNote_data();
    void popupNote();
    void identifiedIncomingCall();
    void buttonRefusals();
    void phoneBookEntryFromName();
    void unknownLineStateIsIgnored();
    void deviceButtons();
    void manualRecordingOffersMail();
};

void TFormClientUserTest::numberText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("incoming, caller between X and Y") << "-X05321234567Y" << "05321234567";
    QTest::newRow("incoming, Y not yet there") << "-X0532123" << "";
    QTest::newRow("outgoing, dialled digits") << "+02125550123" << "02125550123";
    QTest::newRow("Z blanks everything") << "-X05321234567YZ" << "";
    QTest::newRow("Z alone") << "Z" << "";
    QTest::newRow("T..t range") << "-T444t" << "444";
    QTest::newRow("t without T: from the start") << "12t" << "12";
    QTest::newRow("T without t: nothing") << "T12" << "";
    QTest::newRow("X and Y adjacent") << "-XY" << "";
    QTest::newRow("Y before X") << "-Y12X" << "";
    QTest::newRow("X wins over T") << "-X55YT1t" << "55";
    QTest::newRow("minus only") << "-" << "";
    QTest::newRow("plain digits") << "12345" << "";
    QTest::newRow("empty") << "" << "";
}

void TFormClientUserTest::numberText() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(TFormClientUser::numberShown(text), shown);
}

void TFormClientUserTest::popupNote_data() {
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("shown");
    const QString n25 = QStringLiteral("abcdefghijklmnopqrstuvwxy");
    QTest::newRow("25 whole") << n25 << n25;
    QTest::newRow("26 cut") << n25 + QStringLiteral("z") << n25 + QStringLiteral("...");
    QTest::newRow("Turkish letters count as one") << QStringLiteral("çğıöşüÇĞİÖŞÜçğıöşüÇĞİÖŞÜç")
                                                  << QStringLiteral("çğıöşüÇĞİÖŞÜçğıöşüÇĞİÖŞÜç");
    QTest::newRow("empty") << QString() << QString();
}

void TFormClientUserTest::popupNote() {
    QFETCH(QString, note);
    QFETCH(QString, shown);
    QCOMPARE(TFormClientUser::popupNote(note), shown);
}

void TFormClientUserTest::identifiedIncomingCall() {
    ServiceFixture service;
    ServiceOptions options;
    // Times count from the service's first open of the device: room for the window to connect first.
    options.script = "12 ring on\n"
                     "12.5 cid-fsk 05321234567\n"
                     "19 hook off\n"  // answered while it rings
                     "19 audio 1 tone 1000 -12\n"
                     "21 ring off\n"
                     "32 hook on\n"
                     "32.5 audio 1 silence\n";
    QVERIFY2(service.start(options), service.diagnostics().c_str());
    QVERIFY(service.waitDeviceOpen());
    TFormMain main(service.address(), true);
    CaptureSink* sink = nullptr;
    main.clientUser()->setAudioSinkFactory([&sink] {
        auto made = std::make_unique<CaptureSink>();
        sink = made.get();
        return made;
    });
    QVERIFY(connectWindow(main, 2));
    TGlobalObjects& objects = *main.objects();
    TFormClientUser& view = *main.liveView();

    TPBEntry entry;
    entry.setName(kCallerName);
    entry.addNumber(kCaller);
    entry.NOTE = kCallerNote;
    objects.database().addPBEntry(entry);
    QVERIFY(objects.reloadPhoneBook());  // also has the service rebuild its book for caller lookup
    QVERIFY(objects.phoneBook().findByName(kCallerName));
    QVERIFY(changeLine(objects, 0, [](TChannelProperties& l) { l.SHOW_POPUP = 1; }));

    // Ringing: the caller's number and name show before the call is answered, with the pop-up.
    QVERIFY2(waitUntil([&] { return view.digitsText(0) == QLatin1String(kCaller); }, 60s),
             service.serviceLog().c_str());
    QVERIFY(waitUntil([&] { return view.nameText(0) == QString::fromUtf8(kCallerName); }));
    QVERIFY(waitUntil([&] { return popupsFor(view, QLatin1String(kCaller)).size() == 1; }));
    TPopupWindow* popup = popupsFor(view, QLatin1String(kCaller)).front();
    QCOMPARE(popup->name(), QString::fromUtf8(kCallerName));
    QCOMPARE(popup->note(), TFormClientUser::popupNote(QString::fromUtf8(kCallerNote)));
    QVERIFY(popup->note().endsWith(QStringLiteral("...")));

    // Answered: times, direction, mark and the listen picture; the duration keeps running.
    QVERIFY(waitUntil([&] { return !view.durationText(0).isEmpty(); }, 30s));
    QVERIFY(!view.startTimeText(0).isEmpty());
    QCOMPARE(view.directionImage(0), int(TFormClientUser::imgIncoming));
    QVERIFY2(view.digitsText(0) == QLatin1String(kCaller),
             objects.liveChannels().channelAt(0)->liveState().digits.c_str());
    QCOMPARE(view.nameText(0), QString::fromUtf8(kCallerName));
    QCOMPARE(view.flagImage(0), int(TFormClientUser::imgNotMarked));
    QCOMPARE(view.volumeTag(0), int(TFormClientUser::imgListenOff));
    const QString firstDuration = view.durationText(0);
    QVERIFY(waitUntil([&] { return view.durationText(0) != firstDuration; }));
    // Still one pop-up for the number, whatever states came meanwhile.
    QCOMPARE(popupsFor(view, QLatin1String(kCaller)).size(), size_t(1));
    QVERIFY(main.firstLineActive());

    // Listening in: decoded sound reaches the sink, and it is the simulator's tone.
    view.volumeClick(0);
    QCOMPARE(view.volumeTag(0), int(TFormClientUser::imgListenOn));
    QVERIFY(waitUntil([&] { return sink && sink->sampleCount() >= 22050; }, 30s));
    const std::vector<std::int16_t> heard = sink->samples();
    const auto middle = std::span(heard).subspan(heard.size() / 4, heard.size() / 2);
    QVERIFY2(std::abs(kovan::test::toneFrequency(middle, 22050) - 1000.0) < 15.0,
             qPrintable(QString::number(kovan::test::toneFrequency(middle, 22050))));
    QVERIFY(kovan::test::maxAbs(middle) > 2000);

    // Marking the call.
    view.imgFlagClick(0);
    QCOMPARE(view.flagImage(0), int(TFormClientUser::imgMarked));

    // Hung up: the panel goes blank but for the number and the name; listening ends by itself.
    QVERIFY(waitUntil([&] { return view.durationText(0).isEmpty(); }, 60s));
    QCOMPARE(view.volumeTag(0), 0);
    QCOMPARE(view.directionImage(0), -1);
    QCOMPARE(view.flagImage(0), -1);
    QCOMPARE(view.startTimeText(0), QString());
    QCOMPARE(main.clientUser()->playingId(), -1);
    QVERIFY(!main.firstLineActive());
    // Idle microphone panel all along.
    QCOMPARE(view.durationText(1), QString());
}

void TFormClientUserTest::buttonRefusals() {
    ServiceFixture service;
    QVERIFY2(service.start(), service.diagnostics().c_str());
    QVERIFY(service.waitDeviceOpen());
    TFormMain main(service.address(), true);
    QVERIFY(connectWindow(main, 2));
    TGlobalObjects& objects = *main.objects();
    TFormClientUser& view = *main.liveView();
    QToolButton* ts = view.answeringMachineButton();
    QVERIFY(waitUntil([&] { return ts->isEnabled(); }));

    // No announcement file: refused, the button springs back.
    {
        MessageBoxCatcher boxes;
        ts->click();
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Telesekreter Mesajı için ses kaydı bulunamadı")});
        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Hata")});
        QVERIFY(!ts->isChecked());
        QVERIFY(!main.answeringMachineOn());
    }
    // With a file but a manual start method: refused with its own message.
    TGeneralParms parms = objects.generalParms();
    parms.TSFILE = "karsilama.wav";
    objects.database().saveGeneralParms(parms);
    QVERIFY(objects.loadGeneralParms());
    QVERIFY(changeLine(objects, 0, [](TChannelProperties& l) { l.RECORD_TYPE = TChannelProperties::rtManual; }));
    {
        MessageBoxCatcher boxes;
        ts->click();
        QCOMPARE(boxes.texts(),
                 QStringList{QStringLiteral("Kayıt başlatma yöntemi manuelken telesekreteri aktif edemezsiniz")});
        QVERIFY(!ts->isChecked());
    }
    // Otherwise it goes on, and the service keeps it: the settings come back with the flag.
    QVERIFY(changeLine(objects, 0, [](TChannelProperties& l) { l.RECORD_TYPE = TChannelProperties::rtLineCurrent; }));
    {
        MessageBoxCatcher boxes;
        ts->click();
        QVERIFY(boxes.texts().isEmpty());
        QVERIFY(ts->isChecked());
        QVERIFY(main.answeringMachineOn());
    }
    TChannelPropertyList fresh(&objects.database());
    objects.database().loadChannelSettings(fresh);
    QCOMPARE(int(fresh.findChannel(objects.liveChannels().channelAt(0)->id())->TS.load()), 1);
    QCOMPARE(int(objects.liveChannels().channelAt(0)->TS.load()), 1);

    // Manual recording on the microphone.
    QToolButton* mic2 = view.manualRecordButton(1);
    mic2->click();
    QVERIFY(mic2->isChecked());
    QCOMPARE(int(objects.liveChannels().channelAt(1)->MANUALREC.load()), 1);
}

void TFormClientUserTest::phoneBookEntryFromName() {
    ServiceFixture service;
    ServiceOptions options;
    options.withDevice = false;
    QVERIFY2(service.start(options), service.diagnostics().c_str());
    TFormMain main(service.address(), true);
    QVERIFY(connectWindow(main, 0));
    TGlobalObjects& objects = *main.objects();
    TFormClientUser& view = *main.liveView();
    TPBEntry entry;
    entry.setName(kCallerName);
    entry.addNumber(kCaller);
    entry.EMAIL = "ayse@ornek.com.tr";
    objects.database().addPBEntry(entry);

    view.openPhoneBookEntry(QString::fromUtf8(kCallerName));
    QCOMPARE(view.openEntryWindows(), 1);
    TFormNewPBEntry* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<TFormNewPBEntry*>(w); d && d->isVisible()) dialog = d;
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Kayıt Güncelleme"));
    QVERIFY(!dialog->isNewEntry());
    QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("edtEmail"))->text(), QStringLiteral("ayse@ornek.com.tr"));

    // A name the phone book does not have.
    {
        MessageBoxCatcher boxes;
        view.openPhoneBookEntry(QStringLiteral("Kimse"));
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Rehber kaydına ulaşılırken bir hata oluştu")});
        QCOMPARE(view.openEntryWindows(), 1);
    }
    // The connection ends: the entry window goes with it.
    QPointer<TFormNewPBEntry> handle(dialog);
    main.btnConnectClick();
    QVERIFY(waitUntil([&] { return handle.isNull() || !handle->isVisible(); }));
    QCOMPARE(view.openEntryWindows(), 0);
}

void TFormClientUserTest::unknownLineStateIsIgnored() {
    ServiceFixture service;
    QVERIFY2(service.start(), service.diagnostics().c_str());
    QVERIFY(service.waitDeviceOpen());
    TFormMain main(service.address(), true);
    QVERIFY(connectWindow(main, 2));
    TFormClientUser& view = *main.liveView();
    QSignalSpy applied(&view, &TFormClientUser::lineStateApplied);
    rChannelState stranger;
    stranger.channelId = 987654;
    stranger.state = rChannelState::stRecording;
    stranger.digits = "-X111Y";
    view.applyLineState(stranger);
    for (const QSignalSpy::value_type& args : applied) QVERIFY(args.at(0).toInt() != 987654);
    QVERIFY(view.digitsText(0) != QStringLiteral("111"));
    QCOMPARE(view.popups().count(), 0);
}

void TFormClientUserTest::deviceButtons() {
    ServiceFixture service;
    ServiceOptions options;
    // The answering-machine button pressed on the device without a greeting file; then the microphone
    // button held down past the shortest recording (push-to-talk), so releasing it ends the recording.
    options.script = "12 tam-button down\n"
                     "13 tam-button up\n"
                     "15 mic-button down\n"
                     "24 mic-button up\n"
                     "28 linecut on\n";
    QVERIFY2(service.start(options), service.diagnostics().c_str());
    QVERIFY(service.waitDeviceOpen());
    TFormMain main(service.address(), true);
    QVERIFY(connectWindow(main, 2));
    TGlobalObjects& objects = *main.objects();
    TFormClientUser& view = *main.liveView();
    MessageBoxCatcher boxes;

    // 221 for the line with the answering machine on but no greeting: refused, the flag is cleared.
    QVERIFY2(waitUntil([&] { return !boxes.texts().isEmpty(); }, 60s), service.serviceLog().c_str());
    QCOMPARE(boxes.texts().first(), QStringLiteral("Telesekreter Mesajı için ses kaydı bulunamadı"));
    QCOMPARE(int(objects.channels().findChannel(objects.liveChannels().channelAt(0)->id())->TS.load()), 0);
    QVERIFY(!view.answeringMachineDown());

    // 221 for the microphone: manual recording on, its button down (sampled by a timer, which also runs
    // inside the window's reply waits).
    bool micDown = false;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (view.manualRecordDown(1) && objects.liveChannels().channelAt(1)->MANUALREC.load() == 1) micDown = true;
    });
    sampler.start(10);
    QVERIFY(waitUntil([&] { return micDown; }, 60s));
    // 223 when it ends: the offer to e-mail it, refused here since no notification address is set.
    QVERIFY2(waitUntil([&] { return boxes.texts().size() >= 2; }, 60s), service.serviceLog().c_str());
    QCOMPARE(boxes.texts().at(1), QStringLiteral("Sesli Mesaj için e-posta ayarlarınızı kontrol ediniz..."));
    QCOMPARE(int(objects.liveChannels().channelAt(1)->MANUALREC.load()), 0);

    // 220 when the line is cut: the live copy learns it, dialling is no longer offered and the line's
    // buttons go grey.
    QVERIFY(main.firstLineAvailable());
    QVERIFY2(waitUntil([&] { return !main.firstLineAvailable(); }, 60s), service.serviceLog().c_str());
    QVERIFY(waitUntil([&] { return !view.answeringMachineButton()->isEnabled(); }));
    QVERIFY(!view.manualRecordButton(0)->isEnabled());
}

void TFormClientUserTest::manualRecordingOffersMail() {
    ServiceFixture service;
    ServiceOptions options;
    options.script = "12 mic-button down\n"
                     "12.5 audio 2 tone 800 -18\n"
                     "20 mic-button up\n";
    QVERIFY2(service.start(options), service.diagnostics().c_str());
    QVERIFY(service.waitDeviceOpen());
    TFormMain main(service.address(), true);
    QVERIFY(connectWindow(main, 2));
    TGlobalObjects& objects = *main.objects();
    TGeneralParms parms = objects.generalParms();
    parms.NOTIFY_TO = "sekreter@ornek.com";
    objects.database().saveGeneralParms(parms);
    QVERIFY(objects.loadGeneralParms());
    TPBEntry entry;
    entry.setName("Müdür");
    entry.EMAIL = "mudur@ornek.com";
    objects.database().addPBEntry(entry);

    // When the push-to-talk recording ends, the e-mail dialog offers the phone book's addresses; the test
    // answers it like a user and the service's outcome comes back as an information box.
    bool offered = false;
    QStringList addresses;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<TGetEmailForm*>(w);
            if (!form || !form->isVisible()) continue;
            auto* combo = form->findChild<QComboBox*>(QStringLiteral("GEmail"));
            for (int i = 0; i < combo->count(); ++i) addresses << combo->itemText(i);
            combo->setEditText(QStringLiteral("mudur@ornek.com"));
            offered = true;
            form->OKClick();
        }
    });
    answer.start(20);
    MessageBoxCatcher boxes;
    QVERIFY2(waitUntil([&] { return offered; }, 60s), service.serviceLog().c_str());
    QCOMPARE(addresses, QStringList{QStringLiteral("mudur@ornek.com")});
    QCOMPARE(main.pageControl()->currentIndex(), int(TFormMain::TabWatch));
    QVERIFY2(waitUntil([&] { return !boxes.texts().isEmpty(); }, 60s), service.serviceLog().c_str());
    QCOMPARE(boxes.titles().first(), QStringLiteral("Bilgi"));
    const QStringList outcomes = {TGetEmailForm::mailResultText(-1), TGetEmailForm::mailResultText(0),
                                  TGetEmailForm::mailResultText(1), TGetEmailForm::mailResultText(2)};
    QVERIFY2(outcomes.contains(boxes.texts().first()), qPrintable(boxes.texts().first()));
}

QTEST_MAIN(TFormClientUserTest)
#include "TFormClientUser_test.moc"
