/*
 * Small modal chooser that lists the given numbers in a combo box and hands back the one shown
 * when OK is pressed. choose wraps construction and exec into one call for callers that only want
 * the answer.
 */
#include "client/ui/phonebook/TFormSelTelNo.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/ui/phonebook/Texts.h"

namespace kovan::client {

TFormSelTelNo::TFormSelTelNo(const QStringList& numbers, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormSelTelNo"));
    setWindowTitle(QString::fromUtf8(pbtext::kSelTelNoCaption));
    auto* layout = new QVBoxLayout(this);
    m_cbNumbers = new QComboBox(this);
    m_cbNumbers->setObjectName(QStringLiteral("cbNumbers"));
    m_cbNumbers->addItems(numbers);
    // An empty list leaves no current item, so chosenNumber then gives empty text.
    m_cbNumbers->setCurrentIndex(numbers.isEmpty() ? -1 : 0);
    m_cbNumbers->setMinimumWidth(220);
    layout->addWidget(m_cbNumbers);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QString::fromUtf8(pbtext::kOK), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);  // Enter is OK; Esc rejects (QDialog)
    buttons->addButton(QString::fromUtf8(pbtext::kCancel), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString TFormSelTelNo::chosenNumber() const { return m_cbNumbers->currentText(); }

QString TFormSelTelNo::choose(const QStringList& numbers, QWidget* parent) {
    TFormSelTelNo dialog(numbers, parent);
    // Accepted returns the current combo text; any other result gives an empty string, which the
    // caller treats as no choice.
    return dialog.exec() == QDialog::Accepted ? dialog.chosenNumber() : QString();
}

}  // namespace kovan::client
