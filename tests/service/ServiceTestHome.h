/*
 * Runs a real TMainThread on a scratch folder that holds a Kovan.INI. The client server is swapped
 * for a RecordingServer, which keeps every change, line state and message the service hands out,
 * all under one lock. The constructor writes the INI, installs a client-server factory that
 * remembers the server it makes, and then builds the main thread. stop() ends the thread, and
 * destruction calls it. Tests read the recordings as copies and poll the log file through
 * waitForLog.
 */
#pragma once
// A running main thread on a scratch home, with a client server that records what the service sends to
// its clients. The log level is 0 so that debug lines reach the log file too.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/model/rChannelState.h"
#include "service/host/TMainThread.h"
#include "support/ScratchDir.h"
#include "support/Polling.h"

namespace kovan::test {

class RecordingServer : public IClientServer {
public:
    struct Change {
        int kind;
        int operation;
        std::string text;
    };

    void start() override {}
    void deactivate() override {}
    // The source pointer is ignored. Changes are kept in arrival order as kind, operation and
    // text.
    void broadcastChange(const void*, int kind, const std::string& text, int operation) override {
        std::lock_guard g(m_lock);
        m_changes.push_back({kind, operation, text});
    }
    void pushLineState(const TChannelProperties& channel) override {
        std::lock_guard g(m_lock);
        // A snapshot of the live state at the moment of the push is kept, not the channel itself.
        m_states.push_back(channel.liveState());
    }
    void sendToAll(int code, const std::string& text) override {
        std::lock_guard g(m_lock);
        m_sent.emplace_back(code, text);
    }
    void broadcastLevels(const std::string&) override {}
    void broadcastLogLine(const std::string&) override {}

    // Returns a copy so the test can read while the service goes on recording.
    std::vector<Change> changes() const {
        std::lock_guard g(m_lock);
        return m_changes;
    }
    std::vector<rChannelState> states() const {
        std::lock_guard g(m_lock);
        return m_states;
    }
    std::vector<std::pair<int, std::string>> sent() const {
        std::lock_guard g(m_lock);
        return m_sent;
    }

private:
    // Mutable so the const getters can take it.
    mutable std::mutex m_lock;
    std::vector<Change> m_changes;
    std::vector<rChannelState> m_states;
    std::vector<std::pair<int, std::string>> m_sent;
};

class ServiceTestHome {
public:
    // The caller's INI text comes after the [General] section. Any client-server factory already
    // in parts is replaced.
    explicit ServiceTestHome(const std::string& ini = "", TServiceParts parts = {}) {
        std::ofstream(m_dir.file("Kovan.INI")) << "[General]\nLogLevel=0\n" << ini;
        parts.makeClientServer = [this](TMainThread&) {
            auto server = std::make_unique<RecordingServer>();
            // A non-owning pointer that stays null until the factory runs, so server() must only
            // be used after that.
            m_server = server.get();
            return server;
        };
        m_main = std::make_unique<TMainThread>(ProgramPaths(m_dir.path().string()), std::move(parts), false);
    }
    ~ServiceTestHome() { stop(); }

    // Ends the main thread (readers and channels go with it).
    void stop() {
        // A second call, or the destructor after an explicit stop, does nothing.
        if (!m_main) return;
        m_main->requestStop();
        m_main->waitForEnd();
        m_main.reset();
    }

    TMainThread& main() { return *m_main; }
    RecordingServer& server() { return *m_server; }
    std::string home() const { return m_dir.path().string(); }
    std::string log() const {
        // Reads the whole file. A log that does not exist yet reads as an empty string.
        std::ifstream in(m_dir.file("Data/Kovan.LOG"), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool waitForLog(const std::string& part, std::size_t times = 1) const {
        // Re-reads the whole log on each poll until the text occurs at least `times` times.
        return waitFor([&] { return countOf(log(), part) >= times; });
    }

private:
    ScratchDir m_dir;
    RecordingServer* m_server = nullptr;
    std::unique_ptr<TMainThread> m_main;
};

}  // namespace kovan::test
