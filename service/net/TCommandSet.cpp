/*
 * Carries out the commands of one client connection. execute runs one command and catches its
 * std::exception errors; run chooses by code among the main thread's lists, the database, the file
 * handler, the listener's announcements and line playback, and the mailer. Answers go back through
 * the connection as rRspCommonMsg replies. Some commands get no answer at all: the phone-book
 * changes, adding a number, restart, dial, play, query-nothing and unknown codes. The search that
 * the query commands move through belongs to the connection. General parameters are copied under
 * the main thread's parameter lock and then used outside it.
 */
#include "service/net/TCommandSet.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/audio/CodecRegistry.h"
#include "common/model/TUser.h"
#include "common/platform/OleDate.h"
#include "common/protocol/LongStringSource.h"
#include "common/security/PasswordVerifier.h"
#include "common/text/ClientInput.h"
#include "common/text/TItemStreamer.h"
#include "service/db/TDatabase.h"
#include "service/db/TKytRecordQuery.h"
#include "service/events/TEventsThread.h"
#include "service/events/TMailerThread.h"
#include "service/host/TMainThread.h"
#include "service/net/TListener.h"
#include "service/net/TServerUser.h"
#include "service/net/Texts.h"

namespace kovan {

namespace {

// This block size is used when the client's size text does not parse as a number.
constexpr std::int32_t kDefaultQueryBlockSize = 10;

// Unescapes the octal escapes (\040 for a blank ...) of a mounts table field.
std::string unescapeMountField(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Only a backslash followed by three octal digits is decoded. For example "\040" gives
        // 0*64 + 4*8 + 0 = 32, a blank. Any other backslash is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// File systems that hold files of their own, though their source is not a block device.
bool isNetworkOrPoolFileSystem(std::string_view type) {
    // The type has to match one of these entries exactly.
    static constexpr std::string_view kTypes[] = {"nfs",   "nfs4", "cifs",    "smb3",
                                                  "smbfs", "zfs",  "fuseblk", "9p"};
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// Empty fields are kept: "a\x04\x04b" gives "a", "", "b". An empty text gives one empty field, and
// a trailing separator gives a trailing empty field.
std::vector<std::string> splitFields(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

}  // namespace

TCommandSet::TCommandSet(TServerUser& user) : m_user(user), m_main(user.listener().main()) {}

// A failed command sends no reply of its own. The error is logged only while this connection's
// limiter allows kCommandError. Exceptions not derived from std::exception pass through.
void TCommandSet::execute(const rCmdCommonMsg& command) {
    try {
        run(command);
    } catch (const std::exception& e) {
        if (m_user.logAllowed(TLogLimiter::kCommandError))
            m_main.logger().error(std::string(nettext::kCommandError) + e.what());
    }
}

void TCommandSet::reply(std::uint16_t code, std::string param1, std::string param2) {
    rRspCommonMsg message;
    message.code = code;
    message.param1 = std::move(param1);
    message.param2 = std::move(param2);
    m_user.send(message);
}

void TCommandSet::replyStatus(std::uint16_t code, bool ok) {
    reply(code, ok ? nettext::kStatusOk : nettext::kStatusFailed);
}

void TCommandSet::run(const rCmdCommonMsg& command) {
    const std::uint16_t code = command.code;
    const std::string& p1 = command.param1;
    const std::string& p2 = command.param2;
    const void* originator = &m_user;
    TDatabase& db = m_main.database();
    TFileHandler* files = m_main.fileHandler();
    // A negative id is answered with the kIdFailed text; any other id is answered in decimal, for
    // example 12 becomes "12".
    auto idReply = [&](int id) { reply(code, id >= 0 ? std::to_string(id) : nettext::kIdFailed); };

    switch (code) {
        case cmdGetChannels:
            return reply(code, m_main.channelPropertyList().toText());
        case cmdAddChannel:
            // Each list change is passed this connection's address as its originator.
            return idReply(m_main.channelPropertyList().addFromText(originator, p1));
        case cmdUpdateChannel:
            return replyStatus(code, m_main.channelPropertyList().updateFromText(originator, p1));
        case cmdDeleteChannel:
            return replyStatus(code, m_main.channelPropertyList().removeFromText(originator, p1));
        case cmdGetPhoneBook:
            return reply(code, phoneBookText());
        // Phone-book changes are written to the database and get no reply.
        case cmdAddPBEntry: {
            TPBEntry entry;
            entry.fromText(p1);
            db.AddPBEntry(entry);
            return;
        }
        case cmdUpdatePBEntry: {
            TPBEntry entry;
            entry.fromText(p1);
            db.UpdatePBEntry(entry);
            return;
        }
        case cmdDeletePBEntry: {
            TPBEntry entry;
            entry.fromText(p1);
            db.DeletePBEntry(entry);
            return;
        }
        case cmdFindNumbers:
            return reply(code, db.GetNumbers(p1));
        case cmdAddNumber:
            // The number is stored only when p1 parses as a client id. The client gets no answer
            // either way.
            if (parseClientId(p1)) db.AddNumber(p1, p2);
            return;
        case cmdGetUsers:
            return reply(code, usersText());
        case cmdAddUser:
        case cmdUpdateUser:
            return storeUser(code, p1);
        case cmdDeleteUser:
            return replyStatus(code, m_main.userList().removeFromText(originator, p1));
        case cmdGetParms: {
            TGeneralParms parms;
            db.LoadSysParms(parms);
            // The folder in use: the program's Data folder unless a client moved it during this run.
            parms.dataFolder = db.dataFolder();
            return reply(code, parms.toText());
        }
        case cmdSetParms:
            return setParms(p1);
        case cmdQueryOpen:
            return openQuery(p1, p2);
        case cmdQueryPrev:
        case cmdQueryNext:
        case cmdQueryFirst:
        case cmdQueryLast:
            return queryBlock(code);
        case cmdQueryNothing:
            return;
        case cmdDeleteRecord:
            // Short-circuit evaluation means DeleteRecording is called only with a parsed id and a
            // file handler; otherwise the status says failed.
            return replyStatus(code, parseClientId(p1) && files != nullptr && files->DeleteRecording(p1));
        case cmdUpdateRecord:
            return updateRecord(p1);
        case cmdGetRecord:
            return getRecord(p1);
        case cmdMailRecord:
            return mailRecord(p1);
        case cmdGetLiveChannels:
            return reply(code, liveChannelsText());
        case cmdGetCodecInfo:
            // Without a file handler, the codec list comes from the installed codec registry.
            return reply(code,
                         files ? files->GetCodecInfo() : audio::CodecRegistry::installed().codecInfoText());
        case cmdSendLineStates:
            return sendLineStates();
        case cmdGetDevices:
            return reply(code, devicesText());
        case cmdRestart:
            // Only a request to the main thread; this client gets no reply.
            m_main.requestRestart();
            return;
        case cmdGetRecordFile:
            return getRecordFile(p1);
        case cmdGetLogFile: {
            // The reply is empty when there is no file handler or no log text.
            std::optional<std::string> log = files ? files->ReadLogFile() : std::nullopt;
            return reply(code, log ? std::move(*log) : std::string());
        }
        case cmdListAnnouncements:
            return reply(code, m_user.listener().announcements().GetRESFile());
        case cmdDialNumbers: {
            TGeneralParms parms;
            {
                // The parameters are copied under the lock, so dialing runs with the lock
                // released.
                std::lock_guard g(m_main.generalParmsLock());
                parms = m_main.generalParms();
            }
            m_user.listener().linePlayback().DialNumber(p1, parms);
            return;
        }
        case cmdPlayToLine:
            // An empty parameter or "0" stops the playback; any other text names the recording to
            // play to the line.
            if (p1.empty() || p1 == "0")
                m_user.listener().linePlayback().StopPlayToLine();
            else
                m_user.listener().linePlayback().PlayRecordToLine(p1);
            return;
        case cmdDeleteAnnouncement:
            return reply(code, m_user.listener().announcements().DeleteAnnouncement(p1));
        case cmdTestMail:
            return testMail(p1);
        case cmdListDrives: {
            // The process's mount table is read whole and reduced by drivesText to a list of mount
            // points.
            std::ifstream in("/proc/self/mounts");
            std::stringstream mounts;
            mounts << in.rdbuf();
            return reply(code, drivesText(mounts.str()));
        }
        case cmdSaveAsAnnouncement:
            return reply(code, m_user.listener().announcements().CopyRecord(p1, p2));
        case cmdBannerAllowed:
            // The setting is read through TZelIni, so a missing or unreadable value answers the
            // default (true).
            return reply(code,
                         m_main.ini().readBool(ini::kGeneral, ini::kAllowBanner, ini::kDefaultAllowBanner)
                             ? nettext::kTrue
                             : nettext::kFalse);
        default: {
            // An unknown code is only logged; the client gets no reply.
            char text[128];
            std::snprintf(text, sizeof text, nettext::kUnknownCommand, static_cast<int>(code));
            m_main.logger().error(text);
            return;
        }
    }
}

std::string TCommandSet::usersText() {
    TUserList& users = m_main.userList();
    // The list lock is held while the snapshot is walked and each user is turned into its public
    // text.
    auto g = users.lockList();
    TLargeItemStreamer w(kFieldSep);
    for (const TAbstractItem* item : users.snapshot()) w.addItem(static_cast<const TUser*>(item)->toPublicText());
    return w.result();
}

void TCommandSet::storeUser(std::uint16_t code, const std::string& text) {
    TUserList& users = m_main.userList();
    auto user = std::make_unique<TUser>();
    user->fromText(text);
    // Clients are sent users without their PASSWORD: an update that leaves it empty keeps the stored one.
    // A new password comes as a verifier the client made, or, from an older client while the older login
    // is allowed, as its digest.
    bool formOk = true;
    // Example: an update whose PASSWORD is empty takes the stored user's one, while an add with an
    // empty password keeps it empty.
    if (user->PASSWORD.empty()) {
        if (code == cmdUpdateUser) {
            // The lock covers only the lookup. When no stored user has that id, the password stays
            // empty.
            auto g = users.lockList();
            if (const auto* stored = static_cast<const TUser*>(users.findById(user->id())))
                user->PASSWORD = stored->PASSWORD;
        }
    } else if (!security::isVerifierText(user->PASSWORD)) {
        // Text that is not a verifier is accepted only while the legacy login is enabled and the
        // text has the legacy digest form.
        formOk = m_user.listener().security().legacyLogin && security::isLegacyDigest(user->PASSWORD);
    }
    if (!formOk) {
        // The logged name is cut to 64 characters.
        m_main.logger().warning(nettext::kBadPasswordForm + user->NAME.substr(0, 64));
        // The failure is answered the same way a success would be: an add gets kIdFailed, an
        // update a failed status.
        return code == cmdAddUser ? reply(code, nettext::kIdFailed) : replyStatus(code, false);
    }
    if (code == cmdAddUser) {
        // The list takes ownership of the new user; its id, or kIdFailed, is the reply.
        const int id = users.add(&m_user, std::move(user));
        return reply(code, id >= 0 ? std::to_string(id) : nettext::kIdFailed);
    }
    replyStatus(code, users.update(&m_user, *user));
}

std::string TCommandSet::phoneBookText() {
    TPhoneBook rebuilt;
    // The in-memory phone book is replaced only when the database load works; otherwise its
    // current contents are answered.
    if (m_main.database().LoadPhoneBookNew(rebuilt)) m_main.phoneBook().swapContents(rebuilt);
    return m_main.phoneBook().toText();
}

void TCommandSet::setParms(const std::string& text) {
    TGeneralParms requested;
    requested.fromText(text);
    TGeneralParms parms;
    {
        std::lock_guard g(m_main.generalParmsLock());
        parms = m_main.generalParms();
    }
    // During the move, the database may close this client's search and ask whether any device is
    // attached, through these callbacks.
    TDatabase::DataFolderMove move;
    move.userName = m_user.userName();
    move.closeRequesterSearch = [this] { m_user.closeQuery(); };
    move.devicesAttached = [this] { return m_main.deviceCount() > 0; };
    // The move copies the data folder; the parameters' lock is not held meanwhile.
    const std::string code = m_main.database().MoveDataFolder(parms, requested, move);
    {
        std::lock_guard g(m_main.generalParmsLock());
        // Whatever parms holds after the move is stored back under the lock, whether the move
        // succeeded or not.
        m_main.generalParms() = parms;
    }
    // The reply carries the text MoveDataFolder returned.
    reply(cmdSetParms, code);
}

void TCommandSet::openQuery(const std::string& condition, const std::string& blockSize) {
    const std::optional<std::int32_t> size = parseClientId(blockSize);
    TKytRecordQuery& query = m_user.openQuery();
    // A size text such as "abc" falls back to blocks of 10.
    query.setBlockSize(size ? *size : kDefaultQueryBlockSize);
    query.SetCriteria(condition);
    // Opening the search answers at once with its first block.
    reply(cmdQueryOpen, query.NextBlock(true));
}

void TCommandSet::queryBlock(std::uint16_t code) {
    TKytRecordQuery* query = m_user.query();
    // Without an open search, every navigation command is answered with empty text.
    if (query == nullptr) return reply(code, std::string());
    switch (code) {
        case cmdQueryPrev:
            return reply(code, query->PreviousBlock());
        case cmdQueryNext:
            return reply(code, query->NextBlock(false));
        case cmdQueryFirst:
            return reply(code, query->FirstBlock());
        // cmdQueryLast is the only other code that run sends here.
        default:
            return reply(code, query->LastBlock());
    }
}

void TCommandSet::updateRecord(const std::string& text) {
    TKytRecord record;
    record.fromText(text);
    TKytRecordQuery* query = m_user.query();
    // With a search open, the note is changed through that search; otherwise it goes straight to
    // the database after the existence check.
    if (query != nullptr) return replyStatus(cmdUpdateRecord, query->UpdateNote(record));
    // A record that does not exist is not "updated": the client learns that its record is gone.
    const bool exists = m_main.database().GetRecord(record.ID) != nullptr;
    replyStatus(cmdUpdateRecord, exists && m_main.database().UpdateRecordNote(record));
}

void TCommandSet::getRecord(const std::string& idText) {
    const std::optional<std::int32_t> id = parseClientId(idText);
    std::unique_ptr<TKytRecord> record = id ? m_main.database().GetRecord(*id) : nullptr;
    // An id that does not parse, or a record that is not found, gives an empty reply.
    reply(cmdGetRecord, record ? record->toText() : std::string());
}

void TCommandSet::getRecordFile(const std::string& idText) {
    // The file goes out in chunks read from the disk as the socket takes them: a recording of any length
    // is never held whole by the service. The reply's bytes are the same as with the file read at once.
    const std::optional<std::int32_t> id = parseClientId(idText);
    TFileHandler* files = m_main.fileHandler();
    std::unique_ptr<TKytRecord> record;
    // The record is looked up only when there is a file handler to find its day folder.
    if (id && files != nullptr) record = m_main.database().GetRecord(*id);
    std::unique_ptr<FileLongString> content;
    // Only a plain file name is joined to the day folder; an empty folder also leaves content
    // null.
    if (record && isPlainFileName(record->SoundFName)) {
        const std::string folder = files->DayFolder(false, record->STARTDATE);
        if (!folder.empty()) content = FileLongString::open(folder + record->SoundFName);
    }
    // Any failure is answered with two empty parameters instead of a streamed file.
    if (!content) return reply(cmdGetRecordFile, std::string(), std::string());
    // The recording's file name travels with the streamed content.
    m_user.sendStreamedReply(cmdGetRecordFile, record->SoundFName, std::move(content));
}

void TCommandSet::mailRecord(const std::string& request) {
    auto answer = m_user.mailReply();
    // The request's fields are separated by \x04, and the third one must be the record id.
    const std::vector<std::string> fields = splitFields(request, '\x04');
    TEventsThread* events = m_main.eventsThread();
    TMailerThread* mailer = events ? &events->mailer() : nullptr;
    // Without the record id as a number, or without a mailer, the request fails at once.
    if (fields.size() < 3 || !parseClientId(fields[2]) || mailer == nullptr) return answer(0, -1);
    mailer->QueueRecordMail(request, std::move(answer));  // a refusal answers through the reply itself
}

void TCommandSet::testMail(const std::string& request) {
    auto answer = m_user.mailReply();
    TEventsThread* events = m_main.eventsThread();
    TMailerThread* mailer = events ? &events->mailer() : nullptr;
    // Without a mailer, the test is answered at once through the mail reply.
    if (mailer == nullptr) return answer(1, -1);
    mailer->QueueSmtpTest(request, std::move(answer));
}

void TCommandSet::sendLineStates() {
    // Only a connection subscribed to ckLiveLines gets the states; for any other this command does
    // nothing.
    if (!m_user.subscribed(ckLiveLines)) return;
    TMainThread::ChannelList& channels = m_main.channelList();
    // The channel list stays locked while every channel's live state is stamped with the current
    // time as an OLE date and sent.
    auto g = channels.lockList();
    for (ILiveChannel* channel : channels.items()) {
        rChannelState state = channel->properties().liveState();
        state.sentAt = toOleDate(std::chrono::system_clock::now());
        m_user.send(state);
    }
}

std::string TCommandSet::liveChannelsText() {
    TLargeItemStreamer live(kFieldSep);
    TMainThread::ChannelList& channels = m_main.channelList();
    auto g = channels.lockList();
    // Each channel contributes its properties text as one item, under the list lock.
    for (ILiveChannel* channel : channels.items()) live.addItem(channel->properties().toText());
    return live.result();
}

std::string TCommandSet::devicesText() {
    // Without device readers no device is attached.
    const IDeviceManager* devices = m_main.deviceManager();
    return devices ? devices->deviceListText() : std::string();
}

// Example: "/dev/sda1 /mnt/my\040disk ext4 rw 0 0" adds "/mnt/my disk", "tmpfs /run tmpfs rw 0 0"
// is skipped, and "srv:/x /srv nfs ..." adds "/srv". The result here is "/mnt/my disk,/srv".
std::string TCommandSet::drivesText(std::string_view mounts) {
    std::vector<std::string> seen;
    std::string out;
    std::size_t start = 0;
    while (start < mounts.size()) {
        std::size_t end = mounts.find('\n', start);
        if (end == std::string_view::npos) end = mounts.size();
        const std::string_view line = mounts.substr(start, end - start);
        start = end + 1;
        // source mount-point type options ...
        std::vector<std::string_view> fields;
        std::size_t at = 0;
        // Only the first three fields are taken; blanks and tabs separate them.
        while (at < line.size() && fields.size() < 3) {
            while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
            const std::size_t from = at;
            while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
            if (at > from) fields.push_back(line.substr(from, at - from));
        }
        // Lines with fewer than three fields, such as an empty last line, are skipped.
        if (fields.size() < 3) continue;
        if (!fields[0].starts_with("/dev/") && !isNetworkOrPoolFileSystem(fields[2])) continue;
        const std::string point = unescapeMountField(fields[1]);
        // A mount point mounted more than once is listed once, where it first appears.
        if (std::find(seen.begin(), seen.end(), point) != seen.end()) continue;
        seen.push_back(point);
        if (!out.empty()) out += ",";
        out += point;
    }
    return out;
}

}  // namespace kovan
