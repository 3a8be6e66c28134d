#pragma once
// The password-change dialog: old password, new password twice, and a clue. OK checks that the new
// password and its repetition agree and asks before an empty password is accepted; the caller checks the
// old password and stores the new one. GUI thread only.

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

namespace kovan::client {

class TChangePassForm : public QDialog {
    Q_OBJECT
public:
    explicit TChangePassForm(QWidget* parent = nullptr);

    // Shows the clue picture with the user's current clue as its hint (hidden for an empty clue).
    void setCurrentClue(const QString& clue);

    QString oldPassword() const;
    QString newPassword() const;
    // The clue typed; empty while the field holds the suggestion placeholder.
    QString clue() const;

    void OKBtnClick();

    // Controls by their names: oldPsw, newPsw, confirmNewPsw, edtClue, ImgClue, btnOK, btnCancel.

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPlaceholder(bool on);
    void newPasswordChanged();

    QLineEdit* m_oldPsw = nullptr;
    QLineEdit* m_newPsw = nullptr;
    QLineEdit* m_confirmNewPsw = nullptr;
    QLineEdit* m_edtClue = nullptr;
    QLabel* m_imgClue = nullptr;
    bool m_placeholder = false;
};

}  // namespace kovan::client
