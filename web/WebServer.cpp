/*
 * Serves the pages from the static folder and a JSON API; each successful login opens its own
 * connection to the Kovan service, and that connection is moved into a new WebSession. A request
 * finds its session through the kovan_session cookie (sessionOf), and requests that change
 * something must also repeat the session's csrf token in a header (csrfOk). Handlers that talk to
 * the service take the session's lock, because one connection carries all of that session's
 * requests and replies. The search handler moves the service's open query forward and back and
 * remembers in the session which page it stands on; statistics replaces that query with its own.
 * Recordings are fetched whole, with the last two cached per session, and are sent as WAV, as Ogg
 * Opus or as waveform peaks, while live lines and live listening are long chunked responses fed by
 * packets the service pushes.
 */
#include "web/WebServer.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iostream>
#include <map>
#include <span>

#include "common/audio/CodecDefs.h"
#include "common/audio/Gsm610Decoder.h"
#include "common/audio/WaveHeader.h"
#include "common/model/TItemLists.h"
#include "common/model/TKytRecord.h"
#include "common/platform/OleDate.h"
#include "common/search/SearchCondition.h"
#include "common/text/Utils.h"
#include "tools/kovanctl/JsonWriter.h"
#include "web/FormData.h"
#include "web/LiveOggOpus.h"
#include "web/OggOpusStream.h"
#include "web/Texts.h"

namespace kovan::web {

namespace {

using Wait = ctl::CtlConnection::Wait;
using ctl::JsonWriter;
// How long any one exchange with the service may wait; it is used for every request and round
// trip, and for opening the login connection.
constexpr auto kServiceLimit = std::chrono::seconds(15);
// Set at login with HttpOnly, Secure and SameSite=Strict, and cleared at logout with Max-Age=0.
constexpr const char* kCookie = "kovan_session";
// The number of recordings fetchRecording keeps per session, newest first; a third distinct fetch
// drops the oldest one.
constexpr std::size_t kRecordingsKept = 2;
// statistics stops reading blocks once it has counted this many records, so a wide date range
// still ends; its reply's counted is then smaller than total.
constexpr int kStatisticsCap = 200000;

void log(const std::string& line) { std::cerr << "kovan-web: " << line << std::endl; }

void sendJson(httplib::Response& res, const std::string& json, int status = 200) {
    res.status = status;
    res.set_content(json, "application/json; charset=utf-8");
}

// An error the page shows in the user's language: `code` picks the text, `detail` is the service's own.
void sendError(httplib::Response& res, int status, const std::string& code, const std::string& detail = {}) {
    sendJson(res, JsonWriter().add("error", code).add("detail", detail).str(), status);
}

// Every failure here is a 503: a timed-out wait gives service-timeout, and any other wait that did
// not arrive gives service-down.
void serviceFailed(httplib::Response& res, Wait w) {
    sendError(res, 503, w == Wait::kTimedOut ? "service-timeout" : "service-down");
}

// Joins texts that are already JSON into one array without escaping them again; an empty vector
// gives [].
std::string jsonArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
}

// Accepts only a whole decimal that fits int32 and is above zero: "12" gives 12, while "", "0",
// "-3", "12a" and "99999999999" give nullopt (from_chars reports the last one as out of range).
std::optional<std::int32_t> parseId(const std::string& text) {
    std::int32_t v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || v <= 0) return std::nullopt;
    return v;
}

std::optional<search::Date> parseDate(const std::string& text) {
    // "yyyy-mm-dd" as the date inputs send it.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int y = 0;
    unsigned m = 0, d = 0;
    // Each field is parsed on its own; values that parse but do not form a calendar date, such as
    // month 13 or day 30 of month 2, are refused by date.ok().
    if (std::from_chars(text.data(), text.data() + 4, y).ec != std::errc() ||
        std::from_chars(text.data() + 5, text.data() + 7, m).ec != std::errc() ||
        std::from_chars(text.data() + 8, text.data() + 10, d).ec != std::errc())
        return std::nullopt;
    const search::Date date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
    if (!date.ok()) return std::nullopt;
    return date;
}

// The token is read by hand from the Cookie header. The name only counts where it starts the
// header or follows a space or ';', so a cookie named x_kovan_session= is passed over. The value
// runs to the next ';' or to the end, and an absent cookie gives an empty string, which sessionOf
// treats as no session.
std::string cookieToken(const httplib::Request& req) {
    const std::string header = req.get_header_value("Cookie");
    const std::string key = std::string(kCookie) + "=";
    std::size_t at = 0;
    while ((at = header.find(key, at)) != std::string::npos) {
        if (at == 0 || header[at - 1] == ' ' || header[at - 1] == ';') {
            const std::size_t start = at + key.size();
            const std::size_t end = header.find(';', start);
            return header.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        // A false match inside another cookie's name: skip past it and keep searching.
        at += key.size();
    }
    return {};
}

// Only A to Z are lowered; the bytes of non-ASCII UTF-8 letters stay as they are, so phone book
// matching on such names keeps their case.
std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// True for the exact three-byte text \x01Fl, or for any text of at least two bytes that starts
// with \x01 followed by 'E'. updateRecord sends everything after the first byte as the refusal's
// detail.
bool isFailureStatus(const std::string& text) {
    return text == "\x01" "Fl" || (text.size() > 1 && text[0] == '\x01' && text[1] == 'E');
}

// The words the API uses for call types; any other type becomes unknown. statistics groups the
// same types differently, counting machine calls as answered.
const char* typeName(std::int32_t type) {
    switch (type) {
        case ctIncoming: return "incoming";
        case ctOutgoing: return "outgoing";
        case ctMicrophone: return "microphone";
        case ctUnanswered: return "missed";
        case ctAnsweringMachine: return "machine";
        default: return "unknown";
    }
}

// A phone book at most a minute old (under the session's lock).
TPhoneBook& phoneBookOf(WebSession& s, bool fresh = false) {
    // The book is fetched when asked for fresh or when it is more than a minute old. A failed
    // fetch keeps the old book and its time, so the next call tries again.
    if (fresh || WebSession::Clock::now() - s.phoneBookAt > std::chrono::minutes(1)) {
        rRspCommonMsg reply;
        if (s.connection->request(cmdGetPhoneBook, {}, {}, kServiceLimit, reply) == Wait::kArrived) {
            // The new book is parsed into its own object and swapped in whole, so readers holding
            // the session lock see either the old book or the new one.
            TPhoneBook book;
            book.fromText(reply.param1);
            s.phoneBook.swapContents(book);
            s.phoneBookAt = WebSession::Clock::now();
        }
    }
    return s.phoneBook;
}

// The contact name is looked up in the phone book by the record's number; an empty number passes
// null to nameOf instead of doing a lookup.
std::string recordJson(const TKytRecord& r, const TPhoneBook& book) {
    return JsonWriter()
        .add("id", r.ID)
        .add("channel", r.CH_ID)
        .add("type", typeName(r.TYPE))
        .add("number", r.NUMBER)
        .add("name", TPhoneBook::nameOf(r.NUMBER.empty() ? nullptr : book.findByNumber(r.NUMBER)))
        .add("date", r.STARTDATE)
        .add("time", r.STARTTIME)
        .add("duration", r.DURATION)
        .add("note", r.DESC)
        .add("flag", r.FLAG)
        .str();
}

// The condition of the search page's fields; nullopt with the reason's code when it cannot be built.
std::optional<std::string> conditionOf(const httplib::Request& req, WebSession& s, std::string& why) {
    search::SearchCriteria c;
    const std::string types = req.get_param_value("types");
    // An empty types value or "all" leaves the criteria's default; any other value turns each type
    // on only if its word is in the comma list.
    if (!types.empty() && types != "all") {
        c.all = false;
        // Wrapping both sides in commas makes the test match whole words: "outgoing,missed" turns
        // on missed, while "miss" turns on nothing.
        auto has = [&](const char* t) { return ("," + types + ",").find(std::string(",") + t + ",") != std::string::npos; };
        c.outgoing = has("outgoing");
        c.incoming = has("incoming");
        c.missed = has("missed");
        c.answeringMachine = has("machine");
        c.microphone = has("microphone");
    }
    c.flagged = req.get_param_value("flag") == "1";
    c.number = req.get_param_value("number");
    c.name = req.get_param_value("name");
    c.note = req.get_param_value("note");
    const std::string from = req.get_param_value("from"), to = req.get_param_value("to");
    // Leaving both date fields empty means any date. Giving one without the other is bad-date,
    // because parseDate fails on the empty one.
    if (from.empty() && to.empty()) {
        c.anyDate = true;
    } else {
        const auto a = parseDate(from), b = parseDate(to);
        if (!a || !b) {
            why = "bad-date";
            return std::nullopt;
        }
        c.startDate = *a;
        c.endDate = *b;
    }
    // Each time field is optional, but one that is present must normalise, or the whole search
    // fails with bad-time.
    for (auto [param, field] : {std::pair{"tfrom", &c.startTime}, std::pair{"tto", &c.endTime}}) {
        const std::string t = req.get_param_value(param);
        if (t.empty()) continue;
        const auto n = search::normaliseTimeText(t);
        if (!n) {
            why = "bad-time";
            return std::nullopt;
        }
        *field = *n;
    }
    // A duration needs both an operator, one of =, <= or >=, and a time in dur; if either fails
    // the code is bad-duration. With no operator, dur is ignored.
    const std::string op = req.get_param_value("durop");
    if (!op.empty()) {
        if (op != "=" && op != "<=" && op != ">=") {
            why = "bad-duration";
            return std::nullopt;
        }
        const auto d = search::normaliseTimeText(req.get_param_value("dur"));
        if (!d) {
            why = "bad-duration";
            return std::nullopt;
        }
        c.durationOperator = op;
        c.duration = *d;
    }
    bool serviceLost = false;
    // While the condition is built, names are turned into numbers by asking the service
    // (cmdFindNumbers). If that ask fails, serviceLost is set and the builder gets an empty list.
    auto condition = search::buildSearchCondition(c, [&](const std::string& name) {
        rRspCommonMsg reply;
        if (s.connection->request(cmdFindNumbers, name, {}, kServiceLimit, reply) != Wait::kArrived) {
            serviceLost = true;
            return std::string();
        }
        return reply.param1;
    });
    if (!condition) {
        // When no condition could be built, a lost service takes precedence; otherwise the code is
        // no-type when the name field is empty and no-name when it is set.
        why = serviceLost ? "service-down" : (c.name.empty() ? "no-type" : "no-name");
        return std::nullopt;
    }
    // The order the user chose, from a fixed list: nothing typed reaches this part of the text.
    static const std::map<std::string, std::string> orders = {
        {"date", "RECORD.ID"}, {"number", "NUMBER"}, {"duration", "DURATION"}, {"type", "TYPE"}};
    const auto order = orders.find(req.get_param_value("sort"));
    if (order != orders.end()) {
        // Any dir other than "asc" sorts descending.
        const std::string dir = req.get_param_value("dir") == "asc" ? " ASC" : " DESC";
        // The builder's own trailing order is cut off when present, so that only one ORDER BY
        // remains: "... ORDER BY RECORD.ID DESC" with sort=number and dir=asc ends as "... ORDER
        // BY NUMBER ASC". An unknown sort value keeps the builder's order.
        const std::string tail = " ORDER BY RECORD.ID DESC";
        if (condition->ends_with(tail)) condition->resize(condition->size() - tail.size());
        *condition += " ORDER BY " + order->second + dir;
    }
    return condition;
}

// The recording's file through the user's session (kept for the next range request).
std::shared_ptr<const std::string> fetchRecording(WebSession& s, std::int32_t id, std::string& fileName, Wait& wait) {
    // A cached hit returns without writing wait, so callers must set wait to kArrived beforehand;
    // both callers do.
    for (const auto& r : s.recordings)
        if (r.id == id) {
            fileName = r.fileName;
            return r.bytes;
        }
    rRspCommonMsg reply;
    wait = s.connection->request(cmdGetRecordFile, std::to_string(id), {}, kServiceLimit, reply);
    // An empty file name from the service means there is no file: the result is nullptr while wait
    // stays kArrived, and callers report that as missing-file.
    if (wait != Wait::kArrived || reply.param1.empty()) return nullptr;
    // The bytes are shared so that a streaming response can keep them after the cache has dropped
    // them.
    auto bytes = std::make_shared<const std::string>(std::move(reply.param2));
    // The newest recording goes to the front and only kRecordingsKept stay, so the range requests
    // a player makes for the same id are served from memory.
    s.recordings.insert(s.recordings.begin(), WebSession::Recording{id, reply.param1, bytes});
    if (s.recordings.size() > kRecordingsKept) s.recordings.pop_back();
    fileName = reply.param1;
    return bytes;
}

// A view into a recording's bytes; it is valid only while the string it points into lives, which
// is why RecordingAudio carries the file alongside it.
struct GsmAudio {
    std::span<const std::uint8_t> blocks;
    std::uint32_t sampleRate = 0;
};

std::optional<GsmAudio> gsmAudioOf(const std::string& file) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(file.data());
    // The header parser is given at most the first 4096 bytes, with the full size passed
    // separately. Anything whose effective format tag is not GSM 6.10 is refused.
    const auto header = audio::WaveHeader::parse(std::span(data, std::min<std::size_t>(file.size(), 4096)), file.size());
    if (!header || header->effectiveFormatTag() != audio::kGsmFormatTag) return std::nullopt;
    GsmAudio a;
    a.blocks = std::span(data + header->dataOffset(), std::size_t(header->dataSize()));
    a.sampleRate = header->format().samplesPerSec;
    return a;
}

// The recording a request names (its first match, an id) and its GSM audio, which points into the file;
// an error reply is sent when either cannot be had.
struct RecordingAudio {
    std::shared_ptr<const std::string> file;
    GsmAudio gsm;
};
std::optional<RecordingAudio> requestedAudio(WebSession& s, const httplib::Request& req, httplib::Response& res) {
    const auto id = parseId(req.matches[1]);
    if (!id) {
        sendError(res, 404, "not-found");
        return std::nullopt;
    }
    std::shared_ptr<const std::string> file;
    {
        // The lock covers only the service request and the session's cache. The file is examined
        // after the lock is released, because the shared pointer keeps it alive apart from the
        // session.
        std::lock_guard g(s.lock);
        std::string name;
        Wait w = Wait::kArrived;
        file = fetchRecording(s, *id, name, w);
        // The outcomes map to status codes in order: a service failure gives 503, an unparsable id
        // or absent file gives 404, and a file that is not GSM gives 415.
        if (w != Wait::kArrived) {
            serviceFailed(res, w);
            return std::nullopt;
        }
    }
    if (!file) {
        sendError(res, 404, "missing-file");
        return std::nullopt;
    }
    const auto gsm = gsmAudioOf(*file);
    if (!gsm) {
        sendError(res, 415, "format");
        return std::nullopt;
    }
    return RecordingAudio{std::move(file), *gsm};
}

// "kovan_2024-01-31_14-05-09_05321234567": date, time and number of the call; only safe characters.
std::string downloadName(const TKytRecord& r) {
    // In STARTDATE every '/' becomes '-', and in STARTTIME every ':' becomes '-'. From the number,
    // only digits, +, * and # are kept, with # written as H, so "+90 (212) 555#1" becomes
    // "+90212555H1".
    std::string date = r.STARTDATE, time = r.STARTTIME, number;
    std::replace(date.begin(), date.end(), '/', '-');
    std::replace(time.begin(), time.end(), ':', '-');
    for (char c : r.NUMBER)
        if ((c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#') number += c == '#' ? 'H' : c;
    std::string name = "kovan_" + date + "_" + time;
    if (!number.empty()) name += "_" + number;
    // A last pass keeps only letters, digits, -, _, + and *, so the name can be placed inside the
    // quoted Content-Disposition filename as it is.
    std::string safe;
    for (char c : name)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '+' ||
            c == '*')
            safe += c;
    return safe;
}

// One Range header of the form bytes=a-b, bytes=a- or bytes=-n against a file of `size` bytes.
enum class RangeResult { kNone, kOk, kUnsatisfiable };
// For a size of 1000: bytes=0-499 gives 0..499, bytes=900- gives 900..999, bytes=-100 gives
// 900..999, bytes=-5000 gives 0..999 and bytes=200-5000 gives 200..999. bytes=1000-, bytes=5-4, a
// list of ranges and any unit other than bytes give kUnsatisfiable, and a missing header gives
// kNone.
RangeResult parseRange(const std::string& header, std::uint64_t size, std::uint64_t& first, std::uint64_t& last) {
    if (header.empty()) return RangeResult::kNone;
    if (!header.starts_with("bytes=") || header.find(',') != std::string::npos) return RangeResult::kUnsatisfiable;
    const std::string bounds = header.substr(6);
    const std::size_t dash = bounds.find('-');
    if (dash == std::string::npos) return RangeResult::kUnsatisfiable;
    const std::string a = bounds.substr(0, dash), b = bounds.substr(dash + 1);
    auto number = [](const std::string& t, std::uint64_t& v) {
        return !t.empty() && std::from_chars(t.data(), t.data() + t.size(), v).ptr == t.data() + t.size();
    };
    std::uint64_t x = 0, y = 0;
    if (a.empty()) {
        // A suffix of zero bytes cannot be met, and neither can any suffix on an empty file.
        if (!number(b, y) || y == 0 || size == 0) return RangeResult::kUnsatisfiable;
        first = size - std::min(y, size);
        last = size - 1;
        return RangeResult::kOk;
    }
    if (!number(a, x) || x >= size) return RangeResult::kUnsatisfiable;
    first = x;
    last = size - 1;
    if (!b.empty()) {
        if (!number(b, y) || y < x) return RangeResult::kUnsatisfiable;
        last = std::min(y, size - 1);
    }
    return RangeResult::kOk;
}

// As with fetchRecording, an empty reply means there is no such record: the result is nullopt
// while wait stays kArrived, and callers tell this apart from a service failure by wait.
std::optional<TKytRecord> getRecord(WebSession& s, std::int32_t id, Wait& wait) {
    rRspCommonMsg reply;
    wait = s.connection->request(cmdGetRecord, std::to_string(id), {}, kServiceLimit, reply);
    if (wait != Wait::kArrived || reply.param1.empty()) return std::nullopt;
    TKytRecord r;
    r.fromText(reply.param1);
    return r;
}

// Holds the live channel list; nothing of it is stored anywhere.
class NoStore : public TListStore {
public:
    // Every operation reports success and does nothing, so the list only ever changes in memory.
    bool loadList(TAbstractList&) override { return true; }
    bool insertItem(TAbstractList&, TAbstractItem&) override { return true; }
    bool updateItem(TAbstractList&, const TAbstractItem&) override { return true; }
    bool deleteItem(TAbstractList&, const TAbstractItem&) override { return true; }
};

std::string oleText(double value) {
    // Writes the parts splitOleDate gives as yyyy-mm-ddThh:mm:ss, with no zone suffix.
    const OleDateParts p = splitOleDate(value);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
    return text;
}

// The contact and note the service sends with a state are used when present. Only an empty name is
// looked up in the phone book, and the book's note fills the note only when the state's note is
// empty.
std::string lineJson(const rChannelState& st, const TLiveChannelList& live, const TPhoneBook& book) {
    const TChannelProperties* channel = live.findChannel(st.channelId);
    const std::string number = plainDigits(st.digits);
    std::string contact = st.name;
    std::string note = st.note;
    if (contact.empty() && !number.empty()) {
        const auto [n, t] = book.callerNameAndNote(number);
        contact = n;
        if (note.empty()) note = t;
    }
    JsonWriter json;
    json.add("id", st.channelId)
        .add("line", channel ? channel->displayName() : std::to_string(st.channelId))
        .add("microphone", channel != nullptr && channel->CH_NUMBER == 2)
        .add("state", st.state == rChannelState::stRecording ? "recording" : "idle")
        .add("number", number)
        .add("contact", contact)
        .add("note", note)
        .add("machine", st.answeredByMachine != 0);
    // For a recording line, now is the time the service sent the state, so start and now come from
    // the same clock; an idle line sends start as null and no now.
    if (st.state == rChannelState::stRecording)
        json.add("start", oleText(st.startTime)).add("now", oleText(st.sentAt));
    else
        json.addNull("start");
    return json.str();
}

}  // namespace

WebServer::WebServer(const WebSettings& settings)
    : m_settings(settings), m_sessions(std::chrono::minutes(settings.idleMinutes)) {
    // The server uses HTTPS with the certificate and key files unless the settings ask for plain
    // HTTP.
    if (settings.plainHttp)
        m_http = std::make_unique<httplib::Server>();
    else
        m_http = std::make_unique<httplib::SSLServer>(settings.certificate.c_str(), settings.key.c_str());
    // A pool of 32 threads serves requests. Every live stream and live listening holds one of
    // those threads for as long as it runs.
    m_http->new_task_queue = [] { return new httplib::ThreadPool(32); };
    routes();
}

WebServer::~WebServer() = default;

void WebServer::stop() { m_http->stop(); }

// is_valid is false when the SSL server could not load its certificate or key, which is why that
// path is logged. listen_after_bind blocks until stop() is called.
bool WebServer::run() {
    if (!m_http->is_valid()) {
        log(std::string(texts::kCannotListen) + m_settings.listen + ":" + std::to_string(m_settings.port) +
            " (certificate " + m_settings.certificate.string() + ")");
        return false;
    }
    if (!m_http->bind_to_port(m_settings.listen, m_settings.port)) {
        log(std::string(texts::kCannotListen) + m_settings.listen + ":" + std::to_string(m_settings.port));
        return false;
    }
    log(std::string(texts::kListening) + (m_settings.plainHttp ? "http://" : "https://") + m_settings.listen + ":" +
        std::to_string(m_settings.port));
    return m_http->listen_after_bind();
}

// Any request without a known token is answered 401 login here, so callers only need to check for
// null.
std::shared_ptr<WebSession> WebServer::sessionOf(const httplib::Request& req, httplib::Response& res) {
    const std::string token = cookieToken(req);
    auto s = token.empty() ? nullptr : m_sessions.find(token);
    if (!s) sendError(res, 401, "login");
    return s;
}

// Requests that change something must repeat the session's csrf token in the X-CSRF-Token header;
// in this file only the login and me replies hand that token out. A mismatch is answered 403 csrf.
bool WebServer::csrfOk(const WebSession& s, const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("X-CSRF-Token") == s.csrf) return true;
    sendError(res, 403, "csrf");
    return false;
}

void WebServer::routes() {
    auto& h = *m_http;
    // A fault inside a handler is logged here and answered without details.
    h.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr e) {
        try {
            if (e) std::rethrow_exception(e);
        } catch (const std::exception& x) {
            log("fault in " + req.path + ": " + x.what());
        } catch (...) {
            log("fault in " + req.path);
        }
        sendError(res, 500, "other");
    });
    // Runs after every routed request, so static pages and API replies both carry these headers,
    // and API replies are also marked no-store.
    h.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                       "media-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; "
                       "form-action 'self'; frame-ancestors 'none'");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("X-Frame-Options", "DENY");
        if (!m_settings.plainHttp) res.set_header("Strict-Transport-Security", "max-age=31536000");
        if (req.path.starts_with("/api/")) res.set_header("Cache-Control", "no-store");
    });
    // Paths that match no route are served from the static folder; the text types get an explicit
    // UTF-8 charset.
    h.set_mount_point("/", m_settings.staticDir.string());
    h.set_file_extension_and_mimetype_mapping("js", "text/javascript; charset=utf-8");
    h.set_file_extension_and_mimetype_mapping("html", "text/html; charset=utf-8");
    h.set_file_extension_and_mimetype_mapping("css", "text/css; charset=utf-8");
    h.set_file_extension_and_mimetype_mapping("svg", "image/svg+xml");
    using R = const httplib::Request&;
    using S = httplib::Response&;
    h.Post("/api/login", [this](R q, S s) { login(q, s); });
    h.Post("/api/logout", [this](R q, S s) { logout(q, s); });
    h.Get("/api/me", [this](R q, S s) { me(q, s); });
    h.Get("/api/search", [this](R q, S s) { search(q, s); });
    // Routes with (\d+) pass their id to the handlers as req.matches[1]. Digits alone can still be
    // 0 or too large for int32, and parseId turns both into 404.
    h.Get(R"(/api/record/(\d+))", [this](R q, S s) { record(q, s); });
    h.Post(R"(/api/record/(\d+))", [this](R q, S s) { updateRecord(q, s); });
    h.Get(R"(/api/audio/(\d+)\.opus)", [this](R q, S s) { audio(q, s); });
    h.Get(R"(/api/download/(\d+))", [this](R q, S s) { download(q, s); });
    h.Get(R"(/api/waveform/(\d+))", [this](R q, S s) { waveform(q, s); });
    h.Get("/api/live", [this](R q, S s) { live(q, s); });
    h.Get("/api/live/events", [this](R q, S s) { liveEvents(q, s); });
    h.Get(R"(/api/live/listen/(\d+))", [this](R q, S s) { listen(q, s); });
    h.Get("/api/phonebook", [this](R q, S s) { phoneBook(q, s); });
    h.Post("/api/phonebook", [this](R q, S s) { savePhoneBookEntry(q, s); });
    h.Get("/api/statistics", [this](R q, S s) { statistics(q, s); });
    h.Get("/api/health", [](R, S s) { sendJson(s, "{\"ok\":true}"); });
}

void WebServer::login(const httplib::Request& req, httplib::Response& res) {
    const FormData form(req.body);
    const std::string user = form.get("user");
    const std::string password = form.get("password");
    const std::string address = req.remote_addr;
    // A throttled address is turned away before any service connection is opened; the wait in
    // seconds goes into both Retry-After and the JSON body.
    if (const int wait = m_throttle.secondsToWait(address); wait > 0) {
        res.set_header("Retry-After", std::to_string(wait));
        log(std::string(texts::kLoginSlowed) + address);
        sendJson(res, JsonWriter().add("error", "slowed").add("wait", wait).str(), 429);
        return;
    }
    std::string error;
    // Each login opens its own connection to the service. On success, that connection is moved
    // into the new session.
    auto connection = ctl::CtlConnection::open(m_settings.serviceHost, m_settings.servicePort, kServiceLimit, error);
    if (!connection) {
        sendError(res, 503, "service-down");
        return;
    }
    rCmdLogin ask;
    ask.userName = user;
    ask.password = password;
    rRspLogin reply;
    if (!connection->send(ask)) {
        sendError(res, 503, "service-down");
        return;
    }
    if (const Wait w = connection->takeRecord<rRspLogin>(nullptr, kServiceLimit, reply); w != Wait::kArrived) {
        serviceFailed(res, w);
        return;
    }
    // Only result 1 counts as a login. Any other result counts against the address in the throttle
    // and is passed to the page as it came.
    if (reply.result != 1) {
        m_throttle.failed(address);
        log(std::string(texts::kLoginRefused) + user + " from " + address + " (result " + std::to_string(reply.result) + ")");
        sendJson(res, JsonWriter().add("error", "refused").add("result", reply.result).str(), 403);
        return;
    }
    m_throttle.succeeded(address);
    auto s = m_sessions.add(std::move(connection), user, address);
    log(std::string(texts::kLoggedIn) + user + " from " + address);
    // The session token travels only in the cookie. The csrf token goes in the body, for the page
    // to send back in the X-CSRF-Token header.
    res.set_header("Set-Cookie", std::string(kCookie) + "=" + s->token + "; Path=/; HttpOnly; Secure; SameSite=Strict");
    sendJson(res, JsonWriter().add("user", s->user).add("csrf", s->csrf).add("server", reply.serverName).str());
}

void WebServer::logout(const httplib::Request& req, httplib::Response& res) {
    auto s = sessionOf(req, res);
    if (!s || !csrfOk(*s, req, res)) return;
    m_sessions.remove(s->token);
    res.set_header("Set-Cookie", std::string(kCookie) + "=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Strict");
    sendJson(res, "{\"ok\":true}");
}

void WebServer::me(const httplib::Request& req, httplib::Response& res) {
    auto s = sessionOf(req, res);
    if (!s) return;
    sendJson(res, JsonWriter().add("user", s->user).add("csrf", s->csrf).str());
}

void WebServer::search(const httplib::Request& req, httplib::Response& res) {
    auto sp = sessionOf(req, res);
    if (!sp) return;
    WebSession& s = *sp;
    // The lock is held for the whole request, because the open query's position in the session
    // must not move between the opening and the page steps.
    std::lock_guard g(s.lock);
    std::string why;
    const auto condition = conditionOf(req, s, why);
    if (!condition) {
        sendError(res, why == "service-down" ? 503 : 400, why);
        return;
    }
    // size defaults to 20 and is clamped to 5..200. A page that is missing or does not parse stays
    // 0, and a negative page becomes 0.
    int size = 20, page = 0;
    std::from_chars(req.get_param_value("size").data(),
                    req.get_param_value("size").data() + req.get_param_value("size").size(), size);
    const std::string pageText = req.get_param_value("page");
    std::from_chars(pageText.data(), pageText.data() + pageText.size(), page);
    size = std::clamp(size, 5, 200);
    page = std::max(page, 0);

    TKytRecordList block;
    auto ask = [&](std::uint16_t code, const std::string& p1, const std::string& p2) {
        rRspCommonMsg reply;
        const Wait w = s.connection->request(code, p1, p2, kServiceLimit, reply);
        if (w != Wait::kArrived) {
            serviceFailed(res, w);
            return false;
        }
        // Each step replaces block, so after the loops block holds the page that was asked for. A
        // failed step has already sent its reply and leaves openPage at the last page reached.
        block = TKytRecordList();
        block.fromText(reply.param1);
        return true;
    };
    // The service hands out blocks by moving through its open search; the page it stands on is not sent
    // again, so asking for that page opens the search anew.
    if (s.openCondition != *condition || s.openPageSize != size || page == 0 || s.openPage < 0 || page == s.openPage) {
        rRspCommonMsg reply;
        const Wait w = s.connection->request(cmdQueryOpen, *condition, std::to_string(size), kServiceLimit, reply);
        if (w != Wait::kArrived) return serviceFailed(res, w);
        if (reply.param1.empty()) {
            // The service could not run the condition.
            s.openPage = -1;
            return sendError(res, 400, "search-failed");
        }
        block.fromText(reply.param1);
        s.openCondition = *condition;
        s.openPageSize = size;
        s.openPage = 0;
        // The totals are read only from the opening block and kept in the session; later steps do
        // not update them.
        s.openRecords = block.recordCount;
        s.openSeconds = block.totalDuration;
        s.openMissed = block.unansweredCount;
    }
    struct {
        std::int32_t records, seconds, missed;
    } const totals{s.openRecords, s.openSeconds, s.openMissed};
    // Ceiling division with at least one page: 45 records at size 20 give 3 pages, 0 records give
    // 1, and a page past the end is clamped to the last one.
    const int pages = std::max(1, (totals.records + size - 1) / size);
    page = std::min(page, pages - 1);
    if (page != s.openPage) {
        // Step to the page: from the near end of the result.
        if (page == pages - 1 && s.openPage < page - 1) {
            if (!ask(cmdQueryLast, {}, {})) return;
            s.openPage = page;
        } else if (page == 0) {
            if (!ask(cmdQueryFirst, {}, {})) return;
            s.openPage = 0;
        }
        while (s.openPage < page) {
            if (!ask(cmdQueryNext, {}, {})) return;
            ++s.openPage;
        }
        while (s.openPage > page) {
            if (!ask(cmdQueryPrev, {}, {})) return;
            --s.openPage;
        }
    }
    // Contact names come from a phone book that is at most a minute old.
    const TPhoneBook& book = phoneBookOf(s);
    std::vector<std::string> rows;
    for (int i = 0; i < block.count(); ++i) rows.push_back(recordJson(block.at(i), book));
    sendJson(res, JsonWriter()
                      .add("total", totals.records)
                      .add("durationSeconds", totals.seconds)
                      .add("duration", secondsToTimeText(totals.seconds))
                      .add("missed", totals.missed)
                      .add("page", page)
                      .add("pages", pages)
                      .add("size", size)
                      .addRaw("records", jsonArray(rows))
                      .str());
}

void WebServer::record(const httplib::Request& req, httplib::Response& res) {
    auto sp = sessionOf(req, res);
    if (!sp) return;
    const auto id = parseId(req.matches[1]);
    if (!id) return sendError(res, 404, "not-found");
    // The id is checked before taking the lock. Both an unparsable id and a record the service
    // does not return are answered 404.
    std::lock_guard g(sp->lock);
    Wait w = Wait::kArrived;
    const auto r = getRecord(*sp, *id, w);
    if (w != Wait::kArrived) return serviceFailed(res, w);
    if (!r) return sendError(res, 404, "not-found");
    sendJson(res, recordJson(*r, phoneBookOf(*sp)));
}

void WebServer::updateRecord(const httplib::Request& req, httplib::Response& res) {
    auto sp = sessionOf(req, res);
    if (!sp || !csrfOk(*sp, req, res)) return;
    const auto id = parseId(req.matches[1]);
    if (!id) return sendError(res, 404, "not-found");
    const FormData form(req.body);
    // Only the id, note and flag are filled in; every other field of the text sent to the service
    // keeps TKytRecord's defaults.
    TKytRecord r;
    r.ID = *id;
    r.DESC = form.get("note");
    r.FLAG = form.get("flag") == "1";
    std::lock_guard g(sp->lock);
    rRspCommonMsg reply;
    const Wait w = sp->connection->request(cmdUpdateRecord, r.toText(), {}, kServiceLimit, reply);
    if (w != Wait::kArrived) return serviceFailed(res, w);
    if (isFailureStatus(reply.param1)) {
        // The service's refusal (a right the user lacks, a record that is gone) is shown as it came.
        const std::string detail = reply.param1.size() > 1 ? reply.param1.substr(1) : std::string();
        return sendError(res, 403, "refused", detail);
    }
    sendJson(res, "{\"ok\":true}");
}

void WebServer::audio(const httplib::Request& req, httplib::Response& res) {
    auto sp = sessionOf(req, res);
    if (!sp) return;
    const auto recording = requestedAudio(*sp, req, res);
    if (!recording) return;
    const std::shared_ptr<const std::string>& file = recording->file;
    const GsmAudio* gsm = &recording->gsm;
    // The Opus stream's size is known before any audio is encoded, so ranges are answered against
    // the encoded length rather than the WAV file's length.
    auto stream = std::make_shared<OggOpusStream>(gsm->blocks, gsm->sampleRate);
    const std::uint64_t size = stream->size();
    // Without a Range header the response keeps 0..size-1 and status 200.
    std::uint64_t first = 0, last = size - 1;
    const RangeResult range = parseRange(req.get_header_value("Range"), size, first, last);
    // The range is served here (cpp-httplib would cut the produced bytes a second time).
    const_cast<httplib::Request&>(req).ranges.clear();
    res.set_header("Accept-Ranges", "bytes");
    if (range == RangeResult::kUnsatisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    if (range == RangeResult::kOk) {
        res.status = 206;
        res.set_header("Content-Range",
                       "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    }
    // The lambda holds both the stream and the file, because the GSM span points into the file's
    // bytes. httplib's offset counts from the start of this response, hence first + offset.
    res.set_content_provider(
        std::size_t(last - first + 1), "audio/ogg",
        [stream, file, first](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return stream->produce(first + offset, length,
                                   [&](const char* d, std::size_t n) { return sink.is_writable() && sink.write(d, n); });
        });
}

void WebServer::download(const httplib::Request& req, httplib::Response& res) {
    auto sp = sessionOf(req, res);
    if (!sp) return;
    const auto id = parseId(req.matches[1]);
    if (!id) return sendError(res, 404, "not-found");
    // WAV is the stored file as it is; format=opus converts it to Ogg Opus.
    const bool opus = req.get_param_value("format") == "opus";
    std::shared_ptr<const std::string> file;
    std::optional<TKytRecord> r;
    {
        // The record and the file are both read under one lock, the record first; the record
        // supplies the download name.
        std::lock_guard g(sp->lock);
        Wait w = Wait::kArrived;
        r = getRecord(*sp, *id, w);
        if (w != Wait::kArrived) return serviceFailed(res, w);
        if (!r) return sendError(res, 404, "not-found");
        std::string name;
        file = fetchRecording(*sp, *id, name, w);
        if (w != Wait::kArrived) return serviceFailed(res, w);
    }
    if (!file) return sendError(res, 404, "missing-file");
    const std::string base = downloadName(*r);
    if (!opus) {
        res.set_header("Content-Disposition", "attachment; filename=\"" + base + ".wav\"");
        res.set_content(*file, "audio/wav");
        return;
    }
    const auto gsm = gsmAudioOf(*file);
    if (!gsm) return sendError(res, 415, "format");
    auto stream = std::make_shared<OggOpusStream>(gsm->blocks, gsm->sampleRate);
    // Any Range header is dropped, so the whole Opus file is sent.
    const_cast<httplib::Request&>(req).ranges.clear();
    res.set_header("Content-Disposition", "attachment; filename=\"" + base + ".opus\"");
    res.set_content_provider(std::size_t(stream->size()), "audio/ogg",
                             [stream, file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return stream->produce(offset, length, [&](const char* d, std::size_t n) {
                                     return sink.is_writable() && sink.write(d, n);
                                 });
                             });
}

void WebServer::waveform(const httplib::Request& req, httplib::Response& res) {
    auto sp = sessionOf(req, res);
    if (!sp) return;
    const auto recording = requestedAudio(*sp, req, res);
    if (!recording) return;
    const GsmAudio* gsm = &recording->gsm;
    // Each GSM block is decoded, and its largest absolute sample, scaled to 0..1000, is kept in
    // bar b*400/blocks if it is louder than what is there. With 1000 blocks, blocks 0 to 2 share
    // bar 0, and a peak of 16384 gives 500.
    constexpr std::size_t kBars = 400;
    // A tail shorter than one block is not decoded.
    const std::size_t blocks = gsm->blocks.size() / audio::kGsmBlockBytes;
    std::vector<int> peaks(kBars, 0);
    audio::Gsm610Decoder decoder;
    std::array<std::int16_t, audio::kGsmBlockSamples> pcm{};
    for (std::size_t b = 0; b < blocks; ++b) {
        decoder.decodeBlock(std::span<const std::uint8_t, audio::kGsmBlockBytes>(
                                gsm->blocks.data() + b * audio::kGsmBlockBytes, audio::kGsmBlockBytes),
                            pcm);
        int peak = 0;
        for (auto v : pcm) peak = std::max(peak, std::abs(int(v)));
        auto& bar = peaks[std::min(kBars - 1, b * kBars / std::max<std::size_t>(blocks, 1))];
        bar = std::max(bar, peak * 1000 / 32768);
    }
    // The length in seconds is the number of decoded samples divided by the sample rate; a rate of
    // 0 is treated as 1 so the division is defined.
    std::string out = "{\"seconds\":" +
                      std::to_string(double(blocks * audio::kGsmBlockSamples) / std::max<std::uint32_t>(gsm->sampleRate, 1)) +
                      ",\"peaks\":[";
    for (std::size_t i = 0; i < kBars; ++i) out += (i ? "," : "") + std::to_string(peaks[i]);
    sendJson(res, out + "]}");
}

void WebServer::live(const httplib::Request& req, httplib::Response& res) {
    auto sp = sessionOf(req, res);
    if (!sp) return;
    std::lock_guard g(sp->lock);
    rRspCommonMsg reply;
    if (const Wait w = sp->connection->request(cmdGetLiveChannels, {}, {}, kServiceLimit, reply); w != Wait::kArrived)
        return serviceFailed(res, w);
    NoStore store;
    // Suppression begins before the list is loaded, and NoStore turns any store calls into no-ops.
    TLiveChannelList live(&store);
    live.beginSuppression(TAbstractList::smBoth);
    live.loadFromText(reply.param1);
    std::vector<std::string> lines;
    for (int i = 0; i < live.count(); ++i) {
        const auto* c = static_cast<const TChannelProperties*>(live.itemAt(i));
        // Every line is reported as idle here; line states reach the page only through
        // /api/live/events.
        rChannelState idle;
        idle.channelId = c->id();
        lines.push_back(lineJson(idle, live, phoneBookOf(*sp)));
    }
    sendJson(res, "{\"lines\":" + jsonArray(lines) + "}");
}

void WebServer::liveEvents(const httplib::Request& req, httplib::Response& res) {
    auto sp = sessionOf(req, res);
    if (!sp) return;
    // The stream's own copy of the line list (names of the lines), kept up to date by whole-list notices.
    struct Lines {
        NoStore store;
        TLiveChannelList list{&store};
    };
    // Shared with the provider lambda, which runs long after this function returns.
    auto lines = std::make_shared<Lines>();
    TLiveChannelList* list = &lines->list;
    {
        std::lock_guard g(sp->lock);
        rRspCommonMsg reply;
        if (const Wait w = sp->connection->request(cmdGetLiveChannels, {}, {}, kServiceLimit, reply);
            w != Wait::kArrived)
            return serviceFailed(res, w);
        list->beginSuppression(TAbstractList::smBoth);
        list->loadFromText(reply.param1);
        // Refreshes a stale book now, because the stream later reads sp->phoneBook directly
        // without that check.
        phoneBookOf(*sp);
        // States pushed while no stream was reading are stale: the service sends every line's state anew.
        Packet stale;
        // A zero wait takes only packets already queued, so the drain ends as soon as the queue
        // has no state or lines notice left.
        while (sp->connection->take(
                   [](const Packet& p) {
                       const auto* note = p.as<rRspChangeNotify>();
                       return p.as<rChannelState>() != nullptr || (note && note->kind == ckLiveLines);
                   },
                   std::chrono::milliseconds(0), stale) == Wait::kArrived) {
        }
        // Only a session's first stream subscribes. The release callback unsubscribes when the
        // last stream ends, so liveStreams counts the open streams.
        if (sp->liveStreams++ == 0)
            sp->connection->send(rCmdSubscribe{static_cast<std::uint8_t>(1u << ckLiveLines)});
        rCmdCommonMsg states;
        // Asks the service to push every line's state; those states become this stream's first
        // events.
        states.code = cmdSendLineStates;
        sp->connection->send(states);
    }
    const int generation = ++sp->liveGeneration;
    // Asks a buffering proxy in front of the server to pass events through as they come.
    res.set_header("X-Accel-Buffering", "no");
    // Counts one-second waits in which nothing arrived. The 15th sends a comment line and starts
    // the count again, so a quiet stream writes about every fifteen seconds.
    auto quiet = std::make_shared<int>(0);
    res.set_chunked_content_provider(
        "text/event-stream",
        [sp, lines, list, generation, quiet](std::size_t, httplib::DataSink& sink) {
            // One event per state the service pushes; a comment line now and then keeps proxies awake and
            // finds a browser that has gone. A newer stream of the same user (a reload, another page)
            // takes over: this one matches no packet any more and ends.
            if (sp->liveGeneration != generation) return false;
            Packet packet;
            const Wait w = sp->connection->take(
                [&](const Packet& p) {
                    if (sp->liveGeneration != generation) return false;
                    const auto* note = p.as<rRspChangeNotify>();
                    return p.as<rChannelState>() != nullptr || (note && note->kind == ckLiveLines);
                },
                std::chrono::seconds(1), packet);
            // A closed service connection ends the stream with an "ended" event.
            if (w == Wait::kClosed) {
                const std::string bye = "event: ended\ndata: {}\n\n";
                sink.write(bye.data(), bye.size());
                sink.done();
                return true;
            }
            // Every pass except a closed connection touches the session, whether or not a packet
            // came.
            sp->touch();
            std::string event;
            if (w != Wait::kArrived) {
                if (++*quiet < 15) return sink.is_writable();
                *quiet = 0;
                event = ": still here\n\n";
            } else if (const auto* note = packet.as<rRspChangeNotify>()) {
                // Only a whole-list notice reloads the list; any lines notice is passed on to the
                // page as an empty lines event.
                if (note->operation == coWholeList) list->loadFromText(note->itemText);
                event = "event: lines\ndata: {}\n\n";
            } else {
                std::string json;
                {
                    // The phone book is also replaced by request handlers, so it is read here
                    // under the session lock.
                    std::lock_guard g(sp->lock);
                    json = lineJson(*packet.as<rChannelState>(), *list, sp->phoneBook);
                }
                event = "event: state\ndata: " + json + "\n\n";
            }
            return sink.is_writable() && sink.write(event.data(), event.size());
        },
        [sp](bool) {
            std::lock_guard g(sp->lock);
            if (--sp->liveStreams == 0)
                sp->connection->send(rCmdUnsubscribe{static_cast<std::uint8_t>(1u << ckLiveLines)});
        });
}

void WebServer::listen(const httplib::Request& req, httplib::Response& res) {
    auto sp = sessionOf(req, res);
    if (!sp) return;
    const auto id = parseId(req.matches[1]);
    if (!id) return sendError(res, 404, "not-found");
    // Audio packets and the play-end marker; in this file, only listen takes them.
    const auto isAudio = [](const Packet& p) { return p.as<rRspAudio>() != nullptr || p.as<rRspPlayEnd>() != nullptr; };
    {
        std::lock_guard g(sp->lock);
        // Audio left over from an earlier listening is not this line's.
        Packet stale;
        while (sp->connection->take(isAudio, std::chrono::milliseconds(0), stale) == Wait::kArrived) {
        }
        rCmdPlay ask;
        ask.id = *id;
        // Asks to listen live to line id. The reply's result must be 1, and any other result is
        // answered 403 refused-listen.
        ask.playKind = rCmdPlay::kLiveLine;
        if (!sp->connection->send(ask)) return serviceFailed(res, Wait::kClosed);
        rRspPlay reply;
        if (const Wait w = sp->connection->takeRecord<rRspPlay>(nullptr, kServiceLimit, reply); w != Wait::kArrived)
            return serviceFailed(res, w);
        if (reply.result != 1) return sendError(res, 403, "refused-listen");
    }
    // Ogg Opus for players and files; raw 16-bit samples for the page, which plays them as they come
    // (browsers buffer a live Ogg stream for seconds before they start).
    const bool raw = req.get_param_value("format") == "pcm";
    auto encoder = std::make_shared<LiveOggOpus>();
    auto decoder = std::make_shared<audio::Gsm610Decoder>();
    // Raw mode has no Ogg head, so started begins as true there; otherwise the first call sends
    // encoder->start() and returns.
    auto started = std::make_shared<bool>(raw);
    res.set_header("Cache-Control", "no-store");
    // The rate header is always 22050, whatever rate the GSM data itself carries.
    res.set_header("X-Sample-Rate", "22050");
    res.set_chunked_content_provider(
        raw ? "application/octet-stream" : "audio/ogg",
        [sp, encoder, decoder, raw, started, isAudio](std::size_t, httplib::DataSink& sink) {
            if (!*started) {
                *started = true;
                const std::string head = encoder->start();
                return sink.write(head.data(), head.size());
            }
            Packet packet;
            const Wait w = sp->connection->take(isAudio, std::chrono::seconds(1), packet);
            // A play-end marker or a closed connection finishes the response; a one-second wait
            // with no packet only checks that the client is still there.
            if (w == Wait::kClosed || (w == Wait::kArrived && packet.as<rRspPlayEnd>())) {
                sink.done();
                return true;
            }
            sp->touch();
            if (w != Wait::kArrived) return sink.is_writable();
            const auto& data = packet.as<rRspAudio>()->data;
            if (raw) {
                std::string pcm;
                // The handler is set again on every call because it captures this call's pcm
                // buffer. Samples are written in the host's byte order.
                decoder->setSampleHandler([&](std::span<const std::int16_t> samples) {
                    pcm.append(reinterpret_cast<const char*>(samples.data()), samples.size_bytes());
                });
                decoder->write(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
                // A packet may yield no samples; in that case nothing is written and the stream
                // goes on.
                if (pcm.empty()) return sink.is_writable();
                return sink.is_writable() && sink.write(pcm.data(), pcm.size());
            }
            const std::string pages =
                encoder->write(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
            if (pages.empty()) return sink.is_writable();
            return sink.is_writable() && sink.write(pages.data(), pages.size());
        },
        [sp](bool) { sp->connection->send(rCmdPlayStop{}); });
}

void WebServer::phoneBook(const httplib::Request& req, httplib::Response& res) {
    auto sp = sessionOf(req, res);
    if (!sp) return;
    std::lock_guard g(sp->lock);
    // Always fetched fresh here, so the list shows the service's current book.
    TPhoneBook& book = phoneBookOf(*sp, true);
    const std::string q = req.get_param_value("q");
    std::vector<std::string> rows;
    book.resetIteration();
    while (TPBEntry* e = book.next()) {
        // q matches a name case-insensitively for ASCII letters, or any number as a plain
        // substring; for example, q=05 finds every entry that has a number containing 05.
        if (!q.empty()) {
            bool hit = asciiLower(e->PB_NAME).find(asciiLower(q)) != std::string::npos;
            for (const auto& n : e->numbers) hit = hit || n.find(q) != std::string::npos;
            if (!hit) continue;
        }
        rows.push_back(JsonWriter()
                           .add("id", e->ID)
                           .add("name", e->PB_NAME)
                           .add("numbers", e->numbers)
                           .add("email", e->EMAIL)
                           .add("address", e->ADDRESS)
                           .add("note", e->NOTE)
                           .str());
    }
    sendJson(res, "{\"entries\":" + jsonArray(rows) + "}");
}

void WebServer::savePhoneBookEntry(const httplib::Request& req, httplib::Response& res) {
    auto sp = sessionOf(req, res);
    if (!sp || !csrfOk(*sp, req, res)) return;
    const FormData form(req.body);
    TPBEntry e;
    const std::string idText = form.get("id");
    // An empty id means a new entry, stored as 0; an id that is given must be a positive number,
    // or the request fails with bad-input.
    const auto id = idText.empty() ? std::optional<std::int32_t>(0) : parseId(idText);
    if (!id) return sendError(res, 400, "bad-input");
    e.ID = *id;
    e.setName(form.get("name"));
    if (e.PB_NAME.empty()) return sendError(res, 400, "no-name");
    const std::string numbers = form.get("numbers");
    std::size_t from = 0;
    // Numbers are split on commas, semicolons and newlines, trimmed of spaces, tabs and CRs, and
    // empty pieces are skipped: "05 ; ,123\n" gives 05 and 123. The <= lets the piece after the
    // last separator be read; from then moves past the end and the loop stops.
    while (from <= numbers.size()) {
        std::size_t to = numbers.find_first_of(",;\n", from);
        if (to == std::string::npos) to = numbers.size();
        std::string n = numbers.substr(from, to - from);
        n.erase(0, n.find_first_not_of(" \t\r"));
        n.erase(n.find_last_not_of(" \t\r") + 1);
        if (!n.empty()) e.addNumber(n);
        from = to + 1;
    }
    e.EMAIL = form.get("email");
    e.ADDRESS = form.get("address");
    e.setNote(form.get("note"));
    std::lock_guard g(sp->lock);
    rCmdCommonMsg ask;
    // An id of 0 adds a new entry; any other id updates that entry.
    ask.code = e.ID == 0 ? cmdAddPBEntry : cmdUpdatePBEntry;
    ask.param1 = e.toText();
    if (!sp->connection->send(ask)) return serviceFailed(res, Wait::kClosed);
    // The service answers neither; a round trip shows it was handled.
    if (const Wait w = sp->connection->roundTrip(kServiceLimit); w != Wait::kArrived) return serviceFailed(res, w);
    // Reloads the book so this session's next lookups include the change.
    phoneBookOf(*sp, true);
    sendJson(res, "{\"ok\":true}");
}

void WebServer::statistics(const httplib::Request& req, httplib::Response& res) {
    auto sp = sessionOf(req, res);
    if (!sp) return;
    const auto from = parseDate(req.get_param_value("from")), to = parseDate(req.get_param_value("to"));
    if (!from || !to) return sendError(res, 400, "bad-date");
    search::SearchCriteria c;
    c.startDate = *from;
    c.endDate = *to;
    // Only the date range goes into the condition, so the empty name callback is never needed.
    const auto condition = search::buildSearchCondition(c, {});
    std::lock_guard g(sp->lock);
    sp->openPage = -1;  // the results page's open search is replaced by this one
    struct Day {
        int answered = 0, missed = 0, outgoing = 0, other = 0;
    };
    std::map<std::string, Day> days;
    std::array<Day, 24> hours{};
    std::map<std::int32_t, Day> lines;
    int counted = 0;
    rRspCommonMsg reply;
    // Records are read in blocks of 1000: the first block answers cmdQueryOpen and each later
    // block a cmdQueryNext. total is taken from the first block.
    Wait w = sp->connection->request(cmdQueryOpen, *condition, "1000", kServiceLimit, reply);
    int total = -1;
    while (w == Wait::kArrived) {
        TKytRecordList block;
        block.fromText(reply.param1);
        if (total < 0) total = block.recordCount;
        for (int i = 0; i < block.count(); ++i) {
            const TKytRecord& r = block.at(i);
            auto add = [&](Day& d) {
                switch (r.TYPE) {
                    case ctIncoming:
                    // An answering machine's call counts as answered, just like an incoming call.
                    case ctAnsweringMachine: ++d.answered; break;
                    case ctUnanswered: ++d.missed; break;
                    case ctOutgoing: ++d.outgoing; break;
                    default: ++d.other; break;
                }
            };
            add(days[r.STARTDATE]);
            // The hour is the first two characters of STARTTIME, clamped to 0..23; a time shorter
            // than two characters counts as hour 0.
            const int hour = r.STARTTIME.size() >= 2 ? std::atoi(r.STARTTIME.substr(0, 2).c_str()) : 0;
            add(hours[std::size_t(std::clamp(hour, 0, 23))]);
            add(lines[r.CH_ID]);
        }
        counted += block.count();
        // Reading stops on an empty block, once all records are counted, or at the cap. For
        // example, 2500 records take three blocks, the last one only half full.
        if (block.count() == 0 || counted >= total || counted >= kStatisticsCap) break;
        w = sp->connection->request(cmdQueryNext, {}, {}, kServiceLimit, reply);
    }
    // A failed next discards every count gathered so far and answers 503.
    if (w != Wait::kArrived) return serviceFailed(res, w);
    // Days, hours and lines share one row form. std::map orders the days by their STARTDATE text
    // and the lines by channel id.
    auto dayJson = [](const std::string& key, const Day& d) {
        return JsonWriter().add("key", key).add("answered", d.answered).add("missed", d.missed)
            .add("outgoing", d.outgoing).add("other", d.other).str();
    };
    std::vector<std::string> dayRows, hourRows, lineRows;
    for (const auto& [k, d] : days) dayRows.push_back(dayJson(k, d));
    for (int h = 0; h < 24; ++h) hourRows.push_back(dayJson(std::to_string(h), hours[std::size_t(h)]));
    for (const auto& [k, d] : lines) lineRows.push_back(dayJson(std::to_string(k), d));
    sendJson(res, JsonWriter()
                      .add("total", std::max(total, 0))
                      .add("counted", counted)
                      .addRaw("days", jsonArray(dayRows))
                      .addRaw("hours", jsonArray(hourRows))
                      .addRaw("lines", jsonArray(lineRows))
                      .str());
}

}  // namespace kovan::web
