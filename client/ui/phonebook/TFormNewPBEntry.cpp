/*
 * Dialog for creating or editing a single phone-book entry, whose working copy lives in m_entry.
 * The number list is edited locally: selecting a row loads it into the number field, and the Save
 * button adds a row or replaces the current one, depending on whether its caption reads Add or
 * Update. Nothing reaches the database until btnOKClick. That method runs validate against the
 * shared book, copies the cleaned fields into m_entry and sends it as a new or updated entry.
 * m_result records how the dialog ended, and closeEvent reports it through closedWithResult
 * however the window was closed.
 */
#include "client/ui/phonebook/TFormNewPBEntry.h"

#include "ui_TFormNewPBEntry.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "client/net/TDatabase.h"
#include "client/ui/mail/EmailCheck.h"
#include "client/ui/main/Icons.h"
#include "client/ui/main/TGlobalObjects.h"
#include "common/model/TPhoneBook.h"

namespace kovan::client {

namespace {

QString tr8(const char* t) {
    return QString::fromUtf8(t);
}

const char* const kNewEntryCaption = "Yeni Kayıt";
const char* const kAdd = "Ekle";
const char* const kUpdate = "Güncelle";
const char* const kEmptyName = "\"Rehber Adı\" boş bırakılamaz!";
const char* const kInvalidMail = "Geçersiz E-posta adresi";
const char* const kNameInUse = "İsim kullanılıyor";
const char* const kNumberInUse = "Telefon numarası kayıtlı";

// Apostrophes and semicolons would break the phone book's text form: they become spaces.
std::string cleaned(const QString& text) {
    // The text is trimmed before the replacements, so " O'Brien; " becomes "O Brien " with a
    // trailing space left where the semicolon was.
    QString t = text.trimmed();
    t.replace(QLatin1Char('\''), QLatin1Char(' '));
    t.replace(QLatin1Char(';'), QLatin1Char(' '));
    return t.toStdString();
}

}  // namespace

TFormNewPBEntry::TFormNewPBEntry(TGlobalObjects& objects, const TPBEntry* entry, const QString& caption,
                                 QWidget* parent)
    : QDialog(parent), m_objects(objects), m_entry(std::make_unique<TPBEntry>()),
      m_ui(std::make_unique<::Ui::TFormNewPBEntry>()) {
    setWindowIcon(icon(QStringLiteral("phonebook")));
    // An entry counts as new when the caption is exactly the new-entry text or when no entry is
    // given; with that caption a given entry is still copied, but its fields are not shown.
    m_new = caption == tr8(kNewEntryCaption) || entry == nullptr;
    if (entry) *m_entry = *entry;

    // setupUi must run before the control pointers below are taken from m_ui.
    m_ui->setupUi(this);
    setWindowTitle(caption);
    m_edtName = m_ui->edtName;
    m_edtEmail = m_ui->edtEmail;
    m_edtAddress = m_ui->edtAddress;
    m_edtNote = m_ui->edtNote;
    m_edtNumber = m_ui->edtNumber;
    m_lstNumbers = m_ui->lstNumbers;
    m_btnSave = m_ui->btnSave;
    m_btnNew = m_ui->btnNew;
    m_btnDelete = m_ui->btnDelete;
    // Digits, "#", "*" and "," only.
    m_edtNumber->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9#*,]*")), m_edtNumber));
    connect(m_ui->btnOK, &QPushButton::clicked, this, &TFormNewPBEntry::btnOKClick);
    // Cancel sets the result before closing, so closeEvent reports the dialog as cancelled.
    connect(m_ui->btnCancel, &QPushButton::clicked, this, [this] {
        m_result = kResultCancelled;
        close();
    });

    connect(m_btnSave, &QPushButton::clicked, this, &TFormNewPBEntry::btnSaveClick);
    connect(m_btnNew, &QPushButton::clicked, this, &TFormNewPBEntry::btnNewClick);
    connect(m_btnDelete, &QPushButton::clicked, this, &TFormNewPBEntry::btnDeleteClick);
    // Row changes made from the keyboard or in code reach numberClicked here; row −1, meaning no
    // current row, is skipped.
    connect(m_lstNumbers, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0) numberClicked(row);
    });
    // itemClicked also covers a click on the row that is already current, which emits no
    // currentRowChanged.
    connect(m_lstNumbers, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { numberClicked(m_lstNumbers->row(item)); });
    // Save is usable only while the number field has text.
    connect(m_edtNumber, &QLineEdit::textChanged, this,
            [this](const QString& t) { m_btnSave->setEnabled(!t.isEmpty()); });
    // Pressing Enter in the number field acts as Save.
    connect(m_edtNumber, &QLineEdit::returnPressed, this, &TFormNewPBEntry::btnSaveClick);

    // Initial state.
    m_btnDelete->setEnabled(false);
    // New-entry state: the number field is open and Save adds a number.
    m_btnSave->setEnabled(true);
    m_btnSave->setText(tr8(kAdd));
    m_btnNew->setEnabled(false);
    m_edtNumber->setEnabled(true);
    // Editing state: Save reads Update but stays disabled, and the number field stays closed until
    // a number is picked or New is pressed.
    if (!m_new) {
        m_btnSave->setText(tr8(kUpdate));
        m_btnSave->setEnabled(false);
        m_btnNew->setEnabled(true);
        m_edtNumber->setEnabled(false);
        m_edtName->setText(QString::fromStdString(m_entry->PB_NAME));
        m_edtEmail->setText(QString::fromStdString(m_entry->EMAIL));
        m_edtAddress->setText(QString::fromStdString(m_entry->ADDRESS));
        m_edtNote->setPlainText(QString::fromStdString(m_entry->NOTE));
        // Signals are blocked so that filling the list and clearing the current row do not call
        // numberClicked.
        m_lstNumbers->blockSignals(true);
        for (const std::string& n : m_entry->numbers) m_lstNumbers->addItem(QString::fromStdString(n));
        m_lstNumbers->setCurrentRow(-1);
        m_lstNumbers->blockSignals(false);
    }
}

TFormNewPBEntry::~TFormNewPBEntry() = default;

bool TFormNewPBEntry::isNewEntry() const {
    return m_new;
}

// Loads the row's number into the field and switches Save to updating that row; a row with no item
// does nothing.
void TFormNewPBEntry::numberClicked(int row) {
    QListWidgetItem* item = m_lstNumbers->item(row);
    if (!item) return;
    // The row is set with signals blocked so that currentRowChanged does not call numberClicked a
    // second time.
    if (m_lstNumbers->currentRow() != row) {
        m_lstNumbers->blockSignals(true);
        m_lstNumbers->setCurrentRow(row);
        m_lstNumbers->blockSignals(false);
    }
    m_edtNumber->setEnabled(true);
    m_edtNumber->setText(item->text());
    m_btnDelete->setEnabled(true);
    m_btnSave->setEnabled(true);
    m_btnNew->setEnabled(true);
    m_btnSave->setText(tr8(kUpdate));
}

// Clears the current row so that the next Save adds a new number instead of replacing one.
void TFormNewPBEntry::btnNewClick() {
    m_lstNumbers->blockSignals(true);
    m_lstNumbers->setCurrentRow(-1);
    m_lstNumbers->clearSelection();
    m_lstNumbers->blockSignals(false);
    m_edtNumber->setEnabled(true);
    m_edtNumber->clear();
    m_edtNumber->setFocus();
    m_btnSave->setText(tr8(kAdd));
}

// Blank text does nothing. Otherwise the Save caption decides: Add appends the number and clears
// the field, Update rewrites the current row, and with no current row nothing changes.
void TFormNewPBEntry::btnSaveClick() {
    const QString number = m_edtNumber->text().trimmed();
    if (number.isEmpty()) return;
    if (m_btnSave->text() == tr8(kAdd)) {
        m_lstNumbers->addItem(number);
        m_edtNumber->clear();
    } else if (QListWidgetItem* item = m_lstNumbers->currentItem()) {
        item->setText(number);
    }
}

// Removes the current row, if there is one; then the first remaining row is selected and loaded,
// or, with none left, the number field and Delete are disabled.
void TFormNewPBEntry::btnDeleteClick() {
    const int row = m_lstNumbers->currentRow();
    if (row >= 0) delete m_lstNumbers->takeItem(row);
    if (m_lstNumbers->count() == 0) {
        m_edtNumber->setEnabled(false);
        m_btnDelete->setEnabled(false);
    } else {
        m_lstNumbers->setCurrentRow(0);
        numberClicked(0);
    }
    m_edtNumber->clear();
}

// Checks, in order: the name is present, the e-mail is well formed when given, the name is unused
// (new entries only), and no listed number belongs to another entry. For example, editing entry 12
// with a number the book finds on entry 12 passes, while the same number found on entry 30 gives
// the number-in-use text.
QString TFormNewPBEntry::validate() const {
    const QString name = m_edtName->text().trimmed();
    if (name.isEmpty()) return tr8(kEmptyName);
    const QString email = m_edtEmail->text().trimmed();
    if (!email.isEmpty() && !isValidEmail(email)) return tr8(kInvalidMail);
    TPhoneBook& book = m_objects.phoneBook();
    // The book stays locked through both scans until the function returns.
    auto guard = book.lockBook();
    if (m_new) {
        book.resetIteration();
        while (book.hasNext()) {
            const TPBEntry* e = book.next();
            // The stored PB_NAME is compared with the trimmed field text without regard to letter
            // case.
            if (QString::fromStdString(e->PB_NAME).compare(name, Qt::CaseInsensitive) == 0) return tr8(kNameInUse);
        }
    }
    for (int i = 0; i < m_lstNumbers->count(); ++i) {
        const TPBEntry* owner = book.findByNumber(m_lstNumbers->item(i)->text().toStdString());
        if (owner && (m_new || owner->ID != m_entry->ID)) return tr8(kNumberInUse);
    }
    return {};
}

// Nothing is saved while validate reports a problem, and the dialog stays open.
void TFormNewPBEntry::btnOKClick() {
    const QString problem = validate();
    if (!problem.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("Hata"), problem);
        return;
    }
    // Fields go through cleaned, so apostrophes and semicolons become spaces.
    m_entry->setName(cleaned(m_edtName->text()));
    m_entry->EMAIL = cleaned(m_edtEmail->text());
    m_entry->ADDRESS = cleaned(m_edtAddress->text());
    m_entry->NOTE = cleaned(m_edtNote->toPlainText());
    // The numbers are rebuilt from the list in display order, each one trimmed.
    m_entry->numbers.clear();
    for (int i = 0; i < m_lstNumbers->count(); ++i) m_entry->addNumber(m_lstNumbers->item(i)->text().trimmed().toStdString());
    if (m_new) m_objects.database().addPBEntry(*m_entry);
    else m_objects.database().updatePBEntry(*m_entry);
    // m_result is set before accept and close so that closeEvent keeps the saved result.
    m_result = kResultSaved;
    accept();
    close();
}

// Escape goes through close() with the cancelled result, so closedWithResult is still emitted.
void TFormNewPBEntry::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        m_result = kResultCancelled;
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFormNewPBEntry::closeEvent(QCloseEvent* event) {
    // A window closed from its title bar still has kResultOpen and is reported as cancelled.
    if (m_result == kResultOpen) m_result = kResultCancelled;
    emit closedWithResult(m_result);
    QDialog::closeEvent(event);
}

}  // namespace kovan::client
