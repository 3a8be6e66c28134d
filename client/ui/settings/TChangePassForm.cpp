/*
 * Runs the password-change dialog: three masked fields, a clue field, and a picture whose tooltip
 * shows the current clue. The clue field shows a grey suggestion text while a new password is
 * typed and the clue is empty and unfocused. m_placeholder records this, so clue() can ignore that
 * text. newPasswordChanged, the focus events seen by eventFilter and the clue field's textChanged
 * handler switch the placeholder on or off. OKBtnClick accepts the dialog only after its checks
 * pass; the caller then reads the trimmed texts.
 */
#include "client/ui/settings/TChangePassForm.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/ui/main/Icons.h"
#include "client/ui/settings/Texts.h"

namespace kovan::client {

namespace {
QString t8(const char* text) { return QString::fromUtf8(text); }
}  // namespace

TChangePassForm::TChangePassForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ChangePassForm"));
    setWindowTitle(t8(settingstext::kPassCaption));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto masked = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setEchoMode(QLineEdit::Password);
        return e;
    };
    m_oldPsw = masked("oldPsw");
    m_newPsw = masked("newPsw");
    m_confirmNewPsw = masked("confirmNewPsw");
    m_edtClue = new QLineEdit(this);
    m_edtClue->setObjectName(QStringLiteral("edtClue"));
    // The filter lets focus changes of the clue field add or remove the placeholder.
    m_edtClue->installEventFilter(this);
    m_imgClue = new QLabel(this);
    m_imgClue->setObjectName(QStringLiteral("ImgClue"));
    m_imgClue->setPixmap(icon(QStringLiteral("clue")).pixmap(20, 20));
    // Stays hidden until setCurrentClue gets a non-empty clue.
    m_imgClue->hide();
    auto* oldRow = new QHBoxLayout;
    oldRow->addWidget(m_oldPsw, 1);
    oldRow->addWidget(m_imgClue);
    form->addRow(t8(settingstext::kOldPass), oldRow);
    form->addRow(t8(settingstext::kNewPass), m_newPsw);
    form->addRow(t8(settingstext::kConfirmPass), m_confirmNewPsw);
    form->addRow(t8(settingstext::kClue), m_edtClue);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(t8(settingstext::kOK), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    buttons->addButton(t8(settingstext::kCancel), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TChangePassForm::OKBtnClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_newPsw, &QLineEdit::textChanged, this, &TChangePassForm::newPasswordChanged);
    // Any other text in the clue field is a clue, however it got there.
    connect(m_edtClue, &QLineEdit::textChanged, this, [this](const QString& text) {
        // showPlaceholder blocks this field's signals while it writes the suggestion, so this
        // handler only sees text typed or set from elsewhere.
        if (m_placeholder && text != t8(settingstext::kCluePlaceholder)) showPlaceholder(false);
    });
    layout->addWidget(buttons);
    setMinimumWidth(320);
}

void TChangePassForm::setCurrentClue(const QString& clue) {
    m_imgClue->setVisible(!clue.isEmpty());
    m_imgClue->setToolTip(clue);
}

QString TChangePassForm::oldPassword() const { return m_oldPsw->text().trimmed(); }
QString TChangePassForm::newPassword() const { return m_newPsw->text().trimmed(); }
// Every getter trims, so spaces around a password or clue are not kept.
QString TChangePassForm::clue() const { return m_placeholder ? QString() : m_edtClue->text().trimmed(); }

void TChangePassForm::OKBtnClick() {
    // On a mismatch the repetition is cleared and focused, and the new password is kept.
    if (m_newPsw->text().trimmed() != m_confirmNewPsw->text().trimmed()) {
        QMessageBox box(QMessageBox::Warning, windowTitle(), t8(settingstext::kPasswordsDiffer), QMessageBox::Ok, this);
        box.exec();
        m_confirmNewPsw->clear();
        m_confirmNewPsw->setFocus();
        return;
    }
    if (m_newPsw->text().trimmed().isEmpty()) {
        QMessageBox box(QMessageBox::Question, t8(settingstext::kPassCaption), t8(settingstext::kEmptyPassword),
                        QMessageBox::Yes | QMessageBox::No, this);
        // Any answer but Yes returns to the new password field without accepting.
        if (box.exec() != QMessageBox::Yes) {
            m_newPsw->setFocus();
            return;
        }
    }
    accept();
}

void TChangePassForm::showPlaceholder(bool on) {
    m_placeholder = on;
    // Blocking the field's signals keeps the textChanged handler from seeing the suggestion text
    // and turning the flag off again.
    const QSignalBlocker block(m_edtClue);
    QPalette p = m_edtClue->palette();
    // Switching off restores the dialog's own text colour; the callers clear the text before they
    // switch off.
    p.setColor(QPalette::Text, on ? QColor(Qt::gray) : palette().color(QPalette::Text));
    m_edtClue->setPalette(p);
    if (on) m_edtClue->setText(t8(settingstext::kCluePlaceholder));
}

void TChangePassForm::newPasswordChanged() {
    // An emptied new password withdraws the suggestion; a typed one shows it only in an empty clue
    // field that does not have focus.
    if (m_newPsw->text().isEmpty()) {
        if (m_placeholder) {
            m_edtClue->clear();
            showPlaceholder(false);
        }
    } else if (m_edtClue->text().isEmpty() && !m_edtClue->hasFocus()) {
        showPlaceholder(true);
    }
}

bool TChangePassForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edtClue) {
        if (event->type() == QEvent::FocusIn && m_placeholder) {
            m_edtClue->clear();
            showPlaceholder(false);
        } else if (event->type() == QEvent::FocusOut) {
            // Leaving the field with nothing typed, or with the suggestion text itself, brings the
            // placeholder back while a new password is typed.
            const bool empty = m_edtClue->text().isEmpty() || m_edtClue->text() == t8(settingstext::kCluePlaceholder);
            if (empty && !m_newPsw->text().isEmpty()) showPlaceholder(true);
        }
    }
    // Events are always passed on, so the field still gets its focus changes.
    return QDialog::eventFilter(watched, event);
}

}  // namespace kovan::client
