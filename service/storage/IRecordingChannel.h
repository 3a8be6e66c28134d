#pragma once
// What the recording file handler needs from a channel that records. TChannel implements it; the file
// handler knows channels only through it.
//
// Threads: the channel calls TFileHandler::StartRecording and FinishRecording from its own thread, one
// recording at a time, and the file handler calls back into the channel from inside those calls (under
// the file handler's lock, on the channel's thread). properties() is shared with other threads; the
// TChannelProperties object makes its fields safe for that.

#include <cstdint>
#include <memory>
#include <string>

#include "common/model/TChannelProperties.h"

namespace kovan {

class RecordingStream;

class IRecordingChannel {
public:
    // Attach mode of a recording stream; 0 means none is attached.
    static constexpr int kAttachRecording = 4;
    // Excluded time while nothing was played to the line during the call.
    static constexpr const char* kNoExcludedTime = "00:00:00";

    virtual ~IRecordingChannel() = default;

    // The line's settings and live state. Used here: the item's id (the record's CH_ID), CH_NUMBER
    // (2 = microphone input), CallFlag, and in the live state the digits text ("+" first for a call the
    // line made, "-" for one it received), answeredByMachine (byte 792), marked (byte 793) and the start
    // time of the current recording (startTime, an OLE date).
    virtual TChannelProperties& properties() = 0;

    // Makes `stream` the recording target with `mode` (kAttachRecording) and opens the recording encoder,
    // whose output goes into the stream in 1024-byte chunks. Throws (KytException) when the encoder cannot
    // be opened; the channel then keeps no stream attached. The file handler owns the recording: the
    // channel keeps the stream only to write into it and to name it in FinishRecording.
    virtual void AttachRecordingStream(int mode, std::shared_ptr<RecordingStream> stream) = 0;
    // Attach mode 0 and no stream; logs "Detaching nil stream." at the error level when none was attached.
    virtual void DetachRecordingStream() = 0;

    // Keeps the end time of the recording (an OLE date) in the live state (its sent-at time).
    virtual void storeEndTime(double endTime) = 0;
    // Time a recording was played to the line during this call, "hh:nn:ss"; kNoExcludedTime otherwise.
    virtual std::string excludedTime() const = 0;

    // A long call split into segments: the flag is set once the call has been split, the number counts
    // the segments from 0, and the first segment's record id links the later ones to it.
    virtual bool segmentContinued() const = 0;
    virtual void setSegmentContinued(bool continued) = 0;
    virtual int32_t segmentNumber() const = 0;
    virtual void setSegmentNumber(int32_t number) = 0;
    virtual int32_t firstSegmentRecordId() const = 0;
    virtual void setFirstSegmentRecordId(int32_t id) = 0;
};

}  // namespace kovan
