// The item texts as they travel between the service and its clients, pinned against literal samples.
// Every field of a sample holds a value no other field holds, so writing or reading two fields in the wrong
// order (in the writer and the reader alike, which a round trip would not notice) fails here. The samples
// are written by hand from the documented field order; they are what older clients and the web pages read.

#include <gtest/gtest.h>

#include "common/model/TChannelProperties.h"
#include "common/model/TGeneralParms.h"
#include "common/model/TKytRecord.h"
#include "common/model/TPhoneBook.h"
#include "common/model/TUser.h"
#include "common/model/TZelDevice.h"

#include <string>
#include <vector>

namespace kovan {
namespace {

// Joins fields with the separator, as a reader of the documents would write a text by hand.
std::string joined(const std::vector<std::string>& fields, char separator = '\x04') {
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) text += separator;
        text += fields[i];
    }
    return text;
}

// ID; CH_ID; TYPE; NUMBER; STARTDATE; ENDDATE; STARTTIME; ENDTIME; DURATION; DESC; SoundFName; FLAG;
// reserved flag; notes (each line followed by CR LF).
const std::string kRecordText =
    joined({"4711", "23", "4", "02125550199", "2026/11/30", "2026/12/01", "23:59:40", "00:01:15", "00:01:35",
            "fatura sorusu", "4711.wav", "true", "false", "ilk\r\nikinci\r\n"});

TKytRecord recordSample() {
    TKytRecord r;
    r.ID = 4711;
    r.CH_ID = 23;
    r.TYPE = 4;
    r.NUMBER = "02125550199";
    r.STARTDATE = "2026/11/30";
    r.ENDDATE = "2026/12/01";
    r.STARTTIME = "23:59:40";
    r.ENDTIME = "00:01:15";
    r.DURATION = "00:01:35";
    r.DESC = "fatura sorusu";
    r.SoundFName = "4711.wav";
    r.FLAG = true;
    r.reserved = false;
    r.notes = {"ilk", "ikinci"};
    return r;
}

TEST(WireTexts, RecordTextHasTheDocumentedFieldOrder) {
    EXPECT_EQ(recordSample().toText(), kRecordText);

    TKytRecord back;
    back.fromText(kRecordText);
    EXPECT_EQ(back, recordSample());

    // The one pair the sample cannot tell apart by value: FLAG and the reserved flag.
    TKytRecord flags;
    flags.fromText(joined({"1", "2", "0", "", "", "", "", "", "", "", "", "false", "true", ""}));
    EXPECT_FALSE(flags.FLAG);
    EXPECT_TRUE(flags.reserved);
}

TEST(WireTexts, RecordListTextHasItsHeaderInOrder) {
    TKytRecordList list;
    list.pageIndex = 3;
    list.recordCount = 117;
    list.blockSize = 25;
    list.recordCount2 = 118;
    list.totalDuration = 9045;
    list.unansweredCount = 6;
    list.add(std::make_unique<TKytRecord>(recordSample()));
    const std::string expected = joined({"3", "117", "25", "118", "9045", "6", kRecordText}, '\x06');
    EXPECT_EQ(list.toText(), expected);

    TKytRecordList back;
    back.fromText(expected);
    EXPECT_EQ(back.pageIndex, 3);
    EXPECT_EQ(back.recordCount, 117);
    EXPECT_EQ(back.blockSize, 25);
    EXPECT_EQ(back.recordCount2, 118);
    EXPECT_EQ(back.totalDuration, 9045);
    EXPECT_EQ(back.unansweredCount, 6);
    ASSERT_EQ(back.count(), 1);
    EXPECT_EQ(back.at(0), recordSample());
}

// ID; DEVICE_ID; CH_NUMBER; display name; RECORD_TYPE; DESIBEL; IDLETIME; MAX_REC_INTERVAL; MANUALREC;
// present flag; DELETED; CONTROL; OFFHOOK; WARNING; TS; line-cut flag; SHOW_POPUP; POPUP_DURATION;
// TS_DURATION; TRCOUNT; CallFlag. The byte fields carry values a real channel never has, so that each one
// differs from all the others.
const std::string kChannelText =
    joined({"31", "KV000042", "2", "Muhasebe", "3",  "45", "12", "60", "5",  "6",   "7",
            "8",  "33",       "9", "10",       "11", "13", "14", "15", "16", "true"});

void fillChannelSample(TChannelProperties& c) {
    c.setId(31);
    c.setDeviceId("KV000042");
    c.CH_NUMBER = 2;
    c.setCaption("Muhasebe");
    c.RECORD_TYPE = 3;
    c.DESIBEL = 45;
    c.IDLETIME = 12;
    c.MAX_REC_INTERVAL = 60;
    c.MANUALREC = 5;
    c.present = 6;
    c.DELETED = 7;
    c.CONTROL = 8;
    c.OFFHOOK = 33;
    c.WARNING = 9;
    c.TS = 10;
    c.lineCut = 11;
    c.SHOW_POPUP = 13;
    c.POPUP_DURATION = 14;
    c.TS_DURATION = 15;
    c.TRCOUNT = 16;
    c.CallFlag = true;
}

TEST(WireTexts, ChannelTextHasTheDocumentedFieldOrder) {
    TChannelProperties written;
    fillChannelSample(written);
    EXPECT_EQ(written.toText(), kChannelText);

    TChannelProperties c;
    c.fromText(kChannelText);
    EXPECT_EQ(c.id(), 31);
    EXPECT_EQ(c.deviceId(), "KV000042");
    EXPECT_EQ(c.CH_NUMBER, 2);
    EXPECT_EQ(c.caption(), "Muhasebe");
    EXPECT_EQ(c.RECORD_TYPE, 3);
    EXPECT_EQ(c.DESIBEL, 45);
    EXPECT_EQ(c.IDLETIME, 12);
    EXPECT_EQ(c.MAX_REC_INTERVAL, 60);
    EXPECT_EQ(c.MANUALREC, 5);
    EXPECT_EQ(c.present, 6);
    EXPECT_EQ(c.DELETED, 7);
    EXPECT_EQ(c.CONTROL, 8);
    EXPECT_EQ(c.OFFHOOK, 33);
    EXPECT_EQ(c.WARNING, 9);
    EXPECT_EQ(c.TS, 10);
    EXPECT_EQ(c.lineCut, 11);
    EXPECT_EQ(c.SHOW_POPUP, 13);
    EXPECT_EQ(c.POPUP_DURATION, 14);
    EXPECT_EQ(c.TS_DURATION, 15);
    EXPECT_EQ(c.TRCOUNT, 16);
    EXPECT_TRUE(c.CallFlag);
}

TEST(WireTexts, ChannelWithoutCaptionSendsItsDisplayName) {
    TChannelProperties c;
    fillChannelSample(c);
    c.setCaption("");
    c.CH_NUMBER = 7;
    c.CallFlag = false;
    const std::string text = c.toText();
    EXPECT_EQ(text, joined({"31", "KV000042", "7", "KV000042-07", "3",  "45", "12", "60", "5",  "6",    "7",
                            "8",  "33",       "9", "10",          "11", "13", "14", "15", "16", "false"}));
}

// SERVER_NAME; data folder; FILE_KEEPING_DURATION; MIN_RECORD_LENGTH; NOTIFY_TO; SMTP_HOST; SMTP_PORT;
// SMTP_USER; SMTP_PASSWORD; SMTP_AuthRequired; TSFILE; WARNINGFILE; EXT_LINE_NO; SERVICE_NO; PREFIX;
// EMAIL_RULES; EMAIL_NUMBERS; ALLOW_NETWORK; LISTEN_LINE.
TEST(WireTexts, GeneralParametersTextHasTheDocumentedFieldOrder) {
    struct Switches {
        bool auth, network, listen;
    };
    // Two samples with the three switches set differently, so no two switches can change places unseen.
    for (const Switches s : {Switches{true, false, true}, Switches{false, true, false}}) {
        const auto b = [](bool v) { return std::string(v ? "true" : "false"); };
        const std::string text =
            joined({"MERKEZ", "/srv/kovan/Data", "90", "4", "yonetim@ornek.com.tr", "smtp.ornek.com.tr",
                    "587", "kayit@ornek.com.tr", "Gizli123", b(s.auth), "karsilama", "uyari", "9", "444", "0",
                    "0010110", "5551234,Ahmet", b(s.network), b(s.listen)});
        TGeneralParms g;
        g.SERVER_NAME = "MERKEZ";
        g.dataFolder = "/srv/kovan/Data";
        g.FILE_KEEPING_DURATION = 90;
        g.MIN_RECORD_LENGTH = 4;
        g.NOTIFY_TO = "yonetim@ornek.com.tr";
        g.SMTP_HOST = "smtp.ornek.com.tr";
        g.SMTP_PORT = "587";
        g.SMTP_USER = "kayit@ornek.com.tr";
        g.SMTP_PASSWORD = "Gizli123";
        g.SMTP_AuthRequired = s.auth;
        g.TSFILE = "karsilama";
        g.WARNINGFILE = "uyari";
        g.EXT_LINE_NO = "9";
        g.SERVICE_NO = "444";
        g.PREFIX = "0";
        g.EMAIL_RULES = "0010110";
        g.EMAIL_NUMBERS = "5551234,Ahmet";
        g.ALLOW_NETWORK = s.network;
        g.LISTEN_LINE = s.listen;
        EXPECT_EQ(g.toText(), text);

        TGeneralParms back;
        back.fromText(text);
        EXPECT_EQ(back, g);
    }
}

// ID; NAME; PASSWORD; DISABLED; CLUE.
TEST(WireTexts, UserTextHasTheDocumentedFieldOrder) {
    const std::string text = joined({"12", "sekreter", "A773EBCE", "true", "kedinin adi"});
    TUser u;
    u.setId(12);
    u.NAME = "sekreter";
    u.PASSWORD = "A773EBCE";
    u.DISABLED = true;
    u.CLUE = "kedinin adi";
    EXPECT_EQ(u.toText(), text);
    TUser back;
    back.fromText(text);
    EXPECT_EQ(back.id(), 12);
    EXPECT_EQ(back.NAME, "sekreter");
    EXPECT_EQ(back.PASSWORD, "A773EBCE");
    EXPECT_TRUE(back.DISABLED);
    EXPECT_EQ(back.CLUE, "kedinin adi");
}

// id; FTDI serial; number of inputs; device serial text; firmware version; slot-11 value.
TEST(WireTexts, DeviceTextHasTheDocumentedFieldOrder) {
    const std::string text = joined({"3", "KV000009", "2", "654321", "7", "19"});
    TZelDevice d;
    d.setId(3);
    d.ftdiSerial = "KV000009";
    d.inputs = 2;
    d.deviceSerial = "654321";
    d.firmware = 7;
    d.slot11 = 19;
    EXPECT_EQ(d.toText(), text);
    TZelDevice back;
    back.fromText(text);
    EXPECT_EQ(back.id(), 3);
    EXPECT_EQ(back.ftdiSerial, "KV000009");
    EXPECT_EQ(back.inputs, 2);
    EXPECT_EQ(back.deviceSerial, "654321");
    EXPECT_EQ(back.firmware, 7);
    EXPECT_EQ(back.slot11, 19);
}

// ID; PB_NAME; EMAIL; ADDRESS; the numbers as a nested item; state; NOTE.
TEST(WireTexts, PhoneBookEntryTextHasTheDocumentedFieldOrder) {
    const std::string text = joined({"8", "Ayse Kaya", "ayse@ornek.com.tr", "Cumhuriyet Cd. 5",
                                     "\x05"
                                     "05321112233\x04"
                                     "2125550100\x06",
                                     "1", "aksam arayin"});
    TPBEntry e;
    e.ID = 8;
    e.PB_NAME = "Ayse Kaya";
    e.EMAIL = "ayse@ornek.com.tr";
    e.ADDRESS = "Cumhuriyet Cd. 5";
    e.numbers = {"05321112233", "2125550100"};
    e.state = TPBEntry::psChanged;
    e.NOTE = "aksam arayin";
    EXPECT_EQ(e.toText(), text);
    TPBEntry back;
    back.fromText(text);
    EXPECT_EQ(back.ID, 8);
    EXPECT_EQ(back.PB_NAME, "Ayse Kaya");
    EXPECT_EQ(back.EMAIL, "ayse@ornek.com.tr");
    EXPECT_EQ(back.ADDRESS, "Cumhuriyet Cd. 5");
    EXPECT_EQ(back.numbers, (std::vector<std::string>{"05321112233", "2125550100"}));
    EXPECT_EQ(back.state, TPBEntry::psChanged);
    EXPECT_EQ(back.NOTE, "aksam arayin");
}

}  // namespace
}  // namespace kovan
