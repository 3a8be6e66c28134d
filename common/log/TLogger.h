#pragma once

#include <array>
#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log/KytException.h"
#include "common/log/LogLevel.h"

namespace kovan {

// The log of both programs. Any thread hands it a line; the line is only appended to an in-memory slot,
// and the logger's own thread later writes it with the local date and time to the log file and, without
// the date, to the display output. Four slots let the writer empty one while producers fill the next.
//
// A full disk: the logger keeps room reserved beyond the end of its file (kReserveBytes, allocated but not
// part of the file) and tops it up after each write. When the disk cannot give more, the logger writes its
// own line saying so into that room, then only warnings and worse while some room is left (kOwnLineRoom
// stays free for the line that tells how many lines were lost), and on the first write after space came
// back the count of the lines that could not be written.
//
// Threads: log calls come from every thread and hold the common lock only for a moment and then one slot
// lock, so they never wait for the disk or the display output; in the client that keeps the GUI thread
// from ever blocking on the logger. The file and the display output are used by the logger thread (and by
// the destructor). The event output is called on the thread that logged the event.
class TLogger {
public:
    using DisplayOutput = std::function<void(const std::string& line)>;
    using EventOutput = std::function<void(const std::string& text, const std::string& subject)>;

    // An empty (after trimming) file name means no file: the file level becomes kLogNothing.
    TLogger(std::string fileName, int fileLevel);
    // Writes every line still queued, then stops and joins the logger thread and closes the file.
    ~TLogger();

    TLogger(const TLogger&) = delete;
    TLogger& operator=(const TLogger&) = delete;

    // Opens the log file for appending, shared with other readers and writers; creates it when missing
    // and `create` is set. Until this succeeds the logger drops every line. Returns whether it is active.
    bool open(bool create);

    // Ignored while no display output is connected.
    void setDisplayLevel(int level);
    // Called on the logger thread; an empty function disconnects. Must not be called from the display
    // output itself (the output runs under the lock that guards it).
    void setDisplayOutput(DisplayOutput output);
    // Called on the logging thread; an empty function disconnects. Once this returns, the previous
    // output is no longer running and will not be called again. Must not be called from the event output.
    void setEventOutput(EventOutput output);

    void debug(const std::string& text) { log(kLogDebug, text); }
    void information(const std::string& text) { log(kLogInformation, text); }
    void warning(const std::string& text) { log(kLogWarning, text); }
    // With raise set, throws KytException(text) and logs nothing.
    void error(const std::string& text, bool raise = false);
    // Throws KytException(text) when the condition holds.
    void raiseIf(bool condition, const std::string& text);
    // Logs at the warning level, then hands the text with the server time appended, and the subject, to
    // the event output (the e-mail notifications).
    void event(const std::string& text, const std::string& subject = {});

    bool isActive() const { return m_active.load(); }
    int fileLevel() const { return m_fileLevel; }
    int displayLevel() const { return m_displayLevel.load(); }
    const std::string& fileName() const { return m_fileName; }

    // How many log calls, of every logger in the process, are inside a logger right now.
    static int busyCount();

private:
    static constexpr int kSlotCount = 4;
    // Display-only lines beyond this many in one slot are dropped, so a slow display output cannot make
    // the queue grow without bound.
    static constexpr std::size_t kDisplayBacklogLimit = 500;
    // A wake-up is posted only while the slot is this short; later lines of a burst ride on it.
    static constexpr std::size_t kWakeUpBelow = 3;

public:
    // Room kept beyond the end of the log file for the lines written while the disk is full.
    static constexpr std::uint64_t kReserveBytes = 64 * 1024;
    // Part of it kept for the logger's own line.
    static constexpr std::uint64_t kOwnLineRoom = 1024;

private:
    // Messages of the logger thread.
    static constexpr int WM_LOG_FLUSH = 1025;
    static constexpr int WM_STOP_THREAD = 1144;

    struct Slot {
        std::mutex lock;
        std::vector<std::string> texts;  // guarded by lock
        std::vector<int> levels;         // guarded by lock; parallel to texts
    };

    void log(int level, const std::string& text);
    struct FileLine {
        int level;
        std::string text;  // with stamp and line end
    };
    void flush();
    void writeFile(int fd, const std::vector<FileLine>& lines);
    // Makes sure `extra` bytes after `end` and a reserve after them are allocated; false when the disk
    // has no more room to give.
    bool keepRoom(int fd, std::uint64_t end, std::uint64_t extra);
    void post(int message);
    void run();

    const std::string m_fileName;
    const int m_fileLevel;

    // Lock order: m_writeLock, then m_commonLock, then a slot's lock; m_messageLock is never held while
    // taking any of them.
    std::mutex m_commonLock;
    int m_currentSlot = 0;  // guarded by m_commonLock
    int m_fd = -1;          // guarded by m_commonLock; written to only while m_writeLock is held
    std::array<Slot, kSlotCount> m_slots;

    // Serialises flushes (logger thread and destructor) so that slots are written in the order they were
    // filled, and guards the display output.
    std::mutex m_writeLock;
    DisplayOutput m_displayOutput;    // guarded by m_writeLock
    std::uint64_t m_reservedEnd = 0;  // guarded by m_writeLock; file offset the reserve reaches
    bool m_diskFull = false;          // guarded by m_writeLock; the reserve could not be topped up
    bool m_canReserve = true;         // guarded by m_writeLock; false on a file system without it
    std::size_t m_lostLines = 0;      // guarded by m_writeLock; lines not written while the disk was full

    std::shared_mutex m_eventLock;
    EventOutput m_eventOutput;  // guarded by m_eventLock (shared while called)

    std::atomic<int> m_displayLevel{kLogNothing};
    std::atomic<bool> m_active{false};

    // The logger thread's message queue.
    std::mutex m_messageLock;
    std::condition_variable m_messageReady;
    std::deque<int> m_messages;  // guarded by m_messageLock
    bool m_terminated = false;   // guarded by m_messageLock

    std::jthread m_thread;  // last member: starts once everything it uses exists
};

}  // namespace kovan
