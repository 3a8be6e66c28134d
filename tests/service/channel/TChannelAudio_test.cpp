// A channel's audio path: live listeners and their encoder, the 97 notice, the 256-byte live chunks and
// their send errors, muted blocks as samples of 8, and the recording file as the encoding of exactly the
// blocks of the call.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/protocol/PacketTypes.h"
#include "support/AudioSignals.h"
#include "tests/service/channel/ChannelTestSupport.h"

namespace kovan {
namespace {

using channeltest::CapturingSink;
using channeltest::ChannelFixture;

class ChannelAudio : public ChannelFixture {};

TEST_F(ChannelAudio, ListenersHearTheInputOnlyWhileItIsOn) {
    auto mic = makeChannel(2);
    CapturingSink first, second;
    // Added while idle: the live encoder opens and the clients are told, but nothing flows yet.
    mic->addListener(first);
    EXPECT_TRUE(mic->liveEncoderOpen());
    const auto sent = home->server().sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::make_pair(int{cmdPlayRestart}, std::to_string(mic->properties().id())));
    mic->addListener(second);
    EXPECT_EQ(mic->listenerCount(), 2u);
    ASSERT_TRUE(blocks(*mic, 20, tone()));
    EXPECT_TRUE(first.bytes().empty());

    mic->properties().MANUALREC = 1;
    const std::size_t start = blockCount();
    ASSERT_TRUE(blocks(*mic, 60, tone()));
    std::vector<std::int16_t> pcm;
    appendPcm(pcm, start, start + 60);
    const std::vector<std::uint8_t> expected = channeltest::encoded(pcm);
    // Both listeners, in 256-byte chunks, the encoding of the call's blocks up to the last whole chunk.
    for (const CapturingSink* sink : {&first, &second}) {
        for (std::size_t size : sink->sizes()) EXPECT_EQ(size, TChannel::kLiveChunk);
        const auto bytes = sink->bytes();
        ASSERT_EQ(bytes.size(), (expected.size() - 1) / TChannel::kLiveChunk * TChannel::kLiveChunk);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin()));
    }

    // A connection that is not listed changes nothing; the last one to go closes the encoder.
    CapturingSink stranger;
    mic->removeListener(stranger);
    EXPECT_EQ(mic->listenerCount(), 2u);
    mic->removeListener(first);
    const std::size_t heard = first.bytes().size();
    EXPECT_TRUE(mic->liveEncoderOpen());
    mic->removeListener(second);
    EXPECT_EQ(mic->listenerCount(), 0u);
    EXPECT_FALSE(mic->liveEncoderOpen());
    ASSERT_TRUE(blocks(*mic, 20, tone()));
    EXPECT_EQ(first.bytes().size(), heard);
}

TEST_F(ChannelAudio, ACallOpensTheLiveEncoderForItsListenersAndClosesItAtTheEnd) {
    auto line = makeChannel(1);
    CapturingSink sink;
    line->addListener(sink);
    // A call that ends frees the live encoder although the listener stays.
    device.current = true;
    ASSERT_TRUE(blocks(*line, 11, tone()));
    device.current = false;
    ASSERT_TRUE(blocks(*line, 16));
    EXPECT_FALSE(line->liveEncoderOpen());
    EXPECT_EQ(line->listenerCount(), 1u);
    // The next call opens it again for the listener, and the listener hears that call from its start.
    const std::size_t before = sink.bytes().size();
    device.current = true;
    ASSERT_TRUE(blocks(*line, 10, tone()));
    const std::size_t start = blockCount();
    ASSERT_TRUE(blocks(*line, 30, tone()));
    EXPECT_TRUE(line->liveEncoderOpen());
    std::vector<std::int16_t> pcm;
    appendPcm(pcm, start, start + 30);
    const auto expected = channeltest::encoded(pcm);
    const auto bytes = sink.bytes();
    ASSERT_GT(bytes.size(), before);
    EXPECT_TRUE(
        std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(before), bytes.end(), expected.begin()));
    // 97 for the listener and once per call.
    EXPECT_EQ(sentCount(cmdPlayRestart), 3);
}

TEST_F(ChannelAudio, AMutedBlockReachesTheEncodersAs640SamplesOf8) {
    auto line = makeChannel(1);
    CapturingSink sink;
    line->addListener(sink);
    device.current = true;
    ASSERT_TRUE(blocks(*line, 11, tone()));
    device.current = false;
    // The tone goes on, but the line is going: 15 muted blocks, then the call ends.
    ASSERT_TRUE(blocks(*line, 16, tone()));
    std::vector<std::int16_t> pcm;
    appendPcm(pcm, 10, 11);
    appendPcm(pcm, 11, 26, true);
    ASSERT_EQ(std::count(pcm.begin() + 640, pcm.end(), TAudioRing::kMutedSample), 15 * 640);
    const auto expected = channeltest::encoded(pcm);
    const auto stored = records();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(channeltest::gsmData(recordingPath(stored[0])) == expected);
    const auto live = sink.bytes();
    ASSERT_FALSE(live.empty());
    EXPECT_TRUE(std::equal(live.begin(), live.end(), expected.begin()));
    // The file plays back as the tone, then near silence.
    const test::SoundFile decoded = test::readSoundFile(recordingPath(stored[0]));
    ASSERT_TRUE(decoded.ok);
    ASSERT_GE(decoded.samples.size(), 16u * 640);
    EXPECT_GT(test::maxAbs(std::span(decoded.samples).first(640)), 2000);
    EXPECT_LT(test::maxAbs(std::span(decoded.samples).subspan(3 * 640, 12 * 640)), 100);
}

TEST_F(ChannelAudio, AFailingListenerIsLoggedAndTheOthersStillHear) {
    class Broken : public ILiveAudioSink {
    public:
        void sendLiveAudio(std::span<const std::uint8_t>) override {
            throw std::runtime_error("bağlantı koptu");
        }
    } broken;
    auto mic = makeChannel(2);
    CapturingSink good;
    mic->addListener(broken);
    mic->addListener(good);
    mic->properties().MANUALREC = 1;
    ASSERT_TRUE(blocks(*mic, 20, tone()));
    EXPECT_FALSE(good.bytes().empty());
    EXPECT_TRUE(home->waitForLog("E* " + mic->name() + " Stream write Exception(2) bağlantı koptu"));
    mic->removeListener(broken);
    mic->removeListener(good);
}

}  // namespace
}  // namespace kovan
