#pragma once
// The database's tables, the rows a new database starts with, and the column lists the statements read.
// This is the one place the schema is written down.

namespace kovan::dbschema {

// Raised whenever the schema changes, so a later version can tell which databases to upgrade.
inline constexpr int kSchemaVersion = 1;

// ID columns are AUTOINCREMENT so that ids are never reused: a record ID is also its recording's file
// name. Booleans are 0/1 integers. CHANNEL keeps five small integers as text, as the client expects.
inline constexpr const char* kCreateTables = R"sql(
CREATE TABLE PHONEBOOK (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    PB_NAME TEXT,
    EMAIL TEXT,
    ADDRESS TEXT,
    NOTE TEXT
);
CREATE TABLE PBNUMBERS (
    PBNUMBER TEXT,
    PB_ID INTEGER
);
CREATE INDEX PBNUMBERS_PB_ID ON PBNUMBERS (PB_ID);
CREATE TABLE "USER" (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    NAME TEXT,
    DISABLED INTEGER NOT NULL DEFAULT 0,
    PASSWORD TEXT,
    CLUE TEXT
);
CREATE TABLE CHANNEL (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    DEVICE_ID TEXT,
    CH_NUMBER INTEGER,
    CAPTION TEXT,
    RECORD_TYPE INTEGER,
    DESIBEL INTEGER,
    IDLETIME INTEGER,
    MAX_REC_INTERVAL INTEGER,
    DELETED INTEGER,
    CONTROL TEXT,
    OFFHOOK TEXT,
    WARNING TEXT,
    TS TEXT,
    MANUALREC TEXT,
    SHOW_POPUP INTEGER,
    POPUP_DURATION INTEGER,
    TS_DURATION INTEGER,
    TRCOUNT INTEGER
);
CREATE TABLE SYSPARMS (
    ID INTEGER PRIMARY KEY,
    SERVER_NAME TEXT,
    FILE_KEEPING_DURATION INTEGER,
    MIN_RECORD_LENGTH INTEGER,
    NOTIFY_TO TEXT,
    SMTP_HOST TEXT,
    SMTP_PORT TEXT,
    SMTP_USER TEXT,
    SMTP_PASSWORD TEXT,
    SMTP_AuthRequired INTEGER NOT NULL DEFAULT 0,
    TSFILE TEXT,
    WARNINGFILE TEXT,
    EXT_LINE_NO TEXT,
    SERVICE_NO TEXT,
    PREFIX TEXT,
    EMAIL_RULES TEXT,
    EMAIL_NUMBERS TEXT,
    ALLOW_NETWORK INTEGER NOT NULL DEFAULT 0,
    LISTEN_LINE INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE RECORD (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    CH_ID INTEGER,
    TYPE INTEGER,
    NUMBER TEXT,
    STARTDATE TEXT,
    ENDDATE TEXT,
    STARTTIME TEXT,
    ENDTIME TEXT,
    DURATION TEXT,
    "DESC" TEXT,
    SOUNDFNAME TEXT,
    FLAG INTEGER NOT NULL DEFAULT 0
);
-- The daily clean-up looks records up by day.
CREATE INDEX RECORD_STARTDATE ON RECORD (STARTDATE);
)sql";

// What an installation starts with: the parameters row and a user "admin" whose password is empty (the
// one value is the digest of the empty password).
inline constexpr const char* kInitialParms = R"sql(
INSERT INTO SYSPARMS (ID, SERVER_NAME, FILE_KEEPING_DURATION, MIN_RECORD_LENGTH, NOTIFY_TO, SMTP_HOST,
    SMTP_PORT, SMTP_USER, SMTP_PASSWORD, SMTP_AuthRequired, TSFILE, WARNINGFILE, EXT_LINE_NO, SERVICE_NO,
    PREFIX, EMAIL_RULES, EMAIL_NUMBERS, ALLOW_NETWORK, LISTEN_LINE)
VALUES (0, 'KOVAN', 0, 0, '', '', '', '', '', 0, '', '', '', '', '', '0000000', '', 0, 0)
)sql";
inline constexpr const char* kInitialAdmin =
    "INSERT INTO \"USER\" (NAME, DISABLED, PASSWORD, CLUE) VALUES ('admin', 0, ?, '')";

// Every RECORD column, in the order readRecord() takes them.
inline constexpr const char* kRecordColumns =
    "ID, CH_ID, TYPE, NUMBER, STARTDATE, ENDDATE, STARTTIME, ENDTIME, DURATION, \"DESC\", SOUNDFNAME, FLAG";

}  // namespace kovan::dbschema
