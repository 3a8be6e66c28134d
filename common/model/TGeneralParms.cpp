/*
 * Converts the system settings to and from one field text, in a fixed order that fromText reads
 * back exactly as toText writes it. A new field must be added at the same position in both
 * methods.
 */
#include "common/model/TGeneralParms.h"

#include "common/text/TItemParser.h"
#include "common/text/TItemStreamer.h"

namespace kovan {

std::string TGeneralParms::toText() const {
    TItemStreamer w;
    w.addText(SERVER_NAME);
    w.addText(dataFolder);
    w.addInteger(FILE_KEEPING_DURATION);
    w.addInteger(MIN_RECORD_LENGTH);
    w.addText(NOTIFY_TO);
    w.addText(SMTP_HOST);
    w.addText(SMTP_PORT);
    w.addText(SMTP_USER);
    w.addText(SMTP_PASSWORD);
    w.addBoolean(SMTP_AuthRequired);
    w.addText(TSFILE);
    w.addText(WARNINGFILE);
    w.addText(EXT_LINE_NO);
    w.addText(SERVICE_NO);
    w.addText(PREFIX);
    w.addText(EMAIL_RULES);
    w.addText(EMAIL_NUMBERS);
    w.addBoolean(ALLOW_NETWORK);
    w.addBoolean(LISTEN_LINE);
    return w.result();
}

// Every member is assigned, so applying a text replaces all settings, including dataFolder and the
// SMTP password as the text carries them.
void TGeneralParms::fromText(const std::string& text) {
    TItemParser p(text, kFieldSep);
    SERVER_NAME = p.nextText();
    dataFolder = p.nextText();
    FILE_KEEPING_DURATION = p.nextInteger(0);
    MIN_RECORD_LENGTH = p.nextInteger(0);
    NOTIFY_TO = p.nextText();
    SMTP_HOST = p.nextText();
    SMTP_PORT = p.nextText();
    SMTP_USER = p.nextText();
    SMTP_PASSWORD = p.nextText();
    SMTP_AuthRequired = p.nextBoolean();
    TSFILE = p.nextText();
    WARNINGFILE = p.nextText();
    EXT_LINE_NO = p.nextText();
    SERVICE_NO = p.nextText();
    PREFIX = p.nextText();
    EMAIL_RULES = p.nextText();
    EMAIL_NUMBERS = p.nextText();
    ALLOW_NETWORK = p.nextBoolean();
    LISTEN_LINE = p.nextBoolean();
}

}  // namespace kovan
