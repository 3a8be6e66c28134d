/*
 * Stores and loads the phone book, users, lines, system parameters and call records, either in a
 * SQLite file under the data folder or on a PostgreSQL server, as the settings' driver chooses.
 * Each public operation takes the connection lock and checks reachable(), which reconnects to a
 * lost server at most once a second, before it runs its statements. Most operations go through
 * guarded(), which turns any exception into a logged failure and a false result, and retries once
 * when the server dropped the connection. The record, user, line, phone book and parameter writes
 * each run in one SqlTransaction that commits only at the end. The TListStore hooks route channel
 * and user lists to the matching methods. MoveDataFolder copies the folder, reopens on the copy
 * and falls back to the old folder when that fails.
 */
#include "service/db/TDatabase.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <limits>

#include "common/model/TItemLists.h"
#include "common/security/EncDec.h"
#include "common/text/TItemParser.h"
#include "common/text/Utils.h"
#include "service/db/Schema.h"
#include "service/db/SchemaMigrations.h"
#include "service/db/postgres/PgConnection.h"
#include "service/db/sqlite/SqliteConnection.h"
#include "service/db/TTurkishText.h"
#include "service/db/Texts.h"

namespace kovan {

namespace fs = std::filesystem;

namespace {

// A client's id text: optional blanks around a decimal int32, nothing else.
int64_t parseId(std::string_view text) {
    const std::string t = trim(text);
    int32_t value = 0;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    // The text is trimmed first, so " 42 " passes. from_chars into an int32 refuses "4x" (ptr
    // stops short of last), an empty text and "3000000000" (result_out_of_range). It also refuses
    // a leading '+', since from_chars accepts only '-'. Each refusal quotes the trimmed text.
    auto [ptr, ec] = std::from_chars(first, last, value, 10);
    if (t.empty() || ec != std::errc() || ptr != last)
        throw SqlError(std::string(dbtext::kNotANumber) + "\"" + t + "\"");
    return value;
}

// The id an INSERT … RETURNING ID gave its row.
int64_t insertedId(SqlStatement& insert) {
    // The first step yields the RETURNING row. The loop below steps through whatever is left, so
    // the statement runs to its end before the caller goes on.
    if (!insert.step()) throw SqlError("the insert gave no id");
    const int64_t id = insert.integer(0);
    while (insert.step()) {
    }
    return id;
}

// A small integer kept as text in CHANNEL; NULL (or an unreadable text) gives the column's default.
int32_t textHeldInteger(const SqlStatement& row, int column, int32_t nullValue) {
    // For example, " 2 " gives 2, while a NULL column gives nullValue without reading any text.
    if (row.isNull(column)) return nullValue;
    return textToIntDef(trim(row.textView(column)), nullValue);
}

bool textBoolean(const SqlStatement& row, int column) {
    return textToBool(row.textView(column));
}

// Strips every trailing '/' but keeps a lone '/', so "/data//" becomes "/data" and "/" stays "/".
// m_dataFolder and a requested move target are both kept in this form.
std::string withoutTrailingSeparators(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// Only the first "%s" is replaced; a pattern without one comes back unchanged. For example,
// ("moved by %s", "admin") gives "moved by admin".
std::string formatOne(std::string_view pattern, const std::string& value) {
    std::string out(pattern);
    const size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, value);
    return out;
}

// True when path lies inside (or is) folder, after resolving both as far as they exist.
bool isInside(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    // weakly_canonical resolves ".." and links for the parts that exist, so "data/../data/x" is
    // seen as inside "data". Any error counts as outside.
    const fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path f = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    auto pi = p.begin();
    // Walks folder's components alongside path's, and each must match in turn. So "/a/b" is inside
    // "/a" but "/ab" is not. A path that runs out first is shorter than folder and so lies outside
    // it.
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty()) continue;  // a trailing separator
        if (pi == p.end() || *pi != *fi) return false;
    }
    return true;
}

}  // namespace

// ---- SelectResult ---------------------------------------------------------------------------------------

int TDatabase::SelectResult::columnIndex(std::string_view name) const {
    // Names are matched ignoring case. When names repeat, the first match wins; -1 means no column
    // has that name.
    for (size_t i = 0; i < columns.size(); ++i)
        if (equalsIgnoreCase(columns[i], name)) return static_cast<int>(i);
    return -1;
}

// An unknown column or a row past the end gives an empty string, the same as an empty value, so
// callers cannot tell these apart.
std::string TDatabase::SelectResult::value(size_t row, std::string_view column) const {
    const int c = columnIndex(column);
    if (c < 0 || row >= rows.size()) return {};
    return rows[row][static_cast<size_t>(c)];
}

// ---- Life ------------------------------------------------------------------------------------------------

TDatabase::TDatabase(TLogger& logger, std::string dataFolder, ScramblerKeys keys, DatabaseSettings settings)
    : m_logger(logger),
      m_keys(keys),
      m_settings(std::move(settings)),
      m_dataFolder(withoutTrailingSeparators(std::move(dataFolder))) {
    // The database opens, or for SQLite is created, right away. A folder that cannot be created,
    // or an SqlError from the connection, leaves the constructor as EDatabaseError.
    OpenConnection();
}

// The connection is destroyed under the lock, so no other thread can be in the middle of a
// statement on it.
TDatabase::~TDatabase() {
    auto g = lockConnection();
    FCloseDB();
}

// Runs body under the connection lock and returns true, or logs prefix plus the message and
// returns false; no exception escapes. Only the first failure, and only when the connection is no
// longer alive, gets a second pass.
template <class Body>
bool TDatabase::guarded(std::string_view prefix, Body&& body) {
    // reachable() and the helpers take the lock again on this thread while g is held, so
    // lockConnection must let its holder in again.
    auto g = lockConnection();
    for (int attempt = 0;; ++attempt) {
        try {
            if (!reachable()) throw SqlError(unreachableText());
            body();
            return true;
        } catch (const std::exception& e) {
            // A connection the server dropped (a restart) is replaced once at once: the body's
            // transaction died with it, so running it again does nothing twice.
            if (attempt == 0 && m_db && !m_db->alive()) {
                // Clearing the timestamp lets reachable() reconnect on the retry instead of
                // waiting out its one-second pause. attempt is then 1, so a second failure is
                // logged and gives false.
                m_lastAttempt.reset();
                continue;
            }
            noteFailure(prefix, e.what());
            return false;
        }
    }
}

// Only PostgreSQL has a server that can be unreachable. For SQLite this text means no connection
// is open.
std::string TDatabase::unreachableText() const {
    return m_settings.driver == DatabaseSettings::kPostgres ? std::string(dbtext::kNotReachable)
                                                            : std::string("database is not open");
}

bool TDatabase::reachable() {
    auto g = lockConnection();
    if (m_db && m_db->alive()) return true;
    // SQLite connections are never replaced here: any existing handle counts as reachable, even
    // when alive() is false.
    if (m_settings.driver != DatabaseSettings::kPostgres) return m_db != nullptr;
    // The server went away: a new connection, at most one attempt a second (callers come often).
    const auto now = std::chrono::steady_clock::now();
    // Example: after a failed attempt at time t, a call at t+0.4 s returns false without trying,
    // and one at t+1.2 s tries again.
    if (m_lastAttempt && now - *m_lastAttempt < std::chrono::seconds(1)) return false;
    m_lastAttempt = now;
    // While m_openDataSets is above zero, the dead connection is left in place and the call
    // reports unreachable.
    if (m_openDataSets.load() > 0 && m_db) return false;
    // The old connection is dropped before connecting. If the attempt fails, m_db stays null, and
    // noteFailure reads that as a lost server.
    m_db.reset();
    try {
        auto pg = std::make_unique<PgConnection>(m_settings.connInfo, m_settings.searchRole);
        // The schema is brought up to date before the connection is installed, so m_db never
        // receives a connection whose schema step failed.
        createSchema(*pg);
        m_db = std::move(pg);
    } catch (const std::exception& e) {
        noteFailure(dbtext::kReopenConnection, e.what());
        return false;
    }
    // exchange clears the away flag and returns its old value. So the "server back" line is
    // written once, and only after an "away" line was written.
    if (m_away.exchange(false)) m_logger.warning(std::string(dbtext::kServerBack));
    return true;
}

void TDatabase::noteFailure(std::string_view prefix, const std::string& message) {
    // A PostgreSQL failure with no live connection counts as the server being gone. The first such
    // failure logs kServerAway with its message and sets m_away; later ones stay silent until
    // reachable() reconnects and clears the flag. Every other failure is logged each time.
    const bool lost = m_settings.driver == DatabaseSettings::kPostgres && (!m_db || !m_db->alive());
    if (!lost) {
        logFailure(prefix, message);
        return;
    }
    // One line for the whole time the server is away, not one per call.
    if (!m_away.exchange(true)) m_logger.error(std::string(dbtext::kServerAway) + message);
}

void TDatabase::bindRecorder(SqlStatement& statement, int index) const {
    // An empty recorder name is stored as NULL, the same as rows from before recorders had names.
    // LoadChannelList compares with IS NOT DISTINCT FROM, so NULL finds NULL.
    if (m_settings.recorderName.empty())
        statement.bindNull(index);
    else
        statement.bind(index, m_settings.recorderName);
}

void TDatabase::logFailure(std::string_view prefix, const std::string& message) const {
    m_logger.error(std::string(prefix) + message);
}

std::string TDatabase::dataFolder() const {
    // Read under the lock because MoveDataFolder changes m_dataFolder.
    auto g = lockConnection();
    return m_dataFolder;
}

std::string TDatabase::databaseFile() const {
    auto g = lockConnection();
    return (fs::path(m_dataFolder) / dbtext::kDatabaseFileName).string();
}

// ---- Connection ------------------------------------------------------------------------------------------

sqlite3* TDatabase::connection() const {
    // Gives the SQLite handle only when the current connection is a SqliteConnection; with
    // PostgreSQL or no connection it gives nullptr.
    auto* sqlite = dynamic_cast<SqliteConnection*>(m_db.get());
    return sqlite ? sqlite->handle() : nullptr;
}

void TDatabase::OpenConnection() {
    auto g = lockConnection();
    // Calling this with a connection already open does nothing, so it is safe to call again after
    // ReopenConnection's close or in MoveDataFolder's fallback.
    if (m_db) return;
    std::error_code ec;
    // The folder is created for every driver. A failure throws before any connection is tried.
    fs::create_directories(m_dataFolder, ec);
    if (ec) throw EDatabaseError(m_dataFolder + ": " + ec.message());
    try {
        if (m_settings.driver == DatabaseSettings::kPostgres) {
            auto pg = std::make_unique<PgConnection>(m_settings.connInfo, m_settings.searchRole);
            createSchema(*pg);
            pg->prepareSearchRole();
            m_db = std::move(pg);
            m_logger.information(std::string(dbtext::kOpenedServer) + PgConnection::describe(m_settings.connInfo) +
                                 " (" + m_settings.recorderName + ")");
        } else if (m_settings.driver == DatabaseSettings::kSqlite || m_settings.driver.empty()) {
            // An empty driver name also selects SQLite.
            auto sqlite = std::make_unique<SqliteConnection>(databaseFile());
            createSchema(*sqlite);
            m_db = std::move(sqlite);
        } else {
            throw SqlError(std::string(dbtext::kUnknownDriver) + m_settings.driver);
        }
    } catch (const SqlError& e) {
        // SqlError is rethrown as EDatabaseError, the type that the constructor's callers and
        // MoveDataFolder handle. Other exception types pass through unchanged.
        throw EDatabaseError(e.what());
    }
}

void TDatabase::createSchema(DbConnection& connection) {
    // The callback passed to upgrade seeds the initial parameters and an admin user whose password
    // is the digest of an empty text.
    dbschema::upgrade(connection, [](DbConnection& c) {
        c.executeScript(dbschema::kInitialParms);
        SqlStatement admin(&c, dbschema::kInitialAdmin);
        admin.bind(1, PasswordDigest("")).execute();
    });
    // Runs on every open. Both updates share one transaction, so RECORD and CHANNEL are claimed
    // together; once they have run, no NULL rows are left, so repeating them changes nothing.
    if (!m_settings.recorderName.empty()) {
        // Rows from before recorders had names are this recorder's.
        SqlTransaction t(&connection);
        SqlStatement records(&connection, "UPDATE RECORD SET RECORDER = ? WHERE RECORDER IS NULL");
        records.bind(1, m_settings.recorderName).execute();
        SqlStatement lines(&connection, "UPDATE CHANNEL SET RECORDER = ? WHERE RECORDER IS NULL");
        lines.bind(1, m_settings.recorderName).execute();
        t.commit();
    }
}

void TDatabase::FCloseDB() {
    auto g = lockConnection();
    // After this, m_db is null: reachable() reports false for SQLite, and for PostgreSQL it tries
    // a new connection.
    m_db.reset();
}

bool TDatabase::ReopenConnection() {
    auto g = lockConnection();
    // Refused while m_openDataSets is above zero, and the current connection is then kept.
    // MoveDataFolder reports this case as the database being in use.
    if (m_db && m_openDataSets.load() > 0) return false;
    FCloseDB();
    // OpenConnection may throw EDatabaseError after the close, leaving m_db null. MoveDataFolder
    // catches that and reopens the old folder.
    OpenConnection();
    return true;
}

// ---- Phone book ------------------------------------------------------------------------------------------

bool TDatabase::LoadPhoneBookNew(TPhoneBook& book) {
    return guarded(dbtext::kLoadPhoneBookNew, [&] {
        // The number rows of one entry follow each other, in the order they were stored; the entries are
        // then put in Turkish alphabetical order, letter case ignored (the same order on every backend).
        SqlStatement q(db(),
                       "SELECT ID, PB_NAME, EMAIL, ADDRESS, [NOTE], PBNUMBER FROM PHONEBOOK LEFT JOIN PBNUMBERS "
                       "ON PHONEBOOK.ID = PBNUMBERS.PB_ID ORDER BY ID, PBNUMBERS.rowid");
        // Rows arrive grouped by ID, so a new entry starts whenever the ID changes. For example,
        // ID 3 with two numbers gives two rows: the first creates the entry and adds its number,
        // the second only adds. A LEFT JOIN row with a NULL number creates the entry without
        // adding anything.
        std::vector<std::unique_ptr<TPBEntry>> entries;
        while (q.step()) {
            const int64_t id = q.integer(0);
            if (entries.empty() || entries.back()->ID != id) {
                auto entry = std::make_unique<TPBEntry>();
                entry->ID = static_cast<int32_t>(id);
                entry->PB_NAME = q.text(1);
                entry->EMAIL = q.text(2);
                entry->ADDRESS = q.text(3);
                entry->NOTE = q.text(4);
                entries.push_back(std::move(entry));
            }
            if (!q.isNull(5)) entries.back()->numbers.push_back(q.text(5));
        }
        // stable_sort keeps ID order among names that compare equal, so entries with the same name
        // keep a fixed order from one load to the next.
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return TTurkishText::compare(a->PB_NAME, b->PB_NAME) < 0;
        });
        // The book receives entries only after the whole query has run, so a throw midway leaves
        // the book as it was.
        for (auto& entry : entries) book.addEntry(std::move(entry));
    });
}

void TDatabase::insertNumbers(int64_t entryId, const std::vector<std::string>& numbers) {
    // One prepared statement is reused, and reset after each execute readies it for the next
    // binding. It runs inside the caller's transaction; an empty list inserts nothing.
    SqlStatement insert(db(), "INSERT INTO PBNUMBERS (PBNUMBER, PB_ID) VALUES(?, ?)");
    for (const auto& number : numbers) {
        insert.bind(1, number).bind(2, entryId).execute();
        insert.reset();
    }
}

bool TDatabase::AddPBEntry(TPBEntry& entry) {
    return guarded(dbtext::kAddPBEntry, [&] {
        SqlTransaction t(db());
        SqlStatement insert(
            db(), "INSERT INTO PHONEBOOK (PB_NAME, EMAIL, ADDRESS, [NOTE]) VALUES(?, ?, ?, ?) RETURNING ID");
        insert.bind(1, entry.PB_NAME).bind(2, entry.EMAIL).bind(3, entry.ADDRESS).bind(4, entry.NOTE);
        // The new ID is written back to entry only after commit, so a failed add leaves entry.ID
        // unchanged.
        const int64_t id = insertedId(insert);
        insertNumbers(id, entry.numbers);
        t.commit();
        entry.ID = static_cast<int32_t>(id);
    });
}

bool TDatabase::UpdatePBEntry(const TPBEntry& entry) {
    return guarded(dbtext::kUpdatePBEntry, [&] {
        SqlTransaction t(db());
        SqlStatement update(db(), "UPDATE PHONEBOOK SET PB_NAME = ?, EMAIL = ?, ADDRESS = ?, [NOTE] = ? WHERE ID = ?");
        update.bind(1, entry.PB_NAME).bind(2, entry.EMAIL).bind(3, entry.ADDRESS).bind(4, entry.NOTE);
        update.bind(5, int64_t{entry.ID}).execute();
        // Numbers are replaced wholesale, in the same transaction as the update: every old row for
        // the ID goes, then the current list is inserted.
        SqlStatement clear(db(), "DELETE FROM PBNUMBERS WHERE PB_ID = ?");
        clear.bind(1, int64_t{entry.ID}).execute();
        insertNumbers(entry.ID, entry.numbers);
        t.commit();
    });
}

bool TDatabase::DeletePBEntry(const TPBEntry& entry) {
    return guarded(dbtext::kDeletePBEntry, [&] {
        SqlTransaction t(db());
        // The numbers go with their entries, so none is left pointing at a deleted entry.
        SqlStatement numbers(db(), "DELETE FROM PBNUMBERS WHERE PB_ID IN (SELECT ID FROM PHONEBOOK WHERE PB_NAME = ?)");
        // Entries are matched by PB_NAME, not by ID, so every entry with exactly that name goes,
        // along with all its numbers. The numbers are deleted first, while the entries still exist
        // for the sub-select to find.
        numbers.bind(1, entry.PB_NAME).execute();
        SqlStatement entries(db(), "DELETE FROM PHONEBOOK WHERE PB_NAME = ?");
        entries.bind(1, entry.PB_NAME).execute();
        t.commit();
    });
}

bool TDatabase::AddNumber(std::string_view idText, const std::string& number) {
    return guarded(dbtext::kAddNumber, [&] {
        // The id is parsed inside guarded, so a bad id text is logged and gives false instead of
        // throwing.
        const int64_t id = parseId(idText);
        SqlTransaction t(db());
        SqlStatement find(db(), "SELECT ID FROM PHONEBOOK WHERE ( ID = ?)");
        // A number is added only when the entry exists. An unknown id still commits and returns
        // true.
        if (find.bind(1, id).step()) {
            SqlStatement insert(db(), "INSERT INTO PBNUMBERS (PBNUMBER, PB_ID) VALUES(?, ?)");
            insert.bind(1, number).bind(2, id).execute();
        }
        t.commit();
    });
}

std::string TDatabase::GetNumbers(const std::string& pattern) {
    std::string result;
    const bool ok = guarded(dbtext::kGetNumbers, [&] {
        // The marker after the first blank chooses the kind; the whole pattern is matched.
        std::string like = "%" + pattern + "%";
        // By default the name may contain the pattern anywhere. A '1' right after the first blank
        // makes the name start with the whole pattern, marker included, and a '2' makes it end
        // with it: "abc 1" gives "abc 1%". A blank at the very end keeps the default. A '%' or '_'
        // in the pattern acts as a LIKE wildcard.
        const size_t blank = pattern.find(' ');
        if (blank != std::string::npos && blank + 1 < pattern.size()) {
            if (pattern[blank + 1] == '1')
                like = pattern + "%";
            else if (pattern[blank + 1] == '2')
                like = "%" + pattern;
        }
        SqlTransaction t(db());
        SqlStatement ids(db(), "SELECT ID FROM PHONEBOOK WHERE ( PB_NAME LIKE ?) ORDER BY ID");
        ids.bind(1, like);
        SqlStatement numbers(db(), "SELECT PBNUMBER FROM [PBNUMBERS] WHERE ( PB_ID = ?) ORDER BY rowid");
        while (ids.step()) {
            // For each matching entry, in ID order, its numbers are appended in stored order, each
            // followed by a comma: "a" and "b" give "a,b,". The reset lets the statement be bound
            // again for the next ID.
            numbers.bind(1, ids.integer(0));
            while (numbers.step()) result += numbers.text(0) + ",";
            numbers.reset();
        }
        t.commit();
    });
    // A failure midway throws away what was gathered. It gives an empty string, the same as no
    // match.
    return ok ? result : std::string();
}

// ---- Users -----------------------------------------------------------------------------------------------

bool TDatabase::LoadUserList(TAbstractList& list) {
    return guarded(dbtext::kLoadUserList, [&] {
        SqlTransaction t(db());
        SqlStatement q(db(), "SELECT ID, NAME, DISABLED, [PASSWORD], CLUE FROM [USER]");
        while (q.step()) {
            auto user = std::make_unique<TUser>();
            user->setId(static_cast<int32_t>(q.integer(0)));
            user->NAME = q.text(1);
            // DISABLED is read as text and interpreted by textToBool.
            user->DISABLED = textBoolean(q, 2);
            user->PASSWORD = q.text(3);
            user->CLUE = q.text(4);
            // Each user is handed to the list as it is read, so a failure midway leaves the users
            // already read in the list.
            list.addLoaded(std::move(user));
        }
        t.commit();
    });
}

bool TDatabase::AddUser(TUser& user) {
    return guarded(dbtext::kAddUser, [&] {
        SqlTransaction t(db());
        SqlStatement insert(
            db(), "INSERT INTO [USER] (NAME, DISABLED, [PASSWORD], CLUE) VALUES(?, ?, ?, ?) RETURNING ID");
        insert.bind(1, user.NAME)
            .bind(2, int64_t{user.DISABLED ? 1 : 0})
            .bind(3, user.PASSWORD)
            .bind(4, user.CLUE);
        const int64_t id = insertedId(insert);
        t.commit();
        // The id is set only after commit, so a failed add leaves user's id unchanged.
        user.setId(static_cast<int32_t>(id));
    });
}

bool TDatabase::UpdateUser(const TUser& user) {
    return guarded(dbtext::kUpdateUser, [&] {
        SqlTransaction t(db());
        SqlStatement update(db(), "UPDATE [USER] SET NAME = ?, DISABLED = ?, [PASSWORD] = ?, CLUE = ? WHERE ID = ?");
        update.bind(1, user.NAME)
            .bind(2, int64_t{user.DISABLED ? 1 : 0})
            .bind(3, user.PASSWORD)
            .bind(4, user.CLUE);
        // When no row has this id, nothing changes and the call still returns true.
        update.bind(5, int64_t{user.id()}).execute();
        t.commit();
    });
}

bool TDatabase::DeleteUser(const TUser& user) {
    return guarded(dbtext::kDeleteUser, [&] {
        SqlTransaction t(db());
        SqlStatement del(db(), "DELETE FROM [USER] WHERE ID = ?");
        del.bind(1, int64_t{user.id()}).execute();
        t.commit();
    });
}

// ---- Lines -----------------------------------------------------------------------------------------------

bool TDatabase::LoadChannelList(TAbstractList& list) {
    return guarded(dbtext::kLoadChannelList, [&] {
        SqlTransaction t(db());
        SqlStatement q(db(),
            "SELECT ID, DEVICE_ID, CH_NUMBER, CAPTION, RECORD_TYPE, DESIBEL, IDLETIME, MAX_REC_INTERVAL, "
            "DELETED, CONTROL, OFFHOOK, WARNING, TS, MANUALREC, SHOW_POPUP, POPUP_DURATION, TS_DURATION, "
            "TRCOUNT FROM [CHANNEL] WHERE RECORDER IS NOT DISTINCT FROM ?");
        // Lines belong to the recorder their device is attached to.
        bindRecorder(q, 1);
        // Each line is handed to the list as it is read; on a failure, those already read stay in
        // the list.
        while (q.step()) {
            auto p = std::make_unique<TChannelProperties>();
            p->setId(static_cast<int32_t>(q.integer(0)));
            p->setDeviceId(q.text(1));
            p->CH_NUMBER = static_cast<int32_t>(q.integer(2));
            p->setCaption(q.text(3));
            p->RECORD_TYPE = static_cast<int32_t>(q.integer(4));
            p->DESIBEL = static_cast<int32_t>(q.integer(5));
            p->IDLETIME = static_cast<int32_t>(q.integer(6));
            p->MAX_REC_INTERVAL = static_cast<int32_t>(q.integer(7));
            p->DELETED = static_cast<uint8_t>(q.integer(8));
            // CONTROL, OFFHOOK, WARNING, TS and MANUALREC are stored as text. A NULL or unreadable
            // value gives the third argument, so a NULL OFFHOOK loads as 3 and a NULL CONTROL as
            // 1.
            p->CONTROL = static_cast<uint8_t>(textHeldInteger(q, 9, 1));
            p->OFFHOOK = textHeldInteger(q, 10, 3);
            p->WARNING = static_cast<uint8_t>(textHeldInteger(q, 11, 0));
            p->TS = static_cast<uint8_t>(textHeldInteger(q, 12, 0));
            p->MANUALREC = static_cast<uint8_t>(textHeldInteger(q, 13, 0));
            p->SHOW_POPUP = static_cast<uint8_t>(q.integer(14));
            p->POPUP_DURATION = static_cast<uint8_t>(q.integer(15));
            p->TS_DURATION = static_cast<uint8_t>(q.integer(16));
            p->TRCOUNT = static_cast<uint8_t>(q.integer(17));
            list.addLoaded(std::move(p));
        }
        t.commit();
    });
}

bool TDatabase::AddChannel(TChannelProperties& props) {
    return guarded(dbtext::kAddChannel, [&] {
        SqlTransaction t(db());
        SqlStatement insert(db(),
            "INSERT INTO CHANNEL (DEVICE_ID, CH_NUMBER, CAPTION , RECORD_TYPE, DESIBEL, IDLETIME, "
            "MAX_REC_INTERVAL, DELETED, CONTROL, OFFHOOK ,WARNING, TS, MANUALREC, SHOW_POPUP, "
            "POPUP_DURATION, TS_DURATION, TRCOUNT, RECORDER) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?, ?) RETURNING ID");
        insert.bind(1, props.deviceId()).bind(2, int64_t{props.CH_NUMBER}).bind(3, props.caption());
        insert.bind(4, int64_t{props.RECORD_TYPE})
            .bind(5, int64_t{props.DESIBEL})
            .bind(6, int64_t{props.IDLETIME});
        insert.bind(7, int64_t{props.MAX_REC_INTERVAL}).bind(8, int64_t{props.DELETED});
        // The five text-held columns are written with std::to_string, the form textHeldInteger
        // reads back. A uint8_t field promotes to int, so CONTROL 1 is stored as "1", not as a
        // character.
        insert.bind(9, std::to_string(props.CONTROL)).bind(10, std::to_string(props.OFFHOOK));
        insert.bind(11, std::to_string(props.WARNING)).bind(12, std::to_string(props.TS));
        insert.bind(13, std::to_string(props.MANUALREC)).bind(14, int64_t{props.SHOW_POPUP});
        insert.bind(15, int64_t{props.POPUP_DURATION}).bind(16, int64_t{props.TS_DURATION});
        insert.bind(17, int64_t{props.TRCOUNT});
        // RECORDER ties the line to this recorder, so LoadChannelList run for another recorder
        // name skips it.
        bindRecorder(insert, 18);
        const int64_t id = insertedId(insert);
        t.commit();
        props.setId(static_cast<int32_t>(id));
    });
}

bool TDatabase::UpdateChannel(const TChannelProperties& props) {
    return guarded(dbtext::kUpdateChannel, [&] {
        SqlTransaction t(db());
        // DEVICE_ID, CH_NUMBER and RECORDER are not in the SET list, so an update never moves a
        // line to another device, number or recorder.
        SqlStatement update(db(),
            "UPDATE CHANNEL SET CAPTION = ?, RECORD_TYPE = ?, DESIBEL = ?, IDLETIME = ?, "
            "MAX_REC_INTERVAL = ?, DELETED = ?, CONTROL = ?, OFFHOOK = ?, WARNING = ?, TS = ?, "
            "MANUALREC = ?, SHOW_POPUP = ?, POPUP_DURATION = ?, TS_DURATION = ?, TRCOUNT = ? WHERE ID = ?");
        update.bind(1, props.caption()).bind(2, int64_t{props.RECORD_TYPE}).bind(3, int64_t{props.DESIBEL});
        update.bind(4, int64_t{props.IDLETIME})
            .bind(5, int64_t{props.MAX_REC_INTERVAL})
            .bind(6, int64_t{props.DELETED});
        update.bind(7, std::to_string(props.CONTROL)).bind(8, std::to_string(props.OFFHOOK));
        update.bind(9, std::to_string(props.WARNING)).bind(10, std::to_string(props.TS));
        update.bind(11, std::to_string(props.MANUALREC)).bind(12, int64_t{props.SHOW_POPUP});
        update.bind(13, int64_t{props.POPUP_DURATION}).bind(14, int64_t{props.TS_DURATION});
        update.bind(15, int64_t{props.TRCOUNT}).bind(16, int64_t{props.id()}).execute();
        t.commit();
    });
}

bool TDatabase::DeleteChannel(const TChannelProperties& props) {
    return guarded(dbtext::kDeleteChannel, [&] {
        SqlTransaction t(db());
        SqlStatement del(db(), "DELETE FROM CHANNEL WHERE ID = ?");
        del.bind(1, int64_t{props.id()}).execute();
        t.commit();
    });
}

// ---- System parameters -----------------------------------------------------------------------------------

bool TDatabase::LoadSysParms(TGeneralParms& parms) {
    return guarded(dbtext::kLoadSysParms, [&] {
        SqlTransaction t(db());
        SqlStatement q(db(),
            "SELECT SERVER_NAME, FILE_KEEPING_DURATION, MIN_RECORD_LENGTH, NOTIFY_TO, SMTP_HOST, SMTP_PORT, "
            "SMTP_USER, SMTP_PASSWORD, SMTP_AuthRequired, TSFILE, WARNINGFILE, EXT_LINE_NO, SERVICE_NO, "
            "PREFIX, EMAIL_RULES, EMAIL_NUMBERS, ALLOW_NETWORK, LISTEN_LINE FROM SYSPARMS WHERE ID = 0");
        // Only the row with ID 0 is read. If that row is missing, the load is logged as failed and
        // gives false.
        if (!q.step()) throw SqlError(std::string(dbtext::kNoSysParmsRow));
        parms.SERVER_NAME = q.text(0);
        parms.FILE_KEEPING_DURATION = static_cast<int32_t>(q.integer(1));
        parms.MIN_RECORD_LENGTH = static_cast<int32_t>(q.integer(2));
        parms.NOTIFY_TO = q.text(3);
        parms.SMTP_HOST = q.text(4);
        parms.SMTP_PORT = q.text(5);
        parms.SMTP_USER = q.text(6);
        const std::string stored = q.text(7);
        // An empty stored password stays empty. Any other text goes through UnscrambleText with
        // m_keys, the same keys SaveGParms scrambles with.
        parms.SMTP_PASSWORD = stored.empty() ? std::string() : UnscrambleText(stored, m_keys);
        parms.SMTP_AuthRequired = textBoolean(q, 8);
        parms.TSFILE = q.text(9);
        parms.WARNINGFILE = q.text(10);
        parms.EXT_LINE_NO = q.text(11);
        parms.SERVICE_NO = q.text(12);
        parms.PREFIX = q.text(13);
        parms.EMAIL_RULES = q.text(14);
        parms.EMAIL_NUMBERS = q.text(15);
        parms.ALLOW_NETWORK = textBoolean(q, 16);
        parms.LISTEN_LINE = textBoolean(q, 17);
        t.commit();
    });
}

bool TDatabase::SaveGParms(const TGeneralParms& parms) {
    return guarded(dbtext::kSaveGParms, [&] {
        SqlTransaction t(db());
        SqlStatement update(db(),
            "UPDATE SYSPARMS SET SERVER_NAME = ?, FILE_KEEPING_DURATION = ?, MIN_RECORD_LENGTH = ?, "
            "NOTIFY_TO = ?, SMTP_HOST = ?, SMTP_PORT = ?, SMTP_USER = ?, SMTP_PASSWORD = ?, "
            "SMTP_AuthRequired = ?, TSFILE = ?, WARNINGFILE = ?, EXT_LINE_NO = ?, SERVICE_NO = ?, "
            "PREFIX = ?, EMAIL_RULES = ?, EMAIL_NUMBERS = ?, ALLOW_NETWORK = ?, LISTEN_LINE = ? "
            "WHERE ID = 0");
        // An empty password is stored as an empty text without scrambling, which matches how
        // LoadSysParms reads it back.
        const std::string password =
            parms.SMTP_PASSWORD.empty() ? std::string() : ScrambleText(parms.SMTP_PASSWORD, m_keys);
        update.bind(1, parms.SERVER_NAME).bind(2, int64_t{parms.FILE_KEEPING_DURATION});
        update.bind(3, int64_t{parms.MIN_RECORD_LENGTH}).bind(4, parms.NOTIFY_TO).bind(5, parms.SMTP_HOST);
        update.bind(6, parms.SMTP_PORT).bind(7, parms.SMTP_USER).bind(8, password);
        update.bind(9, int64_t{parms.SMTP_AuthRequired ? 1 : 0})
            .bind(10, parms.TSFILE)
            .bind(11, parms.WARNINGFILE);
        update.bind(12, parms.EXT_LINE_NO).bind(13, parms.SERVICE_NO).bind(14, parms.PREFIX);
        update.bind(15, parms.EMAIL_RULES).bind(16, parms.EMAIL_NUMBERS);
        update.bind(17, int64_t{parms.ALLOW_NETWORK ? 1 : 0}).bind(18, int64_t{parms.LISTEN_LINE ? 1 : 0});
        update.execute();
        t.commit();
    });
}

// ---- Call records ----------------------------------------------------------------------------------------

void TDatabase::readRecord(const SqlStatement& row, TKytRecord& record) {
    // Columns are read by position, so GetRecord's SELECT of dbschema::kRecordColumns must list
    // them in the order used here.
    record.ID = static_cast<int32_t>(row.integer(0));
    record.CH_ID = static_cast<int32_t>(row.integer(1));
    record.TYPE = static_cast<int32_t>(row.integer(2));
    record.NUMBER = row.text(3);
    record.STARTDATE = row.text(4);
    record.ENDDATE = row.text(5);
    record.STARTTIME = row.text(6);
    record.ENDTIME = row.text(7);
    record.DURATION = row.text(8);
    record.DESC = row.text(9);
    record.SoundFName = row.text(10);
    // A mark that was never set is not a mark.
    record.FLAG = !row.isNull(11) && textBoolean(row, 11);
}

std::unique_ptr<TKytRecord> TDatabase::GetRecord(int32_t id) {
    // Unlike the guarded calls, failures reach the caller: SqlError becomes EDatabaseError. A
    // missing row gives nullptr.
    auto g = lockConnection();
    try {
        if (!reachable()) throw SqlError(unreachableText());
        int64_t wanted = id;
        // kLatestMicrophoneRecord asks for the highest ID among rows with TYPE 2. When there are
        // none, MAX gives NULL and the result is nullptr.
        if (id == kLatestMicrophoneRecord) {
            SqlStatement latest(db(), "SELECT MAX(ID) AS MAXID FROM RECORD WHERE TYPE = 2");
            latest.step();
            if (latest.isNull(0)) return nullptr;
            wanted = latest.integer(0);
        }
        SqlStatement q(db(),
                       std::string("SELECT ") + dbschema::kRecordColumns + " FROM RECORD WHERE ( ID = ?)");
        if (!q.bind(1, wanted).step()) return nullptr;
        auto record = std::make_unique<TKytRecord>();
        readRecord(q, *record);
        return record;
    } catch (const SqlError& e) {
        throw EDatabaseError(e.what());
    }
}

bool TDatabase::AddRecord(TKytRecord& record, const PlaceFile& place, const UnplaceFile& unplace) {
    auto g = lockConnection();
    // The caller's file name is kept so every failure path can restore it in record.
    const std::string fileName = record.SoundFName;
    bool placed = false;
    int64_t id = 0;
    try {
        if (!reachable()) throw SqlError(unreachableText());
        // One transaction: no reader (another client, another connection to the file) ever sees the row
        // before it names its final file.
        SqlTransaction t(db());
        SqlStatement insert(db(),
            "INSERT INTO RECORD (CH_ID, TYPE, [NUMBER], STARTDATE, ENDDATE, STARTTIME, ENDTIME, "
            "DURATION, [DESC], SOUNDFNAME, FLAG, RECORDER) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "RETURNING ID");
        insert.bind(1, int64_t{record.CH_ID}).bind(2, int64_t{record.TYPE}).bind(3, record.NUMBER);
        insert.bind(4, record.STARTDATE).bind(5, record.ENDDATE).bind(6, record.STARTTIME);
        insert.bind(7, record.ENDTIME).bind(8, record.DURATION).bind(9, record.DESC).bind(10, fileName);
        insert.bind(11, int64_t{record.FLAG ? 1 : 0});
        bindRecorder(insert, 12);
        id = insertedId(insert);
        // The stored name is the new ID followed by the caller's name: ID 57 and "x.wav" give
        // "57x.wav". The row is first inserted with the bare name because the ID is known only
        // after the insert.
        const std::string finalName = std::to_string(id) + fileName;
        SqlStatement update(db(), "UPDATE RECORD SET SOUNDFNAME = ? WHERE ID = ?");
        update.bind(1, finalName).bind(2, id).execute();
        // place runs before commit, with the final name. When it fails, the early return skips
        // commit.
        if (place) {
            if (!place(static_cast<int32_t>(id), finalName)) {
                // The caller logged why; the row goes with the transaction.
                record.ID = 0;
                record.SoundFName = fileName;
                return false;
            }
            // placed lets the catch undo the placed file when commit throws after place succeeded.
            placed = true;
        }
        t.commit();
        record.ID = static_cast<int32_t>(id);
        record.SoundFName = finalName;
        return true;
    } catch (const std::exception& e) {
        noteFailure(dbtext::kAddRecord, e.what());
        // unplace gets only a file that place reported as placed, under the same final name. Every
        // other exception type is caught here too, not just SqlError.
        if (placed && unplace) unplace(static_cast<int32_t>(id), std::to_string(id) + fileName);
        record.ID = 0;
        record.SoundFName = fileName;
        return false;
    }
}

// Calls the backend's raiseRecordIds inside one transaction. Any failure is logged and gives
// nullopt.
std::optional<int64_t> TDatabase::RaiseRecordIdsAbove(int64_t highest) {
    auto g = lockConnection();
    try {
        if (!reachable()) throw SqlError(unreachableText());
        SqlTransaction t(db());
        const std::optional<int64_t> next = db()->raiseRecordIds(highest);
        t.commit();
        return next;
    } catch (const std::exception& e) {
        noteFailure(dbtext::kRaiseRecordIds, e.what());
        return std::nullopt;
    }
}

// An unknown ID and a failed query both give an empty string; guarded logs the failure.
std::string TDatabase::RecorderOf(int32_t id) {
    std::string recorder;
    guarded(dbtext::kRecorderOf, [&] {
        SqlStatement q(db(), "SELECT RECORDER FROM RECORD WHERE ID = ?");
        if (q.bind(1, int64_t{id}).step()) recorder = q.text(0);
    });
    return recorder;
}

bool TDatabase::UpdateRecordNote(const TKytRecord& record) {
    return guarded(dbtext::kUpdateRecordNote, [&] {
        SqlTransaction t(db());
        // Only DESC and FLAG change; the file name and the times stay as stored.
        SqlStatement update(db(), "UPDATE RECORD SET [DESC] = ?, FLAG = ? WHERE ID = ?");
        update.bind(1, record.DESC)
            .bind(2, int64_t{record.FLAG ? 1 : 0})
            .bind(3, int64_t{record.ID})
            .execute();
        t.commit();
    });
}

bool TDatabase::DeleteRecordById(std::string_view idText) {
    return guarded(dbtext::kDeleteRecordById, [&] {
        // Parsed inside guarded, so a bad id text is logged and gives false. Only the row is
        // removed here; the file it names is left alone.
        const int64_t id = parseId(idText);
        SqlTransaction t(db());
        SqlStatement del(db(), "DELETE FROM RECORD WHERE ID = ?");
        del.bind(1, id).execute();
        t.commit();
    });
}

// ---- General statements ----------------------------------------------------------------------------------

std::optional<TDatabase::SelectResult> TDatabase::OpenSelect(const std::string& sql,
                                                             const std::vector<SqlValue>& values) {
    auto g = lockConnection();
    try {
        // Every failure gives nullopt with nothing logged, including an unreachable database, an
        // error in the SQL and a statement that writes.
        if (!reachable()) return std::nullopt;
        SqlStatement q(db(), sql);
        // readOnly is checked after preparing but before binding or stepping, so a statement that
        // would write is never run.
        if (!q.readOnly()) return std::nullopt;
        q.bindAll(values);
        SelectResult result;
        // Column names are taken before stepping, so an empty result still carries its columns.
        for (int c = 0; c < q.columnCount(); ++c) result.columns.push_back(q.columnName(c));
        while (q.step()) {
            std::vector<std::string> row;
            row.reserve(result.columns.size());
            // Every value is fetched as text, so numbers arrive in their text form.
            for (int c = 0; c < q.columnCount(); ++c) row.push_back(q.text(c));
            result.rows.push_back(std::move(row));
        }
        return result;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int TDatabase::ExecuteStatement(const std::string& sql, const std::vector<SqlValue>& values) {
    auto g = lockConnection();
    try {
        if (!reachable()) throw SqlError(unreachableText());
        SqlStatement s(db(), sql);
        s.bindAll(values);
        // Unlike OpenSelect, there is no read-only check here, and SqlError reaches the caller as
        // EDatabaseError.
        return s.execute();
    } catch (const SqlError& e) {
        throw EDatabaseError(e.what());
    }
}

// ---- TListStore ------------------------------------------------------------------------------------------

bool TDatabase::loadList(TAbstractList& list) {
    if (list.kind() == lkChannelProperties) return LoadChannelList(list);
    if (list.kind() == lkUsers) return LoadUserList(list);
    return false;  // the other kinds are not stored
}

bool TDatabase::insertItem(TAbstractList& list, TAbstractItem& item) {
    if (list.kind() == lkChannelProperties) {
        // The dynamic_cast checks that the item matches the list kind. A mismatch gives false
        // without touching the database; updateItem and deleteItem behave the same way.
        if (auto* p = dynamic_cast<TChannelProperties*>(&item)) return AddChannel(*p);
    } else if (list.kind() == lkUsers) {
        if (auto* u = dynamic_cast<TUser*>(&item)) return AddUser(*u);
    }
    return false;
}

bool TDatabase::updateItem(TAbstractList& list, const TAbstractItem& item) {
    if (list.kind() == lkChannelProperties) {
        if (auto* p = dynamic_cast<const TChannelProperties*>(&item)) return UpdateChannel(*p);
    } else if (list.kind() == lkUsers) {
        if (auto* u = dynamic_cast<const TUser*>(&item)) return UpdateUser(*u);
    }
    return false;
}

bool TDatabase::deleteItem(TAbstractList& list, const TAbstractItem& item) {
    if (list.kind() == lkChannelProperties) {
        if (auto* p = dynamic_cast<const TChannelProperties*>(&item)) return DeleteChannel(*p);
    } else if (list.kind() == lkUsers) {
        if (auto* u = dynamic_cast<const TUser*>(&item)) return DeleteUser(*u);
    }
    return false;
}

// ---- Moving the data folder ------------------------------------------------------------------------------

std::string TDatabase::copyDataFolder(const std::string& target) {
    // Everything committed goes into the main file first, so the copy of Kovan.db alone is complete; the
    // lock keeps every writer out until the copy is done.
    if (auto* sqlite = dynamic_cast<SqliteConnection*>(m_db.get())) sqlite->checkpoint();
    std::error_code ec;
    // A target inside the live folder, or the folder itself, is refused before any copying, since
    // the copy would land in what is being copied.
    if (isInside(target, m_dataFolder)) return std::string(dbtext::kReplyCopyDir);
    // A target that did not exist before is removed again after a failed copy; one that already
    // existed is left as the failed copy left it.
    const bool existed = fs::exists(target, ec);
    if (!copyFolder(m_dataFolder, target)) {
        if (!existed) fs::remove_all(target, ec);
        return std::string(dbtext::kReplyCopyDir);
    }
    // Journal files of the live database are not part of the copy's state.
    const fs::path copied = fs::path(target) / dbtext::kDatabaseFileName;
    fs::remove(copied.string() + "-wal", ec);
    fs::remove(copied.string() + "-shm", ec);
    return std::string(dbtext::kReplyOk);
}

std::string TDatabase::MoveDataFolder(TGeneralParms& parms, const TGeneralParms& requested,
                                      const DataFolderMove& move) {
    auto g = lockConnection();
    const std::string folder = withoutTrailingSeparators(requested.dataFolder);
    // Saves the requested parameters, but with dataFolder set to the folder actually in use, so a
    // refused or failed reopen still stores the other settings under the old folder. The early
    // refusals below (create, exists, copy) return without saving. SaveGParms's result is not
    // checked.
    auto takeOver = [&] {
        const std::string inUse = m_dataFolder;
        parms = requested;
        parms.dataFolder = inUse;
        SaveGParms(parms);
    };
    // Names that differ only in letter case count as the same folder, so such a request only saves
    // the other settings.
    if (equalsIgnoreCase(folder, m_dataFolder)) {
        takeOver();
        return std::string(dbtext::kReplyOk);
    }

    std::string code(dbtext::kReplyOk);
    std::error_code ec;
    // A missing folder is created one level deep only. An empty name or any failure gives
    // kReplyCreateDir.
    if (!fs::is_directory(folder, ec)) {
        if (folder.empty() || !fs::create_directory(folder, ec) || ec) {
            code = dbtext::kReplyCreateDir;
            m_logger.error(std::string(dbtext::kCreateDirFailed));
        }
    }
    // The database goes into a subfolder of the requested folder. An existing database file there
    // refuses the move, so nothing is overwritten.
    const fs::path target = fs::path(folder) / dbtext::kDataFolderName;
    if (fs::exists(target / dbtext::kDatabaseFileName, ec)) {
        code = dbtext::kReplyDBexist;
        m_logger.error(std::string(dbtext::kDatabaseExists));
    }
    // The copy runs only when both checks passed; each check has already logged its own reason.
    if (code == dbtext::kReplyOk) {
        code = copyDataFolder(target.string());
        if (code != dbtext::kReplyOk) m_logger.error(std::string(dbtext::kCopyDirFailed));
    }
    if (code != dbtext::kReplyOk) return code;

    // The requester's search is closed first. While devicesAttached reports true, the move is
    // refused, and the copy stays where it was made.
    if (move.closeRequesterSearch) move.closeRequesterSearch();
    if (move.devicesAttached && move.devicesAttached()) {
        code = dbtext::kReplyFail;
        m_logger.warning(formatOne(dbtext::kMoveRefused, move.userName));
        m_logger.warning(std::string(dbtext::kDevicesAttached));
    } else {
        const std::string oldFolder = m_dataFolder;
        // m_dataFolder is switched before ReopenConnection so OpenConnection opens databaseFile()
        // in the new place. Both failure paths set it back.
        m_dataFolder = target.string();
        try {
            if (ReopenConnection()) {
                m_logger.warning(formatOne(dbtext::kFolderChanged, move.userName));
                m_logger.warning(formatOne(dbtext::kNewFolderName, m_dataFolder));
            } else {
                m_dataFolder = oldFolder;
                code = dbtext::kReplyDBInUse;
                m_logger.warning(formatOne(dbtext::kMoveRefused, move.userName));
                m_logger.warning(std::string(dbtext::kDatabaseInUse));
            }
        } catch (const EDatabaseError& e) {
            // The copy does not open: go on with the old database.
            logFailure(dbtext::kReopenConnection, e.what());
            m_dataFolder = oldFolder;
            code = dbtext::kReplyFail;
            // The old database is opened again. If that fails too, the failure is only logged and
            // m_db stays null until a later open.
            try {
                OpenConnection();
            } catch (const EDatabaseError& again) {
                logFailure(dbtext::kReopenConnection, again.what());
            }
        }
    }
    takeOver();
    return code;
}

}  // namespace kovan
