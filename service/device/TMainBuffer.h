#pragma once
// The reader of one recording device. It opens the device by its FTDI serial, reads the device's byte
// stream into its receive buffer, lets its frame processor find frames, feed the channels and decode the
// signalling, and runs one command step on every poll of the device. It creates the device's channels
// once the stream is synchronised (SetChannelCount), replaces a channel whose thread failed
// (RestartChannel), and removes its channels when the device fails or is unplugged; it then ends, and the
// next device check deletes it and starts a new reader while the device is listed.
//
// A device whose bus keeps receiving while nobody reads is not given a thread: the device poller steps it
// once per batch together with the other such devices, and its channels' blocks go to the block workers.
// A device that must be pulled continuously (real USB through libftdi) has a reader thread of its own.
//
// Threads: created and deleted by the main thread (the device check, the shutdown). The reader thread (or
// the poller's, one step at a time) runs the read loop, the frame processing and the command step. Channel threads read the flag accessors and
// call RestartChannel(); connection threads call RequestDeviceAction(), RequestPlaybackStop() and
// deviceInfo(). m_channelsLock serialises SetChannelCount() and RestartChannel(); the reader thread reads
// the channel slots (atomics) without it, and only the reader thread frees channels, so a channel is never
// freed while the reader uses it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/model/TZelDevice.h"
#include "common/platform/AutoResetEvent.h"
#include "service/device/DeviceBus.h"
#include "service/device/IChannelDevice.h"
#include "service/device/IReaderContext.h"
#include "service/device/TDeviceAction.h"
#include "service/device/TDeviceCommander.h"
#include "service/device/TDeviceFlags.h"
#include "service/device/TDevicePoller.h"
#include "service/device/TFrameProcessor.h"
#include "service/device/TReceiveBuffer.h"

namespace kovan {

class TBlockWorkers;
class TChannel;
class TMainThread;

class TMainBuffer : public IChannelDevice, private IReaderContext, private IPolledDevice {
public:
    static constexpr int kMaxChannels = TFrameProcessor::kInputs;
    // The buffer is refilled when it no longer holds a frame and the next frame's mark (what judging a
    // frame needs), with one batch: a reader of its own waits until a batch of frames is waiting or the
    // batch's latency has passed since the first bytes of it came; on the poller the device is stepped
    // once per batch latency. Either way what waits is read and processed, and the channels with blocks
    // completed are handed on once per batch. Nobody listening live, a batch is 256 ms of frames (calls are
    // judged from the frames and blocks in order, so nothing is judged differently, only up to a batch
    // later). While someone listens to one of the device's inputs, batches are 16 ms, so live audio leaves
    // within a block and a batch of being heard.
    static constexpr std::size_t kMarkBytes = 2;
    static constexpr std::size_t kBatchFrames = 352;
    static constexpr std::uint32_t kBatchLatencyMs = 256;
    static constexpr std::size_t kLiveBatchFrames = 22;
    static constexpr std::uint32_t kLiveBatchLatencyMs = 16;
    // How long one poll waits while nothing comes at all (a command step runs after each).
    static constexpr std::uint32_t kIdleWaitMs = 20;
    // During a transfer to the device every poll writes a packet of it: polls then wait this long, as
    // before batching, so the transfer keeps its pace.
    static constexpr std::uint32_t kEventWaitMs = 1;
    static constexpr std::uint32_t kReadTimeoutMs = 50;
    static constexpr std::uint32_t kWriteTimeoutMs = 20;
    static constexpr std::uint32_t kInTransferSize = 16384;
    static constexpr std::uint32_t kOutTransferSize = 256;
    static constexpr auto kOpenPause = std::chrono::milliseconds(100);
    // How long removed channels are kept for the main thread to stop using them.
    static constexpr auto kRemovalWait = std::chrono::milliseconds(1500);

    // Opens the device (a failed open shows up as the first read failing) and, unless suspended, starts
    // reading it: on the poller when one is given and the bus keeps receiving, else on a thread of its own.
    // With block workers the channels have no threads; their blocks are handed to the workers.
    TMainBuffer(TMainThread& main, DeviceBus& bus, std::string ftdiSerial, bool suspended,
                TDevicePoller* poller = nullptr, TBlockWorkers* workers = nullptr);
    // Terminates the thread, waits for it and frees what is left.
    ~TMainBuffer() override;
    TMainBuffer(const TMainBuffer&) = delete;
    TMainBuffer& operator=(const TMainBuffer&) = delete;

    void resume();
    // Asks the reader to end; it removes its channels and closes the device on its way out.
    void terminate();
    // Asked to end, or ended on its own (the device check deletes such readers).
    bool terminated() const { return m_terminated.load(); }
    // The reading has stopped (asked to end, or the device failed or went): the reader is on its way out
    // and no longer counts as a device, though its channels may still be being taken down.
    bool stopped() const { return m_stopped.load() || m_terminated.load(); }

    const std::string& ftdiSerial() const { return m_ftdiSerial; }
    std::chrono::system_clock::time_point created() const { return m_created; }
    std::string deviceSerialText() const { return m_flags.deviceSerialText(); }
    // The device as clients see it, with its position in the reader list as its id.
    void deviceInfo(int position, TZelDevice& out) const;

    // IChannelDevice: what the channels read of their device.
    bool ringing() const override { return m_flags.ringing.load(); }
    bool lineCurrent() const override { return m_flags.lineCurrent.load(); }
    bool greetingRequested() const override { return m_flags.greetingRequested.load(); }
    void clearGreetingRequested() override { m_flags.greetingRequested = false; }
    bool warningActive() const override { return m_commander.warningActive(); }
    TDeviceAction action() const override { return m_commander.action(); }
    // Line 1's channel asks for the warning announcement.
    void requestWarning() override { m_commander.setAction(daWarning); }

    // Client requests (dial: daDigits with the digits; play to the line: daClientFile with a file path).
    // False while a transfer runs.
    bool RequestDeviceAction(const std::string& text, TDeviceAction action) override {
        return m_commander.RequestDeviceAction(text, action);
    }
    void RequestPlaybackStop() override { m_commander.RequestPlaybackStop(); }
    // The same, addressed through a channel (the server uses the first channel of the channel list).
    static bool RequestDeviceAction(TChannel* channel, const std::string& text, TDeviceAction action);
    static void RequestPlaybackStop(TChannel* channel);

    // Creates channels for the inputs up to `count` (then 1142) or removes those above it (then 1143, a wait
    // for the main thread of at most kRemovalWait, and the channels are freed). Reader thread.
    void SetChannelCount(int count);
    // A channel's thread ended on an exception: a new channel takes over its input. Channel thread.
    void RestartChannel(TChannel* channel);
    // The main thread has handled 1143.
    void signalRemoval() { m_removal.set(); }

    int channelCount() const { return m_channelCount.load(); }
    TChannel* channel(int index) const;
    const TDeviceCommander& commander() const { return m_commander; }

private:
    // IReaderContext
    void setChannelCount(int count) override { SetChannelCount(count); }
    IDeviceChannel* channelAt(int index) override;
    int cidType() override;
    bool listenLine() override;
    int minRecordLength() override;
    std::string greetingFile() override;
    std::string warningFile() override;
    std::string dataFolder() override;
    void setLine1Voltage(int volts) override;
    void notifyClients(int code, const std::string& text) override;
    void saveProperties(TChannelProperties& props) override;
    void logEvent(const std::string& text) override;
    void logError(const std::string& text) override;
    void logDebug(const std::string& text) override;
    std::int64_t tickMs() override;
    DeviceStatus writeDevice(std::span<const std::uint8_t> bytes) override;

    // IPolledDevice: one batch of a device on the poller.
    bool pollStep(Clock::time_point now, Clock::time_point& nextDue) override;
    void endPolling() override;

    void open();
    void closeDevice();
    void run();
    // What a reader does first, and last: log and reset; remove the channels and close the device.
    void start();
    void finish();
    void readLoop();
    void fillBuffer();
    // Processes every whole frame the buffer holds.
    void processFrames();
    void reportFailure(const std::exception& e);
    // Wakes the channels' threads for the blocks completed so far; true when someone listens to one of
    // the inputs live.
    bool deliverBatch();
    TChannel* createChannel(int index);
    // Takes the channel off the block workers and deletes it.
    void destroyChannel(TChannel* channel);
    void freeRetiredChannels();

    TMainThread& m_main;
    DeviceBus& m_bus;
    const std::string m_ftdiSerial;
    const std::chrono::system_clock::time_point m_created;
    DeviceHandle m_handle = kNoDevice;  // set by open() before the thread starts; then the reader thread's
    TDevicePoller* const m_poller;
    TBlockWorkers* const m_workers;
    bool m_polled = false;       // main thread: handed to the poller
    bool m_pollStarted = false;  // poller thread (read by the destructor after release)

    TDeviceFlags m_flags;
    TDeviceCommander m_commander;
    TFrameProcessor m_frames;                  // reader thread
    std::unique_ptr<TReceiveBuffer> m_buffer;  // reader thread
    int m_firstInput = 0;                      // reader thread: the input handed over first next batch
    AutoResetEvent m_removal;                  // set by the main thread after 1143

    std::mutex m_channelsLock;
    std::array<std::atomic<TChannel*>, kMaxChannels> m_channels{};  // written under m_channelsLock
    std::atomic<int> m_channelCount{0};                             // written under m_channelsLock
    std::vector<TChannel*> m_retired;                               // guarded by m_channelsLock
    std::atomic<bool> m_hasRetired{false};

    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_stopped{false};
    std::jthread m_thread;  // last: starts once everything it uses exists
};

}  // namespace kovan
