#pragma once
// The spine of the service. The constructor builds every long-lived object in a fixed order (settings,
// logger, database, client server, parameters, lists, phone book, channel list, file handler, events
// thread, state writer); the thread then runs the message loop with the 1000 ms device check and the
// 500 ms level broadcast, and fans line-state changes out to the clients and the state-writer endpoint.
// On its way out the thread releases everything in reverse order and calls the host's termination
// handler; a return value of RESTART_RETURN_VALUE asks the host for a fresh main thread.
//
// Threads: the constructor runs on the host's thread; everything else on the main thread. Other threads
// only post messages (1138–1143) or call requestRestart().

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/log/TLogger.h"
#include "common/model/TGeneralParms.h"
#include "common/model/TItemLists.h"
#include "common/model/TPhoneBook.h"
#include "common/platform/MessageQueue.h"
#include "common/platform/ProgramPaths.h"
#include "common/text/TQuickList.h"
#include "service/host/ServiceSeams.h"
#include "service/host/TStateWriter.h"
#include "service/host/TZelIni.h"
#include "service/storage/TFileHandler.h"

namespace kovan {

class TDatabase;
struct DatabaseSettings;

class TMainThread {
public:
    static constexpr int RESTART_RETURN_VALUE = 100;
    static constexpr int kDeviceCheckTimer = 1;
    static constexpr int kLevelTimer = 2;
    using TerminationHandler = std::function<void(TMainThread&)>;
    using ChannelList = TQuickList<ILiveChannel>;

    // Builds the service; throws when the database cannot be opened (after logging it).
    TMainThread(const ProgramPaths& paths, TServiceParts parts, bool suspended,
                TerminationHandler onTerminated = nullptr);
    // Stops the loop (if it runs), waits for it, and releases what is still held.
    ~TMainThread();
    TMainThread(const TMainThread&) = delete;
    TMainThread& operator=(const TMainThread&) = delete;

    void resume();
    // Ask for a fresh main thread: return value 100, CleanShutDown = 1, levels reset, loop ends.
    void requestRestart();
    // Ends the loop for good (return value unchanged).
    void requestStop();
    void waitForEnd();
    bool ended() const { return m_ended.load(); }
    int returnValue() const { return m_returnValue.load(); }

    // Post-to-main callback handed to device readers and, through them, to channels.
    bool post(uint32_t message, uint64_t wParam, uint64_t lParam) { return m_queue.post(message, wParam, lParam); }

    // Service-wide objects (valid from construction until the release at the end of the thread).
    const ProgramPaths& paths() const { return m_paths; }
    std::string dataFolder() const { return m_paths.dataFolder(); }
    TZelIni& ini() { return *m_ini; }
    TLogger& logger() { return *m_logger; }
    TDatabase& database() { return *m_database; }
    TGeneralParms& generalParms() { return *m_parms; }
    std::mutex& generalParmsLock() { return m_parmsLock; }
    TChannelPropertyList& channelPropertyList() { return *m_channelProperties; }
    TUserList& userList() { return *m_users; }
    TPhoneBook& phoneBook() { return *m_phoneBook; }
    ChannelList& channelList() { return *m_channels; }
    TSharedLevels& levels() { return m_levels; }
    IClientServer* clientServer() { return m_clientServer.get(); }
    IDeviceManager* deviceManager() { return m_devices.get(); }
    TFileHandler* fileHandler() { return m_fileHandler.get(); }
    TEventsThread* eventsThread() { return m_events.get(); }
    int cidType() const { return m_cidType; }
    int deviceCount() const { return m_devices ? m_devices->deviceCount() : 0; }
    // The device list text for clients (command 93); empty without devices.
    std::string deviceListText() const { return m_devices ? m_devices->deviceListText() : std::string(); }
    // The level report: line-1 voltage, line-1 level, line-2 voltage, line-2 level and the first reader's
    // line current, joined by chr(4).
    std::string levelText() const;

private:
    // [Database] and [General] RecorderName of Kovan.INI (the recorder name defaults to the host name).
    static DatabaseSettings databaseSettings(const TZelIni& ini);
    void body();
    void startLoop();
    void handle(const Message& m);
    void fanOutState(ILiveChannel* channel);
    void broadcastChannelLists();
    void levelTick();
    void shutdown();
    // Frees everything in reverse order; the last log line says whether the system closed normally or
    // because it could not start (`startFailure`, the failure's text).
    void release(const std::string& startFailure = {});
    // Steps 9 onward of the constructor.
    void build(bool suspended);

    const ProgramPaths m_paths;
    TServiceParts m_parts;
    TerminationHandler m_onTerminated;
    MessageQueue m_queue;

    // Built by the constructor in this order, released in the reverse order by release().
    std::unique_ptr<TGeneralParms> m_parms;
    std::mutex m_parmsLock;  // guards m_parms against a connection's change while others read it
    std::unique_ptr<TZelIni> m_ini;
    std::unique_ptr<TLogger> m_logger;
    std::unique_ptr<TDatabase> m_database;
    std::unique_ptr<IClientServer> m_clientServer;
    std::unique_ptr<TChannelPropertyList> m_channelProperties;
    std::unique_ptr<TUserList> m_users;
    std::unique_ptr<TPhoneBook> m_phoneBook;
    std::unique_ptr<ChannelList> m_channels;
    std::unique_ptr<IDeviceManager> m_devices;
    std::unique_ptr<TFileHandler> m_fileHandler;
    std::unique_ptr<TEventsThread> m_events;
    std::unique_ptr<TStateWriter> m_writer;  // main thread only
    TSharedLevels m_levels;
    int m_cidType = 0;
    int m_savedPriority = 0;

    std::atomic<int> m_returnValue{0};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_released{false};
    std::jthread m_thread;
};

}  // namespace kovan
