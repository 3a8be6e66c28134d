// kovanctl against a real kovansvc and kovan-devsim: every verb's output parsed, every exit status
// provoked, a fetched file equal to the recording on disk, and the tone of the simulated line found in
// what `listen` and `play` write.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "KovanctlSupport.h"
#include "common/model/TPhoneBook.h"
#include "common/model/TUser.h"
#include "support/AudioSignals.h"
#include "support/SoundFiles.h"

namespace kovan {
namespace {

using namespace std::chrono_literals;
using test::JsonValue;
using test::KovanService;
using test::ProgramResult;

std::optional<JsonValue> single(const ProgramResult& r) { return JsonValue::parse(r.out); }

// The tone in the middle second of a decoded 22050 Hz file written by kovanctl.
double middleTone(const std::string& path, std::size_t* sampleCount = nullptr) {
    const test::SoundFile sound = test::readSoundFile(path);
    if (!sound.ok || sound.sampleRate != 22050 || sound.channels != 1) return -1;
    if (sampleCount) *sampleCount = sound.samples.size();
    if (sound.samples.size() < 22050) return -1;
    const std::size_t start = (sound.samples.size() - 22050) / 2;
    return test::toneFrequency(std::span(sound.samples).subspan(start, 22050), 22050);
}

// One identified incoming call of about 3.5 s with a 1000 Hz tone, then an outgoing call with a 700 Hz
// tone that lasts as long as the test.
constexpr const char* kTwoCalls =
    "1 ring on\n"
    "1.5 cid-fsk 05321234567\n"
    "3.5 hook off\n"
    "3.5 audio 1 tone 1000 -12\n"
    "4 ring off\n"
    "7 hook on\n"
    "7.6 audio 1 silence\n"
    "9 hook off\n"
    "9 audio 1 tone 700 -12\n";

TEST(Kovanctl, ARecordedCallThroughTheRecordVerbs) {
    KovanService service(kTwoCalls);
    ASSERT_TRUE(service.ready()) << service.diagnostics();

    // login: the reply as JSON.
    const ProgramResult login = service.ctl({"login"});
    ASSERT_EQ(login.exitCode, 0) << login.err;
    const auto reply = single(login);
    ASSERT_TRUE(reply) << login.out;
    EXPECT_EQ((*reply)["result"].integer(), 1);
    EXPECT_TRUE((*reply)["accepted"].boolean());
    EXPECT_EQ((*reply)["user"]["name"].text(), "admin");
    EXPECT_EQ((*reply)["server"].text(), "KOVAN");
    EXPECT_FALSE((*reply)["version"].text().empty());

    // search: the first call becomes a record.
    ASSERT_TRUE(test::waitFor([&] { return !service.records().empty(); }, 60s, test::kPollStep))
        << service.diagnostics();
    const ProgramResult search = service.ctl({"search", "--where", "RECORD.TYPE = 0", "--all"});
    ASSERT_EQ(search.exitCode, 0) << search.err;
    const auto found = JsonValue::parseLines(search.out);
    ASSERT_TRUE(found && found->size() == 1) << search.out;
    const JsonValue& call = (*found)[0];
    EXPECT_EQ(call["number"].text(), "05321234567");
    EXPECT_EQ(call["typeName"].text(), "incoming");
    const auto totals = JsonValue::parse(search.err);
    ASSERT_TRUE(totals) << search.err;
    EXPECT_EQ((*totals)["records"].integer(), 1);
    EXPECT_EQ((*totals)["missed"].integer(), 0);
    EXPECT_GE((*totals)["durationSeconds"].integer(), 2);
    const std::string id = std::to_string(call["id"].integer());

    // record: the same record by id.
    const ProgramResult record = service.ctl({"record", id});
    ASSERT_EQ(record.exitCode, 0) << record.err;
    const auto one = single(record);
    ASSERT_TRUE(one) << record.out;
    EXPECT_EQ((*one)["id"].integer(), call["id"].integer());
    EXPECT_EQ((*one)["soundFile"].text(), call["soundFile"].text());
    EXPECT_EQ((*one)["duration"].text(), call["duration"].text());

    // fetch: byte for byte the file on disk, to a named file and to standard output.
    const std::string onDisk =
        test::readFile(service.dataFile(call["startDate"].text() + "/" + call["soundFile"].text()));
    ASSERT_GT(onDisk.size(), 1000u);
    const std::string copy = service.home().file("copy.wav");
    const ProgramResult fetch = service.ctl({"fetch", id, "--out", copy});
    ASSERT_EQ(fetch.exitCode, 0) << fetch.err;
    EXPECT_EQ(test::readFile(copy), onDisk);
    const ProgramResult piped = service.ctl({"fetch", id, "--out", "-"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out, onDisk);

    // play: the service's decoded stream of the recording carries the call's tone.
    const std::string played = service.home().file("played.wav");
    const ProgramResult play = service.ctl({"play", id, "--out", played});
    ASSERT_EQ(play.exitCode, 0) << play.err;
    std::size_t playedSamples = 0;
    EXPECT_NEAR(middleTone(played, &playedSamples), 1000.0, 10.0);
    EXPECT_GT(playedSamples, 22050u * 2);

    // log: the service's log file as it was when asked.
    const ProgramResult log = service.ctl({"log"});
    ASSERT_EQ(log.exitCode, 0) << log.err;
    EXPECT_NE(log.out.find("Kullanıcı sisteme girdi."), std::string::npos);
    EXPECT_EQ(test::readFile(service.dataFile("Kovan.LOG")).rfind(log.out, 0), 0u);

    // Failures the service reports: exit status 1 and one line on standard error.
    struct Refusal {
        std::vector<std::string> args;
    };
    const std::vector<Refusal> refusals = {
        {{"record", "987654"}},
        {{"fetch", "987654", "--out", service.home().file("none.wav")}},
        {{"play", "987654", "--out", service.home().file("none.wav")}},
        {{"search", "--where", "NO_SUCH_COLUMN = 1"}},
        {{"listen", "987654", "--seconds", "1", "--out", service.home().file("none.wav")}},
        {{"--password", "wrong", "login"}},
        {{"--user", "nobody", "record", id}},
    };
    for (const auto& refusal : refusals) {
        const ProgramResult r = service.ctl(refusal.args);
        EXPECT_EQ(r.exitCode, 1) << refusal.args[0] << " " << refusal.args[1] << "\n" << r.out << r.err;
        EXPECT_EQ(test::countOf(r.err, "\n"), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("kovanctl: ", 0), 0u) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(service.home().file("none.wav")));
    // The refused login still prints its reply.
    const auto refused = single(service.ctl({"--password", "wrong", "login"}));
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["result"].integer(), 0);
    EXPECT_FALSE((*refused)["accepted"].boolean());
}

TEST(Kovanctl, PhoneBookCommandsAndDialling) {
    KovanService service("");
    ASSERT_TRUE(service.ready()) << service.diagnostics();

    // A raw command adds an entry; phonebook lists it as JSON and as CSV.
    TPBEntry entry;
    entry.setName("Ayşe, \"Yılmaz\"");
    entry.addNumber("05551112233");
    entry.addNumber("02125556677");
    entry.EMAIL = "ayse@example.com";
    entry.NOTE = "müşteri";
    const ProgramResult add = service.ctl({"command", "6", entry.toText()});
    ASSERT_EQ(add.exitCode, 0) << add.err;
    EXPECT_TRUE(add.out.empty()) << add.out;  // 6 has no reply

    const ProgramResult book = service.ctl({"phonebook"});
    ASSERT_EQ(book.exitCode, 0) << book.err;
    const auto entries = JsonValue::parseLines(book.out);
    ASSERT_TRUE(entries && entries->size() == 1) << book.out;
    const JsonValue& e = (*entries)[0];
    EXPECT_EQ(e["name"].text(), entry.PB_NAME);
    ASSERT_EQ(e["numbers"].items().size(), 2u);
    EXPECT_EQ(e["numbers"].items()[0].text(), "05551112233");
    EXPECT_EQ(e["email"].text(), entry.EMAIL);
    EXPECT_EQ(e["note"].text(), entry.NOTE);
    EXPECT_GT(e["id"].integer(), 0);

    // Quoted where a spreadsheet could split: commas, quotes, line breaks and semicolons (the list
    // separator of Turkish spreadsheets).
    const ProgramResult csv = service.ctl({"phonebook", "--csv"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    EXPECT_EQ(csv.out, "id,name,numbers,email,address,note\r\n" + std::to_string(e["id"].integer()) +
                           ",\"Ayşe, \"\"Yılmaz\"\"\",\"05551112233;02125556677\",ayse@example.com,,müşteri\r\n");

    // A command with a reply: the numbers of a name (9), as JSON.
    const ProgramResult numbers = service.ctl({"command", "9", entry.PB_NAME});
    ASSERT_EQ(numbers.exitCode, 0) << numbers.err;
    const auto answer = single(numbers);
    ASSERT_TRUE(answer) << numbers.out;
    EXPECT_EQ((*answer)["code"].integer(), 9);
    EXPECT_NE((*answer)["param1"].text().find("05551112233,"), std::string::npos);
    // A failure status (update of a user that does not exist) is exit status 1, reply printed.
    TUser nobody;
    nobody.setId(987654);
    nobody.NAME = "nobody";
    const ProgramResult failed = service.ctl({"command", "36", nobody.toText()});
    EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
    ASSERT_TRUE(single(failed)) << failed.out;
    EXPECT_EQ((*single(failed))["param1"].text(), "\x01" "Fl");

    // dial: the digits reach the device.
    ASSERT_TRUE(test::waitFor([&] { return !service.ctl({"states"}).out.empty(); }, 60s, test::kPollStep))
        << service.diagnostics();
    const ProgramResult dial = service.ctl({"dial", "5551234"});
    ASSERT_EQ(dial.exitCode, 0) << dial.err;
    EXPECT_TRUE(test::waitFor([&] { return service.commandLog().find("digits 5551234") != std::string::npos; },
                              60s, test::kPollStep))
        << service.commandLog() << service.diagnostics();
}

TEST(Kovanctl, StatesFollowAndListen) {
    KovanService service(
        "6 hook off\n"
        "6 audio 1 tone 700 -12\n"
        "90 hook on\n");
    ASSERT_TRUE(service.ready()) << service.diagnostics();
    ASSERT_TRUE(test::waitFor([&] { return !service.ctl({"states"}).out.empty(); }, 60s, test::kPollStep))
        << service.diagnostics();

    // states: one JSON line per present line.
    const ProgramResult states = service.ctl({"states"});
    ASSERT_EQ(states.exitCode, 0) << states.err;
    const auto lines = JsonValue::parseLines(states.out);
    ASSERT_TRUE(lines && !lines->empty()) << states.out;
    const std::int64_t channel = (*lines)[0]["channelId"].integer();
    EXPECT_GT(channel, 0);
    EXPECT_FALSE((*lines)[0]["name"].isNull());
    for (const auto& line : *lines) EXPECT_TRUE(line.has("state") && line.has("number") && line.has("sentAt"));

    // --follow sees the call begin, and ends with status 0 on SIGTERM.
    const std::string followed = service.home().file("follow.out");
    test::ChildProcess follow({test::kovanctlPath(), "--host", service.hostOption(), "states", "--follow"},
                              followed);
    const auto recordingSeen = [&] {
        const auto seen = JsonValue::parseLines(test::readFile(followed));
        if (!seen) return false;
        for (const auto& s : *seen)
            if (s["channelId"].integer() == channel && s["state"].text() == "recording") return true;
        return false;
    };
    ASSERT_TRUE(test::waitFor(recordingSeen, 60s, test::kPollStep)) << test::readFile(followed) << service.diagnostics();
    const int status = follow.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << test::readFile(followed);
    EXPECT_TRUE(JsonValue::parseLines(test::readFile(followed))) << test::readFile(followed);

    // listen: two seconds of the line, with its tone.
    const std::string heard = service.home().file("heard.wav");
    const ProgramResult listen =
        service.ctl({"listen", std::to_string(channel), "--seconds", "2", "--out", heard});
    ASSERT_EQ(listen.exitCode, 0) << listen.err;
    std::size_t samples = 0;
    EXPECT_NEAR(middleTone(heard, &samples), 700.0, 10.0);
    EXPECT_EQ(samples, 2u * 22050u);
}

// A call that rings unanswered, then the device goes away: what kovanctl says about a ringing line, a
// missed call, a line that is not in a call, a code the service does not know and dialling without a line.
TEST(Kovanctl, RingingMissedCallAndRefusalsThatSayWhy) {
    KovanService service(
        "8 ring on\n"
        "8.5 cid-fsk 05329876543\n"
        "10 ring off\n"
        "40 unplug\n");
    ASSERT_TRUE(service.ready()) << service.diagnostics();

    // states --follow sees the line ring with the caller's number. (It runs alone: with one client
    // session a later login would end it.)
    const std::string followed = service.home().file("follow.out");
    {
        test::ChildProcess follow(
            {test::kovanctlPath(), "--host", service.hostOption(), "states", "--follow"}, followed);
        const auto ringingSeen = [&] {
            const auto seen = JsonValue::parseLines(test::readFile(followed));
            if (!seen) return false;
            for (const auto& s : *seen)
                if (s["state"].text() == "ringing" && s["number"].text() == "05329876543") return true;
            return false;
        };
        EXPECT_TRUE(test::waitFor(ringingSeen, 60s, test::kPollStep))
            << test::readFile(followed) << service.diagnostics();
        follow.stop();
    }

    // The unanswered call becomes a missed-call record without a recording.
    std::vector<JsonValue> records;
    ASSERT_TRUE(test::waitFor([&] { return !(records = service.records()).empty(); }, 60s, test::kPollStep))
        << service.diagnostics();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["typeName"].text(), "unanswered");
    EXPECT_TRUE(records[0]["soundFile"].isNull());
    const std::string id = std::to_string(records[0]["id"].integer());
    for (const std::string verb : {"fetch", "play"}) {
        const ProgramResult r = service.ctl({verb, id, "--out", service.home().file("missed.wav")});
        EXPECT_EQ(r.exitCode, 1) << verb << r.err;
        EXPECT_EQ(r.err, "kovanctl: record " + id + " is a missed call: missed calls have no recording\n");
    }

    // listen to the idle line: refused at once, with the reason.
    const ProgramResult states = service.ctl({"states"});
    const auto lines = JsonValue::parseLines(states.out);
    ASSERT_TRUE(lines && !lines->empty()) << states.out << states.err;
    const std::string line = std::to_string((*lines)[0]["channelId"].integer());
    EXPECT_EQ((*lines)[0]["state"].text(), "idle");
    const ProgramResult listen =
        service.ctl({"listen", line, "--seconds", "1", "--out", service.home().file("l.wav")});
    EXPECT_EQ(listen.exitCode, 1);
    EXPECT_EQ(listen.err,
              "kovanctl: line " + line + " is not in a call: its audio comes only while it records\n");
    EXPECT_FALSE(std::filesystem::exists(service.home().file("l.wav")));

    // A code the service does not know: status 1 once the service has handled it, not a time-out.
    const ProgramResult unknown = service.ctl({"--timeout", "3600", "command", "999"});
    EXPECT_EQ(unknown.exitCode, 1) << unknown.err;
    EXPECT_NE(unknown.err.find("no reply to command 999"), std::string::npos) << unknown.err;
    EXPECT_TRUE(unknown.out.empty()) << unknown.out;

    // dial: a number with a character the device cannot dial is a bad argument; no line, a refusal.
    for (const std::string number : {"12a", "", "-5", "555 1234"}) {
        const ProgramResult r = service.ctl({"dial", number});
        EXPECT_EQ(r.exitCode, 2) << "'" << number << "' " << r.err;
    }
    ASSERT_TRUE(test::waitFor([&] { return service.ctl({"states"}).out.empty(); }, 120s, test::kPollStep))
        << service.diagnostics();
    const ProgramResult dial = service.ctl({"dial", "5551234"});
    EXPECT_EQ(dial.exitCode, 1);
    EXPECT_EQ(dial.err, "kovanctl: no line to dial on: no recording device is attached\n");
    EXPECT_EQ(service.commandLog().find("digits"), std::string::npos) << service.commandLog();
}

TEST(Kovanctl, NoServiceIsExitStatusThree) {
    // Nothing listening on the port.
    const int closed = test::unusedPort();
    ProgramResult r = test::runProgram(
        {test::kovanctlPath(), "--host", "127.0.0.1:" + std::to_string(closed), "login"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(test::countOf(r.err, "\n"), 1u) << r.err;
    EXPECT_NE(r.err.find(std::to_string(closed)), std::string::npos) << r.err;

    // A peer that takes the connection and never answers: time-out after --timeout.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string silent = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    for (const std::string verb : {"login", "states"}) {
        r = test::runProgram({test::kovanctlPath(), "--host", silent, "--timeout", "1", verb});
        EXPECT_EQ(r.exitCode, 3) << verb << ": " << r.err;
        EXPECT_NE(r.err.find("no reply"), std::string::npos) << r.err;
    }
    ::close(fd);
}

TEST(Kovanctl, PasswordSources) {
    // The password comes from --password, --password-file or KOVAN_PASSWORD; the service's admin starts
    // with the empty password, so a wrong one from any source is refused.
    test::ScratchDir scratch;
    KovanService service("");
    ASSERT_TRUE(service.ready()) << service.diagnostics();
    std::ofstream(scratch.file("wrong")) << "wrong\n";
    std::ofstream(scratch.file("empty")) << "\n";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> environment;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {{"login"}, {}, 0},
        {{"--password", "", "login"}, {}, 0},
        {{"--password", "wrong", "login"}, {}, 1},
        {{"--password-file", scratch.file("wrong"), "login"}, {}, 1},
        {{"--password-file", scratch.file("empty"), "login"}, {{"KOVAN_PASSWORD", "wrong"}}, 0},
        {{"login"}, {{"KOVAN_PASSWORD", "wrong"}}, 1},
        {{"--password", "", "login"}, {{"KOVAN_PASSWORD", "wrong"}}, 0},
        {{"--password-file", scratch.file("missing"), "login"}, {}, 2},
    };
    for (const auto& c : cases) {
        const ProgramResult r = service.ctl(c.args, c.environment);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << c.args.size() << "\n" << r.err;
    }
}

}  // namespace
}  // namespace kovan
