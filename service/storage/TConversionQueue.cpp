#include "service/storage/TConversionQueue.h"

#include <cstdio>

#include "common/log/LogThreadFilter.h"
#include "service/net/TLogLimiter.h"
#include "service/net/Texts.h"
#include "service/storage/TConverter.h"

namespace kovan {

TConversionQueue::TConversionQueue(TLogger& logger) : m_logger(logger), m_thread([this] { run(); }) {}

TConversionQueue::~TConversionQueue() {
    stop();
}

bool TConversionQueue::post(const std::string& path) {
    return m_queue.post(kMsgConvertRecord, 0, 0, path);
}

void TConversionQueue::stop() {
    m_queue.stop();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

std::size_t TConversionQueue::completed() const {
    std::lock_guard g(m_countLock);
    return m_completed;
}

void TConversionQueue::run() {
    // Clients ask for conversions at will (an announcement made of any recording): what failing ones make
    // the log say is rate-limited like every line a peer can cause.
    TLogLimiter limiter([this](TLogLimiter::Kind kind, std::uint64_t suppressed) {
        char line[256];
        std::snprintf(line, sizeof line, nettext::kSuppressedLines, static_cast<unsigned long long>(suppressed),
                      TLogLimiter::kindName(kind), "-");
        m_logger.warning(line);
    });
    LogThreadFilter filter([&limiter](int, const std::string&) { return limiter.allow(TLogLimiter::kPeerOther); });
    Message message;
    while (m_queue.waitNext(message)) {
        if (message.number != kMsgConvertRecord) continue;
        const auto* path = std::any_cast<std::string>(&message.payload);
        if (path == nullptr) continue;
        try {
            TConverter converter(*path, &m_logger);
            converter.Convert();  // failures are logged by the converter
        } catch (...) {
            // A failed conversion leaves no ".res" file; the next request is independent of it.
        }
        std::lock_guard g(m_countLock);
        ++m_completed;
    }
}

}  // namespace kovan
