/*
 * Runs one kovanctl verb against the service and turns the replies into exit codes and output. run
 * first connects and logs in; that stores m_connection, which every verb method then uses. Three
 * waiting patterns recur. request waits for the reply with the same code. roundTrip proves that
 * earlier commands that get no reply were taken. Filtered take calls handle streams of state,
 * audio or record packets. Records, states and phonebook entries go to m_out as JSON lines or CSV,
 * while every error line goes through fail to m_err and yields the exit status.
 */
#include "tools/kovanctl/CtlSession.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <span>
#include <vector>

#include "common/audio/Gsm610Decoder.h"
#include "common/model/TItemLists.h"
#include "common/model/TKytRecord.h"
#include "common/model/TPhoneBook.h"
#include "common/model/TUser.h"
#include "common/platform/OleDate.h"
#include "common/text/Utils.h"
#include "tools/kovanctl/JsonWriter.h"
#include "tools/kovanctl/PcmWaveFile.h"
#include "tools/kovanctl/Texts.h"

namespace kovan::ctl {
namespace {

using Wait = CtlConnection::Wait;
// Used for the sample cap in listen, the WAV header and the seconds shown while receiving audio.
constexpr int kSampleRate = 22050;  // the service's audio, whatever the stored format

// Codes the service never answers: `command` only makes sure they were taken.
bool isUnanswered(int code) {
    // For these codes command confirms receipt with a round trip instead of waiting for a reply.
    for (const int c : {cmdAddPBEntry, cmdUpdatePBEntry, cmdDeletePBEntry, cmdAddNumber, cmdQueryNothing,
                        cmdSendLineStates, cmdRestart, cmdDialNumbers, cmdPlayToLine})
        if (c == code) return true;
    return false;
}

// Codes whose reply comes later than the replies to messages sent after them: the mailer answers.
bool hasLateReply(int code) { return code == cmdMailRecord || code == cmdTestMail; }

// Status texts of the command set that say the service did not do what was asked.
bool isFailureReply(int code, const std::string& param1) {
    // These exact status texts count as failure for every code; the "-1" check applies only to
    // adding a channel or user.
    if (param1 == "\x01" "Fl") return true;
    if (param1.size() > 1 && param1[0] == '\x01' && param1[1] == 'E') return true;
    return (code == cmdAddChannel || code == cmdAddUser) && param1 == "-1";
}

// Holds the live channel list; nothing of it is stored anywhere.
class NoStore : public TListStore {
public:
    // Every list hook reports success without writing anything, so loading and changes stay in
    // memory.
    bool loadList(TAbstractList&) override { return true; }
    bool insertItem(TAbstractList&, TAbstractItem&) override { return true; }
    bool updateItem(TAbstractList&, const TAbstractItem&) override { return true; }
    bool deleteItem(TAbstractList&, const TAbstractItem&) override { return true; }
};

// Formats as YYYY-MM-DD hh:mm:ss; snprintf never writes past the 32-byte buffer.
std::string oleDateText(double value) {
    const OleDateParts p = splitOleDate(value);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
    return text;
}

const char* typeName(std::int32_t type) {
    switch (type) {
        case ctIncoming: return "incoming";
        case ctOutgoing: return "outgoing";
        case ctMicrophone: return "microphone";
        case ctUnanswered: return "unanswered";
        case ctAnsweringMachine: return "answering machine";
        default: return "unknown";
    }
}

// One record as a single JSON object with the raw type and its name side by side.
std::string recordJson(const TKytRecord& r) {
    JsonWriter json;
    json.add("id", r.ID)
        .add("channelId", r.CH_ID)
        .add("type", r.TYPE)
        .add("typeName", typeName(r.TYPE))
        .add("number", r.NUMBER)
        .add("startDate", r.STARTDATE)
        .add("startTime", r.STARTTIME)
        .add("endDate", r.ENDDATE)
        .add("endTime", r.ENDTIME)
        .add("duration", r.DURATION)
        .add("description", r.DESC);
    // A missed call has no recording, whatever file name its record carries.
    if (r.TYPE == ctUnanswered) {
        // Null for a missed call, so callers do not go looking for a file that does not exist.
        json.addNull("soundFile");
    } else {
        json.add("soundFile", r.SoundFName);
    }
    return json.add("flag", r.FLAG).str();
}

// An incoming call that is not answered yet: the line is idle, its number text starts with "-" (or holds a
// caller number, "X…Y") and has no "Z" (the device's mark of a call that ended unanswered).
bool isRinging(const rChannelState& s) {
    // Only an idle line with digits and no 'Z' can be ringing: "-" or "X123Y" on an idle line
    // ring, while "-Z" does not.
    if (s.state != rChannelState::stIdle || s.digits.empty() || s.digits.find('Z') != std::string::npos)
        return false;
    return s.digits.front() == '-' || s.digits.find('X') != std::string::npos;
}

const char* stateName(const rChannelState& s) {
    // Recording takes precedence; every other line is ringing or idle according to isRinging.
    if (s.state == rChannelState::stRecording) return "recording";
    return isRinging(s) ? "ringing" : "idle";
}

std::string stateJson(const rChannelState& s, const TLiveChannelList& live) {
    // Null when the live list does not know the channel, which makes "name" null.
    const TChannelProperties* channel = live.findChannel(s.channelId);
    JsonWriter json;
    json.add("channelId", s.channelId);
    if (channel) {
        json.add("name", channel->displayName());
    } else {
        json.addNull("name");
    }
    json.add("state", stateName(s))
        .add("number", plainDigits(s.digits))
        .add("digits", s.digits)
        .add("contact", s.name)
        .add("note", s.note)
        .add("answeringMachine", s.answeredByMachine != 0)
        .add("marked", s.marked != 0);
    // A call start is only meaningful while the line records; otherwise null.
    if (s.state == rChannelState::stRecording) {
        json.add("callStart", oleDateText(s.startTime));
    } else {
        json.addNull("callStart");
    }
    json.add("sentAt", oleDateText(s.sentAt));
    return json.str();
}

std::string csvField(const std::string& text) {
    // Quoted only when needed: a comma, quote, CR, LF or semicolon (the separator between numbers)
    // triggers it, and inner quotes are doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n;") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The file name part of a name the service sent, never a path: a name that would leave the folder
// gives the record id instead.
std::string localFileName(const std::string& name, const std::string& id) {
    // Both slash kinds are cut: "C:\rec\a.wav" gives "a.wav". "dir/", "." and ".." fall back to
    // the id, as in "17.wav".
    const auto slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") base = id + ".wav";
    return base;
}

}  // namespace

CtlSession::CtlSession(const CtlOptions& options, std::ostream& out, std::ostream& err)
    : m_options(options), m_out(out), m_err(err) {}

CtlSession::~CtlSession() = default;

// Prefixes every error line with "kovanctl: "; endl flushes so the error shows even if the program
// ends at once.
int CtlSession::fail(int status, const std::string& line) {
    m_err << "kovanctl: " << line << std::endl;
    return status;
}

// An interrupt exits with kExitFailed, while a lost connection or a time-out means no service.
int CtlSession::waitFailed(Wait wait) {
    switch (wait) {
        case Wait::kClosed: return fail(kExitNoService, texts::kConnectionClosed);
        case Wait::kInterrupted: return fail(kExitFailed, texts::kInterrupted);
        case Wait::kTimedOut:
        default:
            return fail(kExitNoService,
                        texts::kNoReply + std::to_string(m_options.timeoutSeconds) + " s");
    }
}

// Progress lines are shown only when errors go to the real standard error and that is a terminal,
// so redirected or captured output stays free of them.
bool CtlSession::progressShown() const { return &m_err == &std::cerr && ::isatty(STDERR_FILENO) == 1; }

int CtlSession::run() {
    const std::string& verb = m_options.verb;
    const bool isLogin = verb == "login";
    // Any connection or login failure stops before the verb; the login verb ends here after
    // printing the reply.
    if (const int status = connectAndLogin(isLogin); status != kExitOk || isLogin) return status;
    if (verb == "states") return states();
    if (verb == "search") return search();
    if (verb == "record") return record();
    if (verb == "fetch") return fetch();
    if (verb == "log") return log();
    if (verb == "listen") return listen();
    if (verb == "play") return play();
    if (verb == "dial") return dial();
    if (verb == "phonebook") return phonebook();
    // parse admits only the verbs in its table, so command is the only one left at this point.
    return command();
}

int CtlSession::connectAndLogin(bool printReply) {
    std::string password;
    std::string error;
    // A password file that cannot be read is an argument error (exit 2), raised before any
    // connection is made.
    if (!m_options.resolvePassword(password, error)) return fail(kExitBadArguments, error);
    m_connection = CtlConnection::open(m_options.host, m_options.port, limit(), error);
    if (!m_connection) return fail(kExitNoService, error);

    rCmdLogin request;
    request.userName = m_options.user;
    request.password = password;
    if (!m_connection->send(request)) return waitFailed(Wait::kClosed);
    rRspLogin reply;
    // A null match takes the first rRspLogin, whatever other packets are queued.
    if (const Wait w = m_connection->takeRecord<rRspLogin>(nullptr, limit(), reply); w != Wait::kArrived)
        return waitFailed(w);

    if (printReply) {
        JsonWriter json;
        json.add("result", reply.result).add("accepted", reply.result == 1).add("server", reply.serverName)
            .add("version", reply.version);
        // The user record is decoded only when the login was accepted (result 1).
        if (reply.result == 1) {
            TUser user;
            user.fromText(reply.userItem);
            json.addRaw("user", JsonWriter().add("id", user.id()).add("name", user.NAME)
                                    .add("disabled", user.DISABLED).str());
        } else {
            json.addNull("user");
        }
        json.add("clue", reply.passwordClue);
        m_out << json.str() << std::endl;
    }
    if (reply.result != 1) {
        // Result 2 and 3 have their own texts; any other value other than 1 is treated as refused
        // locally.
        const char* why = reply.result == 2   ? texts::kRefusedRemote
                          : reply.result == 3 ? texts::kRefusedWrong
                                              : texts::kRefusedLocal;
        return fail(kExitFailed, std::string(texts::kLoginRefused) + why + " (result " +
                                     std::to_string(reply.result) + ")");
    }
    return kExitOk;
}

CtlConnection::Wait CtlSession::loadLiveChannels(TLiveChannelList& live) {
    // A copy of the service's list: nothing is stored, nobody is told.
    live.beginSuppression(TAbstractList::smBoth);
    rRspCommonMsg reply;
    // The channel list is loaded only when the reply arrived, and the wait result is passed up
    // unchanged.
    const Wait w = m_connection->request(cmdGetLiveChannels, {}, {}, limit(), reply);
    if (w == Wait::kArrived) live.loadFromText(reply.param1);
    return w;
}

CtlConnection::Wait CtlSession::currentStates(std::map<std::int32_t, rChannelState>& states) {
    // Subscribes to line-state changes and asks for the current states, which come back as
    // separate rChannelState packets.
    m_connection->send(rCmdSubscribe{static_cast<std::uint8_t>(1u << ckLiveLines)});
    rCmdCommonMsg ask;
    ask.code = cmdSendLineStates;
    m_connection->send(ask);
    // The states of 92 are queued before the reply of the round trip that follows it.
    if (const Wait w = m_connection->roundTrip(limit()); w != Wait::kArrived) return w;
    rChannelState state;
    // A zero idle limit makes take return kTimedOut as soon as no state is queued, which ends the
    // loop. The map keeps the last state per channel.
    while (m_connection->takeRecord<rChannelState>(nullptr, std::chrono::milliseconds(0), state) ==
           Wait::kArrived)
        states[state.channelId] = state;
    return Wait::kArrived;
}

int CtlSession::states() {
    NoStore store;
    TLiveChannelList live(&store);
    if (const Wait w = loadLiveChannels(live); w != Wait::kArrived) return waitFailed(w);
    std::map<std::int32_t, rChannelState> first;
    if (const Wait w = currentStates(first); w != Wait::kArrived) return waitFailed(w);
    // The map is ordered, so lines print by ascending channel id.
    for (const auto& [id, s] : first) m_out << stateJson(s, live) << "\n";
    m_out.flush();
    if (!m_options.follow) return kExitOk;

    for (;;) {
        Packet packet;
        const Wait w = m_connection->take(
            [](const Packet& p) {
                const auto* note = p.as<rRspChangeNotify>();
                return p.as<rChannelState>() != nullptr || (note && note->kind == ckLiveLines);
            },
            std::chrono::hours(24 * 365), packet);
        if (w == Wait::kInterrupted) return kExitOk;
        if (w != Wait::kArrived) return waitFailed(w);
        if (const auto* note = packet.as<rRspChangeNotify>()) {
            // A whole-list change reloads the channel names used in later lines; other change
            // notifications are skipped.
            if (note->operation == coWholeList) live.loadFromText(note->itemText);
            continue;
        }
        m_out << stateJson(*packet.as<rChannelState>(), live) << std::endl;
        if (!m_out) return kExitOk;  // the reader went away
    }
}

int CtlSession::search() {
    rRspCommonMsg reply;
    // The block size goes as the second parameter; an empty reply means the query could not be
    // opened.
    Wait w = m_connection->request(cmdQueryOpen, m_options.where, std::to_string(m_options.block), limit(), reply);
    if (w != Wait::kArrived) return waitFailed(w);
    if (reply.param1.empty()) return fail(kExitFailed, texts::kSearchFailed);
    TKytRecordList block;
    block.fromText(reply.param1);
    // The total is taken from the first block only and decides when paging stops.
    const std::int32_t total = block.recordCount;
    const std::string totals = JsonWriter()
                                   .add("records", block.recordCount)
                                   .add("duration", secondsToTimeText(block.totalDuration))
                                   .add("durationSeconds", block.totalDuration)
                                   .add("missed", block.unansweredCount)
                                   .str();
    std::int32_t printed = 0;
    for (;;) {
        for (int i = 0; i < block.count(); ++i) m_out << recordJson(block.at(i)) << "\n";
        printed += block.count();
        // Example: 45 records in blocks of 20 print 20, 40, then 45, and the loop stops. An empty
        // block also stops it, so a short answer cannot loop forever.
        if (!m_options.all || printed >= total || block.count() == 0) break;
        w = m_connection->request(cmdQueryNext, {}, {}, limit(), reply);
        if (w != Wait::kArrived) return waitFailed(w);
        // Each page is decoded into a fresh list.
        block = TKytRecordList();
        block.fromText(reply.param1);
    }
    m_out.flush();
    // The totals go to the error stream after the records, so standard output holds only record
    // lines.
    m_err << totals << std::endl;
    return kExitOk;
}

int CtlSession::record() {
    rRspCommonMsg reply;
    if (const Wait w = m_connection->request(cmdGetRecord, m_options.operands[0], {}, limit(), reply);
        w != Wait::kArrived)
        return waitFailed(w);
    // An empty reply means no record with that id.
    if (reply.param1.empty()) return fail(kExitFailed, texts::kNoRecord + m_options.operands[0]);
    TKytRecord r;
    r.fromText(reply.param1);
    m_out << recordJson(r) << std::endl;
    return kExitOk;
}

int CtlSession::fetch() {
    const std::string& id = m_options.operands[0];
    rCmdCommonMsg ask;
    ask.code = cmdGetRecordFile;
    ask.param1 = id;
    // Sent by hand rather than through request so the wait can be split into short steps.
    if (!m_connection->send(ask)) return waitFailed(Wait::kClosed);
    rRspCommonMsg reply;
    const bool progress = progressShown();
    Wait w = Wait::kTimedOut;
    std::uint64_t lastSeen = 0;
    auto lastMove = CtlConnection::Clock::now();
    // Waits in short steps so that a terminal sees the bytes come in.
    for (;;) {
        w = m_connection->takeRecord<rRspCommonMsg>(
            [](const rRspCommonMsg& r) { return r.code == cmdGetRecordFile; },
            progress ? std::chrono::milliseconds(250) : limit(), reply);
        if (w != Wait::kTimedOut || !progress) break;
        // Each 250 ms take starts a fresh idle clock, so the transfer's idle time is tracked here
        // against the byte counter instead.
        const std::uint64_t now = m_connection->bytesReceived();
        if (now != lastSeen) {
            lastSeen = now;
            lastMove = CtlConnection::Clock::now();
        } else if (CtlConnection::Clock::now() - lastMove > limit()) {
            break;
        }
        char line[96];
        // Megabytes by powers of ten: 1,500,000 bytes received shows "1.5 MB".
        std::snprintf(line, sizeof line, "\rfetching record %s: %.1f MB", id.c_str(),
                      static_cast<double>(now) / 1e6);
        m_err << line << std::flush;
    }
    // "\r" plus ESC[K erases the progress line before any message or result.
    if (progress) m_err << "\r\033[K" << std::flush;
    if (w != Wait::kArrived) return waitFailed(w);
    if (reply.param1.empty())
        return fail(kExitFailed, isMissedCall(id) ? texts::kRecord + id + texts::kMissedCall : texts::kNoRecordFile + id);

    // "-" sends the raw file bytes from param2 to standard output.
    if (m_options.out == "-") {
        m_out.write(reply.param2.data(), static_cast<std::streamsize>(reply.param2.size()));
        m_out.flush();
        return m_out ? kExitOk : fail(kExitFailed, std::string(texts::kCannotWrite) + "standard output");
    }
    // Without --out, the name comes from the service's file name, reduced to its last part.
    const std::string path = m_options.out.empty() ? localFileName(reply.param1, id) : m_options.out;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reply.param2.data(), static_cast<std::streamsize>(reply.param2.size()));
    file.close();
    // Checked after close, so a failure while flushing counts as well.
    if (!file) return fail(kExitFailed, texts::kCannotWrite + path);
    if (progress) m_err << path << ": " << reply.param2.size() << " bytes" << std::endl;
    return kExitOk;
}

int CtlSession::log() {
    rRspCommonMsg reply;
    if (const Wait w = m_connection->request(cmdGetLogFile, {}, {}, limit(), reply); w != Wait::kArrived)
        return waitFailed(w);
    m_out << reply.param1;
    m_out.flush();
    return kExitOk;
}

// Decodes GSM 6.10 audio packets into 16-bit samples until maxSamples is reached, the service
// sends a play end, or a wait fails, and then writes the samples to --out as a WAV file.
// totalBytes drives the percentage shown for a recording.
int CtlSession::receiveAudio(std::size_t maxSamples, bool live, std::int32_t totalBytes) {
    std::vector<std::int16_t> pcm;
    audio::Gsm610Decoder decoder(
        [&pcm](std::span<const std::int16_t> samples) { pcm.insert(pcm.end(), samples.begin(), samples.end()); });
    const bool progress = progressShown();
    bool ended = false;
    while (pcm.size() < maxSamples) {
        Packet packet;
        const Wait w = m_connection->take(
            [](const Packet& p) { return p.as<rRspAudio>() != nullptr || p.as<rRspPlayEnd>() != nullptr; },
            limit(), packet);
        // For a recording, a time-out after some audio is taken as the end. For a live line, any
        // time-out is an error.
        if (w == Wait::kTimedOut && !pcm.empty() && !live) break;  // the player went quiet: keep what came
        if (w != Wait::kArrived) {
            if (w == Wait::kTimedOut && pcm.empty())
                return fail(kExitNoService, texts::kNoAudio + std::to_string(m_options.timeoutSeconds) + " s");
            return waitFailed(w);
        }
        if (packet.as<rRspPlayEnd>()) {
            ended = true;
            break;
        }
        const rRspAudio& a = *packet.as<rRspAudio>();
        // The decoder's callback appends each decoded block to pcm, which is what the loop
        // condition counts.
        decoder.write(std::span(reinterpret_cast<const std::uint8_t*>(a.data.data()), a.data.size()));
        if (progress) {
            char line[64];
            if (live || totalBytes <= 0)
                std::snprintf(line, sizeof line, "\r%.1f s", static_cast<double>(pcm.size()) / kSampleRate);
            else
                std::snprintf(line, sizeof line, "\r%3d %%",
                              static_cast<int>(100.0 * a.position / std::max<std::int32_t>(totalBytes, 1)));
            m_err << line << std::flush;
        }
    }
    if (progress) m_err << "\r\033[K" << std::flush;
    // Playback is stopped explicitly unless the service already ended it.
    if (!ended) m_connection->send(rCmdPlayStop{});
    // Decoded blocks arrive whole and can overshoot the cap, so the excess is cut off.
    if (pcm.size() > maxSamples) pcm.resize(maxSamples);
    if (!PcmWaveFile::write(m_options.out, pcm, kSampleRate)) return fail(kExitFailed, texts::kCannotWrite + m_options.out);
    return kExitOk;
}

int CtlSession::listen() {
    // A line sends audio only while it records: say so at once rather than wait for audio in vain.
    const std::int32_t line = std::stoi(m_options.operands[0]);
    std::map<std::int32_t, rChannelState> states;
    if (const Wait w = currentStates(states); w != Wait::kArrived) return waitFailed(w);
    // A subscription with no kind set, sent once the current states are in.
    m_connection->send(rCmdSubscribe{0});
    const auto found = states.find(line);
    if (found == states.end())
        return fail(kExitFailed, texts::kNoSuchLine + m_options.operands[0] + texts::kSeeStates);
    // Only a line that is recording can be listened to.
    if (found->second.state != rChannelState::stRecording)
        return fail(kExitFailed, texts::kLine + m_options.operands[0] + texts::kNotInCall);

    rCmdPlay ask;
    ask.id = line;
    ask.playKind = rCmdPlay::kLiveLine;
    if (!m_connection->send(ask)) return waitFailed(Wait::kClosed);
    rRspPlay reply;
    if (const Wait w = m_connection->takeRecord<rRspPlay>(nullptr, limit(), reply); w != Wait::kArrived)
        return waitFailed(w);
    if (reply.result != 1) return fail(kExitFailed, texts::kPlayRefused + std::string("line ") + m_options.operands[0]);
    // --seconds 10 gives 10 × 22050 = 220500 samples; a live line has no total length.
    return receiveAudio(static_cast<std::size_t>(m_options.seconds) * kSampleRate, true, 0);
}

int CtlSession::play() {
    rCmdPlay ask;
    ask.id = std::stoi(m_options.operands[0]);
    ask.playKind = rCmdPlay::kRecording;
    if (!m_connection->send(ask)) return waitFailed(Wait::kClosed);
    rRspPlay reply;
    if (const Wait w = m_connection->takeRecord<rRspPlay>(nullptr, limit(), reply); w != Wait::kArrived)
        return waitFailed(w);
    if (reply.result != 1) {
        const std::string& id = m_options.operands[0];
        return fail(kExitFailed, isMissedCall(id) ? texts::kRecord + id + texts::kMissedCall
                                                  : texts::kPlayRefused + std::string("recording ") + id);
    }
    // The largest size_t means no cap, so only the service's play end or a time-out stops it.
    return receiveAudio(static_cast<std::size_t>(-1), false, reply.totalLength);
}

int CtlSession::dial() {
    NoStore store;
    TLiveChannelList live(&store);
    if (const Wait w = loadLiveChannels(live); w != Wait::kArrived) return waitFailed(w);
    // Dialling needs at least one line in the live list.
    if (live.count() == 0) return fail(kExitFailed, texts::kNoLineToDial);

    rCmdCommonMsg ask;
    ask.code = cmdDialNumbers;
    ask.param1 = m_options.operands[0];
    if (!m_connection->send(ask)) return waitFailed(Wait::kClosed);
    // The dial command gets no reply, so only the round trip proves the service took it.
    const Wait w = m_connection->roundTrip(limit());
    return w == Wait::kArrived ? kExitOk : waitFailed(w);
}

int CtlSession::phonebook() {
    rRspCommonMsg reply;
    if (const Wait w = m_connection->request(cmdGetPhoneBook, {}, {}, limit(), reply); w != Wait::kArrived)
        return waitFailed(w);
    TPhoneBook book;
    book.fromText(reply.param1);
    // CRLF line ends in both the header and the rows.
    if (m_options.csv) m_out << "id,name,numbers,email,address,note\r\n";
    book.resetIteration();
    while (TPBEntry* e = book.next()) {
        if (m_options.csv) {
            std::string numbers;
            // Numbers are joined with ';', which makes csvField quote the field.
            for (const auto& n : e->numbers) numbers += (numbers.empty() ? "" : ";") + n;
            m_out << e->ID << "," << csvField(e->PB_NAME) << "," << csvField(numbers) << "," << csvField(e->EMAIL)
                  << "," << csvField(e->ADDRESS) << "," << csvField(e->NOTE) << "\r\n";
        } else {
            m_out << JsonWriter()
                         .add("id", e->ID)
                         .add("name", e->PB_NAME)
                         .add("numbers", e->numbers)
                         .add("email", e->EMAIL)
                         .add("address", e->ADDRESS)
                         .add("note", e->NOTE)
                         .str()
                  << "\n";
        }
    }
    m_out.flush();
    return kExitOk;
}

// Any failed or empty lookup counts as not a missed call, so the caller falls back to its general
// message.
bool CtlSession::isMissedCall(const std::string& id) {
    rRspCommonMsg reply;
    if (m_connection->request(cmdGetRecord, id, {}, limit(), reply) != Wait::kArrived || reply.param1.empty())
        return false;
    TKytRecord r;
    r.fromText(reply.param1);
    return r.TYPE == ctUnanswered;
}

CtlConnection::Wait CtlSession::awaitReply(int code, const std::string& p1, const std::string& p2,
                                           rRspCommonMsg& reply) {
    const auto wanted = static_cast<std::uint16_t>(code);
    // The round trip itself uses cmdBannerAllowed, so for that code it would take the command's
    // own reply. Late-reply codes would miss the round trip's window. Both therefore wait directly
    // for their code.
    if (wanted == cmdBannerAllowed || hasLateReply(code)) return m_connection->request(wanted, p1, p2, limit(), reply);
    rCmdCommonMsg ask;
    ask.code = wanted;
    ask.param1 = p1;
    ask.param2 = p2;
    if (!m_connection->send(ask)) return Wait::kClosed;
    // The service handles one connection's messages in order: once the round trip's reply is here, a reply
    // to the command would be here too.
    if (const Wait w = m_connection->roundTrip(limit()); w != Wait::kArrived) return w;
    // A zero idle limit only looks at what is already queued. Anything other than arrival is
    // reported as a time-out, meaning no reply came.
    const Wait w = m_connection->takeRecord<rRspCommonMsg>(
        [wanted](const rRspCommonMsg& r) { return r.code == wanted; }, std::chrono::milliseconds(0), reply);
    return w == Wait::kArrived ? w : Wait::kTimedOut;
}

int CtlSession::command() {
    const int code = std::stoi(m_options.operands[0]);
    const std::string p1 = m_options.operands.size() > 1 ? m_options.operands[1] : std::string();
    const std::string p2 = m_options.operands.size() > 2 ? m_options.operands[2] : std::string();
    // Codes without a reply succeed once the round trip shows they were taken.
    if (isUnanswered(code)) {
        rCmdCommonMsg ask;
        ask.code = static_cast<std::uint16_t>(code);
        ask.param1 = p1;
        ask.param2 = p2;
        if (!m_connection->send(ask)) return waitFailed(Wait::kClosed);
        const Wait w = m_connection->roundTrip(limit());
        return w == Wait::kArrived ? kExitOk : waitFailed(w);
    }
    rRspCommonMsg reply;
    if (const Wait w = awaitReply(code, p1, p2, reply); w != Wait::kArrived) {
        // A time-out on a live connection means the service does not answer this code: kExitFailed
        // rather than kExitNoService.
        if (w == Wait::kTimedOut && !m_connection->hasEnded())
            return fail(kExitFailed, texts::kNoAnswerToCommand + std::to_string(code) + texts::kNoAnswerWhy);
        return waitFailed(w);
    }
    // The reply is printed before it is judged, so a failing command still shows what the service
    // said.
    m_out << JsonWriter().add("code", reply.code).add("param1", reply.param1).add("param2", reply.param2).str()
          << std::endl;
    if (isFailureReply(code, reply.param1))
        return fail(kExitFailed, "command " + std::to_string(code) + " failed");
    return kExitOk;
}

}  // namespace kovan::ctl
