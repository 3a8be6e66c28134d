#pragma once
// Choosing which of an entry's numbers to dial: a drop-down list of the numbers (the first chosen), "Tamam"
// (also Enter) and "İptal" (also Esc). GUI thread only.

#include <QDialog>
#include <QStringList>

class QComboBox;

namespace kovan::client {

class TFormSelTelNo : public QDialog {
    Q_OBJECT
public:
    TFormSelTelNo(const QStringList& numbers, QWidget* parent = nullptr);

    // The number shown in the list (what OK hands back).
    QString chosenNumber() const;
    QComboBox* cbNumbers() const { return m_cbNumbers; }

    // Opens the dialog modally: the chosen number on OK, an empty text on Cancel.
    static QString choose(const QStringList& numbers, QWidget* parent);

private:
    QComboBox* m_cbNumbers = nullptr;
};

}  // namespace kovan::client
