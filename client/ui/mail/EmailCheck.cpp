#include "client/ui/mail/EmailCheck.h"

namespace kovan::client {

bool isValidEmail(const QString& s) {
    if (s.isEmpty()) return true;
    // Characters a mail server of the time refused; the dotted and dotless capital/small i are looked for
    // in the text itself, since lower-casing would turn one into the other.
    const QString lower = s.toLower();
    for (const QString& bad : {QStringLiteral(" "), QStringLiteral("ä"), QStringLiteral("ö"), QStringLiteral("ü"),
                               QStringLiteral("ß"), QStringLiteral("["), QStringLiteral("]"), QStringLiteral("("),
                               QStringLiteral(")"), QStringLiteral("ğ"), QStringLiteral("ş"), QStringLiteral("ç"),
                               QStringLiteral(":")})
        if (lower.contains(bad)) return false;
    if (s.contains(QStringLiteral("İ")) || s.contains(QStringLiteral("ı"))) return false;
    const qsizetype at = s.indexOf(QLatin1Char('@'));
    if (at <= 0 || at == s.size() - 1 || s.count(QLatin1Char('@')) != 1) return false;
    const QString domain = s.mid(at + 1);
    if (domain.size() < 2) return false;
    const qsizetype dot = domain.indexOf(QLatin1Char('.'));
    return dot > 0 && dot != domain.size() - 1;
}

}  // namespace kovan::client
