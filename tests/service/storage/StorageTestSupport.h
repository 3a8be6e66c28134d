#pragma once
// Shared by the storage tests: a channel that records the way TChannel does (as far as the file handler
// sees it), a clock the test sets, encoded audio in the channel's 1024-byte chunks, and a fixture with a
// real database in a temporary data folder.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/audio/Gsm610Encoder.h"
#include "common/log/KytException.h"
#include "common/model/TItemLists.h"
#include "common/platform/OleDate.h"
#include "service/db/TDatabase.h"
#include "tests/service/db/DbTestSupport.h"
#include "service/storage/IRecordingChannel.h"
#include "service/storage/RecordingStream.h"
#include "service/storage/TFileHandler.h"
#include "support/AudioSignals.h"

namespace kovan::storagetest {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// A local wall-clock time as an instant.
inline Clock::time_point localTime(int year, int month, int day, int hour, int minute, int second) {
    return fromOleDate(makeOleDate({year, month, day, hour, minute, second, 0}));
}

// The channel side of a recording, as the file handler relies on it: stream attach and detach, the end
// time kept in the live state, excluded time and the segment fields.
class TestRecordingChannel : public IRecordingChannel {
public:
    explicit TestRecordingChannel(int32_t id, int32_t chNumber = 1) {
        props.setId(id);
        props.CH_NUMBER = chNumber;
        props.changeLiveState([id](rChannelState& s) { s.channelId = id; });
    }

    TChannelProperties& properties() override { return props; }
    void AttachRecordingStream(int mode, std::shared_ptr<RecordingStream> s) override {
        if (!attachFailure.empty()) throw KytException(attachFailure);
        attachMode = mode;
        stream = std::move(s);
    }
    void DetachRecordingStream() override {
        if (!stream) ++nilDetaches;
        ++detaches;
        attachMode = 0;
        stream.reset();
    }
    void storeEndTime(double endTime) override {
        props.changeLiveState([endTime](rChannelState& s) { s.sentAt = endTime; });
    }
    std::string excludedTime() const override { return excluded; }
    bool segmentContinued() const override { return continued; }
    void setSegmentContinued(bool c) override { continued = c; }
    int32_t segmentNumber() const override { return segment; }
    void setSegmentNumber(int32_t n) override { segment = n; }
    int32_t firstSegmentRecordId() const override { return firstSegmentId; }
    void setFirstSegmentRecordId(int32_t id) override { firstSegmentId = id; }

    // What the channel's StartCall puts into the live state before it asks for a recording.
    void beginCall(Clock::time_point start, const std::string& digits) {
        props.changeLiveState([&](rChannelState& s) {
            s.state = rChannelState::stRecording;
            s.startTime = toOleDate(start);
            s.digits = digits;
        });
    }

    TChannelProperties props;
    std::shared_ptr<RecordingStream> stream;
    int attachMode = 0;
    int detaches = 0;
    int nilDetaches = 0;
    std::string attachFailure;  // non-empty: AttachRecordingStream throws it
    std::string excluded = kNoExcludedTime;
    bool continued = false;
    int32_t segment = 0;
    int32_t firstSegmentId = 0;
};

// GSM 6.10 blocks of a 440 Hz tone lasting `seconds` (whole blocks), as the recording encoder makes them.
inline std::vector<uint8_t> encodedTone(double seconds) {
    const auto samples = static_cast<size_t>(std::lround(seconds * 22050 / 320)) * 320;
    const auto pcm = test::sineWave(440, 22050, samples, 8000);
    std::vector<uint8_t> out;
    audio::Gsm610Encoder encoder(
        [&](std::span<const uint8_t> block) { out.insert(out.end(), block.begin(), block.end()); });
    encoder.write(pcm);
    return out;
}

// Writes encoded audio the way the channel's recording writer does: 1024-byte chunks.
inline void writeInChunks(RecordingStream& stream, const std::vector<uint8_t>& bytes) {
    for (size_t at = 0; at < bytes.size(); at += 1024)
        ASSERT_TRUE(stream.write(std::span(bytes).subspan(at, std::min<size_t>(1024, bytes.size() - at))));
}

inline std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The files of a folder but the call details beside the recordings in progress.
inline std::vector<std::string> recordingFiles(const fs::path& folder) {
    std::vector<std::string> out;
    for (const std::string& name : filesIn(folder))
        if (!name.ends_with(std::string(CallDetailsFile::kSuffix))) out.push_back(name);
    return out;
}

inline uint64_t sizeOrZero(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

class StorageFixture : public ::testing::Test {
protected:
    StorageFixture() : log(temp.path()), database(log.logger(), temp.sub("Data")), lines(&database) {
        parms.dataFolder = temp.sub("Data");
        now = localTime(2024, 3, 27, 10, 0, 0);
    }

    std::unique_ptr<TFileHandler> makeHandler(bool connectNewRecords = true) {
        TFileHandler::Setup setup;
        setup.logger = &log.logger();
        setup.database = &database;
        setup.parms = [this] { return parms; };
        setup.channelProperties = &lines;
        if (connectNewRecords) setup.onNewRecord = [this](int32_t id) { newRecords.push_back(id); };
        setup.clock = [this] { return now; };
        setup.minDiskSpaceMb = [this] { return minDiskSpaceMb; };
        if (diskSpace) setup.diskSpace = diskSpace;
        setup.retryInterval = retryInterval;
        return std::make_unique<TFileHandler>(std::move(setup));
    }

    // One recording from the channel's point of view: the call starts now, `seconds` of audio are
    // written, the clock moves on by `seconds` and the recording ends.
    void recordCall(TFileHandler& handler, TestRecordingChannel& channel, int seconds,
                    const std::string& digits) {
        channel.beginCall(now, digits);
        handler.StartRecording(channel);
        ASSERT_TRUE(channel.stream) << ::testing::PrintToString(log.take());
        writeInChunks(*channel.stream, encodedTone(seconds));
        now += std::chrono::seconds(seconds);
        const RecordingStream* stream = channel.stream.get();
        handler.FinishRecording(channel, stream);
    }

    int recordCount() { return static_cast<int>(raw().rows("SELECT ID FROM RECORD").size()); }
    dbtest::RawDb raw() { return dbtest::RawDb(temp.sub("Data") + "/Kovan.db"); }
    fs::path dayFolder(const std::string& date) const { return fs::path(temp.sub("Data")) / date; }

    dbtest::TempFolder temp;
    dbtest::LogCapture log;
    TDatabase database;
    TChannelPropertyList lines;
    TGeneralParms parms;
    Clock::time_point now;
    std::vector<int32_t> newRecords;
    int minDiskSpaceMb = 0;                  // no free-space warnings unless a test asks for them
    TFileHandler::DiskSpaceQuery diskSpace;  // empty: the real file system
    std::chrono::milliseconds retryInterval = TFileHandler::kRetryInterval;
};

}  // namespace kovan::storagetest
