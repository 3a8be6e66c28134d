/*
 * Writes phone book entries to an .xlsx workbook with libxlsxwriter and reads them back through
 * TXlsxReader. writeFile builds the workbook in a temporary file beside the target and renames it
 * into place. read and readFile ask TXlsxReader for the first five columns of the first sheet, and
 * fromSheet turns those rows into checked entries, counting and describing the refused ones.
 */
#include "client/io/TPBWorkbook.h"

#include <xlsxwriter.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "client/io/PBFieldRules.h"
#include "client/io/TXlsxReader.h"
#include "client/io/Texts.h"

namespace kovan::client {

namespace {

constexpr int kColumns = 5;
const double kColumnWidths[kColumns] = {25, 30, 40, 30, 40};

QString message(const char* text) { return QString::fromUtf8(text); }

// Rows 1, 2, 3 and 5 give entries from rows 2 and 3: row 1 is below expected and skipped, and row
// 5 is not the expected 4, so reading stops there. Reading also stops at the first row whose name
// cell is blank.
PBFileResult fromSheet(const TXlsxReader::Sheet& sheet, const QString& fileName) {
    PBFileResult result;
    int expected = 2;  // the header row is skipped; a missing row is an empty one and ends the data
    for (const TXlsxReader::Row& row : sheet.rows) {
        if (row.number < expected) continue;
        if (row.number != expected || row.cells.value(0).trimmed().isEmpty()) break;
        ++expected;
        PBFileEntry entry;
        entry.source = row.number;
        entry.name = pbrules::cleanField(row.cells.value(0));
        entry.email = pbrules::cleanField(row.cells.value(1));
        entry.address = pbrules::cleanField(row.cells.value(2));
        entry.note = pbrules::cleanField(row.cells.value(4), true);
        QString reason;
        // In a workbook the numbers may be separated by ";" or ","; the CSV reader accepts only
        // ",". A refused row is counted and reported but does not end the data.
        std::optional<QStringList> numbers = pbrules::splitNumbers(row.cells.value(3), QStringLiteral(";,"), &reason);
        if (numbers) {
            entry.numbers = *numbers;
            reason = pbrules::checkEntry(entry);
        }
        if (!reason.isEmpty()) {
            ++result.refused;
            result.problems.append(pbrules::lineMessage(fileName, row.number, reason));
            continue;
        }
        result.entries.push_back(std::move(entry));
    }
    return result;
}

}  // namespace

bool TPBWorkbook::writeFile(const QString& path, const std::vector<PBFileEntry>& entries, QString* error) {
    // libxlsxwriter writes the named file itself: write beside the target, then rename over it.
    const QString temp = path + QStringLiteral(".%1.tmp").arg(QCoreApplication::applicationPid());
    const QByteArray tempName = QFile::encodeName(temp);
    QFile::remove(temp);
    // fail removes the temporary file and always returns false, so each failure path can return
    // its result directly.
    auto fail = [&](const QString& why) {
        QFile::remove(temp);
        if (error) *error = message(iotext::kWorkbookWriteFailed).arg(path, why);
        return false;
    };
    lxw_workbook* workbook = workbook_new(tempName.constData());
    if (!workbook) return fail(QStringLiteral("libxlsxwriter"));
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, iotext::kSheetName);
    lxw_format* bold = workbook_add_format(workbook);
    format_set_bold(bold);
    lxw_format* text = workbook_add_format(workbook);
    // The text format is set on each whole column, so the cells written below with no format of
    // their own are stored as text.
    format_set_num_format(text, "@");  // numbers stay text: a leading 0 must survive
    lxw_error err = LXW_NO_ERROR;
    // Both loops stop at the first libxlsxwriter error and keep it in err for the message.
    for (int c = 0; c < kColumns && err == LXW_NO_ERROR; ++c) {
        err = worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), kColumnWidths[c], text);
        if (err == LXW_NO_ERROR) err = worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), iotext::kSheetHeaders[c], bold);
    }
    lxw_row_t row = 1;
    for (const PBFileEntry& e : entries) {
        if (err != LXW_NO_ERROR) break;
        // Empty values are not written, so their cells stay absent; each entry still takes its own
        // row.
        const QString cells[kColumns] = {e.name, e.email, e.address, e.numbers.join(u';'), e.note};
        for (int c = 0; c < kColumns && err == LXW_NO_ERROR; ++c) {
            if (cells[c].isEmpty()) continue;
            err = worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c), cells[c].toUtf8().constData(), nullptr);
        }
        ++row;
    }
    const lxw_error closed = workbook_close(workbook);  // frees the workbook whatever happened
    // An error from writing is reported in preference to one from closing. In both cases the
    // temporary file is removed.
    if (err != LXW_NO_ERROR) return fail(QString::fromUtf8(lxw_strerror(err)));
    if (closed != LXW_NO_ERROR) return fail(QString::fromUtf8(lxw_strerror(closed)));
    // The rename runs only after a successful close; its errno is turned into text in the local
    // encoding.
    if (std::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

PBFileResult TPBWorkbook::read(const QByteArray& bytes, const QString& fileName, const PBProgress& progress) {
    TXlsxReader::Sheet sheet;
    QString error;
    // kColumns limits the cells kept per row to columns A to E. Any reader failure becomes the
    // result's fileError, with no entries.
    if (!TXlsxReader::readFirstSheet(bytes, fileName, kColumns, sheet, &error, progress)) {
        PBFileResult result;
        result.fileError = error;
        return result;
    }
    return fromSheet(sheet, fileName);
}

PBFileResult TPBWorkbook::readFile(const QString& path, const PBProgress& progress) {
    TXlsxReader::Sheet sheet;
    QString error;
    if (!TXlsxReader::readFirstSheetFile(path, kColumns, sheet, &error, progress)) {
        PBFileResult result;
        result.fileError = error;
        return result;
    }
    // Messages name the file by its file name only, not its whole path.
    return fromSheet(sheet, QFileInfo(path).fileName());
}

}  // namespace kovan::client
