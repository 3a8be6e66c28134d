#pragma once
// Turning the bytes of a text file into text: UTF-8 when the bytes are valid UTF-8 (a leading byte-order
// mark is dropped), otherwise Windows code page 1254, the Turkish code page older installations wrote.

#include <QByteArray>
#include <QString>

namespace kovan::client {

enum class TextEncoding { Utf8, Windows1254 };

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool isValidUtf8(const QByteArray& bytes);
QString decodeWindows1254(const QByteArray& bytes);
QString decodeTextFile(const QByteArray& bytes, TextEncoding* used = nullptr);

}  // namespace kovan::client
