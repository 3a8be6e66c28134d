/*
 * Holds one recording in progress: the constructor stamps the call record's start date and time,
 * and the stream is closed when the item is freed unless releaseStream handed it on first.
 */
#include "service/storage/TCompressorItem.h"

#include "common/platform/OleDate.h"
#include "common/text/Utils.h"

namespace kovan {

TCompressorItem::TCompressorItem(std::string folder, std::string temporaryName, IRecordingChannel& channel,
                                 std::chrono::system_clock::time_point started,
                                 std::shared_ptr<RecordingStream> stream)
    : m_folder(std::move(folder)),
      m_temporaryName(std::move(temporaryName)),
      m_channel(channel),
      m_channelId(channel.properties().id()),
      m_record(std::make_unique<TKytRecord>()),
      m_started(started),
      m_stream(std::move(stream)) {
    // The start time is turned into an OLE date and split into parts, so STARTDATE and STARTTIME
    // come from one time value.
    const OleDateParts p = splitOleDate(toOleDate(started));
    m_record->STARTDATE = dateToText(p.year, p.month, p.day);
    m_record->STARTTIME = timeToText(p.hour, p.minute, p.second);
}

TCompressorItem::~TCompressorItem() {
    close();
}

// False once the stream was released; after a first close the stream's own close returns false.
bool TCompressorItem::close() {
    return m_stream && m_stream->close();
}

}  // namespace kovan
