/*
 * Builds an .xlsx export through libxlsxwriter in three steps. open probes the .part file, creates
 * the workbook and writes the bold header row. addRecord appends one row per record below the
 * headers. close writes the workbook and renames the .part file over the target. Any write failure
 * goes through fail, which stores the message, closes the workbook and deletes the .part file, so
 * after a false return addRecord keeps returning false until open is called again.
 */
#include "client/export/TRecordWorkbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <xlsxwriter.h>

#include <optional>

#include "client/ui/results/TResultsModel.h"
#include "common/text/Utils.h"

namespace kovan::client {

// The order here is the order in which addRecord fills columns 0–7, and the widths in open follow
// it too, so all three must change together.
const char* const TRecordWorkbook::kHeaders[kColumns] = {
    "Başlangıç Tarihi : ", "Başlangıç Zamanı : ", "Süre             : ", "Tipi             : ",
    "Numara           : ", "Rehber Adı       : ", "Not              : ", "Kayıt Dosya İsmi : "};

namespace {

QString trimmed(const std::string& s) {
    return QString::fromStdString(s).trimmed();
}

// A "hh:mm:ss" text as a fraction of a day (what Excel stores for times and durations); nullopt when
// the text is no time.
std::optional<double> dayFraction(const std::string& text) {
    // Example: "01:30:00" gives (3600 + 1800 + 0) / 86400 = 0.0625. Hours are read as an unbounded
    // long, so "25:00:00" gives about 1.0417. Anything other than three parts, a negative part, or
    // minutes or seconds above 59 gives nullopt.
    const QStringList parts = QString::fromStdString(text).trimmed().split(QLatin1Char(':'));
    if (parts.size() != 3) return std::nullopt;
    bool ok[3];
    const long h = parts[0].toLong(&ok[0]), m = parts[1].toInt(&ok[1]), s = parts[2].toInt(&ok[2]);
    if (!ok[0] || !ok[1] || !ok[2] || h < 0 || m < 0 || m > 59 || s < 0 || s > 59) return std::nullopt;
    return (static_cast<double>(h) * 3600 + m * 60 + s) / 86400.0;
}

}  // namespace

TRecordWorkbook::~TRecordWorkbook() {
    discard();
}

bool TRecordWorkbook::fail(const QString& text) {
    m_error = text;
    discard();
    if (!m_path.isEmpty()) QFile::remove(partPath());
    return false;
}

// Resets the path, the error and the row count, so one object can be reused after a success or a
// failure.
bool TRecordWorkbook::open(const QString& path) {
    discard();
    m_path = path;
    m_error.clear();
    m_rows = 0;
    // libxlsxwriter writes the file only at the end; find out now whether it can be created.
    {
        // Creates or truncates the .part file and closes it at the end of this scope, so a bad
        // path or folder is reported now rather than at close.
        QFile probe(partPath());
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(QObject::tr("Dosya yazılamadı: %1 (%2)").arg(QDir::toNativeSeparators(path), probe.errorString()));
    }
    lxw_workbook_options options{};
    // Constant-memory mode needs rows written in increasing order; the header at row 0 and then
    // each record at m_rows + 1 keep to that.
    options.constant_memory = LXW_TRUE;  // rows go to a temporary file as they come
    const QByteArray tmp = QDir::tempPath().toLocal8Bit();
    // tmpdir points into tmp, which stays alive for the whole workbook_new_opt call.
    options.tmpdir = const_cast<char*>(tmp.constData());
    const QByteArray file = QFile::encodeName(partPath());
    m_book = workbook_new_opt(file.constData(), &options);
    if (!m_book) return fail(QObject::tr("Dosya yazılamadı: %1").arg(QDir::toNativeSeparators(path)));
    m_sheet = workbook_add_worksheet(m_book, nullptr);
    if (!m_sheet) return fail(QObject::tr("Dosya yazılamadı: %1").arg(QDir::toNativeSeparators(path)));

    m_headerFormat = workbook_add_format(m_book);
    format_set_bold(m_headerFormat);
    m_dateFormat = workbook_add_format(m_book);
    format_set_num_format(m_dateFormat, "yyyy/mm/dd");
    m_timeFormat = workbook_add_format(m_book);
    format_set_num_format(m_timeFormat, "hh:mm:ss");
    m_durationFormat = workbook_add_format(m_book);
    // "[hh]" lets durations of a day or more show their full hours, e.g. 25:00:00, where "hh" as
    // used for start times would wrap.
    format_set_num_format(m_durationFormat, "[hh]:mm:ss");

    const double widths[kColumns] = {12, 11, 10, 15, 16, 22, 30, 18};
    for (int c = 0; c < kColumns; ++c) {
        worksheet_set_column(m_sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), widths[c], nullptr);
        worksheet_write_string(m_sheet, 0, static_cast<lxw_col_t>(c), kHeaders[c], m_headerFormat);
    }
    return true;
}

bool TRecordWorkbook::addRecord(const kovan::TKytRecord& r, const QString& phoneBookName) {
    if (!m_book) return false;
    // Row 0 holds the headers, so the first record goes to row 1 and the n-th record to row n.
    const lxw_row_t row = static_cast<lxw_row_t>(m_rows + 1);
    auto text = [&](lxw_col_t col, const QString& value) {
        const QByteArray utf8 = value.toUtf8();
        return worksheet_write_string(m_sheet, row, col, utf8.constData(), nullptr) == LXW_NO_ERROR;
    };
    bool ok = true;
    // A date that textToDate cannot read is written as text rather than left out, so the row still
    // shows what the record held.
    if (const auto d = kovan::textToDate(trimmed(r.STARTDATE).toStdString())) {
        lxw_datetime dt{d->year, d->month, d->day, 0, 0, 0};
        ok &= worksheet_write_datetime(m_sheet, row, 0, &dt, m_dateFormat) == LXW_NO_ERROR;
    } else {
        ok &= text(0, trimmed(r.STARTDATE));
    }
    // Only values below one day are written as times of day; "24:00:00" or later stays text.
    // Durations have no such limit.
    if (const auto t = dayFraction(r.STARTTIME); t && *t < 1.0)
        ok &= worksheet_write_number(m_sheet, row, 1, *t, m_timeFormat) == LXW_NO_ERROR;
    else
        ok &= text(1, trimmed(r.STARTTIME));
    if (const auto t = dayFraction(r.DURATION))
        ok &= worksheet_write_number(m_sheet, row, 2, *t, m_durationFormat) == LXW_NO_ERROR;
    else
        ok &= text(2, trimmed(r.DURATION));
    ok &= text(3, TResultsModel::typeName(r.TYPE).trimmed());
    // Written as a string, so leading zeros are kept.
    ok &= text(4, QStringLiteral("[") + trimmed(r.NUMBER) + QStringLiteral("]"));
    ok &= text(5, phoneBookName.trimmed());
    ok &= text(6, trimmed(r.DESC));
    ok &= text(7, trimmed(r.SoundFName));
    // Every cell is attempted before ok is checked. Any single failure abandons the whole
    // workbook, and m_rows does not count the row.
    if (!ok) return fail(QObject::tr("Dosya yazılamadı: %1").arg(QDir::toNativeSeparators(m_path)));
    ++m_rows;
    return true;
}

// m_book is cleared before workbook_close, so a later discard, including the one in the
// destructor, finds nothing to close whatever workbook_close returns.
bool TRecordWorkbook::close() {
    if (!m_book) return false;
    lxw_workbook* book = m_book;
    m_book = nullptr;
    m_sheet = nullptr;
    const lxw_error e = workbook_close(book);
    if (e != LXW_NO_ERROR) {
        QFile::remove(partPath());
        m_error = QObject::tr("Dosya yazılamadı: %1 (%2)")
                      .arg(QDir::toNativeSeparators(m_path), QString::fromUtf8(lxw_strerror(e)));
        return false;
    }
    // QFile::rename does not overwrite an existing file, so an earlier file at the target is
    // removed first.
    QFile::remove(m_path);
    if (!QFile::rename(partPath(), m_path)) {
        QFile::remove(partPath());
        m_error = QObject::tr("Dosya yazılamadı: %1").arg(QDir::toNativeSeparators(m_path));
        return false;
    }
    return true;
}

// Does nothing when no workbook is open, which lets the destructor, open and fail all call it.
void TRecordWorkbook::discard() {
    if (!m_book) return;
    // libxlsxwriter has no "abandon": closing writes the partial file, which then goes.
    workbook_close(m_book);
    m_book = nullptr;
    m_sheet = nullptr;
    QFile::remove(partPath());
}

}  // namespace kovan::client
