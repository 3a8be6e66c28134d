/*
 * Checks that the general parameters survive a text round trip, including a password with
 * non-ASCII letters, and that the text carries exactly 19 fields. It also checks lenient reading:
 * an empty number field becomes 0, ON and 1 count as true, and an empty text leaves every field at
 * its default.
 */
#include <gtest/gtest.h>

#include "common/model/TGeneralParms.h"
#include "common/text/TItemParser.h"
#include "common/text/TItemStreamer.h"

namespace kovan {
namespace {

TEST(GeneralParms, RoundTripIncludingPassword) {
    TGeneralParms g;
    g.SERVER_NAME = "KOVAN";
    g.dataFolder = "/var/lib/kovan/Data";
    g.FILE_KEEPING_DURATION = 90;
    g.MIN_RECORD_LENGTH = 3;
    g.NOTIFY_TO = "yonetici@ornek.com";
    g.SMTP_HOST = "smtp.ornek.com";
    g.SMTP_PORT = "587";
    g.SMTP_USER = "kayit@ornek.com";
    g.SMTP_PASSWORD = "gizli şifre";
    g.SMTP_AuthRequired = true;
    g.TSFILE = "karsilama";
    g.WARNINGFILE = "uyari";
    g.EXT_LINE_NO = "9";
    g.SERVICE_NO = "444";
    g.PREFIX = "0";
    g.EMAIL_RULES = "0010000";
    g.EMAIL_NUMBERS = "+,5551234";
    g.ALLOW_NETWORK = true;
    g.LISTEN_LINE = false;
    TGeneralParms back;
    back.fromText(g.toText());
    EXPECT_EQ(back, g);

    TItemParser p(g.toText(), kFieldSep);
    int fields = 0;
    while (p.hasMore()) p.nextText(), ++fields;
    EXPECT_EQ(fields, 19);
}

TEST(GeneralParms, LenientReading) {
    TGeneralParms g;
    g.FILE_KEEPING_DURATION = 30;
    TItemStreamer w;
    w.addText("S");
    w.addText("");
    w.addText("");  // empty keeping duration
    // These fourteen empty fields cover MIN_RECORD_LENGTH through EMAIL_NUMBERS, so the next two
    // land on ALLOW_NETWORK and LISTEN_LINE.
    for (int i = 0; i < 14; ++i) w.addText("");
    w.addText("ON");  // ALLOW_NETWORK
    w.addText("1");   // LISTEN_LINE
    TGeneralParms r;
    r.fromText(w.result());
    // The empty keeping-duration field reads as 0.
    EXPECT_EQ(r.FILE_KEEPING_DURATION, 0);
    EXPECT_TRUE(r.ALLOW_NETWORK);
    EXPECT_TRUE(r.LISTEN_LINE);
    TGeneralParms t;
    t.fromText("");
    EXPECT_EQ(t, TGeneralParms());
}

}  // namespace
}  // namespace kovan
