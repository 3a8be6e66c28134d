#pragma once
// Shared by the channel tests: a device whose line flags the test sets, a clock the test moves on, caller-ID
// bursts as the line delivers them, and a fixture that drives a channel without its thread, block by block,
// on a running main thread with a real file handler, so calls become real recordings and records.

#include <gtest/gtest.h>

#include <spandsp.h>
#undef lrint
#undef lrintf

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/audio/ALaw.h"
#include "common/audio/Gsm610Encoder.h"
#include "common/audio/Resampler.h"
#include "service/channel/TChannel.h"
#include "service/db/TDatabase.h"
#include "service/device/IChannelDevice.h"
#include "service/net/ILiveAudioSink.h"
#include "service/storage/TFileHandler.h"
#include "support/SoundFiles.h"
#include "tests/service/ServiceTestHome.h"

namespace kovan::channeltest {

using Clock = std::chrono::system_clock;
constexpr std::size_t kBlock = TAudioRing::kBlockSamples;
// One block at 22050 samples per second, to the microsecond.
constexpr auto kBlockTime = std::chrono::microseconds(640'000'000 / 22050);

// A device reader as far as a channel asks it.
class FakeChannelDevice : public IChannelDevice {
public:
    bool ringing() const override { return ring; }
    bool lineCurrent() const override { return current; }
    bool greetingRequested() const override { return greeting; }
    void clearGreetingRequested() override { greeting = false; }
    bool warningActive() const override { return warning; }
    TDeviceAction action() const override { return static_cast<TDeviceAction>(act.load()); }
    void requestWarning() override {
        ++warningRequests;
        act = daWarning;
    }
    bool RequestDeviceAction(const std::string& text, TDeviceAction action) override {
        std::lock_guard g(lock);
        requests.emplace_back(static_cast<int>(action), text);
        return accept;
    }
    void RequestPlaybackStop() override { ++stops; }

    std::atomic<bool> ring{false}, current{false}, greeting{false}, warning{false}, accept{true};
    std::atomic<int> act{daNone};
    std::atomic<int> warningRequests{0}, stops{0};
    std::mutex lock;
    std::vector<std::pair<int, std::string>> requests;  // guarded by lock
};

// Wall time that moves only when the test says so.
class TestClock {
public:
    Clock::time_point now() const { return m_base + std::chrono::microseconds(m_offset.load()); }
    void advance(std::chrono::microseconds by) { m_offset += by.count(); }
    TChannelOptions::Clock function() {
        return [this] { return now(); };
    }

private:
    // Whole seconds, so recordings start on a second like the ones a person would look at.
    const Clock::time_point m_base = std::chrono::floor<std::chrono::seconds>(Clock::now());
    std::atomic<int64_t> m_offset{0};
};

// A live listener that keeps what it is sent.
class CapturingSink : public ILiveAudioSink {
public:
    void sendLiveAudio(std::span<const std::uint8_t> encoded) override {
        std::lock_guard g(m_lock);
        m_sizes.push_back(encoded.size());
        m_bytes.insert(m_bytes.end(), encoded.begin(), encoded.end());
    }
    std::vector<std::uint8_t> bytes() const {
        std::lock_guard g(m_lock);
        return m_bytes;
    }
    std::vector<std::size_t> sizes() const {
        std::lock_guard g(m_lock);
        return m_sizes;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::uint8_t> m_bytes;
    std::vector<std::size_t> m_sizes;
};

// A caller-ID message as the line carries it: made by spandsp at 8000 Hz, resampled to 22050 Hz and
// A-law coded, with some silence before and after. "P" and "O" travel as the reason for an absent number.
inline std::vector<std::uint8_t> callerIdBurst(int standard, const std::string& number) {
    adsi_tx_state_t* tx = adsi_tx_init(nullptr, standard);
    std::uint8_t msg[256];
    int len = 0;
    const auto* digits = reinterpret_cast<const std::uint8_t*>(number.data());
    const int n = static_cast<int>(number.size());
    if (standard == ADSI_STANDARD_CLIP_DTMF) {
        len = adsi_add_field(tx, msg, -1, CLIP_DTMF_C_TERMINATED, nullptr, 0);
        len = adsi_add_field(tx, msg, len, CLIP_DTMF_C_CALLER_NUMBER, digits, n);
    } else if (standard == ADSI_STANDARD_CLASS) {
        len = adsi_add_field(tx, msg, -1, CLASS_MDMF_CALLERID, nullptr, 0);
        len = adsi_add_field(tx, msg, len, MCLASS_DATETIME, reinterpret_cast<const std::uint8_t*>("12131005"),
                             8);
        len = adsi_add_field(tx, msg, len, MCLASS_CALLER_NUMBER, digits, n);
    } else {
        const bool absent = number == "P" || number == "O";
        len = adsi_add_field(tx, msg, -1, CLIP_MDMF_CALLERID, nullptr, 0);
        len =
            adsi_add_field(tx, msg, len, CLIP_DATETIME, reinterpret_cast<const std::uint8_t*>("12131005"), 8);
        len = adsi_add_field(tx, msg, len, absent ? CLIP_ABSENCE1 : CLIP_CALLER_NUMBER, digits, n);
    }
    adsi_tx_put_message(tx, msg, len);
    std::vector<std::int16_t> at8k(2000, 0);
    std::int16_t part[160];
    for (int made; (made = adsi_tx(tx, part, 160)) > 0;) at8k.insert(at8k.end(), part, part + made);
    at8k.insert(at8k.end(), 2000, 0);
    adsi_tx_free(tx);

    std::vector<std::int16_t> at22k;
    audio::Resampler up(8000.0, 22050.0, [&](std::span<const std::int16_t> s) {
        at22k.insert(at22k.end(), s.begin(), s.end());
    });
    up.process(at8k);
    up.flush();
    std::vector<std::uint8_t> alaw(at22k.size());
    audio::ALaw::compress(at22k, alaw);
    return alaw;
}

// The GSM blocks of a recording file: its data chunk.
inline std::vector<std::uint8_t> gsmData(const std::string& path) {
    const std::vector<std::uint8_t> file = test::fileBytes(path);
    auto word = [&](std::size_t at) {
        return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 |
               std::uint32_t{file[at + 2]} << 16 | std::uint32_t{file[at + 3]} << 24;
    };
    std::size_t at = 12;  // behind "RIFF", its size and "WAVE"
    while (at + 8 <= file.size()) {
        const std::string id(file.begin() + static_cast<std::ptrdiff_t>(at),
                             file.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::size_t size = std::min<std::size_t>(word(at + 4), file.size() - at - 8);
        if (id == "data")
            return std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                             file.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
        at += 8 + size + (size & 1);
    }
    return {};
}

// The whole GSM blocks a fresh encoder makes of `pcm`: what a recording of exactly these samples holds.
inline std::vector<std::uint8_t> encoded(const std::vector<std::int16_t>& pcm) {
    std::vector<std::uint8_t> out;
    audio::Gsm610Encoder encoder(
        [&](std::span<const std::uint8_t> block) { out.insert(out.end(), block.begin(), block.end()); });
    encoder.write(pcm);
    return out;
}

struct StoredRecord {
    int32_t id = 0;
    int type = -1;
    std::string number;
    std::string desc;
    std::string startDate;
    std::string duration;
    std::string soundFName;
};

// A running service home whose file handler runs on the test's clock, and channels driven block by block.
class ChannelFixture : public ::testing::Test {
protected:
    explicit ChannelFixture(const std::string& ini = "") {
        TServiceParts parts;
        parts.makeFileHandler = [this](TMainThread& main) {
            TFileHandler::Setup setup;
            setup.logger = &main.logger();
            setup.database = &main.database();
            setup.parms = [&main] {
                std::lock_guard g(main.generalParmsLock());
                return main.generalParms();
            };
            setup.channelProperties = &main.channelPropertyList();
            setup.clock = clock.function();
            return std::make_unique<TFileHandler>(std::move(setup));
        };
        home = std::make_unique<test::ServiceTestHome>(ini, std::move(parts));
    }

    TMainThread& main() { return home->main(); }

    // A channel of the device "KV1" without a thread, on the test's clock and device.
    std::unique_ptr<TChannel> makeChannel(int input, TChannel::ErrorHandler onError = nullptr,
                                          const audio::CodecRegistry* codecs = nullptr) {
        TChannelOptions options;
        options.threaded = false;
        options.clock = clock.function();
        options.codecs = codecs;
        return std::make_unique<TChannel>(&device, main(), input, "KV1", std::move(onError),
                                          std::move(options));
    }

    // Sample source of a block: the block's number in this fixture and the sample's place in it.
    using Source = std::function<std::uint8_t(std::size_t block, std::size_t sample)>;

    static Source silence() {
        return [](std::size_t, std::size_t) { return audio::ALaw::kSilence; };
    }
    // A 1 kHz tone of amplitude 8000 (level 24), continuous across blocks.
    static Source tone() {
        return [](std::size_t block, std::size_t sample) {
            const double t = static_cast<double>(block * kBlock + sample) / 22050.0;
            return audio::ALaw::compress(
                static_cast<std::int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * 1000 * t))));
        };
    }
    // Samples of a byte sequence (a caller-ID burst), silence behind it.
    static Source bytes(std::shared_ptr<const std::vector<std::uint8_t>> data, std::size_t firstBlock) {
        return [data, firstBlock](std::size_t block, std::size_t sample) {
            const std::size_t at = (block - firstBlock) * kBlock + sample;
            return at < data->size() ? (*data)[at] : audio::ALaw::kSilence;
        };
    }

    // `count` blocks from `source`: each is appended frame by frame as the reader does, the clock moves on
    // by a block, and the channel processes it. False when the channel's work ended.
    bool blocks(TChannel& channel, std::size_t count, const Source& source = silence()) {
        for (std::size_t b = 0; b < count; ++b) {
            std::vector<std::uint8_t> codes(kBlock);
            for (std::size_t i = 0; i < kBlock; ++i) codes[i] = source(m_blockCount, i);
            for (std::size_t f = 0; f < kBlock; f += TAudioRing::kFrameSamples)
                channel.appendSamples(&codes[f], 1);
            sent.push_back(std::move(codes));
            ++m_blockCount;
            clock.advance(kBlockTime);
            if (!channel.processReadyBlocks()) return false;
        }
        return true;
    }
    // A caller-ID burst on the line, whole, followed by silence.
    bool burst(TChannel& channel, int standard, const std::string& number) {
        auto data = std::make_shared<const std::vector<std::uint8_t>>(callerIdBurst(standard, number));
        const std::size_t count = (data->size() + kBlock - 1) / kBlock + 2;
        return blocks(channel, count, bytes(data, m_blockCount));
    }
    std::size_t blockCount() const { return m_blockCount; }

    // The linear samples the encoders should get from blocks [from, to): muted ones as 8 throughout.
    void appendPcm(std::vector<std::int16_t>& pcm, std::size_t from, std::size_t to,
                   bool muted = false) const {
        for (std::size_t b = from; b < to; ++b)
            for (std::uint8_t code : sent[b])
                pcm.push_back(muted ? TAudioRing::kMutedSample : audio::ALaw::expand(code));
    }

    std::vector<StoredRecord> records(const std::string& where = "1 = 1") {
        std::vector<StoredRecord> out;
        auto result = main().database().OpenSelect(
            "SELECT ID, TYPE, NUMBER, \"DESC\", STARTDATE, DURATION, SOUNDFNAME FROM RECORD WHERE " + where +
            " ORDER BY ID");
        if (!result) return out;
        for (std::size_t r = 0; r < result->rows.size(); ++r) {
            StoredRecord rec;
            rec.id = std::stoi(result->value(r, "ID"));
            rec.type = std::stoi(result->value(r, "TYPE"));
            rec.number = result->value(r, "NUMBER");
            rec.desc = result->value(r, "DESC");
            rec.startDate = result->value(r, "STARTDATE");
            rec.duration = result->value(r, "DURATION");
            rec.soundFName = result->value(r, "SOUNDFNAME");
            out.push_back(rec);
        }
        return out;
    }
    std::string recordingPath(const StoredRecord& r) {
        return main().fileHandler()->DayFolder(false, r.startDate) + r.soundFName;
    }
    std::string digits(TChannel& channel) { return channel.properties().liveState().digits; }
    int sentCount(int code) {
        int n = 0;
        for (const auto& s : home->server().sent()) n += s.first == code ? 1 : 0;
        return n;
    }

    TestClock clock;
    FakeChannelDevice device;
    std::unique_ptr<test::ServiceTestHome> home;
    std::vector<std::vector<std::uint8_t>> sent;  // every block handed to a channel, in order

private:
    std::size_t m_blockCount = 0;
};

}  // namespace kovan::channeltest
