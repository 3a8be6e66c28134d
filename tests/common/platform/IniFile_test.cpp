/*
 * Tests an INI reader and writer against real files in a fresh temporary folder. Reads must match
 * sections and keys case-insensitively, trim values, take the first occurrence and otherwise
 * return the given default. Writes must change only the targeted line or insert one, keep every
 * other byte and the file's line endings, and refuse input that would break its structure. Each
 * test lays down raw bytes with writeFile, builds an IniFile on the path and compares readFile
 * against the exact expected text, so any change in the writer's formatting fails a test.
 */
#include "common/platform/IniFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

using namespace kovan;
namespace fs = std::filesystem;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kovan-ini-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in the buffer in place, so pattern itself becomes
        // the created folder's name; the ASSERT ends the test before any path is built on a failed
        // call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_path = m_dir / "Kovan.INI";
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    void writeFile(const std::string& text) {
        // Binary mode passes CR and LF bytes through untouched so line-ending cases reach the
        // parser as written; opening for output truncates, so each call replaces the whole file.
        std::ofstream out(m_path, std::ios::binary);
        out << text;
    }
    // Reads the file back as raw bytes, so comparisons catch every changed character, line endings
    // included.
    std::string readFile() const {
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path m_dir;
    fs::path m_path;
};

// Gathers the traps the tests aim at: mixed key spelling, blanks around '=' and after a value, a
// quoted value with inner spaces, an empty value, LogLevel given twice, and a second section
// [general] that differs from [General] only in case.
const char* const kSample =
    "; Kovan settings\n"
    "\n"
    "[General]\n"
    "LogLevel = 3\n"
    "writehost=10.0.0.5   \n"
    "; the port of the state writer\n"
    "WritePort=17600\n"
    "Quoted=\"  spaced  \"\n"
    "Empty=\n"
    "LogLevel=9\n"
    "\n"
    "[Defaults]\n"
    "SendEmailTotalSize=5\n"
    "[general]\n"
    "CIDType=1\n";

}  // namespace

// Before any write, reads give their defaults and no file appears; the first write creates it
// holding just the new section and key, each line ended by LF.
TEST_F(IniFileTest, MissingFileReadsDefaultsAndFirstWriteCreatesIt) {
    IniFile ini(m_path);
    EXPECT_EQ(ini.readString("General", "WriteHost", "127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(ini.readInt("General", "LogLevel", 1), 1);
    EXPECT_TRUE(ini.readBool("General", "AllowBanner", true));
    EXPECT_TRUE(ini.keys("General").empty());
    EXPECT_FALSE(fs::exists(m_path));

    ASSERT_TRUE(ini.writeInt("General", "CleanShutDown", 1));
    EXPECT_EQ(readFile(), "[General]\nCleanShutDown=1\n");
    EXPECT_EQ(ini.readInt("General", "CleanShutDown", 0), 1);
}

TEST_F(IniFileTest, LookupsIgnoreCaseTrimAndTakeTheFirstOccurrence) {
    writeFile(kSample);
    IniFile ini(m_path);
    EXPECT_EQ(ini.readString("GENERAL", "WRITEHOST", "x"), "10.0.0.5");
    EXPECT_EQ(ini.readInt("general", "loglevel", 1), 3);  // the first LogLevel
    // The surrounding double quotes are removed and the spaces inside them kept.
    EXPECT_EQ(ini.readString("General", "Quoted", "x"), "  spaced  ");
    EXPECT_EQ(ini.readString("General", "Empty", "x"), "");  // present but empty is not missing
    EXPECT_EQ(ini.readInt("General", "CIDType", 0), 0);      // only in the second [general]
    EXPECT_EQ(ini.readInt("Defaults", "SendEmailTotalSize", 3), 5);
    EXPECT_EQ(ini.readInt("Missing", "SendEmailTotalSize", 3), 3);
    // keys keeps file order and the spelling found in the file, and lists the repeated LogLevel
    // once, giving five names rather than six.
    EXPECT_EQ(ini.keys("general"),
              (std::vector<std::string>{"LogLevel", "writehost", "WritePort", "Quoted", "Empty"}));
}

// Only whole decimal numbers within int range pass, with an optional sign and surrounding blanks;
// 2147483648 is one past the int maximum, and hex, fractions, lone or doubled signs and inner
// blanks all give the default 77.
TEST_F(IniFileTest, IntegersAreWholeDecimalNumbersElseDefault) {
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {"12", 12},
        {"-5", -5},
        {"+3", 3},
        {"  42  ", 42},
        {"0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"2147483648", 77},
        {"12abc", 77},
        {"abc", 77},
        {"", 77},
        {"0x10", 77},
        {"1.5", 77},
        {"+", 77},
        {"-", 77},
        {"+-3", 77},
        {"1 2", 77},
    };
    // Each case rewrites the file and builds a fresh IniFile, so no case can see values parsed for
    // the one before.
    for (const Case& c : cases) {
        writeFile(std::string("[S]\nK=") + c.text + "\n");
        IniFile ini(m_path);
        EXPECT_EQ(ini.readInt("S", "K", 77), c.expected) << "value '" << c.text << "'";
    }
}

// Reading every value under both defaults separates a recognised word from a fallback: 1, true,
// yes, on and their opposites give the same result either way in any case, while 2, empty, maybe
// and -1 just echo the default.
TEST_F(IniFileTest, BooleansKnowTheirWordsElseDefault) {
    struct Case {
        const char* text;
        bool whenDefaultFalse;
        bool whenDefaultTrue;
    };
    const Case cases[] = {
        {"1", true, true},   {"true", true, true},    {"YES", true, true},    {"On", true, true},
        {"0", false, false}, {"False", false, false}, {"no", false, false},   {"OFF", false, false},
        {"2", false, true},  {"", false, true},       {"maybe", false, true}, {"-1", false, true},
    };
    for (const Case& c : cases) {
        writeFile(std::string("[S]\nK=") + c.text + "\n");
        IniFile ini(m_path);
        EXPECT_EQ(ini.readBool("S", "K", false), c.whenDefaultFalse) << "value '" << c.text << "'";
        EXPECT_EQ(ini.readBool("S", "K", true), c.whenDefaultTrue) << "value '" << c.text << "'";
    }
}

TEST_F(IniFileTest, WritesKeepEveryOtherLineAsItWas) {
    writeFile(kSample);
    IniFile ini(m_path);
    ASSERT_TRUE(ini.writeString("general", "WRITEHOST", "192.168.1.2"));  // existing key, other spelling
    ASSERT_TRUE(ini.writeInt("General", "LogLevel", 0));                  // first of two
    ASSERT_TRUE(ini.writeInt("Defaults", "MinDiskSpace", 2048));          // new key in a section
    ASSERT_TRUE(ini.writeString("Security", "ScrambleSeed", "12345"));    // new section
    ASSERT_TRUE(ini.writeString("General", "Empty", "filled"));

    // The expected text traces each write: writehost keeps its file spelling and loses its
    // trailing blanks, LogLevel = 3 keeps its spaces around '=' and only the first LogLevel
    // changes, MinDiskSpace lands after the last key of [Defaults] ahead of [general], and
    // [Security] is appended at the end.
    EXPECT_EQ(readFile(),
              "; Kovan settings\n"
              "\n"
              "[General]\n"
              "LogLevel = 0\n"
              "writehost=192.168.1.2\n"
              "; the port of the state writer\n"
              "WritePort=17600\n"
              "Quoted=\"  spaced  \"\n"
              "Empty=filled\n"
              "LogLevel=9\n"
              "\n"
              "[Defaults]\n"
              "SendEmailTotalSize=5\n"
              "MinDiskSpace=2048\n"
              "[general]\n"
              "CIDType=1\n"
              "[Security]\n"
              "ScrambleSeed=12345\n");

    // A second instance parses the text on disk, so these checks cover the written file and not
    // only what the first instance holds.
    IniFile again(m_path);
    EXPECT_EQ(again.readString("General", "WriteHost", ""), "192.168.1.2");
    EXPECT_EQ(again.readInt("Defaults", "MinDiskSpace", 0), 2048);
    EXPECT_EQ(again.readString("security", "scrambleseed", ""), "12345");
}

// The new key z goes directly after x=1, so the blank line and the comment about [B] still sit
// right above [B].
TEST_F(IniFileTest, NewKeyGoesAfterTheSectionsLastKeyBeforeBlankLinesAndComments) {
    writeFile("[A]\nx=1\n\n; about B\n[B]\ny=2\n");
    IniFile ini(m_path);
    ASSERT_TRUE(ini.writeString("A", "z", "3"));
    EXPECT_EQ(readFile(), "[A]\nx=1\nz=3\n\n; about B\n[B]\ny=2\n");
}

// Every inserted line, whether in an existing or a new section, ends in CR LF like the rest of the
// file, and reads drop the CR from values such as 10.0.0.9.
TEST_F(IniFileTest, CrlfFileReadsCleanlyAndStaysCrlf) {
    writeFile("[General]\r\nWriteHost=10.0.0.9\r\nAllowBanner=0\r\n\r\n[Defaults]\r\nA=1\r\n");
    IniFile ini(m_path);
    EXPECT_EQ(ini.readString("General", "WriteHost", ""), "10.0.0.9");
    EXPECT_FALSE(ini.readBool("General", "AllowBanner", true));
    ASSERT_TRUE(ini.writeString("General", "WriteHost", "h"));
    ASSERT_TRUE(ini.writeInt("Defaults", "B", 2));
    ASSERT_TRUE(ini.writeInt("New", "C", 3));
    EXPECT_EQ(
        readFile(),
        "[General]\r\nWriteHost=h\r\nAllowBanner=0\r\n\r\n[Defaults]\r\nA=1\r\nB=2\r\n[New]\r\nC=3\r\n");
}

// The leading byte order mark must not become part of the first section name, and the last line,
// which has no line end, gains an LF before the new key so k keeps its value.
TEST_F(IniFileTest, LastLineWithoutLineEndAndByteOrderMarkSurviveWrites) {
    writeFile("\xEF\xBB\xBF[Ö]\nk=ş");
    IniFile ini(m_path);
    EXPECT_EQ(ini.readString("Ö", "k", ""), "ş");
    ASSERT_TRUE(ini.writeString("Ö", "m", "ğ"));
    EXPECT_EQ(readFile(), "\xEF\xBB\xBF[Ö]\nk=ş\nm=ğ\n");
}

// A file cut between the CR and the LF of its last line: the CR ends the line. A line added after it
// must not turn the CR into half of a CR LF and so change the value before it, nor take a CR that is part
// of the value (two CRs at the end).
TEST_F(IniFileTest, LastLineEndingInALoneCarriageReturnKeepsItsValueWhenALineFollows) {
    struct Case {
        const char* file;
        const char* value;  // of [a] k, before and after the write
        const char* section;
        const char* expected;
    };
    // Each expected text follows the ending of the file's first line: the first and fourth cases
    // gain CR LF lines, the others LF lines; in the third the file has no LF at all, so k is not
    // found in [a] and reads give -, and in the fourth and fifth k=1\r\r keeps both CRs and gains
    // an LF, so the reread value is still 1\r.
    const Case cases[] = {
        {"[a]\r\nk=1105\r", "1105", "a", "[a]\r\nk=1105\r\nn=7\r\n"},
        {"Z\n[a]\r\nk=1105\rn\r", "1105\rn", "b", "Z\n[a]\r\nk=1105\rn\n[b]\nn=7\n"},
        {"[a]\rk=1\r", "-", "b", "[a]\rk=1\n[b]\nn=7\n"},
        {"[a]\r\nk=1\r\r", "1\r", "b", "[a]\r\nk=1\r\r\n[b]\r\nn=7\r\n"},
        {"[a]\nk=1\r\r", "1\r", "a", "[a]\nk=1\r\r\nn=7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(c.file);
        IniFile ini(m_path);
        EXPECT_EQ(ini.readString("a", "k", "-"), c.value);
        ASSERT_TRUE(ini.writeInt(c.section, "n", 7));
        EXPECT_EQ(readFile(), c.expected);
        // Rereading from disk proves the added line neither altered k nor left n unreadable.
        IniFile again(m_path);
        EXPECT_EQ(again.readString("a", "k", "-"), c.value);
        EXPECT_EQ(again.readInt(c.section, "n", 0), 7);
    }
}

TEST_F(IniFileTest, WritesThatWouldBreakTheFileAreRefused) {
    writeFile(kSample);
    IniFile ini(m_path);
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // Each case would corrupt structure: a CR or LF in a value would start a new line, '=' in a
    // key or ']' in a section would split at the wrong place, and an empty name or a key opening
    // with ';' or '[' would read back as nothing, a comment or a header.
    const Case cases[] = {
        {"General", "WriteHost", "a\n[Evil]\nx=1"},
        {"General", "WriteHost", "a\rb"},
        {"General", "Key=", "v"},
        {"Gen]eral", "Key", "v"},
        {"", "Key", "v"},
        {"General", "", "v"},
        {"General", "; note", "v"},
        {"General", "[x", "v"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ini.writeString(c.section, c.key, c.value)) << c.section << "/" << c.key;
    }
    // The file bytes and reads through the same instance both stay as before the refused writes.
    EXPECT_EQ(readFile(), kSample);
    EXPECT_EQ(ini.readString("General", "WriteHost", ""), "10.0.0.5");
}

// The folder does not exist, so the write cannot land; the read that follows shows the refused
// value 4 is not reported either.
TEST_F(IniFileTest, FailedWriteChangesNothing) {
    IniFile ini(m_dir / "no-such-folder" / "Kovan.INI");
    EXPECT_FALSE(ini.writeInt("General", "LogLevel", 4));
    EXPECT_EQ(ini.readInt("General", "LogLevel", 1), 1);
}

TEST_F(IniFileTest, UnreadableFileIsNeverOverwritten) {
    // A directory at the file's path makes reading fail although the path exists; the writer must
    // not take that for a missing file and replace it.
    fs::create_directory(m_path);  // exists, but cannot be read as a file
    IniFile ini(m_path);
    EXPECT_EQ(ini.readInt("General", "LogLevel", 1), 1);
    EXPECT_FALSE(ini.writeInt("General", "LogLevel", 4));
    EXPECT_TRUE(fs::is_directory(m_path));
}
