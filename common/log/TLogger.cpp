#include "common/log/TLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "common/log/LogThreadFilter.h"
#include "common/log/Texts.h"

namespace kovan {

namespace {

std::atomic<int> g_busyCount{0};

// Keeps the busy count right even when appending a line throws.
class BusyScope {
public:
    BusyScope() { ++g_busyCount; }
    ~BusyScope() { --g_busyCount; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string localTimeText(std::time_t when, const char* format) {
    std::tm parts{};
    if (localtime_r(&when, &parts) == nullptr) return {};
    char buffer[64];
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &parts);
    return std::string(buffer, length);
}

}  // namespace

TLogger::TLogger(std::string fileName, int fileLevel)
    : m_fileName(trimmed(fileName)),
      m_fileLevel(m_fileName.empty() ? kLogNothing : fileLevel),
      m_thread([this] { run(); }) {}

TLogger::~TLogger() {
    // Four flushes in a row take every slot once, starting at the current one; a flush of the logger
    // thread running meanwhile only moves the sequence on, it never reorders it.
    for (int i = 0; i < kSlotCount; ++i) flush();
    m_active = false;
    {
        std::lock_guard lock(m_messageLock);
        m_terminated = true;
        m_messages.push_back(WM_STOP_THREAD);
    }
    m_messageReady.notify_one();
    m_thread.join();
    std::lock_guard common(m_commonLock);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool TLogger::open(bool create) {
    std::lock_guard common(m_commonLock);
    if (m_active) return true;
    if (!m_fileName.empty()) {
        // Appending and no lock of our own: an editor, or the service handing the log to a client, may
        // have the file open at the same time.
        int fd = ::open(m_fileName.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        if (fd < 0 && create) {
            const int created = ::open(m_fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
            if (created >= 0) ::close(created);
            fd = ::open(m_fileName.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        }
        if (fd < 0) return false;
        m_fd = fd;
    }
    m_active = true;
    return true;
}

void TLogger::setDisplayLevel(int level) {
    std::lock_guard write(m_writeLock);
    if (m_displayOutput) m_displayLevel = level;
}

void TLogger::setDisplayOutput(DisplayOutput output) {
    std::lock_guard write(m_writeLock);
    m_displayOutput = std::move(output);
}

void TLogger::setEventOutput(EventOutput output) {
    std::unique_lock lock(m_eventLock);
    m_eventOutput = std::move(output);
}

void TLogger::error(const std::string& text, bool raise) {
    if (raise) throw KytException(text);
    log(kLogError, text);
}

void TLogger::raiseIf(bool condition, const std::string& text) {
    if (condition) error(text, true);
}

void TLogger::event(const std::string& text, const std::string& subject) {
    log(kLogWarning, text);
    std::shared_lock lock(m_eventLock);
    if (!m_eventOutput) return;
    std::string mailText = text;
    mailText += logtext::kEventBreak;
    mailText += logtext::kEventServerTime;
    mailText += localTimeText(std::time(nullptr), "%d/%m/%Y %H:%M:%S");
    m_eventOutput(mailText, subject);
}

int TLogger::busyCount() {
    return g_busyCount.load();
}

void TLogger::log(int level, const std::string& text) {
    // (Only lines someone would see are offered to a thread's filter: one that counts them must not
    // summarise lines that were never going to be written.)
    if ((level >= m_fileLevel || level >= m_displayLevel.load()) && !LogThreadFilter::allow(level, text)) return;
    // Windows made the first thread wait here while another log call was inside, pumping only sent
    // messages. Nothing here is ever called back synchronously on the caller's thread (the display output
    // runs on the logger thread, the event output after the slot is released), so there is nothing to
    // wait for, and the client's GUI thread must never block on the logger.
    Slot* slot = nullptr;
    std::unique_lock<std::mutex> slotLock;
    {
        std::lock_guard common(m_commonLock);
        slot = &m_slots[m_currentSlot];
        slotLock = std::unique_lock(slot->lock);
    }
    bool wakeUp = false;
    {
        BusyScope busy;
        if (m_active) {
            const bool toFile = level >= m_fileLevel;
            const bool toDisplay = level >= m_displayLevel.load();
            if (!toFile && !toDisplay) {
                // nobody would see it
            } else if (!toFile && slot->texts.size() >= kDisplayBacklogLimit) {
                // a slow display output must not pile up lines without end
            } else {
                slot->texts.push_back(text);
                slot->levels.push_back(level);
                wakeUp = slot->texts.size() < kWakeUpBelow;
            }
        }
    }
    slotLock.unlock();
    if (wakeUp) post(WM_LOG_FLUSH);
}

void TLogger::flush() {
    std::lock_guard write(m_writeLock);
    Slot* slot = nullptr;
    std::unique_lock<std::mutex> slotLock;
    int fd = -1;
    {
        std::lock_guard common(m_commonLock);
        slot = &m_slots[m_currentSlot];
        slotLock = std::unique_lock(slot->lock);
        m_currentSlot = (m_currentSlot + 1) % kSlotCount;
        fd = m_fd;
    }
    try {
        if (m_active) {
            const int displayLevel = m_displayLevel.load();
            std::vector<FileLine> fileLines;
            std::time_t stampTime = -1;
            std::string stamp;
            for (std::size_t i = 0; i < slot->texts.size(); ++i) {
                const int level = slot->levels[i];
                std::string line(logPrefix(level));
                line += ' ';
                line += slot->texts[i];
                if (level >= displayLevel && m_displayOutput) {
                    try {
                        m_displayOutput(line);
                    } catch (...) {
                        // a failing display must not cost the file its lines
                    }
                }
                if (level >= m_fileLevel && fd >= 0) {
                    const std::time_t now = std::time(nullptr);
                    if (now != stampTime) {
                        stampTime = now;
                        stamp = localTimeText(now, "%Y-%m-%d %H:%M:%S");
                    }
                    fileLines.push_back({level, stamp + ' ' + line + "\r\n"});
                }
            }
            if (!fileLines.empty()) writeFile(fd, fileLines);
        }
    } catch (...) {
        // out of memory while building the lines: this slot's lines are lost, the logger goes on
    }
    slot->texts.clear();
    slot->levels.clear();
}

namespace {

bool appendAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

std::string stampedOwnLine(std::string_view pattern, const std::string& value) {
    std::string text(pattern);
    const std::size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, value);
    return localTimeText(std::time(nullptr), "%Y-%m-%d %H:%M:%S") + ' ' + text + "\r\n";
}

}  // namespace

bool TLogger::keepRoom(int fd, std::uint64_t end, std::uint64_t extra) {
    if (!m_canReserve) return true;
    if (m_reservedEnd >= end + extra + kReserveBytes / 2) return true;
    // Allocated beyond the end without growing the file: appends land in blocks the disk already gave.
    const std::uint64_t length = extra + kReserveBytes;
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(end), static_cast<off_t>(length)) == 0) {
        m_reservedEnd = end + length;
        return true;
    }
    if (errno == EOPNOTSUPP || errno == ENOSYS) {
        m_canReserve = false;  // nothing to keep: lines go in while the disk takes them
        return true;
    }
    return false;
}

void TLogger::writeFile(int fd, const std::vector<FileLine>& lines) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    std::uint64_t end = static_cast<std::uint64_t>(st.st_size);
    if (m_reservedEnd < end) m_reservedEnd = end;  // the file grew from outside

    // Back out of the disk-full state only on proof: a whole new reserve beyond the one still held.
    if (m_diskFull && keepRoom(fd, end, std::max(m_reservedEnd, end) - end + kReserveBytes / 2)) {
        // Space came back: say what was lost before anything else.
        m_diskFull = false;
        if (m_lostLines > 0) {
            const std::string note = stampedOwnLine(logtext::kLinesLost, std::to_string(m_lostLines));
            m_lostLines = 0;
            if (appendAll(fd, note)) end += note.size();
        }
    }
    if (!m_diskFull) {
        std::string data;
        for (const FileLine& l : lines) data += l.text;
        // Room for these lines and a whole reserve after them, or the reserve is kept for what matters.
        if (keepRoom(fd, end, data.size())) {
            if (appendAll(fd, data)) return;
            // Refused although there seemed to be room (a file system that cannot reserve).
            ::fstat(fd, &st);
            end = static_cast<std::uint64_t>(st.st_size);
        }
        m_diskFull = true;
        const std::string own = stampedOwnLine(logtext::kDiskFull, m_fileName);
        if (appendAll(fd, own)) end += own.size();
    }
    // The disk is full: warnings and worse while the reserve holds more than the room for the note that
    // tells, once space is back, how many lines were lost.
    for (const FileLine& l : lines) {
        const std::uint64_t room = m_reservedEnd > end ? m_reservedEnd - end : 0;
        if (l.level < kLogWarning || room < kOwnLineRoom + l.text.size() || !appendAll(fd, l.text)) {
            ++m_lostLines;
            continue;
        }
        end += l.text.size();
    }
}

void TLogger::post(int message) {
    {
        std::lock_guard lock(m_messageLock);
        m_messages.push_back(message);
    }
    m_messageReady.notify_one();
}

void TLogger::run() {
    for (;;) {
        int message = 0;
        {
            std::unique_lock lock(m_messageLock);
            m_messageReady.wait(lock, [this] { return m_terminated || !m_messages.empty(); });
            if (m_terminated) return;
            message = m_messages.front();
            m_messages.pop_front();
        }
        // Any other message only wakes the loop.
        if (message == WM_LOG_FLUSH) flush();
    }
}

}  // namespace kovan
