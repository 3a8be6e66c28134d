/*
 * Splits an item text into fields, one per call. The parser keeps the whole text and a read
 * position, and each next* method consumes exactly one field through nextText before converting
 * it. Calls must therefore follow the order in which the writer added the fields. textToIntDef and
 * itemTextToBool convert numeric and boolean fields.
 */
#include "common/text/TItemParser.h"

#include <cctype>
#include <charconv>

#include "common/text/TItemStreamer.h"

namespace kovan {

TItemParser::TItemParser(std::string text, char separator) : m_text(std::move(text)), m_separator(separator) {}

std::string TItemParser::nextText() {
    // Closing characters of the open nesting levels. Nesting deeper than kMaxDepth never occurs in texts
    // this system writes; openers past that depth are counted but not matched, so a hostile text can only
    // make the field longer, never overrun the stack.
    std::array<char, kMaxDepth> stack{};
    int depth = 0;
    int overflow = 0;
    char quote = 0;
    size_t i = m_pos;
    const size_t n = m_text.size();
    for (; i < n; ++i) {
        const char c = m_text[i];
        // With separator ',' the text "a,[b,c],d" gives "a", "[b,c]" and "d", because the inner
        // comma arrives at depth 1.
        if (c == m_separator && quote == 0 && depth == 0 && overflow == 0) break;
        if (quote == 0 && (c == '\'' || c == '"')) {
            quote = c;
        } else if (quote != 0 && c == quote) {
            quote = 0;
        }
        // Inside quotes, brackets are plain text. The closing quote falls through to the checks
        // below but matches no closer.
        if (quote != 0) continue;
        char closer = 0;
        if (c == kItemOpen) closer = kItemClose;
        else if (c == '[') closer = ']';
        else if (c == '{') closer = '}';
        if (closer != 0) {
            if (depth < kMaxDepth) stack[depth++] = closer;
            else ++overflow;
        } else if (overflow == 0 && depth > 0 && c == stack[depth - 1]) {
            --depth;
        } else if (overflow > 0 && (c == kItemClose || c == ']' || c == '}')) {
            --overflow;
        }
    }
    std::string field = m_text.substr(m_pos, i - m_pos);
    // This skips the separator that ended the field. At the end of the text the position stays at
    // n, so a trailing separator yields no empty last field.
    m_pos = (i < n) ? i + 1 : n;
    return field;
}

int32_t TItemParser::nextInteger(int32_t defaultValue) { return textToIntDef(nextText(), defaultValue); }

bool TItemParser::nextBoolean() { return itemTextToBool(nextText()); }

std::string TItemParser::nextItem() {
    std::string field = nextText();
    if (field.size() > 1) return field.substr(1, field.size() - 2);
    return field;
}

int32_t textToIntDef(std::string_view text, int32_t defaultValue) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    // from_chars accepts no '+', so it is skipped here. "+-5" is refused, because from_chars would
    // otherwise read the minus.
    if (i < text.size() && text[i] == '+') {
        ++i;
        if (i < text.size() && text[i] == '-') return defaultValue;
    }
    if (i >= text.size()) return defaultValue;
    int32_t value = 0;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(first, last, value, 10);
    // Trailing characters (blanks included) or a value outside int32 give the default.
    if (ec != std::errc() || ptr != last) return defaultValue;
    return value;
}

bool itemTextToBool(std::string_view text) {
    std::string upper;
    upper.reserve(text.size());
    for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper == "TRUE" || upper == "ON" || upper == "1";
}

}  // namespace kovan
