/*
 * Turns a text file's bytes into a QString. Strictly valid UTF-8 is decoded as UTF-8 with a
 * leading byte order mark dropped, and anything else is decoded byte by byte as Windows-1254.
 */
#include "client/io/TextDecoding.h"

namespace kovan::client {

namespace {

// Code points of the bytes 0x80–0x9F; bytes the code page leaves unassigned keep their C1 code point.
constexpr char16_t kHigh1254[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x008E, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x009E, 0x0178,
};

// Bytes below 0x80 map to themselves. Above 0x9F, every byte keeps its Latin-1 code point except
// the six listed.
char16_t windows1254(unsigned char b) {
    if (b < 0x80) return b;
    if (b < 0xA0) return kHigh1254[b - 0x80];
    switch (b) {  // the six Turkish letters that differ from ISO-8859-1
        case 0xD0: return 0x011E;  // Ğ
        case 0xDD: return 0x0130;  // İ
        case 0xDE: return 0x015E;  // Ş
        case 0xF0: return 0x011F;  // ğ
        case 0xFD: return 0x0131;  // ı
        case 0xFE: return 0x015F;  // ş
        default: return b;
    }
}

}  // namespace

// Rejects a lead byte of the wrong form, a sequence cut short or holding a non-continuation byte,
// overlong forms, code points above 0x10FFFF and surrogates. For example, C0 80 decodes to 0,
// below the two-byte minimum of 0x80, and ED A0 80 decodes to 0xD800, a surrogate; both return
// false.
bool isValidUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more = 0;
        char32_t cp = 0;
        char32_t least = 0;
        if ((c & 0xE0) == 0xC0) {
            more = 1, cp = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, cp = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, cp = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (n - i - 1 < more) return false;  // cut short by the end of the bytes
        for (int k = 1; k <= more; ++k) {
            const unsigned char t = p[i + k];
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

QString decodeWindows1254(const QByteArray& bytes) {
    QString out;
    // Windows-1254 uses one byte per character, so the string is sized once and filled in place.
    out.resize(bytes.size());
    QChar* d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) d[i] = QChar(windows1254(static_cast<unsigned char>(bytes[i])));
    return out;
}

QString decodeTextFile(const QByteArray& bytes, TextEncoding* used) {
    // Empty input counts as valid UTF-8 and gives an empty string. The mark is removed only on the
    // UTF-8 path, and used reports the chosen decoding when it is not null.
    static const QByteArray kBom("\xEF\xBB\xBF");
    if (isValidUtf8(bytes)) {
        if (used) *used = TextEncoding::Utf8;
        return QString::fromUtf8(bytes.startsWith(kBom) ? bytes.mid(3) : bytes);
    }
    if (used) *used = TextEncoding::Windows1254;
    return decodeWindows1254(bytes);
}

}  // namespace kovan::client
