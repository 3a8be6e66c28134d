#include <gtest/gtest.h>

#include "tools/devsim/Spandsp.h"

#include <string>
#include <vector>

#include "tools/devsim/AudioConvert.h"
#include "tools/devsim/CallerIdBurst.h"

namespace kovan::devsim {
namespace {

struct Received {
    adsi_rx_state_t* rx = nullptr;
    std::vector<std::string> numbers;
};

void onMessage(void* user, const std::uint8_t* msg, int len) {
    auto* received = static_cast<Received*>(user);
    int pos = -1;
    for (;;) {
        std::uint8_t type = 0;
        const std::uint8_t* body = nullptr;
        int fieldLength = 0;
        pos = adsi_next_field(received->rx, msg, len, pos, &type, &body, &fieldLength);
        if (pos <= 0) {
            break;
        }
        if (body != nullptr && (type == CLIP_CALLER_NUMBER || type == CLIP_DTMF_C_CALLER_NUMBER)) {
            received->numbers.emplace_back(reinterpret_cast<const char*>(body), static_cast<std::size_t>(fieldLength));
        }
    }
}

// What the service does with line audio: A-law 22050 Hz -> linear -> 8000 Hz -> ADSI receiver.
std::vector<std::string> decode(const std::vector<std::uint8_t>& alaw, int standard) {
    const auto linear = AudioConvert::fromAlaw(alaw);
    auto narrow = AudioConvert::resample(linear, AudioConvert::kDeviceRate, 8000);
    narrow.resize(narrow.size() + 4000, 0);
    Received received;
    received.rx = adsi_rx_init(nullptr, standard, onMessage, &received);
    adsi_rx(received.rx, narrow.data(), static_cast<int>(narrow.size()));
    adsi_rx_free(received.rx);
    return received.numbers;
}

TEST(CallerIdBurst, DecodesAfterTheDevicePath) {
    const struct {
        CallerIdBurst::Kind kind;
        int standard;
        const char* digits;
    } cases[] = {
        {CallerIdBurst::Kind::Fsk, ADSI_STANDARD_CLIP, "05321234567"},
        {CallerIdBurst::Kind::Fsk, ADSI_STANDARD_CLIP, "112"},
        {CallerIdBurst::Kind::Dtmf, ADSI_STANDARD_CLIP_DTMF, "02165550199"},
        {CallerIdBurst::Kind::Dtmf, ADSI_STANDARD_CLIP_DTMF, "7"},
    };
    for (const auto& c : cases) {
        const auto burst = CallerIdBurst::make(c.kind, c.digits);
        ASSERT_TRUE(burst.has_value()) << c.digits;
        EXPECT_EQ(decode(*burst, c.standard), std::vector<std::string>{c.digits}) << c.digits;
    }
}

}  // namespace
}  // namespace kovan::devsim
