/*
 * Streams a device as one item holding id, FTDI serial, inputs, device serial, firmware and
 * slot11, read back in the same order. slot11 is narrowed to one byte on reading.
 */
#include "common/model/TZelDevice.h"

#include "common/text/TItemParser.h"
#include "common/text/TItemStreamer.h"

namespace kovan {

std::string TZelDevice::toText() const {
    TItemStreamer w;
    w.addInteger(id());
    w.addText(ftdiSerial);
    w.addInteger(inputs);
    w.addText(deviceSerial);
    w.addInteger(firmware);
    w.addInteger(slot11);
    return w.result();
}

void TZelDevice::fromText(const std::string& text) {
    TItemParser p(text, kFieldSep);
    setId(p.nextInteger(0));
    ftdiSerial = p.nextText();
    inputs = p.nextInteger(0);
    deviceSerial = p.nextText();
    firmware = p.nextInteger(0);
    slot11 = static_cast<uint8_t>(p.nextInteger(0));
}

}  // namespace kovan
