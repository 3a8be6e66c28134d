/*
 * Dialog that attaches one phone number to the shared phone book. The number goes either to an
 * existing entry picked from the drop-down list or to a new entry built from the panel that
 * btnNewClick reveals. The constructor builds the widgets and reloads the book if it is empty;
 * showEvent refills the list and the number field every time the dialog appears. btnSaveClick
 * checks the number, the name, duplicate names and the e-mail, in that order, and shows the first
 * failure in a message box. Otherwise it sends the change through the database object, reloads the
 * book and accepts. m_newMode, once set, stays set for the dialog's lifetime.
 */
#include "client/ui/phonebook/TAddToPBForm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/io/PBFieldRules.h"
#include "client/net/TDatabase.h"
#include "client/ui/mail/EmailCheck.h"
#include "client/ui/main/Icons.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/phonebook/TPhoneBookModel.h"
#include "client/ui/phonebook/Texts.h"
#include "common/model/TPhoneBook.h"

namespace kovan::client {

namespace {

// The text constants hold Turkish letters, so they are decoded as UTF-8.
QString t8(const char* text) { return QString::fromUtf8(text); }
// Returns the field's text as pbrules::cleanField leaves it, converted to std::string for the
// entry.
std::string field(const QLineEdit* edit) { return pbrules::cleanField(edit->text()).toStdString(); }
constexpr const char* kInvalidMail = "Geçersiz E-posta adresi";
constexpr const char* kEmptyNumber = "\"Numara\" boş bırakılamaz!";

}  // namespace

TAddToPBForm::TAddToPBForm(TGlobalObjects& objects, const QString& number, QWidget* parent)
    : QDialog(parent), m_objects(objects), m_number(number) {
    setObjectName(QStringLiteral("AddToPBForm"));
    setWindowTitle(t8(pbtext::kAddCaption));
    setWindowIcon(icon(QStringLiteral("phonebook")));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    // An empty book would leave the name list empty, so the book is fetched first.
    if (m_objects.phoneBook().count() == 0) m_objects.reloadPhoneBook();

    auto* layout = new QVBoxLayout(this);
    auto* top = new QFormLayout;
    auto* nameRow = new QHBoxLayout;
    m_pbList = new QComboBox(this);
    m_pbList->setObjectName(QStringLiteral("PBList"));
    m_pbList->setMinimumWidth(200);
    m_btnNew = new QToolButton(this);
    m_btnNew->setObjectName(QStringLiteral("btnNew"));
    m_btnNew->setText(QStringLiteral("+"));
    m_btnNew->setToolTip(t8(pbtext::kNewHint));
    nameRow->addWidget(m_pbList, 1);
    nameRow->addWidget(m_btnNew);
    top->addRow(t8(pbtext::kChooseName), nameRow);
    m_pbNumber = new QLineEdit(this);
    m_pbNumber->setObjectName(QStringLiteral("PBNumber"));
    // Typing is limited to digits, '#' and '*'; Qt does not validate text put in with setText, as
    // showEvent does.
    m_pbNumber->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9#*]*")), m_pbNumber));
    top->addRow(t8(pbtext::kNumber), m_pbNumber);
    layout->addLayout(top);

    m_pnlNew = new QWidget(this);
    m_pnlNew->setObjectName(QStringLiteral("PnlNew"));
    auto* form = new QFormLayout(m_pnlNew);
    form->setContentsMargins(0, 0, 0, 0);
    // Makes a line edit on the new-entry panel with its object name and length limit, for example
    // 25 characters for the name.
    auto edit = [this](const char* name, int maxLength) {
        auto* e = new QLineEdit(m_pnlNew);
        e->setObjectName(QString::fromLatin1(name));
        e->setMaxLength(maxLength);
        return e;
    };
    m_edtName = edit("edtName", 25);
    m_edtEmail = edit("edtEmail", 50);
    m_edtAddress = edit("edtAddress", 100);
    m_edtNote = edit("edtNote", 100);
    form->addRow(t8(pbtext::kName), m_edtName);
    form->addRow(t8(pbtext::kEmail), m_edtEmail);
    form->addRow(t8(pbtext::kAddress), m_edtAddress);
    form->addRow(t8(pbtext::kNote), m_edtNote);
    layout->addWidget(m_pnlNew);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_btnSave = new QPushButton(t8(pbtext::kAdd), this);
    m_btnSave->setObjectName(QStringLiteral("btnSave"));
    m_btnSave->setDefault(true);
    m_btnCancel = new QPushButton(t8(pbtext::kCancelBtn), this);
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(m_btnSave);
    buttons->addWidget(m_btnCancel);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // the window follows the panel being shown or hidden

    connect(m_btnNew, &QToolButton::clicked, this, &TAddToPBForm::btnNewClick);
    connect(m_btnSave, &QPushButton::clicked, this, &TAddToPBForm::btnSaveClick);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The panel starts hidden; because of the fixed-size constraint, the dialog grows when
    // btnNewClick shows it.
    m_pnlNew->hide();
}

// Runs on every show, so reopening the dialog picks up entries added since; each item stores the
// entry ID as its data, which btnSaveClick later reads.
void TAddToPBForm::showEvent(QShowEvent* event) {
    m_pbList->clear();
    TPhoneBook& book = m_objects.phoneBook();
    {
        // The lock is held for the whole resetIteration/next walk and is released at the closing
        // brace.
        auto lock = book.lockBook();
        book.resetIteration();
        while (TPBEntry* e = book.next()) m_pbList->addItem(QString::fromStdString(e->PB_NAME), e->ID);
    }
    // No entry is preselected, so saving without choosing one or opening the new panel gives the
    // choose-from-list error.
    m_pbList->setCurrentIndex(-1);
    m_pbNumber->setText(m_number);
    // Once the new panel has been opened, it stays visible on later shows.
    if (!m_newMode) m_pnlNew->hide();
    QDialog::showEvent(event);
}

void TAddToPBForm::btnNewClick() {
    m_newMode = true;
    m_pnlNew->show();
    m_edtName->setFocus();
}

// Shows a modal error box and then moves focus to the field at fault; a null focus leaves focus
// where it is.
void TAddToPBForm::error(const QString& text, QWidget* focus) {
    QMessageBox box(QMessageBox::Critical, t8(pbtext::kErrorCaption), text, QMessageBox::Ok, this);
    box.exec();
    if (focus) focus->setFocus();
}

void TAddToPBForm::btnSaveClick() {
    // The number is only trimmed here, not passed through cleanField like the other fields.
    const std::string number = m_pbNumber->text().trimmed().toStdString();
    if (number.empty()) return error(t8(kEmptyNumber), m_pbNumber);
    if (m_newMode) {
        const QString name = pbrules::cleanField(m_edtName->text());
        if (name.isEmpty()) return error(t8(pbtext::kEmptyName), m_edtName);
        // Duplicate names are found by comparing turkishUpper forms, with each listed name trimmed
        // first.
        const QString upper = turkishUpper(name);
        for (int i = 0; i < m_pbList->count(); ++i) {
            if (turkishUpper(m_pbList->itemText(i).trimmed()) == upper)
                return error(t8(pbtext::kNameRegistered).arg(name), m_edtName);
        }
        // The e-mail is checked in its trimmed form but stored through cleanField.
        if (!isValidEmail(m_edtEmail->text().trimmed())) return error(t8(kInvalidMail), m_edtEmail);
        TPBEntry entry;
        entry.setName(name.toStdString());
        entry.EMAIL = field(m_edtEmail);
        entry.ADDRESS = field(m_edtAddress);
        entry.setNote(field(m_edtNote));
        // The new entry carries this number as its only number.
        entry.addNumber(number);
        m_objects.database().addPBEntry(entry);
    } else {
        // Existing-entry mode needs a choice from the list; the chosen item's data is the entry ID
        // set in showEvent.
        if (m_pbList->currentIndex() < 0) return error(t8(pbtext::kChooseFromList), m_pbList);
        m_objects.database().addNumber(m_pbList->currentData().toInt(), number);
    }
    // Reloads the shared book so other views see the change, then closes the dialog as Accepted.
    m_objects.reloadPhoneBook();
    accept();
}

}  // namespace kovan::client
