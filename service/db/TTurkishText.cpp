/*
 * Gives SQLite and the service Turkish-aware text rules: case folding, a LIKE that ignores case,
 * and an ordering that follows the Turkish alphabet. Each operation decodes UTF-8 one character at
 * a time with next(), folds it with lower(), and then compares the folded characters (like) or
 * their weights (compare). registerWith replaces SQLite's built-in like() for two and three
 * arguments and adds the collation kCollation, so statements on that connection use these rules.
 */
#include "service/db/TTurkishText.h"

#include <sqlite3.h>

#include <cstdint>
#include <vector>

namespace kovan {

namespace {

// Decodes one character at i (advancing i); a byte that does not start valid UTF-8 comes back as
// 0xDC00 + byte, so it still matches only itself.
char32_t next(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto bad = [&] {
        ++i;
        // append() writes such a value back as the original byte, so fold() keeps invalid input
        // byte for byte.
        return static_cast<char32_t>(0xDC00 + b0);
    };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int length = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07;
    } else {
        return bad();
    }
    // A sequence cut off by the end of the text counts as one bad byte, and decoding resumes at
    // the next byte.
    if (i + static_cast<size_t>(length) > s.size()) return bad();
    for (int k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) return bad();
        cp = (cp << 6) | (b & 0x3F);
    }
    i += static_cast<size_t>(length);
    return cp;
}

char32_t lower(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c == 0x130 || c == 0x131) return 'i';                // İ, ı
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;  // Latin-1 capitals
    if (c == 0x178) return 0xFF;                             // Ÿ
    if (c >= 0x100 && c <= 0x17E && c != 0x138 && c != 0x149) {
        // Latin Extended-A pairs capitals and small letters as neighbours, the capital even, except between
        // U+0139 and U+0148 and from U+0179 on, where it is odd.
        const bool oddCapitals = (c >= 0x139 && c <= 0x148) || c >= 0x179;
        // Ğ (0x11E, even) becomes ğ (0x11F) and Ş (0x15E) becomes ş; Ĺ (0x139, odd) becomes ĺ
        // (0x13A).
        if (oddCapitals ? (c % 2 == 1) : (c % 2 == 0)) return c + 1;
    }
    return c;
}

void append(std::string& out, char32_t c) {
    if (c >= 0xDC00 && c <= 0xDCFF) {
        out += static_cast<char>(c - 0xDC00);
    } else if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void foldInto(std::string_view text, std::u32string& out) {
    out.clear();
    for (size_t i = 0; i < text.size();) out += lower(next(text, i));
}

// Sort weight of a character: non-letters by code point first, then the letters in Turkish alphabetical
// order (case folded), then everything else by code point.
uint32_t weight(char32_t c) {
    auto letter = [](char32_t base, uint32_t after) {
        // Two slots per Latin letter leave room for the Turkish letter that follows it. ç gets
        // 0x1000+2*2+1 = 0x1005, between c at 0x1004 and d at 0x1006.
        return 0x1000 + 2 * static_cast<uint32_t>(base - 'a') + after;
    };
    if (c == 'I' || c == 0x131) return letter('h', 1);  // I and ı: the dotless i, between h and i
    c = lower(c);
    if (c >= 'a' && c <= 'z') return letter(c, 0);
    switch (c) {
        case 0xE7:
            return letter('c', 1);  // ç
        case 0x11F:
            return letter('g', 1);  // ğ
        case 0xF6:
            return letter('o', 1);  // ö
        case 0x15F:
            return letter('s', 1);  // ş
        case 0xFC:
            return letter('u', 1);  // ü
        case 0xE2:
            return letter('a', 0);  // â sorts with a
        case 0xEE:
            return letter('i', 0);  // î with i
        case 0xFB:
            return letter('u', 0);  // û with u
        default:
            break;
    }
    // ASCII non-letters stay below 0x1000, ahead of the letters; every other character is pushed
    // above all letters.
    return c < 0x80 ? c : 0x10000 + c;
}

bool likeFolded(const std::u32string& p, size_t pi, const std::u32string& t, size_t ti, char32_t escape) {
    while (pi < p.size()) {
        const char32_t c = p[pi];
        if (c == escape && escape != 0) {
            // When the escape character is the last one in the pattern, the match fails outright.
            if (pi + 1 >= p.size()) return false;  // an escape with nothing after it matches nothing
            if (ti >= t.size() || t[ti] != p[pi + 1]) return false;
            pi += 2;
            ++ti;
        } else if (c == '%') {
            while (pi < p.size() && p[pi] == '%') ++pi;
            // A trailing % matches whatever text is left.
            if (pi == p.size()) return true;
            // Tries every split of the remaining text, including the empty rest, by backtracking
            // recursion.
            for (size_t k = ti; k <= t.size(); ++k)
                if (likeFolded(p, pi, t, k, escape)) return true;
            return false;
        } else if (c == '_') {
            if (ti >= t.size()) return false;
            ++pi;
            ++ti;
        } else {
            if (ti >= t.size() || t[ti] != c) return false;
            ++pi;
            ++ti;
        }
    }
    // The pattern must use up the whole text; "ab" does not match "abc".
    return ti == t.size();
}

void sqlLike(sqlite3_context* context, int argc, sqlite3_value** argv) {
    const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    // Returning without a result makes SQLite give NULL for a NULL pattern or text.
    if (!pattern || !text) return;  // NULL
    char32_t escape = 0;
    if (argc == 3) {
        const auto* e = reinterpret_cast<const char*>(sqlite3_value_text(argv[2]));
        if (!e) return;
        const std::string_view es(e, static_cast<size_t>(sqlite3_value_bytes(argv[2])));
        size_t i = 0;
        if (!es.empty()) escape = lower(next(es, i));
        // One decoded character is required, so a multi-byte letter such as ş is accepted as an
        // escape.
        if (es.empty() || i != es.size()) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
    }
    const std::string_view p(pattern, static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    const std::string_view t(text, static_cast<size_t>(sqlite3_value_bytes(argv[1])));
    sqlite3_result_int(context, TTurkishText::like(p, t, escape) ? 1 : 0);
}

int sqlCompare(void*, int lengthA, const void* a, int lengthB, const void* b) {
    return TTurkishText::compare(std::string_view(static_cast<const char*>(a), static_cast<size_t>(lengthA)),
                                 std::string_view(static_cast<const char*>(b), static_cast<size_t>(lengthB)));
}

}  // namespace

std::string TTurkishText::fold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) append(out, lower(next(text, i)));
    return out;
}

bool TTurkishText::like(std::string_view pattern, std::string_view text, char32_t escape) {
    // Reused per thread, so repeated calls do not allocate new buffers.
    thread_local std::u32string p;
    thread_local std::u32string t;
    foldInto(pattern, p);
    foldInto(text, t);
    // The escape is folded like the pattern, so an escaped letter matches either case.
    return likeFolded(p, 0, t, 0, escape == 0 ? 0 : lower(escape));
}

int TTurkishText::compare(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const uint32_t wa = weight(next(a, i));
        const uint32_t wb = weight(next(b, j));
        if (wa != wb) return wa < wb ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    // Texts with equal weights are ordered by their bytes, so distinct texts never compare equal:
    // "Ali" comes before "ali".
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

bool TTurkishText::registerWith(sqlite3* db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    // Short-circuits: a failed registration stops the rest and gives false.
    return sqlite3_create_function_v2(db, "like", 2, flags, nullptr, sqlLike, nullptr, nullptr, nullptr) ==
               SQLITE_OK &&
           sqlite3_create_function_v2(db, "like", 3, flags, nullptr, sqlLike, nullptr, nullptr, nullptr) ==
               SQLITE_OK &&
           sqlite3_create_collation_v2(db, kCollation, SQLITE_UTF8, nullptr, sqlCompare, nullptr) ==
               SQLITE_OK;
}

}  // namespace kovan
