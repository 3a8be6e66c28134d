#include "service/db/SchemaMigrations.h"

#include <vector>

#include "service/db/Schema.h"
#include "service/db/SqlStatement.h"
#include "service/db/TTurkishText.h"

namespace kovan::dbschema {

namespace {

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

void createVersion1(DbConnection& c) {
    if (c.dialect() == SqlDialect::PostgreSQL) {
        c.executeScript(kCreateTablesPostgres);
        c.executeScript(turkishTextFunctions());
    } else {
        c.executeScript(kCreateTables);
    }
}

// Version 2: several recorders on one database, and indexes for the searches the client builds.
// Every record names the recorder that made it, and so does every line (lines are per recorder). The
// client's date condition compares STARTDATE+STARTTIME, so that very expression is indexed; marked
// records and a recorder's own records are found through their own indexes.
void addRecordersAndSearchIndexes(DbConnection& c) {
    const std::string text = textType(c);
    c.executeScript("ALTER TABLE RECORD ADD COLUMN RECORDER " + text);
    c.executeScript("ALTER TABLE CHANNEL ADD COLUMN RECORDER " + text);
    c.executeScript("CREATE INDEX RECORD_STARTAT ON RECORD ((STARTDATE || STARTTIME))");
    c.executeScript("CREATE INDEX RECORD_FLAG ON RECORD (FLAG)");
    c.executeScript("CREATE INDEX RECORD_RECORDER ON RECORD (RECORDER, STARTDATE)");
}

struct Step {
    int version;
    void (*apply)(DbConnection&);
};

const std::vector<Step>& steps() {
    static const std::vector<Step> list = {
        {2, addRecordersAndSearchIndexes},
    };
    return list;
}

}  // namespace

int latestVersion() {
    return steps().empty() ? kSchemaVersion : steps().back().version;
}

std::string textType(const DbConnection& connection) {
    return connection.dialect() == SqlDialect::PostgreSQL ? "TEXT COLLATE \"C\"" : "TEXT";
}

std::string turkishTextFunctions() {
    // The letters TTurkishText::fold changes, and what it makes of each.
    std::string from, to;
    for (char32_t c = 0x41; c <= 0x17F; ++c) {
        const std::string letter = utf8(c);
        const std::string folded = TTurkishText::fold(letter);
        if (folded == letter) continue;
        from += letter;
        to += folded;
    }
    return "CREATE FUNCTION kovan.turkish_fold(text) RETURNS text LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE "
           "AS $f$ SELECT pg_catalog.translate($1, '" + from + "', '" + to + "') $f$;\n"
           // The pattern's backslashes are plain characters, as in SQLite's LIKE without ESCAPE.
           "CREATE FUNCTION kovan.turkish_like(text, text) RETURNS boolean LANGUAGE sql IMMUTABLE STRICT "
           "PARALLEL SAFE AS $f$ SELECT pg_catalog.textlike(kovan.turkish_fold($1), "
           "pg_catalog.replace(kovan.turkish_fold($2), '\\', '\\\\')) $f$;\n"
           "CREATE FUNCTION kovan.turkish_not_like(text, text) RETURNS boolean LANGUAGE sql IMMUTABLE STRICT "
           "PARALLEL SAFE AS $f$ SELECT NOT kovan.turkish_like($1, $2) $f$;\n"
           "CREATE OPERATOR kovan.~~ (LEFTARG = text, RIGHTARG = text, FUNCTION = kovan.turkish_like, "
           "NEGATOR = OPERATOR(kovan.!~~));\n"
           "CREATE OPERATOR kovan.!~~ (LEFTARG = text, RIGHTARG = text, FUNCTION = kovan.turkish_not_like, "
           "NEGATOR = OPERATOR(kovan.~~));\n";
}

void upgrade(DbConnection& c, const std::function<void(DbConnection&)>& initialRows) {
    {
        SqlTransaction t(&c);
        c.lockSchema();
        if (!c.hasTables()) {
            createVersion1(c);
            if (initialRows) initialRows(c);
            c.setSchemaVersion(kSchemaVersion);
        }
        t.commit();
    }
    for (const Step& step : steps()) {
        SqlTransaction t(&c);
        c.lockSchema();
        // Read under the lock: another recorder may have taken the step meanwhile.
        if (c.schemaVersion() < step.version) {
            step.apply(c);
            c.setSchemaVersion(step.version);
        }
        t.commit();
    }
}

}  // namespace kovan::dbschema
