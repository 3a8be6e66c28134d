#pragma once
// The client's end of the service connection. One object lives as long as the live view; each connect
// creates a fresh TClientConn (the shared TAbstractUser loop on its own thread) that only moves bytes and
// parses. Every packet reaches this object on the GUI thread as a queued event, where it is dispatched to
// the signals below. Requests that need an answer wait in a nested event loop that keeps timers, paints and
// packets flowing but holds back user input.
//
// Threads: everything here is GUI-thread only; the connection thread touches nothing but the TClientConn.

#include <QObject>
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/audio/Gsm610Decoder.h"
#include "common/protocol/Packets.h"
#include "common/protocol/TLoginExchange.h"

namespace kovan {
class TLogger;
}

namespace kovan::client {

class AudioSink;
class TClientConn;

class TClientUser : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultPort = 18000;
    static constexpr int kLoginTimeoutMs = 2000;
    static constexpr int kPlayTimeoutMs = 2000;
    static constexpr int kRequestTimeoutMs = 30000;
    static constexpr int kBannerTimeoutMs = 3000;
    // Connecting to an address that does not answer gives up after this long; with a name that takes long
    // to resolve the window still shows the failure within 3 s.
    static constexpr int kConnectTimeoutMs = 2500;
    static constexpr int kConnectGiveUpMs = 2900;

    explicit TClientUser(QObject* parent = nullptr);
    ~TClientUser() override;

    // The logger the connection writes to (not owned; may be null).
    void setLogger(TLogger* logger) { m_logger = logger; }
    TLogger* logger() const { return m_logger; }

    // Refused (false, logged) while connected.
    bool setAddress(const QString& address);
    bool setPassword(const QString& password);
    void setUserName(const QString& name) { m_userName = name; }
    QString address() const { return m_address; }
    // The local address connections leave from (empty: the system's choice), for a machine with several.
    void setSourceAddress(const QString& address) { m_sourceAddress = address; }
    QString userName() const { return m_userName.isEmpty() ? QStringLiteral("admin") : m_userName; }
    // host[:port]; the port is 18000 when absent or not a number.
    static std::pair<QString, int> splitAddress(const QString& address);

    // Opens the connection to the address. False (nothing attempted) for a blank address; false with the
    // socketError signal for a failure. Waits at most kConnectTimeoutMs, GUI responsive.
    bool connectToService();
    // Closes the connection when it is open; the disconnected signal follows at once.
    void disconnectFromService();
    bool isConnected() const;

    // Login as userName() with the password; the reply (result 0 when none came within 2 s). The
    // challenge login whenever the service offers it (TLoginExchange); the password itself only to a
    // service from before it, or for a user whose password the service still keeps as a digest. A service
    // that accepts but cannot sign the challenge is not trusted: result 0 and the connection is closed.
    rRspLogin login(const std::string& thirdText = {}, const std::string& fourthText = {});
    // The logged-in user's own password, proved with the old one; the service checks it. False when the
    // old password is wrong or the service refused.
    bool changeOwnPassword(const std::string& oldPassword, const std::string& newPassword, const std::string& clue);
    const rRspLogin& lastLogin() const { return m_lastLogin; }

    // A command and its reply's parameter 1 (empty on time-out or when the connection ends first).
    std::string request(std::uint16_t code, const std::string& param1 = {}, const std::string& param2 = {},
                        int timeoutMs = kRequestTimeoutMs);
    // Fire and forget.
    void send(std::uint16_t code, const std::string& param1 = {}, const std::string& param2 = {});

    // Starts streaming (rCmdPlay::kRecording, kLiveLine or kAnnouncement). The end callback runs once, when
    // the stream ends (rRspPlayEnd) or is replaced by another play.
    using PlayEndCallback = std::function<void()>;
    rRspPlay play(std::int32_t id, std::uint8_t playKind, PlayEndCallback onEnd = {});
    void stopPlay();
    void playControl(std::int32_t command, std::int32_t value);
    void subscribe(std::uint8_t kinds);
    void unsubscribe(std::uint8_t kinds);
    void mailRecording(const std::string& text);  // result: mailResult
    void testMail(const std::string& text);       // result: testMailResult
    void getRecordFile(std::int32_t id);          // result: recordFile
    void dial(const std::string& number);
    void playToLine(std::int32_t id);
    void stopPlayToLine();
    std::string saveAsAnnouncement(std::int32_t id, const std::string& name);
    std::string listAnnouncements();
    bool bannerAllowed();

    std::int32_t playingId() const { return m_playingId; }
    bool noPosition() const { return m_noPosition; }
    // Set by the live view: opens the audio chain even when the play reply does not come in time.
    void setForceAudio(bool on) { m_forceAudio = on; }
    bool forceAudio() const { return m_forceAudio; }

    // Audio output. By default ALSA's "default" device; tests put a CaptureSink in.
    void setAudioSinkFactory(std::function<std::unique_ptr<AudioSink>()> factory);
    AudioSink* audioSink() const { return m_sink.get(); }
    bool audioOpen() const;
    std::uint64_t audioBytesReceived() const { return m_audioBytes; }
    // How many times the audio chain was reopened (play, command 97).
    int audioReopenCount() const { return m_audioReopens; }

    // True while a reply is being waited for.
    bool waiting() const { return !m_waits.empty(); }

signals:
    void connected();
    void disconnected();
    // kind "connect" for a failed connect; code is errno (0 when not a system error).
    void socketError(const QString& kind, int code, const QString& text);
    void lineState(const kovan::rChannelState& state);
    // Any service command that has no handler of its own (code, parameter 1, parameter 2).
    void command(int code, const QString& param1, const QString& param2);
    void changeNotification(int kind, const QString& itemText, int operation);
    void playPosition(int position);
    void audioData(const kovan::rRspAudio& packet);
    void mailResult(int code);
    void testMailResult(int code);
    void recordFile(const QString& fileName, const QByteArray& bytes);
    void logFile(const QByteArray& bytes);
    void playToLineEnded();

private:
    friend class TClientConn;
    struct Wait;

    // GUI thread: one decoded packet from the connection.
    void dispatchPacket(const Packet& packet);
    void dispatchCommand(const rRspCommonMsg& message);
    void connectionEnded(TClientConn* conn);
    bool waitReply(Wait& wait, int timeoutMs);
    TLoginExchange::Io loginIo(const std::string& thirdText, const std::string& fourthText);
    bool sendPacket(const Packet& packet);
    void reopenAudioChain();
    void feedAudio(const rRspAudio& audio);
    void endPlayback();
    void log(int level, const std::string& text);

    TLogger* m_logger = nullptr;
    QString m_address;
    QString m_userName;
    QString m_password;
    QString m_sourceAddress;

    std::unique_ptr<TClientConn> m_conn;
    rRspLogin m_lastLogin;
    rRspPlay m_lastPlay;
    std::vector<Wait*> m_waits;  // innermost last
    bool m_playRequestPending = false;

    std::int32_t m_playingId = -1;
    bool m_noPosition = false;
    bool m_forceAudio = false;
    PlayEndCallback m_onPlayEnd;

    std::function<std::unique_ptr<AudioSink>()> m_sinkFactory;
    std::unique_ptr<AudioSink> m_sink;
    std::unique_ptr<audio::Gsm610Decoder> m_decoder;
    std::uint64_t m_audioBytes = 0;
    int m_audioReopens = 0;
};

}  // namespace kovan::client
