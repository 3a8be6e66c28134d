/*
 * Builds item texts by appending fields. TItemStreamer joins whole fields with a separator string.
 * TLargeItemStreamer grows one buffer and uses a level-start flag to drop the separator before the
 * first field of the text and of each nested item.
 */
#include "common/text/TItemStreamer.h"

namespace kovan {

TItemStreamer::TItemStreamer(std::string separator) : m_separator(std::move(separator)) {}

void TItemStreamer::addText(std::string_view value) {
    if (m_hasField) {
        m_result += m_separator;
        m_result += value;
    } else {
        m_result.assign(value);
    }
    m_hasField = true;
}

void TItemStreamer::addInteger(int64_t value) { addText(std::to_string(value)); }

void TItemStreamer::addBoolean(bool value) { addText(value ? "true" : "false"); }

void TItemStreamer::addItem(std::string_view itemText) {
    if (!m_result.empty()) m_result += m_separator;
    m_result += kItemOpen;
    m_result += itemText;
    m_result += kItemClose;
}

TLargeItemStreamer::TLargeItemStreamer(char separator) : m_separator(separator) {}

// Trace: beginItem, addText("a"), addText("b"), endItem gives chr(5) a sep b sep chr(6). The
// reader ignores those inner separators as field ends, and nextItem returns "a sep b sep", which
// parses as a and b.
void TLargeItemStreamer::addText(std::string_view value) {
    if (!m_atLevelStart) m_buffer += m_separator;
    m_buffer += value;
    m_atLevelStart = false;
}

void TLargeItemStreamer::addInteger(int64_t value) { addText(std::to_string(value)); }

void TLargeItemStreamer::beginItem() {
    addText(std::string_view(&kItemOpen, 1));
    m_atLevelStart = true;
}

void TLargeItemStreamer::endItem() { addText(std::string_view(&kItemClose, 1)); }

void TLargeItemStreamer::addItem(std::string_view itemText) {
    beginItem();
    m_buffer += itemText;  // raw: leaves the level-start mark set, so no separator precedes chr(6)
    endItem();
}

}  // namespace kovan
