#pragma once
// Finds frames in a device's byte stream and acts on them: hands each input's samples to its channel and
// decodes the slot data beside the audio (line-1 characters, voltage, device serial, firmware, the
// microphone-side flags and the status bits with their button rules).
//
// Stream layout, one frame:
//   0,1   "KV" in any letter case (K or k, then V or v)
//   2     bits 0..4: slot number 0..31, one up per frame; bits 5..7 ignored
//   3     the slot's data byte
//   4..   16 samples of each of the N inputs, interleaved: sample k of input c at 4 + k*N + c (8-bit A-law)
// N is 2, so a frame is 36 bytes. Until the first frame is found the frame length counts as 4. A frame is
// accepted when it starts with the mark and, once the inputs are known, the next frame one frame length
// further starts with the mark as well; otherwise the stream is searched byte by byte.
//
// The first accepted frame only fixes the frame length and is skipped; the second creates the channels
// (through the context) and is then processed like every later one.
//
// Threads: the reader thread only (tests, the fuzz target and the benchmark drive it directly). The
// per-frame path does not allocate.

#include <cstddef>
#include <cstdint>
#include <span>

#include "service/device/IReaderContext.h"
#include "service/device/TDeviceCommander.h"
#include "service/device/TDeviceFlags.h"

namespace kovan {

class TFrameProcessor {
public:
    static constexpr std::size_t kHeaderSize = 4;
    static constexpr int kInputs = 2;
    static constexpr std::size_t kSamplesPerInput = 16;
    static constexpr std::size_t kFrameSize = kHeaderSize + kSamplesPerInput * kInputs;  // 36
    static constexpr std::size_t kUnsyncedFrameLength = 4;
    static constexpr std::size_t kMaxNumberLength = 25;
    // Status frames the microphone button must be held to switch manual recording.
    static constexpr int kMicButtonFrames = 11;
    // The answering-machine button switches when released after more status frames than this.
    static constexpr int kTamButtonFrames = 10;
    static constexpr int kDefaultMinRecordSeconds = 3;

    TFrameProcessor(IReaderContext& context, TDeviceFlags& flags, TDeviceCommander& commander);

    // Back to an unsynchronised stream (frame length 4, inputs unknown, channels not ready, no active
    // inputs).
    void restart();
    // The device was (re)opened: channels must be created again from the stream.
    void clearChannelsReady() { m_channelsReady = false; }

    // Processes one frame at the start of `unread`, or searches past bytes that do not start one. Returns
    // how far the read position moves on: 0 when more bytes are needed to judge (or when the frame is to be
    // processed again because it just created the channels); after the first frame it may be more than
    // unread.size(), the rest of that frame being skipped when it arrives.
    std::size_t processFrame(std::span<const std::uint8_t> unread);
    // Processes a whole stream given in one piece; returns how many bytes at its end were left unprocessed.
    std::size_t feed(std::span<const std::uint8_t> bytes);

    std::size_t frameLength() const { return m_frameLength; }
    int activeInputs() const { return m_activeInputs; }
    bool channelsReady() const { return m_channelsReady; }
    int lastSlot() const { return m_lastSlot; }

private:
    bool accepted(std::span<const std::uint8_t> bytes, std::size_t position) const;
    void handleSlot(std::uint8_t slot, std::uint8_t data);
    void slotCharacter(char c);
    void microphoneFlags(std::uint8_t bits);
    void processStatus(std::uint8_t bits);
    void lineCut(bool cut);
    void microphoneButton(bool held);
    void answeringMachineButton(bool held);

    IReaderContext& m_context;
    TDeviceFlags& m_flags;
    TDeviceCommander& m_commander;

    std::size_t m_frameLength = kUnsyncedFrameLength;
    int m_activeInputs = 0;  // channels created for this device
    bool m_channelsReady = false;
    int m_lastSlot = 0;
    int m_micButtonCount = 0;         // consecutive status frames with bit 2
    int m_tamButtonCount = 0;         // consecutive status frames with bit 3
    std::int64_t m_manualOnTick = 0;  // when the microphone button switched manual recording on; 0 = not
};

}  // namespace kovan
