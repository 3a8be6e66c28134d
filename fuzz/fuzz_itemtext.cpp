// Arbitrary bytes through every item-text reader: the parser itself, channel, user and device items, call
// records and record lists, phone-book entries and books, general parameters, and item lists.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/model/TChannelProperties.h"
#include "common/model/TGeneralParms.h"
#include "common/model/TKytRecord.h"
#include "common/model/TPhoneBook.h"
#include "common/model/TUser.h"
#include "common/model/TZelDevice.h"
#include "common/model/rChannelState.h"
#include "common/text/TItemParser.h"
#include "common/text/TItemStreamer.h"
#include "common/text/Utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kovan;
    if (size == 0) return 0;
    const char sep = static_cast<char>(data[0] % 8);  // chr(4), chr(6), ';' and a few others
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    TItemParser p(text, sep == 0 ? kFieldSep : (sep == 1 ? '\x06' : (sep == 2 ? ';' : sep)));
    size_t guard = 0;
    while (p.hasMore() && guard++ < 100000) {
        p.nextItem();
        if (p.hasMore()) p.nextInteger(-1);
        if (p.hasMore()) p.nextBoolean();
    }

    TChannelProperties ch;
    ch.fromText(text);
    (void)ch.toText();
    TUser u;
    u.fromText(text);
    TZelDevice d;
    d.fromText(text);
    TKytRecord r;
    r.fromText(text);
    (void)r.toText();
    TKytRecordList l;
    l.fromText(text);
    TPBEntry e;
    e.fromText(text);
    TPhoneBook b;
    b.fromText(text);
    (void)b.toText();
    TGeneralParms g;
    g.fromText(text);
    (void)rChannelState::fromBytes(data, size);
    (void)textToDate(text);
    (void)timeTextToSeconds(text);
    (void)normalizeTimeText(text);
    (void)isBadEmailAddress(text);
    return 0;
}
