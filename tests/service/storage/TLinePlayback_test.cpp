// Dialling and playing a recording to the line through the first channel: the dial-number rules, the
// conversion next to the recording, the excluded time, and refusals.

#include <gtest/gtest.h>

#include <filesystem>

#include "service/storage/TConverter.h"
#include "service/storage/TLinePlayback.h"
#include "support/SoundFiles.h"
#include "tests/service/storage/StorageTestSupport.h"

namespace kovan::storagetest {
namespace {

// One row of the dial-number table: the number given, the three TGeneralParms fields it is built
// with, and the string BuildDialNumber must return.
struct DialCase {
    const char* number;
    const char* extLine;
    const char* serviceNo;
    const char* prefix;
    const char* dialled;
};

// The rows show the order of the rules. A PREFIX match wins over a number that already begins with
// the outside-line number, so "05321234567" gets "0,1071" in front while "03121234567" is left as
// it is. A number of four characters passes through whatever the settings. The outside-line number
// is trimmed and followed by a comma only when it is not empty. PREFIX items are trimmed, and
// empty ones are skipped.
TEST(BuildDialNumber, Table) {
    const DialCase cases[] = {
        {"05321234567", "0", "1071", "05,0212", "0,107105321234567"},
        {"3121234567", "0", "1071", "05,0212", "0,3121234567"},
        {"03121234567", "0", "1071", "05,0212", "03121234567"},        // begins with the outside-line number
        {"02121234567", "0", "1071", "05,0212", "0,107102121234567"},  // second prefix item
        {"1234", "0", "1071", "", "1234"},                             // four characters: unchanged
        {"12345", "0", "1071", "", "0,107112345"},  // blank PREFIX: the service number always
        {"12345", "", "1071", "", "107112345"},
        {"12345", " 9 ", "", "", "9,12345"},       // trimmed
        {"12345", "", "", "12", "12345"},          // no service number: PREFIX plays no part
        {"512345", "", "77", ",,51", "77512345"},  // empty items are skipped
        {"612345", "", "77", "51, 61", "77612345"},
        {"", "0", "1071", "", ""},
    };
    for (const DialCase& c : cases) {
        // Names a failing row by its number; the last row's number is empty.
        SCOPED_TRACE(c.number);
        TGeneralParms parms;
        parms.EXT_LINE_NO = c.extLine;
        parms.SERVICE_NO = c.serviceNo;
        parms.PREFIX = c.prefix;
        EXPECT_EQ(TLinePlayback::BuildDialNumber(c.number, parms), c.dialled);
    }
}

// Fake line channel: it records every device request with its action and answers with `accept`. It
// counts stop requests and keeps the last excluded time and playback start the player set, so a
// test can read back what TLinePlayback did.
class LineChannel : public IPlayToLineChannel {
public:
    bool requestDeviceAction(const std::string& text, int action) override {
        requests.emplace_back(action, text);
        return accept;
    }
    void requestPlaybackStop() override { ++stops; }
    void setExcludedTime(const std::string& text) override { excluded = text; }
    std::chrono::system_clock::time_point playbackStart() const override { return start; }
    void setPlaybackStart(std::chrono::system_clock::time_point t) override { start = t; }

    std::vector<std::pair<int, std::string>> requests;
    bool accept = true;
    int stops = 0;
    // Starts at zero time so a refused playback can be seen to leave it untouched.
    std::string excluded = "00:00:00";
    std::chrono::system_clock::time_point start{};
};

class LinePlaybackTest : public StorageFixture {
protected:
    LinePlaybackTest() {
        handler = makeHandler();
        TLinePlayback::Setup setup;
        setup.logger = &log.logger();
        setup.database = &database;
        setup.dayFolder = [this](std::string_view date) { return handler->DayFolder(false, date); };
        // Three outcomes for the player: with no channel at all it returns false without calling
        // `use`; a channel that cannot play to the line calls `use` with null; otherwise `use`
        // gets the fake.
        setup.firstChannel = [this](const std::function<void(IPlayToLineChannel*)>& use) {
            if (!hasChannel) return false;
            use(lineCanPlay ? &line : nullptr);
            return true;
        };
        setup.tellPlayingEnded = [this] { ++endedTold; };
        // The player reads time only through this, so a test moves `now` to control the excluded
        // time.
        setup.clock = [this] { return now; };
        playback = std::make_unique<TLinePlayback>(std::move(setup));
    }
    // Records a call of the given length on channel 1 through the handler and returns the id the
    // fixture saw added last.
    int32_t recordOf(int seconds) {
        TestRecordingChannel channel(1);
        recordCall(*handler, channel, seconds, "+123");
        return newRecords.back();
    }
    std::string recordingOf(int32_t id) {
        // The recording sits in the day folder of its start date, under its sound file name.
        const auto r = database.GetRecord(id);
        return handler->DayFolder(false, r->STARTDATE) + r->SoundFName;
    }

    std::unique_ptr<TFileHandler> handler;
    std::unique_ptr<TLinePlayback> playback;
    LineChannel line;
    bool hasChannel = true;
    bool lineCanPlay = true;
    int endedTold = 0;
};

TEST_F(LinePlaybackTest, PlayConvertsNextToTheRecordingAndKeepsTheExcludedTime) {
    const int32_t id = recordOf(2);
    playback->PlayRecordToLine(std::to_string(id));
    ASSERT_EQ(line.requests.size(), 1u);
    EXPECT_EQ(line.requests[0].first, IPlayToLineChannel::daClientFile);
    // The converted copy is the recording's path with ".res" in place of its extension, so it lies
    // next to the recording.
    EXPECT_EQ(line.requests[0].second, TConverter::withExtension(recordingOf(id), ".res"));
    // The converted file's size equals the recording's frame count, one byte per frame.
    EXPECT_EQ(fs::file_size(line.requests[0].second),
              static_cast<std::uintmax_t>(test::readSoundFile(recordingOf(id)).frames));
    // Before any stop, the excluded time is the recording's length, two seconds here.
    EXPECT_EQ(line.excluded, "00:00:02");
    EXPECT_EQ(line.start, now);
    // Stopped 75 seconds later: that is the time played.
    now += std::chrono::seconds(75);
    playback->StopPlayToLine();
    // On stop it becomes the time since playback start on the injected clock, 75 s giving
    // 00:01:15, and one stop is requested; a stop that was asked for is not reported as the
    // playing having ended.
    EXPECT_EQ(line.excluded, "00:01:15");
    EXPECT_EQ(line.stops, 1);
    EXPECT_EQ(endedTold, 0);
}

TEST_F(LinePlaybackTest, RefusalsAndNothingToPlay) {
    const int32_t id = recordOf(1);
    line.accept = false;
    // A refusal from the device tells the caller the playing ended, keeps the excluded time,
    // removes the converted file and logs one error line; the null channel below does the same.
    playback->PlayRecordToLine(std::to_string(id));
    EXPECT_EQ(endedTold, 1);
    EXPECT_EQ(line.excluded, "00:00:00");
    EXPECT_FALSE(fs::exists(TConverter::withExtension(recordingOf(id), ".res")));  // nobody will play it
    lineCanPlay = false;  // a channel that cannot play to the line refuses as well
    playback->PlayRecordToLine(std::to_string(id));
    EXPECT_EQ(endedTold, 2);
    auto lines = log.take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "E* Kaydı hatta dinletmede bir hata oluştu"), 2);

    // No record, no number, no file, no channel: nothing happens, nobody is told.
    line.requests.clear();
    lineCanPlay = true;
    line.accept = true;
    // An id without a record and a text that is no number both come to nothing; so do a deleted
    // recording and a missing channel.
    playback->PlayRecordToLine("987654");
    playback->PlayRecordToLine("1 OR 1=1");
    fs::remove(recordingOf(id));
    playback->PlayRecordToLine(std::to_string(id));
    hasChannel = false;
    playback->PlayRecordToLine(std::to_string(recordOf(1)));
    // With nothing playing, stop requests nothing from the line.
    playback->StopPlayToLine();
    EXPECT_TRUE(line.requests.empty());
    EXPECT_EQ(line.stops, 0);
    EXPECT_EQ(endedTold, 2);
}

TEST_F(LinePlaybackTest, DialGoesToTheFirstChannelAndRefusalsAreLogged) {
    TGeneralParms p;
    p.EXT_LINE_NO = "0";
    // Dialling sends the built number as digits to the first channel.
    playback->DialNumber("3121234567", p);
    ASSERT_EQ(line.requests.size(), 1u);
    EXPECT_EQ(line.requests[0], std::make_pair(IPlayToLineChannel::daDigits, std::string("0,3121234567")));
    line.accept = false;
    playback->DialNumber("3121234567", p);
    lineCanPlay = false;
    playback->DialNumber("3121234567", p);
    // A refusal and a null channel each log once; with no channel nothing is logged, hence the
    // count of two lines.
    hasChannel = false;
    playback->DialNumber("3121234567", p);  // no channel: nothing, not even a log line
    const auto lines = log.take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "E* Numaralar cihaza gönderilirken bir hata oluştu"), 2);
}

}  // namespace
}  // namespace kovan::storagetest
