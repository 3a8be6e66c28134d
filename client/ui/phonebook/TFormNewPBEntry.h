#pragma once
// The dialog that edits one phone-book entry: name, e-mail, address, note and its list of numbers. It
// checks the entry against the phone book it is given and sends it to the service (request 6 for a new
// entry, 7 for an existing one). Used by the phone-book page and by the live view (non-modal, from a
// caller's name). GUI thread only.

#include <QDialog>
#include <QString>

#include <memory>

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace kovan {
class TPBEntry;
}

namespace Ui {
class TFormNewPBEntry;
}

namespace kovan::client {

class TGlobalObjects;

class TFormNewPBEntry : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResultOpen = 0, kResultSaved = 1, kResultCancelled = 2;

    // entry: the entry to edit (copied), or null for a new entry. The caption says which: "Yeni Kayıt" for
    // a new entry, anything else (for instance "Kayıt Güncelleme") edits `entry`.
    TFormNewPBEntry(TGlobalObjects& objects, const TPBEntry* entry, const QString& caption,
                    QWidget* parent = nullptr);
    ~TFormNewPBEntry() override;

    int result() const { return m_result; }
    bool isNewEntry() const;
    // The entry as it was saved (valid once result() is kResultSaved).
    const TPBEntry& entry() const { return *m_entry; }
    // The first validation failure for the current fields, empty when they are valid.
    QString validate() const;

    // The controls by their names (for screens and tests): edtName, edtEmail, edtAddress, edtNote,
    // edtNumber, lstNumbers, btnSave, btnNew, btnDelete, btnOK, btnCancel.

    void btnSaveClick();
    void btnNewClick();
    void btnDeleteClick();
    void btnOKClick();
    void numberClicked(int row);

signals:
    // When the window closes, whatever its result.
    void closedWithResult(int result);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TGlobalObjects& m_objects;
    std::unique_ptr<TPBEntry> m_entry;
    std::unique_ptr<::Ui::TFormNewPBEntry> m_ui;
    bool m_new = true;
    int m_result = kResultOpen;
    QLineEdit* m_edtName = nullptr;
    QLineEdit* m_edtEmail = nullptr;
    QLineEdit* m_edtAddress = nullptr;
    QPlainTextEdit* m_edtNote = nullptr;
    QLineEdit* m_edtNumber = nullptr;
    QListWidget* m_lstNumbers = nullptr;
    QPushButton* m_btnSave = nullptr;
    QPushButton* m_btnNew = nullptr;
    QPushButton* m_btnDelete = nullptr;
};

}  // namespace kovan::client
