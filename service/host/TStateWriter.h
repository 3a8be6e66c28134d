#pragma once
// TCP client of the state-writer endpoint: an outside program that receives one 800-byte live state per
// line-state change. Used only by the main thread. States are never queued: when the endpoint is absent a
// state is dropped after one connection attempt.

#include <string>

#include "common/model/rChannelState.h"

namespace kovan {

class TStateWriter {
public:
    TStateWriter(std::string host, int port);
    ~TStateWriter();
    TStateWriter(const TStateWriter&) = delete;
    TStateWriter& operator=(const TStateWriter&) = delete;

    // One attempt with the given time-out; false when it failed.
    bool connect(int timeoutMs);
    bool connected() const { return m_fd >= 0; }
    // Writes the whole block; on failure the connection is closed and false returned.
    bool send(const rChannelState::Bytes& block);
    void disconnect();

    const std::string& host() const { return m_host; }
    int port() const { return m_port; }

private:
    std::string m_host;
    int m_port;
    int m_fd = -1;
};

}  // namespace kovan
