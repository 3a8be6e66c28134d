#pragma once
// One input of a recording device: input 1 is the telephone line, input 2 the microphone. The channel
// owns the input's audio ring and a thread that takes the ring's blocks, measures each block's level for
// the live view and hands the block on to the call logic. It works on the input's settings item of the
// channel property list (found, or created with the defaults, when the channel is created) and keeps the
// input's live state in it, publishing every change to the main thread (1138, 1139).
//
// The call logic (start methods, hysteresis, start/stop/split of recordings) and the audio encoders join
// at processBlock(); until then a channel measures, publishes and releases its blocks, and files missed
// calls that its device reports.
//
// Threads: created and freed by its device reader (the reader thread, or the main thread at shutdown);
// appendSamples(), OnRingChange() and the slot-0 changes come from the reader thread; the block work runs
// on the channel's own thread under the ring lock; properties() and name() are read by the main thread and
// connection threads. The live state is changed only through the properties' live-state lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/model/TChannelProperties.h"
#include "service/channel/TAudioRing.h"
#include "service/device/IDeviceChannel.h"
#include "service/host/ServiceSeams.h"

namespace kovan {

class TMainBuffer;
class TMainThread;

class TChannel : public ILiveChannel, public IDeviceChannel {
public:
    // Called on the channel's thread when it ended on an exception: the device replaces the channel.
    using ErrorHandler = std::function<void(TChannel*)>;

    // Finds or creates the settings of input `input` of the device with FTDI serial `ftdiSerial`, copies
    // their ID into the live state and starts the thread. `device` may be null (a channel without a reader,
    // in tests).
    TChannel(TMainBuffer* device, TMainThread& main, int input, const std::string& ftdiSerial,
             ErrorHandler onError = nullptr);
    // Wakes and stops the thread and waits for it.
    ~TChannel() override;
    TChannel(const TChannel&) = delete;
    TChannel& operator=(const TChannel&) = delete;

    // Asks the thread to end without waiting for it.
    void terminate();

    // ILiveChannel
    TChannelProperties& properties() override { return *m_properties; }
    std::string name() const override { return m_properties->displayName(); }

    // IDeviceChannel
    void appendSamples(const std::uint8_t* audio, std::size_t stride) override {
        m_ring.append(audio, stride);
    }
    void PublishState(bool numberChanged) override;
    void MissedCallCheck() override;
    void OnRingChange(bool ringing) override;
    bool recording() override;
    void clearAnnouncementPending() override { m_announcementPending = false; }

    // Name, note and number emptied, marks cleared, then published.
    void ClearCall();

    TMainBuffer* device() const { return m_device; }
    int input() const { return m_input; }
    TAudioRing& ring() { return m_ring; }
    bool announcementPending() const { return m_announcementPending.load(); }

    // The settings a new input starts with.
    static std::unique_ptr<TChannelProperties> defaultProperties(const std::string& ftdiSerial, int input);

private:
    TChannelProperties* findOrCreateProperties(const std::string& ftdiSerial);
    void run(std::stop_token stop);
    void updateLevels(int level);
    // The work on one block, ring lock held. This is where the call logic and the encoders join: they
    // decide "on" for the block, start, split and stop recordings, and take linear samples through
    // block.expand(muted). For now only the level is measured (by the caller).
    void processBlock(TAudioRing::Block& block, int level);

    TMainBuffer* const m_device;
    TMainThread& m_main;
    const int m_input;
    const ErrorHandler m_onError;

    TChannelProperties* m_properties = nullptr;  // owned by the channel property list, or by m_ownProperties
    std::unique_ptr<TChannelProperties> m_ownProperties;  // only when the list refused the new item
    std::atomic<bool> m_announcementPending{false};       // the warning announcement was asked for this call

    TAudioRing m_ring;
    std::jthread m_thread;  // last: starts once everything it uses exists
};

}  // namespace kovan
