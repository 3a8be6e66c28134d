#pragma once
// Rules every entry read from a phone-book file passes before it may be sent to the service. Shared by the
// text-file and workbook readers so both refuse the same things with the same words.

#include <QString>
#include <QStringList>
#include <optional>

#include "client/io/PBFileEntry.h"

namespace kovan::client::pbrules {

// Longest field the service keeps whole, in UTF-8 bytes; a longer one would be cut.
inline constexpr int kMaxFieldBytes = 255;

// A field as the phone book can hold it: apostrophes, semicolons and control characters (the phone book's
// own separators) become blanks; trimmed unless keepEnds.
QString cleanField(const QString& text, bool keepEnds = false);

// A telephone number as written by a person ("0 (212) 555-12-34", "+90 212 …") reduced to the characters a
// number is dialled with: 0–9, * and #. A number that holds a letter is refused (nullopt, reason set):
// dropping the letters would store a different number. An empty result is returned as an empty text.
std::optional<QString> cleanNumber(const QString& raw, QString* reason);

// Splits a numbers field at any of the separators, cleans each number and drops empty ones. On the first
// number with a letter returns nullopt with the reason set.
std::optional<QStringList> splitNumbers(const QString& field, const QString& separators, QString* reason);

// Checks of one assembled entry that do not need the phone book: a name, fields the service keeps whole.
// Returns the reason of the first failure, or an empty text.
QString checkEntry(const PBFileEntry& entry);

// "file, satır N: reason"
QString lineMessage(const QString& fileName, int line, const QString& reason);

}  // namespace kovan::client::pbrules
