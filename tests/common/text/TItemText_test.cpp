/*
 * Checks that TItemStreamer writes fields joined by kFieldSep, with nested items wrapped in
 * kItemOpen and kItemClose, and that TItemParser reads them back in the same order. The parser's
 * field end ignores separators inside quotes and inside balanced brackets, which is where most of
 * the edge cases lie. TLargeItemStreamer must give the same text as TItemStreamer for the same
 * items.
 */
#include <gtest/gtest.h>

#include "common/text/TItemParser.h"
#include "common/text/TItemStreamer.h"

namespace kovan {
namespace {

// One-character strings of the separator and the item markers, so expected texts can be built by
// concatenation.
const std::string S(1, kFieldSep);
const std::string O(1, kItemOpen);
const std::string C(1, kItemClose);

TEST(ItemText, FieldsRoundTrip) {
    TItemStreamer w;
    w.addInteger(7);
    w.addText("abc");
    w.addBoolean(true);
    w.addInteger(-42);
    ASSERT_EQ(w.result(), "7" + S + "abc" + S + "true" + S + "-42");

    TItemParser r(w.result(), kFieldSep);
    EXPECT_EQ(r.nextInteger(0), 7);
    EXPECT_EQ(r.nextText(), "abc");
    EXPECT_TRUE(r.nextBoolean());
    EXPECT_EQ(r.nextInteger(0), -42);
    EXPECT_FALSE(r.hasMore());
}

TEST(ItemText, EmptyFirstFieldStillCounts) {
    TItemStreamer w;
    w.addText("");
    w.addText("x");
    // An empty first field leaves the text starting with a separator, yet the parser still yields
    // it as a field.
    ASSERT_EQ(w.result(), S + "x");
    TItemParser r(w.result(), kFieldSep);
    ASSERT_TRUE(r.hasMore());
    EXPECT_EQ(r.nextText(), "");
    EXPECT_EQ(r.nextText(), "x");
    EXPECT_FALSE(r.hasMore());
}

TEST(ItemText, PlainNestedPlainMix) {
    TItemStreamer w;
    w.addText("first");
    w.addItem("a" + S + "b");
    w.addText("second");
    ASSERT_EQ(w.result(), "first" + S + O + "a" + S + "b" + C + S + "second");
    TItemParser r(w.result(), kFieldSep);
    EXPECT_EQ(r.nextText(), "first");
    EXPECT_EQ(r.nextItem(), "a" + S + "b");
    EXPECT_EQ(r.nextText(), "second");
}

TEST(ItemText, ApostropheSwallowsRestOfItem) {
    TItemStreamer w;
    w.addText("O'Brien");
    w.addText("next");
    w.addInteger(5);
    TItemParser r(w.result(), kFieldSep);
    // The apostrophe opens a quoted stretch that never closes, so this one field takes every
    // separator after it.
    EXPECT_EQ(r.nextText(), "O'Brien" + S + "next" + S + "5");
    EXPECT_FALSE(r.hasMore());
}

TEST(ItemText, QuotesAndBracketsKeepSeparatorsInside) {
    struct Case { std::string text; std::vector<std::string> fields; };
    // Each case lists the fields the parser yields one by one until hasMore is false.
    const Case cases[] = {
        {"\"a" + S + "b\"" + S + "c", {"\"a" + S + "b\"", "c"}},
        {"[x" + S + "y]" + S + "z", {"[x" + S + "y]", "z"}},
        {"{x" + S + "{y" + S + "}}" + S + "z", {"{x" + S + "{y" + S + "}}", "z"}},
        // a quote of the other kind inside a quoted stretch does not close it
        {"'a\"" + S + "'" + S + "b", {"'a\"" + S + "'", "b"}},
        // a closing bracket that does not match the open level is plain text
        {"[a}" + S + "]" + S + "b", {"[a}" + S + "]", "b"}},
        // brackets inside quotes do not nest
        {"'['" + S + "b", {"'['", "b"}},
        // trailing separator: no further field
        {"a" + S, {"a"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        TItemParser r(c.text, kFieldSep);
        std::vector<std::string> got;
        while (r.hasMore()) got.push_back(r.nextText());
        EXPECT_EQ(got, c.fields) << "text: " << c.text;
    }
}

TEST(ItemText, ListOfItemsRoundTrip) {
    for (int n : {0, 1, 3}) {
        TItemStreamer w;
        std::vector<std::string> items;
        for (int i = 0; i < n; ++i) {
            // Each item itself holds separators and a nested item, so the parser must skip both to
            // find the item's end.
            items.push_back(std::to_string(i) + S + "name" + std::to_string(i) + S + O + "1" + S + "2" + C);
            w.addItem(items.back());
        }
        TItemParser r(w.result(), kFieldSep);
        std::vector<std::string> got;
        while (r.hasMore()) got.push_back(r.nextItem());
        EXPECT_EQ(got, items) << n << " items";
    }
}

TEST(ItemText, LargeStreamerMatchesStreamer) {
    TItemStreamer small;
    TLargeItemStreamer large;
    // An empty item and one holding bare open and close markers are among them.
    for (const std::string& item : {"1" + S + "a", std::string(), "x" + O + C}) {
        small.addItem(item);
        large.addItem(item);
    }
    EXPECT_EQ(large.result(), small.result());

    // begin/end around written fields put a separator before the closing chr(6)
    TLargeItemStreamer fields;
    fields.addInteger(3);
    fields.beginItem();
    fields.addText("a");
    fields.addText("b");
    fields.endItem();
    EXPECT_EQ(fields.result(), "3" + S + O + "a" + S + "b" + S + C);
}

TEST(ItemText, NextIntegerAndBooleanRules) {
    struct IntCase { std::string field; int32_t expected; };
    // Falls back to the default on empty text, a trailing space, junk, overflow past int32 or a
    // doubled sign; a single leading plus or space is allowed.
    const IntCase ints[] = {{"", 99}, {"12", 12}, {"-3", -3}, {"+4", 4}, {" 5", 5}, {"5 ", 99},
                            {"1x", 99}, {"2147483647", 2147483647}, {"2147483648", 99}, {"+-1", 99}, {"-", 99}};
    for (const auto& c : ints) {
        TItemParser r(c.field, kFieldSep);
        EXPECT_EQ(r.nextInteger(99), c.expected) << "field '" << c.field << "'";
    }
    struct BoolCase { std::string field; bool expected; };
    // Only true or on in any letter case, or 1, reads as true.
    const BoolCase bools[] = {{"true", true}, {"TRUE", true}, {"on", true}, {"On", true}, {"1", true},
                              {"yes", false}, {"false", false}, {"", false}, {"2", false}};
    for (const auto& c : bools) {
        TItemParser r(c.field, kFieldSep);
        EXPECT_EQ(r.nextBoolean(), c.expected) << "field '" << c.field << "'";
    }
}

TEST(ItemText, DeepNestingAndNulNeverOverrun) {
    // 30 levels, deeper than the reader's stack; must end cleanly and treat the separator after the
    // balanced text as a field end.
    std::string deep(30, kItemOpen);
    deep += std::string(30, kItemClose);
    // The text is 30 openers then 30 closers; after the last closer the level is balanced, so the
    // separator ends the field.
    TItemParser r(deep + S + "tail", kFieldSep);
    EXPECT_EQ(r.nextText(), deep);
    EXPECT_EQ(r.nextText(), "tail");

    std::string withNul("a\0b", 3);
    TItemParser n(withNul + S + "c", kFieldSep);
    // A NUL byte is ordinary field content, not an end.
    EXPECT_EQ(n.nextText(), withNul);
    EXPECT_EQ(n.nextText(), "c");

    // unbalanced openers: the field runs to the end of the text
    TItemParser u(std::string(50, '[') + S + "x", kFieldSep);
    // Fifty brackets, the separator and x give 52 characters, all in one field.
    EXPECT_EQ(u.nextText().size(), 52u);
    EXPECT_FALSE(u.hasMore());
}

}  // namespace
}  // namespace kovan
