#pragma once
// Lets only some characters be typed into an edit; any other printable key is dropped with a beep.
// Editing keys (Backspace, Delete, arrows, Enter, shortcuts) pass. Pasted text is narrowed by a validator.

#include <QObject>
#include <QString>

class QLineEdit;

namespace kovan::client {

class TKeyFilter : public QObject {
    Q_OBJECT
public:
    // Installs itself on the edit (owned by it) and a validator for pasted text.
    static void install(QLineEdit* edit, const QString& allowed);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TKeyFilter(const QString& allowed, QObject* parent) : QObject(parent), m_allowed(allowed) {}
    QString m_allowed;
};

}  // namespace kovan::client
