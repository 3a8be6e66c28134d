// The device reader's frame path: a pre-generated 60-second stream of two devices goes through the
// receive buffer and the frame processor exactly as the reader thread takes it (reads of at most 15872
// bytes, refills below 4 frames up to 200 frames), with the samples appended to real audio rings whose
// blocks are released as soon as they are ready. Prints frames per second, the multiple of real time
// (two devices of 1378.125 frames per second) and the speed relative to a plain memcpy of the same bytes.
// One thread, so one core.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/audio/ALaw.h"
#include "service/channel/TAudioRing.h"
#include "service/device/IReaderContext.h"
#include "service/device/TDeviceCommander.h"
#include "service/device/TFrameProcessor.h"
#include "service/device/TReceiveBuffer.h"

namespace {

using namespace kovan;
using Clock = std::chrono::steady_clock;

constexpr double kFramesPerSecond = 22050.0 / 16.0;
constexpr int kSeconds = 60;
constexpr int kDevices = 2;
constexpr int kRounds = 5;

// Counts one appendSamples call per frame; as soon as the ring reports a full block it is acquired
// and released under the ring's mutex.
class BenchChannel : public IDeviceChannel {
public:
    explicit BenchChannel(int input) { props.CH_NUMBER = input; }
    TChannelProperties& properties() override { return props; }
    void appendSamples(const std::uint8_t* audio, std::size_t stride) override {
        ++appended;
        ring.append(audio, stride);
        if (!ring.blockReady()) return;
        // An infinitely fast consumer: the ring never fills.
        std::lock_guard g(ring.mutex());
        ring.acquire();
        ring.release();
    }
    void PublishState(bool) override {}
    void MissedCallCheck() override {}
    void OnRingChange(bool) override {}
    bool recording() override { return false; }
    void clearAnnouncementPending() override {}

    TChannelProperties props;
    TAudioRing ring;
    std::size_t appended = 0;  // frames
};

class BenchContext : public IReaderContext {
public:
    // Only grows the list; the channel at index i gets CH_NUMBER i + 1, so index 0 is input 1.
    void setChannelCount(int count) override {
        while (static_cast<int>(channels.size()) < count)
            channels.push_back(std::make_unique<BenchChannel>(static_cast<int>(channels.size()) + 1));
    }
    IDeviceChannel* channelAt(int index) override {
        return index >= 0 && index < static_cast<int>(channels.size()) ? channels[index].get() : nullptr;
    }
    int cidType() override { return 0; }
    bool listenLine() override { return false; }
    int minRecordLength() override { return 0; }
    std::string greetingFile() override { return {}; }
    std::string warningFile() override { return {}; }
    std::string dataFolder() override { return {}; }
    void setLine1Voltage(int) override {}
    void notifyClients(int, const std::string&) override {}
    void saveProperties(TChannelProperties&) override {}
    void logEvent(const std::string&) override {}
    void logError(const std::string&) override {}
    void logDebug(const std::string&) override {}
    // A constant clock, and writeDevice always reports Ok, so commands complete with no device
    // behind them.
    std::int64_t tickMs() override { return 1; }
    DeviceStatus writeDevice(std::span<const std::uint8_t>) override { return DeviceStatus::Ok; }

    std::vector<std::unique_ptr<BenchChannel>> channels;
};

// A device's minute: a tone on the line, noise on the microphone, the usual slot data (serial, voltage,
// line current).
std::vector<std::uint8_t> makeStream(int device) {
    // 60 * 1378.125 = 82687.5, truncated to 82687 frames per device.
    const std::size_t frames = static_cast<std::size_t>(kSeconds * kFramesPerSecond);
    std::vector<std::uint8_t> out;
    out.reserve(frames * TFrameProcessor::kFrameSize);
    // Seeded with the device number, so the two devices get different noise and every run the same
    // streams.
    std::mt19937 random(static_cast<unsigned>(device));
    std::normal_distribution<double> noise(0.0, 2000.0);
    std::size_t sample = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        // The slot counts 0 to 31 and repeats; slots 1, 7-10 and 31 carry the fixed bytes below,
        // every other slot 0.
        const auto slot = static_cast<std::uint8_t>(f % 32);
        std::uint8_t data = 0;
        switch (slot) {
            case 1:
                data = 9;
                break;
            case 7:
                data = 56;
                break;
            case 8:
                data = 34;
                break;
            case 9:
                data = 12;
                break;
            case 10:
                data = 1;
                break;
            case 31:
                data = 0x40;
                break;
            default:
                break;
        }
        // As written here, a frame is 4 header bytes followed by 16 pairs of line and microphone
        // A-law bytes, 36 bytes in all.
        out.insert(out.end(), {'K', 'V', slot, data});
        for (int k = 0; k < 16; ++k, ++sample) {
            // sample runs on across frames, so the 440 Hz tone is continuous from one frame to the
            // next.
            const double tone = 8000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(sample) / 22050.0);
            out.push_back(audio::ALaw::compress(static_cast<std::int16_t>(tone)));
            out.push_back(audio::ALaw::compress(
                static_cast<std::int16_t>(std::clamp(noise(random), -32000.0, 32000.0))));
        }
    }
    return out;
}

// The reader's loop over one device's bytes; returns the frames that reached the channels.
std::size_t runReader(const std::vector<std::uint8_t>& stream) {
    // A fresh context, flags, commander, processor and buffer for each call, so every device
    // starts from the reader's initial state.
    BenchContext context;
    TDeviceFlags flags;
    TDeviceCommander commander(context, flags);
    TFrameProcessor frames(context, flags, commander);
    auto buffer = std::make_unique<TReceiveBuffer>();
    std::size_t next = 0;
    auto fill = [&] {
        // Refills only once fewer than 4 frames are buffered, then copies up to 200 frames' worth,
        // taking whatever writeSpace offers from the remaining bytes on each pass.
        if (buffer->available() >= 4 * frames.frameLength()) return;
        while (buffer->available() < 200 * frames.frameLength() && next < stream.size()) {
            buffer->compact();
            const auto space = buffer->writeSpace(stream.size() - next);
            std::memcpy(space.data(), stream.data() + next, space.size());
            buffer->commit(space.size());
            next += space.size();
        }
    };
    for (;;) {
        fill();
        if (buffer->available() == 0) break;
        while (buffer->available() > 0) {
            fill();
            const bool wasReady = frames.channelsReady();
            const std::size_t step = frames.processFrame(buffer->unread());
            // Zero consumed with no change in channelsReady means the processor could not go on,
            // so the inner loop stops; zero consumed alongside a change in readiness loops again.
            if (step == 0 && wasReady == frames.channelsReady()) break;  // the stream's last frame
            buffer->consume(step);
        }
        // Once the whole stream has been copied in, any bytes left after the break stay
        // unprocessed.
        if (next >= stream.size()) break;
    }
    // Only channel 0's count is returned, so main's total sums input 1 across the devices.
    return context.channels.empty() ? 0 : context.channels[0]->appended;
}

template <class Fn>
double bestSeconds(Fn&& fn) {
    // The fastest of kRounds runs is kept, which is the least affected by other load on the
    // machine.
    double best = 1e9;
    for (int r = 0; r < kRounds; ++r) {
        const auto start = Clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    std::vector<std::vector<std::uint8_t>> streams;
    for (int d = 0; d < kDevices; ++d) streams.push_back(makeStream(d));
    std::size_t bytes = 0;
    for (const auto& s : streams) bytes += s.size();
    const std::size_t frames = bytes / TFrameProcessor::kFrameSize;

    std::size_t processed = 0;
    const double reader = bestSeconds([&] {
        processed = 0;
        for (const auto& s : streams) processed += runReader(s);
    });
    std::vector<std::uint8_t> copy(bytes);
    // Reading a byte of the copy into a volatile keeps the memcpy from being dropped as unused.
    volatile std::uint8_t sink = 0;
    const double memcpySeconds = bestSeconds([&] {
        std::size_t at = 0;
        for (const auto& s : streams) {
            std::memcpy(copy.data() + at, s.data(), s.size());
            at += s.size();
        }
        sink = sink + copy[bytes / 2];
    });

    // The rate counts every generated frame, not processed; real time is two devices at 2756.25
    // frames per second in all.
    const double framesPerSecond = static_cast<double>(frames) / reader;
    const double realTime = framesPerSecond / (kFramesPerSecond * kDevices);
    std::printf("stream: %d devices x %d s, %zu frames (%zu reached the channels), %zu bytes\n", kDevices,
                kSeconds, frames, processed, bytes);
    std::printf("reader: %.3f s, %.0f frames/s = %.0fx real time (target >= 200x)\n", reader, framesPerSecond,
                realTime);
    std::printf("memcpy: %.4f s; reader takes %.1fx the time of a plain copy of the same bytes\n",
                memcpySeconds, reader / memcpySeconds);
    // Fails only when no frame reached a channel.
    return processed > 0 ? 0 : 1;
}
