/*
 * Test doubles for a device reader's frame processor and command step: a channel and a reader
 * context that take in what the reader passes them and keep it in public fields for tests to
 * inspect. The context owns its channels and builds or trims them in setChannelCount, numbering
 * each from its position. Settings that the context reports back come straight from fields a test
 * sets beforehand. Writes, notices, saved properties and log lines pile up in vectors in call
 * order, and a test can make writes or notices fail on demand.
 */
#pragma once
// Stand-ins for what surrounds a device reader's frame processor and command step: channels that record
// what the reader hands them, and a context that records notices, saves, log lines and device writes.

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "service/device/IReaderContext.h"

namespace kovan::test {

class FakeChannel : public IDeviceChannel {
public:
    // Input 1 gets the line-current record type and every other input gets manual, so the first
    // channel acts as the phone line and the second as the microphone.
    explicit FakeChannel(int input) {
        props.CH_NUMBER = input;
        props.setDeviceId("KV000001");
        props.RECORD_TYPE = input == 1 ? TChannelProperties::rtLineCurrent : TChannelProperties::rtManual;
        props.CONTROL = 1;
        props.TRCOUNT = 2;
        props.TS_DURATION = 30;
    }

    TChannelProperties& properties() override { return props; }
    // Takes exactly 16 samples, one every `stride` bytes, so the caller's buffer must hold at
    // least 15 * stride + 1 bytes.
    void appendSamples(const std::uint8_t* audio, std::size_t stride) override {
        for (std::size_t k = 0; k < 16; ++k) samples.push_back(audio[k * stride]);
    }
    // The two counters let a test tell a number change apart from a plain state publish.
    void PublishState(bool numberChanged) override { (numberChanged ? numberPublishes : statePublishes)++; }
    void MissedCallCheck() override { ++missedChecks; }
    void OnRingChange(bool ringing) override { ringChanges.push_back(ringing); }
    bool recording() override { return isRecording; }
    void clearAnnouncementPending() override { announcementPending = false; }

    std::string digits() const { return props.liveState().digits; }

    TChannelProperties props;
    std::vector<std::uint8_t> samples;
    int statePublishes = 0;
    int numberPublishes = 0;
    int missedChecks = 0;
    std::vector<bool> ringChanges;
    bool isRecording = false;
    // Starts true so that a test can see whether the code under test cleared it.
    bool announcementPending = true;
};

class FakeReaderContext : public IReaderContext {
public:
    // Each new channel gets the input number of its position plus one, so the first is the line
    // and the second the microphone. Shrinking removes channels from the end, and a count of 0 or
    // less empties the list.
    void setChannelCount(int count) override {
        ++channelCountCalls;
        while (static_cast<int>(channels.size()) < count)
            channels.push_back(std::make_unique<FakeChannel>(static_cast<int>(channels.size()) + 1));
        while (static_cast<int>(channels.size()) > count) channels.pop_back();
    }
    IDeviceChannel* channelAt(int index) override {
        // Gives null for any index outside the current channels rather than failing.
        return index >= 0 && index < static_cast<int>(channels.size()) ? channels[index].get() : nullptr;
    }
    // Both accessors throw through at() when fewer channels exist than they need.
    FakeChannel& line() { return *channels.at(0); }
    FakeChannel& mic() { return *channels.at(1); }

    int cidType() override { return cid; }
    bool listenLine() override { return listen; }
    int minRecordLength() override { return minRecord; }
    std::string greetingFile() override { return tsFile; }
    std::string warningFile() override { return warningName; }
    std::string dataFolder() override { return folder; }

    void setLine1Voltage(int volts) override { voltage = volts; }
    void notifyClients(int code, const std::string& text) override {
        // Throws before recording anything, so a failed notice never shows up in notices.
        if (throwOnNotify) throw std::runtime_error("notice failed");
        notices.emplace_back(code, text);
    }
    // Keeps a text snapshot, so later changes to the properties do not alter what was saved.
    void saveProperties(TChannelProperties& props) override { saved.push_back(props.toText()); }
    void logEvent(const std::string& text) override { events.push_back(text); }
    void logError(const std::string& text) override { errors.push_back(text); }
    void logDebug(const std::string& text) override { debugs.push_back(text); }
    std::int64_t tickMs() override { return tick; }
    DeviceStatus writeDevice(std::span<const std::uint8_t> bytes) override {
        writes.emplace_back(bytes.begin(), bytes.end());
        return writeStatus;
    }

    // Codes of the notices sent so far.
    std::vector<int> noticeCodes() const {
        std::vector<int> codes;
        for (const auto& n : notices) codes.push_back(n.first);
        return codes;
    }

    std::vector<std::unique_ptr<FakeChannel>> channels;
    int channelCountCalls = 0;
    int cid = 0;
    bool listen = false;
    int minRecord = 0;
    std::string tsFile;
    std::string warningName;
    std::string folder;
    // Stays -1 until setLine1Voltage is called.
    int voltage = -1;
    bool throwOnNotify = false;
    std::vector<std::pair<int, std::string>> notices;
    std::vector<std::string> saved;
    std::vector<std::string> events;
    std::vector<std::string> errors;
    std::vector<std::string> debugs;
    // The clock stands still unless a test changes it.
    std::int64_t tick = 1000;
    std::vector<std::vector<std::uint8_t>> writes;
    DeviceStatus writeStatus = DeviceStatus::Ok;
};

}  // namespace kovan::test
