/*
 * Checks the HTML text that lists a call record's fields, one padded "label : value" line per
 * field joined by <br>, together with the call-type names and the day folder and recording path
 * derived from a record's start date. record() builds one fixed record, so each test changes only
 * its type, date or file fields.
 */
#include "service/events/RecordDetails.h"

#include "service/events/IMailRecords.h"

#include <gtest/gtest.h>

namespace kovan {
namespace {

// The start date is stored as yyyy/mm/dd and, as the expected text shows, displayed as dd/mm/yyyy.
TKytRecord record(int32_t type) {
    TKytRecord r;
    r.ID = 1234;
    r.TYPE = type;
    r.NUMBER = "02125550000";
    r.STARTDATE = "2009/03/27";
    r.STARTTIME = "14:05:09";
    r.DURATION = "00:03:21";
    r.DESC = "Sipariş";
    r.SoundFName = "1234.wav";
    return r;
}

TEST(RecordDetailsTest, CallRecordLines) {
    EXPECT_EQ(recordDetails(record(ctAnsweringMachine), "Ayşe"),
              "Tipi             : Telesekreter<br>"
              "Numara           : 02125550000<br>"
              "Rehber Adı       : Ayşe<br>"
              "Başlangıç Tarihi : 27/03/2009<br>"
              "Başlangıç Zamanı : 14:05:09<br>"
              "Süre             : 00:03:21<br>"
              "Not              : Sipariş<br>"
              "Kayıt Dosya İsmi : 1234.wav");
}

// For a microphone recording both the number line and the phone-book name line are left out, even
// when a name is passed.
TEST(RecordDetailsTest, MicrophoneRecordHasNoNumberOrName) {
    EXPECT_EQ(recordDetails(record(ctMicrophone), "Ayşe"),
              "Tipi             : Mikrofon<br>"
              "Başlangıç Tarihi : 27/03/2009<br>"
              "Başlangıç Zamanı : 14:05:09<br>"
              "Süre             : 00:03:21<br>"
              "Not              : Sipariş<br>"
              "Kayıt Dosya İsmi : 1234.wav");
}

// Types 0 to 4 map to names in that order, and anything outside gives an empty name. A start date
// not in yyyy/mm/dd form is printed as stored.
TEST(RecordDetailsTest, TypeNamesAndOddValues) {
    const char* names[] = {"Gelen", "Giden", "Mikrofon", "Cevapsız Çağrı", "Telesekreter"};
    for (int32_t t = 0; t < 5; ++t) EXPECT_EQ(callTypeName(t), names[t]);
    EXPECT_EQ(callTypeName(-1), "");
    EXPECT_EQ(callTypeName(5), "");
    TKytRecord odd = record(9);
    odd.STARTDATE = "27.03.09";
    const std::string text = recordDetails(odd, "");
    EXPECT_EQ(text.rfind("Tipi             : <br>", 0), 0u);
    EXPECT_NE(text.find("Başlangıç Tarihi : 27.03.09<br>"), std::string::npos);  // not a date: kept as stored
}

TEST(RecordDetailsTest, DayFolderOfTheStartDate) {
    struct Case {
        const char* data;
        const char* date;
        const char* folder;
    };
    // A trailing slash on the data folder is not doubled. An impossible date such as 2009/02/30,
    // an empty date or an empty data folder gives no folder.
    const Case cases[] = {
        {"/srv/kovan/Data", "2009/03/27", "/srv/kovan/Data/2009/03/27/"},
        {"/srv/kovan/Data/", "2010/12/01", "/srv/kovan/Data/2010/12/01/"},
        {"/srv/kovan/Data", "2009/02/30", ""},
        {"/srv/kovan/Data", "", ""},
        {"", "2009/03/27", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IMailRecords::dayFolder(c.data, c.date), c.folder) << c.data << " " << c.date;
        // recordingFile() is the day folder followed by the record's sound file name, and empty
        // whenever the folder is.
        TKytRecord r = record(ctIncoming);
        r.STARTDATE = c.date;
        // No day folder, no file: a bare name must not find a file in the working folder.
        EXPECT_EQ(IMailRecords::recordingFile(c.data, r),
                  *c.folder ? std::string(c.folder) + "1234.wav" : "");
    }
}

}  // namespace
}  // namespace kovan
