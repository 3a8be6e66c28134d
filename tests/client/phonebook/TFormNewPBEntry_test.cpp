// The phone-book entry dialog against the real service's phone book: its checks in order, the number list
// editing, and what a saved entry looks like when the book is loaded again.

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "client/net/TDatabase.h"
#include "client/support/ServiceFixture.h"
#include "client/ui/main/TFormMain.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/phonebook/TFormNewPBEntry.h"
#include "common/model/TPhoneBook.h"

using namespace kovan;
using namespace kovan::client;
using namespace kovan::client::test;

namespace {

// Both lookups search every descendant of w by object name and give null when no child of that
// type has the name, so each name used below must match the dialog's widgets.
QLineEdit* edit(QWidget& w, const char* name) {
    return w.findChild<QLineEdit*>(QString::fromLatin1(name));
}
QPushButton* button(QWidget& w, const char* name) {
    return w.findChild<QPushButton*>(QString::fromLatin1(name));
}

// Enters each number the way a user would. btnNew is clicked only when it is enabled, and on a
// fresh dialog it is not. Then the text goes into edtNumber and btnSave adds it to the list, so
// {"111", "222"} leaves two rows.
void addNumbers(TFormNewPBEntry& d, const QStringList& numbers) {
    for (const QString& n : numbers) {
        button(d, "btnNew")->isEnabled() ? button(d, "btnNew")->click() : void();
        edit(d, "edtNumber")->setText(n);
        button(d, "btnSave")->click();
    }
}

}  // namespace

// One service and one connected main window serve every test function. Entries saved by one
// function stay in the service's book for the ones after it.
class TFormNewPBEntryTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // The window is dropped before the service, so it goes away while its service is still
    // running.
    void cleanupTestCase() { m_main.reset(); m_service.reset(); }
    void checks_data();
    void checks();
    void numberListEditing();
    void savedEntriesReachTheService();

private:
    std::unique_ptr<ServiceFixture> m_service;
    std::unique_ptr<TFormMain> m_main;
    TGlobalObjects* objects() { return m_main->objects(); }
};

// Starts the service without a device, waits for the window to connect, then adds "Mehmet Demir"
// with 02125550123 through the database. The phone book is reloaded so the dialog's name and
// number checks can see that entry; the rows of checks depend on it.
void TFormNewPBEntryTest::initTestCase() {
    m_service = std::make_unique<ServiceFixture>();
    ServiceOptions options;
    options.withDevice = false;
    QVERIFY2(m_service->start(options), m_service->diagnostics().c_str());
    m_main = std::make_unique<TFormMain>(m_service->address(), true);
    m_main->show();
    QVERIFY(waitUntil([&] { return m_main->isConnectedState(); }));
    TPBEntry existing;
    existing.setName("Mehmet Demir");
    existing.addNumber("02125550123");
    objects()->database().addPBEntry(existing);
    QVERIFY(objects()->reloadPhoneBook());
}

// Each row gives the text validate() must return, and an empty text means the entry is accepted.
// The second row has both an empty name and a bad e-mail, and expects the name message, so it
// fixes the order of the checks.
void TFormNewPBEntryTest::checks_data() {
    QTest::addColumn<bool>("newEntry");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<QString>("problem");
    QTest::newRow("empty name") << true << "  " << "" << QStringList{} << "\"Rehber Adı\" boş bırakılamaz!";
    QTest::newRow("name checked before e-mail") << true << "" << "yanlış" << QStringList{}
                                                << "\"Rehber Adı\" boş bırakılamaz!";
    QTest::newRow("bad e-mail") << true << "Yeni Kişi" << "kisi@ornek" << QStringList{} << "Geçersiz E-posta adresi";
    // The stored name is "Mehmet Demir", so this row shows that the name check ignores letter
    // case.
    QTest::newRow("name in use, other case") << true << "mehmet demir" << "" << QStringList{} << "İsim kullanılıyor";
    // Only the second number belongs to the existing entry, so the check looks at every number in
    // the list, not just the first.
    QTest::newRow("number in use") << true << "Yeni Kişi" << "" << QStringList{"05550000000", "02125550123"}
                                   << "Telefon numarası kayıtlı";
    QTest::newRow("valid new") << true << "Yeni Kişi" << "kisi@ornek.com" << QStringList{"05550000000"} << "";
    // An entry being updated may keep its own name without being refused as a duplicate.
    QTest::newRow("existing keeps its own name and number") << false << "Mehmet Demir" << ""
                                                            << QStringList{} << "";
}

// A fresh dialog is built for each row. Passing nullptr makes it a new entry and passing the
// existing entry makes it an update, which isNewEntry() must report.
void TFormNewPBEntryTest::checks() {
    QFETCH(bool, newEntry);
    QFETCH(QString, name);
    QFETCH(QString, email);
    QFETCH(QStringList, numbers);
    QFETCH(QString, problem);
    const TPBEntry* existing = objects()->phoneBook().findByName("Mehmet Demir");
    QVERIFY(existing);
    TFormNewPBEntry dialog(*objects(), newEntry ? nullptr : existing,
                           newEntry ? QStringLiteral("Yeni Kayıt") : QStringLiteral("Kayıt Güncelleme"));
    QCOMPARE(dialog.isNewEntry(), newEntry);
    edit(dialog, "edtName")->setText(name);
    edit(dialog, "edtEmail")->setText(email);
    addNumbers(dialog, numbers);
    QCOMPARE(dialog.validate(), problem);
}

void TFormNewPBEntryTest::numberListEditing() {
    TFormNewPBEntry dialog(*objects(), nullptr, QStringLiteral("Yeni Kayıt"));
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("lstNumbers"));
    QCOMPARE(button(dialog, "btnSave")->text(), QStringLiteral("Ekle"));
    QVERIFY(!button(dialog, "btnDelete")->isEnabled());
    QVERIFY(!button(dialog, "btnNew")->isEnabled());
    // Only digits, "#", "*" and "," are taken.
    QTest::keyClicks(edit(dialog, "edtNumber"), QStringLiteral("05a3-2*#,1"));
    QCOMPARE(edit(dialog, "edtNumber")->text(), QStringLiteral("0532*#,1"));
    edit(dialog, "edtNumber")->clear();
    QVERIFY(!button(dialog, "btnSave")->isEnabled());
    addNumbers(dialog, {"111", "222"});
    QCOMPARE(list->count(), 2);
    // Clicking a number: it can be changed in place.
    dialog.numberClicked(1);
    QCOMPARE(edit(dialog, "edtNumber")->text(), QStringLiteral("222"));
    QCOMPARE(button(dialog, "btnSave")->text(), QStringLiteral("Güncelle"));
    list->setCurrentRow(1);
    edit(dialog, "edtNumber")->setText(QStringLiteral("333"));
    dialog.btnSaveClick();
    QCOMPARE(list->item(1)->text(), QStringLiteral("333"));
    // Deleting: the first number is selected next; deleting the last one disables the field.
    list->setCurrentRow(1);
    // With rows "111" and "333", deleting row 1 leaves "111" selected at row 0. The second delete
    // empties the list.
    dialog.btnDeleteClick();
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->currentRow(), 0);
    dialog.btnDeleteClick();
    QCOMPARE(list->count(), 0);
    QVERIFY(!edit(dialog, "edtNumber")->isEnabled());
    QVERIFY(!button(dialog, "btnDelete")->isEnabled());
}

void TFormNewPBEntryTest::savedEntriesReachTheService() {
    {
        TFormNewPBEntry dialog(*objects(), nullptr, QStringLiteral("Yeni Kayıt"));
        // The stored name is trimmed, and the apostrophe and the semicolon each become a space.
        // That is why "; " turns into two spaces in "Zeynep in  Ofisi", and why the note turns
        // into "pazartesi  arar".
        edit(dialog, "edtName")->setText(QStringLiteral("  Zeynep'in; Ofisi "));
        edit(dialog, "edtEmail")->setText(QStringLiteral("zeynep@ornek.com"));
        dialog.findChild<QPlainTextEdit*>(QStringLiteral("edtNote"))->setPlainText(QStringLiteral("pazartesi; arar"));
        addNumbers(dialog, {"03125550000", "4444"});
        dialog.btnOKClick();
        QCOMPARE(dialog.result(), int(TFormNewPBEntry::kResultSaved));
    }
    // The book is reloaded from the service, so the compares below see what the service stored,
    // not the dialog's own copy.
    QVERIFY(objects()->reloadPhoneBook());
    const TPBEntry* saved = objects()->phoneBook().findByName("Zeynep in  Ofisi");
    QVERIFY(saved);
    QCOMPARE(saved->EMAIL, std::string("zeynep@ornek.com"));
    QCOMPARE(saved->NOTE, std::string("pazartesi  arar"));
    QCOMPARE(saved->numbers, (std::vector<std::string>{"03125550000", "4444"}));

    // Updating: a number changed, the same entry in the book.
    const std::int32_t id = saved->ID;
    {
        TFormNewPBEntry dialog(*objects(), saved, QStringLiteral("Kayıt Güncelleme"));
        QCOMPARE(button(dialog, "btnSave")->text(), QStringLiteral("Güncelle"));
        // When updating, the number field stays disabled until a number in the list is clicked.
        QVERIFY(!edit(dialog, "edtNumber")->isEnabled());
        dialog.numberClicked(1);
        edit(dialog, "edtNumber")->setText(QStringLiteral("5555"));
        dialog.btnSaveClick();
        dialog.btnOKClick();
        QCOMPARE(dialog.result(), int(TFormNewPBEntry::kResultSaved));
    }
    QVERIFY(objects()->reloadPhoneBook());
    const TPBEntry* updated = objects()->phoneBook().findByName("Zeynep in  Ofisi");
    QVERIFY(updated);
    // An unchanged ID shows that the update changed the stored entry rather than adding a second
    // one.
    QCOMPARE(updated->ID, id);
    QCOMPARE(updated->numbers, (std::vector<std::string>{"03125550000", "5555"}));
}

QTEST_MAIN(TFormNewPBEntryTest)
#include "TFormNewPBEntry_test.moc"
