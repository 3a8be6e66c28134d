// Recordings of other recorders on a shared database: a record made by another recorder is played and
// fetched from that recorder's data folder beside ours on the shared storage, and one that cannot be
// reached names its recorder rather than giving another file.

#include <gtest/gtest.h>

#include <fstream>

#include "service/db/TDatabase.h"
#include "service/storage/TFileHandler.h"
#include "service/storage/TPlayerItem.h"
#include "tests/service/db/DbTestSupport.h"
#include "tests/support/PgTestServer.h"

namespace kovan {
namespace {

namespace fs = std::filesystem;

TEST(SharedRecordings, ARecordOfAnotherRecorderIsFoundInItsFolderOrNamesIt) {
    if (!test::PgTestServer::installed()) GTEST_SKIP() << "PostgreSQL is not installed: PostgreSQL tests skipped";
    std::string why;
    test::PgTestServer* server = test::PgTestServer::shared(&why);
    ASSERT_NE(server, nullptr) << why;
    dbtest::TempFolder root;  // the shared storage: <root>/<recorder>/Data
    dbtest::LogCapture log(root.path());
    DatabaseSettings settings;
    settings.driver = DatabaseSettings::kPostgres;
    settings.connInfo = server->createDatabase();
    auto open = [&](const std::string& name) {
        DatabaseSettings s = settings;
        s.recorderName = name;
        return std::make_unique<TDatabase>(log.logger(), root.sub(name + "/Data"), ScramblerKeys{}, s);
    };
    auto ours = open("ankara");
    auto theirs = open("izmir");
    auto add = [](TDatabase& db) {
        TKytRecord r;
        r.CH_ID = 1;
        r.STARTDATE = r.ENDDATE = "2024/03/27";
        r.STARTTIME = r.ENDTIME = "10:00:00";
        r.SoundFName = ".wav";
        EXPECT_TRUE(db.AddRecord(r));
        return r;
    };
    const TKytRecord mine = add(*ours);
    const TKytRecord other = add(*theirs);
    const TKytRecord unreachable = add(*open("bursa"));  // its folder is not on the storage

    TChannelPropertyList lines(ours.get());
    TFileHandler::Setup setup;
    setup.logger = &log.logger();
    setup.database = ours.get();
    TGeneralParms parms;
    parms.dataFolder = root.sub("ankara/Data");
    setup.parms = [parms] { return parms; };
    setup.channelProperties = &lines;
    TFileHandler files(std::move(setup));

    fs::create_directories(root.sub("izmir/Data/2024/03/27"));
    std::string recorder = "x";
    EXPECT_EQ(fs::path(files.RecordDayFolder(mine.ID, mine.STARTDATE, &recorder)),
              fs::path(root.sub("ankara/Data/2024/03/27/")));
    EXPECT_EQ(recorder, "");
    EXPECT_EQ(files.RecordDayFolder(other.ID, other.STARTDATE, &recorder), root.sub("izmir/Data/2024/03/27/"));
    EXPECT_EQ(recorder, "izmir");
    // Never our own folder for a recording that is not ours, even with a file of that name in it.
    fs::create_directories(root.sub("ankara/Data/2024/03/27"));
    std::ofstream(root.sub("ankara/Data/2024/03/27/" + unreachable.SoundFName)) << "not it";
    EXPECT_EQ(files.RecordDayFolder(unreachable.ID, unreachable.STARTDATE, &recorder), "");
    EXPECT_EQ(recorder, "bursa");
    try {
        TPlayerItem::OpenRecordingPlayer(*ours, &files, unreachable.ID);
        FAIL() << "opened a player";
    } catch (const KytException& e) {
        EXPECT_NE(std::string(e.what()).find("bursa"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace kovan
