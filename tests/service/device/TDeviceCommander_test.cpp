// The command step: updates, voice transfers with their skip rules, digits with dial confirmation, write
// accounting and the requests of other threads.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "service/device/TDeviceCommander.h"
#include "support/ScratchDir.h"
#include "tests/service/device/FakeReaderContext.h"

namespace kovan {
namespace {

using test::FakeReaderContext;
using Bytes = std::vector<std::uint8_t>;

class CommanderTest : public ::testing::Test {
protected:
    // The members are declared as dir, ctx, flags, commander, so ctx and flags exist before the
    // commander is built around them.
    CommanderTest() : commander(ctx, flags) {
        // Two channels give line() and mic(), and the commander sends nothing without them.
        ctx.setChannelCount(2);
        ctx.folder = dir.path().string();
        // Greeting and warning names are looked up in RES under the data folder; a name that leads
        // outside it, like "../outside", is refused.
        std::filesystem::create_directories(dir.path() / "RES");
    }

    // A file of `size` bytes counting up, at `path`.
    static Bytes writeFile(const std::string& path, std::size_t size) {
        Bytes data(size);
        // The byte pattern i*7+3, kept to 8 bits, makes any shifted or dropped byte show up as a
        // mismatch when packets are joined back together.
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
        return data;
    }

    // Runs steps until the action is back to none (at most `limit`), returns what was written meanwhile.
    std::vector<Bytes> stepUntilIdle(int limit = 100) {
        const std::size_t before = ctx.writes.size();
        // A step limit of 100 stops the test rather than letting it spin if the action never
        // returns to none.
        for (int i = 0; i < limit && commander.action() != daNone; ++i) commander.commandStep();
        return std::vector<Bytes>(ctx.writes.begin() + static_cast<std::ptrdiff_t>(before), ctx.writes.end());
    }

    static bool isUpdate(const Bytes& b) {
        // An update is 11 bytes starting with 'z', 'd', 10.
        return b.size() == 11 && b[0] == 'z' && b[1] == 'd' && b[2] == 10;
    }

    test::ScratchDir dir;
    FakeReaderContext ctx;
    TDeviceFlags flags;
    TDeviceCommander commander;
};

TEST_F(CommanderTest, IdleStepWritesAnUpdateFromTheSettings) {
    ctx.mic().props.MANUALREC = 1;
    ctx.line().isRecording = true;
    commander.commandStep();
    ASSERT_EQ(ctx.writes.size(), 1u);
    const Bytes& u = ctx.writes[0];
    ASSERT_TRUE(isUpdate(u));
    // line 1 CONTROL 1, TS off, ring count 2, recording; input 2 CONTROL 1 and manual recording on
    EXPECT_EQ(u[3], 0x01 | 0x02 | 0x04 | 0x20 | 0x80);
    EXPECT_EQ(u[4], 0x00);
}

TEST_F(CommanderTest, NothingIsSentBeforeTheChannelsExist) {
    ctx.setChannelCount(0);
    commander.commandStep();
    EXPECT_TRUE(ctx.writes.empty());
}

// The first packet carries the 3-byte header and 381 audio bytes, then 384 and 235 follow: 381 +
// 384 + 235 = 1000.
TEST_F(CommanderTest, ClientFileOf1000BytesGoesOutIn384_384_235AndIsDeleted) {
    const std::string path = dir.file("play.res");
    const Bytes data = writeFile(path, 1000);
    flags.lineCurrent = true;
    ASSERT_TRUE(commander.RequestDeviceAction(path, daClientFile));
    const auto packets = stepUntilIdle();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].size(), 384u);
    EXPECT_EQ(packets[1].size(), 384u);
    EXPECT_EQ(packets[2].size(), 235u);
    EXPECT_EQ(Bytes(packets[0].begin(), packets[0].begin() + 3), (Bytes{'z', 'd', 20}));
    Bytes audio(packets[0].begin() + 3, packets[0].end());
    audio.insert(audio.end(), packets[1].begin(), packets[1].end());
    audio.insert(audio.end(), packets[2].begin(), packets[2].end());
    EXPECT_EQ(audio, data);
    EXPECT_EQ(ctx.noticeCodes(), std::vector<int>{kNoticePlayToLineEnded});
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(commander.sending());
    // After a finished playback the stop flag stays set, and the next step is a plain update
    // again.
    EXPECT_TRUE(commander.stopRequested());
    commander.commandStep();
    EXPECT_TRUE(isUpdate(ctx.writes.back()));
}

TEST_F(CommanderTest, ShortFileStillFillsTheFirstPacket) {
    const std::string path = dir.file("short.res");
    const Bytes data = writeFile(path, 100);
    flags.lineCurrent = true;
    ASSERT_TRUE(commander.RequestDeviceAction(path, daClientFile));
    const auto packets = stepUntilIdle();
    ASSERT_EQ(packets.size(), 1u);
    ASSERT_EQ(packets[0].size(), 384u);
    EXPECT_EQ(Bytes(packets[0].begin() + 3, packets[0].begin() + 103), data);
    // 3 header bytes plus 100 audio bytes leave 281 filler bytes to make up 384.
    EXPECT_EQ(Bytes(packets[0].begin() + 103, packets[0].end()), Bytes(281, DeviceCommands::kVoiceFiller));
}

TEST_F(CommanderTest, ClientPlaybackEndsWithoutSendingWhenOnHookOrStopped) {
    for (const bool stopMidway : {false, true}) {
        SCOPED_TRACE(stopMidway ? "stopped after one packet" : "line on hook");
        ctx.notices.clear();
        const std::string path = dir.file("client.res");
        // Rewritten on each pass, because the finished playback deletes the file.
        writeFile(path, 2000);
        flags.lineCurrent = stopMidway;
        ASSERT_TRUE(commander.RequestDeviceAction(path, daClientFile));
        if (stopMidway) {
            // One step sends the first packet before the stop; it comes before stepUntilIdle
            // starts counting, so packets holds only what followed the stop.
            commander.commandStep();
            commander.RequestPlaybackStop();
        }
        const auto packets = stepUntilIdle();
        EXPECT_TRUE(packets.empty());
        EXPECT_EQ(ctx.noticeCodes(), std::vector<int>{kNoticePlayToLineEnded});
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST_F(CommanderTest, TransferInProgressRefusesRequests) {
    const std::string path = dir.file("long.res");
    // 5000 bytes need many packets, so after one step the transfer is still going.
    writeFile(path, 5000);
    flags.lineCurrent = true;
    ASSERT_TRUE(commander.RequestDeviceAction(path, daClientFile));
    commander.commandStep();
    EXPECT_TRUE(commander.sending());
    EXPECT_FALSE(commander.RequestDeviceAction("123", daDigits));
    stepUntilIdle();
    EXPECT_TRUE(commander.RequestDeviceAction("123", daDigits));
    // Accepting the new request clears the stop flag that the finished playback left set.
    EXPECT_FALSE(commander.stopRequested());
}

TEST_F(CommanderTest, GreetingIsSkippedWhenSomebodyPickedUp) {
    ctx.tsFile = "greet";
    const std::string path = dir.file("RES/greet.res");
    writeFile(path, 1000);
    for (const bool offHook : {true, false}) {
        SCOPED_TRACE(offHook ? "off hook" : "on hook");
        flags.lineCurrent = offHook;
        commander.setAction(daGreeting);
        const auto packets = stepUntilIdle();
        // 1000 bytes make three packets, as in the client-file case, when nobody has picked up.
        EXPECT_EQ(packets.size(), offHook ? 0u : 3u);
        EXPECT_TRUE(std::filesystem::exists(path)) << "an announcement is never deleted";
    }
    // Greetings never send the playback-ended notice.
    EXPECT_TRUE(ctx.notices.empty());
}

TEST_F(CommanderTest, WarningAnnouncementMarksItsUpdatesAndStopsWhenTheCallerHangsUp) {
    ctx.warningName = "warn";
    writeFile(dir.file("RES/warn.res"), 500);
    flags.lineCurrent = true;
    commander.setAction(daWarning);
    commander.commandStep();
    // The first step writes the update with the warning bit, then the first 384-byte packet: 3
    // header bytes and 381 of the 500 audio bytes.
    ASSERT_EQ(ctx.writes.size(), 2u);
    ASSERT_TRUE(isUpdate(ctx.writes[0]));
    EXPECT_EQ(ctx.writes[0][4] & 0x04, 0x04) << "warning bit of flags B";
    EXPECT_EQ(ctx.writes[1].size(), 384u);
    EXPECT_TRUE(commander.warningActive());
    stepUntilIdle();
    EXPECT_FALSE(commander.warningActive());
    // The mark on the line channel is cleared only when the announcement is cut short, not when it
    // plays to the end.
    EXPECT_TRUE(ctx.line().announcementPending) << "played to the end";

    // The caller hangs up before the announcement: nothing is played and the pending mark goes.
    ctx.writes.clear();
    flags.lineCurrent = false;
    commander.setAction(daWarning);
    stepUntilIdle();
    ASSERT_EQ(ctx.writes.size(), 1u);
    EXPECT_TRUE(isUpdate(ctx.writes[0]));
    EXPECT_FALSE(ctx.line().announcementPending);
    EXPECT_FALSE(commander.warningActive());
}

TEST_F(CommanderTest, MissingOrUnsafeFilesFailWithOneErrorLine) {
    struct Case {
        const char* what;
        TDeviceAction action;
        std::string tsFile, warningName, text;
        std::string error;
        bool playbackEnded;
    };
    const Case cases[] = {
        {"no greeting configured", daGreeting, "  ", "", "",
         "UpdateDeviceWithVoice -->Telesekreter Mesajı için ses kaydı bulunamadı", false},
        {"no warning configured", daWarning, "", "", "",
         "UpdateDeviceWithVoice -->Uyarı Anonsu için ses kaydı bulunamadı", false},
        {"greeting file absent", daGreeting, "absent", "", "", "UpdateDeviceWithVoice -->Dosya Bulunamadı",
         false},
        {"greeting outside RES", daGreeting, "../outside", "", "",
         "UpdateDeviceWithVoice -->Dosya Bulunamadı", false},
        {"client file absent", daClientFile, "", "", "/nonexistent/x.res",
         "UpdateDeviceWithVoice -->Dosya Bulunamadı", true},
    };
    // Sits one level above RES, so "../outside" would reach a real file if the path were not
    // checked.
    writeFile(dir.file("outside.res"), 100);
    flags.lineCurrent = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx.errors.clear();
        ctx.notices.clear();
        ctx.tsFile = c.tsFile;
        ctx.warningName = c.warningName;
        if (c.action == daClientFile)
            ASSERT_TRUE(commander.RequestDeviceAction(c.text, c.action));
        else
            commander.setAction(c.action);
        ctx.writes.clear();
        commander.commandStep();
        // Each case gives exactly one error line after a single step, and only the client file
        // also sends the playback-ended notice.
        EXPECT_EQ(ctx.errors, std::vector<std::string>{c.error});
        EXPECT_EQ(commander.action(), daNone);
        EXPECT_FALSE(commander.sending());
        EXPECT_FALSE(commander.warningActive());
        for (const Bytes& w : ctx.writes) EXPECT_TRUE(isUpdate(w)) << "no voice packet";
        EXPECT_EQ(!ctx.notices.empty(), c.playbackEnded);
    }
}

TEST_F(CommanderTest, DigitsAreSentAndConfirmed) {
    ASSERT_TRUE(commander.RequestDeviceAction("0#1,", daDigits));
    commander.commandStep();
    ASSERT_EQ(ctx.writes.size(), 1u);
    // The header is 'z', 'd', 30, then the digit count, then the digits with '#' sent as '<' and
    // ',' as '=', then the sum of all earlier bytes mod 256.
    EXPECT_EQ(ctx.writes[0],
              (Bytes{'z', 'd', 30, 4, '0', '<', '1', '=',
                     static_cast<std::uint8_t>(('z' + 'd' + 30 + 4 + '0' + '<' + '1' + '=') % 256)}));
    EXPECT_EQ(commander.action(), daNone);
    EXPECT_TRUE(commander.sending());
    EXPECT_TRUE(commander.dialWaiting());
    // Updates flow while the confirmation is awaited, but no new transfer is accepted.
    commander.commandStep();
    EXPECT_TRUE(isUpdate(ctx.writes.back()));
    EXPECT_FALSE(commander.RequestDeviceAction("5", daDigits));

    // A confirmation on the 21st frame does not end the wait early; the full round of 51 frames
    // runs first.
    for (int i = 0; i < 50; ++i) commander.dialConfirmation(i == 20);
    EXPECT_TRUE(commander.dialWaiting()) << "a round is 51 status frames";
    commander.dialConfirmation(false);
    EXPECT_FALSE(commander.dialWaiting());
    EXPECT_FALSE(commander.sending());
    EXPECT_EQ(commander.dialRetries(), 0);
}

// Each digit command for "42" is 7 bytes: 3 header, count, two digits and the checksum. Twelve
// rounds of 51 unconfirmed frames give ten sends, and the last two rounds send nothing.
TEST_F(CommanderTest, UnconfirmedDigitsAreSentTenTimesThenDropped) {
    ASSERT_TRUE(commander.RequestDeviceAction("42", daDigits));
    int digitCommands = 0;
    for (int round = 0; round < 12; ++round) {
        commander.commandStep();
        for (int i = 0; i < 51; ++i) commander.dialConfirmation(false);
    }
    for (const Bytes& w : ctx.writes) digitCommands += w.size() == 7 && w[2] == 30 ? 1 : 0;
    EXPECT_EQ(digitCommands, 10);
    EXPECT_FALSE(commander.dialWaiting());
    EXPECT_FALSE(commander.sending());
    EXPECT_EQ(commander.action(), daNone);
}

TEST_F(CommanderTest, EmptyDigitsWriteNothingAndAreGivenUpAfterTenRounds) {
    // An empty digit string still goes through the same ten waiting rounds, writing nothing,
    // before it is given up.
    ASSERT_TRUE(commander.RequestDeviceAction("", daDigits));
    for (int round = 1; round <= 10; ++round) {
        commander.commandStep();
        EXPECT_TRUE(commander.dialWaiting()) << round;
        for (int i = 0; i < 51; ++i) commander.dialConfirmation(false);
        if (round < 10) {
            EXPECT_EQ(commander.action(), daDigits) << round;
            EXPECT_TRUE(commander.sending()) << round;
        }
    }
    EXPECT_TRUE(ctx.writes.empty());
    EXPECT_EQ(commander.action(), daNone);
    EXPECT_FALSE(commander.sending());
    EXPECT_FALSE(commander.dialWaiting());
    commander.commandStep();
    // Once the digits are given up, the next step is an ordinary update again.
    ASSERT_EQ(ctx.writes.size(), 1u);
    EXPECT_TRUE(isUpdate(ctx.writes[0]));
}

TEST_F(CommanderTest, HundredFailedWritesStopTheCommands) {
    ctx.writeStatus = DeviceStatus::IoError;
    // Sixty failures use up only part of the countdown, and one good write below starts it again
    // from full.
    for (int i = 0; i < 60; ++i) commander.commandStep();
    ctx.writeStatus = DeviceStatus::Ok;  // one good write starts the count again
    commander.commandStep();
    EXPECT_EQ(commander.writeCountdown(), TDeviceCommander::kWriteErrorCountdown);
    ctx.writeStatus = DeviceStatus::IoError;
    // 99 failures after the reset leave commands enabled with nothing logged, and the 100th
    // disables them and writes one debug line.
    for (int i = 0; i < 99; ++i) commander.commandStep();
    EXPECT_TRUE(commander.commandsEnabled());
    EXPECT_TRUE(ctx.debugs.empty());
    commander.commandStep();
    EXPECT_FALSE(commander.commandsEnabled());
    EXPECT_EQ(ctx.debugs, std::vector<std::string>{"Cihaz güncelleme hatası"});
    // Other failures are not write errors: they count as written.
    ctx.writeStatus = DeviceStatus::OtherError;
    commander.commandStep();
    EXPECT_TRUE(commander.commandsEnabled());
}

TEST_F(CommanderTest, VoiceWriteFailuresUseTheirOwnText) {
    const std::string path = dir.file("big.res");
    // 120 packets' worth, so the 100 failing steps all hit voice packets and none runs out of
    // file.
    writeFile(path, 384 * 120);
    flags.lineCurrent = true;
    ASSERT_TRUE(commander.RequestDeviceAction(path, daClientFile));
    ctx.writeStatus = DeviceStatus::IoError;
    for (int i = 0; i < 100; ++i) commander.commandStep();
    EXPECT_FALSE(commander.commandsEnabled());
    EXPECT_EQ(ctx.debugs, std::vector<std::string>{"Cihaza ses datası gönderme hatası"});
}

}  // namespace
}  // namespace kovan
