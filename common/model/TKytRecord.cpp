/*
 * Converts call records and paged record lists to and from text. A record is one field text ending
 * with its note lines joined by CRLF. A list is six header integers followed by one text per
 * record, joined by kListSep. Using a separator distinct from the records' own lets a whole record
 * text sit inside one list field.
 */
#include "common/model/TKytRecord.h"

#include "common/text/TItemParser.h"
#include "common/text/TItemStreamer.h"

namespace kovan {

inline constexpr char kListSep = '\x06';

std::string TKytRecord::toText() const {
    TItemStreamer w;
    w.addInteger(ID);
    w.addInteger(CH_ID);
    w.addInteger(TYPE);
    w.addText(NUMBER);
    w.addText(STARTDATE);
    w.addText(ENDDATE);
    w.addText(STARTTIME);
    w.addText(ENDTIME);
    w.addText(DURATION);
    w.addText(DESC);
    w.addText(SoundFName);
    w.addBoolean(FLAG);
    w.addBoolean(reserved);
    std::string lines;
    // Each note ends with CRLF, including the last. For example, notes a and b give "a\r\nb\r\n".
    for (const auto& l : notes) lines += l + "\r\n";
    w.addText(lines);
    return w.result();
}

// Each pass of the loop overwrites the fields, so the last record in the text is the one kept.
void TKytRecord::fromText(const std::string& text) {
    TItemParser p(text, kFieldSep);
    while (p.hasMore()) {
        ID = p.nextInteger(0);
        CH_ID = p.nextInteger(0);
        TYPE = p.nextInteger(0);
        NUMBER = p.nextText();
        STARTDATE = p.nextText();
        ENDDATE = p.nextText();
        STARTTIME = p.nextText();
        ENDTIME = p.nextText();
        DURATION = p.nextText();
        DESC = p.nextText();
        SoundFName = p.nextText();
        FLAG = p.nextBoolean();
        reserved = p.nextBoolean();
        const std::string lines = p.nextText();
        notes.clear();
        // The split drops the final empty piece after a trailing CRLF. For example, "a\r\nb\r\n"
        // gives a and b, while "a\r\n\r\nb" gives a, an empty note, and b.
        size_t start = 0;
        while (start < lines.size()) {
            size_t end = lines.find("\r\n", start);
            if (end == std::string::npos) end = lines.size();
            notes.push_back(lines.substr(start, end - start));
            start = end + 2;
        }
    }
}

std::string TKytRecordList::toText() const {
    TLargeItemStreamer w(kListSep);
    for (int32_t v : {pageIndex, recordCount, blockSize, recordCount2, totalDuration, unansweredCount})
        w.addInteger(v);
    for (const auto& r : m_records) w.addText(r->toText());
    return w.result();
}

void TKytRecordList::fromText(const std::string& text) {
    TItemParser p(text, kListSep);
    pageIndex = p.nextInteger(0);
    recordCount = p.nextInteger(0);
    // blockSize passes kDefaultBlockSize where the other counters pass 0.
    blockSize = p.nextInteger(kDefaultBlockSize);
    recordCount2 = p.nextInteger(0);
    totalDuration = p.nextInteger(0);
    unansweredCount = p.nextInteger(0);
    // Parsed records are appended after any already held in m_records.
    while (p.hasMore()) {
        auto r = std::make_unique<TKytRecord>();
        r->fromText(p.nextText());
        m_records.push_back(std::move(r));
    }
}

}  // namespace kovan
