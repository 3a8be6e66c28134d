/*
 * Builds every long-lived service object in its constructor, runs the message loop on its own
 * jthread, and frees everything again. The constructor makes the settings, logger and database
 * itself and hands the rest to build(). If either stage fails, it calls release() with the failure
 * text and rethrows, so a failed start holds nothing. body() starts the 1000 ms device-check and
 * 500 ms level timers, dispatches messages until WM_STOP_THREAD, stops the readers and client
 * server, releases, marks itself ended and calls the termination handler. The m_released flag
 * makes the destructor's later release() a no-op.
 */
#include "service/host/TMainThread.h"

#include <unistd.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>

#include "common/platform/OleDate.h"
#include "common/security/ScramblerKeys.h"
#include "common/text/TItemStreamer.h"
#include "service/db/TDatabase.h"
#include "service/events/TEventsThread.h"
#include "service/host/Texts.h"

namespace kovan {
namespace {

// The logger of the running main thread, for the process-wide handler of unhandled exceptions.
std::atomic<TLogger*> g_logger{nullptr};

// Installed with set_terminate, so it takes no arguments; this is why the logger is reached
// through the global g_logger. It must not return, so it always aborts.
[[noreturn]] void onTerminate() {
    if (TLogger* log = g_logger.load()) {
        std::string what = "unknown";
        // current_exception is null when terminate was reached with no exception in flight, and a
        // non-std exception gives no text; in both cases "unknown" is logged.
        if (auto e = std::current_exception()) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                what = ex.what();
            } catch (...) {
            }
        }
        log->error(std::string(hosttext::kUnhandledException) + what);
    }
    std::abort();
}

}  // namespace

TMainThread::TMainThread(const ProgramPaths& paths, TServiceParts parts, bool suspended,
                         TerminationHandler onTerminated)
    : m_paths(paths), m_parts(std::move(parts)), m_onTerminated(std::move(onTerminated)) {
    // 1–2: random seed; a higher scheduling priority when the system allows it.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // The old priority is saved so release() can restore it. The result of setpriority is ignored,
    // so without the right to lower the nice value the priority simply stays as it was.
    m_savedPriority = ::getpriority(PRIO_PROCESS, 0);
    ::setpriority(PRIO_PROCESS, 0, -5);

    // 3–4: parameters, settings file, data folder.
    m_parms = std::make_unique<TGeneralParms>();
    // The settings file comes before the logger because the log levels are read from it. The data
    // folder is created first because the log file lives there; an error there is ignored.
    m_ini = std::make_unique<TZelIni>(m_paths.iniPath());
    m_parms->dataFolder = m_paths.dataFolder();
    std::error_code ec;
    std::filesystem::create_directories(m_parms->dataFolder, ec);

    // 5: unhandled exceptions end in the log.
    std::set_terminate(onTerminate);

    // 6–7: logger.
    m_logger = std::make_unique<TLogger>(m_parms->dataFolder + "/Kovan.LOG",
                                         m_ini->readInteger(ini::kGeneral, ini::kLogLevel, ini::kDefaultLogLevel));
    // The logger exists before the client server and is cleared in release() before the server
    // goes, so the pointer is checked on every line.
    m_logger->setDisplayOutput([this](const std::string& line) {
        if (m_clientServer) m_clientServer->broadcastLogLine(line);
    });
    // Likewise, system event mails are sent only while the events thread exists.
    m_logger->setEventOutput([this](const std::string& text, const std::string& subject) {
        if (m_events) m_events->SystemEventMail(text, subject);
    });
    m_logger->setDisplayLevel(
        m_ini->readInteger(ini::kGeneral, ini::kDisplayLogLevel, ini::kDefaultDisplayLogLevel));
    m_logger->open(true);
    // Published only after the logger is open, and cleared in release() before the logger is
    // freed, so onTerminate never sees a freed logger.
    g_logger = m_logger.get();
    m_logger->debug(hosttext::kSystemStarting);

    // 8: database.
    try {
        const ScramblerKeys keys = m_ini->file() ? ScramblerKeys::fromIni(*m_ini->file()) : ScramblerKeys{};
        m_database = std::make_unique<TDatabase>(*m_logger, m_parms->dataFolder, keys, databaseSettings(*m_ini));
    } catch (const std::exception& e) {
        m_logger->error(std::string(hosttext::kDatabaseCannotOpen) + "(" + e.what() + ")");
        // Only std exceptions are caught here. The failure is logged twice: once as the database
        // error and once as the start failure in release(). The original exception then reaches
        // the caller.
        release(e.what());
        throw;
    }
    // Any other part that cannot be built ends the start the same way: logged, released, thrown on.
    try {
        build(suspended);
    } catch (const std::exception& e) {
        release(e.what());
        throw;
    } catch (...) {
        release("unknown");
        throw;
    }
}

DatabaseSettings TMainThread::databaseSettings(const TZelIni& ini) {
    DatabaseSettings s;
    // A missing key and an empty value both fall back to SQLite.
    s.driver = ini.readString(ini::kDatabase, ini::kDriver, DatabaseSettings::kSqlite);
    if (s.driver.empty()) s.driver = DatabaseSettings::kSqlite;
    s.connInfo = ini.readString(ini::kDatabase, ini::kConnInfo, "");
    s.searchRole = ini.readString(ini::kDatabase, ini::kSearchRole, s.searchRole);
    s.recorderName = ini.readString(ini::kGeneral, ini::kRecorderName, "");
    if (s.recorderName.empty()) {
        // The buffer is zeroed and one byte shorter is passed, so a truncated host name still ends
        // in a null. If gethostname fails, the recorder name stays empty.
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0) s.recorderName = host;
    }
    return s;
}

void TMainThread::build(bool suspended) {
    // 9: client server.
    if (m_parts.makeClientServer) m_clientServer = m_parts.makeClientServer(*this);
    else m_logger->debug(std::string(hosttext::kPartAbsent) + "TListener");

    // 10–12: parameters, channel settings, users, phone book.
    {
        // LoadSysParms overwrites all the parameters, including the data folder, so the
        // path-derived folder is saved and put back under the same lock other readers use.
        std::lock_guard g(m_parmsLock);
        const std::string folder = m_parms->dataFolder;
        m_database->LoadSysParms(*m_parms);
        m_parms->dataFolder = folder;
    }
    // The observer checks m_clientServer on each change, so the lists work even when no client
    // server part is given.
    auto observer = [this](const void* originator, int kind, const std::string& text, int operation) {
        if (m_clientServer) m_clientServer->broadcastChange(originator, kind, text, operation);
    };
    m_channelProperties = std::make_unique<TChannelPropertyList>(m_database.get());
    m_channelProperties->addObserver(observer, this);
    m_channelProperties->reload();
    m_users = std::make_unique<TUserList>(m_database.get());
    m_users->addObserver(observer, this);
    m_users->reload();
    m_phoneBook = std::make_unique<TPhoneBook>();
    m_database->LoadPhoneBookNew(*m_phoneBook);

    // 13: channel list, sorted by channel id.
    m_channels = std::make_unique<ChannelList>();
    // Both comparators order channels by properties().id() and return -1, 0 or 1. const_cast is
    // needed because properties() is not const. The key comparator lets a channel be found by its
    // id alone.
    m_channels->setItemCompare([](const ILiveChannel* a, const ILiveChannel* b) {
        const int x = const_cast<ILiveChannel*>(a)->properties().id();
        const int y = const_cast<ILiveChannel*>(b)->properties().id();
        return x < y ? -1 : (x > y ? 1 : 0);
    });
    m_channels->setKeyCompare([](const ILiveChannel* a, const int& key) {
        const int x = const_cast<ILiveChannel*>(a)->properties().id();
        return x < key ? -1 : (x > key ? 1 : 0);
    });
    m_channels->setSorted(true);
    m_logger->debug(hosttext::kSystemDataLoaded);

    // 15: file handler, events thread; the device readers come after the objects they use.
    if (m_parts.makeFileHandler) m_fileHandler = m_parts.makeFileHandler(*this);
    else m_logger->debug(std::string(hosttext::kPartAbsent) + "TFileHandler");
    if (m_parts.makeEventsThread) m_events = m_parts.makeEventsThread(*this);
    else m_logger->debug(std::string(hosttext::kPartAbsent) + "TEventsThread");
    if (m_parts.makeDeviceManager) m_devices = m_parts.makeDeviceManager(*this);
    else m_logger->debug(std::string(hosttext::kPartAbsent) + "TMainBuffer");

    // 16: state writer; a missing endpoint is normal.
    m_writer = std::make_unique<TStateWriter>(
        m_ini->readString(ini::kGeneral, ini::kWriteHost, ini::kDefaultWriteHost),
        m_ini->readInteger(ini::kGeneral, ini::kWritePort, ini::kDefaultWritePort));
    // A failed connect is not fatal; fanOutState tries again on each state change.
    m_writer->connect(1000);

    // 17: caller-number source. The decoder is part of the program, so CIDType stands as configured.
    m_cidType = m_ini->readInteger(ini::kGeneral, ini::kCIDType, ini::kDefaultCIDType);

    // 18: the thread.
    if (!suspended) resume();
}

TMainThread::~TMainThread() {
    // The loop is stopped only when the thread runs. If body already ended, it has released
    // everything and the release() below does nothing.
    if (m_thread.joinable()) {
        m_queue.post(WM_STOP_THREAD);
        m_thread.join();
    }
    release();
}

void TMainThread::resume() {
    // Starts at most one thread, and never again once body has ended, so a finished main thread
    // cannot be revived.
    if (!m_thread.joinable() && !m_ended) m_thread = std::jthread([this] { body(); });
}

void TMainThread::requestRestart() {
    if (m_logger) m_logger->warning(hosttext::kRestartRequest);
    // The return value is set before the stop is posted, so the host reads 100 once the thread
    // reports its end.
    m_returnValue = RESTART_RETURN_VALUE;
    if (m_ini) m_ini->writeInteger(ini::kGeneral, ini::kCleanShutDown, 1);
    m_levels.reset();
    m_queue.post(WM_STOP_THREAD);
}

void TMainThread::requestStop() { m_queue.post(WM_STOP_THREAD); }

void TMainThread::waitForEnd() {
    // Joining from the thread itself would deadlock. The termination handler runs on this thread,
    // so a call from there returns at once.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void TMainThread::body() {
    startLoop();
    Message m;
    while (m_queue.waitNext(m)) {
        // Only std exceptions are caught; they are logged and the loop goes on.
        if (m.number == WM_STOP_THREAD) break;
        try {
            handle(m);
        } catch (const std::exception& e) {
            if (m_logger) m_logger->error(std::string(hosttext::kUnhandledException) + e.what());
        }
    }
    // Readers and the client server stop before release() frees what they use. m_ended is set
    // before the handler runs, so the host sees ended() as true when it is told.
    shutdown();
    release();
    m_ended = true;
    if (m_onTerminated) m_onTerminated(*this);
}

void TMainThread::startLoop() {
    try {
        // The first device check and the client start run at once, not after the first tick. Any
        // exception is swallowed so that the timers are still set.
        if (m_devices) m_devices->deviceCheck();
        if (m_clientServer) m_clientServer->start();
    } catch (...) {
        // the loop runs in any case
    }
    m_queue.setTimer(kDeviceCheckTimer, std::chrono::milliseconds(1000));
    m_queue.setTimer(kLevelTimer, std::chrono::milliseconds(500));
}

void TMainThread::handle(const Message& m) {
    switch (m.number) {
        case WM_TIMER:
            if (m.wParam == kDeviceCheckTimer) {
                try {
                    // A failing device check is swallowed without a log line, so it never ends the
                    // loop.
                    if (m_devices) m_devices->deviceCheck();
                } catch (...) {
                }
            } else if (m.wParam == kLevelTimer) {
                levelTick();
            }
            break;
        case WM_LINE_STATE:
        case WM_LINE_NUMBER:
            fanOutState(Message::toPointer<ILiveChannel>(m.lParam));
            break;
        case WM_VOICE_LOST: {
            // The pointer from the message may name a channel that was removed and freed after the
            // post, so membership is checked under the lock before name() is called.
            auto g = m_channels->lockList();
            auto* ch = Message::toPointer<ILiveChannel>(m.lParam);
            if (m_channels->indexOf(ch) >= 0) m_logger->debug(std::string(hosttext::kVoiceLost) + ch->name());
            break;
        }
        case WM_CHANNELS_ADDED:
            broadcastChannelLists();
            break;
        case WM_CHANNELS_REMOVED:
            broadcastChannelLists();
            // The reader is let go only after clients have been sent the lists without its
            // channels.
            if (m_devices) m_devices->acknowledgeRemoval(Message::toPointer<void>(m.lParam));
            break;
        default:
            break;
    }
}

void TMainThread::fanOutState(ILiveChannel* channel) {
    // The channel list's lock keeps the channel alive while it is used: a reader removes its channels from
    // the list (under this lock) before it frees them. The state writer works on a copy outside the lock,
    // so a slow or absent endpoint (up to a second to connect) never holds up a reader changing the list.
    rChannelState::Bytes block;
    {
        auto g = m_channels->lockList();
        if (m_channels->indexOf(channel) < 0) return;
        block = channel->properties().liveState().toBytes();
    }
    // While disconnected, each state change retries the connection, which can block the main
    // thread for up to a second.
    if (!m_writer->connected()) m_writer->connect(1000);
    if (m_writer->connected()) {
        // The sent-at time is stamped on the copy just before sending, as an OLE date.
        stampSentAt(block, toOleDate(std::chrono::system_clock::now()));
        if (!m_writer->send(block)) {
            char line[512];
            std::snprintf(line, sizeof line, hosttext::kDataSendError, m_writer->host().c_str(), m_writer->port());
            m_logger->debug(line);
        }
    }
    if (!m_clientServer) return;
    // The lock was dropped while sending, so the channel may have been removed since; membership
    // is checked again before its properties are pushed.
    auto g = m_channels->lockList();
    if (m_channels->indexOf(channel) >= 0) m_clientServer->pushLineState(channel->properties());
}

void TMainThread::broadcastChannelLists() {
    if (!m_clientServer) return;
    // originator is null, so no connection is left out, and each list goes out whole.
    m_clientServer->broadcastChange(nullptr, lkChannelProperties, m_channelProperties->toText(), loWholeList);
    TLargeItemStreamer live(kFieldSep);
    {
        auto g = m_channels->lockList();
        for (ILiveChannel* ch : m_channels->items()) live.addItem(ch->properties().toText());
    }
    m_clientServer->broadcastChange(nullptr, lkLiveChannels, live.result(), loWholeList);
}

// For example, levels 48, 3, 0 and 0 with a first reader whose line current is on give 48, 3, 0, 0
// and 1, separated by kFieldSep. With no devices, or if the query throws, the last field is 0.
std::string TMainThread::levelText() const {
    // One character, set with assign(): GCC 12 at -O3 warns falsely (-Wrestrict) about assigning literals here.
    std::string current(1, '0');
    try {
        if (m_devices && m_devices->deviceCount() > 0) current.assign(1, m_devices->firstLineCurrent() ? '1' : '0');
    } catch (...) {
        current.assign(1, '0');
    }
    const std::string sep(1, kFieldSep);
    return std::to_string(m_levels.line1Voltage.load()) + sep + std::to_string(m_levels.line1Level.load()) + sep +
           std::to_string(m_levels.line2Voltage.load()) + sep + std::to_string(m_levels.line2Level.load()) + sep +
           current;
}

void TMainThread::levelTick() {
    // The timer is killed and set again after the work, so each report comes 500 ms after the
    // previous one finished.
    m_queue.killTimer(kLevelTimer);
    try {
        const std::string text = levelText();
        if (m_clientServer) m_clientServer->broadcastLevels(text);
        // The window's highest level starts over only after a broadcast that did not throw.
        m_levels.highestLevel = 0;
    } catch (...) {
        m_logger->debug(hosttext::kLevelError);
    }
    m_queue.setTimer(kLevelTimer, std::chrono::milliseconds(500));
}

void TMainThread::shutdown() {
    // The timers go first so that no device check or level tick runs while the readers are
    // shutting down.
    m_queue.killTimer(kDeviceCheckTimer);
    m_queue.killTimer(kLevelTimer);
    if (m_devices) m_devices->shutdown();
    if (m_clientServer) m_clientServer->deactivate();
}

void TMainThread::release(const std::string& startFailure) {
    // exchange lets exactly one caller through: the failing constructor, body, or the destructor.
    if (m_released.exchange(true)) return;
    m_writer.reset();
    m_devices.reset();
    m_fileHandler.reset();
    // The events thread reads the phone book and the database: it goes before them.
    if (m_logger) m_logger->setEventOutput(nullptr);
    m_events.reset();
    m_phoneBook.reset();
    m_channelProperties.reset();
    m_users.reset();
    // Cleared before the client server is freed, so log lines written during its teardown never
    // reach it.
    if (m_logger) m_logger->setDisplayOutput(nullptr);  // log lines no longer reach clients
    m_clientServer.reset();
    m_channels.reset();
    m_database.reset();
    if (m_logger) {
        if (startFailure.empty())
            m_logger->debug(hosttext::kSystemClosed);
        else
            m_logger->error(std::string(hosttext::kSystemStartFailed) + startFailure);
        g_logger = nullptr;
        m_logger.reset();
    }
    // The settings file goes last, after the logger, and the priority saved in the constructor is
    // restored.
    m_ini.reset();
    ::setpriority(PRIO_PROCESS, 0, m_savedPriority);
}

}  // namespace kovan
