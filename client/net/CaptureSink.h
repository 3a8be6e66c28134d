#pragma once
// A sink that keeps every sample written to it, for tests and diagnostics. Thread-safe.

#include <mutex>
#include <vector>

#include "client/net/AudioSink.h"

namespace kovan::client {

class CaptureSink : public AudioSink {
public:
    bool open() override {
        std::lock_guard g(m_lock);
        m_open = true;
        ++m_opens;
        return true;
    }
    void close() override {
        std::lock_guard g(m_lock);
        m_open = false;
    }
    bool isOpen() const override {
        std::lock_guard g(m_lock);
        return m_open;
    }
    void write(std::span<const std::int16_t> samples) override {
        std::lock_guard g(m_lock);
        if (m_open) m_samples.insert(m_samples.end(), samples.begin(), samples.end());
    }

    std::vector<std::int16_t> samples() const {
        std::lock_guard g(m_lock);
        return m_samples;
    }
    std::size_t sampleCount() const {
        std::lock_guard g(m_lock);
        return m_samples.size();
    }
    int opens() const {
        std::lock_guard g(m_lock);
        return m_opens;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::int16_t> m_samples;  // guarded by m_lock
    bool m_open = false;                  // guarded by m_lock
    int m_opens = 0;                      // guarded by m_lock
};

}  // namespace kovan::client
