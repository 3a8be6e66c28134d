#include "service/storage/TFileHandler.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/audio/GsmWaveWriter.h"
#include "common/audio/WaveHeader.h"
#include "service/host/ServiceParts.h"
#include "service/host/TMainThread.h"
#include "support/FileSizeLimit.h"
#include "support/Polling.h"
#include "support/SoundFiles.h"
#include "tests/service/storage/StorageTestSupport.h"

namespace kovan::storagetest {
namespace {

bool containsLine(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l == text; });
}

bool anyLineStartsWith(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(start); });
}

// Header sizes as a file states them.
audio::WaveHeader headerOf(const std::string& path) {
    const auto bytes = test::fileBytes(path);
    auto header = audio::WaveHeader::parse(bytes, bytes.size());
    if (!header) throw std::runtime_error("no WAVE header in " + path);
    return *header;
}

using FileHandler = StorageFixture;

TEST_F(FileHandler, FinishedRecordingIsStoredRenamedAndAnnounced) {
    auto handler = makeHandler();
    TestRecordingChannel channel(7);
    const auto start = now;
    channel.beginCall(start, "-X02125551234Y");
    handler->StartRecording(channel);
    ASSERT_TRUE(channel.stream);
    EXPECT_EQ(channel.attachMode, IRecordingChannel::kAttachRecording);
    EXPECT_EQ(handler->activeCount(), 1);
    // the file grows in the day folder of the start under a name that tells line and start
    const auto during = recordingFiles(dayFolder("2024/03/27"));
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(during[0].starts_with("Kovan_7_20240327_100000_")) << during[0];

    const auto audio = encodedTone(10);  // 689 blocks: odd, so the file gets one silent block more
    writeInChunks(*channel.stream, audio);
    now += std::chrono::seconds(10);
    handler->FinishRecording(channel, channel.stream.get());

    EXPECT_EQ(channel.detaches, 1);
    EXPECT_FALSE(channel.stream);
    EXPECT_EQ(channel.props.liveState().sentAt, toOleDate(now));  // the end time
    EXPECT_EQ(handler->activeCount(), 0);
    ASSERT_EQ(newRecords.size(), 1u);
    const int32_t id = newRecords[0];
    ASSERT_GT(id, 0);

    const auto record = database.GetRecord(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->CH_ID, 7);
    EXPECT_EQ(record->TYPE, ctIncoming);
    EXPECT_EQ(record->NUMBER, "02125551234");
    EXPECT_EQ(record->STARTDATE, "2024/03/27");
    EXPECT_EQ(record->STARTTIME, "10:00:00");
    EXPECT_EQ(record->ENDDATE, "2024/03/27");
    EXPECT_EQ(record->ENDTIME, "10:00:10");
    EXPECT_EQ(record->DURATION, "00:00:10");
    EXPECT_EQ(record->DESC, "");
    EXPECT_FALSE(record->FLAG);
    EXPECT_EQ(record->SoundFName, std::to_string(id) + ".wav");

    EXPECT_EQ(filesIn(dayFolder("2024/03/27")), std::vector<std::string>{record->SoundFName});
    const std::string file = (dayFolder("2024/03/27") / record->SoundFName).string();
    const auto bytes = test::fileBytes(file);
    ASSERT_EQ(bytes.size(), 60 + audio.size() + 65);
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), bytes.begin() + 60));
    const auto header = headerOf(file);
    EXPECT_EQ(header.format(), audio::kRecordingCodec.waveFormat);
    EXPECT_EQ(header.declaredDataSize(), audio.size() + 65);
    ASSERT_TRUE(header.hasFact());
    EXPECT_EQ(header.factSamples(), (audio.size() / 65 + 1) * 320);
    const auto sound = test::readSoundFile(file);
    ASSERT_TRUE(sound.ok);
    EXPECT_EQ(sound.frames, static_cast<int64_t>((audio.size() / 65 + 1) * 320));
}

TEST_F(FileHandler, MinimumLengthDecidesWhetherARecordingIsKept) {
    struct Case {
        int minimum;
        int seconds;
        bool kept;
    };
    const Case cases[] = {{5, 5, true}, {5, 4, false}, {0, 0, true}, {0, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "minimum " << c.minimum << ", length " << c.seconds);
        parms.MIN_RECORD_LENGTH = c.minimum;
        const int before = recordCount();
        newRecords.clear();
        auto handler = makeHandler();
        TestRecordingChannel channel(1);
        recordCall(*handler, channel, c.seconds, "+5551234");
        EXPECT_EQ(recordCount(), before + (c.kept ? 1 : 0));
        EXPECT_EQ(newRecords.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(channel.detaches, 1);
        // no temporary file stays behind either way
        for (const auto& name : filesIn(dayFolder("2024/03/27")))
            EXPECT_FALSE(name.starts_with("Kovan")) << name;
        if (c.kept) {
            const auto record = database.GetRecord(newRecords[0]);
            EXPECT_EQ(timeTextToSeconds(record->DURATION), c.seconds);
        }
    }
}

TEST_F(FileHandler, ExcludedTimeIsNotPartOfTheDuration) {
    parms.MIN_RECORD_LENGTH = 5;
    auto handler = makeHandler();
    TestRecordingChannel channel(1);
    channel.excluded = "00:00:03";
    recordCall(*handler, channel, 12, "-");
    ASSERT_EQ(newRecords.size(), 1u);
    EXPECT_EQ(database.GetRecord(newRecords[0])->DURATION, "00:00:09");

    // long enough in itself, but mostly a recording played into the line: too short
    channel.excluded = "00:00:08";
    recordCall(*handler, channel, 12, "-");
    EXPECT_EQ(newRecords.size(), 1u);
    EXPECT_EQ(recordCount(), 1);
    EXPECT_EQ(filesIn(dayFolder("2024/03/27")),
              std::vector<std::string>{std::to_string(newRecords[0]) + ".wav"});
}

TEST_F(FileHandler, CallTypeFlagAndNumberFollowTheLiveState) {
    parms.EXT_LINE_NO = "0";
    struct Case {
        int32_t chNumber;
        std::string digits;
        uint8_t answeredByMachine;
        bool callFlag;
        uint8_t marked;
        int32_t type;
        bool flag;
        std::string number;
    };
    const Case cases[] = {
        {1, "-X02125551234Y", 0, false, 0, ctIncoming, false, "02125551234"},  // incoming keeps its 0
        {1, "+02125551234", 0, false, 0, ctOutgoing, false, "2125551234"},     // outside-line 0 dropped
        {1, "+0123", 0, false, 0, ctOutgoing, false, "0123"},                  // 4 characters: kept whole
        {1, "-", 1, false, 0, ctAnsweringMachine, false, ""},
        {2, "", 0, true, 0, ctMicrophone, true, ""},
        {2, "+5551234", 1, false, 0, ctAnsweringMachine, false, "5551234"},  // the machine comes first
        {1, "+5551234", 0, false, 1, ctOutgoing, true, "5551234"},           // mark carried from a segment
        {1, "-XY", 0, false, 0, ctIncoming, false, ""},
    };
    auto handler = makeHandler();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        TestRecordingChannel channel(3, c.chNumber);
        channel.props.CallFlag = c.callFlag;
        channel.props.changeLiveState([&](rChannelState& s) {
            s.answeredByMachine = c.answeredByMachine;
            s.marked = c.marked;
        });
        newRecords.clear();
        recordCall(*handler, channel, 2, c.digits);
        ASSERT_EQ(newRecords.size(), 1u);
        const auto record = database.GetRecord(newRecords[0]);
        EXPECT_EQ(record->TYPE, c.type);
        EXPECT_EQ(record->FLAG, c.flag);
        EXPECT_EQ(record->NUMBER, c.number);
    }
}

TEST(StripDialPrefixes, RemovesOutsideLineAndServiceNumbers) {
    struct Case {
        std::string number, extLine, serviceNo, expected;
    };
    const Case cases[] = {
        {"02125551234", "0", "", "2125551234"},
        {"02125551234", "", "", "02125551234"},
        {"02125551234", "  ", "", "02125551234"},           // blank: nothing to remove
        {"0107105321234567", "0,", "1071", "05321234567"},  // undoes "0," + "1071" + number
        {"91234567", "9#*", "", "1234567"},                 // dialling characters do not count
        {"5551234", "0", "", "5551234"},                    // does not begin with it
        {"0", "0", "", ""},
        {"00", "0", "0", ""},
    };
    for (const Case& c : cases) {
        TGeneralParms parms;
        parms.EXT_LINE_NO = c.extLine;
        parms.SERVICE_NO = c.serviceNo;
        EXPECT_EQ(TFileHandler::StripDialPrefixes(c.number, parms), c.expected)
            << c.number << " / " << c.extLine;
    }
    TGeneralParms parms;
    parms.EXT_LINE_NO = "0";
    EXPECT_EQ(TFileHandler::StripDialPrefixes("0" + std::string(1500, '5'), parms).size(), 1000u);
}

TEST_F(FileHandler, CallOverMidnightIsFiledUnderItsStartDate) {
    auto handler = makeHandler();
    TestRecordingChannel channel(2);
    now = localTime(2024, 3, 27, 23, 59, 30);
    recordCall(*handler, channel, 70, "+5551234");
    ASSERT_EQ(newRecords.size(), 1u);
    const int32_t id = newRecords[0];
    const auto record = database.GetRecord(id);
    EXPECT_EQ(record->STARTDATE, "2024/03/27");
    EXPECT_EQ(record->STARTTIME, "23:59:30");
    EXPECT_EQ(record->ENDDATE, "2024/03/28");
    EXPECT_EQ(record->ENDTIME, "00:00:40");
    EXPECT_EQ(record->DURATION, "00:01:10");
    EXPECT_TRUE(fs::exists(dayFolder("2024/03/27") / (std::to_string(id) + ".wav")));
    EXPECT_FALSE(fs::exists(dayFolder("2024/03/28")));

    // found again from STARTDATE
    const auto file = handler->ReadRecordingFile(id);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->soundFName, std::to_string(id) + ".wav");
    const auto bytes = test::fileBytes((dayFolder("2024/03/27") / file->soundFName).string());
    EXPECT_EQ(file->content, std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(handler->DeleteRecording(std::to_string(id)));
    EXPECT_TRUE(filesIn(dayFolder("2024/03/27")).empty());
}

TEST_F(FileHandler, SplitCallLinksEverySegmentToTheFirst) {
    auto handler = makeHandler();
    TestRecordingChannel channel(4);
    // StartCall of a fresh call
    channel.firstSegmentId = 0;
    channel.segment = 0;
    channel.continued = false;
    channel.beginCall(now, "+5551234");
    handler->StartRecording(channel);
    for (int split = 0; split < 2; ++split) {
        writeInChunks(*channel.stream, encodedTone(1));
        now += std::chrono::seconds(60);
        // StopCall with continuation, then StartCall as a continuation
        channel.continued = true;
        handler->FinishRecording(channel, channel.stream.get());
        channel.continued = true;
        channel.segment += 1;
        channel.beginCall(now, "+5551234");
        handler->StartRecording(channel);
        ASSERT_TRUE(channel.stream);
    }
    writeInChunks(*channel.stream, encodedTone(1));
    now += std::chrono::seconds(30);
    handler->FinishRecording(channel, channel.stream.get());  // StopCall without continuation
    channel.continued = false;

    ASSERT_EQ(newRecords.size(), 3u);
    const int32_t first = newRecords[0];
    EXPECT_EQ(channel.firstSegmentId, first);
    for (int i = 0; i < 3; ++i) {
        const auto record = database.GetRecord(newRecords[static_cast<size_t>(i)]);
        EXPECT_EQ(record->DESC, std::to_string(first) + " + " + std::to_string(i));
        EXPECT_TRUE(fs::exists(dayFolder("2024/03/27") / record->SoundFName));
    }
    // a call that was never split has no description
    TestRecordingChannel other(5);
    recordCall(*handler, other, 1, "-");
    EXPECT_EQ(database.GetRecord(newRecords.back())->DESC, "");
}

TEST_F(FileHandler, DeleteRecordingRemovesFileAndRecord) {
    auto handler = makeHandler();
    TestRecordingChannel line(1), mic(2, 2);
    recordCall(*handler, line, 2, "-");  // the file of this one is gone already
    recordCall(*handler, line, 2, "-");  // this one's file cannot be deleted
    recordCall(*handler, mic, 2, "");    // the latest microphone recording
    recordCall(*handler, line, 2, "-");  // an ordinary one
    ASSERT_EQ(newRecords.size(), 4u);
    const auto path = [&](int32_t id) { return dayFolder("2024/03/27") / (std::to_string(id) + ".wav"); };
    log.take();

    fs::remove(path(newRecords[0]));
    EXPECT_TRUE(handler->DeleteRecording(std::to_string(newRecords[0])));
    EXPECT_FALSE(database.GetRecord(newRecords[0]));

    // a folder in the file's place cannot be unlinked, even by root
    fs::remove(path(newRecords[1]));
    fs::create_directories(path(newRecords[1]) / "inside");
    EXPECT_FALSE(handler->DeleteRecording(std::to_string(newRecords[1])));
    EXPECT_TRUE(database.GetRecord(newRecords[1]));
    EXPECT_TRUE(fs::exists(path(newRecords[1]) / "inside"));

    // the id of "the latest microphone recording" deletes that recording
    EXPECT_TRUE(handler->DeleteRecording(std::to_string(kLatestMicrophoneRecord)));
    EXPECT_FALSE(database.GetRecord(newRecords[2]));
    EXPECT_FALSE(fs::exists(path(newRecords[2])));

    EXPECT_TRUE(handler->DeleteRecording(" " + std::to_string(newRecords[3])));
    EXPECT_FALSE(fs::exists(path(newRecords[3])));

    for (const std::string bad : {"999", "", "abc", "12abc", "1 OR 1=1", "99999999999"})
        EXPECT_FALSE(handler->DeleteRecording(bad)) << bad;
    EXPECT_EQ(recordCount(), 1);
    const auto lines = log.take();
    EXPECT_EQ(lines,
              (std::vector<std::string>{"H* " + std::to_string(newRecords[0]) + " nolu dosya silindi.",
                                        "H* " + std::to_string(newRecords[2]) + " nolu dosya silindi.",
                                        "H* " + std::to_string(newRecords[3]) + " nolu dosya silindi."}));
}

TEST_F(FileHandler, ReadingFilesFailsCleanly) {
    auto handler = makeHandler();
    TestRecordingChannel channel(1);
    recordCall(*handler, channel, 1, "-");
    ASSERT_EQ(newRecords.size(), 1u);
    EXPECT_FALSE(handler->ReadRecordingFile(12345));
    fs::remove(dayFolder("2024/03/27") / (std::to_string(newRecords[0]) + ".wav"));
    EXPECT_FALSE(handler->ReadRecordingFile(newRecords[0]));

    EXPECT_FALSE(handler->ReadLogFile());
    std::ofstream writer(temp.sub("Data") + "/Kovan.LOG", std::ios::binary);  // held open as the logger does
    writer << "27.03.2024 10:00:00 H* Sistem açılıyor...\r\n" << std::flush;
    EXPECT_EQ(handler->ReadLogFile(), "27.03.2024 10:00:00 H* Sistem açılıyor...\r\n");
}

TEST_F(FileHandler, StartFailureLeavesTheChannelWithoutStream) {
    auto handler = makeHandler();
    log.take();
    {
        // the data folder's place is taken by a file: no day folder can be made
        const std::string blocked = temp.sub("blocked");
        std::ofstream(blocked) << "x";
        parms.dataFolder = blocked;
        TestRecordingChannel channel(1);
        channel.beginCall(now, "-");
        handler->StartRecording(channel);
        EXPECT_FALSE(channel.stream);
        EXPECT_EQ(handler->activeCount(), 0);
        const auto lines = log.take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("E* Dosya yaratılırken hata oluştu: ")) << lines[0];
        parms.dataFolder = temp.sub("Data");
    }
    {
        // the channel cannot open its encoder
        TestRecordingChannel channel(1);
        channel.attachFailure = "Belirtilen CODEC açılamadı..";
        channel.beginCall(now, "-");
        handler->StartRecording(channel);
        EXPECT_EQ(handler->activeCount(), 0);
        EXPECT_EQ(log.take(), std::vector<std::string>{
                                  "E* Dosya yaratılırken hata oluştu: Belirtilen CODEC açılamadı.."});
        // nothing to finish; the channel is not touched
        handler->FinishRecording(channel, nullptr);
        EXPECT_EQ(channel.detaches, 0);
    }
    // the header-only file of the failed start holds no audio: the next start clears it away
    handler.reset();
    handler = makeHandler();
    EXPECT_TRUE(filesIn(dayFolder("2024/03/27")).empty());
    EXPECT_EQ(recordCount(), 0);
}

TEST_F(FileHandler, UnknownStreamIsIgnored) {
    auto handler = makeHandler();
    TestRecordingChannel channel(1), other(2);
    channel.beginCall(now, "-");
    handler->StartRecording(channel);
    ASSERT_TRUE(channel.stream);
    other.stream = channel.stream;
    handler->FinishRecording(other, nullptr);
    EXPECT_EQ(other.detaches, 0);
    EXPECT_EQ(handler->activeCount(), 1);
    EXPECT_TRUE(channel.stream->isOpen());
}

TEST(TemporaryName, RoundTripAndMalformedNames) {
    const OleDateParts start{2024, 3, 27, 23, 59, 30, 0};
    std::string name = TFileHandler::temporaryNameTemplate(42, start);
    EXPECT_EQ(name, "Kovan_42_20240327_235930_XXXXXX.tmp");
    name.replace(name.find("XXXXXX"), 6, "a1B2c3");
    const auto parsed = TFileHandler::parseTemporaryName(name);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->channelId, 42);
    EXPECT_EQ(parsed->start, start);

    for (const char* bad :
         {"", "Kovan", "Kovan.tmp", "Kovan_42_20240327_235930_a1B2c3", "Kovan_42_20240327_235930_a1B2c.tmp",
          "Kovan__20240327_235930_a1B2c3.tmp", "Kovan_x_20240327_235930_a1B2c3.tmp",
          "Kovan_42_20240230_235930_a1B2c3.tmp", "Kovan_42_20240327_245930_a1B2c3.tmp",
          "Kovan_42_2024032_2359301_a1B2c3.tmp", "Kovan_99999999999_20240327_235930_a1B2c3.tmp",
          "Kovan_42_20240327_235930_a1B2c3_x.tmp", "KovanX_42_20240327_235930_a1B2c3.tmp",
          "Kovan_42_+0240327_235930_a1B2c3.tmp", "17.wav"})
        EXPECT_FALSE(TFileHandler::parseTemporaryName(bad)) << bad;
}

// ---- recordings that did not finish --------------------------------------------------------------------

TEST_F(FileHandler, TruncatedTemporaryFileOfACrashBecomesARecord) {
    auto mic = std::make_unique<TChannelProperties>();
    mic->setDeviceId("KV000001");
    mic->CH_NUMBER = 2;
    const int micId = lines.add(this, std::move(mic));
    ASSERT_GT(micId, 0);

    std::string temporary;
    std::vector<uint8_t> crashed;
    const auto audio = encodedTone(3);  // 207 blocks
    {
        auto handler = makeHandler();
        TestRecordingChannel channel(micId, 2);
        now = localTime(2024, 3, 27, 14, 30, 5);
        channel.beginCall(now, "");
        handler->StartRecording(channel);
        ASSERT_TRUE(channel.stream);
        writeInChunks(*channel.stream, audio);
        temporary = recordingFiles(dayFolder("2024/03/27")).at(0);
        // What the disk holds at the moment of a power loss: unknown sizes and half a block at the end.
        crashed = test::fileBytes((dayFolder("2024/03/27") / temporary).string());
        crashed.insert(crashed.end(), audio.begin(), audio.begin() + 30);
    }
    ASSERT_TRUE(test::writeFileBytes((dayFolder("2024/03/27") / temporary).string(), crashed));
    ASSERT_EQ(headerOf((dayFolder("2024/03/27") / temporary).string()).declaredDataSize(), 0xFFFFFFFFu);
    log.take();
    newRecords.clear();

    now = localTime(2024, 4, 2, 9, 0, 0);  // the service starts days later
    auto handler = makeHandler(false);
    EXPECT_EQ(recordCount(), 1);
    const auto ids = raw().rows("SELECT ID FROM RECORD");
    const int32_t id = std::stoi(ids.at(0));
    const auto record = database.GetRecord(id);
    EXPECT_EQ(record->CH_ID, micId);
    EXPECT_EQ(record->TYPE, ctMicrophone);
    EXPECT_EQ(record->NUMBER, "");
    EXPECT_EQ(record->DESC, "Kurtarılan kayıt");
    EXPECT_EQ(record->STARTDATE, "2024/03/27");
    EXPECT_EQ(record->STARTTIME, "14:30:05");
    EXPECT_EQ(record->DURATION, "00:00:03");  // 208 blocks of 320 samples: 3.02 s
    EXPECT_EQ(record->ENDDATE, "2024/03/27");
    EXPECT_EQ(record->ENDTIME, "14:30:08");
    EXPECT_FALSE(record->FLAG);

    EXPECT_EQ(filesIn(dayFolder("2024/03/27")), std::vector<std::string>{std::to_string(id) + ".wav"});
    const std::string file = (dayFolder("2024/03/27") / record->SoundFName).string();
    const auto header = headerOf(file);
    EXPECT_EQ(header.declaredDataSize(), 208u * 65);  // the half block dropped, the count evened
    EXPECT_EQ(header.factSamples(), 208u * 320);
    const auto bytes = test::fileBytes(file);
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), bytes.begin() + 60));
    EXPECT_EQ(test::readSoundFile(file).frames, 208 * 320);

    const auto logged = log.take();
    EXPECT_TRUE(anyLineStartsWith(logged, "H* Yarım kalan kayıt kurtarıldı: " + temporary + " -> " +
                                              std::to_string(id) + " nolu kayıt"))
        << ::testing::PrintToString(logged);
    // the events thread connects later and still learns of the record
    EXPECT_TRUE(newRecords.empty());
    handler->setNewRecordHandler([this](int32_t recordId) { newRecords.push_back(recordId); });
    EXPECT_EQ(newRecords, std::vector<int32_t>{id});
}

TEST_F(FileHandler, RecordingInProgressAtStopIsRecoveredAtTheNextStart) {
    TestRecordingChannel channel(9);
    const auto audio = encodedTone(4);
    {
        auto handler = makeHandler();
        channel.beginCall(now, "-X5551234Y");
        handler->StartRecording(channel);
        writeInChunks(*channel.stream, audio);
    }  // the service stops before the channel finished the recording
    // the file was closed with a complete header under its temporary name; the stream writes no more
    EXPECT_FALSE(channel.stream->write(audio));
    const auto names = recordingFiles(dayFolder("2024/03/27"));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("Kovan_9_20240327_100000_"));
    const size_t blocks = audio.size() / 65;
    EXPECT_EQ(headerOf((dayFolder("2024/03/27") / names[0]).string()).declaredDataSize(),
              (blocks + blocks % 2) * 65);
    EXPECT_EQ(recordCount(), 0);

    auto handler = makeHandler();
    ASSERT_EQ(newRecords.size(), 1u);
    const auto record = database.GetRecord(newRecords[0]);
    EXPECT_EQ(record->CH_ID, 9);
    EXPECT_EQ(record->TYPE, ctIncoming);
    EXPECT_EQ(record->NUMBER, "5551234");  // from the call's details beside the file
    EXPECT_EQ(record->DURATION, "00:00:04");
    EXPECT_EQ(filesIn(dayFolder("2024/03/27")), std::vector<std::string>{record->SoundFName});
}

TEST_F(FileHandler, RecordingKeptWhenTheDatabaseRefusesItsRecord) {
    auto handler = makeHandler();
    raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON RECORD BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    TestRecordingChannel channel(1);
    recordCall(*handler, channel, 3, "+5551234");
    EXPECT_EQ(newRecords, std::vector<int32_t>{0});
    const auto names = recordingFiles(dayFolder("2024/03/27"));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("Kovan_1_"));
    const auto logged = log.take();
    EXPECT_TRUE(anyLineStartsWith(logged, "E* HATA TDatabase.AddRecord - "))
        << ::testing::PrintToString(logged);
    EXPECT_TRUE(anyLineStartsWith(logged, "E* Kayıt veritabanına yazılamadı, ses dosyası saklandı: "));

    // at the next start, with the database well again, the audio becomes a record
    handler.reset();
    raw().exec("DROP TRIGGER refuse");
    newRecords.clear();
    handler = makeHandler();
    ASSERT_EQ(newRecords.size(), 1u);
    EXPECT_EQ(database.GetRecord(newRecords[0])->DURATION, "00:00:03");
}

TEST_F(FileHandler, RecoveryLeavesForeignFilesAlone) {
    const fs::path day = dayFolder("2024/03/27");
    fs::create_directories(day);
    fs::create_directories(dayFolder("2024/03/26"));
    const std::string notWave = "Kovan_1_20240327_100000_abcdef.tmp";
    const std::string badName = "Kovan_notes.tmp";
    const std::string empty = "Kovan_1_20240326_100000_zzzzzz.tmp";
    std::ofstream(day / notWave) << "not a recording at all";
    std::ofstream(day / "notes.txt") << "something else";
    std::ofstream(dayFolder("2024/03/26") / empty);
    // a readable recording, but under a name that tells nothing
    {
        auto writer = audio::GsmWaveWriter::createFile((day / badName).string());
        ASSERT_TRUE(writer && writer->open());
        ASSERT_TRUE(writer->write(encodedTone(1)));
    }
    std::ofstream(fs::path(temp.sub("Data")) / "Kovan_1_20240327_100000_abcdef.tmp")
        << "outside the day folders";
    log.take();

    auto handler = makeHandler();
    EXPECT_EQ(recordCount(), 0);
    EXPECT_EQ(filesIn(day), (std::vector<std::string>{notWave, badName, "notes.txt"}));
    EXPECT_EQ(test::fileBytes((day / notWave).string()).size(), std::string("not a recording at all").size());
    EXPECT_TRUE(filesIn(dayFolder("2024/03/26")).empty());  // nothing in it: cleared away
    const auto logged = log.take();
    const std::string prefix = "W* Yarım kalan kayıt dosyası okunamadı, dokunulmadı: ";
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [&](const std::string& l) { return l.starts_with(prefix); }),
              2);
    EXPECT_TRUE(containsLine(logged, prefix + (day / notWave).string()));
    EXPECT_TRUE(containsLine(logged, prefix + (day / badName).string()));
}

TEST(ServiceStart, MainThreadBuildsTheFileHandlerWhichRecoversLeftovers) {
    dbtest::TempFolder home;
    const fs::path day = home.path() / "Data" / "2024" / "03" / "27";
    fs::create_directories(day);
    const std::string leftover = "Kovan_5_20240327_101500_Qw3rty.tmp";
    // as after kill -9: the header still has its unknown sizes
    const auto header = audio::GsmWaveWriter::header(std::nullopt);
    std::vector<uint8_t> crashed(header.begin(), header.end());
    const auto audio = encodedTone(2);
    crashed.insert(crashed.end(), audio.begin(), audio.end());
    ASSERT_TRUE(test::writeFileBytes((day / leftover).string(), crashed));
    {
        TMainThread main(ProgramPaths(home.path().string()), makeServiceParts(), true);
        ASSERT_NE(main.fileHandler(), nullptr);
        const auto names = filesIn(day);
        ASSERT_EQ(names.size(), 1u);
        ASSERT_TRUE(names[0].ends_with(".wav")) << names[0];
        const auto record = main.database().GetRecord(std::stoi(names[0]));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->CH_ID, 5);
        EXPECT_EQ(record->STARTTIME, "10:15:00");
        EXPECT_EQ(record->DURATION, "00:00:02");
        EXPECT_EQ(record->DESC, "Kurtarılan kayıt");
        EXPECT_TRUE(main.fileHandler()->ReadRecordingFile(record->ID));
    }
    std::ifstream in(home.path() / "Data" / "Kovan.LOG");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("H* Yarım kalan kayıt kurtarıldı: " + leftover), std::string::npos);
}

}  // namespace
}  // namespace kovan::storagetest

// ---- full disk, pending records, call details, record ids -------------------------------------------------

namespace kovan::storagetest {
namespace {

// The disk refuses the recording's audio in the middle of a call (a file-size limit). Room may come back
// before the call ends, after it ended, or only after a stop of the service: in every case the call gets
// its record with its real type and number, and its file holds the audio written (with what the stream
// kept while the disk refused, when room came back in time), decodable. The log says why, with the free
// space and the folder, and the disk-space event goes out once.
TEST_F(FileHandler, RefusedWritesStillEndInTheCallsRecord) {
    enum class Room { BeforeTheEnd, AfterTheEnd, AfterAStop };
    struct Case {
        const char* name;
        Room room;
    };
    for (const Case c : {Case{"room again before the end", Room::BeforeTheEnd},
                         Case{"room again after the end", Room::AfterTheEnd},
                         Case{"room again after a stop", Room::AfterAStop}}) {
        SCOPED_TRACE(c.name);
        now = localTime(2024, 3, 27, 10, 0, 0);
        retryInterval = std::chrono::milliseconds(20);
        diskSpace = [](const std::string&) {
            return std::optional<TFileHandler::DiskSpace>({3 * 1048576ULL, 100 * 1048576ULL});
        };
        auto handler = makeHandler();
        TestRecordingChannel channel(4);
        channel.beginCall(now, "+02125551234");
        handler->StartRecording(channel);
        ASSERT_TRUE(channel.stream);
        const auto names = recordingFiles(dayFolder("2024/03/27"));
        const auto recording = std::find_if(names.begin(), names.end(),
                                            [](const std::string& n) { return n.starts_with("Kovan_"); });
        ASSERT_NE(recording, names.end());
        const fs::path temporary = dayFolder("2024/03/27") / *recording;

        const auto first = encodedTone(60);
        const auto refused = encodedTone(70);  // more than the stream can keep
        writeInChunks(*channel.stream, first);
        // Everything else the test writes (database, log) stays far below the limit.
        const uint64_t limit = sizeOrZero(temporary);
        ASSERT_GT(limit, sizeOrZero(temp.sub("Data") + "/Kovan.db-wal") + 65536);
        {
            test::FileSizeLimit full(limit);
            ASSERT_TRUE(full.active());
            writeInChunks(*channel.stream, refused);
            ASSERT_TRUE(handler->waitForWorker(std::chrono::seconds(30)));
            if (c.room != Room::BeforeTheEnd) {
                now += std::chrono::seconds(130);
                handler->FinishRecording(channel, channel.stream.get());
                // the audio kept waits for room, and so does the record
                EXPECT_EQ(handler->pendingCount(), 1);
                EXPECT_EQ(newRecords, std::vector<int32_t>{0});
                if (c.room == Room::AfterAStop) handler.reset();
            }
        }
        if (c.room == Room::BeforeTheEnd) {
            now += std::chrono::seconds(130);
            handler->FinishRecording(channel, channel.stream.get());
        }
        if (c.room == Room::AfterAStop) {
            newRecords.clear();
            handler = makeHandler();
        }
        ASSERT_TRUE(test::waitFor([&] { return handler->pendingCount() == 0; }));
        const int32_t id = newRecords.empty() ? 0 : newRecords.back();
        ASSERT_GT(id, 0);
        const auto record = database.GetRecord(id);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->TYPE, ctOutgoing);
        EXPECT_EQ(record->NUMBER, "02125551234");
        EXPECT_EQ(record->DURATION, "00:02:10");
        const std::string path = (dayFolder("2024/03/27") / record->SoundFName).string();
        const test::SoundFile sound = test::readSoundFile(path);
        ASSERT_TRUE(sound.ok);
        const size_t written = first.size() / 65 * 320;
        if (c.room == Room::AfterAStop) {
            // what the stream kept was lost with the stop; the file has what was written
            EXPECT_GE(sound.samples.size(), written);
            EXPECT_LE(sound.samples.size(), written + 320);
        } else {
            // the stream kept the first 64 s of the refused audio and wrote them when room came back
            EXPECT_GE(sound.samples.size(), written + RecordingStream::kMaxBacklogBytes / 65 * 320);
        }

        const auto logged = log.take();
        EXPECT_TRUE(anyLineStartsWith(
            logged, "E* Kayıt dosyasına yazılamıyor (File too large): " + dayFolder("2024/03/27").string() +
                        "/ klasöründe 3 MB boş."))
            << ::testing::PrintToString(logged);
        EXPECT_TRUE(anyLineStartsWith(logged, "E* Disk yazmayı reddettiği için kayıttan ses kayboldu: "));
        EXPECT_EQ(
            std::count_if(logged.begin(), logged.end(),
                          [](const std::string& l) { return l == "W* Veri dizinindeki boş alan 3 MB(% 3)"; }),
            1);
        if (c.room != Room::BeforeTheEnd) {
            EXPECT_TRUE(
                anyLineStartsWith(logged, "E* Kaydın son sesi diske yazılamadı, yer açılınca yazılıp"));
        }
        for (const auto& name : filesIn(dayFolder("2024/03/27")))
            EXPECT_FALSE(name.starts_with("Kovan_")) << name;
        handler.reset();
        newRecords.clear();
    }
}

// Free space below MinDiskSpace when a recording starts: a warning with the folder and the free space each
// time, the disk-space event at most once an hour.
TEST_F(FileHandler, LowFreeSpaceIsToldWhenARecordingStarts) {
    minDiskSpaceMb = 100;
    uint64_t freeMb = 40;
    diskSpace = [&freeMb](const std::string&) {
        return std::optional<TFileHandler::DiskSpace>({freeMb * 1048576ULL, 1000 * 1048576ULL});
    };
    auto handler = makeHandler();
    TestRecordingChannel channel(2);
    recordCall(*handler, channel, 3, "-");
    recordCall(*handler, channel, 3, "-");
    freeMb = 500;
    recordCall(*handler, channel, 3, "-");
    const auto logged = log.take();
    const std::string warning =
        "W* Kayıt başlıyor, veri dizininde yer az: " + dayFolder("2024/03/27").string() +
        "/ klasöründe 40 MB boş (en az 100 MB isteniyor).";
    EXPECT_EQ(std::count(logged.begin(), logged.end(), warning), 2) << ::testing::PrintToString(logged);
    EXPECT_EQ(
        std::count(logged.begin(), logged.end(), std::string("W* Veri dizinindeki boş alan 40 MB(% 4)")), 1);
    EXPECT_EQ(newRecords.size(), 3u);  // the recordings go on
}

// The database cannot take the record when the call ends (its file is on the same full disk): the record
// waits, complete, and the file handler's worker files it as soon as the database takes it, without a
// restart. A stop while it waits leaves it for the next start, which files it the same.
TEST_F(FileHandler, RefusedRecordIsFiledWhenTheDatabaseTakesItAgain) {
    struct Case {
        const char* name;
        bool restart;
    };
    for (const Case c : {Case{"worker retries", false}, Case{"next start", true}}) {
        SCOPED_TRACE(c.name);
        now = localTime(2024, 3, 27, 10, 0, 0);
        retryInterval = std::chrono::milliseconds(20);
        auto handler = makeHandler();
        raw().exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON RECORD BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        TestRecordingChannel channel(3);
        channel.props.CallFlag = true;
        recordCall(*handler, channel, 5, "-X05321234567Y");
        EXPECT_EQ(newRecords, std::vector<int32_t>{0});
        EXPECT_EQ(handler->pendingCount(), 1);
        EXPECT_TRUE(
            anyLineStartsWith(log.take(), "E* Kayıt veritabanına yazılamadı, ses dosyası saklandı: "));
        // the worker keeps trying while the database refuses
        ASSERT_TRUE(handler->waitForWorker(std::chrono::seconds(30)));
        EXPECT_EQ(handler->pendingCount(), 1);

        if (c.restart) handler.reset();
        raw().exec("DROP TRIGGER refuse");
        if (c.restart) handler = makeHandler();
        ASSERT_TRUE(test::waitFor([&] { return handler->pendingCount() == 0 && newRecords.size() == 2; }));
        const auto record = database.GetRecord(newRecords[1]);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->TYPE, ctIncoming);
        EXPECT_EQ(record->NUMBER, "05321234567");
        EXPECT_EQ(record->CH_ID, 3);
        EXPECT_EQ(record->DURATION, "00:00:05");
        EXPECT_EQ(record->STARTTIME, "10:00:00");
        EXPECT_TRUE(record->FLAG);
        EXPECT_EQ(record->DESC, "");
        // the file took its record's name; nothing else is left in the folder but earlier cases' files
        const auto names = filesIn(dayFolder("2024/03/27"));
        EXPECT_TRUE(std::find(names.begin(), names.end(), record->SoundFName) != names.end());
        for (const auto& name : names) EXPECT_FALSE(name.starts_with("Kovan_")) << name;
        handler.reset();
        newRecords.clear();
    }
}

// A crash (here: a stop with the recording running) after the call's number arrived: the next start files
// the recording as the call it was: its line, type, number and start.
TEST_F(FileHandler, RecoveredRecordingKeepsTheCallsDetails) {
    struct Case {
        const char* name;
        int32_t chNumber;
        std::string digitsAtStart;
        std::string digitsLater;  // empty: no update during the call
        bool answeredByMachine;
        int32_t type;
        std::string number;
    };
    parms.EXT_LINE_NO = "0";
    const Case cases[] = {
        {"caller id after the start", 1, "-", "-X05321234567Y", false, ctIncoming, "05321234567"},
        {"dialled digits", 1, "+0", "+02125551234", false, ctOutgoing, "2125551234"},
        {"answering machine", 1, "-X5551234Y", "", true, ctAnsweringMachine, "5551234"},
        {"microphone", 2, "+", "", false, ctMicrophone, ""},
    };
    int32_t line = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRecordingChannel channel(++line, c.chNumber);
        {
            auto handler = makeHandler();
            channel.beginCall(now, c.digitsAtStart);
            channel.props.changeLiveState(
                [&](rChannelState& s) { s.answeredByMachine = c.answeredByMachine ? 1 : 0; });
            handler->StartRecording(channel);
            ASSERT_TRUE(channel.stream);
            writeInChunks(*channel.stream, encodedTone(3));
            if (!c.digitsLater.empty()) {
                channel.props.changeLiveState([&](rChannelState& s) { s.digits = c.digitsLater; });
                handler->UpdateCallDetails(channel);
                ASSERT_TRUE(handler->waitForWorker(std::chrono::seconds(30)));
            }
        }  // stopped mid-call
        newRecords.clear();
        auto handler = makeHandler();
        ASSERT_EQ(newRecords.size(), 1u);
        const auto record = database.GetRecord(newRecords[0]);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->CH_ID, line);
        EXPECT_EQ(record->TYPE, c.type);
        EXPECT_EQ(record->NUMBER, c.number);
        EXPECT_EQ(record->STARTDATE, "2024/03/27");
        EXPECT_EQ(record->STARTTIME, "10:00:00");
        EXPECT_EQ(record->DURATION, "00:00:03");
        EXPECT_EQ(record->DESC, "Kurtarılan kayıt");
        for (const auto& name : filesIn(dayFolder("2024/03/27")))
            EXPECT_FALSE(name.starts_with("Kovan_")) << name;
        newRecords.clear();
    }
}

// A database that lost its records (a new or emptied Kovan.db) beside day folders of recordings: new
// records start above the highest recording on disk and never take an old file's name, also when an old
// file turns up later under the very name the next record would get.
TEST_F(FileHandler, NewRecordsNeverNameAnOldRecording) {
    const fs::path older = dayFolder("2024/03/20");
    const fs::path today = dayFolder("2024/03/27");
    fs::create_directories(older);
    fs::create_directories(today);
    std::ofstream(older / "57.wav") << "old recording 57";
    std::ofstream(today / "12.wav") << "old recording 12";
    auto handler = makeHandler();
    const auto logged = log.take();
    EXPECT_TRUE(containsLine(logged,
                             "W* Veri klasöründe veritabanının bilmediği kayıt dosyaları var (en büyüğü "
                             "57.wav); yeni kayıt numaraları 58'den başlıyor (1 yerine)."))
        << ::testing::PrintToString(logged);

    TestRecordingChannel channel(1);
    recordCall(*handler, channel, 3, "-");
    ASSERT_EQ(newRecords, std::vector<int32_t>{58});
    EXPECT_EQ(test::readFile((older / "57.wav").string()), "old recording 57");

    // an old file appears under the next name while the service runs
    std::ofstream(today / "59.wav") << "old recording 59";
    std::ofstream(today / "61.wav") << "old recording 61";
    recordCall(*handler, channel, 3, "-");
    ASSERT_EQ(newRecords.size(), 2u);
    EXPECT_EQ(newRecords[1], 62);
    EXPECT_EQ(test::readFile((today / "59.wav").string()), "old recording 59");
    EXPECT_EQ(test::readFile((today / "61.wav").string()), "old recording 61");
    EXPECT_TRUE(anyLineStartsWith(log.take(), "W* Kayıt dosyası adı kullanımda"));
    EXPECT_EQ(raw().rows("SELECT ID, SOUNDFNAME FROM RECORD ORDER BY ID"),
              (std::vector<std::string>{"58|58.wav", "62|62.wav"}));
}

}  // namespace
}  // namespace kovan::storagetest
