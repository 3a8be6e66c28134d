/*
 * Text helpers for outgoing mail: they convert between UTF-8 and ISO-8859-9 through iconv,
 * base64-encode bytes, build encoded header words, split address lists, format a date header and
 * escape text for HTML attributes. Each conversion opens one Converter for that call. On input the
 * Converter cannot convert, it writes "?" and steps past one sequence. When no descriptor opens,
 * only ASCII is kept. encodeHeaderText chains headerSafe, utf8ToLatin5 and base64.
 */
#include "service/events/MailEncoding.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kovan::mail {

namespace {

// Length of the UTF-8 sequence a lead byte starts; 1 for a byte that cannot start one.
std::size_t utf8SequenceLength(unsigned char lead) {
    // Continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up fall through to 1, so a skip always
    // advances.
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

class Converter {
public:
    // iconv_open reports failure as (iconv_t)-1, which ok() tests; the destructor closes only a
    // descriptor that opened.
    Converter(const char* to, const char* from) : m_cd(::iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) ::iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts the whole text; each unconvertible or broken sequence is skipped with "?" written instead.
    std::string convert(std::string_view text) {
        std::string out;
        out.reserve(text.size() * 2);
        std::array<char, 1024> buffer{};
        char* in = const_cast<char*>(text.data());
        std::size_t inLeft = text.size();
        while (inLeft > 0) {
            char* outPtr = buffer.data();
            std::size_t outLeft = buffer.size();
            // iconv moves in and inLeft past what it converted and outPtr and outLeft past what it
            // wrote; what it wrote is appended even when it stops with an error.
            const std::size_t rc = ::iconv(m_cd, &in, &inLeft, &outPtr, &outLeft);
            out.append(buffer.data(), buffer.size() - outLeft);
            if (rc != static_cast<std::size_t>(-1)) continue;
            // E2BIG only means the 1024-byte buffer filled: the next pass empties it and resumes
            // where iconv stopped.
            if (errno == E2BIG) continue;
            // EILSEQ (not in the set, or broken) or EINVAL (cut off at the end): skip one sequence.
            out.push_back('?');
            // Example: a lone 0xE2 before 'A' gives skip 3, but 'A' is no continuation byte, so
            // one byte is taken and 'A' is converted next; the descriptor's state is then reset.
            std::size_t skip = utf8SequenceLength(static_cast<unsigned char>(*in));
            if (skip > inLeft) skip = inLeft;
            // A broken sequence is skipped only up to the next byte that is not a continuation byte.
            std::size_t taken = 1;
            while (taken < skip && (static_cast<unsigned char>(in[taken]) & 0xC0) == 0x80) ++taken;
            in += taken;
            inLeft -= taken;
            ::iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t m_cd;
};

// A new descriptor per call, so no conversion shares state with another.
std::string convert(const char* to, const char* from, std::string_view text) {
    Converter converter(to, from);
    if (!converter.ok()) {
        // glibc always has these sets; without them keep ASCII and mark the rest.
        std::string out;
        for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
        return out;
    }
    return converter.convert(text);
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kBase64[(v >> 18) & 63]);
        out.push_back(kBase64[(v >> 12) & 63]);
        out.push_back(kBase64[(v >> 6) & 63]);
        out.push_back(kBase64[v & 63]);
    }
    // A one-byte tail gives two characters and "==", a two-byte tail three characters and "=";
    // empty input gives an empty string.
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kBase64[(v >> 18) & 63]);
        out.push_back(kBase64[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kBase64[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Strips spaces, tabs, CR and LF from both ends; all-blank text gives an empty string.
std::string trimBlanks(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && (isBlank(text[b]) || text[b] == '\r' || text[b] == '\n')) ++b;
    while (e > b && (isBlank(text[e - 1]) || text[e - 1] == '\r' || text[e - 1] == '\n')) --e;
    return std::string(text.substr(b, e - b));
}

// The address inside one list item: the part in angle brackets when there is one, else the item.
std::string bareAddress(std::string_view item) {
    std::string_view address = item;
    // The last '<' is taken, so a '<' in a display name does not hide the address; without a
    // closing '>' the address runs to the item's end.
    const std::size_t open = item.rfind('<');
    if (open != std::string_view::npos) {
        const std::size_t close = item.find('>', open);
        address = item.substr(open + 1,
                              close == std::string_view::npos ? std::string_view::npos : close - open - 1);
    }
    std::string out;
    for (char c : address) {
        const auto u = static_cast<unsigned char>(c);
        // Drops spaces, control bytes, DEL and stray brackets, so "a @b" becomes "a@b".
        if (u <= 0x20 || u == 0x7F || c == '<' || c == '>') continue;
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::string utf8ToLatin5(std::string_view utf8) {
    return convert("ISO-8859-9", "UTF-8", utf8);
}

std::string latin5ToUtf8(std::string_view latin5) {
    return convert("UTF-8", "ISO-8859-9", latin5);
}

std::string encodeHeaderText(std::string_view utf8) {
    // Control characters become spaces first, so a CR or LF in the text cannot end the header
    // line.
    const std::string bytes = utf8ToLatin5(headerSafe(utf8));
    // "=?ISO-8859-9?B?" + 56 base64 characters + "?=" = 73 characters; 56 characters carry 42 bytes.
    constexpr std::size_t kBytesPerWord = 42;
    std::string out;
    // Example: 100 bytes give words of 42, 42 and 16 bytes, joined by CRLF and a space as folded
    // lines; empty text gives an empty string.
    for (std::size_t i = 0; i < bytes.size(); i += kBytesPerWord) {
        if (!out.empty()) out += "\r\n ";
        out += "=?ISO-8859-9?B?";
        out += base64(std::string_view(bytes).substr(i, kBytesPerWord));
        out += "?=";
    }
    return out;
}

std::string headerSafe(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return out;
}

std::vector<std::string> parseAddressList(std::string_view list) {
    std::vector<std::string> addresses;
    std::size_t start = 0;
    bool quoted = false;
    // Runs one step past the end so the last item closes like the others; commas and semicolons
    // inside double quotes do not split, and empty items are dropped. Example: "\"Doe, J\" <a@b>;
    // c@d" gives "a@b" and "c@d".
    for (std::size_t i = 0; i <= list.size(); ++i) {
        const bool end = i == list.size();
        if (!end && list[i] == '"') quoted = !quoted;
        if (end || (!quoted && (list[i] == ',' || list[i] == ';'))) {
            const std::string item = trimBlanks(list.substr(start, i - start));
            if (!item.empty()) {
                std::string address = bareAddress(item);
                if (!address.empty()) addresses.push_back(std::move(address));
            }
            start = i + 1;
        }
    }
    return addresses;
}

std::string mailDate(std::time_t when) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    if (::localtime_r(&when, &local) == nullptr) return {};
    // tm_gmtoff is the offset east of UTC in seconds: 10800 gives 180 minutes and "+0300", -19800
    // gives -330 and "-0530".
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long absolute = std::labs(offsetMinutes);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7],
                  local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec, offsetMinutes < 0 ? '-' : '+', absolute / 60, absolute % 60);
    return text;
}

// Escapes &, <, > and the double quote, so the text can sit in a double-quoted attribute value;
// all other bytes pass unchanged.
std::string htmlAttribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace kovan::mail
