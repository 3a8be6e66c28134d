#pragma once
// One input of a recording device: input 1 is the telephone line, input 2 the microphone. The channel
// owns the input's audio ring and a thread that takes the ring's blocks one by one and decides for each
// whether the input is "on" (by its start method: line current, line voltage, voice level or manual),
// starting, splitting and stopping recordings through the recording file handler. While the input is on
// it expands the block's A-law samples and feeds its two encoders: the recording encoder writes 1024-byte
// chunks into the stream the file handler attached, the live encoder sends 256-byte chunks to the clients
// listening live. On line 1 it also feeds the caller-ID decoder while the line is on hook, follows ringing
// through the pauses of a ring cadence (a call answered between two rings is the incoming call it rings
// for), files unanswered identified callers and asks the device for the warning announcement.
//
// It works on the input's settings item of the channel property list (found, or created with the
// defaults, when the channel is created) and keeps the input's live state in it, publishing every change
// to the main thread (1138, 1139). When its thread ends (the device went, the channel was removed, or an
// exception) a running recording is finished and stored like any call that ends; after an exception the
// error handler (the device's RestartChannel) puts a new channel in its place.
//
// Threads:
// - the channel thread does all the block work, StartCall/StopCall and the caller-number event, holding
//   the ring lock for each block; the file handler calls AttachRecordingStream/DetachRecordingStream back
//   from inside StartRecording/FinishRecording on this thread. m_recordingStream and m_recordingEncoder
//   belong to it (and to the destructor once it has ended).
// - the device reader appends samples and calls OnRingChange() under the ring lock; its slot-0 changes go
//   through the properties' live-state lock.
// - connection threads add and remove live listeners (m_listenerLock guards the listener list and the
//   live encoder, and is held while live audio is sent) and set the played-to-line state (m_playLock).
// - the main thread and connection threads read properties() and name().

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/audio/CodecRegistry.h"
#include "common/model/TChannelProperties.h"
#include "service/channel/TAudioRing.h"
#include "service/channel/TBlockWorkers.h"
#include "service/channel/TChannelEncoder.h"
#include "service/device/IChannelDevice.h"
#include "service/device/IDeviceChannel.h"
#include "service/host/ServiceSeams.h"
#include "service/net/IListenableChannel.h"
#include "service/storage/IPlayToLineChannel.h"
#include "service/storage/IRecordingChannel.h"

namespace kovan {

class ILiveAudioSink;
class TCallerIdDecoder;
class TMainThread;

// How a channel is run. (Outside TChannel: a nested struct with member defaults cannot be a default
// argument of its enclosing class's constructor.)
struct TChannelOptions {
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // False: no thread is started; the owner hands the blocks over with TChannel::processReadyBlocks()
    // (tests drive a channel block by block this way) and the destructor does the thread's ending.
    bool threaded = true;
    // Empty: the system clock.
    Clock clock;
    // The codec manager the encoders open on; null: the file handler's, else the installed one.
    const audio::CodecRegistry* codecs = nullptr;
};

class TChannel : public ILiveChannel,
                 public IDeviceChannel,
                 public IRecordingChannel,
                 public IListenableChannel,
                 public IPlayToLineChannel,
                 public IBlockWork {
public:
    // Called on the channel's thread when it ended on an exception: the device replaces the channel.
    using ErrorHandler = std::function<void(TChannel*)>;
    using Clock = TChannelOptions::Clock;

    // Blocks the current and voltage methods need before a recording starts (more than this many) ...
    static constexpr int kOnBlocks = 10;
    // ... and the consecutive blocks without the condition that end it (the ones before are muted).
    static constexpr int kOffBlocks = 16;
    // Blocks per second of voice hold (IDLETIME is in seconds).
    static constexpr int kVoiceHoldBlocksPerSecond = 25;
    // A voltage at or below this is a line without voltage, not an off-hook line.
    static constexpr int kMinOffHookVoltage = 2;
    static constexpr std::size_t kRecordingChunk = 1024;
    static constexpr std::size_t kLiveChunk = 256;
    // Longest caller number taken from the decoder.
    static constexpr std::size_t kMaxCallerNumber = 24;
    // Samples per second of the line audio, for times counted in blocks.
    static constexpr int kSampleRate = 22050;

    using Options = TChannelOptions;

    // Finds or creates the settings of input `input` of the device with FTDI serial `ftdiSerial`, copies
    // their ID into the live state and starts the thread. `device` may be null (a channel without a
    // reader: no line flags, no device requests).
    TChannel(IChannelDevice* device, TMainThread& main, int input, const std::string& ftdiSerial,
             ErrorHandler onError = nullptr, Options options = {});
    // Wakes and stops the thread and waits for it (a running recording is finished on the way), then drops
    // the live listeners.
    ~TChannel() override;
    TChannel(const TChannel&) = delete;
    TChannel& operator=(const TChannel&) = delete;

    // Asks the thread to end without waiting for it.
    void terminate();
    // The channel's work has ended (thread end or an exception); it processes no more blocks.
    bool ended() const { return m_ended.load(); }

    // Without a thread (Options::threaded false): processes every complete block of the ring on the
    // calling thread, exactly as the thread would. False once the channel's work has ended (an exception
    // ends it as it ends the thread).
    bool processReadyBlocks();

    // ILiveChannel, IDeviceChannel, IRecordingChannel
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
    void batchDelivered() override { m_ring.notifyReady(); }
    // A block waits to be processed (the reader then hands the channel to the block workers).
    bool hasReadyBlocks() const { return m_ring.blockReady(); }
    // IBlockWork: a block worker's turn (a channel without a thread).
    void processBlocks() override { processReadyBlocks(); }
    bool listenedLive() override { return listenerCount() > 0; }

    // IRecordingChannel
    void AttachRecordingStream(int mode, std::shared_ptr<RecordingStream> stream) override;
    void DetachRecordingStream() override;
    void storeEndTime(double endTime) override;
    std::string excludedTime() const override;
    bool segmentContinued() const override { return m_segmentContinued.load(); }
    void setSegmentContinued(bool continued) override { m_segmentContinued = continued; }
    int32_t segmentNumber() const override { return m_segmentNumber.load(); }
    void setSegmentNumber(int32_t number) override { m_segmentNumber = number; }
    int32_t firstSegmentRecordId() const override { return m_firstSegmentRecordId.load(); }
    void setFirstSegmentRecordId(int32_t id) override { m_firstSegmentRecordId = id; }

    // IListenableChannel: the first listener opens the live encoder (and may throw its KytException, the
    // listener staying listed); every added listener tells the clients 97 with the channel id.
    void addListener(ILiveAudioSink& sink) override;
    void removeListener(ILiveAudioSink& sink) override;

    // IPlayToLineChannel
    bool requestDeviceAction(const std::string& text, int action) override;
    void requestPlaybackStop() override;
    void setExcludedTime(const std::string& text) override;
    std::chrono::system_clock::time_point playbackStart() const override;
    void setPlaybackStart(std::chrono::system_clock::time_point start) override;

    // A call begins (fresh) or a split call goes on in a new segment (continuation).
    void StartCall(bool continuation);
    // A call ends, or (continuation) its current segment ends to be followed by StartCall(true).
    void StopCall(bool continuation);
    // Name, note and number emptied, marks cleared, then published.
    void ClearCall();

    IChannelDevice* device() const { return m_device; }
    int input() const { return m_input; }
    TAudioRing& ring() { return m_ring; }
    bool announcementPending() const { return m_announcementPending.load(); }
    // A ringing call is under way: from the first ring until the call is answered or no ring has come for
    // the ring hold ([Defaults] RingHoldSeconds).
    bool lineRinging();
    // Blocks of line audio that make `seconds` (rounded up).
    static int blocksOf(int seconds);
    std::size_t listenerCount() const;
    bool recordingEncoderOpen() const { return m_recordingEncoder.isOpen(); }
    bool liveEncoderOpen() const;

    // The settings a new input starts with.
    static std::unique_ptr<TChannelProperties> defaultProperties(const std::string& ftdiSerial, int input);

private:
    TChannelProperties* findOrCreateProperties(const std::string& ftdiSerial);
    std::chrono::system_clock::time_point now() const { return m_clock(); }
    void run(std::stop_token stop);
    // Takes, processes and releases the oldest complete block under the ring lock.
    void processOneBlock();
    // The channel's work ends: a running recording is stopped and stored, the encoders go; after a
    // failure it is logged and the error handler runs.
    void endWork(const std::string* failure);
    void updateLevels(int level);
    // The call logic and the audio path of one block, ring lock held.
    void processBlock(TAudioRing::Block& block, int level);
    // Whether the start method finds the input on for this block; sets m_muted and voiceStart.
    bool decideOn(int level, bool isRecording, bool& voiceStart);
    bool hysteresis(bool candidate, int& onCount, int& offCount, bool isRecording);
    int voltage() const;
    void onCallerNumber(const std::string& number);
    // A caller number applied to the ringing call by the usual rules.
    void callerNumberWhileRinging(const std::string& number);
    // Per block on line 1: the ring hold, the age of a caller number heard before ringing, and whether the
    // decoder listens (the line is on hook).
    void followLine();
    // No ring for the ring hold: an unanswered call is filed when its caller is known.
    void ringingEnded();
    void feedDecoder(std::span<const std::uint8_t> codes);
    void sendAudio(TAudioRing::Block& block, bool lastSampleOnly);
    void writeRecordingChunk(std::span<const std::uint8_t> chunk);
    void sendLiveChunk(std::span<const std::uint8_t> chunk);
    const audio::CodecRegistry& codecs() const;
    void notifyClients(int code, const std::string& text);

    IChannelDevice* const m_device;
    TMainThread& m_main;
    const int m_input;
    const ErrorHandler m_onError;
    const Clock m_clock;
    const audio::CodecRegistry* const m_codecs;  // null: the file handler's (or the installed) one

    TChannelProperties* m_properties = nullptr;  // owned by the channel property list, or by m_ownProperties
    std::unique_ptr<TChannelProperties> m_ownProperties;  // only when the list refused the new item

    // Call logic: the channel thread's, under the ring lock.
    int m_voiceHold = 0;  // blocks left before the voice method turns off
    int m_voltageOn = 0;  // hysteresis of the voltage method
    int m_voltageOff = 0;
    int m_currentOn = 0;  // hysteresis of the current method
    int m_currentOff = 0;
    bool m_muted = false;  // this block is recorded as near-silence (the line is going off)
    // A block found the line idle since the channel began. Until then a call that starts is the one the
    // line was in when the service last stopped, and it keeps that call's type and number.
    bool m_lineSeenIdle = false;
    std::chrono::system_clock::time_point m_segmentStart{};  // start of the current segment
    std::atomic<bool> m_announcementPending{false};  // the warning announcement was asked for this call;
                                                     // cleared by the reader when the caller hangs up
    std::atomic<bool> m_decoderFeeding{false};       // the line is on hook and the decoder listens

    // Ringing and caller ID, under the ring lock (reader thread: OnRingChange; channel thread: blocks).
    const int m_ringHoldBlocks;      // [Defaults] RingHoldSeconds in blocks
    const int m_callerIdHoldBlocks;  // [Defaults] CallerIdHoldSeconds in blocks
    bool m_ringSignal = false;       // the device's ring signal as last reported
    bool m_ringingCall = false;      // a ringing call is under way (see lineRinging())
    int m_blocksSinceRing = 0;       // blocks since the ring signal went off, while m_ringingCall
    std::string m_heardCaller;       // caller number heard while the line did not ring, for the next ringing
    int m_heardCallerAge = 0;        // blocks since m_heardCaller was heard
    std::atomic<bool> m_ended{false};

    // Segments of a split call; read and set by the file handler from inside FinishRecording.
    std::atomic<int32_t> m_firstSegmentRecordId{0};
    std::atomic<int32_t> m_segmentNumber{0};
    std::atomic<bool> m_segmentContinued{false};

    mutable std::mutex m_playLock;  // guards m_excludedTime and m_playbackStart
    std::string m_excludedTime = IRecordingChannel::kNoExcludedTime;
    std::chrono::system_clock::time_point m_playbackStart{};

    // Recording output: the channel thread's.
    int m_attachMode = 0;
    std::shared_ptr<RecordingStream> m_recordingStream;
    TChannelEncoder m_recordingEncoder;

    mutable std::mutex m_listenerLock;         // guards m_listeners and m_liveEncoder
    std::vector<ILiveAudioSink*> m_listeners;  // TChannelConsumerList: in the order they were added
    TChannelEncoder m_liveEncoder;

    std::unique_ptr<TCallerIdDecoder> m_decoder;  // line 1 only; used under the ring lock
    TAudioRing m_ring;
    std::jthread m_thread;  // last: starts once everything it uses exists
};

}  // namespace kovan
