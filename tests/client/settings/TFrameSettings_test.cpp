// The settings page against the real service: parameters that reach the service and survive its restart,
// the checks before saving, the data-folder move and its refusals, the password change, the announcement
// files and the mail test.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <filesystem>
#include <fstream>

#include "client/net/TClientUser.h"
#include "client/net/TDatabase.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/settings/TChangePassForm.h"
#include "client/ui/settings/TFrameSettings.h"
#include "common/model/TGeneralParms.h"
#include "common/model/TItemLists.h"
#include "common/protocol/PacketTypes.h"
#include "common/security/EncDec.h"
#include "support/SmtpTestServer.h"
#include "tests/client/phonebook/ScreenHelpers.h"
#include "client/support/ClientSession.h"

using namespace kovan;
using namespace kovan::client;
using namespace kovan::client::test;
namespace fs = std::filesystem;

namespace {

// Asks the service for its parameter text and parses it, so checks see what the service stores,
// not what the controls show.
TGeneralParms serviceParms(TFormMain& main) {
    TGeneralParms p;
    p.fromText(main.clientUser()->request(cmdGetParms));
    return p;
}

// Looks up a child by object name; when it is not found, a warning naming it is logged and null is
// returned.
template <class W>
W* child(QWidget* parent, const char* name) {
    W* w = parent->findChild<W*>(QString::fromLatin1(name));
    if (!w) qWarning("no %s", name);
    return w;
}

// Writes a one-character file at p, creating any missing parent folders first.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

}  // namespace

class TFrameSettingsTest : public QObject {
    Q_OBJECT

    struct Session {
        // main owns the connected window; frame points into it and is usable only while main
        // lives.
        std::unique_ptr<TFormMain> main;
        TFrameSettings* frame = nullptr;
    };
    // Connects a main window to the service and opens the settings tab; frame stays null if
    // connecting fails, and callers check it with QVERIFY.
    static Session open(const ServiceFixture& service) {
        Session s;
        s.main = connectedMain(service);
        if (s.main) s.frame = openPage<TFrameSettings>(*s.main, TFormMain::TabSettings);
        return s;
    }

private slots:
    // Fills every kind of field, saves, and checks the stored parameters; it then restarts the
    // service and checks both the stored values and the controls again.
    void changesReachTheServiceAndSurviveItsRestart() {
        ServiceFixture service;
        QVERIFY2(service.start(), service.diagnostics().c_str());
        Session s = open(service);
        QVERIFY(s.frame);
        TFrameSettings& f = *s.frame;
        // The surrounding spaces are trimmed on save, as the check below expects.
        child<QLineEdit>(&f, "edtServerName")->setText(QStringLiteral("  Resepsiyon Şube  "));
        child<QSpinBox>(&f, "edtMinRecLen")->setValue(7);
        child<QLineEdit>(&f, "edtExtLine")->setText(QStringLiteral("9"));
        child<QLineEdit>(&f, "edtSrvNo")->setText(QStringLiteral("444"));
        child<QLineEdit>(&f, "edtPrefix")->setText(QStringLiteral("0,"));
        child<QCheckBox>(&f, "cbNetSupport")->setChecked(true);
        child<QCheckBox>(&f, "cbAutoDelete")->setChecked(true);
        child<QSpinBox>(&f, "edtFileKeepingDuration")->setValue(90);
        child<QLineEdit>(&f, "edtNotifyTo")->setText(QStringLiteral("yonetici@ornek.com, ikinci@ornek.com"));
        child<QLineEdit>(&f, "edtSMTPHost")->setText(QStringLiteral("posta.ornek.com"));
        child<QLineEdit>(&f, "edtSMTPPort")->setText(QStringLiteral("587"));
        child<QLineEdit>(&f, "edtSMTPUser")->setText(QStringLiteral("kovan@ornek.com"));
        child<QLineEdit>(&f, "edtSMTPPassword")->setText(QStringLiteral("gizli"));
        child<QCheckBox>(&f, "cbRule2")->setChecked(true);
        child<QCheckBox>(&f, "cbRule1")->setChecked(true);  // unticks rule 2: one call-information rule only
        QVERIFY(!child<QCheckBox>(&f, "cbRule2")->isChecked());
        child<QCheckBox>(&f, "cbRule6")->setChecked(true);
        child<QCheckBox>(&f, "cbRule7")->setChecked(true);
        // btnSaveClick returns true once the service has accepted the parameters.
        QVERIFY(f.btnSaveClick());

        // Used both before and after the restart; a failing QCOMPARE here returns only from the
        // lambda, so each call is followed by a currentTestFailed check.
        const auto check = [](const TGeneralParms& p) {
            QCOMPARE(p.SERVER_NAME, std::string("Resepsiyon Şube"));
            QCOMPARE(p.MIN_RECORD_LENGTH, 7);
            QCOMPARE(p.EXT_LINE_NO, std::string("9"));
            QCOMPARE(p.SERVICE_NO, std::string("444"));
            QCOMPARE(p.PREFIX, std::string("0,"));
            QVERIFY(p.ALLOW_NETWORK);
            QCOMPARE(p.FILE_KEEPING_DURATION, 90);
            QCOMPARE(p.NOTIFY_TO, std::string("yonetici@ornek.com, ikinci@ornek.com"));
            QCOMPARE(p.SMTP_PORT, std::string("587"));
            QCOMPARE(p.SMTP_PASSWORD, std::string("gizli"));
            // One character per rule box: with rules 1, 6 and 7 ticked and rule 2 cleared by rule
            // 1, the text reads 1000011.
            QCOMPARE(p.EMAIL_RULES, std::string("1000011"));
        };
        check(serviceParms(*s.main));
        if (QTest::currentTestFailed()) return;

        // The main window is destroyed before the service stops, so its connection closes first.
        s.main.reset();
        QVERIFY(service.stopService());
        QVERIFY(service.startService());
        Session again = open(service);
        QVERIFY(again.frame);
        check(serviceParms(*again.main));
        QCOMPARE(child<QLineEdit>(again.frame, "edtServerName")->text(), QStringLiteral("Resepsiyon Şube"));
        QVERIFY(child<QCheckBox>(again.frame, "cbRule1")->isChecked());
        // The duration spin box is shown only while automatic deletion is ticked.
        QVERIFY(child<QSpinBox>(again.frame, "edtFileKeepingDuration")->isVisibleTo(again.frame));

        // Unticking automatic deletion stores 0 days.
        child<QCheckBox>(again.frame, "cbAutoDelete")->setChecked(false);
        QVERIFY(!child<QSpinBox>(again.frame, "edtFileKeepingDuration")->isVisibleTo(again.frame));
        QVERIFY(again.frame->btnSaveClick());
        QCOMPARE(serviceParms(*again.main).FILE_KEEPING_DURATION, 0);
    }

    // Each row makes the mail check or the address check fail; message is the only box expected,
    // and focus is the control that must hold focus afterwards.
    void checksBeforeSavingChangeNothing_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        QTest::newRow("only the mail password") << "edtSMTPPassword" << "gizli"
                                                << "E-posta ile ilgili tüm alanları doldurun" << "edtNotifyTo";
        QTest::newRow("only the mail server") << "edtSMTPHost" << "posta.ornek.com"
                                              << "E-posta ile ilgili tüm alanları doldurun" << "edtNotifyTo";
        QTest::newRow("address that fails the check") << "edtNotifyTo" << "ali@ornek" << "Geçersiz E-posta adresi"
                                                      << "edtNotifyTo";
    }
    void checksBeforeSavingChangeNothing() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        ServiceFixture service;
        QVERIFY2(service.start(), service.diagnostics().c_str());
        Session s = open(service);
        QVERIFY(s.frame);
        // Snapshot of the stored parameters; a refused save must leave them exactly as they are.
        const std::string before = serviceParms(*s.main).toText();
        if (field == QStringLiteral("edtNotifyTo")) {
            // The other mail fields are filled: only the address is wrong.
            child<QLineEdit>(s.frame, "edtSMTPHost")->setText(QStringLiteral("posta.ornek.com"));
            child<QLineEdit>(s.frame, "edtSMTPUser")->setText(QStringLiteral("kovan"));
            child<QLineEdit>(s.frame, "edtSMTPPassword")->setText(QStringLiteral("gizli"));
        }
        // The field name from the data row is used as the object name to look up.
        child<QLineEdit>(s.frame, field.toLatin1().constData())->setText(value);
        // A change on another page, which must be discarded rather than saved when the check
        // fails.
        child<QLineEdit>(s.frame, "edtServerName")->setText(QStringLiteral("Değişmemeli"));
        MessageBoxCatcher boxes;
        // A failed check shows one box, switches to the mail page and focuses the control named in
        // the row.
        QVERIFY(!s.frame->btnSaveClick());
        QCOMPARE(boxes.texts(), QStringList{message});
        QCOMPARE(s.frame->currentPage(), int(TFrameSettings::TabMail));
        QWidget* focused = s.frame->window()->focusWidget();
        QCOMPARE(focused ? focused->objectName() : QString(), focus);
        QCOMPARE(serviceParms(*s.main).toText(), before);
        // The stored values are back in the controls.
        QCOMPARE(child<QLineEdit>(s.frame, "edtServerName")->text(), QStringLiteral("KOVAN"));
    }

    // Stored rules with both of the first two rules set load with only rule 2 ticked, and the
    // numbers field is enabled.
    void storedRulesWithBothCallRulesShowOnlyTheOneWithTheSoundFile() {
        ServiceFixture service;
        QVERIFY2(service.start(), service.diagnostics().c_str());
        Session s = open(service);
        QVERIFY(s.frame);
        TGeneralParms p = serviceParms(*s.main);
        p.EMAIL_RULES = "1100000";
        // Writes the rules straight to the service, bypassing the page, and then reloads the page
        // from it.
        QCOMPARE(s.main->clientUser()->request(cmdSetParms, p.toText()), std::string("\001Ok"));
        s.frame->loadSettings();
        QVERIFY(!child<QCheckBox>(s.frame, "cbRule1")->isChecked());
        QVERIFY(child<QCheckBox>(s.frame, "cbRule2")->isChecked());
        QVERIFY(child<QLineEdit>(s.frame, "edtEmailNumbers")->isEnabled());
    }

    // Each row prepares a target that makes the move fail in its own way; the device row uses an
    // ordinary new folder.
    void dataFolderMoveRefusals_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("withDevice");
        QTest::addColumn<QString>("message");
        QTest::newRow("folder that cannot be made") << "create" << false << "Data dizininin oluşturulmasında bir hata oluştu";
        QTest::newRow("folder that already holds a database") << "exists" << false << "Belirtilen dizinde ZEL.MDB dosyası var!";
        QTest::newRow("copy into the data folder itself") << "inside" << false << "Data dizininin kopyalanmasında bir hata oluştu";
        QTest::newRow("devices attached") << "fresh" << true << "İşlem başarısız.";
    }
    void dataFolderMoveRefusals() {
        QFETCH(QString, kind);
        QFETCH(bool, withDevice);
        QFETCH(QString, message);
        ServiceFixture service;
        ServiceOptions options;
        options.withDevice = withDevice;
        QVERIFY2(service.start(options), service.diagnostics().c_str());
        Session s = open(service);
        QVERIFY(s.frame);
        const fs::path home = service.home();
        fs::path target = home / "yeni";
        if (kind == QStringLiteral("create")) {
            // A plain file here blocks creating any folder beneath it.
            touch(home / "dosya");
            target = home / "dosya" / "alt";
        } else if (kind == QStringLiteral("exists")) {
            // The target already holds a Data folder with a database file in it.
            touch(home / "dolu" / "Data" / "Kovan.db");
            target = home / "dolu";
        } else if (kind == QStringLiteral("inside")) {
            // A target inside the current data folder, so the copy would go into itself.
            target = fs::path(service.dataFolder()) / "ic";
        }
        child<QLineEdit>(s.frame, "edtDataFolder")->setText(QString::fromStdString(target.string()));
        child<QLineEdit>(s.frame, "edtServerName")->setText(QStringLiteral("Taşıma Denemesi"));
        bool busySeen = false;
        // Records whether a progress dialog is visible at the moment the move-started signal
        // fires.
        QObject::connect(s.frame, &TFrameSettings::dataFolderMoveStarted, s.frame, [&] {
            for (QProgressDialog* p : s.frame->findChildren<QProgressDialog*>()) busySeen = busySeen || p->isVisible();
        });
        MessageBoxCatcher boxes;
        QVERIFY(!s.frame->btnSaveClick());
        // value(0) gives an empty string when no box appeared, so a missing box fails the
        // comparison instead of going out of range.
        QCOMPARE(boxes.texts().value(0), message);
        QVERIFY(busySeen);
        // The data folder did not change.
        QCOMPARE(serviceParms(*s.main).dataFolder, service.dataFolder());
        QCOMPARE(child<QLineEdit>(s.frame, "edtDataFolder")->text(), QString::fromStdString(service.dataFolder()));
    }

    // Maps raw service replies to messages: an empty reply counts as failure, and the Ok reply
    // maps to an empty message.
    void everyRefusalOfTheServiceHasItsMessage_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("database in use") << QByteArray("\001EDBInUse") << "Veritabanı kullanılıyor.";
        QTest::newRow("copy failed") << QByteArray("\001ECopyDir") << "Data dizininin kopyalanmasında bir hata oluştu";
        QTest::newRow("folder not made") << QByteArray("\001ECreateDir") << "Data dizininin oluşturulmasında bir hata oluştu";
        QTest::newRow("database exists") << QByteArray("\001EDBexist") << "Belirtilen dizinde ZEL.MDB dosyası var!";
        QTest::newRow("failure") << QByteArray("\001Fl") << "İşlem başarısız.";
        QTest::newRow("no answer") << QByteArray() << "İşlem başarısız.";
        QTest::newRow("ok") << QByteArray("\001Ok") << "";
    }
    void everyRefusalOfTheServiceHasItsMessage() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, message);
        // setParmsFailure is static, so this mapping is checked without starting a service.
        QCOMPARE(TFrameSettings::setParmsFailure(reply.toStdString()), message);
    }

    void dataFolderMovesWithoutDevices() {
        ServiceFixture service;
        ServiceOptions options;
        options.withDevice = false;
        QVERIFY2(service.start(options), service.diagnostics().c_str());
        Session s = open(service);
        QVERIFY(s.frame);
        // The target is typed with a trailing slash; the saved data folder becomes target/Data,
        // without the slash.
        const fs::path target = fs::path(service.home()) / "tasinan";
        child<QLineEdit>(s.frame, "edtDataFolder")->setText(QString::fromStdString(target.string()) + QStringLiteral("/"));
        MessageBoxCatcher boxes;
        QVERIFY(s.frame->btnSaveClick());
        const std::string moved = (target / "Data").string();
        QCOMPARE(boxes.texts().value(0), QStringLiteral("Veri dizini değiştirildi. Yeni dizin: ") + QString::fromStdString(moved));
        QCOMPARE(serviceParms(*s.main).dataFolder, moved);
        QVERIFY(fs::exists(target / "Data" / "Kovan.db"));
    }

    void passwordChangeCyclesUntilTheOldPasswordIsRight() {
        ServiceFixture service;
        QVERIFY2(service.start(), service.diagnostics().c_str());
        Session s = open(service);
        QVERIFY(s.frame);
        int shown = 0;
        QStringList messages;
        // The dialogs are modal, so a timer firing every 10 ms answers them from inside their own
        // event loops.
        QTimer answer;
        // First with a wrong old password, then with the right (empty) one.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // A visible message box is answered first and the scan ends for that tick, so the
                // dialog behind it is filled on a later tick.
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    messages << box->text();
                    box->done(QMessageBox::Ok);
                    return;
                }
                auto* d = qobject_cast<TChangePassForm*>(w);
                if (!d || !d->isVisible() || d->property("answered").toInt() == shown + 1) continue;
                ++shown;
                d->setProperty("answered", shown);
                // shown counts the dialogs answered so far and picks this round's old password.
                d->findChild<QLineEdit*>("oldPsw")->setText(shown == 1 ? QStringLiteral("yanlis") : QString());
                d->findChild<QLineEdit*>("newPsw")->setText(QStringLiteral("Yeni-Şifre"));
                d->findChild<QLineEdit*>("confirmNewPsw")->setText(QStringLiteral("Yeni-Şifre"));
                d->findChild<QLineEdit*>("edtClue")->setText(QStringLiteral("kedinin adı"));
                d->OKBtnClick();
            }
        });
        answer.start(10);
        // Returns only when the change-password cycle ends.
        s.frame->btnChangePasswordClick();
        answer.stop();
        // Two dialogs: the wrong old password gets one message and brings the dialog back.
        QCOMPARE(shown, 2);
        QCOMPARE(messages, QStringList{QStringLiteral("Geçersiz Şifre.")});
        // The service's user list holds the new clue, and no client is sent what the password is checked
        // against.
        TUserList users(&s.main->objects()->database());
        users.beginSuppression(TAbstractList::smBoth);  // a copy only: nothing goes back to the service
        users.loadFromText(s.main->clientUser()->request(cmdGetUsers));
        TUser* admin = users.findByName("admin");
        QVERIFY(admin);
        // PASSWORD comes back empty even though a password is now set.
        QCOMPARE(admin->PASSWORD, std::string());
        QCOMPARE(admin->CLUE, std::string("kedinin adı"));
        // The new password is the one that logs in now.
        QVERIFY(!ClientSession(service.address()).loggedIn);
        QVERIFY(ClientSession(service.address(), QStringLiteral("Yeni-Şifre")).loggedIn);
    }

    void announcementFilesListAndDelete() {
        ServiceFixture service;
        // Announcement files live in a RES folder under the data folder and are created before the
        // service starts.
        const fs::path res = fs::path(service.dataFolder()) / "RES";
        for (const char* name : {"Karşılama", "Uyarı"}) {
            touch(res / (std::string(name) + ".res"));
            touch(res / (std::string(name) + ".wav"));
        }
        QVERIFY2(service.start(), service.diagnostics().c_str());
        Session s = open(service);
        QVERIFY(s.frame);
        auto* ts = child<QComboBox>(s.frame, "cbTSFile");
        // Two announcements plus the empty first item.
        QCOMPARE(ts->count(), 3);
        QCOMPARE(ts->itemText(0), QString());
        QVERIFY(!child<QWidget>(s.frame, "btnDelTS")->isEnabled());  // the empty item is chosen
        ts->setCurrentIndex(ts->findText(QStringLiteral("Karşılama")));
        QVERIFY(child<QWidget>(s.frame, "btnDelTS")->isEnabled());

        QString asked;
        // answerBox answers the next box with Cancel and stores the box text in asked.
        auto cancel = answerBox(QMessageBox::Cancel, &asked);
        s.frame->deleteAnnouncement(true);
        QCOMPARE(asked, QStringLiteral("\"Karşılama\" 'i silmek istediğinizden emin misiniz?"));
        // Cancelling leaves the file in place.
        QVERIFY(fs::exists(res / "Karşılama.res"));

        // The selection is set again before the second delete.
        ts->setCurrentIndex(ts->findText(QStringLiteral("Karşılama")));
        auto ok = answerBox(QMessageBox::Ok);
        s.frame->deleteAnnouncement(true);
        // done() confirms that the box was actually shown and answered.
        QVERIFY(ok->done());
        QVERIFY(!fs::exists(res / "Karşılama.res"));
        // After deletion both the announcement list and the warning-file list drop the file.
        QCOMPARE(ts->count(), 2);
        QCOMPARE(child<QComboBox>(s.frame, "cbWarningFile")->count(), 2);
    }

    void mailTestReportsTheServersAnswer() {
        kovan::test::SmtpTestServer smtp;
        QVERIFY2(smtp.running(), smtp.error().c_str());
        ServiceFixture service;
        QVERIFY2(service.start(), service.diagnostics().c_str());
        Session s = open(service);
        QVERIFY(s.frame);
        MessageBoxCatcher boxes;
        s.frame->testSMTPSettingClick();  // no address
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("E-posta adresini girin")});
        boxes.clear();

        child<QLineEdit>(s.frame, "edtNotifyTo")->setText(QStringLiteral("alici@example.test"));
        child<QLineEdit>(s.frame, "edtSMTPHost")->setText(QStringLiteral("127.0.0.1"));
        child<QLineEdit>(s.frame, "edtSMTPPort")->setText(QString::fromStdString(smtp.portText()));
        child<QLineEdit>(s.frame, "edtSMTPUser")->setText(QString::fromLatin1(kovan::test::SmtpTestServer::kUser));
        child<QLineEdit>(s.frame, "edtSMTPPassword")->setText(QString::fromLatin1(kovan::test::SmtpTestServer::kPassword));
        // mailTestFinished carries a result code: 0 on success and -1 on failure, as checked
        // below.
        QSignalSpy finished(s.frame, &TFrameSettings::mailTestFinished);
        s.frame->testSMTPSettingClick();
        // The test runs asynchronously, so the signal is awaited with a timeout, and the result
        // box, which follows it, is awaited after that.
        QVERIFY(waitUntil([&] { return finished.count() == 1; }, 60s));
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
        QVERIFY(waitUntil([&] { return boxes.texts().size() == 1; }));
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Test başarılı")});

        // Nothing listens on the port any more: the test fails.
        boxes.clear();
        child<QLineEdit>(s.frame, "edtSMTPPort")->setText(QStringLiteral("1"));
        s.frame->testSMTPSettingClick();
        QVERIFY(waitUntil([&] { return finished.count() == 2; }, 120s));
        // -1 reports the failure, and the box that follows shows the failure message.
        QCOMPARE(finished.at(1).at(0).toInt(), -1);
        QVERIFY(waitUntil([&] { return boxes.texts().size() == 1; }));
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Test başarısız")});
    }
};

QTEST_MAIN(TFrameSettingsTest)
#include "TFrameSettings_test.moc"
