#pragma once
// Adding a number (from a call record) to the phone book: either to an entry chosen by name, or as a new
// entry whose fields the hidden lower panel takes. Sends request 10 or 6 and reloads the connection's
// phone book. Opened modally by the results page. GUI thread only.

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;
class QToolButton;
class QPushButton;
class QWidget;

namespace kovan::client {

class TGlobalObjects;

class TAddToPBForm : public QDialog {
    Q_OBJECT
public:
    TAddToPBForm(TGlobalObjects& objects, const QString& number, QWidget* parent = nullptr);

    void btnNewClick();
    void btnSaveClick();
    bool newEntryMode() const { return m_newMode; }

    // Controls by their names: PBList, btnNew, PBNumber, btnSave, btnCancel, PnlNew, edtName, edtEmail,
    // edtAddress, edtNote.

protected:
    void showEvent(QShowEvent* event) override;

private:
    void error(const QString& text, QWidget* focus);

    TGlobalObjects& m_objects;
    QString m_number;
    bool m_newMode = false;
    QComboBox* m_pbList = nullptr;
    QToolButton* m_btnNew = nullptr;
    QLineEdit* m_pbNumber = nullptr;
    QPushButton* m_btnSave = nullptr;
    QPushButton* m_btnCancel = nullptr;
    QWidget* m_pnlNew = nullptr;
    QLineEdit* m_edtName = nullptr;
    QLineEdit* m_edtEmail = nullptr;
    QLineEdit* m_edtAddress = nullptr;
    QLineEdit* m_edtNote = nullptr;
};

}  // namespace kovan::client
