/*
 * Implements the modal dialog that collects recipient addresses and a note before a recording is
 * mailed. The constructor reloads the phone book and fills the editable address combo with its
 * non-empty addresses, leaving the edit text blank. An event filter sends Enter in the address
 * field to the note, and Enter in the note to OKClick. OKClick accepts only when check finds no
 * problem. sendRecording runs the dialog and then hands the joined request text to the client
 * user.
 */
#include "client/ui/mail/TGetEmailForm.h"

#include "ui_TGetEmailForm.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/net/TClientUser.h"
#include "client/ui/mail/EmailCheck.h"
#include "client/ui/mail/Texts.h"
#include "client/ui/main/Icons.h"
#include "client/ui/main/TGlobalObjects.h"
#include "common/model/TPhoneBook.h"

namespace kovan::client {

namespace {
QString tr8(const char* t) {
    return QString::fromUtf8(t);
}
}  // namespace

TGetEmailForm::~TGetEmailForm() = default;

TGetEmailForm::TGetEmailForm(TGlobalObjects& objects, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<::Ui::TGetEmailForm>()) {
    m_ui->setupUi(this);
    setWindowIcon(icon(QStringLiteral("mail")));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    m_gEmail = m_ui->GEmail;
    m_edtNote = m_ui->edtNote;
    // The built-in completer is removed; completeAddress does inline completion instead.
    m_gEmail->setCompleter(nullptr);
    connect(m_ui->OK, &QPushButton::clicked, this, &TGetEmailForm::OKClick);
    connect(m_ui->Cancel, &QPushButton::clicked, this, &QDialog::reject);

    objects.reloadPhoneBook();
    for (const std::string& address : objects.phoneBook().emailAddresses())
        if (!address.empty()) m_gEmail->addItem(QString::fromStdString(address));
    // No entry is preselected, so the dialog opens with an empty address.
    m_gEmail->setCurrentIndex(-1);
    m_gEmail->setEditText({});
    m_gEmail->lineEdit()->installEventFilter(this);
    m_edtNote->installEventFilter(this);
    connect(m_gEmail->lineEdit(), &QLineEdit::textEdited, this, &TGetEmailForm::completeAddress);
}

bool TGetEmailForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (watched == m_gEmail->lineEdit()) {
            // The flag is recorded on every key press, so completion stays off for the text edit a
            // Backspace causes. Otherwise the deleted tail would be offered again at once.
            m_lastKeyBackspace = key->key() == Qt::Key_Backspace;
            if (enter) {
                m_edtNote->setFocus();
                return true;
            }
        } else if (watched == m_edtNote && enter) {
            // Enter in the note submits the form instead of adding a line break.
            OKClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TGetEmailForm::completeAddress(const QString& typed) {
    // Offers the first address that starts with what was typed, its rest selected so typing replaces it.
    if (m_completing || m_lastKeyBackspace || typed.isEmpty()) return;
    // The first match in list order wins. An item equal to the typed text is not offered because
    // it adds nothing.
    for (int i = 0; i < m_gEmail->count(); ++i) {
        const QString item = m_gEmail->itemText(i);
        if (item.startsWith(typed, Qt::CaseInsensitive) && item.size() > typed.size()) {
            m_completing = true;
            m_gEmail->lineEdit()->setText(typed + item.mid(typed.size()));
            m_gEmail->lineEdit()->setSelection(static_cast<int>(typed.size()),
                                               static_cast<int>(item.size() - typed.size()));
            m_completing = false;
            return;
        }
    }
}

QString TGetEmailForm::addresses() const {
    return m_gEmail->currentText().trimmed();
}

QString TGetEmailForm::note() const {
    return m_edtNote->toPlainText().trimmed();
}

QString TGetEmailForm::check() const {
    const QString all = addresses();
    if (all.isEmpty()) return tr8(text::kEnterMail);
    // Each comma-separated piece is checked on its own. A blank piece, as after a trailing comma,
    // passes, because isValidEmail accepts empty text.
    for (const QString& one : all.split(QLatin1Char(',')))
        if (!isValidEmail(one.trimmed())) return tr8(text::kInvalidMail);
    return {};
}

void TGetEmailForm::OKClick() {
    const QString problem = check();
    if (!problem.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("Hata"), problem);
        m_gEmail->setFocus();
        return;
    }
    accept();
}

std::string TGetEmailForm::mailRequestText(const QString& addresses, const QString& note, std::int32_t recordId) {
    return addresses.toStdString() + '\x04' + note.toStdString() + '\x04' + std::to_string(recordId);
}

QString TGetEmailForm::mailResultText(int code) {
    switch (code) {
    case 0: return tr8(text::kMailSent);
    case 1: return tr8(text::kMailTooBig);
    case 2: return tr8(text::kMailNoInternet);
    default: return tr8(text::kMailFailed);
    }
}

bool TGetEmailForm::sendRecording(TGlobalObjects& objects, std::int32_t recordId, QWidget* parent) {
    TGetEmailForm form(objects, parent);
    // Returns as soon as the request is handed over; it does not wait for the mailer's outcome.
    if (form.exec() != QDialog::Accepted || form.addresses().isEmpty()) return false;
    objects.clientUser().mailRecording(mailRequestText(form.addresses(), form.note(), recordId));
    return true;
}

}  // namespace kovan::client
