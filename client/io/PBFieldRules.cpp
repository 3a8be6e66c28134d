/*
 * Implements the phone-book rules as free functions with no shared state. cleanField turns
 * separators and control characters into blanks. cleanNumber keeps only dialling characters and
 * refuses letters, and splitNumbers applies it to each separated piece. checkEntry tests a whole
 * entry's name and byte lengths. lineMessage formats a refusal with its file and line, with all
 * messages taken from the iotext texts.
 */
#include "client/io/PBFieldRules.h"

#include "client/io/Texts.h"

namespace kovan::client::pbrules {

QString cleanField(const QString& text, bool keepEnds) {
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        QChar& c = out[i];
        // The i + 1 bound keeps a high surrogate in the last position from reading past the end;
        // such a surrogate falls to the next branch and is replaced.
        if (c.isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate()) {
            ++i;  // a character outside the basic plane, kept whole
        } else if (c.isSurrogate()) {
            // Half of a pair (a workbook's XML in UTF-16 or UTF-7 can carry one): no character, and
            // written out it would come back as '?'.
            c = QChar::ReplacementCharacter;
        } else if (c == u'\'' || c == u';' || c.unicode() < 0x20 || c.unicode() == 0x7F) {
            c = u' ';
        }
    }
    // Example: " a;b " becomes " a b ", then "a b"; with keepEnds the outer blanks stay.
    return keepEnds ? out : out.trimmed();
}

std::optional<QString> cleanNumber(const QString& raw, QString* reason) {
    QString out;
    out.reserve(raw.size());
    for (const QChar c : raw) {
        // Example: "0 (212) 555-12-34" gives "02125551234" and "+90 212" gives "90212", while
        // "555-CALL" gives nullopt. isLetter also catches non-Latin letters; any other symbol is
        // dropped silently.
        if ((c >= u'0' && c <= u'9') || c == u'*' || c == u'#') {
            out.append(c);
        } else if (c.isLetter()) {
            if (reason) *reason = QString::fromUtf8(iotext::kNumberHasLetters).arg(raw.trimmed());
            return std::nullopt;
        }
        // Blanks, brackets, dashes, dots, a leading + and the like are only how the number was written.
    }
    return out;
}

std::optional<QStringList> splitNumbers(const QString& field, const QString& separators, QString* reason) {
    QStringList numbers;
    QString current;
    // Cleans the text gathered since the last separator. An empty piece, such as one between two
    // adjacent separators, is dropped rather than kept as an empty number.
    auto flush = [&]() -> bool {
        std::optional<QString> n = cleanNumber(current, reason);
        if (!n) return false;
        if (!n->isEmpty()) numbers.append(*n);
        current.clear();
        return true;
    };
    for (const QChar c : field) {
        if (separators.contains(c)) {
            if (!flush()) return std::nullopt;
        } else {
            current.append(c);
        }
    }
    // The last piece has no separator after it, so it is flushed here; an empty field gives an
    // empty list.
    if (!flush()) return std::nullopt;
    return numbers;
}

QString checkEntry(const PBFileEntry& entry) {
    if (entry.name.trimmed().isEmpty()) return QString::fromUtf8(iotext::kEmptyName);
    // Length is counted in UTF-8 bytes, so 128 two-byte letters (256 bytes) already exceed the
    // limit of 255.
    auto tooLong = [](const QString& text) { return text.toUtf8().size() > kMaxFieldBytes; };
    auto message = [](int field) {
        return QString::fromUtf8(iotext::kFieldTooLong)
            .arg(QString::fromUtf8(iotext::kFieldNames[field]))
            .arg(kMaxFieldBytes);
    };
    // The null slot keeps index 3 for the numbers, which are checked one by one below, so each
    // index matches its name in kFieldNames.
    const QString* texts[] = {&entry.name, &entry.email, &entry.address, nullptr, &entry.note};
    for (int i = 0; i < 5; ++i) {
        if (texts[i] && tooLong(*texts[i])) return message(i);
    }
    for (const QString& n : entry.numbers) {
        if (tooLong(n)) return message(3);
    }
    return {};
}

QString lineMessage(const QString& fileName, int line, const QString& reason) {
    return QString::fromUtf8(iotext::kAtLine).arg(fileName).arg(line).arg(reason);
}

}  // namespace kovan::client::pbrules
