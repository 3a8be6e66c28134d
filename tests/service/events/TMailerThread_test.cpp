/*
 * Runs the mail thread end to end against a local SMTP test server and checks the outcomes it
 * gives. Each fixture test builds a TMailerThread from a TMailerSetup whose settings, record
 * store, phone book and connectivity flag live in MailerTest. It then queues single mails,
 * record-on-request mails or SMTP tests, and checks three things: the (forTest, code) pairs handed
 * to reply callbacks, the mails the server saved, and the logger's display lines. LogLines and
 * Outcomes gather output from other threads under a mutex and condition variable so tests can
 * block until it arrives. The fixture's member order makes the mailer go first, before everything
 * it reads.
 */
#include "service/events/TMailerThread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/audio/GsmWaveWriter.h"
#include "common/audio/Gsm610Encoder.h"
#include "common/audio/WaveReader.h"
#include "service/db/TDatabase.h"
#include "service/events/RecordDetails.h"
#include "service/events/TDatabaseMailRecords.h"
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
using test::SmtpTestServer;

// Server name the mailer puts into subjects after "Sunucu:", so expected subjects spell it out.
constexpr const char* kServerName = "KOVAN-TEST";
constexpr const char* kNotifyTo = "admin@example.test";
// The Turkish product address holds an '&', which lets tests check that the HTML footer writes it
// as "&amp;".
constexpr const char* kProductTr = "https://urun.example.org/kovan?dil=tr&x=1";
constexpr const char* kProductEn = "https://product.example.org/kovan";

// Log lines as the display output gets them ("E* text"), from the logger thread.
class LogLines {
public:
    // Registering the display callback here means every logged line, including debug "D*" lines
    // once the level below is set, is appended and announced to waiters. The logger runs the
    // callback on its own thread, so the vector is only touched under m_lock.
    explicit LogLines(TLogger& logger) {
        logger.open(false);
        logger.setDisplayOutput([this](const std::string& line) {
            std::lock_guard lock(m_lock);
            m_lines.push_back(line);
            m_changed.notify_all();
        });
        logger.setDisplayLevel(kLogDebug);
    }
    // Waits for a line that starts with `prefix`.
    bool waitFor(const std::string& prefix, std::chrono::seconds timeout = 60s) {
        // One matching line is enough; lines logged before the call count too, because the
        // predicate scans the whole list.
        return waitForCount(prefix, 1, timeout);
    }
    // Waits until `count` lines start with `prefix`.
    bool waitForCount(const std::string& prefix, std::size_t count, std::chrono::seconds timeout = 60s) {
        std::unique_lock lock(m_lock);
        // The predicate is rechecked on each notify and once on entry, so returns false only if
        // the timeout passes with fewer than `count` matching lines; counts are cumulative, which
        // is why fault tests pass a growing total.
        return m_changed.wait_for(lock, timeout, [&] { return countLocked(prefix) >= count; });
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(m_lock);
        // Returns a copy so callers can loop over it while the logger thread keeps appending.
        return m_lines;
    }
    // Substring search over every line so far, used to prove a secret never reached the log.
    bool anyContains(const std::string& text) {
        std::lock_guard lock(m_lock);
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

private:
    // rfind(prefix, 0) == 0 is a starts-with test; the caller must already hold m_lock.
    std::size_t countLocked(const std::string& prefix) const {
        return static_cast<std::size_t>(std::count_if(
            m_lines.begin(), m_lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// Outcomes handed to replies, in arrival order.
class Outcomes {
public:
    // The returned closure captures `this` and the tag, so this object must outlive any mailer
    // that may still call it; the fixture declares m_outcomes before m_mailer so the mailer is
    // destroyed first.
    TMailReply reply(const std::string& tag) {
        return [this, tag](int forTest, int code) {
            std::lock_guard lock(m_lock);
            m_got.push_back({tag, forTest, code});
            m_changed.notify_all();
        };
    }
    struct Outcome {
        std::string tag;
        int forTest;
        int code;
    };
    // True once at least `count` outcomes of any tag have arrived, false on timeout.
    bool waitCount(std::size_t count, std::chrono::seconds timeout = 60s) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return m_got.size() >= count; });
    }
    std::vector<Outcome> got() {
        std::lock_guard lock(m_lock);
        return m_got;
    }
    // Waits for the outcome of one request.
    Outcome of(const std::string& tag, std::chrono::seconds timeout = 60s) {
        std::unique_lock lock(m_lock);
        const Outcome* found = nullptr;
        m_changed.wait_for(lock, timeout, [&] {
            for (const Outcome& o : m_got)
                if (o.tag == tag) found = &o;
            return found != nullptr;
        });
        // The pointer into m_got is dereferenced while the lock is still held, so no append can
        // move the vector under it.
        return found ? *found : Outcome{"(none)", -99, -99};
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Outcome> m_got;
};

// Records kept in memory, with the store's rule for the latest microphone recording.
class MemoryRecords : public IMailRecords {
public:
    // dataFolder must be the same folder the mailer's settings name, so paths this object gives
    // match where recordings are written.
    explicit MemoryRecords(std::string dataFolder) : m_dataFolder(std::move(dataFolder)) {}

    void add(const TKytRecord& record) { m_records.push_back(record); }
    // A non-empty message makes every later lookup throw it; passing an empty string switches the
    // failure off again.
    void failWith(const std::string& message) { m_failure = message; }
    std::vector<int32_t> asked() const { return m_asked; }

    // The id is noted before the failure check, so failed lookups are counted as asked too.
    std::unique_ptr<TKytRecord> getRecord(int32_t id) override {
        m_asked.push_back(id);
        if (!m_failure.empty()) throw std::runtime_error(m_failure);
        // For the latest-microphone request, picks the highest ID among microphone records; with
        // none, latest stays -1 and the search below finds nothing, so the mailer sees nullptr and
        // logs the record as not found.
        if (id == kLatestMicrophoneRecord) {
            int32_t latest = -1;
            for (const TKytRecord& r : m_records)
                if (r.TYPE == ctMicrophone) latest = std::max(latest, r.ID);
            id = latest;
        }
        for (const TKytRecord& r : m_records)
            if (r.ID == id) return std::make_unique<TKytRecord>(r);
        return nullptr;
    }
    std::string recordingPath(const TKytRecord& record) const override {
        // Uses recordingFile with the data folder, so files written through this path are where
        // the mailer looks for attachments.
        return recordingFile(m_dataFolder, record);
    }

private:
    std::string m_dataFolder;
    std::vector<TKytRecord> m_records;
    std::vector<int32_t> m_asked;  // mail thread only
    std::string m_failure;
};

// Channel, start time, duration and description are fixed; only the id, type, number and date vary
// by test. The sound file name "<id>.wav" becomes the attachment's filename, e.g. id 1234 gives
// "1234.wav".
TKytRecord makeRecord(int32_t id, int32_t type, const std::string& number, const std::string& date) {
    TKytRecord r;
    r.ID = id;
    r.CH_ID = 1;
    r.TYPE = type;
    r.NUMBER = number;
    r.STARTDATE = date;
    r.STARTTIME = "14:05:09";
    r.DURATION = "00:00:01";
    r.DESC = "Sipariş görüşmesi";
    r.SoundFName = std::to_string(id) + ".wav";
    return r;
}

// A real recording: one second of a tone, GSM 6.10 in WAVE, as the channel writes it.
void writeRecording(const std::string& path, double hz = 1000) {
    // The channel's date folders may not exist yet in a fresh scratch home.
    fs::create_directories(fs::path(path).parent_path());
    auto writer = audio::GsmWaveWriter::createFile(path);
    // An ASSERT inside this void helper only returns from the helper; the calling test keeps
    // running and just records the failure.
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->open());
    audio::Gsm610Encoder encoder([&](std::span<const std::uint8_t> block) { writer->write(block); });
    // 22050 samples at 22050 Hz is one second of tone at amplitude 10000.
    encoder.write(test::sineWave(hz, 22050, 22050, 10000));
    // Flushing pushes out the last partial GSM block before the writer closes and finalises the
    // file.
    encoder.flush();
    ASSERT_TRUE(writer->close());
}

// Writes exactly `size` bytes of filler in 64 KiB pieces; 0 gives an empty file. For 1048575 bytes
// that is 15 full pieces and one of 65535.
void writeFileOfSize(const std::string& path, std::size_t size) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string chunk(65536, 'k');
    for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

class MailerTest : public ::testing::Test {
protected:
    // Host, user and password point at the loopback test server; the port is set per test by
    // useServer or setParms, because each server picks its own port.
    void SetUp() override {
        m_parms.SERVER_NAME = kServerName;
        m_parms.NOTIFY_TO = kNotifyTo;
        m_parms.SMTP_HOST = "127.0.0.1";
        m_parms.SMTP_USER = SmtpTestServer::kUser;
        m_parms.SMTP_PASSWORD = SmtpTestServer::kPassword;
        // Same Data folder that m_records was built with, so both sides agree on recording paths.
        m_parms.dataFolder = (m_home.path() / "Data").string();
        fs::create_directories(m_parms.dataFolder);
    }

    // Points the mail settings at the server.
    void useServer(const SmtpTestServer& server) {
        // A server that failed to start stops this helper with its error text, before a port is
        // written into the settings.
        ASSERT_TRUE(server.running()) << server.error();
        setParms([&](TGeneralParms& p) { p.SMTP_PORT = server.portText(); });
    }
    // The mailer thread reads settings through the generalParms callback while tests change them
    // between requests, so both sides take m_parmsLock.
    void setParms(const std::function<void(TGeneralParms&)>& change) {
        std::lock_guard lock(m_parmsLock);
        change(m_parms);
    }

    TMailerSetup setup() {
        TMailerSetup s;
        // Each call returns a copy taken under the lock, so a request sees the settings as they
        // stood when the mailer read them, not when it was queued.
        s.generalParms = [this] {
            std::lock_guard lock(m_parmsLock);
            return m_parms;
        };
        s.records = &m_records;
        s.phoneBook = &m_book;
        // Read on every check, so a test can drop or restore the connection while the mailer runs.
        s.isConnected = [this] { return m_connected.load(); };
        s.productUrlTr = kProductTr;
        s.productUrlEn = kProductEn;
        return s;
    }
    TMailerThread& mailer(TMailerSetup s) {
        // Assigning the new mailer destroys any earlier one, after the new one has been built.
        m_mailer = std::make_unique<TMailerThread>(m_logger, std::move(s));
        return *m_mailer;
    }
    TMailerThread& startedMailer() {
        TMailerThread& m = mailer(setup());
        // Non-fatal on purpose: the test goes on and later checks show what the failed start
        // caused.
        EXPECT_TRUE(m.start());
        return m;
    }
    std::string recordingPath(const TKytRecord& r) { return m_records.recordingPath(r); }

    // Declared first so the scratch home outlives every member that writes under it.
    test::ScratchDir m_home;
    TLogger m_logger{"", kLogNothing};
    // Must follow m_logger, since its constructor opens the logger and hooks its display output.
    LogLines m_log{m_logger};
    std::mutex m_parmsLock;
    TGeneralParms m_parms;  // guarded by m_parmsLock
    // Built from m_home, which is why m_home is declared above it.
    MemoryRecords m_records{(m_home.path() / "Data").string()};
    TPhoneBook m_book;
    std::atomic<bool> m_connected{true};
    Outcomes m_outcomes;
    std::unique_ptr<TMailerThread> m_mailer;  // last: stopped before the rest goes
};

// ---- message content -----------------------------------------------------------------------------------

TEST_F(MailerTest, AfterCallMailWithRecordingCarriesListenFooterAndDecodableWave) {
    SmtpTestServer server;
    useServer(server);
    // An incoming call record; recordDetails with a phone book name gives the HTML body.
    const TKytRecord record = makeRecord(1234, ctIncoming, "02125550000", "2009/03/27");
    const std::string wav = recordingPath(record);
    writeRecording(wav);
    const auto original = test::fileBytes(wav);
    const std::string subject = "Kovan Otomatik Mesaj. Sunucu:KOVAN-TEST - < Şükrü Öğün Çağrısı >";
    const std::string body = recordDetails(record, "Ayşe Işık");

    TMailerThread& m = startedMailer();
    // The fifth argument is false, so the recording is not to be deleted after sending; checked at
    // the end.
    ASSERT_TRUE(m.QueueMail(kNotifyTo, subject, m_outcomes.reply("after-call"), false, wav, body));
    const auto outcome = m_outcomes.of("after-call");
    EXPECT_EQ(outcome.forTest, 0);
    EXPECT_EQ(outcome.code, 1);  // kind 1: sent

    const auto files = server.received(1);
    ASSERT_EQ(files.size(), 1u);
    const test::ReceivedMail mail = test::readReceivedMail(files[0]);
    ASSERT_TRUE(mail.ok) << mail.error;
    EXPECT_EQ(mail.header("defects"), "0");
    EXPECT_EQ(mail.header("content_type"), "multipart/mixed");
    EXPECT_EQ(mail.header("charset"), "iso-8859-9");
    EXPECT_EQ(mail.header("subject"), subject);
    // The encoded form is a MIME encoded word, base64 in ISO-8859-9, because the subject holds
    // Turkish letters.
    EXPECT_EQ(mail.header("raw_subject").rfind("=?ISO-8859-9?B?", 0), 0u) << mail.header("raw_subject");
    EXPECT_EQ(mail.header("from"), SmtpTestServer::kUser);
    EXPECT_EQ(mail.header("reply_to"), SmtpTestServer::kUser);
    EXPECT_EQ(mail.header("to"), kNotifyTo);
    EXPECT_FALSE(mail.header("date").empty());

    // Parts come in a fixed order: an empty text/plain part, the HTML document, then the
    // attachment.
    ASSERT_EQ(mail.parts.size(), 3u);
    EXPECT_EQ(mail.parts[0].contentType, "text/plain");
    EXPECT_EQ(mail.parts[0].charset, "iso-8859-9");
    EXPECT_TRUE(mail.parts[0].bytes.empty());
    EXPECT_EQ(mail.parts[1].contentType, "text/html");
    EXPECT_EQ(mail.parts[1].charset, "iso-8859-9");
    // Head, body, listen footer (chosen because the attachment ends in .wav) and tail, joined by
    // CRLF; the '&' of the product address comes out as "&amp;".
    const std::string expectedHtml =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=ISO-8859-9\"></head><body>\r\n" +
        body +
        "\r\n<br><br><br>Bu mesaj <span style='color:#FF6600; font-weight:bold'>Kovan</span> tarafından "
        "yollanmıştır. Lütfen ekteki dosyayı dinleyiniz.<br>Ayrıntılı bilgi için lütfen <a "
        "href=\"https://urun.example.org/kovan?dil=tr&amp;x=1\">tıklayın</a>.<br><br>\r\n</body></html>";
    EXPECT_EQ(mail.parts[1].text, expectedHtml);
    // The Turkish letters travel as single ISO-8859-9 bytes.
    const std::string htmlBytes(mail.parts[1].bytes.begin(), mail.parts[1].bytes.end());
    EXPECT_NE(htmlBytes.find("Ay\xFE"
                             "e I\xFE\xFDk"),
              std::string::npos);

    const test::MailPart& attachment = mail.parts[2];
    EXPECT_EQ(attachment.contentType, "audio/wav");
    EXPECT_EQ(attachment.disposition, "attachment");
    EXPECT_EQ(attachment.filename, "1234.wav");
    // The attachment must be byte-for-byte the file on disk, not re-encoded.
    EXPECT_EQ(attachment.bytes, original);
    test::ScratchDir out;
    ASSERT_TRUE(test::writeFileBytes(out.file("got.wav"), attachment.bytes));
    audio::WaveReader reader;
    ASSERT_TRUE(reader.open(out.file("got.wav"))) << reader.errorText();
    EXPECT_EQ(reader.info().formatTag, audio::kGsmFormatTag);
    EXPECT_EQ(reader.info().sampleRate, 22050u);
    std::vector<std::int16_t> pcm(reader.info().frames);
    ASSERT_EQ(reader.readMono(pcm), pcm.size());
    EXPECT_GE(pcm.size(), 22050u);
    // Measures the tone on samples 2000 to 18000, away from the start and end of the recording,
    // and allows 5 Hz either side of 1000.
    EXPECT_NEAR(test::toneFrequency(std::span(pcm).subspan(2000, 16000), 22050), 1000.0, 5.0);

    // The envelope shows the mailer logged in with AUTH LOGIN and used the account as the sender.
    const auto envelope = SmtpTestServer::envelope(files[0]);
    EXPECT_EQ(envelope.at("auth_mechanism"), "LOGIN");
    EXPECT_EQ(envelope.at("auth_login"), SmtpTestServer::kUser);
    EXPECT_EQ(envelope.at("mail_from"), SmtpTestServer::kUser);
    EXPECT_TRUE(fs::exists(wav));  // not marked for deletion
}

TEST_F(MailerTest, ReportMailCarriesPlainFooterAndItsFileIsDeletedAfterSending) {
    SmtpTestServer server;
    useServer(server);
    // Report files are named with a long digit stamp; the attachment keeps that name.
    const std::string csv = m_home.file("20090330120000123.csv");
    {
        std::ofstream out(csv, std::ios::binary);
        out << "\"KANAL ADI\",\"TİPİ\"\r\n\"Gelen\",\"[123]\"\r\n";
    }
    const auto original = test::fileBytes(csv);
    TMailerThread& m = startedMailer();
    // True marks the file for deletion once the mail has been handled; the body is empty.
    ASSERT_TRUE(m.QueueMail(kNotifyTo, "Kovan Otomatik Mesaj. Sunucu:KOVAN-TEST - < Günlük Rapor >",
                            m_outcomes.reply("report"), true, csv, ""));
    EXPECT_EQ(m_outcomes.of("report").code, 1);
    // By the time the outcome arrives, the report file has already been removed.
    EXPECT_FALSE(fs::exists(csv));

    const auto files = server.received(1);
    ASSERT_EQ(files.size(), 1u);
    const test::ReceivedMail mail = test::readReceivedMail(files[0]);
    ASSERT_TRUE(mail.ok) << mail.error;
    const test::MailPart* html = mail.part("text/html");
    ASSERT_NE(html, nullptr);
    EXPECT_NE(html->text.find("tarafından yollanmıştır. Ayrıntılı bilgi için lütfen"), std::string::npos);
    // A CSV attachment gets the plain footer, with no request to listen.
    EXPECT_EQ(html->text.find("dinleyiniz"), std::string::npos);
    const test::MailPart* report = mail.part("text/csv");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->filename, "20090330120000123.csv");
    EXPECT_EQ(report->bytes, original);
}

TEST_F(MailerTest, HtmlDocumentChoosesFooterByAttachmentAndLanguage) {
    struct Case {
        const char* language;
        const char* attachment;
        const char* footerPart;  // a piece only the expected footer has
        const char* url;
    };
    // The footer depends on whether the attachment is a wave file and on the language. The ".WAV"
    // row shows the extension check ignores case. "/x/wav" shows a name without a dot does not
    // count. An empty language falls back to English.
    const Case cases[] = {
        {"tr", "/x/12.wav", "tarafından yollanmıştır. Lütfen ekteki dosyayı dinleyiniz.<br>", kProductTr},
        {"tr", "/x/12.WAV", "Lütfen ekteki dosyayı dinleyiniz.", kProductTr},
        {"tr", "/x/rapor.csv", "tarafından yollanmıştır. Ayrıntılı bilgi için lütfen <a", kProductTr},
        {"tr", "", "tarafından yollanmıştır. Ayrıntılı bilgi için lütfen <a", kProductTr},
        {"tr", "/x/wav", "tarafından yollanmıştır. Ayrıntılı bilgi için lütfen <a", kProductTr},
        {"en", "/x/12.wav", "</span>. Please listen to the attached recording.<br>Click <a", kProductEn},
        {"en", "/x/rapor.csv", "</span>. Click <a", kProductEn},
        {"", "", "</span>. Click <a", kProductEn},
    };
    for (const Case& c : cases) {
        TMailerSetup s = setup();
        s.language = c.language;
        // HtmlDocument is called without starting the thread, so no server is needed here.
        TMailerThread m(m_logger, s);
        const std::string doc = m.HtmlDocument("Gövde<br>metni", c.attachment);
        SCOPED_TRACE(std::string(c.language) + " " + c.attachment);
        EXPECT_NE(doc.find(c.footerPart), std::string::npos) << doc;
        // The Turkish address is compared in its escaped form, the English one as is.
        const std::string url =
            std::string(c.url) == kProductTr ? "https://urun.example.org/kovan?dil=tr&amp;x=1" : c.url;
        EXPECT_NE(doc.find("<a href=\"" + url + "\">"), std::string::npos) << doc;
        // Four lines: head, body, footer, tail.
        const std::string head =
            "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
            "charset=ISO-8859-9\"></head><body>";
        EXPECT_EQ(doc.rfind(head + "\r\nGövde<br>metni\r\n<br><br><br>", 0), 0u) << doc;
        const std::string tail = "<br><br>\r\n</body></html>";
        ASSERT_GE(doc.size(), tail.size());
        EXPECT_EQ(doc.substr(doc.size() - tail.size()), tail);
        // Three newlines give exactly four lines, since the body passed in holds none.
        EXPECT_EQ(std::count(doc.begin(), doc.end(), '\n'), 3);
    }
}

// ---- kind 3: a recording on request ----------------------------------------------------------------------

TEST_F(MailerTest, RecordRequestForLatestMicrophoneRecordingAttachesTheNewestOne) {
    SmtpTestServer server;
    useServer(server);
    // The service's own database decides which recording is the latest microphone one.
    TDatabase database(m_logger, m_parms.dataFolder);
    TDatabaseMailRecords records(database);
    TKytRecord older = makeRecord(0, ctMicrophone, "", "2009/03/26");
    TKytRecord newest = makeRecord(0, ctMicrophone, "", "2009/03/27");
    TKytRecord call = makeRecord(0, ctIncoming, "5551234", "2009/03/25");  // stored last: the highest id
    double hz = 500;
    // Each record gets its own tone (500, 1000, 1500 Hz), so the three recording files differ and
    // the attached bytes show which one was chosen.
    for (TKytRecord* r : {&older, &newest, &call}) {
        r->SoundFName = ".wav";
        ASSERT_TRUE(database.AddRecord(*r));
        writeRecording(records.recordingPath(*r), hz);
        hz += 500;
    }
    // The incoming call has the highest id, so choosing it would mean the type filter was ignored.
    ASSERT_GT(call.ID, newest.ID);
    ASSERT_GT(newest.ID, older.ID);
    const auto newestBytes = test::fileBytes(records.recordingPath(newest));
    ASSERT_NE(newestBytes, test::fileBytes(records.recordingPath(older)));
    ASSERT_NE(newestBytes, test::fileBytes(records.recordingPath(call)));

    TMailerSetup s = setup();
    s.records = &records;
    TMailerThread m(m_logger, s);  // goes before the database does
    ASSERT_TRUE(m.start());
    // A record request is three fields split by byte 0x04: recipients, the user's note and the
    // record id text.
    const std::string request = std::string("bir@example.test, iki@example.test") + '\x04' +
                                "Dinlemeniz için: ğüşıöç" + '\x04' + "2147483647";
    ASSERT_TRUE(m.QueueRecordMail(request, m_outcomes.reply("latest")));
    const auto outcome = m_outcomes.of("latest");
    EXPECT_EQ(outcome.forTest, 0);
    // A record request that was sent answers 0, unlike a single mail, which answers 1.
    EXPECT_EQ(outcome.code, 0);

    const auto files = server.received(1);
    ASSERT_EQ(files.size(), 1u);
    const test::ReceivedMail mail = test::readReceivedMail(files[0]);
    ASSERT_TRUE(mail.ok) << mail.error;
    // A microphone recording has no number, so nothing follows the dash in the subject.
    EXPECT_EQ(mail.header("subject"), "Kovan E-Posta ile yollama. Sunucu:KOVAN-TEST - ");
    EXPECT_EQ(mail.header("reply_to"), SmtpTestServer::kUser);
    const test::MailPart* wave = mail.part("audio/wav");
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->filename, std::to_string(newest.ID) + ".wav");
    EXPECT_EQ(wave->bytes, newestBytes);
    const test::MailPart* html = mail.part("text/html");
    ASSERT_NE(html, nullptr);
    const std::string expectedBody =
        "Dinlemeniz için: ğüşıöç<br><br>" + recordDetails(newest, "") + "<br><br>";
    EXPECT_NE(html->text.find("<body>\r\n" + expectedBody + "\r\n"), std::string::npos) << html->text;
    EXPECT_NE(html->text.find("Lütfen ekteki dosyayı dinleyiniz."), std::string::npos);
    // The two recipients arrive as separate envelope addresses without the space that followed the
    // comma.
    EXPECT_EQ(SmtpTestServer::envelope(files[0]).at("rcpt_tos"), "bir@example.test,iki@example.test");
    EXPECT_TRUE(
        m_log.waitFor("H*  E-Posta İle Yolla tetiklendi. Kayıt Numarası :" + std::to_string(newest.ID)));
}

TEST_F(MailerTest, RecordMailSubjectNamesTheCallersPhoneBookEntry) {
    SmtpTestServer server;
    useServer(server);
    auto entry = std::make_unique<TPBEntry>();
    entry->ID = 3;
    entry->setName("Ali Çelik");
    entry->addNumber("5321234567");
    m_book.addEntry(std::move(entry));
    // The record's number has surrounding spaces and a leading zero that the phone book entry
    // lacks, yet the subject still names that entry.
    TKytRecord call = makeRecord(5, ctIncoming, " 05321234567 ", "2009/03/27");
    m_records.add(call);
    writeRecording(recordingPath(call));

    TMailerThread& m = startedMailer();
    // The note is the user's text: an apostrophe or a bracket in it is just a character.
    const std::string note = "Ali'nin [ilk {kaydı";
    ASSERT_TRUE(m.QueueRecordMail(std::string("bir@example.test") + '\x04' + note + '\x04' + "5",
                                  m_outcomes.reply("5")));
    EXPECT_EQ(m_outcomes.of("5").code, 0);
    const auto files = server.received(1);
    ASSERT_EQ(files.size(), 1u);
    const test::ReceivedMail mail = test::readReceivedMail(files[0]);
    EXPECT_EQ(mail.header("subject"), "Kovan E-Posta ile yollama. Sunucu:KOVAN-TEST - Ali Çelik");
    const test::MailPart* html = mail.part("text/html");
    ASSERT_NE(html, nullptr);
    EXPECT_NE(html->text.find("Rehber Adı       : Ali Çelik<br>"), std::string::npos);
    EXPECT_NE(html->text.find("<body>\r\n" + note + "<br><br>Tipi"), std::string::npos) << html->text;
}

TEST_F(MailerTest, RecordRequestsThatSendNothing) {
    SmtpTestServer server;
    useServer(server);
    TKytRecord call = makeRecord(5, ctIncoming, "5551234", "2009/03/27");
    m_records.add(call);
    writeRecording(recordingPath(call));

    struct Case {
        const char* name;
        std::string idText;
        std::function<void()> arrange;
        int code;
        std::string logLine;  // expected log line (prefix); empty = none to check
    };
    // Each case must be answered without a mail going out. A blank notification address, an
    // unknown id, no microphone recording, an id that is not a number and a throwing store all
    // answer -1. No connection answers 2.
    const Case cases[] = {
        {"no notification address", "5", [this] { setParms([](TGeneralParms& p) { p.NOTIFY_TO = "  "; }); },
         -1, ""},
        {"unknown record", "77", [] {}, -1, "D* E-Posta İle Yola - Kayıt Bulunamadı :  77"},
        {"no microphone recording", "2147483647", [] {}, -1,
         "D* E-Posta İle Yola - Kayıt Bulunamadı :  2147483647"},
        {"not a number", "5x", [] {}, -1,
         "E* Invalid record id :E-Posta İle Yolla tetiklenemedi. Kayıt Numarası :5x"},
        {"store fails", "5", [this] { m_records.failWith("disk I/O error"); }, -1,
         "E* disk I/O error :E-Posta İle Yolla tetiklenemedi. Kayıt Numarası :5"},
        {"no network", "5", [this] { m_connected = false; }, 2, "E* Internet bağlantınızı kontrol ediniz."},
    };
    TMailerThread& m = startedMailer();
    // Every case starts from working settings, a store that does not throw and a live connection,
    // and then breaks exactly one thing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setParms([](TGeneralParms& p) { p.NOTIFY_TO = kNotifyTo; });
        m_records.failWith("");
        m_connected = true;
        c.arrange();
        ASSERT_TRUE(m.QueueRecordMail(std::string("bir@example.test") + '\x04' + "not" + '\x04' + c.idText,
                                      m_outcomes.reply(c.name)));
        const auto outcome = m_outcomes.of(c.name);
        EXPECT_EQ(outcome.forTest, 0);
        EXPECT_EQ(outcome.code, c.code);
        if (!c.logLine.empty()) {
            EXPECT_TRUE(m_log.waitFor(c.logLine));
        }
    }
    // Every request above was answered without sending; one that sends arrives first and alone.
    setParms([](TGeneralParms& p) { p.NOTIFY_TO = kNotifyTo; });
    m_records.failWith("");
    m_connected = true;
    ASSERT_TRUE(m.QueueRecordMail(std::string("bir@example.test") + '\x04' + "ok" + '\x04' + "5",
                                  m_outcomes.reply("ok")));
    EXPECT_EQ(m_outcomes.of("ok").code, 0);
    // A later check with a zero wait confirms no second mail came in from an earlier case.
    EXPECT_EQ(server.received(1).size(), 1u);
    EXPECT_EQ(server.received(2, 0s).size(), 1u);
}

TEST_F(MailerTest, AttachmentSizeLimit) {
    SmtpTestServer server;
    useServer(server);
    struct Case {
        int limitMb;
        std::size_t bytes;
        int code;
    };
    const Case cases[] = {
        {3, 3 * 1048576, 1},  // the default limit: a 3 MB recording is not sent
        {1, 1048576, 1},      // exactly the limit is too large
        {1, 1048576 - 1, 0},  // one byte less goes
    };
    int id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limitMb) + " MB / " + std::to_string(c.bytes));
        const TKytRecord r = makeRecord(++id, ctIncoming, "5551234", "2009/03/27");
        m_records.add(r);
        writeFileOfSize(recordingPath(r), c.bytes);
        TMailerSetup s = setup();
        // Only non-default limits are set, so the first case runs on the setup's own default.
        if (c.limitMb != 3) s.sendEmailTotalSize = c.limitMb;
        TMailerThread& m = mailer(s);
        ASSERT_TRUE(m.start());
        // Counted with no wait before queueing, so the check below sees only what this case sent.
        const std::size_t before = server.received(0, 0s).size();
        ASSERT_TRUE(
            m.QueueRecordMail(std::string("bir@example.test") + '\x04' + '\x04' + std::to_string(r.ID),
                              m_outcomes.reply(std::to_string(r.ID))));
        EXPECT_EQ(m_outcomes.of(std::to_string(r.ID)).code, c.code);
        // Stopped before the next case builds a new mailer, so the final count covers this case's
        // work.
        m.stop();
        EXPECT_EQ(server.received(0, 0s).size(), before + (c.code == 0 ? 1 : 0));
    }
}

TEST_F(MailerTest, DefaultLimitComesFromTheSettingsFile) {
    TMailerSetup s;
    TZelIni missing(m_home.file("none.ini"));
    // With no settings file the limit stays 3.
    s.readSettings(missing);
    EXPECT_EQ(s.sendEmailTotalSize, 3);
    {
        std::ofstream ini(m_home.file("Kovan.INI"));
        // The values live under [Defaults]; each key read replaces the setup's value.
        ini << "[Defaults]\nSendEmailTotalSize=7\nProductUrlTr=https://a.example/tr\nProductUrlEn=https://"
               "a.example/en\n";
    }
    TZelIni file(m_home.file("Kovan.INI"));
    s.readSettings(file);
    EXPECT_EQ(s.sendEmailTotalSize, 7);
    EXPECT_EQ(s.productUrlTr, "https://a.example/tr");
    EXPECT_EQ(s.productUrlEn, "https://a.example/en");
}

// ---- without a network connection -------------------------------------------------------------------

TEST_F(MailerTest, WithoutNetworkNothingIsSentAndReportFilesStillGo) {
    SmtpTestServer server;
    useServer(server);
    // Set before starting, so every request below finds no connection.
    m_connected = false;
    const TKytRecord r = makeRecord(5, ctIncoming, "5551234", "2009/03/27");
    m_records.add(r);
    writeRecording(recordingPath(r));
    const std::string csv = m_home.file("rapor.csv");
    std::ofstream(csv) << "x\r\n";

    TMailerThread& m = startedMailer();
    // A report mail answers 0 here and its file is still removed, though nothing is sent.
    ASSERT_TRUE(m.QueueMail(kNotifyTo, "s", m_outcomes.reply("single"), true, csv, "b"));
    ASSERT_TRUE(m.QueueRecordMail(std::string("bir@example.test") + '\x04' + '\x04' + "5",
                                  m_outcomes.reply("record")));
    ASSERT_TRUE(
        m.QueueSmtpTest("127.0.0.1," + server.portText() + ",u@example.test,pw,true,bir@example.test,u,Test,",
                        m_outcomes.reply("test")));
    const auto single = m_outcomes.of("single");
    const auto record = m_outcomes.of("record");
    const auto smtpTest = m_outcomes.of("test");
    EXPECT_EQ(single.code, 0);
    // A record request answers 2 when there is no connection.
    EXPECT_EQ(record.code, 2);
    EXPECT_EQ(smtpTest.code, 1);
    // The SMTP test answers with forTest 1 and code 1 when there is no connection.
    EXPECT_EQ(smtpTest.forTest, 1);
    EXPECT_FALSE(fs::exists(csv));
    EXPECT_TRUE(m_log.waitFor("E* Internet bağlantınızı kontrol ediniz."));
    EXPECT_EQ(server.received(0, 0s).size(), 0u);
}

// ---- kind 4: SMTP test -------------------------------------------------------------------------------

TEST_F(MailerTest, SmtpTestUsesItsOwnSettingsAndFailuresAreNotLogged) {
    SmtpTestServer server;
    ASSERT_TRUE(server.running()) << server.error();
    // The service's own settings point nowhere: the test must not use them.
    setParms([](TGeneralParms& p) { p.SMTP_PORT = std::to_string(test::unusedLoopbackPort()); });
    TMailerThread& m = startedMailer();
    const std::string good = std::string("127.0.0.1,") + server.portText() + "," + SmtpTestServer::kUser +
                             "," + SmtpTestServer::kPassword + ",true,bir@example.test," +
                             SmtpTestServer::kUser + ",Kovan Test mesajı. Yollayan sunucu: KOVAN,";
    ASSERT_TRUE(m.QueueSmtpTest(good, m_outcomes.reply("good")));
    const auto outcome = m_outcomes.of("good");
    EXPECT_EQ(outcome.forTest, 1);
    EXPECT_EQ(outcome.code, 0);
    const auto files = server.received(1);
    ASSERT_EQ(files.size(), 1u);
    const test::ReceivedMail mail = test::readReceivedMail(files[0]);
    EXPECT_EQ(mail.header("subject"), "Kovan Test mesajı. Yollayan sunucu: KOVAN");
    EXPECT_EQ(mail.header("from"), SmtpTestServer::kUser);
    // An SMTP test mail carries no Reply-To header and only two parts, because it has no
    // attachment.
    EXPECT_EQ(mail.header("reply_to"), "");
    EXPECT_EQ(mail.parts.size(), 2u);
    EXPECT_EQ(SmtpTestServer::envelope(files[0]).at("auth_mechanism"), "LOGIN");

    const std::string wrongPassword = std::string("127.0.0.1,") + server.portText() + "," +
                                      SmtpTestServer::kUser + ",Yanlis-Sifre-9,true,bir@example.test,x,Test,";
    // A wrong password answers -1.
    ASSERT_TRUE(m.QueueSmtpTest(wrongPassword, m_outcomes.reply("bad")));
    EXPECT_EQ(m_outcomes.of("bad").code, -1);
    // The display callback runs on the logger thread; waiting for this marker makes sure earlier
    // lines from the failed test have been delivered before they are checked.
    m_logger.error("marker after the failed test");
    ASSERT_TRUE(m_log.waitFor("E* marker after the failed test"));
    // No line may hold the password, and apart from the marker no error line may appear: a failed
    // SMTP test is only reported through its reply.
    for (const std::string& line : m_log.lines()) {
        EXPECT_EQ(line.find("Yanlis-Sifre-9"), std::string::npos) << line;
        if (line.rfind("E* marker", 0) != 0) {
            EXPECT_NE(line.rfind("E*", 0), 0u) << line;
        }
    }
}

TEST_F(MailerTest, SmtpTestPasswordMayHoldQuotes) {
    test::SmtpServerOptions options;
    options.user = "birisi@example.test";
    // Apostrophe, double quote and bracket; the comma-separated request has no quoting, so they
    // pass through untouched.
    options.password = "it's\"[x";
    SmtpTestServer server(options);
    ASSERT_TRUE(server.running()) << server.error();
    TMailerThread& m = startedMailer();
    ASSERT_TRUE(m.QueueSmtpTest("127.0.0.1," + server.portText() +
                                    ",birisi@example.test,it's\"[x,false,bir@example.test,"
                                    "birisi@example.test,Kovan Test mesajı. Yollayan sunucu: O'NUN,",
                                m_outcomes.reply("quotes")));
    EXPECT_EQ(m_outcomes.of("quotes").code, 0);
    const auto files = server.received(1);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(SmtpTestServer::envelope(files[0]).at("auth_login"), "birisi@example.test");
    EXPECT_EQ(test::readReceivedMail(files[0]).header("subject"),
              "Kovan Test mesajı. Yollayan sunucu: O'NUN");
}

TEST_F(MailerTest, WaitingSmtpTestsAllUseTheLatestTestSettings) {
    SmtpTestServer server;
    ASSERT_TRUE(server.running()) << server.error();
    // The thread is not started, so both tests are still waiting when the second arrives.
    TMailerThread& m = mailer(setup());  // not started: both wait
    const std::string head =
        std::string("127.0.0.1,") + server.portText() + "," + SmtpTestServer::kUser + ",";
    ASSERT_TRUE(m.QueueSmtpTest(head + SmtpTestServer::kPassword + ",true,bir@example.test,x,Birinci,",
                                m_outcomes.reply("first")));
    ASSERT_TRUE(m.QueueSmtpTest(head + "yanlis,true,bir@example.test,x,Ikinci,", m_outcomes.reply("second")));
    ASSERT_TRUE(m.start());
    // Even the first test, queued with the right password, fails: once started, every waiting test
    // runs with the settings of the latest one.
    EXPECT_EQ(m_outcomes.of("first").code, -1);
    EXPECT_EQ(m_outcomes.of("second").code, -1);
    EXPECT_EQ(server.received(0, 0s).size(), 0u);
}

// ---- SMTP faults ---------------------------------------------------------------------------------------

TEST_F(MailerTest, ServerFaultsGiveTheirOutcomeAndTheMailerGoesOn) {
    SmtpTestServer good;
    ASSERT_TRUE(good.running()) << good.error();
    test::SmtpServerOptions dropping;
    dropping.fail = "drop";
    SmtpTestServer dropper(dropping);
    ASSERT_TRUE(dropper.running()) << dropper.error();
    test::SmtpServerOptions refusing;
    refusing.fail = "data";
    SmtpTestServer refuser(refusing);
    ASSERT_TRUE(refuser.running()) << refuser.error();

    struct Case {
        const char* name;
        std::string port;
        std::string password;
    };
    // Server down, bad login, a connection dropped after the message, a refused message and a port
    // that is not a number; each must fail without stopping the thread.
    const Case cases[] = {
        {"server down", std::to_string(test::unusedLoopbackPort()), SmtpTestServer::kPassword},
        {"AUTH refused", good.portText(), "Yanlis-Sifre-9"},
        {"connection dropped after the message", dropper.portText(), SmtpTestServer::kPassword},
        {"message refused", refuser.portText(), SmtpTestServer::kPassword},
        {"port not a number", "yirmibes", SmtpTestServer::kPassword},
    };
    const TKytRecord r = makeRecord(5, ctIncoming, "5551234", "2009/03/27");
    m_records.add(r);
    writeRecording(recordingPath(r));

    TMailerThread& m = startedMailer();
    std::size_t failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts are cumulative because the same log collects every case's lines.
        ++failures;
        setParms([&](TGeneralParms& p) {
            p.SMTP_PORT = c.port;
            p.SMTP_PASSWORD = c.password;
        });
        const std::string single = std::string(c.name) + " single";
        const std::string record = std::string(c.name) + " record";
        ASSERT_TRUE(m.QueueMail(kNotifyTo, "s", m_outcomes.reply(single), false, "", "b"));
        // A single mail answers 0 even when sending fails; the failure shows only in the log.
        EXPECT_EQ(m_outcomes.of(single).code, 0);
        EXPECT_TRUE(m_log.waitForCount("E* Posta yollama başarısız.", failures));
        ASSERT_TRUE(m.QueueRecordMail(std::string("bir@example.test") + '\x04' + '\x04' + "5",
                                      m_outcomes.reply(record)));
        // A record request answers -1 when sending fails.
        EXPECT_EQ(m_outcomes.of(record).code, -1);
        EXPECT_TRUE(m_log.waitForCount("E* Send Mail Multiple ", failures));
    }
    // Each failure line tells why after the fixed text.
    for (const std::string& line : m_log.lines()) {
        const std::string head = "E* Send Mail Multiple ";
        if (line.rfind(head, 0) == 0) {
            // More than three characters after the fixed text means a reason follows it.
            EXPECT_GT(line.size(), head.size() + 3) << line;
        }
    }
    // The good server took part only in the refused-login case, so it must hold no mail.
    EXPECT_EQ(good.received(0, 0s).size(), 0u);
    EXPECT_FALSE(m_log.anyContains("Yanlis-Sifre-9"));
    EXPECT_FALSE(m_log.anyContains(SmtpTestServer::kPassword));

    // The same mailer still sends once the settings are right.
    setParms([&](TGeneralParms& p) {
        p.SMTP_PORT = good.portText();
        p.SMTP_PASSWORD = SmtpTestServer::kPassword;
    });
    ASSERT_TRUE(m.QueueMail(kNotifyTo, "s", m_outcomes.reply("after"), false, "", "b"));
    // A single mail that was sent answers 1, so the thread still works after all the failures.
    EXPECT_EQ(m_outcomes.of("after").code, 1);
    EXPECT_EQ(good.received(1).size(), 1u);
}

TEST_F(MailerTest, MissingAttachmentIsLoggedAndTheMailGoesWithout) {
    SmtpTestServer server;
    useServer(server);
    const std::string missing = m_home.file("Data/2009/03/27/404.wav");
    TMailerThread& m = startedMailer();
    ASSERT_TRUE(m.QueueMail(kNotifyTo, "s", m_outcomes.reply("single"), false, missing, "b"));
    // A missing attachment is logged but the mail still goes, answering 1.
    EXPECT_EQ(m_outcomes.of("single").code, 1);
    EXPECT_TRUE(m_log.waitFor("E* Ekli dosya bulunamadı. DosyaYolu :" + missing));
    const auto files = server.received(1);
    ASSERT_EQ(files.size(), 1u);
    const test::ReceivedMail mail = test::readReceivedMail(files[0]);
    // Only the text and HTML parts remain.
    EXPECT_EQ(mail.parts.size(), 2u);
    // Nothing is attached, so nothing asks to be listened to.
    ASSERT_NE(mail.part("text/html"), nullptr);
    EXPECT_EQ(mail.part("text/html")->text.find("dinleyiniz"), std::string::npos);
}

// ---- queue ---------------------------------------------------------------------------------------------

TEST_F(MailerTest, QueueAcceptsWhile200WaitAndRefusesAt201) {
    TMailerThread& m = mailer(setup());  // not started: everything waits
    const std::string report = m_home.file("waiting.csv");
    std::ofstream(report) << "x";
    // This first waiting mail is a report, so its file shows what stopping does with waiting
    // reports.
    ASSERT_TRUE(m.QueueMail(kNotifyTo, "s", m_outcomes.reply("report"), true, report, ""));
    for (int i = 1; i < 200; ++i)
        ASSERT_TRUE(
            m.QueueRecordMail(std::string("a@example.test") + '\x04' + '\x04' + "5", m_outcomes.reply("r")));
    // One report plus 199 record requests make 200 waiting.
    EXPECT_EQ(m.waitingCount(), 200u);
    EXPECT_TRUE(
        m.QueueSmtpTest("h,25,u,p,true,a@example.test,u,s,", m_outcomes.reply("201st")));  // 200 waiting
    EXPECT_EQ(m.waitingCount(), 201u);
    EXPECT_TRUE(m_outcomes.got().empty());

    // With 201 waiting, both requests are refused; the SMTP test is answered at once with forTest
    // 0 and code -1, and the mail with an empty reply is refused without error.
    EXPECT_FALSE(
        m.QueueSmtpTest("h,25,u,p,true,a@example.test,u,s,", m_outcomes.reply("202nd")));  // 201 waiting
    EXPECT_FALSE(m.QueueMail(kNotifyTo, "s", {}, false, "", ""));
    EXPECT_EQ(m.waitingCount(), 201u);
    const auto got = m_outcomes.got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].tag, "202nd");
    EXPECT_EQ(got[0].forTest, 0);
    EXPECT_EQ(got[0].code, -1);
    EXPECT_TRUE(m_log.waitFor("E* Posta kuyruğa alınamadı. Kuyruk dolu."));

    // Stopping drops the waiting mails unanswered; a report file that will never go is removed.
    m.stop();
    EXPECT_EQ(m.waitingCount(), 0u);
    EXPECT_EQ(m_outcomes.got().size(), 1u);
    EXPECT_FALSE(fs::exists(report));
    // A stopped mailer cannot be started again.
    EXPECT_FALSE(m.start());
}

TEST_F(MailerTest, AfterTheFirstMailTheNewestWaitingOnesGoFirst) {
    SmtpTestServer server;
    useServer(server);
    TMailerThread& m = mailer(setup());
    // Queued before start, so all five wait when the thread begins.
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(m.QueueMail(kNotifyTo, "Posta " + std::to_string(i), {}, false, "", ""));
    ASSERT_TRUE(m.start());
    const auto files = server.received(5);
    ASSERT_EQ(files.size(), 5u);
    std::vector<std::string> subjects;
    for (const std::string& f : files) subjects.push_back(test::readReceivedMail(f).header("subject"));
    // The oldest goes first, then the rest newest first.
    EXPECT_EQ(subjects, (std::vector<std::string>{"Posta 1", "Posta 5", "Posta 4", "Posta 3", "Posta 2"}));
}

TEST_F(MailerTest, StopCancelsAConversationThatHangs) {
    // A server that takes the connection and never greets.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 from the zeroed address lets the system pick a free port, read back by getsockname.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    setParms([&](TGeneralParms& p) { p.SMTP_PORT = std::to_string(ntohs(address.sin_port)); });

    TMailerThread& m = startedMailer();
    ASSERT_TRUE(m.QueueMail(kNotifyTo, "s", m_outcomes.reply("hung"), false, "", "b"));
    pollfd p{listener, POLLIN, 0};
    // The listener turns readable once the mailer's connection is pending, so stop is called while
    // the conversation is waiting.
    ASSERT_EQ(::poll(&p, 1, 60000), 1);  // the mailer has connected and waits for a greeting

    // stop runs on another thread so a hang cannot block the test thread.
    auto stopped = std::async(std::launch::async, [&] { m.stop(); });
    // Far below the conversation's own time-outs: only the cancellation can end it this soon.
    EXPECT_EQ(stopped.wait_for(60s), std::future_status::ready);
    // Joins the async task even if the wait above timed out, so the mailer is not destroyed while
    // stop still runs.
    stopped.wait();
    // A cancelled conversation is not answered.
    EXPECT_TRUE(m_outcomes.got().empty());
    ::close(listener);
}

TEST(MailReplyTest, PostsTheOutcomeToAQueueWhileItExists) {
    auto queue = std::make_shared<MessageQueue>();
    // The reply posts each outcome to the queue as a mail-outcome message.
    TMailReply reply = mailReplyTo(queue);
    reply(1, -1);
    Message message;
    ASSERT_TRUE(queue->waitNext(message));
    EXPECT_EQ(message.number, kMsgMailOutcome);
    // forTest travels in wParam, and mailOutcomeCode reads the code back, including negative ones.
    EXPECT_EQ(message.wParam, 1u);
    EXPECT_EQ(mailOutcomeCode(message), -1);
    reply(0, 2);
    ASSERT_TRUE(queue->waitNext(message));
    EXPECT_EQ(message.wParam, 0u);
    EXPECT_EQ(mailOutcomeCode(message), 2);
    // The reply does not keep the queue alive; after this reset it must do nothing and not fail.
    queue.reset();
    reply(0, 0);  // the requester is gone: nothing happens
}

}  // namespace
}  // namespace kovan
