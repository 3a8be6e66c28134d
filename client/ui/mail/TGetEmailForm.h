#pragma once
// The dialog that asks for the addresses and a note before a recording is e-mailed. The service composes
// and sends the mail; this dialog only collects and checks the input. GUI thread only.

#include <QDialog>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class QComboBox;
class QPlainTextEdit;

namespace Ui {
class TGetEmailForm;
}

namespace kovan::client {

class TGlobalObjects;

class TGetEmailForm : public QDialog {
    Q_OBJECT
public:
    // Fetches a fresh phone book (request 5) and offers its e-mail addresses.
    explicit TGetEmailForm(TGlobalObjects& objects, QWidget* parent = nullptr);
    ~TGetEmailForm() override;

    // The trimmed texts, once the dialog ended with OK.
    QString addresses() const;
    QString note() const;
    // The first problem with the addresses ("" when they may be sent).
    QString check() const;
    void OKClick();

    // The e-mail request text: addresses, chr(4), note, chr(4), record id.
    static std::string mailRequestText(const QString& addresses, const QString& note, std::int32_t recordId);
    // The message shown for a mailer outcome code.
    static QString mailResultText(int code);
    // Asks for the addresses and sends the recording (nothing when cancelled or no address was given).
    static bool sendRecording(TGlobalObjects& objects, std::int32_t recordId, QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void completeAddress(const QString& typed);

    std::unique_ptr<::Ui::TGetEmailForm> m_ui;
    QComboBox* m_gEmail = nullptr;
    QPlainTextEdit* m_edtNote = nullptr;
    bool m_lastKeyBackspace = false;
    bool m_completing = false;
};

}  // namespace kovan::client
