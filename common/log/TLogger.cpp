#include "common/log/TLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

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
            std::string fileText;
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
                    fileText += stamp;
                    fileText += ' ';
                    fileText += line;
                    fileText += "\r\n";
                }
            }
            writeFile(fd, fileText);
        }
    } catch (...) {
        // out of memory while building the lines: this slot's lines are lost, the logger goes on
    }
    slot->texts.clear();
    slot->levels.clear();
}

void TLogger::writeFile(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // disk full or gone: these lines are lost, later ones may still fit
        done += static_cast<std::size_t>(written);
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
