/*
 * Streams a user account as one item holding id, name, PASSWORD, the disabled flag and the clue,
 * in the same order both ways. The public form copies the account through that text and blanks
 * PASSWORD.
 */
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

std::string TUser::toPublicText() const {
    TUser copy;
    copy.fromText(toText());
    copy.PASSWORD.clear();
    return copy.toText();
}

std::string TUser::publicTextOf(const std::string& itemText) {
    TUser user;
    user.fromText(itemText);
    return user.toPublicText();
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
