// The e-mail address check, the e-mail dialog's checks and request text, and the outcome messages.

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "client/support/ServiceFixture.h"
#include "client/ui/mail/EmailCheck.h"
#include "client/ui/mail/TGetEmailForm.h"
#include "client/ui/main/TFormMain.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/net/TDatabase.h"
#include "common/model/TPhoneBook.h"

using namespace kovan;
using namespace kovan::client;
using namespace kovan::client::test;

class TGetEmailFormTest : public QObject {
    Q_OBJECT
private slots:
    void addressCheck_data();
    void addressCheck();
    void resultMessages_data();
    void resultMessages();
    void dialogChecksAndCompletes();
};

// Each row names a different reason to reject: any non-ASCII letter (ı, İ, ş, Ç, ß), a space, a
// second or misplaced @, a domain that lacks a dot, starts or ends with one, or has one character,
// brackets, or a colon; an empty address is accepted.
void TGetEmailFormTest::addressCheck_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "ali@ornek.com" << true;
    QTest::newRow("empty passes") << "" << true;
    QTest::newRow("subdomain") << "a.b@mail.ornek.com.tr" << true;
    QTest::newRow("dotless i") << "alı@ornek.com" << false;
    QTest::newRow("dotted capital I") << "İsmail@ornek.com" << false;
    QTest::newRow("space") << "ali veli@ornek.com" << false;
    QTest::newRow("second @") << "ali@veli@ornek.com" << false;
    QTest::newRow("@ first") << "@ornek.com" << false;
    QTest::newRow("@ last") << "ali@" << false;
    QTest::newRow("domain without dot") << "ali@ornekcom" << false;
    QTest::newRow("domain ends with dot") << "ali@ornek." << false;
    QTest::newRow("domain starts with dot") << "ali@.com" << false;
    QTest::newRow("domain one character") << "ali@x" << false;
    QTest::newRow("Turkish ş") << "ayşe@ornek.com" << false;
    QTest::newRow("capital Ç lower-cased") << "Çiğdem@ornek.com" << false;
    QTest::newRow("German ß") << "strasße@ornek.de" << false;
    QTest::newRow("brackets") << "ali[1]@ornek.com" << false;
    QTest::newRow("colon") << "mailto:ali@ornek.com" << false;
}

void TGetEmailFormTest::addressCheck() {
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QCOMPARE(isValidEmail(address), valid);
}

// Code -1 and any unlisted code, such as 17, give the same failure text; only 0, 1 and 2 have
// texts of their own.
void TGetEmailFormTest::resultMessages_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("-1") << -1 << "Dosya e-posta ile yollanamadı";
    QTest::newRow("0") << 0 << "Dosya e-posta ile yollandı";
    QTest::newRow("1") << 1 << "Dosya çok büyük";
    QTest::newRow("2") << 2 << "Internet bağlantınızı kontrol ediniz.";
    QTest::newRow("unknown") << 17 << "Dosya e-posta ile yollanamadı";
}

void TGetEmailFormTest::resultMessages() {
    QFETCH(int, code);
    QFETCH(QString, message);
    QCOMPARE(TGetEmailForm::mailResultText(code), message);
}

// A service without a device is enough here, since the dialog only needs the connected window's
// phone book and database.
void TGetEmailFormTest::dialogChecksAndCompletes() {
    ServiceFixture service;
    ServiceOptions options;
    options.withDevice = false;
    QVERIFY2(service.start(options), service.diagnostics().c_str());
    TFormMain main(service.address(), true);
    main.show();
    QVERIFY(waitUntil([&] { return main.isConnectedState(); }));
    TGlobalObjects& objects = *main.objects();
    // Veli has no address, so leaving him out of the combo shows that empty addresses are skipped.
    for (const auto& [name, mail] : {std::pair{"Ali", "ali@ornek.com"}, std::pair{"Veli", ""},
                                     std::pair{"Ayla", "ayla@firma.com.tr"}}) {
        TPBEntry e;
        e.setName(name);
        e.EMAIL = mail;
        objects.database().addPBEntry(e);
    }

    // The combo is read right after construction, so the entries must already be stored before the
    // form is built.
    TGetEmailForm form(objects);
    auto* combo = form.findChild<QComboBox*>(QStringLiteral("GEmail"));
    // The phone book's non-empty addresses, in its order.
    QStringList offered;
    for (int i = 0; i < combo->count(); ++i) offered << combo->itemText(i);
    QCOMPARE(offered, (QStringList{QStringLiteral("ali@ornek.com"), QStringLiteral("ayla@firma.com.tr")}));

    // An empty problem text means the check passes; blanks alone count as no address, and each
    // comma-separated address is checked on its own, with a trailing space allowed.
    const struct {
        const char* typed;
        const char* problem;
    } cases[] = {{"", "\"E-Posta\"yı girin"},
                 {"   ", "\"E-Posta\"yı girin"},
                 {"ali@ornek.com, veli@ornek", "Geçersiz E-posta adresi"},
                 {"ali@ornek.com,ayla@firma.com.tr ", ""},
                 {"alı@ornek.com", "Geçersiz E-posta adresi"}};
    for (const auto& c : cases) {
        combo->setEditText(QString::fromUtf8(c.typed));
        QCOMPARE(form.check(), QString::fromUtf8(c.problem));
    }
    combo->setEditText(QStringLiteral(" ali@ornek.com ,ayla@firma.com.tr "));
    form.findChild<QPlainTextEdit*>(QStringLiteral("edtNote"))->setPlainText(QStringLiteral(" görüşme kaydı "));
    // The request joins three fields with \x04 bytes: the addresses trimmed only at both ends (the
    // space before the comma stays), the trimmed note, then the number in decimal; 2147483647, the
    // largest 32-bit int, must come out in full.
    QCOMPARE(TGetEmailForm::mailRequestText(form.addresses(), form.note(), 2147483647),
             std::string("ali@ornek.com ,ayla@firma.com.tr\x04görüşme kaydı\x04" "2147483647"));

    // Typing the start of an address offers the rest of it, selected.
    combo->setEditText({});
    QTest::keyClicks(combo->lineEdit(), QStringLiteral("ay"));
    QCOMPARE(combo->currentText(), QStringLiteral("ayla@firma.com.tr"));
    QCOMPARE(combo->lineEdit()->selectedText(), QStringLiteral("la@firma.com.tr"));
}

QTEST_MAIN(TGetEmailFormTest)
#include "TGetEmailForm_test.moc"
