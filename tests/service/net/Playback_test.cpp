// Playback over a real connection: a stored recording or an announcement streamed as GSM 6.10 and decoded
// by the test client (positions, seek, pause, loop, end), live listening to a line, and the failures.

#include <sndfile.h>

#include "support/SoundFiles.h"
#include "tests/service/net/NetTestSupport.h"

namespace kovan::nettest {
namespace {

constexpr auto kStreamWait = 60000ms;
// The player's chunk of a GSM recording: 2560 samples, 8 blocks of 65 bytes.
constexpr int32_t kGsmChunk = 8 * 65;

class PlaybackTest : public ServiceFixture {
public:
    void SetUp() override {
        startService();
        client = loggedIn();
    }

    std::optional<rRspPlay> play(int32_t id, uint8_t kind) {
        client->send(rCmdPlay{.id = id, .playKind = kind});
        return client->waitFor<rRspPlay>();
    }
    void control(int32_t command, int32_t value) {
        client->send(rCmdPlayControl{.command = command, .value = value});
    }

    // Waits for the end of the stream; the audio packets that came before it, in order.
    std::vector<rRspAudio> audioUntilEnd() {
        EXPECT_TRUE(client->waitFor<rRspPlayEnd>(nullptr, kStreamWait)) << "no end of playback";
        return client->takeAll<rRspAudio>();
    }

    static std::string joined(const std::vector<rRspAudio>& packets) {
        std::string out;
        for (const auto& p : packets) out += p.data;
        return out;
    }
    // The pitch of `seconds` of decoded sound starting at `from` seconds.
    static double pitchAt(const std::vector<int16_t>& pcm, double from, double seconds = 0.5) {
        const auto start = static_cast<size_t>(from * 22050);
        const auto count = static_cast<size_t>(seconds * 22050);
        if (start + count > pcm.size()) return 0;
        return test::toneFrequency(std::span(pcm).subspan(start, count), 22050);
    }
    fs::path resFolder() const { return fs::path(dataFolder()) / "RES"; }

    std::unique_ptr<TestClient> client;
};

TEST_F(PlaybackTest, ARecordingArrivesAsGsmWithItsPositionsAndEnds) {
    const int32_t id = addRecording(steppedTone(3));
    const auto reply = play(id, rCmdPlay::kRecording);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, 1);
    EXPECT_EQ(reply->live, 0);
    EXPECT_EQ(reply->id, id);
    const auto fileSize = static_cast<int32_t>(fs::file_size(recordingPath(id)));
    EXPECT_EQ(reply->totalLength, fileSize - 60);  // the data chunk after the 60-byte header
    EXPECT_EQ(reply->formatTag, 49);
    EXPECT_EQ(reply->avgBytesPerSec, 4478);
    EXPECT_EQ(reply->codecName, "GSM 6.10");
    EXPECT_EQ(reply->fileName, std::to_string(id) + ".wav");

    const auto packets = audioUntilEnd();
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.front().position, 0);
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].data.size() % 65, 0u);
        if (i == 0) continue;
        EXPECT_GT(packets[i].position, packets[i - 1].position);
        if (i + 1 < packets.size()) {
            EXPECT_EQ(packets[i].position % kGsmChunk, 0);
        }
    }
    EXPECT_LE(packets.back().position, reply->totalLength);
    const auto pcm = decodeGsm(joined(packets));
    EXPECT_NEAR(static_cast<double>(pcm.size()), 3 * 22050, 3 * 320);
    EXPECT_NEAR(pitchAt(pcm, 0.25), 400, 8);
    EXPECT_NEAR(pitchAt(pcm, 1.25), 800, 8);
    EXPECT_NEAR(pitchAt(pcm, 2.25), 1200, 8);
    EXPECT_TRUE(logHas("D* File play #" + std::to_string(id) + " for admin"));
    // Nothing plays any more: a stop sends nothing.
    client->send(rCmdPlayStop{});
    ASSERT_TRUE(client->request(cmdBannerAllowed));
    EXPECT_TRUE(client->takeAll<rRspPlayEnd>().empty());
    EXPECT_TRUE(logHas("D* Playback stop req. from admin"));
}

TEST_F(PlaybackTest, PauseHoldsTheStreamAndSeekRoundsDownToTheChunk) {
    const int32_t id = addRecording(steppedTone(4));
    ASSERT_TRUE(play(id, rCmdPlay::kRecording));
    control(3, 0);
    // Paused for longer than the whole recording lasts: it does not end.
    std::this_thread::sleep_for(5s);
    ASSERT_TRUE(client->request(cmdBannerAllowed));
    EXPECT_TRUE(client->takeAll<rRspPlayEnd>().empty());
    EXPECT_LT(client->takeAll<rRspAudio>().size(), 20u);  // at most the lead before the pause

    const int32_t wanted = 2 * 4478 + 2000;  // somewhere in the third second
    const int32_t rounded = wanted / kGsmChunk * kGsmChunk;
    control(2, wanted);
    control(4, 0);
    // The first audio after the seek starts at the rounded position.
    const auto first = client->waitFor<rRspAudio>(nullptr, kStreamWait);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->position, rounded);
    std::vector<rRspAudio> after{*first};
    for (auto& p : audioUntilEnd())
        if (p.position > rounded) after.push_back(p);
    for (size_t i = 1; i < after.size(); ++i) EXPECT_GT(after[i].position, after[i - 1].position);
    const auto pcm = decodeGsm(joined(after));
    // The stream went on from sample rounded / 65 * 320, inside the 1200 Hz second; the 1600 Hz one follows.
    const double start = rounded / 65.0 * 320 / 22050;
    ASSERT_GT(start, 2.0);
    ASSERT_LT(start, 2.5);
    EXPECT_NEAR(pitchAt(pcm, 0.05, 0.4), 1200, 10);
    EXPECT_NEAR(pitchAt(pcm, 3.0 - start + 0.2), 1600, 10);
}

TEST_F(PlaybackTest, LoopStartsAgainUntilItIsSwitchedOff) {
    const int32_t id = addRecording(steppedTone(3));
    ASSERT_TRUE(play(id, rCmdPlay::kRecording));
    control(1, 1);
    int32_t highest = 0;
    bool wrapped = false;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto& p : client->takeAll<rRspAudio>()) {
                if (p.position == 0 && highest > 0) wrapped = true;
                highest = std::max(highest, p.position);
            }
            return wrapped;
        },
        kStreamWait));
    control(1, 0);
    EXPECT_FALSE(audioUntilEnd().empty());
}

TEST_F(PlaybackTest, ANewPlayRequestEndsTheRunningOneFirst) {
    const int32_t a = addRecording(steppedTone(4));
    const int32_t b = addRecording(steppedTone(2));
    ASSERT_TRUE(play(a, rCmdPlay::kRecording));
    client->send(rCmdPlay{.id = b, .playKind = rCmdPlay::kRecording});
    ASSERT_TRUE(client->request(cmdBannerAllowed));
    int endAt = -1, playAt = -1, index = 0;
    for (const Packet& p : client->takeEverything()) {
        if (p.as<rRspPlayEnd>() && endAt < 0) endAt = index;
        if (const auto* r = p.as<rRspPlay>(); r && r->id == b) playAt = index;
        ++index;
    }
    ASSERT_GE(endAt, 0);
    ASSERT_GE(playAt, 0);
    EXPECT_LT(endAt, playAt);
    client->send(rCmdPlayStop{});
    EXPECT_TRUE(client->waitFor<rRspPlayEnd>());
}

TEST_F(PlaybackTest, AnnouncementInAnyWaveFormatIsResampledAndEncoded) {
    fs::create_directories(resFolder());
    std::ofstream(resFolder() / "Anons.res") << "raw";
    std::ofstream(resFolder() / "Bos.res") << "raw";  // its ".wav" copy is gone
    const auto tone = test::sineWave(500, 8000, 16000, 9000);
    ASSERT_TRUE(test::writeSoundFile((resFolder() / "Anons.wav").string(), SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                     8000, 1, tone));

    const auto reply = play(1, rCmdPlay::kAnnouncement);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, 1);
    EXPECT_EQ(reply->formatTag, 1);
    EXPECT_EQ(reply->avgBytesPerSec, 16000);
    EXPECT_EQ(reply->totalLength, 32000);
    EXPECT_EQ(reply->codecName, "PCM");
    EXPECT_EQ(reply->fileName, "Anons.wav");
    const auto packets = audioUntilEnd();
    ASSERT_FALSE(packets.empty());
    const auto pcm = decodeGsm(joined(packets));
    EXPECT_NEAR(static_cast<double>(pcm.size()), 2 * 22050, 2 * 320);
    EXPECT_NEAR(pitchAt(pcm, 0.5, 1.0), 500, 5);
    EXPECT_LE(packets.back().position, 32000);

    for (int32_t n : {2, 3, 0}) {  // the copy is gone; past the list; before it
        SCOPED_TRACE(n);
        const auto failed = play(n, rCmdPlay::kAnnouncement);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->result, 0);
    }
    EXPECT_TRUE(logHas("E* Kayıt çalınamadı.  ("));
}

TEST_F(PlaybackTest, MissingRecordsAndFilesFail) {
    const int32_t id = addRecording(steppedTone(1));
    fs::remove(recordingPath(id));
    for (int32_t bad : {id, 987654}) {
        const auto reply = play(bad, rCmdPlay::kRecording);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->result, 0);
        EXPECT_EQ(reply->id, bad);
    }
    const auto odd = play(1, 9);  // no such play kind
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->result, 0);
    // Nothing is playing: no end of playback was sent for any of them.
    ASSERT_TRUE(client->request(cmdBannerAllowed));
    EXPECT_TRUE(client->takeAll<rRspPlayEnd>().empty());
}

TEST_F(PlaybackTest, LiveListeningToALine) {
    FakeChannel& line = addChannel(5);
    const auto reply = play(5, rCmdPlay::kLiveLine);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, 1);
    EXPECT_EQ(reply->live, 1);
    EXPECT_EQ(reply->formatTag, -1);
    EXPECT_EQ(reply->totalLength, 0);
    EXPECT_EQ(line.listenerCount(), 1u);
    EXPECT_TRUE(logHas("D* Live play #5 for admin"));

    std::vector<uint8_t> piece(256);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i);
    line.feed(piece);
    line.feed(piece);
    const auto a = client->waitFor<rRspAudio>();
    const auto b = client->waitFor<rRspAudio>();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->data, std::string(piece.begin(), piece.end()));
    EXPECT_EQ(a->position, 0);
    EXPECT_EQ(b->position, 256);

    client->send(rCmdPlayStop{});
    EXPECT_TRUE(client->waitFor<rRspPlayEnd>());
    EXPECT_EQ(line.listenerCount(), 0u);

    // A logout and a closed connection take the listener away too.
    ASSERT_EQ(play(5, rCmdPlay::kLiveLine)->result, 1);
    ASSERT_TRUE(client->login("admin", ""));
    EXPECT_EQ(line.listenerCount(), 0u);
    ASSERT_EQ(play(5, rCmdPlay::kLiveLine)->result, 1);
    client.reset();
    EXPECT_TRUE(waitFor([&] { return line.listenerCount() == 0; }));
}

TEST_F(PlaybackTest, LiveListeningToAnUnknownLineFails) {
    addChannel(5);
    const auto reply = play(6, rCmdPlay::kLiveLine);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, 0);
    EXPECT_TRUE(logHas("D* Invalid Id passed in play request"));
}

}  // namespace
}  // namespace kovan::nettest
