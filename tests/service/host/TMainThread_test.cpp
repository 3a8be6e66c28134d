/*
 * Tests the service's main thread in a throwaway home directory made by TempHome. Constructing
 * TMainThread opens or creates the database and log under Data. resume, requestRestart and
 * requestStop then drive it, and waitForEnd waits for it to finish. The tests check the log lines
 * and INI written around start and close, the level text, the failure line left when construction
 * throws, and channel states sent over TCP to the port named by WritePort.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/model/rChannelState.h"
#include "common/platform/MessageQueue.h"
#include "service/host/TMainThread.h"
#include "service/storage/TFileHandler.h"
#include "support/Polling.h"

namespace kovan {
namespace {

namespace fs = std::filesystem;

// Makes a unique directory with mkdtemp and removes it with all its contents on destruction. read
// returns a file's whole contents, or an empty string when the file cannot be opened.
class TempHome {
public:
    TempHome() {
        char tmpl[] = "/tmp/kovan-home-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempHome() { fs::remove_all(path); }
    std::string read(const std::string& rel) const {
        std::ifstream in(path + "/" + rel, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string path;
};

using test::waitFor;

// A channel as the main thread sees it.
class TestChannel : public ILiveChannel {
public:
    TChannelProperties& properties() override { return props; }
    std::string name() const override { return props.displayName(); }
    // Public so tests can set the id and live state directly; name() is derived from it.
    TChannelProperties props;
};

TEST(MainThread, StartRestartStopReleasesEverything) {
    TempHome home;
    std::ofstream(home.path + "/Kovan.INI") << "[General]\nLogLevel=0\n";  // debug lines too
    std::atomic<int> ended{0};
    // The callback runs when the thread ends. Counting its calls lets the test wait for the end
    // and check that it ran once.
    auto main = std::make_unique<TMainThread>(ProgramPaths(home.path), TServiceParts{}, true,
                                              [&](TMainThread&) { ++ended; });
    EXPECT_TRUE(fs::exists(home.path + "/Data/Kovan.db"));
    EXPECT_GE(main->userList().count(), 1);  // the first-start admin
    main->resume();
    // A restart request ends the thread with RESTART_RETURN_VALUE instead of 0.
    main->requestRestart();
    ASSERT_TRUE(waitFor([&] { return ended.load() == 1; }));
    EXPECT_EQ(main->returnValue(), TMainThread::RESTART_RETURN_VALUE);
    main->waitForEnd();
    // The log and INI are read only after the object is gone, when the closing line and
    // CleanShutDown have been written.
    main.reset();
    const std::string log = home.read("Data/Kovan.LOG");
    EXPECT_NE(log.find("Sistem açılıyor..."), std::string::npos);
    EXPECT_NE(log.find("W* Baştan başlama istemi..."), std::string::npos);
    EXPECT_NE(log.find("Sistem başarıyla kapatıldı."), std::string::npos);
    EXPECT_NE(home.read("Kovan.INI").find("CleanShutDown=1"), std::string::npos);

    // a fresh main thread on the same home, stopped for good this time
    main = std::make_unique<TMainThread>(ProgramPaths(home.path), TServiceParts{}, false);
    main->requestStop();
    main->waitForEnd();
    EXPECT_TRUE(main->ended());
    EXPECT_EQ(main->returnValue(), 0);
}

TEST(MainThread, LevelTextWithoutDevices) {
    TempHome home;
    TMainThread main(ProgramPaths(home.path), TServiceParts{}, true);
    main.levels().line1Voltage = 48;
    main.levels().line2Level = 7;
    // Five fields separated by byte 0x04. With no devices, only the two fields set here are
    // non-zero: line1Voltage comes first and line2Level fourth.
    EXPECT_EQ(main.levelText(), "48\x04" "0\x04" "0\x04" "7\x04" "0");
}

// A start that fails (the database, or any later part) ends with a failure line, never with the line of a
// normal close.
TEST(MainThread, AFailedStartEndsWithAFailureLine) {
    struct Case {
        const char* name;
        bool badDatabase;  // else a later part of the service fails to build
        const char* firstLine;
    };
    for (const Case& c : {Case{"database", true, "E* Veritabanı açılamıyor.("},
                          Case{"a later part", false, nullptr}}) {
        SCOPED_TRACE(c.name);
        TempHome home;
        fs::create_directories(home.path + "/Data");
        TServiceParts parts;
        if (c.badDatabase) {
            // A text file in place of the database, so opening it fails.
            std::ofstream(home.path + "/Data/Kovan.db") << "this is not a database, just text long enough to be read";
        } else {
            // The database opens, and the failure comes from the file handler factory, which is
            // built later.
            parts.makeFileHandler = [](TMainThread&) -> std::unique_ptr<TFileHandler> {
                throw std::runtime_error("port taken");
            };
        }
        // The constructor throws, yet the log must still end with the failure line, and for a
        // later part that line carries the exception text.
        EXPECT_THROW(TMainThread(ProgramPaths(home.path), parts, true), std::exception);
        const std::string log = home.read("Data/Kovan.LOG");
        if (c.firstLine) {
            EXPECT_NE(log.find(c.firstLine), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("Sistem başarıyla kapatıldı."), std::string::npos) << log;
        // the failure line is the last one
        const std::string last = log.substr(log.rfind('\n', log.size() - 3) + 1);
        EXPECT_NE(last.find("E* Sistem başlatılamadı ve kapatıldı: "), std::string::npos) << log;
        if (!c.badDatabase) {
            EXPECT_NE(last.find("port taken"), std::string::npos) << last;
        }
    }
}

TEST(MainThread, LineStateGoesToStateWriterWithSentAt) {
    TempHome home;
    // A listener on a loopback port picked by the kernel. getsockname reads that port, and it goes
    // into WritePort so the main thread connects here as the state writer.
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(server, 4);
    std::ofstream(home.path + "/Kovan.INI") << "[General]\nWritePort=" << ntohs(addr.sin_port) << "\n";

    TMainThread main(ProgramPaths(home.path), TServiceParts{}, false);
    TestChannel channel;
    channel.props.setId(5);
    channel.props.changeLiveState([](rChannelState& s) {
        s.channelId = 5;
        s.state = rChannelState::stRecording;
        s.digits = "-X5551234Y";
    });
    main.channelList().add(&channel);
    // The channel is posted as an ILiveChannel pointer; the main thread acts on it only because
    // the pointer is in its channel list.
    ASSERT_TRUE(main.post(WM_LINE_STATE, 0, Message::fromPointer(static_cast<ILiveChannel*>(&channel))));
    // a state about a channel that is not in the list is ignored
    TestChannel stranger;
    // If this state were written, it would be another block after the first. The test reads only
    // one 800-byte block and expects that block to be the listed channel's.
    main.post(WM_LINE_STATE, 0, Message::fromPointer(static_cast<ILiveChannel*>(&stranger)));

    const int peer = ::accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    timeval tv{10, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // A state travels as one fixed 800-byte block. The loop gathers partial reads, and the
    // 10-second receive timeout makes a missing block fail the test instead of hanging it.
    uint8_t block[800];
    size_t got = 0;
    while (got < sizeof block) {
        const ssize_t n = ::recv(peer, block + got, sizeof block - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    const auto state = rChannelState::fromBytes(block, sizeof block);
    EXPECT_EQ(state.channelId, 5);
    EXPECT_EQ(state.digits, "-X5551234Y");
    EXPECT_GT(state.sentAt, 40000.0);  // stamped with the current date
    // The channel is a local destroyed before main, so it is taken out of the list before the
    // thread stops.
    main.channelList().remove(&channel);
    main.requestStop();
    main.waitForEnd();
    ::close(peer);
    ::close(server);
}

}  // namespace
}  // namespace kovan
