// Arbitrary bytes as a device stream, through the reader's receive buffer and frame processor as the
// reader thread runs them, with the command step between reads. The first byte picks the settings
// (caller-ID source, listen flag, minimum record length, greeting file); the second the read sizes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/audio/AudioLevel.h"
#include "service/channel/TAudioRing.h"
#include "service/device/IReaderContext.h"
#include "service/device/TDeviceCommander.h"
#include "service/device/TFrameProcessor.h"
#include "service/device/TReceiveBuffer.h"

namespace {

using namespace kovan;

// Stands in for a device channel: it keeps channel properties and an audio ring, and once the ring
// holds a whole block it measures that block's level and expands it.
class FuzzChannel : public IDeviceChannel {
public:
    // Calling startOver here means a new channel and one taken again from the pool start from the
    // same state; the input number becomes CH_NUMBER.
    explicit FuzzChannel(int input) : m_input(input) { startOver(); }
    // As a channel made afresh: default properties, an empty ring.
    void startOver() {
        props = TChannelProperties{};
        props.CH_NUMBER = m_input;
        ring.clear();
    }
    TChannelProperties& properties() override { return props; }
    void appendSamples(const std::uint8_t* audio, std::size_t stride) override {
        ring.append(audio, stride);
        // Samples pile up until a block is ready; only then is a block taken, under the ring's
        // mutex, and handed back with release.
        if (!ring.blockReady()) return;
        std::lock_guard g(ring.mutex());
        TAudioRing::Block& block = ring.acquire();
        audio::AudioLevel::ofALawBlock(block.codes());
        block.expand(false);
        ring.release();
    }
    void PublishState(bool) override { props.liveState(); }
    void MissedCallCheck() override {
        props.changeLiveState([](rChannelState& s) { s.digits.clear(); });
    }
    void OnRingChange(bool ringing) override {
        // Only the start of ringing marks the digits; the end of ringing leaves them as they were.
        if (ringing) props.changeLiveState([](rChannelState& s) { s.digits = "-"; });
    }
    bool recording() override { return false; }
    void clearAnnouncementPending() override {}

    TChannelProperties props;
    TAudioRing ring;

private:
    int m_input;
};

// Channels outlive a run and start over when a run takes them: each holds a ring of some 320 KiB, and
// making two of them for every input cost most of the run's time.
std::vector<std::unique_ptr<FuzzChannel>>& channelPool() {
    static std::vector<std::unique_ptr<FuzzChannel>> pool;
    return pool;
}

class FuzzContext : public IReaderContext {
public:
    // Growing reuses the pool entry at the same index and creates one only the first time,
    // numbered index plus one. Each entry taken starts over. Shrinking drops pointers only, so the
    // channels stay in the pool. For example, a count of 2 on an empty pool creates channels 1 and
    // 2; a later count of 1 pops channel 2's pointer but keeps the channel.
    void setChannelCount(int count) override {
        auto& pool = channelPool();
        while (static_cast<int>(channels.size()) < count) {
            const std::size_t at = channels.size();
            if (pool.size() <= at) pool.push_back(std::make_unique<FuzzChannel>(static_cast<int>(at) + 1));
            pool[at]->startOver();
            channels.push_back(pool[at].get());
        }
        while (static_cast<int>(channels.size()) > count) channels.pop_back();
    }
    IDeviceChannel* channelAt(int index) override {
        // An index outside the current count gives null rather than a channel.
        return index >= 0 && index < static_cast<int>(channels.size()) ? channels[index] : nullptr;
    }
    int cidType() override { return cid; }
    bool listenLine() override { return listen; }
    int minRecordLength() override { return minRecord; }
    std::string greetingFile() override { return greeting; }
    std::string warningFile() override { return {}; }
    std::string dataFolder() override { return "/nonexistent"; }
    void setLine1Voltage(int) override {}
    void notifyClients(int, const std::string&) override {}
    void saveProperties(TChannelProperties& props) override { props.toText(); }
    void logEvent(const std::string&) override {}
    void logError(const std::string&) override {}
    void logDebug(const std::string&) override {}
    // Every call moves the clock on by 23 ms, so time advances with each query; the first call
    // returns 24.
    std::int64_t tickMs() override { return tick += 23; }
    DeviceStatus writeDevice(std::span<const std::uint8_t>) override { return DeviceStatus::Ok; }

    std::vector<FuzzChannel*> channels;
    int cid = 0;
    bool listen = false;
    int minRecord = 0;
    std::string greeting;
    std::int64_t tick = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    FuzzContext context;
    // Each part of the first byte sets one option. For example, 0x4D (77) gives cid 77 % 3 = 2,
    // listen on (0x04 is set), minRecord (77 >> 3) & 7 = 1, and the greeting "greet" (0x40 is
    // set).
    context.cid = data[0] % 3;
    context.listen = (data[0] & 0x04) != 0;
    context.minRecord = (data[0] >> 3) & 0x07;
    if (data[0] & 0x40) context.greeting = "greet";
    // Each read takes 1 to 2332 bytes; for example, a second byte of 2 gives 1 + 2 * 37 = 75.
    const std::size_t chunk = 1 + static_cast<std::size_t>(data[1] % 64) * 37;
    const std::span<const std::uint8_t> input(data + 2, size - 2);

    TDeviceFlags flags;
    TDeviceCommander commander(context, flags);
    TFrameProcessor frames(context, flags, commander);
    // One buffer serves every run; reset clears what an earlier input left behind.
    static const auto buffer = std::make_unique<TReceiveBuffer>();
    buffer->reset();
    std::size_t next = 0;
    std::size_t stalls = 0;
    while (stalls < 2) {
        // New bytes come in only while fewer than four frames are buffered and input remains. The
        // copy uses the size of the space actually granted, and the command step follows each read
        // when commands are enabled.
        if (buffer->available() < 4 * frames.frameLength() && next < input.size()) {
            buffer->compact();
            const auto space = buffer->writeSpace(std::min(chunk, input.size() - next));
            std::memcpy(space.data(), input.data() + next, space.size());
            buffer->commit(space.size());
            next += space.size();
            if (commander.commandsEnabled()) commander.commandStep();
        }
        const bool wasReady = frames.channelsReady();
        const std::size_t step = frames.processFrame(buffer->unread());
        buffer->consume(step);
        // A pass counts as progress if it consumed bytes or changed readiness. The loop ends after
        // two idle passes in a row once all input has been read.
        const bool progressed = step > 0 || wasReady != frames.channelsReady();
        stalls = progressed ? 0 : (next < input.size() ? 0 : stalls + 1);
    }
    return 0;
}
