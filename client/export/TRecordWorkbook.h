#pragma once
// Writes matching call records to an .xlsx workbook (libxlsxwriter): a header row, then one row per
// record with the start date and time and the duration as real date/time cells, the type's name, the
// number in brackets, the phone-book name, the note and the recording's file name.
//
// The workbook is built as "<name>.part" beside the target and renamed into place only when it is
// complete, so a failed or cancelled export leaves no half-written file behind.
//
// Threads: one owner thread.

#include <QString>

#include "common/model/TKytRecord.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace kovan::client {

class TRecordWorkbook {
public:
    static constexpr int kColumns = 8;
    static const char* const kHeaders[kColumns];

    TRecordWorkbook() = default;
    ~TRecordWorkbook();  // an unfinished workbook is discarded
    TRecordWorkbook(const TRecordWorkbook&) = delete;
    TRecordWorkbook& operator=(const TRecordWorkbook&) = delete;

    // Checks that the target can be written and starts the sheet with its header row.
    bool open(const QString& path);
    bool addRecord(const kovan::TKytRecord& record, const QString& phoneBookName);
    // Writes the workbook and moves it into place; false (with errorText) when that fails.
    bool close();
    // Drops the unfinished workbook and its partial file.
    void discard();

    int rows() const { return m_rows; }
    const QString& errorText() const { return m_error; }
    QString partPath() const { return m_path + QStringLiteral(".part"); }

private:
    bool fail(const QString& text);

    QString m_path;
    QString m_error;
    lxw_workbook* m_book = nullptr;
    lxw_worksheet* m_sheet = nullptr;
    lxw_format* m_dateFormat = nullptr;
    lxw_format* m_timeFormat = nullptr;
    lxw_format* m_durationFormat = nullptr;
    lxw_format* m_headerFormat = nullptr;
    int m_rows = 0;  // records written
};

}  // namespace kovan::client
