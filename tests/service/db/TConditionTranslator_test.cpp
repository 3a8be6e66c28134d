/*
 * Checks TConditionTranslator::translate, which turns a search condition written in the client's
 * dialect into SQLite SQL or refuses it. One table fixes the exact output for what the search page
 * and the reports send, and for the rest of the dialect. A second table fixes the exact refusal
 * message for each kind of bad input. A loop then feeds pseudo-random byte strings to show that
 * every input gets either SQL or a message, and that accepted SQL never holds a comment opener or
 * a semicolon.
 */
#include "service/db/TConditionTranslator.h"

#include <gtest/gtest.h>

namespace kovan {
namespace {

// One row of a table: the input condition and, for accepted input, the exact SQLite text.
// RefusesWhatIsNotOneCondition reuses the second field for the exact error message.
struct Case {
    const char* access;
    const char* sqlite;
};

// What the client's search page and the reports write, and the rest of the dialect.
TEST(ConditionTranslator, TranslatesTheAccessDialect) {
    // Outputs are compared as whole strings, so spacing must survive translation too.
    // Double-quoted texts become single-quoted, with doubled inner double quotes undone and single
    // quotes doubled. + between texts becomes ||, and the column DESC is quoted as a name.
    // True/False become 1/0. A #date# becomes a quoted yyyy/mm/dd text, with #2/1/2024# read month
    // first into '2024/02/01'. TOP n moves to LIMIT n at the end of its SELECT, and 5--3 gets a
    // blank inserted so no comment can begin.
    const Case cases[] = {
        // Search page: dates, number, types, duration, note, mark, order.
        {R"( ((CHANNEL.CH_NUMBER=1) OR (CHANNEL.CH_NUMBER=2))  AND ((STARTDATE+STARTTIME >= "2024/01/31"+"00:00:00" ) AND (STARTDATE+STARTTIME <= "2024/01/31"+"23:59:59")) ORDER BY RECORD.ID DESC)",
         R"( ((CHANNEL.CH_NUMBER=1) OR (CHANNEL.CH_NUMBER=2))  AND ((STARTDATE||STARTTIME >= '2024/01/31'||'00:00:00' ) AND (STARTDATE||STARTTIME <= '2024/01/31'||'23:59:59')) ORDER BY RECORD.ID DESC)"},
        {R"( (CHANNEL.CH_NUMBER=1) AND (NUMBER LIKE "0212%") )",
         R"( (CHANNEL.CH_NUMBER=1) AND (NUMBER LIKE '0212%') )"},
        {R"(AND (NUMBER LIKE "%0212%")  OR ((NUMBER LIKE "%555%") OR (NUMBER LIKE "%666%")))",
         R"(AND (NUMBER LIKE '%0212%')  OR ((NUMBER LIKE '%555%') OR (NUMBER LIKE '%666%')))"},
        {" (CHANNEL.CH_NUMBER=2)  AND ( TYPE = 2)", " (CHANNEL.CH_NUMBER=2)  AND ( TYPE = 2)"},
        {" AND ( TYPE = 1 OR TYPE = 0 OR TYPE = 3)", " AND ( TYPE = 1 OR TYPE = 0 OR TYPE = 3)"},
        {R"( AND (DURATION >="00:01:30"))", R"( AND (DURATION >='00:01:30'))"},
        {R"( AND (DESC LIKE "%acil%"))", R"( AND ("DESC" LIKE '%acil%'))"},
        {" AND (  (FLAG = True))", " AND (  (FLAG = 1))"},
        {"FLAG = false OR FLAG = TRUE", "FLAG = 0 OR FLAG = 1"},
        // Reports.
        {R"((STARTDATE >= "2024/01/24") AND (STARTDATE <= "2024/01/31") ORDER BY RECORD.ID DESC)",
         R"((STARTDATE >= '2024/01/24') AND (STARTDATE <= '2024/01/31') ORDER BY RECORD.ID DESC)"},
        // Quotes inside texts.
        {R"(DESC = "say ""hi"" it's")", R"("DESC" = 'say "hi" it''s')"},
        {R"(NUMBER = 'it''s')", R"(NUMBER = 'it''s')"},
        // What the search page writes for a note or number typed with double quotes in it.
        {R"( AND (DESC LIKE "%""acil""%") AND (NUMBER LIKE "12""3%") )",
         R"( AND ("DESC" LIKE '%"acil"%') AND (NUMBER LIKE '12"3%') )"},
        {R"(DESC LIKE "%""%")", R"("DESC" LIKE '%"%')"},
        // Names and keywords.
        {"RECORD.DESC <> '' ORDER BY RECORD.DESC ASC, ID DESC",
         R"(RECORD."DESC" <> '' ORDER BY RECORD."DESC" ASC, ID DESC)"},
        {"[DESC] = 'x' AND [NUMBER] = '1'", R"("DESC" = 'x' AND "NUMBER" = '1')"},
        {"ORDER BY DESC DESC", R"(ORDER BY "DESC" DESC)"},
        // + joins texts, stays arithmetic between numbers; & always joins.
        {"TYPE + 1 = 2 AND CH_ID+TYPE > 0", "TYPE + 1 = 2 AND CH_ID+TYPE > 0"},
        {R"(NUMBER + "x" = "1x" AND "a"+ENDDATE > "")", R"(NUMBER || 'x' = '1x' AND 'a'||ENDDATE > '')"},
        {R"(NUMBER & "-" & CH_ID = "1-1")", R"(NUMBER || '-' || CH_ID = '1-1')"},
        {"+1 = 1", "+1 = 1"},
        // TOP n, dates, functions.
        {"ID IN (SELECT TOP 5 ID FROM RECORD ORDER BY ID DESC)",
         "ID IN (SELECT ID FROM RECORD ORDER BY ID DESC LIMIT 5)"},
        {"ID IN (SELECT DISTINCT TOP 2 CH_ID FROM RECORD WHERE (TYPE = 1))",
         "ID IN (SELECT DISTINCT CH_ID FROM RECORD WHERE (TYPE = 1) LIMIT 2)"},
        {"STARTDATE >= #2024/01/31# AND STARTDATE < #2/1/2024#",
         "STARTDATE >= '2024/01/31' AND STARTDATE < '2024/02/01'"},
        {"Len(NUMBER) > 3 AND UCase(Mid(DESC, 1, 2)) = 'AC'",
         "LENGTH(NUMBER) > 3 AND UPPER(SUBSTR(\"DESC\", 1, 2)) = 'AC'"},
        // Comments cannot start; a final ";" goes.
        {"5--3 = 8 AND 4/*2 = 2", "5- -3 = 8 AND 4/ *2 = 2"},
        {"TYPE = 1 ;  ", "TYPE = 1 "},
        {"", ""},
    };
    // Every case runs even after one fails. The input is printed beside any error, so a failing
    // row names itself.
    for (const auto& c : cases) {
        const auto r = TConditionTranslator::translate(c.access);
        EXPECT_TRUE(r.ok()) << c.access << " -> " << r.error;
        EXPECT_EQ(r.sql, c.sqlite) << c.access;
    }
}

TEST(ConditionTranslator, RefusesWhatIsNotOneCondition) {
    // Each input must be refused with exactly this message, so nothing partial reaches the caller.
    // Text after a ; is refused as a second statement; unlike the accepted "TYPE = 1 ;  ", it is
    // not cut off.
    const Case cases[] = {
        {"1=1); DELETE FROM RECORD; --", "more than one statement"},
        {"TYPE = 1; DROP TABLE RECORD", "more than one statement"},
        {R"(NUMBER = "abc)", "unterminated text"},
        {"NUMBER = 'abc", "unterminated text"},
        {"[DESC = 'x'", "unterminated name"},
        {"STARTDATE = #2024/01/31", "unterminated date"},
        {"STARTDATE = #yesterday#", "unreadable date #yesterday#"},
        {"STARTDATE = #2024/02/30#", "unreadable date #2024/02/30#"},
        {"NUMBER = ?", "unexpected character '?'"},
        {"NUMBER = :n", "unexpected character ':'"},
        {"NUMBER = @n", "unexpected character '@'"},
        {"NUMBER = $n", "unexpected character '$'"},
        {"NUMBER = `x`", "unexpected character '`'"},
        {"TOP 5 ID > 1", "TOP outside SELECT TOP n"},
        {"ID IN (SELECT TOP 5 PERCENT ID FROM RECORD)", "TOP n PERCENT is not supported"},
        {"(TYPE = 1", "unbalanced parentheses"},
        {"TYPE = 1)", "unbalanced parentheses"},
        {"TYPE = 1x", "malformed number"},
    };
    for (const auto& c : cases) {
        const auto r = TConditionTranslator::translate(c.access);
        EXPECT_FALSE(r.ok()) << c.access;
        EXPECT_EQ(r.error, c.sqlite) << c.access;
    }
    // A text of only blanks, one character longer than kMaxLength, is refused with the length
    // message, so the limit holds whatever the content is.
    EXPECT_EQ(TConditionTranslator::translate(std::string(TConditionTranslator::kMaxLength + 1, ' ')).error,
              "condition too long");
}

// Whatever bytes arrive, the translator answers: either SQL or a refusal.
TEST(ConditionTranslator, ArbitraryBytesNeverBreakIt) {
    // A fixed seed makes every run produce the same 2000 inputs, so a failing text printed below
    // can be replayed.
    uint32_t state = 12345;
    for (int n = 0; n < 2000; ++n) {
        std::string text;
        // The length, 0 to 39, comes from the state left by the previous string, so the empty
        // string is among the inputs.
        const int length = static_cast<int>(state % 40);
        for (int i = 0; i < length; ++i) {
            state = state * 1664525U + 1013904223U;
            // The alphabet holds the quotes, brackets, date marks, operators and keyword letters
            // the translator treats specially, plus a few non-ASCII bytes.
            static const char alphabet[] = "\"'[]#()+-*/&;?:=<> TOPSELECTDESC0123456789\x80\xc3\xa7";
            // Each character takes one linear congruential step and picks a character by the
            // state's upper bits. Subtracting 1 from sizeof keeps the terminating zero out of
            // reach.
            text += alphabet[(state >> 16) % (sizeof(alphabet) - 1)];
        }
        const auto r = TConditionTranslator::translate(text);
        // Every answer is either accepted or carries a non-empty refusal message for the caller to
        // log.
        EXPECT_TRUE(r.ok() || !r.error.empty());
        if (r.ok()) {
            EXPECT_EQ(r.sql.find("--"), std::string::npos) << text;
            EXPECT_EQ(r.sql.find("/*"), std::string::npos) << text;
            EXPECT_EQ(r.sql.find(';'), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace kovan
