#pragma once
// Reader of the item text format. A field ends at the separator only outside quotes (apostrophe or double
// quote, each closed by itself) and outside nesting (chr(5)/chr(6), [ ], { }). Fields come back raw.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kovan {

class TItemParser {
public:
    static constexpr int kMaxDepth = 22;

    TItemParser(std::string text, char separator);

    bool hasMore() const { return m_pos < m_text.size(); }
    std::string nextText();
    int32_t nextInteger(int32_t defaultValue);
    bool nextBoolean();
    // The next field without its first and last character (the brackets of a nested item) when it is
    // longer than one character; otherwise the field as read.
    std::string nextItem();

private:
    std::string m_text;
    size_t m_pos = 0;  // 0-based read position
    char m_separator;
};

// Decimal integer with optional blanks before and an optional sign; anything else (or out of int32 range)
// gives the default.
int32_t textToIntDef(std::string_view text, int32_t defaultValue);
// The boolean rule of item texts: "TRUE", "ON" or "1" in any letter case.
bool itemTextToBool(std::string_view text);

}  // namespace kovan
