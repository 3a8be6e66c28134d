#include "common/model/TUser.h"

#include "common/text/TItemParser.h"
#include "common/text/TItemStreamer.h"

namespace kovan {

std::string TUser::toText() const {
    TItemStreamer w;
    w.addInteger(id());
    w.addText(NAME);
    w.addText(PASSWORD);
    w.addBoolean(DISABLED);
    w.addText(CLUE);
    return w.result();
}

void TUser::fromText(const std::string& text) {
    TItemParser p(text, kFieldSep);
    setId(p.nextInteger(0));
    NAME = p.nextText();
    PASSWORD = p.nextText();
    DISABLED = p.nextBoolean();
    CLUE = p.nextText();
}

}  // namespace kovan
