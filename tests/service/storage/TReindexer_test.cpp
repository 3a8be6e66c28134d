// Records for the recordings no record names: date from the day folder, time and duration from the file,
// line, type and number from a leftover call-details file; files that are no sound and files already
// filed are left alone; a second run adds nothing.

#include "service/storage/TReindexer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/platform/OleDate.h"
#include "service/db/TDatabase.h"
#include "service/storage/CallDetailsFile.h"
#include "support/AudioSignals.h"
#include "support/Polling.h"
#include "support/SoundFiles.h"
#include "tests/service/db/DbTestSupport.h"

namespace kovan {
namespace {

namespace fs = std::filesystem;

// A recording of `seconds` whose last change is the given local time of 2024/03/27.
void recording(const fs::path& file, int seconds, int hour, int minute, int second) {
    fs::create_directories(file.parent_path());
    const std::vector<std::int16_t> pcm(static_cast<std::size_t>(seconds) * 8000, 1000);
    ASSERT_TRUE(test::writeSoundFile(file.string(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, pcm));
    OleDateParts p;
    p.year = 2024;
    p.month = 3;
    p.day = 27;
    p.hour = hour;
    p.minute = minute;
    p.second = second;
    const auto t = std::chrono::system_clock::to_time_t(fromOleDate(makeOleDate(p)));
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

class ReindexerTest : public ::testing::Test {
protected:
    ReindexerTest() : log(temp.path()), database(log.logger(), temp.sub("Data")) {}

    std::unique_ptr<TKytRecord> record(int32_t id) { return database.GetRecord(id); }
    int recordCount() { return static_cast<int>(dbtest::RawDb(temp.sub("Data") + "/Kovan.db").rows("SELECT ID FROM RECORD").size()); }

    dbtest::TempFolder temp;
    dbtest::LogCapture log;
    TDatabase database;
};

TEST_F(ReindexerTest, FilesEveryRecordingNoRecordNamesOnce) {
    const fs::path day = fs::path(temp.sub("Data")) / "2024/03/27";
    // Filed already: its record stays the only one naming it.
    TKytRecord known;
    known.CH_ID = 1;
    known.STARTDATE = known.ENDDATE = "2024/03/27";
    known.STARTTIME = "09:00:00";
    known.ENDTIME = "09:00:02";
    known.DURATION = "00:00:02";
    known.SoundFName = ".wav";
    ASSERT_TRUE(database.AddRecord(known));
    recording(day / known.SoundFName, 2, 9, 0, 2);
    // Nothing tells what call this was.
    recording(day / "5.wav", 3, 10, 0, 3);
    // A call-details file a crash left beside this one tells its line, type and number.
    recording(day / "7.wav", 4, 11, 0, 5);
    CallDetails details;
    details.record.CH_ID = 3;
    details.record.TYPE = ctOutgoing;
    details.record.NUMBER = "02125550123";
    details.record.STARTDATE = "2024/03/27";
    details.record.STARTTIME = "11:00:00";
    details.digits = "+02125550123";
    const fs::path detailsFile = day / "Kovan_3_20240327_110000_abcdef.call";
    ASSERT_TRUE(CallDetailsFile::write(detailsFile.string(), details));
    // Not sound: left as it is.
    std::ofstream(day / "9.wav") << "not a recording";

    const TReindexer::Result first = TReindexer(log.logger(), database, temp.sub("Data")).run();
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.filed, 2);
    EXPECT_EQ(first.unreadable, 1);
    ASSERT_EQ(recordCount(), 3);

    struct Expected {
        std::string startTime;
        std::string duration;
        int32_t type;
        std::string number;
        int32_t channel;
    };
    // New ids above every file on disk (9.wav), in the order of the files.
    const Expected expected[] = {{"10:00:00", "00:00:03", ctUnknown, "", 0},
                                 {"11:00:00", "00:00:04", ctOutgoing, "02125550123", 3}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto r = record(10 + i);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->STARTDATE, "2024/03/27");
        EXPECT_EQ(r->STARTTIME, expected[i].startTime);
        EXPECT_EQ(r->DURATION, expected[i].duration);
        EXPECT_EQ(r->TYPE, expected[i].type);
        EXPECT_EQ(r->NUMBER, expected[i].number);
        EXPECT_EQ(r->CH_ID, expected[i].channel);
        EXPECT_EQ(r->DESC, "Yeniden dizinlendi");
        EXPECT_EQ(r->SoundFName, std::to_string(10 + i) + ".wav");
        EXPECT_TRUE(test::readSoundFile((day / r->SoundFName).string()).ok);
    }
    EXPECT_FALSE(fs::exists(day / "5.wav"));
    EXPECT_FALSE(fs::exists(day / "7.wav"));
    EXPECT_FALSE(fs::exists(detailsFile));
    EXPECT_EQ(test::readFile((day / "9.wav").string()), "not a recording");
    EXPECT_TRUE(fs::exists(day / known.SoundFName));

    // Again: nothing more to file.
    const TReindexer::Result second = TReindexer(log.logger(), database, temp.sub("Data")).run();
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.filed, 0);
    EXPECT_EQ(recordCount(), 3);
}

}  // namespace
}  // namespace kovan
