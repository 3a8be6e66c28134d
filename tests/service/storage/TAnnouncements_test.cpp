// Announcement files: listing, deleting, copying a recording into them with its conversion, and names
// from clients that try to leave the announcement folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <thread>

#include "service/storage/TAnnouncements.h"
#include "service/storage/TConversionQueue.h"
#include "support/SoundFiles.h"
#include "tests/service/storage/StorageTestSupport.h"
#include "support/Polling.h"

namespace kovan::storagetest {
namespace {

using test::waitFor;

// Each test gets a file handler from the storage fixture and a TAnnouncements wired to it. The
// data folder is read from parms on every call, day folders come from that handler, and each
// conversion request is appended to `converted` before it is posted to the real queue. Tests can
// therefore check which paths were asked for and also wait on conversions.completed().
class AnnouncementsTest : public StorageFixture {
protected:
    AnnouncementsTest() : conversions(log.logger()) {
        handler = makeHandler();
        TAnnouncements::Setup setup;
        setup.logger = &log.logger();
        setup.database = &database;
        setup.dataFolder = [this] { return parms.dataFolder; };
        // Delegating to the handler means the announcements look for a recording in the same day
        // folder that StartRecording wrote it to.
        setup.dayFolder = [this](std::string_view date) { return handler->DayFolder(false, date); };
        setup.convert = [this](const std::string& path) {
            converted.push_back(path);
            return conversions.post(path);
        };
        announcements = std::make_unique<TAnnouncements>(std::move(setup));
    }

    // RES under the data folder holds the announcements; tests create files in it with touch
    // before anything else has made the folder.
    fs::path res() const { return fs::path(parms.dataFolder) / "RES"; }
    // The parent folders are created first, so a file can be placed in RES even when RES does not
    // exist yet.
    void touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    // Records `seconds` of tone on channel 1 and returns the ID reported through onNewRecord.
    // recordCall moves the fixture clock on by `seconds`, so consecutive recordings get different
    // start times.
    int32_t recordOf(int seconds) {
        TestRecordingChannel channel(1);
        recordCall(*handler, channel, seconds, "+123");
        return newRecords.back();
    }

    TConversionQueue conversions;
    std::unique_ptr<TFileHandler> handler;
    std::unique_ptr<TAnnouncements> announcements;
    std::vector<std::string> converted;
};

// Only entries ending in ".res" with a name before the extension are listed: the ".wav" files and
// the bare ".res" are left out, while a folder named klasor.res is kept. Names are sorted and
// joined with \x04. announcementName counts from 1 over that list, so 1 is "a", 3 is "klasor", and
// 0 or 4 give nullopt.
TEST_F(AnnouncementsTest, ListingTakesTheResFilesInNameOrder) {
    EXPECT_EQ(announcements->GetRESFile(), "");  // no folder yet
    touch(res() / "b.res");
    touch(res() / "a.res");
    touch(res() / "a.wav");
    touch(res() / "c.wav");
    touch(res() / ".res");  // no name before the extension
    fs::create_directories(res() / "klasor.res");
    EXPECT_EQ(announcements->GetRESFile(),
              "a\x04"
              "b\x04klasor");
    EXPECT_EQ(announcements->announcementName(1), "a");
    EXPECT_EQ(announcements->announcementName(3), "klasor");
    EXPECT_EQ(announcements->announcementName(4), std::nullopt);
    EXPECT_EQ(announcements->announcementName(0), std::nullopt);
}

// The result is "1" whether both files exist, only the ".res" exists, or nothing exists;
// afterwards RES is empty.
TEST_F(AnnouncementsTest, DeleteRemovesBothFilesOrWhatExists) {
    touch(res() / "iki.res");
    touch(res() / "iki.wav");
    touch(res() / "tek.res");
    EXPECT_EQ(announcements->DeleteAnnouncement("iki"), "1");
    EXPECT_EQ(announcements->DeleteAnnouncement("tek"), "1");
    EXPECT_EQ(announcements->DeleteAnnouncement("hic"), "1");  // nothing to delete is no failure
    EXPECT_TRUE(filesIn(res()).empty());
    const auto lines = log.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "H* TS/Uyarı Anonsu \"tek\" silindi."), lines.end());
}

// Every listed name gets "0", and the files one folder above RES stay in place.
TEST_F(AnnouncementsTest, NamesThatLeaveTheFolderAreRefused) {
    touch(fs::path(parms.dataFolder) / "kurban.res");
    touch(fs::path(parms.dataFolder) / "kurban.wav");
    for (const char* name : {"../kurban", "..", ".", "", "alt/isim", "alt\\isim", "a\nb", "..kurban"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(announcements->DeleteAnnouncement(name), "0");
    }
    EXPECT_TRUE(fs::exists(fs::path(parms.dataFolder) / "kurban.res"));
    const int32_t id = recordOf(1);
    const std::string idText = std::to_string(id);
    // Targets outside RES are rejected with the error text that echoes the id and the name;
    // nothing is written and no conversion is requested.
    for (const char* name : {"../kacak.wav", "/tmp/kacak.wav", "a/../../kacak.wav"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(announcements->CopyRecord(idText, name),
                  "CopyRecord Hatası Kayıt No : \"" + idText + "\"   Yeni İsim : \"" + name + "\"");
    }
    EXPECT_FALSE(fs::exists(fs::path(parms.dataFolder) / "kacak.wav"));
    EXPECT_TRUE(converted.empty());
    // A control character in a logged name cannot start a log line of its own.
    EXPECT_EQ(announcements->CopyRecord(idText, "a\nE* sahte"),
              "CopyRecord Hatası Kayıt No : \"" + idText + "\"   Yeni İsim : \"a?E* sahte\"");
}

// Each copy returns "True", and its ".wav" is byte for byte the recording. The ".res" that each
// conversion produces has exactly one byte per source frame.
TEST_F(AnnouncementsTest, CopyRecordCopiesAndConvertsEachCopy) {
    const int32_t first = recordOf(1);
    const int32_t second = recordOf(2);
    // Two copies one right after the other: each is converted.
    EXPECT_EQ(announcements->CopyRecord(std::to_string(first), "Karsilama.wav"), "True");
    EXPECT_EQ(announcements->CopyRecord(std::to_string(second), "Uyari.wav"), "True");
    const auto sourceOf = [&](int32_t id) {
        const auto r = database.GetRecord(id);
        return handler->DayFolder(false, r->STARTDATE) + r->SoundFName;
    };
    EXPECT_EQ(test::fileBytes((res() / "Karsilama.wav").string()), test::fileBytes(sourceOf(first)));
    // Conversions run on the queue's own thread, so the ".res" files are checked only after both
    // have finished.
    ASSERT_TRUE(waitFor([&] { return conversions.completed() == 2; }));
    for (const auto& [name, id] : {std::pair<const char*, int32_t>{"Karsilama", first}, {"Uyari", second}}) {
        SCOPED_TRACE(name);
        const fs::path resFile = res() / (std::string(name) + ".res");
        ASSERT_TRUE(fs::exists(resFile));
        EXPECT_EQ(fs::file_size(resFile),
                  static_cast<std::uintmax_t>(test::readSoundFile(sourceOf(id)).frames));
    }
    EXPECT_EQ(announcements->GetRESFile(), "Karsilama\x04Uyari");
    // Copying over an existing announcement replaces it.
    EXPECT_EQ(announcements->CopyRecord(std::to_string(second), "Karsilama.wav"), "True");
    // The replaced copy now matches the second, longer recording, not the first.
    EXPECT_EQ(test::fileBytes((res() / "Karsilama.wav").string()), test::fileBytes(sourceOf(second)));
}

// A client may list the announcements (and open one) at any moment: while a long recording is copied and
// converted, first as a new announcement and then over an existing one, every listed ".res" is whole (the
// old one or the new one) and the copy beside it is never seen in part.
TEST_F(AnnouncementsTest, TheListNeverShowsAnIncompleteFile) {
    const int32_t shortOne = recordOf(1);
    // A 240-second recording makes copying and converting take long enough for the watcher to
    // sample the files many times while they are being written.
    const int32_t longOne = recordOf(240);
    const auto sourceOf = [&](int32_t id) {
        const auto r = database.GetRecord(id);
        return handler->DayFolder(false, r->STARTDATE) + r->SoundFName;
    };
    const auto resSize = [&](int32_t id) {
        return static_cast<std::uintmax_t>(test::readSoundFile(sourceOf(id)).frames);
    };
    const std::uintmax_t shortRes = resSize(shortOne);
    const std::uintmax_t longRes = resSize(longOne);
    const std::uintmax_t longCopy = fs::file_size(sourceOf(longOne));
    const std::uintmax_t shortCopy = fs::file_size(sourceOf(shortOne));

    struct Seen {
        std::string name;
        std::uintmax_t size;
    };
    // `seen` is filled only by the watcher and read only after join, so it needs no lock.
    std::vector<Seen> seen;
    std::atomic<bool> stop{false};
    // Lists the names and sizes on each pass. A size that cannot be read, because the file is
    // absent or being replaced, is skipped rather than recorded.
    std::thread watcher([&] {
        while (!stop.load()) {
            for (const std::string& name : announcements->names()) {
                std::error_code ec;
                const auto size = fs::file_size(res() / (name + ".res"), ec);
                if (!ec) seen.push_back({name + ".res", size});
            }
            std::error_code ec;
            const auto copy = fs::file_size(res() / "Uzun.wav", ec);
            if (!ec) seen.push_back({"Uzun.wav", copy});
        }
    });
    // Both copies create new announcements; the third copy below replaces Kisa with the long
    // recording.
    EXPECT_EQ(announcements->CopyRecord(std::to_string(longOne), "Uzun.wav"), "True");
    EXPECT_EQ(announcements->CopyRecord(std::to_string(shortOne), "Kisa.wav"), "True");
    ASSERT_TRUE(waitFor([&] { return conversions.completed() == 2; }));
    // The short one is replaced by the long recording.
    EXPECT_EQ(announcements->CopyRecord(std::to_string(longOne), "Kisa.wav"), "True");
    ASSERT_TRUE(waitFor([&] { return conversions.completed() == 3; }));
    stop = true;
    watcher.join();

    // Uzun.res and Uzun.wav may only ever be seen at their full size. Kisa.res may be the old
    // short one or the new long one, never anything in between.
    std::size_t looks = 0;
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.name);
        if (s.name == "Uzun.res") {
            EXPECT_EQ(s.size, longRes);
        } else if (s.name == "Kisa.res") {
            EXPECT_TRUE(s.size == shortRes || s.size == longRes) << s.size;
        } else if (s.name == "Uzun.wav") {
            EXPECT_EQ(s.size, longCopy);
        }
        ++looks;
    }
    // At least one observation is required, so the checks above cannot pass vacuously.
    EXPECT_GT(looks, 0u);
    EXPECT_EQ(fs::file_size(res() / "Kisa.res"), longRes);
    // The two recordings differ in size, so a partial or mixed file would show up as a size
    // mismatch.
    EXPECT_NE(shortCopy, longCopy);
    // No working file is left behind.
    EXPECT_EQ(announcements->GetRESFile(), "Kisa\x04Uzun");
    // Any other extension in RES would be a working file left behind.
    for (const auto& f : filesIn(res())) EXPECT_TRUE(f.ends_with(".res") || f.ends_with(".wav")) << f;
}

TEST_F(AnnouncementsTest, CopyRecordOfWhatDoesNotExist) {
    // An unknown numeric id is not an error: the call returns "True" and creates nothing. A
    // non-numeric id gets the error text.
    EXPECT_EQ(announcements->CopyRecord("987654", "Yok.wav"), "True");  // no record: nothing to do
    EXPECT_FALSE(fs::exists(res() / "Yok.wav"));
    EXPECT_EQ(announcements->CopyRecord("12x", "Yok.wav"),
              "CopyRecord Hatası Kayıt No : \"12x\"   Yeni İsim : \"Yok.wav\"");
    // The record exists, its file does not.
    const int32_t id = recordOf(1);
    const auto r = database.GetRecord(id);
    // Deleting the sound file leaves a record whose file is missing. That error is both returned
    // and logged with a "D*" prefix.
    fs::remove(handler->DayFolder(false, r->STARTDATE) + r->SoundFName);
    const std::string idText = std::to_string(id);
    EXPECT_EQ(announcements->CopyRecord(idText, "Eksik.wav"),
              "CopyRecord Hatası Kayıt No : \"" + idText + "\"   Yeni İsim : \"Eksik.wav\"");
    const auto lines = log.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "D* CopyRecord Hatası Kayıt No : \"" + idText + "\"   Yeni İsim : \"Eksik.wav\""),
              lines.end());
}

}  // namespace
}  // namespace kovan::storagetest
