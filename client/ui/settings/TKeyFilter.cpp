/*
 * Restricts a line edit to a set of characters. install parents the filter and a regex validator
 * to the edit, and eventFilter consumes printable key presses containing any character outside the
 * set.
 */
#include "client/ui/settings/TKeyFilter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace kovan::client {

void TKeyFilter::install(QLineEdit* edit, const QString& allowed) {
    auto* filter = new TKeyFilter(allowed, edit);
    edit->installEventFilter(filter);
    // Escaping keeps each allowed character literal inside the class, so "0-9" allows only '0',
    // '-' and '9', not a range.
    const QString pattern = QStringLiteral("[%1]*").arg(QRegularExpression::escape(allowed));
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit));
}

bool TKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Ctrl, Alt and Meta combinations count as shortcuts and pass unfiltered.
        const bool printable = !text.isEmpty() && text.at(0).isPrint() &&
                               !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if (printable) {
            for (const QChar c : text) {
                if (!m_allowed.contains(c)) {
                    QApplication::beep();
                    // Returning true swallows the key so the edit never receives it.
                    return true;
                }
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace kovan::client
