/*
 * Checks the events thread. It mails call recordings after calls according to the positions of
 * EMAIL_RULES, sends daily and weekly CSV reports at noon, deletes old recordings by age and by
 * free space, warns about a low disk, mails system events and converts announcement recordings.
 * The fixture hands the thread an injected clock, parameters and disk-space query, each read under
 * one mutex, so a test can change them between calls, plus a real database, phone book and INI
 * file in a scratch folder. Tests either call methods directly on a thread never started, where
 * queued mails stay countable, or start it, post messages, wait with flush() and read what a local
 * SMTP server received. Log lines are drained with a marker so each check sees only what came
 * since the last one.
 */
#include "service/events/TEventsThread.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/audio/Gsm610Encoder.h"
#include "common/audio/GsmWaveWriter.h"
#include "common/audio/WaveReader.h"
#include "common/platform/ProgramPaths.h"
#include "common/text/Utils.h"
#include "service/db/TDatabase.h"
#include "service/host/ServiceParts.h"
#include "service/host/TMainThread.h"
#include "service/host/TZelIni.h"
#include "support/AudioSignals.h"
#include "support/ReceivedMail.h"
#include "support/ScratchDir.h"
#include "support/SmtpTestServer.h"
#include "support/SoundFiles.h"

namespace kovan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::system_clock;
using test::SmtpTestServer;

constexpr const char* kServerName = "KOVAN-TEST";
constexpr const char* kNotifyTo = "admin@example.test";
// After-call mails carry exactly this subject; report and event mails add " - < name >" to it.
constexpr const char* kSubjectHead = "Kovan Otomatik Mesaj. Sunucu:KOVAN-TEST";

// tm_isdst = -1 lets mktime decide whether daylight saving applies, so the built time is the given
// local wall-clock time in any zone.
system_clock::time_point localTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm));
}

// Log lines as the display output gets them ("H* text"), and the logger's events.
class LogLines {
public:
    // The logger opens without a file. Debug-level lines and all events land in the member lists,
    // and notify_all wakes take() and waitFor(), which wait on the same condition.
    explicit LogLines(TLogger& logger) : m_logger(logger) {
        logger.open(false);
        logger.setDisplayOutput([this](const std::string& line) {
            std::lock_guard lock(m_lock);
            m_lines.push_back(line);
            m_changed.notify_all();
        });
        logger.setDisplayLevel(kLogDebug);
        logger.setEventOutput([this](const std::string& text, const std::string& subject) {
            std::lock_guard lock(m_lock);
            m_events.push_back({text, subject});
        });
    }
    // The logger outlives this object and still hands over its queued lines when it goes.
    ~LogLines() {
        // Both outputs are cleared before the members go, since the logger may still deliver
        // queued lines into callbacks that capture this object.
        m_logger.setEventOutput(nullptr);
        m_logger.setDisplayOutput(nullptr);
    }

    // Every line logged so far, and forgets them: a marker line is logged and waited for, so everything
    // logged before it has arrived.
    std::vector<std::string> take() {
        // A new marker number each call keeps an earlier marker from ending this wait. Lines
        // before the marker are returned and removed with it, and later lines stay. If the marker
        // does not arrive within 60 s, nothing is removed and an empty list comes back.
        const std::string marker = "--marker " + std::to_string(++m_markers) + "--";
        m_logger.debug(marker);
        std::unique_lock lock(m_lock);
        std::vector<std::string> before;
        m_changed.wait_for(lock, 60s, [&] {
            for (std::size_t i = 0; i < m_lines.size(); ++i) {
                if (m_lines[i].find(marker) == std::string::npos) continue;
                before.assign(m_lines.begin(), m_lines.begin() + static_cast<long>(i));
                m_lines.erase(m_lines.begin(), m_lines.begin() + static_cast<long>(i) + 1);
                return true;
            }
            return false;
        });
        return before;
    }
    // Returns true once any held line starts with the prefix. Nothing is removed, so a later
    // take() still returns those lines.
    bool waitFor(const std::string& prefix, std::chrono::seconds timeout = 60s) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] {
            return std::any_of(m_lines.begin(), m_lines.end(),
                               [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        });
    }
    // Unlike take(), this does not wait for queued output; events raised directly on the calling
    // thread are already here.
    std::vector<std::pair<std::string, std::string>> takeEvents() {
        std::lock_guard lock(m_lock);
        return std::exchange(m_events, {});
    }

private:
    TLogger& m_logger;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;                           // guarded by m_lock
    std::vector<std::pair<std::string, std::string>> m_events;  // guarded by m_lock
    int m_markers = 0;
};

std::vector<std::string> startingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

// A real recording: one second of a tone, GSM 6.10 in WAVE, as the channel writes it.
void writeRecording(const std::string& path, double hz = 1000) {
    // Each GSM block the encoder produces goes straight to the writer. flush() must come before
    // close() so the last samples reach the file.
    fs::create_directories(fs::path(path).parent_path());
    auto writer = audio::GsmWaveWriter::createFile(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->open());
    audio::Gsm610Encoder encoder([&](std::span<const std::uint8_t> block) { writer->write(block); });
    encoder.write(test::sineWave(hz, 22050, 22050, 10000));
    encoder.flush();
    ASSERT_TRUE(writer->close());
}

// A file of `size` copies of 'k', with its folders created first.
void writeFile(const std::string& path, std::size_t size) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'k');
}

// Polls every 10 ms and gives up only when the deadline has passed with the condition still false.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The error_code constructor turns a missing folder into an end iterator, so it counts as 0
// entries instead of throwing.
std::size_t entriesIn(const fs::path& folder) {
    std::error_code ec;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder, ec), fs::directory_iterator()));
}

class EventsTest : public ::testing::Test {
protected:
    // All-zero EMAIL_RULES mean nothing is mailed until a test turns a position on. The clock
    // starts on Monday 2024/05/27 at 09:30, and the two phone-book entries let the number filter
    // and the details text find names.
    EventsTest() {
        fs::create_directories(m_data);
        fs::create_directories(m_reports);
        m_parms.SERVER_NAME = kServerName;
        m_parms.NOTIFY_TO = kNotifyTo;
        m_parms.EMAIL_RULES = "0000000";
        m_parms.dataFolder = m_data;
        m_database = std::make_unique<TDatabase>(m_logger, m_data);
        // Reports list the records of existing lines.
        m_database->ExecuteStatement(
            "INSERT INTO CHANNEL (ID, DEVICE_ID, CH_NUMBER, CAPTION) VALUES (1, ?, 1, ?)",
            {std::string("123456"), std::string("Hat 1")});
        m_now = localTime(2024, 5, 27, 9, 30, 0);  // a Monday
        auto ali = std::make_unique<TPBEntry>();
        ali->ID = 1;
        ali->setName("Ali");
        ali->addNumber("02165551111");
        m_book.addEntry(std::move(ali));
        auto ayse = std::make_unique<TPBEntry>();
        ayse->ID = 2;
        ayse->setName("Ayşe Işık");
        ayse->addNumber("02125550000");
        m_book.addEntry(std::move(ayse));
    }
    // Resetting in the body stops the thread before any member is destroyed, while the database,
    // logger and the lambdas that lock m_lock are all still valid.
    ~EventsTest() override { m_events.reset(); }

    // Parameters and time are copied out under m_lock, so the thread sees a test's change on its
    // next read. The disk reports 1 TiB free of 2 TiB so disk checks stay quiet, and isConnected
    // answers true so sends are always tried.
    TEventsThread::Setup setup() {
        TEventsThread::Setup s;
        s.logger = &m_logger;
        s.database = m_database.get();
        s.parms = [this] {
            std::lock_guard lock(m_lock);
            return m_parms;
        };
        s.ini = &m_ini;
        s.phoneBook = &m_book;
        s.clock = [this] {
            std::lock_guard lock(m_lock);
            return m_now;
        };
        s.reportFolder = m_reports;
        s.diskSpace = [](const std::string&) {
            return std::optional<TDiskSpace>(TDiskSpace{1ULL << 40, 1ULL << 41});
        };
        s.mailer.isConnected = [] { return true; };
        s.mailer.productUrlTr = "https://urun.example.org/kovan";
        return s;
    }
    // Replacing m_events destroys any earlier thread before the new one is stored.
    TEventsThread& events(const std::function<void(TEventsThread::Setup&)>& change = {}) {
        TEventsThread::Setup s = setup();
        if (change) change(s);
        m_events = std::make_unique<TEventsThread>(std::move(s));
        return *m_events;
    }
    // flush() waits until the start-up work, such as the clean-shutdown mark and deleting old
    // recordings, is done before the test goes on.
    TEventsThread& started(const std::function<void(TEventsThread::Setup&)>& change = {}) {
        TEventsThread& e = events(change);
        EXPECT_TRUE(e.start());
        EXPECT_TRUE(e.flush(60s));
        return e;
    }

    void setParms(const std::function<void(TGeneralParms&)>& change) {
        std::lock_guard lock(m_lock);
        change(m_parms);
    }
    void setNow(system_clock::time_point t) {
        std::lock_guard lock(m_lock);
        m_now = t;
    }
    void advance(std::chrono::seconds by) {
        std::lock_guard lock(m_lock);
        m_now += by;
    }
    // Points SMTP at the loopback test server with the credentials it accepts.
    void useServer(const SmtpTestServer& server) {
        ASSERT_TRUE(server.running()) << server.error();
        setParms([&](TGeneralParms& p) {
            p.SMTP_HOST = "127.0.0.1";
            p.SMTP_PORT = server.portText();
            p.SMTP_USER = SmtpTestServer::kUser;
            p.SMTP_PASSWORD = SmtpTestServer::kPassword;
        });
    }

    // Stores a record and, unless told otherwise, a file of `size` bytes under its name in its day folder.
    TKytRecord addRecord(int32_t type, const std::string& number, const std::string& date,
                         std::size_t size = 100, const std::string& desc = "") {
        // The record belongs to channel 1, the row the constructor inserted.
        TKytRecord r;
        r.CH_ID = 1;
        r.TYPE = type;
        r.NUMBER = number;
        r.STARTDATE = r.ENDDATE = date;
        r.STARTTIME = "10:15:00";
        r.ENDTIME = "10:16:05";
        r.DURATION = "00:01:05";
        r.DESC = desc;
        r.SoundFName = ".wav";
        // AddRecord fills r in place. The tests later use the returned ID and SoundFName, which
        // the CSV check shows as the ID followed by ".wav".
        EXPECT_TRUE(m_database->AddRecord(r));
        // With size 0 no file is written, so a test can put a real recording there or leave the
        // file absent.
        if (size > 0) writeFile(recordingPath(r), size);
        return r;
    }
    std::string recordingPath(const TKytRecord& r) const { return IMailRecords::recordingFile(m_data, r); }
    std::string dayFolder(const std::string& date) const { return IMailRecords::dayFolder(m_data, date); }
    // -1 when the query fails, which keeps a failure apart from zero rows.
    int recordCount(const std::string& where = "1 = 1") {
        const auto result = m_database->OpenSelect("SELECT COUNT(*) AS N FROM RECORD WHERE " + where);
        return result ? std::stoi(result->value(0, "N")) : -1;
    }

    test::ScratchDir m_home;
    const std::string m_data = (m_home.path() / "Data").string();
    const std::string m_reports = (m_home.path() / "reports").string();
    TLogger m_logger{"", kLogNothing};
    LogLines m_log{m_logger};
    TZelIni m_ini{(m_home.path() / "Kovan.INI").string()};
    std::unique_ptr<TDatabase> m_database;
    TPhoneBook m_book;
    std::mutex m_lock;
    TGeneralParms m_parms;                    // guarded by m_lock
    system_clock::time_point m_now;           // guarded by m_lock
    std::unique_ptr<TEventsThread> m_events;  // stopped first
};

// ---- the number filter ---------------------------------------------------------------------------------

TEST_F(EventsTest, NumberFilter) {
    struct Case {
        const char* list;
        const char* number;
        int32_t type;
        bool matches;
    };
    // The list is read left to right: "-" answers whether the call is incoming and "+" whether it
    // is outgoing. An entry ending in x or X is a prefix, and anything else is an exact number or
    // a phone-book name. An empty or blank list matches every call.
    const Case cases[] = {
        {"", "5551234", ctIncoming, true},
        {"  ", "5551234", ctOutgoing, true},
        // "-" and "+" end the search with the call's direction.
        {"-", "5551234", ctIncoming, true},
        {"-", "5551234", ctOutgoing, false},
        {"+,5551234", "5551234", ctOutgoing, true},
        {"+,5551234", "5551234", ctIncoming, false},  // "+" ends the search before the exact number
        {"+,5551234", "02121112233", ctOutgoing, true},
        {"0212x,-", "03121112233", ctIncoming, true},
        {"0212x,-", "03121112233", ctOutgoing, false},
        {"5551234,+", "5551234", ctIncoming, true},  // found before "+" is reached
        // A leading sign is dropped and plays no part.
        {"-5551234", "5551234", ctOutgoing, true},
        {"+0212x", "02125550000", ctIncoming, true},
        // Prefixes.
        {"0212x", "02125551234", ctIncoming, true},
        {"0212X", "02125551234", ctOutgoing, true},
        {"0212x", "0212", ctIncoming, true},
        {"0212x", "021", ctIncoming, false},
        {"0212x", "03125551234", ctIncoming, false},
        {" 0216x , 0212x ", "02125551234", ctIncoming, true},
        {"*1#x", "*1#22", ctIncoming, true},
        // Exact numbers, with * and #.
        {"5551234", "5551234", ctIncoming, true},
        {"5551234", "55512345", ctIncoming, false},
        {"555*1#", "555*1#", ctIncoming, true},
        // Phone-book names: exact, letter case counts, never a prefix.
        {"Ali", "02165551111", ctIncoming, true},
        {"ali", "02165551111", ctIncoming, false},
        {"Ali", "02125550000", ctIncoming, false},
        {"Ayşe Işık", "02125550000", ctOutgoing, true},
        {"Alix", "02165551111", ctIncoming, false},
        {"x", "02165551111", ctIncoming, false},
        {"0212x,,Ali", "02165551111", ctIncoming, true},
        {"Veli", "", ctIncoming, false},
    };
    // The member form uses the thread's phone book; the static form below takes it as an argument.
    TEventsThread& e = events();
    for (const Case& c : cases) {
        EXPECT_EQ(e.NumberMatches(c.number, c.list, c.type), c.matches)
            << "list \"" << c.list << "\" number \"" << c.number << "\" type " << c.type;
    }
    // Without a phone book a name matches nothing.
    EXPECT_FALSE(TEventsThread::NumberMatches("02165551111", "Ali", ctIncoming, nullptr));
}

// ---- after-call rules ----------------------------------------------------------------------------------

TEST_F(EventsTest, AfterCallRulesDecideWhichRecordingsAreMailed) {
    struct Case {
        const char* rules;
        const char* numbers;
        int32_t type;
        const char* number;
        bool mailed;
    };
    // Position 1 covers incoming and outgoing calls, and position 2 outgoing ones here and
    // incoming ones in later tests. Position 3 covers the answering machine and position 7 the
    // microphone. An unanswered call is never mailed, even with every position on.
    const Case cases[] = {
        {"0000000", "", ctIncoming, "5551234", false},
        {"0000000", "", ctAnsweringMachine, "5551234", false},
        {"0010000", "", ctAnsweringMachine, "5551234", true},
        {"0010000", "", ctIncoming, "5551234", false},
        {"0010000", "", ctOutgoing, "5551234", false},
        {"0010000", "", ctMicrophone, "", false},
        {"1000000", "", ctIncoming, "5551234", true},
        {"1000000", "", ctOutgoing, "5551234", true},
        {"1000000", "", ctMicrophone, "", false},
        {"1000000", "", ctAnsweringMachine, "5551234", false},
        {"0100000", "", ctOutgoing, "5551234", true},
        {"0000001", "", ctMicrophone, "", true},
        {"0000001", "", ctIncoming, "5551234", false},
        {"1111111", "", ctUnanswered, "5551234", false},
        // Positions beyond the end count as "0"; position 3 stops mails only when it is "0".
        {"1", "", ctIncoming, "5551234", true},
        {"1", "", ctAnsweringMachine, "5551234", false},
        {"112", "", ctAnsweringMachine, "5551234", true},
        {"", "", ctIncoming, "5551234", false},
        // The number filter applies to positions 1 and 2 only.
        {"1000000", "-", ctIncoming, "5551234", true},
        {"1000000", "-", ctOutgoing, "5551234", false},
        {"0100000", "+,5551234", ctIncoming, "5551234", false},
        {"0100000", "+,5551234", ctOutgoing, "5551234", true},
        {"1000000", "0212x", ctIncoming, " 02125550000 ", true},
        {"1000000", "0212x", ctIncoming, "03125550000", false},
        {"1000000", "Ali", ctIncoming, "02165551111", true},
        {"1000000", "Ali", ctIncoming, "02125550000", false},
        {"0010001", "-", ctAnsweringMachine, "5551234", true},
        {"0010001", "+", ctMicrophone, "", true},
    };
    TEventsThread& e = events();  // not started: queued mails stay where they can be counted
    for (const Case& c : cases) {
        setParms([&](TGeneralParms& p) {
            p.EMAIL_RULES = c.rules;
            p.EMAIL_NUMBERS = c.numbers;
        });
        const TKytRecord r = addRecord(c.type, c.number, "2024/05/27");
        const std::size_t before = e.mailer().waitingCount();
        // AfterCall runs on the test thread. Each case stores a new record, so earlier cases'
        // records play no part.
        e.AfterCall(r.ID);
        EXPECT_EQ(e.mailer().waitingCount() - before, c.mailed ? 1u : 0u)
            << "rules " << c.rules << " numbers \"" << c.numbers << "\" type " << c.type << " number "
            << c.number;
        // The queued line is this fixed text followed by the queue time, so one line means one
        // mail was queued.
        const auto queued = startingWith(m_log.take(), "H* Kural listeye eklendi.Eklenme zamanı:  ");
        EXPECT_EQ(queued.size(), c.mailed ? 1u : 0u);
    }
}

TEST_F(EventsTest, AfterCallWithoutAddressOrRecordMailsNothing) {
    // An unknown ID, ID 0 and an address of blanks each end AfterCall without queueing a mail or
    // logging anything.
    TEventsThread& e = events();
    setParms([](TGeneralParms& p) { p.EMAIL_RULES = "1111111"; });
    const TKytRecord r = addRecord(ctIncoming, "5551234", "2024/05/27");
    e.AfterCall(r.ID + 100);  // no such record
    e.AfterCall(0);           // a recording that could not be stored
    setParms([](TGeneralParms& p) { p.NOTIFY_TO = "  "; });
    e.AfterCall(r.ID);
    EXPECT_EQ(e.mailer().waitingCount(), 0u);
    EXPECT_TRUE(m_log.take().empty());
}

TEST_F(EventsTest, AfterCallFailureIsLoggedAndTheThreadGoesOn) {
    // Closing the database makes the posted AfterCall throw on the thread. The thread logs one
    // debug line with the message and keeps running; the database is reopened so the fixture can
    // tear down.
    TEventsThread& e = started();
    setParms([](TGeneralParms& p) { p.EMAIL_RULES = "1111111"; });
    m_database->FCloseDB();
    ASSERT_TRUE(e.postNewRecord(7));
    ASSERT_TRUE(e.flush(60s));
    const auto lines = startingWith(m_log.take(), "D* AfterCall processing caused exception :");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("database is not open"), std::string::npos) << lines[0];
    EXPECT_TRUE(e.running());
    m_database->OpenConnection();
}

TEST_F(EventsTest, AfterCallWarnsAboutAMissingPathOrNameAndStillMails) {
    // A start date not in yyyy/mm/dd form gives no recording path, and a blank SOUNDFNAME adds a
    // second warning. Both calls still queue a mail, hence two waiting.
    TEventsThread& e = events();
    setParms([](TGeneralParms& p) { p.EMAIL_RULES = "0100000"; });
    const TKytRecord badDate = addRecord(ctIncoming, "5551234", "27.05.2024", 0);
    e.AfterCall(badDate.ID);
    EXPECT_EQ(startingWith(m_log.take(), "W* SoundPath was not found!!!").size(), 1u);
    m_database->ExecuteStatement("UPDATE RECORD SET SOUNDFNAME = ' ' WHERE ID = ?", {int64_t{badDate.ID}});
    e.AfterCall(badDate.ID);
    const auto lines = m_log.take();
    EXPECT_EQ(startingWith(lines, "W* SoundPath was not found!!!").size(), 1u);
    EXPECT_EQ(startingWith(lines, "W* SoundName is blank!!!").size(), 1u);
    EXPECT_EQ(e.mailer().waitingCount(), 2u);
}

// The leading blank in the number is kept in the text, yet the phone book still finds Ayşe Işık.
// Under position 2 the mail carries the recording byte for byte, and it decodes to the 1000 Hz
// tone; samples 2000 to 18000 are measured, leaving both ends of the file out.
TEST_F(EventsTest, AfterCallMailWithRecordingCarriesListenFooterAndDecodableWave) {
    SmtpTestServer server;
    useServer(server);
    setParms([](TGeneralParms& p) { p.EMAIL_RULES = "0100000"; });
    setNow(localTime(2024, 5, 27, 14, 5, 9));
    TEventsThread& e = started();
    const TKytRecord r = addRecord(ctIncoming, " 02125550000", "2024/05/27", 0, "Sipariş görüşmesi");
    writeRecording(recordingPath(r));
    const auto original = test::fileBytes(recordingPath(r));

    ASSERT_TRUE(e.postNewRecord(r.ID));  // as the file handler announces a stored recording
    const auto files = server.received(1);
    ASSERT_EQ(files.size(), 1u);
    const test::ReceivedMail mail = test::readReceivedMail(files[0]);
    ASSERT_TRUE(mail.ok) << mail.error;
    EXPECT_EQ(mail.header("subject"), kSubjectHead);
    EXPECT_EQ(mail.header("to"), kNotifyTo);
    const test::MailPart* html = mail.part("text/html");
    ASSERT_NE(html, nullptr);
    const std::string details =
        "Tipi             : Gelen<br>Numara           :  02125550000<br>"
        "Rehber Adı       : Ayşe Işık<br>Başlangıç Tarihi : 27/05/2024<br>"
        "Başlangıç Zamanı : 10:15:00<br>Süre             : 00:01:05<br>"
        "Not              : Sipariş görüşmesi<br>Kayıt Dosya İsmi : " +
        r.SoundFName;
    EXPECT_NE(html->text.find("<body>\r\n" + details + "\r\n"), std::string::npos) << html->text;
    EXPECT_NE(html->text.find("Lütfen ekteki dosyayı dinleyiniz."), std::string::npos);

    const test::MailPart* attachment = mail.part("audio/wav");
    ASSERT_NE(attachment, nullptr);
    EXPECT_EQ(attachment->filename, r.SoundFName);
    EXPECT_EQ(attachment->bytes, original);
    test::ScratchDir out;
    ASSERT_TRUE(test::writeFileBytes(out.file("got.wav"), attachment->bytes));
    audio::WaveReader reader;
    ASSERT_TRUE(reader.open(out.file("got.wav"))) << reader.errorText();
    EXPECT_EQ(reader.info().formatTag, audio::kGsmFormatTag);
    std::vector<std::int16_t> pcm(reader.info().frames);
    ASSERT_EQ(reader.readMono(pcm), pcm.size());
    ASSERT_GE(pcm.size(), 18000u);
    EXPECT_NEAR(test::toneFrequency(std::span(pcm).subspan(2000, 16000), 22050), 1000.0, 5.0);
    EXPECT_TRUE(fs::exists(recordingPath(r)));  // the recording itself stays

    // The queue time in the line comes from the injected clock, not the system one.
    EXPECT_TRUE(m_log.waitFor("H* Kural listeye eklendi.Eklenme zamanı:  27 Mayıs 2024 Pazartesi, 14:05:09"));
}

TEST_F(EventsTest, AnsweringMachineMailUnderRules0010000CarriesTheRecordingCallMailDoesNot) {
    // Under position 3 an answering-machine mail attaches the recording and names the type
    // Telesekreter.
    SmtpTestServer server;
    useServer(server);
    TEventsThread& e = started();
    setParms([](TGeneralParms& p) { p.EMAIL_RULES = "0010000"; });
    const TKytRecord tam = addRecord(ctAnsweringMachine, "5551234", "2024/05/27", 0);
    writeRecording(recordingPath(tam), 800);
    ASSERT_TRUE(e.postNewRecord(tam.ID));
    auto files = server.received(1);
    ASSERT_EQ(files.size(), 1u);
    test::ReceivedMail mail = test::readReceivedMail(files[0]);
    ASSERT_TRUE(mail.ok) << mail.error;
    const test::MailPart* wav = mail.part("audio/wav");
    ASSERT_NE(wav, nullptr);
    EXPECT_EQ(wav->filename, tam.SoundFName);
    EXPECT_NE(mail.part("text/html")->text.find("Tipi             : Telesekreter<br>"), std::string::npos);

    // Position 1 alone: call information without the recording, and the plain footer.
    setParms([](TGeneralParms& p) { p.EMAIL_RULES = "1000000"; });
    const TKytRecord call = addRecord(ctOutgoing, "5551234", "2024/05/27");
    ASSERT_TRUE(e.postNewRecord(call.ID));
    files = server.received(2);
    ASSERT_EQ(files.size(), 2u);
    mail = test::readReceivedMail(files[1]);
    ASSERT_TRUE(mail.ok) << mail.error;
    EXPECT_EQ(mail.parts.size(), 2u);  // text and html only
    EXPECT_NE(mail.part("text/html")->text.find("Tipi             : Giden<br>"), std::string::npos);
    EXPECT_EQ(mail.part("text/html")->text.find("dinleyiniz"), std::string::npos);
}

// ---- reports -------------------------------------------------------------------------------------------

TEST_F(EventsTest, ReportIsSentAtNoonWeeklyOnMondayDailyOtherwise) {
    // Position 4 is the daily report and position 5 the weekly one, sent only during minute 12:00
    // and once per minute. On a Monday with both on, only the weekly one goes. A rule string too
    // short for position 5 counts as off, so that Monday gets the daily report. Positions 6 and 7
    // send no report.
    SmtpTestServer server;
    useServer(server);
    TEventsThread& e = started();
    struct Case {
        const char* rules;
        system_clock::time_point at;
        const char* report;  // nullptr: none
    };
    const Case cases[] = {
        {"0001100", localTime(2024, 5, 27, 12, 0, 0), "Haftalık Rapor"},  // Monday
        {"0001100", localTime(2024, 5, 28, 12, 0, 30), "Günlük Rapor"},   // Tuesday
        {"0001100", localTime(2024, 5, 28, 12, 0, 50), nullptr},          // the same minute again
        {"0000100", localTime(2024, 5, 29, 12, 0, 0), nullptr},           // weekly only, Wednesday
        {"0000100", localTime(2024, 6, 3, 12, 0, 59), "Haftalık Rapor"},  // Monday
        {"0001000", localTime(2024, 6, 10, 12, 0, 0), "Günlük Rapor"},    // daily only, Monday
        {"0001", localTime(2024, 6, 17, 12, 0, 0), "Günlük Rapor"},       // position 5 beyond the end
        {"0001100", localTime(2024, 6, 24, 11, 59, 59), nullptr},
        {"0001100", localTime(2024, 6, 24, 12, 1, 0), nullptr},
        {"0000011", localTime(2024, 7, 1, 12, 0, 0), nullptr},
    };
    // The number of mails so far; each report waits for the server to hold one more.
    std::size_t mails = 0;
    for (const Case& c : cases) {
        setParms([&](TGeneralParms& p) { p.EMAIL_RULES = c.rules; });
        setNow(c.at);
        e.ScheduledWork();
        EXPECT_EQ(startingWith(m_log.take(), "H* Kural listeye eklendi.").size(), c.report ? 1u : 0u)
            << c.rules;
        if (!c.report) continue;
        const auto files = server.received(++mails);
        ASSERT_EQ(files.size(), mails);
        const test::ReceivedMail mail = test::readReceivedMail(files.back());
        ASSERT_TRUE(mail.ok) << mail.error;
        EXPECT_EQ(mail.header("subject"), std::string(kSubjectHead) + " - < " + c.report + " >") << c.rules;
    }
    // Without an address nothing goes.
    setParms([](TGeneralParms& p) {
        p.EMAIL_RULES = "0001100";
        p.NOTIFY_TO = "";
    });
    setNow(localTime(2024, 7, 2, 12, 0, 0));
    e.ScheduledWork();
    EXPECT_TRUE(startingWith(m_log.take(), "H* Kural listeye eklendi.").empty());
}

TEST_F(EventsTest, WeeklyReportMailCarriesTheCsvAndThePlainFooterAndTheFileGoes) {
    // The weekly report holds 2024/05/20 to 2024/05/27 and leaves out the day before and the day
    // after. Rows run newest date first and, within a day, highest ID first, which is why mic
    // comes before last and the middle records run in reverse.
    SmtpTestServer server;
    useServer(server);
    setParms([](TGeneralParms& p) { p.EMAIL_RULES = "0000100"; });
    TEventsThread& e = started();
    addRecord(ctIncoming, "5550001", "2024/05/19");  // eight days back: outside the week
    const TKytRecord first = addRecord(ctOutgoing, "5551234", "2024/05/20", 100, "İlk gün");
    std::vector<int32_t> middle;
    for (int i = 0; i < 23; ++i) middle.push_back(addRecord(ctIncoming, "5552000", "2024/05/22").ID);
    const TKytRecord last =
        addRecord(ctIncoming, " 02125550000 ", "2024/05/27", 100, "Dedi ki \"acil\", ara");
    const TKytRecord mic = addRecord(ctMicrophone, "", "2024/05/27");
    addRecord(ctIncoming, "5550002", "2024/05/28");  // tomorrow

    // The extra 123 ms shows that the report file's name carries the clock to the millisecond.
    setNow(localTime(2024, 5, 27, 12, 0, 7) + 123ms);
    e.ScheduledWork();
    const auto files = server.received(1);
    ASSERT_EQ(files.size(), 1u);
    const test::ReceivedMail mail = test::readReceivedMail(files[0]);
    ASSERT_TRUE(mail.ok) << mail.error;
    EXPECT_EQ(mail.header("subject"), std::string(kSubjectHead) + " - < Haftalık Rapor >");
    const test::MailPart* html = mail.part("text/html");
    ASSERT_NE(html, nullptr);
    // A report mail has no record details before the plain footer and no listening line.
    EXPECT_NE(html->text.find("<body>\r\n\r\n<br><br><br>Bu mesaj"), std::string::npos) << html->text;
    EXPECT_NE(html->text.find("Ayrıntılı bilgi için lütfen"), std::string::npos);
    EXPECT_EQ(html->text.find("dinleyiniz"), std::string::npos);

    const test::MailPart* csv = nullptr;
    for (const test::MailPart& p : mail.parts)
        if (p.disposition == "attachment") csv = &p;
    ASSERT_NE(csv, nullptr);
    EXPECT_EQ(csv->filename, "20240527120007123.csv");
    const std::string text(csv->bytes.begin(), csv->bytes.end());
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    // Header, the first day, 23 middle records, last and mic; the records of 05/19 and 05/28 are
    // absent. Text fields are quoted with inner quotes doubled, the number sits in brackets, and
    // dates, times and file names are unquoted.
    ASSERT_EQ(lines.size(), 1u + 1u + 23u + 2u);
    EXPECT_EQ(lines[0],
              "\"KANAL ADI\",\"TİPİ\",\"NUMARA\",\"REHBER ADI\",\"BASLANGIÇ TARİHİ\",\"BASLANGIÇ SAATİ\","
              "\"SÜRE\",\"NOT\",\"KAYIT DOSYA İSMİ\"");
    // Newest first.
    EXPECT_EQ(lines[1], "\"Mikrofon\",\"[]\",\"\",2024/05/27,10:15:00,00:01:05,\"\"," + mic.SoundFName);
    EXPECT_EQ(lines[2],
              "\"Gelen\",\"[02125550000]\",\"Ayşe Işık\",2024/05/27,10:15:00,00:01:05,"
              "\"Dedi ki \"\"acil\"\", ara\"," +
                  last.SoundFName);
    for (std::size_t i = 0; i < middle.size(); ++i) {
        EXPECT_EQ(lines[3 + i], "\"Gelen\",\"[5552000]\",\"\",2024/05/22,10:15:00,00:01:05,\"\"," +
                                    std::to_string(middle[middle.size() - 1 - i]) + ".wav");
    }
    EXPECT_EQ(lines.back(),
              "\"Giden\",\"[5551234]\",\"\",2024/05/20,10:15:00,00:01:05,\"İlk gün\"," + first.SoundFName);
    EXPECT_TRUE(waitFor([&] { return entriesIn(m_reports) == 0; })) << "the report file is deleted";
}

TEST_F(EventsTest, DailyReportHoldsTodayOnlyAndGoesAlsoWhenTheServerIsUnreachable) {
    // The port has no listener, so the send fails and the failure is logged, yet the report file
    // is removed all the same.
    setParms([](TGeneralParms& p) {
        p.EMAIL_RULES = "0001100";
        p.SMTP_HOST = "127.0.0.1";
        p.SMTP_PORT = std::to_string(test::unusedLoopbackPort());
        p.SMTP_USER = SmtpTestServer::kUser;
    });
    TEventsThread& e = started();
    addRecord(ctIncoming, "5550001", "2024/05/27");
    addRecord(ctIncoming, "5550002", "2024/05/28");
    setNow(localTime(2024, 5, 28, 12, 0, 0));  // Tuesday

    // With argument 0 the file holds the header and the clock's date only: two line ends, the
    // record of 05/28 and not the one of 05/27.
    const std::string report = e.MakeReportFile(0);
    std::ifstream in(report, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_NE(text.find("[5550002]"), std::string::npos);
    EXPECT_EQ(text.find("[5550001]"), std::string::npos);
    fs::remove(report);

    e.ScheduledWork();
    EXPECT_TRUE(m_log.waitFor("E* Posta yollama başarısız."));
    EXPECT_TRUE(waitFor([&] { return entriesIn(m_reports) == 0; })) << "the report file is deleted";
}

TEST_F(EventsTest, ReportFileThatCannotBeMadeEndsTheTickWithAFailureLine) {
    // The report folder does not exist, so making the file throws with the full file name. The
    // tick ends there: no disk check, no retention and no mail. At 12:01 no report is due, so the
    // rest of the tick runs: one disk check, and with a one-day keeping time the record of
    // 2024/01/02 and its file are deleted.
    setParms([](TGeneralParms& p) {
        p.EMAIL_RULES = "0001000";
        p.FILE_KEEPING_DURATION = 1;
    });
    const std::string missing = (m_home.path() / "no-such-folder").string();
    int diskChecks = 0;
    TEventsThread& e = events([&](TEventsThread::Setup& s) {
        s.reportFolder = missing;
        s.diskSpace = [&](const std::string&) {
            ++diskChecks;
            return std::optional<TDiskSpace>();
        };
    });
    const TKytRecord old = addRecord(ctIncoming, "5551234", "2024/01/02");
    setNow(localTime(2024, 5, 28, 12, 0, 0));
    e.ScheduledWork();
    const auto lines =
        startingWith(m_log.take(), "D* Scheduled processing caused exception :Dosya yaratılamıyor");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(missing + "/20240528120000000.csv"), std::string::npos) << lines[0];
    EXPECT_EQ(e.mailer().waitingCount(), 0u);
    // The rest of that tick did not run.
    EXPECT_EQ(diskChecks, 0);
    EXPECT_EQ(recordCount(), 1);

    setNow(localTime(2024, 5, 28, 12, 1, 0));
    e.ScheduledWork();
    EXPECT_EQ(diskChecks, 1);
    EXPECT_EQ(recordCount(), 0);
    EXPECT_FALSE(fs::exists(recordingPath(old)));
}

TEST_F(EventsTest, ReportFilesLiveInAPrivateFolderRemovedWithTheThread) {
    // With no report folder given, the thread makes its own folder, named with this prefix and
    // mode 0700, and removes it when destroyed.
    TEventsThread& e = events([](TEventsThread::Setup& s) { s.reportFolder.clear(); });
    const std::string report = e.MakeReportFile(0);
    const fs::path folder = fs::path(report).parent_path();
    EXPECT_EQ(folder.filename().string().rfind("kovan-reports-", 0), 0u) << folder;
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    m_events.reset();
    EXPECT_FALSE(fs::exists(folder));
}

// ---- deletion of old recordings ------------------------------------------------------------------------

TEST_F(EventsTest, RetentionClearsAtMost31DaysAndTheRestTheNextDay) {
    // Keeping 10 days from 2024/01/20 puts the cutoff at 2024/01/10, and that day is deleted too.
    // One run removes at most the 31 oldest days, 2023/12/02 to 2024/01/01. That is 62 recordings
    // of 100 bytes plus the 3 MB foreign file, so 63 files and 3 MB. Of the 31 day folders, 30 go.
    // The count covers day folders only, since the 2023/12 and 2023 folders also go.
    setParms([](TGeneralParms& p) { p.FILE_KEEPING_DURATION = 10; });
    setNow(localTime(2024, 1, 20, 3, 0, 0));
    // 40 days on or before the cutoff 2024/01/10: 2023/12/02 .. 2024/01/10; and the ten days after it.
    const auto day = [](int back) {
        using namespace std::chrono;
        // A positive `back` counts days before the cutoff and a negative one days after it.
        const year_month_day d{sys_days{2024y / January / 10} - days{back}};
        return dateToText(static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                          static_cast<int>(static_cast<unsigned>(d.day())));
    };
    for (int back = 0; back < 40; ++back) {
        addRecord(ctIncoming, "5551234", day(back));
        addRecord(ctOutgoing, "5551234", day(back));
    }
    for (int ahead = 1; ahead <= 10; ++ahead) addRecord(ctIncoming, "5551234", day(-ahead));
    writeFile(dayFolder("2023/12/05") + "foreign.txt", 3 * 1048576);  // another program's file
    fs::create_directories(dayFolder("2024/01/01") + "sub");  // not an ordinary file: the folder stays

    TEventsThread& e = events();
    e.DeleteOldRecordings();
    auto lines = m_log.take();
    EXPECT_EQ(startingWith(lines, "H* 10.01.2024 tarihinden önceki kayıtlar siliniyor.").size(), 1u);
    // 31 days of two files each, the foreign file; 30 day folders (the one with a subfolder stays).
    EXPECT_EQ(startingWith(lines, "H* 63 dosya (3 MB) ve 30 dizin silindi.").size(), 1u)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(recordCount("STARTDATE <= '2024/01/01'"), 0);
    // Nine days (01/02 to 01/10) of two records each, plus the ten days after the cutoff.
    EXPECT_EQ(recordCount("STARTDATE > '2024/01/01'"), 2 * 9 + 10);
    EXPECT_FALSE(fs::exists(m_data + "/2023"));  // month and year went with their last day
    EXPECT_TRUE(fs::exists(dayFolder("2024/01/01") + "sub"));
    EXPECT_EQ(entriesIn(dayFolder("2024/01/01")), 1u);  // its files went all the same
    EXPECT_TRUE(fs::exists(dayFolder("2024/01/02")));
    EXPECT_TRUE(fs::exists(m_data + "/2024/01"));

    // Within the same day nothing more happens.
    advance(std::chrono::hours(23) + 59min);
    e.DeleteOldRecordings();
    EXPECT_TRUE(startingWith(m_log.take(), "H* ").empty());

    // A day later the cutoff is 2024/01/11: the remaining nine days and that day go.
    advance(1min);
    e.DeleteOldRecordings();
    lines = m_log.take();
    EXPECT_EQ(startingWith(lines, "H* 11.01.2024 tarihinden önceki kayıtlar siliniyor.").size(), 1u);
    // The next day: nine remaining days of two files plus 01/11's one file make 19, and 10 day
    // folders; 1900 bytes show as 0 MB. Nine records, 01/12 to 01/20, are left.
    EXPECT_EQ(startingWith(lines, "H* 19 dosya (0 MB) ve 10 dizin silindi.").size(), 1u)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(recordCount(), 9);
    EXPECT_FALSE(fs::exists(dayFolder("2024/01/11")));
    EXPECT_TRUE(fs::exists(dayFolder("2024/01/12")));
}

TEST_F(EventsTest, NoKeepingDurationDeletesNothing) {
    // A keeping time of 0 turns deletion off entirely, without logging. A time reaching back
    // before the first year also deletes nothing.
    const TKytRecord r = addRecord(ctIncoming, "5551234", "2001/01/01");
    TEventsThread& e = events();
    e.DeleteOldRecordings();
    EXPECT_TRUE(m_log.take().empty());
    EXPECT_EQ(recordCount(), 1);
    EXPECT_TRUE(fs::exists(recordingPath(r)));

    setParms([](TGeneralParms& p) { p.FILE_KEEPING_DURATION = 2000000000; });  // before the first year
    advance(std::chrono::hours(24));
    e.DeleteOldRecordings();
    EXPECT_EQ(recordCount(), 1);
}

TEST_F(EventsTest, DayFolderThatIsALinkIsNotEmptiedButItsRecordsGo) {
    // The day folder is a link to a folder outside the data folder; the file it points to stays,
    // while the day's record is deleted.
    setParms([](TGeneralParms& p) { p.FILE_KEEPING_DURATION = 1; });
    const std::string elsewhere = (m_home.path() / "elsewhere").string();
    writeFile(elsewhere + "/keep.wav", 10);
    fs::create_directories(m_data + "/2020/01");
    fs::create_directory_symlink(elsewhere, m_data + "/2020/01/01");
    addRecord(ctIncoming, "5551234", "2020/01/01", 0);
    TEventsThread& e = events();
    e.DeleteOldRecordings();
    EXPECT_TRUE(fs::exists(elsewhere + "/keep.wav"));
    EXPECT_EQ(recordCount(), 0);
}

// ---- disk space ----------------------------------------------------------------------------------------

TEST_F(EventsTest, LowDiskSpaceRaisesAnEventEveryThreeHours) {
    // The +1000 bytes show that free space is counted in whole megabytes: 512 MB of 10240 MB is 5
    // %. The event and a warning line are raised together. A repeat comes only after a full three
    // hours: one second short gives none, and exactly three hours gives one.
    std::uint64_t freeMb = 512;
    TEventsThread& e = events([&](TEventsThread::Setup& s) {
        s.diskSpace = [&](const std::string& folder) {
            EXPECT_EQ(folder, m_data);
            return std::optional<TDiskSpace>(TDiskSpace{freeMb * 1048576 + 1000, 10240ULL * 1048576});
        };
    });
    e.CheckDiskSpace();
    auto events = m_log.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first.rfind("Veri dizinindeki boş alan 512 MB(% 5)", 0), 0u) << events[0].first;
    EXPECT_EQ(events[0].second, "Kovan Disk boşluğu");
    EXPECT_EQ(startingWith(m_log.take(), "W* Veri dizinindeki boş alan 512 MB(% 5)").size(), 1u);

    advance(std::chrono::hours(2) + 59min + 59s);
    e.CheckDiskSpace();
    EXPECT_TRUE(m_log.takeEvents().empty());
    advance(1s);
    e.CheckDiskSpace();
    EXPECT_EQ(m_log.takeEvents().size(), 1u);

    // Enough space, no answer, or the setting lowered: no event.
    freeMb = 1024;
    advance(std::chrono::hours(3));
    e.CheckDiskSpace();
    freeMb = 0;
    advance(std::chrono::hours(3));
    e.CheckDiskSpace();
    freeMb = 512;
    m_ini.writeInteger("General", "MinDiskSpace", 500);
    advance(std::chrono::hours(3));
    e.CheckDiskSpace();
    EXPECT_TRUE(m_log.takeEvents().empty());
}

// Retention by free space: the oldest unmarked recordings go until the disk is above MinFreePercent again;
// their records stay with the file name emptied and a note; a marked one and one younger than 24 hours
// are never touched; one event per episode.
TEST_F(EventsTest, LowFreeSpaceDeletesTheOldestUnmarkedRecordingsOnly) {
    // The injected disk is 100 units with 8 free, plus one for each listed recording whose file is
    // gone. The marked record is passed over, and removing oldest and second brings free space to
    // 10 %, so third stays. young starts today at 10:15, after the 09:30 clock, so it is under 24
    // hours old.
    m_ini.writeInteger("General", "MinFreePercent", 10);
    const TKytRecord marked = addRecord(ctIncoming, "5550001", "2024/05/20");
    TKytRecord flagged = marked;
    flagged.FLAG = true;
    ASSERT_TRUE(m_database->UpdateRecordNote(flagged));
    const TKytRecord oldest = addRecord(ctIncoming, "5550002", "2024/05/21");
    const TKytRecord second = addRecord(ctIncoming, "5550003", "2024/05/22");
    const TKytRecord third = addRecord(ctIncoming, "5550004", "2024/05/23");
    const TKytRecord young = addRecord(ctIncoming, "5550005", "2024/05/27");  // 09:30 now: 10:15 is in the future
    // The disk is 100 units; 8 free, and each deleted recording frees one.
    auto present = [&](const TKytRecord& r) { return fs::exists(recordingPath(r)); };
    TEventsThread& e = events([&](TEventsThread::Setup& s) {
        s.diskSpace = [&](const std::string&) {
            std::uint64_t free = 8;
            for (const TKytRecord* r : {&marked, &oldest, &second, &third, &young}) free += present(*r) ? 0 : 1;
            return std::optional<TDiskSpace>(TDiskSpace{free, 100});
        };
    });
    e.FreeDiskSpace();
    EXPECT_TRUE(present(marked));
    EXPECT_FALSE(present(oldest));
    EXPECT_FALSE(present(second));
    EXPECT_TRUE(present(third));  // 10 % reached after two
    EXPECT_TRUE(present(young));
    EXPECT_EQ(recordCount(), 5);
    // The deleted recordings keep their records: the file name is emptied and this note is stored.
    EXPECT_EQ(recordCount("SOUNDFNAME = '' AND \"DESC\" = 'Yer açmak için silindi'"), 2);
    auto events = m_log.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first.rfind("Yer açmak için 2 kayıt dosyası", 0), 0u) << events[0].first;

    // Still low with only a young recording and a marked one left: a warning, once; nothing deleted.
    fs::remove(recordingPath(third));  // made room elsewhere, then lost it again:
    // With third gone, 8 + 3 = 11 units are free, below 50 %. Only the marked and the young
    // recording remain, so nothing can go. Two calls give one warning line and no event.
    m_ini.writeInteger("General", "MinFreePercent", 50);
    e.FreeDiskSpace();
    e.FreeDiskSpace();
    EXPECT_TRUE(present(marked));
    EXPECT_TRUE(present(young));
    EXPECT_TRUE(m_log.takeEvents().empty());
    EXPECT_EQ(startingWith(m_log.take(), "W* Veri diskindeki boş alan % 11, en az % 50 olmalı; silinebilecek").size(),
              1u);
}

TEST_F(EventsTest, DiskSpaceOfARealFolder) {
    // Against a real folder: the total is positive and the free part never exceeds it, while a
    // folder that does not exist gives no answer.
    const auto space = TEventsThread::queryDiskSpace(m_data);
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(space->totalBytes, 0u);
    EXPECT_LE(space->freeBytes, space->totalBytes);
    EXPECT_FALSE(TEventsThread::queryDiskSpace(m_data + "/missing").has_value());
}

// ---- system events -------------------------------------------------------------------------------------

TEST_F(EventsTest, SystemEventMailFollowsPosition6) {
    // The first event is sent while position 6 is off, so it is never mailed. With position 6 on,
    // an empty subject becomes "Sistem olayı" and a given one is used as is. Each mail has a text
    // part and an HTML part only.
    SmtpTestServer server;
    useServer(server);
    TEventsThread& e = started();
    e.SystemEventMail("Sistem duruyor", "");
    setParms([](TGeneralParms& p) { p.EMAIL_RULES = "0000010"; });
    e.SystemEventMail("Veri dizinindeki boş alan 512 MB(% 5)", "");
    e.SystemEventMail("Disk dolu", "Kovan Disk boşluğu");
    const auto files = server.received(2);
    ASSERT_EQ(files.size(), 2u);
    std::vector<std::string> subjects;
    for (const std::string& f : files) {
        const test::ReceivedMail mail = test::readReceivedMail(f);
        ASSERT_TRUE(mail.ok) << mail.error;
        subjects.push_back(mail.header("subject"));
        EXPECT_EQ(mail.parts.size(), 2u);
    }
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects[0], std::string(kSubjectHead) + " - < Kovan Disk boşluğu >");
    EXPECT_EQ(subjects[1], std::string(kSubjectHead) + " - < Sistem olayı >");
    EXPECT_TRUE(e.flush(60s));
    EXPECT_EQ(server.received(3, 1s).size(), 2u);  // the one before position 6 was set never went
}

// ---- announcements -------------------------------------------------------------------------------------

TEST_F(EventsTest, AnnouncementConversionRunsOnTheThreadForEveryRequest) {
    // Both requests are queued before start(), and each carries its own path, while
    // conversionPath() reports the last one set. Once the thread runs, both .res files exist and
    // the temporary file is gone.
    const std::string res = m_data + "/RES";
    writeRecording(res + "/Karsilama.wav", 600);
    writeRecording(res + "/Uyari.wav", 900);
    TEventsThread& e = events();
    // Both requests wait before the thread runs: each carries its own path.
    ASSERT_TRUE(e.ConvertAnnouncement(res + "/Karsilama.wav"));
    ASSERT_TRUE(e.ConvertAnnouncement(res + "/Uyari.wav"));
    EXPECT_EQ(e.conversionPath(), res + "/Uyari.wav");
    ASSERT_TRUE(e.start());
    ASSERT_TRUE(e.flush(60s));
    for (const char* name : {"Karsilama", "Uyari"}) {
        const std::string file = res + "/" + name + ".res";
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_NEAR(static_cast<double>(fs::file_size(file)), 22050.0, 400.0);  // one second, 8-bit
    }
    EXPECT_FALSE(fs::exists(res + "/Karsilama.tmp"));
}

TEST_F(EventsTest, ConversionMessageWithoutPathUsesTheConversionPath) {
    // A convert message with no path uses the conversion path. While that path is empty, a debug
    // error is logged and the converter is not called, so only the later path reaches it.
    std::vector<std::string> converted;
    TEventsThread& e = started([&](TEventsThread::Setup& s) {
        s.convert = [&](const std::string& path) {
            converted.push_back(path);
            return true;
        };
    });
    ASSERT_TRUE(e.post(kMsgConvertRecord));
    ASSERT_TRUE(e.flush(60s));
    EXPECT_EQ(startingWith(m_log.take(), "D* Error on Convert Record").size(), 1u);
    e.setConversionPath("/x/RES/Yeni.wav");
    ASSERT_TRUE(e.post(kMsgConvertRecord));
    ASSERT_TRUE(e.flush(60s));
    EXPECT_EQ(converted, std::vector<std::string>{"/x/RES/Yeni.wav"});
}

// ---- the thread ----------------------------------------------------------------------------------------

TEST_F(EventsTest, ThreadMarksCleanShutDownAndDeletesOldRecordingsAtStart) {
    // The clock is 2024/05/27, so 30 days keep 2024/05/01 and delete 2024/04/01 at start. While
    // running, CleanShutDown is 0. After stop() it is 1, and posting, flushing and a second start
    // are refused.
    setParms([](TGeneralParms& p) { p.FILE_KEEPING_DURATION = 30; });
    const TKytRecord old = addRecord(ctIncoming, "5551234", "2024/04/01");
    const TKytRecord recent = addRecord(ctIncoming, "5551234", "2024/05/01");
    m_ini.writeInteger("General", "CleanShutDown", 1);
    TEventsThread& e = started();
    EXPECT_TRUE(e.running());
    EXPECT_EQ(TZelIni(m_ini.path()).readInteger("General", "CleanShutDown", -1), 0);
    EXPECT_EQ(recordCount(), 1);
    EXPECT_FALSE(fs::exists(recordingPath(old)));
    EXPECT_TRUE(fs::exists(recordingPath(recent)));
    EXPECT_FALSE(e.start());

    e.stop();
    EXPECT_FALSE(e.running());
    EXPECT_EQ(TZelIni(m_ini.path()).readInteger("General", "CleanShutDown", -1), 1);
    EXPECT_FALSE(e.postNewRecord(recent.ID));
    EXPECT_FALSE(e.flush(1s));
    e.stop();  // again: nothing happens
}

TEST_F(EventsTest, TimerTicksRunTheScheduledWork) {
    // The disk query runs on the thread, hence the atomic counter. Each poll moves the clock three
    // hours, so every 20 ms tick finds a check due.
    std::atomic<int> checks{0};
    TEventsThread& e = events([&](TEventsThread::Setup& s) {
        s.tickInterval = 20ms;
        s.diskSpace = [&](const std::string&) {
            ++checks;
            return std::optional<TDiskSpace>();
        };
    });
    ASSERT_TRUE(e.start());
    // Every tick is a check once three hours of the injected clock have passed.
    EXPECT_TRUE(waitFor([&] {
        advance(std::chrono::hours(3));
        return checks.load() >= 3;
    }));
}

TEST_F(EventsTest, RequiredSetup) {
    // The constructor refuses a setup without a logger, database or parameters.
    EXPECT_THROW(events([](TEventsThread::Setup& s) { s.logger = nullptr; }), std::invalid_argument);
    EXPECT_THROW(events([](TEventsThread::Setup& s) { s.database = nullptr; }), std::invalid_argument);
    EXPECT_THROW(events([](TEventsThread::Setup& s) { s.parms = nullptr; }), std::invalid_argument);
}

// ---- in the service ------------------------------------------------------------------------------------

TEST(EventsInService, MainThreadRunsTheEventsThreadAndRoutesLogEventsToIt) {
    SmtpTestServer server;
    ASSERT_TRUE(server.running()) << server.error();
    test::ScratchDir home;
    const std::string data = (home.path() / "Data").string();
    {
        // The parameters are saved and the database closed before TMainThread opens the same data
        // folder. Position 6 turns on event mails.
        TLogger logger("", kLogNothing);
        TDatabase database(logger, data);
        TGeneralParms parms;
        ASSERT_TRUE(database.LoadSysParms(parms));
        parms.SERVER_NAME = kServerName;
        parms.NOTIFY_TO = kNotifyTo;
        parms.EMAIL_RULES = "0000010";
        parms.SMTP_HOST = "127.0.0.1";
        parms.SMTP_PORT = server.portText();
        parms.SMTP_USER = SmtpTestServer::kUser;
        parms.SMTP_PASSWORD = SmtpTestServer::kPassword;
        ASSERT_TRUE(database.SaveGParms(parms));
    }
    const std::string ini = (home.path() / "Kovan.INI").string();
    {
        TMainThread main(ProgramPaths(home.path().string()), makeServiceParts(), false);
        ASSERT_NE(main.eventsThread(), nullptr);
        EXPECT_TRUE(main.eventsThread()->flush(60s));
        EXPECT_TRUE(main.eventsThread()->running());
        EXPECT_EQ(TZelIni(ini).readInteger("General", "CleanShutDown", -1), 0);

        // A logger event is routed to the events thread. With the real connection check, it either
        // arrives as mail or the mailer logs that there is no internet connection.
        main.logger().event("Deneme olayı", "Deneme");
        // Sent, or refused for want of a network connection: either way the mailer got it.
        const auto log = data + "/Kovan.LOG";
        EXPECT_TRUE(waitFor([&] {
            if (!server.received(1, 0s).empty()) return true;
            std::ifstream in(log);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            return text.find("Internet bağlantınızı kontrol ediniz.") != std::string::npos;
        }));
        const auto files = server.received(1, 0s);
        if (!files.empty()) {
            const test::ReceivedMail mail = test::readReceivedMail(files[0]);
            ASSERT_TRUE(mail.ok) << mail.error;
            EXPECT_EQ(mail.header("subject"), std::string(kSubjectHead) + " - < Deneme >");
            EXPECT_NE(mail.part("text/html")->text.find("Deneme olayı"), std::string::npos);
        }
        main.requestStop();
        main.waitForEnd();
    }
    // Stopping the main thread stops the events thread, which writes the clean-shutdown mark.
    EXPECT_EQ(TZelIni(ini).readInteger("General", "CleanShutDown", -1), 1);
}

}  // namespace
}  // namespace kovan
