#pragma once
// One attached recording device as clients see it: its position in the service's reader list, FTDI
// serial, inputs (0 until its stream is synchronised), device serial text, firmware and slot-11 value.

#include <cstdint>
#include <string>

#include "common/model/TAbstractItem.h"

namespace kovan {

class TZelDevice : public TAbstractItem {
public:
    std::string toText() const override;
    void fromText(const std::string& text) override;
    std::unique_ptr<TAbstractItem> newItem() const override { return std::make_unique<TZelDevice>(); }

    std::string ftdiSerial;
    int32_t inputs = 0;
    std::string deviceSerial;
    int32_t firmware = 0;
    uint8_t slot11 = 0;
};

}  // namespace kovan
