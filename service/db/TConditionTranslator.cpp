/*
 * Translates a search condition written in Access-style SQL into SQL for the connection's dialect.
 * tokenize splits the text into tokens and keeps runs of blanks as tokens, so the output keeps the
 * condition's own spacing. translate then walks the tokens once, deciding each one by its nearest
 * non-blank neighbours: quoted texts and #dates# become single-quoted literals, [names] become
 * double-quoted ones, & and a text + become ||, TOP n moves to a LIMIT at the end of its SELECT,
 * and the Access function names are renamed. On PostgreSQL, only listed functions may be called.
 * Every problem is raised as a Failure and returned as a message with an empty text, not as an
 * exception.
 */
#include "service/db/TConditionTranslator.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/text/Utils.h"

namespace kovan {

namespace {

// Word covers keywords, column names and function names alike; translate tells them apart by the
// tokens around them.
enum class Kind { Space, Word, Number, Text, Name, Date, Op };

struct Token {
    Kind kind;
    std::string
        text;  // Space/Word/Number/Op: as written; Text: the value; Name: the name; Date: between the #
};

// Thrown by the helpers here on input they cannot read; translate catches it and returns its
// message as the result's error.
struct Failure {
    std::string message;
};

// Bytes at or above 0x80 count as letters, so multibyte UTF-8 letters stay inside one word.
bool isWordStart(unsigned char c) {
    return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool isWordChar(unsigned char c) {
    return isWordStart(c) || std::isdigit(c);
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a literal or a name closed by `close`, where a doubled closing character stands for itself.
std::string readQuoted(std::string_view in, size_t& i, char close, bool doubledEscapes, const char* what) {
    std::string value;
    ++i;
    while (i < in.size()) {
        const char c = in[i++];
        if (c == close) {
            if (doubledEscapes && i < in.size() && in[i] == close) {
                value += close;
                ++i;
                continue;
            }
            return value;
        }
        value += c;
    }
    // Reaching the end without the closing character is an error, not a literal running to the end
    // of the text.
    throw Failure{std::string("unterminated ") + what};
}

// Each branch leaves i just past the token it took. A character that fits no branch and is not a
// listed operator throws.
std::vector<Token> tokenize(std::string_view in) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < in.size()) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        const size_t start = i;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            while (i < in.size() && (in[i] == ' ' || in[i] == '\t' || in[i] == '\r' || in[i] == '\n')) ++i;
            out.push_back({Kind::Space, std::string(in.substr(start, i - start))});
        } else if (c == '"' || c == '\'') {
            // Double-quoted texts are values here, as in Access, not names; both kinds are written
            // later with single quotes.
            out.push_back({Kind::Text, readQuoted(in, i, static_cast<char>(c), true, "text")});
        } else if (c == '[') {
            out.push_back({Kind::Name, readQuoted(in, i, ']', false, "name")});
        } else if (c == '#') {
            out.push_back({Kind::Date, readQuoted(in, i, '#', false, "date")});
        } else if (isDigit(static_cast<char>(c)) || (c == '.' && i + 1 < in.size() && isDigit(in[i + 1]))) {
            while (i < in.size() && (isDigit(in[i]) || in[i] == '.')) ++i;
            // A number may also start with a dot when a digit follows, as .5. Digits and dots run
            // together, so 1.2.3 is one token. An exponent is taken only when digits follow it: in
            // 1e5 it is, while in 1e the e is left and refused below.
            if (i < in.size() && (in[i] == 'e' || in[i] == 'E')) {
                size_t j = i + 1;
                if (j < in.size() && (in[j] == '+' || in[j] == '-')) ++j;
                if (j < in.size() && isDigit(in[j])) {
                    i = j;
                    while (i < in.size() && isDigit(in[i])) ++i;
                }
            }
            // A letter or underscore stuck to the digits, as in 12abc, is refused instead of being
            // split into a number and a word.
            if (i < in.size() && isWordChar(static_cast<unsigned char>(in[i])))
                throw Failure{"malformed number"};
            out.push_back({Kind::Number, std::string(in.substr(start, i - start))});
        } else if (isWordStart(c)) {
            while (i < in.size() && isWordChar(static_cast<unsigned char>(in[i]))) ++i;
            out.push_back({Kind::Word, std::string(in.substr(start, i - start))});
        } else {
            // Two-character operators win over their first character, so <= is one token, not <
            // followed by =.
            static constexpr std::array<std::string_view, 5> twoChar = {"<=", ">=", "<>", "!=", "=="};
            std::string op(1, static_cast<char>(c));
            for (auto t : twoChar)
                if (in.substr(i, 2) == t) op = t;
            // Any other single character, such as ] or a backtick, is refused.
            if (op.size() == 1 &&
                std::string_view("+-*/=<>(),.&%;").find(static_cast<char>(c)) == std::string_view::npos)
                throw Failure{std::string("unexpected character '") + static_cast<char>(c) + "'"};
            i += op.size();
            out.push_back({Kind::Op, op});
        }
    }
    return out;
}

bool isWord(const Token& t, std::string_view word) {
    return t.kind == Kind::Word && equalsIgnoreCase(t.text, word);
}
bool isOp(const Token& t, std::string_view op) {
    return t.kind == Kind::Op && t.text == op;
}

// Columns of RECORD and CHANNEL that hold texts: + next to one of them joins texts.
bool isTextColumn(const Token& t) {
    static constexpr std::array<std::string_view, 10> names = {
        "NUMBER",   "STARTDATE", "ENDDATE",    "STARTTIME", "ENDTIME",
        "DURATION", "DESC",      "SOUNDFNAME", "DEVICE_ID", "CAPTION"};
    // A bare word and a bracketed name both count, so [NUMBER] is a text column too.
    if (t.kind != Kind::Word && t.kind != Kind::Name) return false;
    for (auto n : names)
        if (equalsIgnoreCase(t.text, n)) return true;
    return false;
}

// Whether a token can be the last one of an expression (so a sort keyword may follow it).
bool endsExpression(const Token& t) {
    // These keywords need an operand after them, so a DESC right after one of them cannot be a
    // sort keyword.
    static constexpr std::array<std::string_view, 18> leading = {
        "SELECT", "DISTINCT", "ALL",  "BY",   "AND", "OR",   "NOT", "WHERE",   "ON",
        "WHEN",   "THEN",     "ELSE", "CASE", "IN",  "LIKE", "IS",  "BETWEEN", "HAVING"};
    switch (t.kind) {
        case Kind::Number:
        case Kind::Text:
        case Kind::Name:
        case Kind::Date:
            return true;
        case Kind::Op:
            // Of the operators, only ) closes an expression; ( and , leave one open.
            return t.text == ")";
        case Kind::Word:
            for (auto k : leading)
                if (equalsIgnoreCase(t.text, k)) return false;
            return true;
        case Kind::Space:
            return false;
    }
    return false;
}

// Dates count because they are written as quoted date texts.
bool isTextOperand(const Token& t) {
    return t.kind == Kind::Text || t.kind == Kind::Date || isTextColumn(t);
}

// Index of the nearest non-space token before/after i, or nullopt.
std::optional<size_t> previous(const std::vector<Token>& ts, size_t i) {
    while (i > 0) {
        --i;
        if (ts[i].kind != Kind::Space) return i;
    }
    return std::nullopt;
}
std::optional<size_t> following(const std::vector<Token>& ts, size_t i) {
    for (++i; i < ts.size(); ++i)
        if (ts[i].kind != Kind::Space) return i;
    return std::nullopt;
}

// Doubles every single quote, so O'Neil becomes 'O''Neil' and the value cannot close the literal
// early.
std::string quoteText(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// Doubles any double quote inside the name. On PostgreSQL, the name is lowered character by
// character, as PostgreSQL folds unquoted names to lower case, so [StartDate] becomes "startdate".
std::string quoteName(std::string_view name, SqlDialect dialect) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += dialect == SqlDialect::PostgreSQL ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
    }
    return out + "\"";
}

// PostgreSQL: words that may stand before "(" without calling a function.
bool isKeywordBeforeParenthesis(const Token& t) {
    static constexpr std::array<std::string_view, 32> words = {
        "AND",    "OR",     "NOT",   "IN",      "EXISTS", "SELECT", "WHERE",  "ON",
        "WHEN",   "THEN",   "ELSE",  "BETWEEN", "LIKE",   "IS",     "FROM",   "BY",
        "AS",     "HAVING", "ALL",   "ANY",     "SOME",   "VALUES", "UNION",  "EXCEPT",
        "INTERSECT", "JOIN", "DISTINCT", "LIMIT", "OFFSET", "CASE", "END", "ORDER"};
    for (auto w : words)
        if (isWord(t, w)) return true;
    return false;
}

// PostgreSQL: the functions a condition may call; reading and comparing only, as on SQLite.
bool isAllowedFunction(std::string_view name) {
    static constexpr std::array<std::string_view, 27> names = {
        "lower", "upper",   "length", "char_length", "substr", "substring", "trim",  "ltrim",  "rtrim",
        "strpos", "position", "abs",  "coalesce",    "nullif", "min",       "max",   "count",  "sum",
        "avg",   "round",   "replace", "cast",       "greatest", "least",   "left",  "right",  "lpad"};
    for (auto n : names)
        if (equalsIgnoreCase(name, n)) return true;
    return false;
}

// #yyyy/mm/dd#, #yyyy-mm-dd# or the Access form #m/d/yyyy#, as the stored date text.
std::string dateText(const std::string& inside) {
    const std::string t = trim(inside);
    int a = 0, b = 0, c = 0;
    char s1 = 0, s2 = 0;
    int used = 0;
    // %n stores how many characters were read, and used must equal the whole length, so a trailing
    // letter after the last number fails. Both separators must be the same, either a slash or a
    // dash.
    if (std::sscanf(t.c_str(), "%d%c%d%c%d%n", &a, &s1, &b, &s2, &c, &used) == 5 &&
        used == static_cast<int>(t.size()) && s1 == s2 && (s1 == '/' || s1 == '-')) {
        // A first number above 31 cannot be a day or a month, so it is read as the year
        // (yyyy/mm/dd); otherwise the order is Access's m/d/yyyy.
        const bool yearFirst = a > 31;
        const int year = yearFirst ? a : c;
        const int month = yearFirst ? b : a;
        const int day = yearFirst ? c : b;
        // The text built from the parts is returned only when textToDate accepts it; otherwise the
        // date is unreadable.
        const std::string text = dateToText(year, month, day);
        if (textToDate(text)) return text;
    }
    throw Failure{"unreadable date #" + inside + "#"};
}

}  // namespace

// Returns the translated text with an empty error, or an empty text with the error message.
TConditionTranslator::Result TConditionTranslator::translate(std::string_view condition, SqlDialect dialect) {
    const bool postgres = dialect == SqlDialect::PostgreSQL;
    auto quoteName = [dialect](std::string_view name) { return kovan::quoteName(name, dialect); };
    // The length limit is checked before any tokenizing.
    if (condition.size() > kMaxLength) return {{}, "condition too long"};
    try {
        std::vector<Token> ts = tokenize(condition);

        // A ";" may only end the text.
        for (size_t i = 0; i < ts.size(); ++i) {
            // The first ; cuts the tokens there; only blanks and further ; may follow it. So A=1;
            // passes as A=1, while A=1; B fails.
            if (!isOp(ts[i], ";")) continue;
            for (size_t j = i + 1; j < ts.size(); ++j)
                if (ts[j].kind != Kind::Space && !isOp(ts[j], ";")) throw Failure{"more than one statement"};
            ts.resize(i);
            break;
        }

        // depth is the parenthesis level the SELECT TOP sits at; count is the n written after
        // LIMIT.
        struct OpenTop {
            int depth;
            std::string count;
        };
        std::vector<OpenTop> tops;  // SELECT TOP n waiting for the end of its SELECT
        int depth = 0;
        std::string out;
        // All output goes through emit, so separate tokens are checked too: A--1 tokenizes as A,
        // -, -, 1 and is written A- -1.
        auto emit = [&out](std::string_view piece) {
            // "--" and "/*" would start comments in SQLite; Access has none, so keep the characters apart.
            if (!out.empty() && !piece.empty()) {
                const char last = out.back();
                const char first = piece.front();
                if ((last == '-' && first == '-') || (last == '/' && first == '*') ||
                    (last == '*' && first == '/'))
                    out += ' ';
            }
            out += piece;
        };
        // Writes LIMIT n for each pending TOP opened at this level or deeper, innermost first, so
        // (SELECT TOP 5 X ...) gets LIMIT 5 just before its closing parenthesis.
        auto closeTops = [&](int level) {
            while (!tops.empty() && tops.back().depth >= level) {
                emit(" LIMIT " + tops.back().count);
                tops.pop_back();
            }
        };

        for (size_t i = 0; i < ts.size(); ++i) {
            const Token& t = ts[i];
            // prev and next skip blanks, so the rules below treat A + B the same as A+B.
            const auto prev = previous(ts, i);
            const auto next = following(ts, i);
            switch (t.kind) {
                case Kind::Space:
                case Kind::Number:
                    emit(t.text);
                    break;
                case Kind::Text:
                    emit(quoteText(t.text));
                    break;
                case Kind::Name:
                    // A bracketed name before ( would call a function without passing the word
                    // checks below, so it is refused.
                    if (postgres && next && isOp(ts[*next], "(")) throw Failure{"a quoted function name"};
                    emit(quoteName(t.text));
                    break;
                case Kind::Date:
                    emit(quoteText(dateText(t.text)));
                    break;
                case Kind::Op:
                    if (t.text == "(") {
                        ++depth;
                        emit(t.text);
                    } else if (t.text == ")") {
                        // Pending TOPs inside this parenthesis get their LIMIT before the depth
                        // drops. A ) without a matching ( makes the depth negative and fails.
                        closeTops(depth);
                        --depth;
                        if (depth < 0) throw Failure{"unbalanced parentheses"};
                        emit(t.text);
                    } else if (t.text == "&") {
                        // & joins texts in Access.
                        emit("||");
                    } else if (t.text == "+" && prev && next &&
                               (isTextOperand(ts[*prev]) || isTextOperand(ts[*next])) &&
                               (ts[*prev].kind != Kind::Op || ts[*prev].text == ")")) {
                        // + joins texts when either neighbour is a text, a date or a text column,
                        // and the left neighbour is not an operator other than ). So 'a' + NUMBER
                        // becomes 'a' || NUMBER, while the sign in = +'x' stays +.
                        emit("||");
                    } else {
                        emit(t.text);
                    }
                    break;
                case Kind::Word: {
                    // A word after a dot is the second half of a name such as RECORD.DESC, so it
                    // is neither a keyword nor a function.
                    const bool qualified = prev && isOp(ts[*prev], ".");
                    // On PostgreSQL, a word before ( is a function call unless it is a listed
                    // keyword; only the allowed functions and the four Access names pass, and
                    // never with a qualifier.
                    if (postgres && next && isOp(ts[*next], "(") && !isKeywordBeforeParenthesis(t)) {
                        static constexpr std::array<std::string_view, 4> accessNames = {"LEN", "MID", "UCASE",
                                                                                        "LCASE"};
                        bool known = !qualified && isAllowedFunction(t.text);
                        for (auto n : accessNames) known = known || (!qualified && equalsIgnoreCase(t.text, n));
                        if (!known) throw Failure{"function " + t.text + " is not allowed in a search"};
                    }
                    if (postgres && isWord(t, "ESCAPE")) throw Failure{"LIKE ... ESCAPE is not supported"};
                    // Of the qualified words, only DESC is quoted, since it is also a keyword;
                    // other column names pass as written.
                    if (qualified) {
                        emit(isTextColumn(t) && equalsIgnoreCase(t.text, "DESC") ? quoteName(t.text)
                                                                                 : t.text);
                    } else if (isWord(t, "TRUE")) {
                        emit("1");
                    } else if (isWord(t, "FALSE")) {
                        emit("0");
                    } else if (isWord(t, "DESC") || isWord(t, "ASC")) {
                        // The sort keyword ends an ORDER BY term; anywhere else it names the note column.
                        const bool keyword = prev && endsExpression(ts[*prev]) &&
                                             (!next || isOp(ts[*next], ",") || isOp(ts[*next], ")") ||
                                              isWord(ts[*next], "LIMIT") || isWord(ts[*next], "NULLS"));
                        // In ORDER BY STARTDATE DESC, DESC follows a column and ends the text, so
                        // it stays a keyword; in WHERE DESC LIKE 'x%' it follows WHERE and is
                        // quoted as the column. ASC is always written as it is.
                        emit(keyword || isWord(t, "ASC") ? t.text : quoteName(t.text));
                    } else if (isWord(t, "TOP")) {
                        // Only right after SELECT [DISTINCT|ALL]; moved to the end of that SELECT.
                        auto before = prev;
                        // One word further back is checked, so SELECT DISTINCT TOP n and SELECT
                        // ALL TOP n are accepted too.
                        if (before && (isWord(ts[*before], "DISTINCT") || isWord(ts[*before], "ALL")))
                            before = previous(ts, *before);
                        if (!before || !isWord(ts[*before], "SELECT") || !next ||
                            ts[*next].kind != Kind::Number)
                            throw Failure{"TOP outside SELECT TOP n"};
                        const auto after = following(ts, *next);
                        if (after && isWord(ts[*after], "PERCENT"))
                            throw Failure{"TOP n PERCENT is not supported"};
                        // For SELECT TOP 10 X FROM RECORD at depth 0, {0, "10"} is kept, and LIMIT
                        // 10 is written when the text ends.
                        tops.push_back({depth, ts[*next].text});
                        i = *next;  // the count is written with LIMIT, and the blank after it goes too
                        if (i + 1 < ts.size() && ts[i + 1].kind == Kind::Space) ++i;
                    } else {
                        static constexpr std::array<std::pair<std::string_view, std::string_view>, 4>
                            renames = {{{"LEN", "LENGTH"},
                                        {"MID", "SUBSTR"},
                                        {"UCASE", "UPPER"},
                                        {"LCASE", "LOWER"}}};
                        // The Access names are renamed only when ( follows, so a column with the
                        // same name keeps its name.
                        std::string_view word = t.text;
                        if (next && isOp(ts[*next], "("))
                            for (auto [from, to] : renames)
                                if (equalsIgnoreCase(t.text, from)) word = to;
                        emit(word);
                    }
                    break;
                }
            }
        }
        // An unclosed ( fails here, after the whole text has been read.
        if (depth != 0) throw Failure{"unbalanced parentheses"};
        // Any TOP still pending sits at depth 0 and gets its LIMIT at the very end of the output.
        closeTops(0);
        return {out, {}};
    } catch (const Failure& f) {
        // The partly built output is dropped; only the message goes back.
        return {{}, f.message};
    }
}

}  // namespace kovan
