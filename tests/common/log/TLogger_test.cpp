/*
 * Tests TLogger, which writes each line to a file with a date, time and level prefix (D*, H*, W*,
 * E*) ending in CR LF. Through a separate output it sends the prefix and text to a display, and
 * each output has its own level. Display lines arrive on another thread, so checks either read
 * results after the logger is destroyed, which delivers what was logged before, or wait for the
 * expected text. The tests cover per-thread order, levels, opening and appending, the event
 * output, and raising errors. They also cover a disk filling up under the logger, inside a child
 * process with its own small tmpfs.
 */
#include "common/log/TLogger.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kovan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects what a display output receives, from whatever thread calls it.
class DisplaySink {
public:
    // The returned callback captures this, so the sink must outlive any logger given it. Each line
    // is stored under the lock, and waiters are woken.
    TLogger::DisplayOutput output() {
        return [this](const std::string& line) {
            std::lock_guard lock(m_lock);
            m_lines.push_back(line);
            m_changed.notify_all();
        };
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(m_lock);
        return m_lines;
    }
    // Returns false if fewer than count lines arrived before the timeout.
    bool waitForCount(std::size_t count, std::chrono::seconds timeout = 30s) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return m_lines.size() >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

class TLoggerTest : public ::testing::Test {
protected:
    // Each test gets its own empty folder from mkdtemp, which is removed with everything in it
    // afterwards.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kovan-logger-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    fs::path logPath() const { return m_dir / "Kovan.LOG"; }

    static std::string readAll(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The file's lines without their CR LF, each checked to end in CR LF.
    static std::vector<std::string> fileLines(const fs::path& path) {
        std::vector<std::string> lines;
        const std::string text = readAll(path);
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find("\r\n", start);
            // A trailing fragment without CR LF is reported as a failure and dropped.
            if (end == std::string::npos) {
                ADD_FAILURE() << "line without CR LF: " << text.substr(start);
                break;
            }
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }

    // Strips the leading "yyyy-mm-dd hh:nn:ss " of a file line, failing when it is not there.
    static std::string withoutStamp(const std::string& line) {
        static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
        std::smatch match;
        if (!std::regex_search(line, match, stamp)) {
            ADD_FAILURE() << "no date and time in: " << line;
            return line;
        }
        return match.suffix();
    }

    fs::path m_dir;
};

TEST_F(TLoggerTest, EachThreadsLinesKeepTheirOrderInTheFile) {
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 2000;
    {
        TLogger logger(logPath().string(), kLogInformation);
        ASSERT_TRUE(logger.open(true));
        std::vector<std::thread> producers;
        for (int t = 0; t < kThreads; ++t) {
            producers.emplace_back([&logger, t] {
                for (int n = 0; n < kLinesEach; ++n) {
                    logger.information("t" + std::to_string(t) + " n" + std::to_string(n));
                }
            });
        }
        for (auto& producer : producers) producer.join();
    }
    // next[t] is the number the next line of thread t must carry. Threads may interleave, but each
    // thread's lines must appear in the order it wrote them, and all 2000 of each must be there.
    std::vector<int> next(kThreads, 0);
    const std::regex body(R"(^H\* t(\d+) n(\d+)$)");
    for (const std::string& line : fileLines(logPath())) {
        std::smatch match;
        const std::string text = withoutStamp(line);
        ASSERT_TRUE(std::regex_match(text, match, body)) << line;
        const int t = std::stoi(match[1]);
        ASSERT_LT(t, kThreads);
        ASSERT_EQ(std::stoi(match[2]), next[t]) << "thread " << t << " out of order";
        ++next[t];
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLinesEach) << "thread " << t;
}

using Entry = void (*)(TLogger&, const std::string&);

// One output-level setting and where the line from one logging method must end up; the entry
// functions let one test drive each method.
struct LevelCase {
    const char* name;
    int fileLevel;
    int displayLevel;
    Entry entry;
    const char* prefix;
    bool inFile;
    bool onDisplay;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.name;
}

void debugEntry(TLogger& logger, const std::string& text) {
    logger.debug(text);
}
void informationEntry(TLogger& logger, const std::string& text) {
    logger.information(text);
}
void warningEntry(TLogger& logger, const std::string& text) {
    logger.warning(text);
}
void errorEntry(TLogger& logger, const std::string& text) {
    logger.error(text, false);
}
void eventEntry(TLogger& logger, const std::string& text) {
    logger.event(text, "konu");
}

class TLoggerLevelTest : public TLoggerTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(TLoggerLevelTest, LineReachesExactlyTheOutputsWhoseLevelItMeets) {
    const LevelCase& c = GetParam();
    DisplaySink display;
    {
        TLogger logger(logPath().string(), c.fileLevel);
        logger.setDisplayOutput(display.output());
        logger.setDisplayLevel(c.displayLevel);
        ASSERT_TRUE(logger.open(true));
        c.entry(logger, "satır");
    }
    const std::string expected = std::string(c.prefix) + " satır";
    const auto file = fileLines(logPath());
    if (c.inFile) {
        ASSERT_EQ(file.size(), 1u);
        EXPECT_EQ(withoutStamp(file[0]), expected);
    } else {
        EXPECT_TRUE(file.empty());
    }
    EXPECT_EQ(display.lines(), c.onDisplay ? std::vector<std::string>{expected} : std::vector<std::string>{});
}

// Read together, the cases show a line reaching an output whose level is at most the line's rank.
// Debug passes only level 0, information up to 1, warning up to 2 and error up to 3, and event
// lines rank as warnings. For example, with file level 1 and display level 2, information reaches
// only the file, and a warning reaches both.
INSTANTIATE_TEST_SUITE_P(
    Levels, TLoggerLevelTest,
    ::testing::Values(LevelCase{"DebugBelowBothDropped", 1, 2, debugEntry, "D*", false, false},
                      LevelCase{"InformationFileOnly", 1, 2, informationEntry, "H*", true, false},
                      LevelCase{"WarningBoth", 1, 2, warningEntry, "W*", true, true},
                      LevelCase{"WarningDisplayOnly", 3, 2, warningEntry, "W*", false, true},
                      LevelCase{"DebugDisplayOnly", 5, 0, debugEntry, "D*", false, true},
                      LevelCase{"ErrorFileOnly", 3, 4, errorEntry, "E*", true, false},
                      LevelCase{"ErrorBelowNothingLevels", 5, 5, errorEntry, "E*", false, false},
                      LevelCase{"EventIsAWarning", 2, 3, eventEntry, "W*", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TLoggerTest, BlankFileNameSendsLinesOnlyToTheDisplay) {
    DisplaySink display;
    {
        // A name made only of whitespace counts as no file: the file level becomes kLogNothing,
        // and open still succeeds.
        TLogger logger(" \t ", kLogDebug);
        EXPECT_EQ(logger.fileLevel(), kLogNothing);
        logger.setDisplayOutput(display.output());
        logger.setDisplayLevel(kLogDebug);
        ASSERT_TRUE(logger.open(true));
        logger.debug("bir");
        logger.error("iki");
    }
    // Both lines are there because the logger was destroyed before the check.
    EXPECT_EQ(display.lines(), (std::vector<std::string>{"D* bir", "E* iki"}));
}

TEST_F(TLoggerTest, DisplayLevelWaitsForADisplayOutput) {
    DisplaySink display;
    TLogger logger("", kLogDebug);
    // A display level set while no display output exists is not kept; it must be set again once
    // the output is in place.
    logger.setDisplayLevel(kLogDebug);
    EXPECT_EQ(logger.displayLevel(), kLogNothing);
    logger.setDisplayOutput(display.output());
    ASSERT_TRUE(logger.open(true));
    // Not shown, since the display level is still kLogNothing.
    logger.error("görünmez");
    logger.setDisplayLevel(kLogWarning);
    EXPECT_EQ(logger.displayLevel(), kLogWarning);
    logger.information("yine görünmez");
    logger.warning("görünür");
    // The information line stays below the warning level, so the one line that arrives is the
    // warning.
    ASSERT_TRUE(display.waitForCount(1));
    EXPECT_EQ(display.lines(), std::vector<std::string>{"W* görünür"});
}

TEST_F(TLoggerTest, DisplayGetsPrefixAndTextWithoutDateOnTheLoggerThread) {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, std::thread::id>> seen;
    TLogger logger("", kLogDebug);
    logger.setDisplayOutput([&](const std::string& line) {
        std::lock_guard guard(lock);
        seen.emplace_back(line, std::this_thread::get_id());
        arrived.notify_all();
    });
    logger.setDisplayLevel(kLogDebug);
    ASSERT_TRUE(logger.open(true));
    logger.information("Bağlantı kesildi.");
    std::unique_lock guard(lock);
    ASSERT_TRUE(arrived.wait_for(guard, 30s, [&] { return !seen.empty(); }));
    EXPECT_EQ(seen[0].first, "H* Bağlantı kesildi.");
    // The display callback runs on a thread other than the one that logged, and its line carries
    // no date or time.
    EXPECT_NE(seen[0].second, std::this_thread::get_id());
}

TEST_F(TLoggerTest, SlowDisplayKeepsAtMostFiveHundredLinesPerSlot) {
    std::mutex lock;
    std::condition_variable changed;
    bool firstEntered = false;
    bool release = false;
    std::vector<std::string> shown;
    {
        TLogger logger("", kLogDebug);
        // The first call blocks inside the display output until released, so every later line has
        // to queue.
        logger.setDisplayOutput([&](const std::string& line) {
            std::unique_lock guard(lock);
            shown.push_back(line);
            if (!firstEntered) {
                firstEntered = true;
                changed.notify_all();
                // wait gives up the lock while blocked, letting the test thread take it to set
                // release.
                changed.wait(guard, [&] { return release; });
            }
        });
        logger.setDisplayLevel(kLogDebug);
        ASSERT_TRUE(logger.open(true));
        logger.debug("0");
        {
            // The first line's slot is being written and holds the writer; all others queue behind it.
            std::unique_lock guard(lock);
            ASSERT_TRUE(changed.wait_for(guard, 30s, [&] { return firstEntered; }));
        }
        // Another 999 lines arrive while the display is stuck.
        for (int n = 1; n < 1000; ++n) logger.debug(std::to_string(n));
        {
            std::lock_guard guard(lock);
            release = true;
        }
        // Without this release, the first display call would wait forever.
        changed.notify_all();
    }
    // Line 0 went alone into the first slot; 1..500 filled the next one and the rest were dropped.
    ASSERT_EQ(shown.size(), 501u);
    for (int n = 0; n <= 500; ++n) EXPECT_EQ(shown[n], "D* " + std::to_string(n));
}

TEST_F(TLoggerTest, AppendsToAnExistingFileOpenElsewhere) {
    {
        std::ofstream existing(logPath(), std::ios::binary);
        existing << "eski satır\r\n";
    }
    // A second descriptor in append mode plays another program writing to the same log.
    const int editor = ::open(logPath().c_str(), O_RDWR | O_APPEND);
    ASSERT_GE(editor, 0);
    {
        TLogger logger(logPath().string(), kLogDebug);
        // open(false) succeeds because the file already exists.
        ASSERT_TRUE(logger.open(false));
        // Another writer adds to the end while the logger has the file open; the logger must not write
        // over it.
        const std::string other = "başka yazar\r\n";
        ASSERT_EQ(::write(editor, other.data(), other.size()), static_cast<ssize_t>(other.size()));
        logger.information("yeni satır");
    }
    ::close(editor);
    const auto lines = fileLines(logPath());
    // The three lines in this order show the logger's line went to the end of the file as it stood
    // when written, after the other writer's line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "eski satır");
    EXPECT_EQ(lines[1], "başka yazar");
    EXPECT_EQ(withoutStamp(lines[2]), "H* yeni satır");
}

struct OpenCase {
    const char* name;
    bool create;
    bool active;
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class TLoggerOpenTest : public TLoggerTest, public ::testing::WithParamInterface<OpenCase> {};

// A line logged before open is dropped, not held for later. Without create, open fails on a
// missing file and leaves it missing.
TEST_P(TLoggerOpenTest, MissingFileIsCreatedOnlyWhenAllowedAndNothingIsLoggedBeforeOpen) {
    const OpenCase& c = GetParam();
    {
        TLogger logger(logPath().string(), kLogDebug);
        logger.information("açılmadan önce");
        EXPECT_FALSE(logger.isActive());
        EXPECT_EQ(logger.open(c.create), c.active);
        EXPECT_EQ(logger.isActive(), c.active);
        logger.information("açıldıktan sonra");
    }
    ASSERT_EQ(fs::exists(logPath()), c.active);
    if (c.active) {
        const auto lines = fileLines(logPath());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(withoutStamp(lines[0]), "H* açıldıktan sonra");
    }
}

INSTANTIATE_TEST_SUITE_P(Open, TLoggerOpenTest,
                         ::testing::Values(OpenCase{"Create", true, true},
                                           OpenCase{"NoCreate", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The missing folder is not created. Open returns false without throwing, and later lines are
// dropped without reaching the display either.
TEST_F(TLoggerTest, FileInMissingFolderLeavesLoggerInactiveAndQuiet) {
    DisplaySink display;
    const fs::path missing = m_dir / "yok" / "Kovan.LOG";
    {
        TLogger logger(missing.string(), kLogDebug);
        logger.setDisplayOutput(display.output());
        logger.setDisplayLevel(kLogDebug);
        bool opened = true;
        EXPECT_NO_THROW(opened = logger.open(true));
        EXPECT_FALSE(opened);
        EXPECT_FALSE(logger.isActive());
        EXPECT_NO_THROW(logger.error("kimse görmez"));
    }
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    EXPECT_TRUE(display.lines().empty());
}

TEST_F(TLoggerTest, EventGoesToTheEventOutputOnTheCallersThreadWithServerTime) {
    struct Call {
        std::string text;
        std::string subject;
        std::thread::id thread;
    };
    std::vector<Call> calls;
    {
        TLogger logger(logPath().string(), kLogInformation);
        ASSERT_TRUE(logger.open(true));
        // Logged as a warning even though no event output is set.
        logger.event("Disk doldu", "");  // no event output yet: only logged
        logger.setEventOutput([&](const std::string& text, const std::string& subject) {
            calls.push_back({text, subject, std::this_thread::get_id()});
        });
        // The event output runs on the thread that called event, here the other thread. calls
        // needs no lock because that thread is joined before the next event.
        std::thread other([&] { logger.event("Cihaz takıldı", "Cihaz"); });
        other.join();
        logger.event("Hat kesildi", "");
        // Clearing the event output stops the calls, but the event is still logged.
        logger.setEventOutput(nullptr);
        logger.event("Bağlantı yok", "x");
    }
    ASSERT_EQ(calls.size(), 2u);
    // Each text gets two <br> tags and the server time, in day/month/year order, appended.
    const std::regex suffix(R"(<br><br>Sunucu zamanı \(g/a/y\): \d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}$)");
    EXPECT_TRUE(calls[0].text.starts_with("Cihaz takıldı<br><br>")) << calls[0].text;
    EXPECT_TRUE(std::regex_search(calls[0].text, suffix)) << calls[0].text;
    EXPECT_EQ(calls[0].subject, "Cihaz");
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(calls[1].text.starts_with("Hat kesildi<br><br>")) << calls[1].text;
    EXPECT_TRUE(std::regex_search(calls[1].text, suffix)) << calls[1].text;
    EXPECT_EQ(calls[1].subject, "");
    EXPECT_EQ(calls[1].thread, std::this_thread::get_id());

    std::vector<std::string> logged;
    for (const auto& line : fileLines(logPath())) logged.push_back(withoutStamp(line));
    EXPECT_EQ(logged, (std::vector<std::string>{"W* Disk doldu", "W* Cihaz takıldı", "W* Hat kesildi",
                                                "W* Bağlantı yok"}));
}

TEST_F(TLoggerTest, RaisingErrorsThrowKytExceptionAndLogNothing) {
    DisplaySink display;
    {
        TLogger logger(logPath().string(), kLogDebug);
        logger.setDisplayOutput(display.output());
        logger.setDisplayLevel(kLogDebug);
        ASSERT_TRUE(logger.open(true));
        try {
            // An error with raise set throws KytException carrying the text and writes nothing to
            // either output.
            logger.error("Komut gönderilemedi", true);
            ADD_FAILURE() << "error with raise did not throw";
        } catch (const KytException& e) {
            EXPECT_STREQ(e.what(), "Komut gönderilemedi");
        }
        EXPECT_NO_THROW(logger.raiseIf(false, "olmaz"));
        EXPECT_THROW(logger.raiseIf(true, "olur"), KytException);
    }
    EXPECT_TRUE(fileLines(logPath()).empty());
    EXPECT_TRUE(display.lines().empty());
}

TEST_F(TLoggerTest, LineLoggedJustBeforeDestructionIsWritten) {
    // A restart builds a fresh logger on the same file each time; every one must leave its last line.
    constexpr int kRounds = 25;
    // Each round opens the same file with create allowed; the 25 lines accumulating show that an
    // existing file is appended to.
    for (int round = 0; round < kRounds; ++round) {
        DisplaySink display;
        {
            TLogger logger(logPath().string(), kLogInformation);
            logger.setDisplayOutput(display.output());
            logger.setDisplayLevel(kLogWarning);
            ASSERT_TRUE(logger.open(true));
            logger.warning("son " + std::to_string(round));
        }
        // The display line is checked with no waiting, so destroying the logger must have
        // delivered what it had queued.
        EXPECT_EQ(display.lines(), std::vector<std::string>{"W* son " + std::to_string(round)});
    }
    const auto lines = fileLines(logPath());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRounds));
    for (int round = 0; round < kRounds; ++round) {
        EXPECT_EQ(withoutStamp(lines[round]), "W* son " + std::to_string(round));
    }
}

}  // namespace
}  // namespace kovan

// ---- a full disk ---------------------------------------------------------------------------------------

namespace kovan {
namespace {

// Runs `body` in a child process that has a small tmpfs of its own mounted at `folder` (a private mount
// namespace: as root, or through a user namespace). The child's exit code is returned; 77 when no tmpfs
// could be had here.
int inChildWithSmallDisk(const std::string& folder, const std::string& size,
                         const std::function<int()>& body) {
    const pid_t pid = ::fork();
    // A failed fork gives -1.
    if (pid < 0) return -1;
    if (pid == 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        // A new mount namespace is tried first, which needs privilege. Failing that, a user
        // namespace maps the caller to root inside it and brings a mount namespace with it.
        bool isolated = ::unshare(CLONE_NEWNS) == 0;
        if (!isolated && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
            // setgroups must be denied before an unprivileged process may write gid_map.
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
            isolated = true;
        }
        // Making every mount private keeps the tmpfs from propagating back to the parent, where
        // the folder stays an ordinary directory. Any failure exits with 77, and _exit leaves
        // without running the child's copies of the parent's destructors and exit handlers.
        if (!isolated || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
            ::_exit(77);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus the signal number, as shells do.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls every 5 ms for up to 60 seconds, since lines reach the file in the background.
bool waitForText(const std::string& path, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        if (fileText(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// The disk fills up under the logger: its own line saying so still gets into the file, and so do the
// warnings and errors after it, from the room it kept; debug lines are dropped and counted, and once space
// is back the count comes first and logging goes on.
TEST(TLoggerDiskFull, OwnLineAndWarningsFitInTheKeptRoomAndTheLossIsCounted) {
    char pattern[] = "/tmp/kovan-logdisk-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    // Each distinct nonzero return names the step that failed, since the parent sees only this
    // exit code.
    const int code = inChildWithSmallDisk(folder, "512k", [&folder]() -> int {
        const std::string log = folder + "/Kovan.LOG";
        TLogger logger(log, kLogDebug);
        if (!logger.open(true)) return 1;
        logger.information("before");
        // The first line must be on disk before the filler takes the rest of the space.
        if (!waitForText(log, "H* before")) return 2;
        // Everything else the disk can give goes to a filler file.
        {
            const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
            const std::string block(4096, 'x');
            // Writes until the disk is full and write fails.
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            ::close(fd);
        }
        const std::string debugText(200, 'd');
        // 2000 lines of 200 bytes, about 400 kB in all, are sent after the disk is already full.
        for (int i = 0; i < 2000; ++i) logger.debug(debugText);
        logger.warning("uyarı: disk dolu iken");
        logger.error("hata: disk dolu iken");
        if (!waitForText(log, "E* hata: disk dolu iken")) {
            const std::string got = fileText(log);
            std::fprintf(stderr, "log after the disk filled up (%zu bytes), its end:\n%s\n", got.size(),
                         got.substr(got.size() > 2000 ? got.size() - 2000 : 0).c_str());
            return 3;
        }
        const std::string full = fileText(log);
        // The logger's own line about the full disk, naming the log path, must have reached the
        // file.
        if (full.find("W* Disk dolu: günlük dosyasına yer kalmadı (" + log + ")") == std::string::npos)
            return 4;
        if (full.find("W* uyarı: disk dolu iken") == std::string::npos) return 5;
        // A debug line may be in the file only before the logger's full-disk line.
        if (full.find(debugText) != std::string::npos && full.rfind(debugText) > full.find("W* Disk dolu"))
            return 6;

        ::unlink((folder + "/filler").c_str());
        // With the filler gone, there is room again.
        logger.information("after");
        if (!waitForText(log, "H* after")) return 7;
        const std::string back = fileText(log);
        const std::size_t note = back.find(" günlük satırı yazılamadı.");
        // The note counting the lost lines must come before the first line written after space
        // returned.
        if (note == std::string::npos || note > back.find("H* after")) return 8;
        const std::size_t countAt = back.rfind("Disk doluyken ", note);
        if (countAt == std::string::npos) return 9;
        // The number following "Disk doluyken " is the count of lost lines, which must be between
        // 1000 and 2000 of the debug lines sent.
        const int lost = std::atoi(back.c_str() + countAt + std::strlen("Disk doluyken "));
        if (lost < 1000 || lost > 2000) return 10;
        return 0;
    });
    // The tmpfs existed only in the child's namespace, so this removes the ordinary folder.
    fs::remove_all(folder);
    // Exit code 77 means no tmpfs could be mounted, so the test is skipped rather than failed.
    if (code == 77) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kovan
