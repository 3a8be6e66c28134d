// The simulator seen from the service's side: everything here goes through SimBus.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "service/device/SimBus.h"
#include "tools/devsim/AudioConvert.h"
#include "tools/devsim/ScriptParser.h"
#include "tools/devsim/SimServer.h"
#include "tools/devsim/Spandsp.h"
#include "support/Polling.h"

// Declares the process environment so that posix_spawn below can hand it on to the simulator
// binary.
extern char** environ;

namespace kovan::devsim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The upper bound for every wait and read loop here; it is reached only when the expected
// condition never comes.
constexpr auto kPatience = 20s;

// Polls condition every 10 ms until it holds or the timeout passes, then checks it once more, so a
// condition that turns true right at the deadline still counts.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// Makes a unique directory under /tmp from the mkdtemp pattern and removes it with all its
// contents on destruction, so each test's socket, log and script files stay apart.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/kovan-devsim-XXXXXX";
        m_path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

using test::readFile;

// Reads through the bus until at least count bytes came or the device failed.
DeviceStatus readAtLeast(DeviceBus& bus, DeviceHandle handle, std::size_t count, Bytes& into) {
    // A failure from queueStatus or read is returned at once. Reaching the deadline with fewer
    // than count bytes still returns Ok, so only a non-Ok result means the device failed.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    Bytes chunk(16384);
    while (into.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::uint32_t waiting = 0;
        const DeviceStatus status = bus.queueStatus(handle, waiting);
        if (status != DeviceStatus::Ok) {
            return status;
        }
        // When nothing is queued, it blocks in waitForData for up to 5 ms rather than spinning,
        // then checks the deadline again.
        if (waiting == 0) {
            bus.waitForData(handle, 5);
            continue;
        }
        std::uint32_t got = 0;
        const DeviceStatus readStatus =
            bus.read(handle, std::span(chunk).first(std::min<std::size_t>(waiting, chunk.size())), got);
        if (readStatus != DeviceStatus::Ok) {
            return readStatus;
        }
        into.insert(into.end(), chunk.begin(), chunk.begin() + got);
    }
    return DeviceStatus::Ok;
}

// The status byte (slot 31) of every frame, by frame index from the stream start.
std::vector<std::pair<std::size_t, std::uint8_t>> slotValues(const Bytes& stream, std::uint8_t slot) {
    // Takes stream as starting on a frame boundary and walks it 36 bytes at a time. Byte 2 is the
    // frame's slot number and byte 3 its value, and a partial frame at the end is skipped.
    std::vector<std::pair<std::size_t, std::uint8_t>> values;
    for (std::size_t i = 0; i + 36 <= stream.size(); i += 36) {
        if (stream[i + 2] == slot) {
            values.emplace_back(i / 36, stream[i + 3]);
        }
    }
    return values;
}

// Builds a ten-byte update command and appends a checksum, the low byte of the sum of all bytes
// before it. For a = 0x2A and b = 0x01: 0x7A + 0x64 + 0x0A + 0x2A + 0x01 = 0x113, so the checksum
// is 0x13, as the logged line expects.
Bytes updateCommand(std::uint8_t a, std::uint8_t b) {
    Bytes cmd = {'z', 'd', 10, a, b, 0, 0, 0, 0, 0};
    unsigned sum = 0;
    for (const auto x : cmd) sum += x;
    cmd.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    return cmd;
}

// Same framing with kind 30: byte 3 is the number of bytes that follow, then come those bytes as
// given, then the checksum over everything before it.
Bytes digitsCommand(const std::string& mapped) {
    Bytes cmd(4 + mapped.size());
    cmd[0] = 'z';
    cmd[1] = 'd';
    cmd[2] = 30;
    cmd[3] = static_cast<std::uint8_t>(mapped.size());
    std::copy(mapped.begin(), mapped.end(), cmd.begin() + 4);
    unsigned sum = 0;
    for (const auto x : cmd) sum += x;
    cmd.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    return cmd;
}

class SimServerTest : public ::testing::Test {
protected:
    // Parses the script for the given device count and has SimServer::prepare check it before the
    // server takes it by move. The ASSERTs return early from this helper, so a failed start leaves
    // m_server or m_bus null. Commands are logged to commands.log, and the bus connects to the
    // same socket path the server uses.
    void startServer(int devices = 1, const std::string& scriptText = {}, bool fast = true) {
        SimOptions options;
        options.socketPath = m_dir.file("sim.sock");
        options.devices = devices;
        options.fast = fast;
        options.logCommandsPath = m_dir.file("commands.log");
        ScriptParser parser(devices);
        ASSERT_TRUE(parser.parse(scriptText));
        Script script = parser.script();
        std::string error;
        ASSERT_TRUE(SimServer::prepare(script, error)) << error;
        m_server = std::make_unique<SimServer>(options, std::move(script));
        ASSERT_TRUE(m_server->start(error)) << error;
        m_bus = std::make_unique<SimBus>(options.socketPath);
    }

    std::uint32_t count() {
        std::uint32_t n = 0;
        EXPECT_EQ(m_bus->deviceCount(n), DeviceStatus::Ok);
        return n;
    }

    // Opens the device by serial, then asks the bus for receive-character events on the new
    // handle.
    DeviceHandle open(const std::string& serial = "KV000001") {
        DeviceHandle handle = kNoDevice;
        EXPECT_EQ(m_bus->openBySerial(serial, handle), DeviceStatus::Ok);
        EXPECT_EQ(m_bus->setEventNotification(handle, kEventRxChar), DeviceStatus::Ok);
        return handle;
    }

    // An event with only its verb set, posted straight to the server without a script.
    ScriptEvent event(ScriptVerb verb) {
        ScriptEvent e;
        e.verb = verb;
        return e;
    }

    TempDir m_dir;
    std::unique_ptr<SimServer> m_server;
    std::unique_ptr<SimBus> m_bus;
};

TEST_F(SimServerTest, ListsOneDeviceThatStreamsFramesAfterTheServicesOpenSequence) {
    startServer();
    // One device is listed, at index 0, so index 1 reports DeviceNotFound.
    ASSERT_EQ(count(), 1u);
    std::string text;
    EXPECT_EQ(m_bus->description(0, text), DeviceStatus::Ok);
    EXPECT_EQ(text, "USB <-> KOVAN");
    EXPECT_EQ(m_bus->serialNumber(0, text), DeviceStatus::Ok);
    EXPECT_EQ(text, "KV000001");
    EXPECT_EQ(m_bus->description(1, text), DeviceStatus::DeviceNotFound);

    const DeviceHandle h = open();
    // Replays the service's open sequence (timeouts, USB parameters, reset, purge) before any data
    // is awaited.
    EXPECT_EQ(m_bus->setTimeouts(h, 50, 20), DeviceStatus::Ok);
    EXPECT_EQ(m_bus->setUsbParameters(h, 16384, 256), DeviceStatus::Ok);
    EXPECT_EQ(m_bus->resetDevice(h), DeviceStatus::Ok);
    EXPECT_EQ(m_bus->purge(h, kPurgeRx | kPurgeTx), DeviceStatus::Ok);
    EXPECT_TRUE(m_bus->waitForData(h, 10000));

    Bytes stream;
    ASSERT_EQ(readAtLeast(*m_bus, h, 36 * 200, stream), DeviceStatus::Ok);
    // After a purge the stream may start anywhere: find the first mark, then every 36 bytes.
    std::size_t start = 0;
    // Looks for the first "KV" mark; the ASSERT below requires it within the first 36 bytes, that
    // is, inside the first frame.
    while (start + 1 < stream.size() && !(stream[start] == 'K' && stream[start + 1] == 'V')) {
        ++start;
    }
    ASSERT_LT(start, 36u);
    for (std::size_t i = start + 36; i + 36 <= stream.size(); i += 36) {
        ASSERT_EQ(stream[i], 'K') << i;
        ASSERT_EQ(stream[i + 1], 'V') << i;
        // Each following frame must carry the mark and a slot number one higher than the frame
        // before it, wrapping from 31 to 0.
        ASSERT_EQ(stream[i + 2], (stream[i - 36 + 2] + 1) % 32) << i;
    }
    const Bytes frames(stream.begin() + static_cast<std::ptrdiff_t>(start), stream.end());
    const auto serialLow = slotValues(frames, 7);
    const auto serialHigh = slotValues(frames, 9);
    ASSERT_FALSE(serialLow.empty());
    // The default device serial 123456 puts 56 in slot 7 and 12 in slot 9.
    EXPECT_EQ(serialLow[0].second, 56);
    EXPECT_EQ(serialHigh[0].second, 12);
    EXPECT_EQ(m_bus->close(h), DeviceStatus::Ok);
    std::uint32_t waiting = 0;
    // After close, the handle is no longer valid for queueStatus.
    EXPECT_EQ(m_bus->queueStatus(h, waiting), DeviceStatus::InvalidHandle);
}

TEST_F(SimServerTest, CommandsAreLoggedAndDialledDigitsConfirmed) {
    startServer();
    ASSERT_EQ(count(), 1u);
    const DeviceHandle h = open();
    Bytes stream;
    ASSERT_EQ(readAtLeast(*m_bus, h, 36 * 64, stream), DeviceStatus::Ok);
    // With 64 frames read, at least two slot-31 frames are expected, and none may yet carry the
    // 0x20 dial-confirmation bit.
    EXPECT_TRUE(slotValues(stream, 31).size() >= 2);
    for (const auto& [frame, status] : slotValues(stream, 31)) {
        ASSERT_EQ(status & 0x20, 0) << "no confirmation before any digits, frame " << frame;
    }

    std::uint32_t written = 0;
    const Bytes update = updateCommand(0x2A, 0x01);
    ASSERT_EQ(m_bus->write(h, update, written), DeviceStatus::Ok);
    EXPECT_EQ(written, update.size());
    // The logged line below expects the simulator to record these bytes as "#1*,".
    ASSERT_EQ(m_bus->write(h, digitsCommand("<1;="), written), DeviceStatus::Ok);

    const std::string log = m_dir.file("commands.log");
    // The simulator writes the log on its own, so the test waits for the digits line before
    // reading the file.
    ASSERT_TRUE(waitFor([&] { return readFile(log).find(" digits ") != std::string::npos; })) << readFile(log);
    std::istringstream lines(readFile(log));
    std::string line;
    std::getline(lines, line);
    // Each log line begins with a time in seconds, which std::stod reads below, then the command
    // kind and its bytes in hex, checksum included.
    EXPECT_NE(line.find(" update 7a640a2a01000000000013"), std::string::npos) << line;
    std::getline(lines, line);
    EXPECT_NE(line.find(" digits #1*,"), std::string::npos) << line;
    const double seconds = std::stod(line);
    EXPECT_GE(seconds, 0.0);

    // Frames made before the simulator read the digits are still queued: keep reading the one
    // stream (it starts on a frame, no purge here) until the confirmation shows.
    ASSERT_TRUE(waitFor([&] {
        // Appends to the same stream so that frame indexes keep counting from its start; each try
        // asks for 256 more frames.
        if (readAtLeast(*m_bus, h, stream.size() + 36 * 256, stream) != DeviceStatus::Ok) {
            return false;
        }
        for (const auto& [frame, status] : slotValues(stream, 31)) {
            if ((status & 0x20) != 0) {
                return true;
            }
        }
        return false;
    }));
}

// A 1000-byte file as the service sends it, one packet per write, then updates again.
TEST_F(SimServerTest, VoicePacketsAreLoggedWithTheirSizes) {
    startServer();
    const DeviceHandle h = open();
    // The first packet carries the three-byte voice header and 381 audio bytes to fill 384. With
    // 384 and 235 more, that makes 1000 audio bytes in three writes.
    Bytes first = {'z', 'd', 20};
    first.resize(384, 0x80);
    std::uint32_t written = 0;
    ASSERT_EQ(m_bus->write(h, first, written), DeviceStatus::Ok);
    ASSERT_EQ(m_bus->write(h, Bytes(384, 0x7F), written), DeviceStatus::Ok);
    ASSERT_EQ(m_bus->write(h, Bytes(235, 0x81), written), DeviceStatus::Ok);
    ASSERT_EQ(m_bus->write(h, updateCommand(0, 0), written), DeviceStatus::Ok);

    const std::string log = m_dir.file("commands.log");
    ASSERT_TRUE(waitFor([&] { return readFile(log).find(" update ") != std::string::npos; })) << readFile(log);
    std::istringstream lines(readFile(log));
    std::vector<std::string> kinds;
    for (std::string line; std::getline(lines, line);) {
        // Drops the leading time up to the first space, leaving the kind and the size or bytes.
        kinds.push_back(line.substr(line.find(' ') + 1));
    }
    // Each write is logged as its own voice packet with its byte count, then the update, whose
    // checksum is 0x7A + 0x64 + 0x0A = 0xE8.
    const std::vector<std::string> expected = {"voice 384", "voice 384", "voice 235", "update 7a640a00000000000000e8"};
    EXPECT_EQ(kinds, expected);
}

TEST_F(SimServerTest, RealTimeModeStreamsFramesToo) {
    // fast is false, so frames are paced in real time. With no purge, the stream starts at frame 0
    // and byte i is in slot i / 36 % 32.
    startServer(1, {}, false);
    const DeviceHandle h = open();
    Bytes stream;
    ASSERT_EQ(readAtLeast(*m_bus, h, 36 * 100, stream), DeviceStatus::Ok);
    for (std::size_t i = 0; i + 36 <= stream.size(); i += 36) {
        ASSERT_EQ(stream[i], 'K') << i;
        ASSERT_EQ(stream[i + 2], (i / 36) % 32) << i;
    }
}

TEST_F(SimServerTest, UnplugFailsTheStreamAndReplugBringsTheDeviceBack) {
    startServer();
    ASSERT_EQ(count(), 1u);
    const DeviceHandle h = open();
    Bytes stream;
    ASSERT_EQ(readAtLeast(*m_bus, h, 36 * 10, stream), DeviceStatus::Ok);

    // Device numbers given to post start at 1, as "@1" does in scripts.
    m_server->post(1, event(ScriptVerb::Unplug));
    DeviceStatus failed = DeviceStatus::Ok;
    ASSERT_TRUE(waitFor([&] {
        stream.clear();
        // Drains whatever was queued and reads on until a status or read call fails; 1 << 20 bytes
        // is only a size the read is not expected to reach first.
        failed = readAtLeast(*m_bus, h, 1 << 20, stream);
        return failed != DeviceStatus::Ok;
    }));
    // After an unplug, reads and writes fail with IoError, yet close succeeds and the device
    // leaves the list and refuses opens.
    EXPECT_EQ(failed, DeviceStatus::IoError);
    std::uint32_t written = 0;
    EXPECT_EQ(m_bus->write(h, updateCommand(0, 0), written), DeviceStatus::IoError);
    EXPECT_EQ(m_bus->close(h), DeviceStatus::Ok);
    EXPECT_TRUE(waitFor([&] { return count() == 0; }));
    DeviceHandle refused = kNoDevice;
    EXPECT_EQ(m_bus->openBySerial("KV000001", refused), DeviceStatus::DeviceNotFound);

    m_server->post(1, event(ScriptVerb::Replug));
    ASSERT_TRUE(waitFor([&] { return count() == 1; }));
    const DeviceHandle again = open();
    stream.clear();
    ASSERT_EQ(readAtLeast(*m_bus, again, 36 * 10, stream), DeviceStatus::Ok);
    // The new handle gets a fresh stream that starts on a frame mark.
    EXPECT_EQ(stream[0], 'K');
}

TEST_F(SimServerTest, AnOpenDeviceCannotBeOpenedTwice) {
    startServer();
    const DeviceHandle first = open();
    DeviceHandle second = kNoDevice;
    // A second open fails with DeviceNotOpened and leaves the handle at kNoDevice.
    EXPECT_EQ(m_bus->openBySerial("KV000001", second), DeviceStatus::DeviceNotOpened);
    EXPECT_EQ(second, kNoDevice);
    EXPECT_EQ(m_bus->close(first), DeviceStatus::Ok);
    // The simulator notices the close on its next loop turn.
    EXPECT_TRUE(waitFor([&] {
        DeviceHandle h = kNoDevice;
        return m_bus->openBySerial("KV000001", h) == DeviceStatus::Ok;
    }));
}

TEST_F(SimServerTest, DevicesCountTheirSerialsUp) {
    startServer(2);
    ASSERT_EQ(count(), 2u);
    std::string first;
    std::string second;
    EXPECT_EQ(m_bus->serialNumber(0, first), DeviceStatus::Ok);
    EXPECT_EQ(m_bus->serialNumber(1, second), DeviceStatus::Ok);
    EXPECT_EQ(first, "KV000001");
    EXPECT_EQ(second, "KV000002");
    const DeviceHandle a = open("KV000001");
    const DeviceHandle b = open("KV000002");
    Bytes sa;
    Bytes sb;
    // Ten 36-byte frames from each device show that both stream while open together.
    EXPECT_EQ(readAtLeast(*m_bus, a, 360, sa), DeviceStatus::Ok);
    EXPECT_EQ(readAtLeast(*m_bus, b, 360, sb), DeviceStatus::Ok);
}

// "end" ends each device on its own clock: a device the service opens later still plays its script to the
// end, and the simulation ends only when the last one is done.
TEST_F(SimServerTest, EndWaitsForEveryDevicesOwnScript) {
    // With two devices, "0.5 end" ends device 1 after 0.5 s of its own frames, counted from its
    // open.
    startServer(2, "0.5 end\n");
    const DeviceHandle first = open("KV000001");
    Bytes stream;
    // IoError is the expected result, because the end closes the stream before 1 << 24 bytes can
    // arrive.
    ASSERT_EQ(readAtLeast(*m_bus, first, 1 << 24, stream), DeviceStatus::IoError);
    // Frames came until the end closed the stream (what was not sent yet is lost); the device is gone.
    EXPECT_GE(stream.size(), 36u * 100);
    EXPECT_TRUE(waitFor([&] { return count() == 1; }));
    // Device 1 is gone, but device 2 is still listed and its script has not started, so the server
    // has not ended.
    EXPECT_FALSE(m_server->ended());

    // The second device starts its script now and plays it whole.
    const DeviceHandle second = open("KV000002");
    Bytes secondStream;
    ASSERT_EQ(readAtLeast(*m_bus, second, 1 << 24, secondStream), DeviceStatus::IoError);
    EXPECT_GE(secondStream.size(), 36u * 100);
    // waitEnded turns true once the last device has played its script to the end.
    EXPECT_TRUE(m_server->waitEnded(kPatience));
}

// The script clock starts at the first open and runs one frame period per frame: "1 ring on"
// sets the ring bit from frame ceil(22050 / 16) = 1379 on, no matter how long the simulator ran
// before the service opened the device.
TEST_F(SimServerTest, ScriptTimeCountsFromTheFirstOpenInFrames) {
    startServer(1, "1 ring on\n");
    // Had the script clock started with the server, these 300 ms would move the ring earlier.
    std::this_thread::sleep_for(300ms);
    const DeviceHandle h = open();
    Bytes stream;
    // 1500 frames reach past frame 1379 + 32, the last frame where the ring bit may first show.
    ASSERT_EQ(readAtLeast(*m_bus, h, 36 * 1500, stream), DeviceStatus::Ok);
    std::size_t firstRing = 0;
    for (const auto& [frame, status] : slotValues(stream, 31)) {
        if ((status & 0x02) != 0) {
            firstRing = frame;
            break;
        }
    }
    EXPECT_GE(firstRing, 1379u);
    // The status sits only in slot-31 frames, one in every 32, so the ring bit first shows in the
    // first slot-31 frame at or after frame 1379.
    EXPECT_LT(firstRing, 1379u + 32u);
}

TEST_F(SimServerTest, CallerIdBurstInTheStreamDecodes) {
    startServer(1, "0.2 cid-fsk 05321234567\n");
    const DeviceHandle h = open();
    Bytes stream;
    // About two seconds of frames at 22050 / 16 = 1378.125 frames per second, which covers a burst
    // that starts at 0.2 s.
    ASSERT_EQ(readAtLeast(*m_bus, h, 36 * 1378 * 2, stream), DeviceStatus::Ok);
    Bytes line;
    for (std::size_t i = 0; i + 36 <= stream.size(); i += 36) {
        for (std::size_t k = 0; k < 16; ++k) {
            // Byte 4 + 2k is sample k of the line input, the same interleave FrameBuilder
            // produces.
            line.push_back(stream[i + 4 + 2 * k]);
        }
    }
    // Converts the line bytes with fromAlaw and resamples them from 22050 Hz to 8000 Hz before the
    // spandsp ADSI receiver gets them.
    auto narrow = AudioConvert::resample(AudioConvert::fromAlaw(line), 22050, 8000);
    struct Result {
        adsi_rx_state_t* rx = nullptr;
        std::string number;
    } result;
    // The captureless lambda converts to the C function pointer that spandsp takes, with result
    // passed as the user pointer. result.rx is set before adsi_rx feeds any audio, so the callback
    // can use it to walk the message.
    result.rx = adsi_rx_init(
        nullptr, ADSI_STANDARD_CLIP,
        [](void* user, const std::uint8_t* msg, int len) {
            auto* r = static_cast<Result*>(user);
            std::uint8_t type = 0;
            const std::uint8_t* body = nullptr;
            int fieldLength = 0;
            // adsi_next_field starts from pos -1 and returns the next position, stopping at zero
            // or below. Only the caller-number field is kept, and a later one would overwrite an
            // earlier one.
            for (int pos = -1; (pos = adsi_next_field(r->rx, msg, len, pos, &type, &body, &fieldLength)) > 0;) {
                if (type == CLIP_CALLER_NUMBER && body != nullptr) {
                    r->number.assign(reinterpret_cast<const char*>(body), static_cast<std::size_t>(fieldLength));
                }
            }
        },
        &result);
    adsi_rx(result.rx, narrow.data(), static_cast<int>(narrow.size()));
    adsi_rx_free(result.rx);
    EXPECT_EQ(result.number, "05321234567");
}

TEST(SimBinary, RunsAScriptToItsEndAndExitsCleanly) {
    TempDir dir;
    const std::string socket = dir.file("sim.sock");
    {
        std::ofstream script(dir.file("run.script"));
        script << "# slot-0 characters for device 1 only, then the end\n"
                  "0 @1 chars 42\n"
                  "1.5 end\n";
    }
    // KOVAN_DEVSIM_BINARY is the path of the simulator executable, supplied by the build.
    const std::string binary = KOVAN_DEVSIM_BINARY;
    std::vector<std::string> args = {binary, "--socket", socket, "--devices", "2", "--fast",
                                     "--script", dir.file("run.script"), "--log-commands", dir.file("log")};
    std::vector<char*> argv;
    for (auto& a : args) {
        // argv points into the strings of args, so args must outlive the spawn, and the list ends
        // with the null pointer posix_spawn needs.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), environ), 0);

    SimBus bus(socket);
    // The child sets up its socket only after it starts, so the bus is polled until both devices
    // are listed.
    ASSERT_TRUE(waitFor([&] {
        std::uint32_t n = 0;
        return bus.deviceCount(n) == DeviceStatus::Ok && n == 2;
    }));
    DeviceHandle h = kNoDevice;
    ASSERT_EQ(bus.openBySerial("KV000001", h), DeviceStatus::Ok);
    ASSERT_EQ(bus.setEventNotification(h, kEventRxChar), DeviceStatus::Ok);
    Bytes stream;
    // "end" closes the stream: reading fails once everything before it was read.
    EXPECT_EQ(readAtLeast(bus, h, 1 << 30, stream), DeviceStatus::IoError);
    // Slot 0 of the first three superframes should hold '4', '2', then 0 once the characters are
    // used up. The frame bound 2068 below is ceil(1.5 * 22050 / 16) = ceil(2067.19).
    const auto chars = slotValues(stream, 0);
    ASSERT_GE(chars.size(), 3u);
    EXPECT_EQ(chars[0].second, '4');
    EXPECT_EQ(chars[1].second, '2');
    EXPECT_EQ(chars[2].second, 0);
    // Never more than 1.5 s of device time (frames not yet sent when it ends are lost).
    EXPECT_LE(stream.size() / 36, 2068u);

    // The simulation ends once every device played its own script to its end: device 2 starts its clock
    // when it is opened, gets no characters, and ends too.
    DeviceHandle second = kNoDevice;
    ASSERT_EQ(bus.openBySerial("KV000002", second), DeviceStatus::Ok);
    ASSERT_EQ(bus.setEventNotification(second, kEventRxChar), DeviceStatus::Ok);
    Bytes secondStream;
    EXPECT_EQ(readAtLeast(bus, second, 1 << 30, secondStream), DeviceStatus::IoError);
    EXPECT_GT(secondStream.size(), 0u);
    // The chars line was addressed @1, so every slot-0 value of device 2 is 0.
    for (const auto& [frame, value] : slotValues(secondStream, 0)) {
        EXPECT_EQ(value, 0) << "frame " << frame;  // the characters were device 1's only
    }

    int status = -1;
    // Polls waitpid without blocking until the child has exited; the exit must be normal with
    // status 0, and the socket file must be gone.
    ASSERT_TRUE(waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) << "still running";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST(SimBinary, RejectsABadScriptNamingTheLine) {
    TempDir dir;
    {
        std::ofstream script(dir.file("bad.script"));
        script << "0 ring on\n1 ring sideways\n";
    }
    // std::system runs the command through the shell, so "2>" sends the simulator's standard error
    // to a file that is read back.
    const std::string command = std::string(KOVAN_DEVSIM_BINARY) + " --socket " + dir.file("s.sock") +
                                " --script " + dir.file("bad.script") + " 2> " + dir.file("err");
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // A rejected script gives exit status 2 here, and the socket is never created.
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(readFile(dir.file("err")).find("line 2: "), std::string::npos) << readFile(dir.file("err"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("s.sock")));
}

TEST(SimBinary, AMissingWaveFileIsNamedWithTheScriptAndLine) {
    TempDir dir;
    {
        std::ofstream script(dir.file("calls.script"));
        script << "0 hook off\n# a greeting\n2 audio 1 file karsilama.wav\n";
    }
    const std::string command = std::string(KOVAN_DEVSIM_BINARY) + " --socket " + dir.file("s.sock") +
                                " --script " + dir.file("calls.script") + " 2> " + dir.file("err");
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    // Relative names are taken beside the script; the message says which script, which line and which file.
    const std::string expected = dir.file("calls.script") + ": line 3: cannot read WAVE file " +
                                 dir.file("karsilama.wav") + ": ";
    const std::string err = readFile(dir.file("err"));
    // The message must begin with the full expected prefix and be the only line written.
    EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("s.sock")));
}

}  // namespace
}  // namespace kovan::devsim
