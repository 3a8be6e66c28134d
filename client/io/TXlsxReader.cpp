/*
 * Reads the cells of an .xlsx workbook's first worksheet into rows of text. readFirstSheet opens
 * the bytes as a ZIP archive and reads workbook.xml and its relationships to find the sheet part
 * and the shared-strings part. It loads the shared strings into a list indexed in document order,
 * then streams the sheet XML, turning each cell into text by its type and keeping only the
 * requested columns. readPart enforces the per-part size limit on every part read, and each
 * failure goes through one lambda that clears the sheet and sets the message. readFirstSheetFile
 * adds only the opening of the file and the file size limit.
 */
#include "client/io/TXlsxReader.h"

#include <zip.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>
#include <cmath>
#include <memory>

#include "client/io/Texts.h"

namespace kovan::client {

namespace {

constexpr int kProgressEveryRows = 500;
constexpr int kMaxColumnIndex = 16383;  // XFD, the last column a workbook can have

QString message(const char* text) { return QString::fromUtf8(text); }

// zip_discard closes the archive without writing anything back, which fits an archive opened
// read-only.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

enum class PartResult { Read, Missing, TooLarge, Broken };

// Returns Missing when no entry has the name, and TooLarge before opening when the directory size
// already exceeds the limit. Returns Broken with libzip's message in why when opening or reading
// fails, and Read with the whole part in out. If zip_stat_index fails, the size check is skipped
// and only the counted bytes limit the part.
PartResult readPart(zip_t* zip, const QString& name, QByteArray& out, QString* why) {
    const QByteArray utf8 = name.toUtf8();
    const zip_int64_t index = zip_name_locate(zip, utf8.constData(), 0);
    if (index < 0) return PartResult::Missing;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
        st.size > static_cast<zip_uint64_t>(TXlsxReader::kMaxPartBytes))
        return PartResult::TooLarge;
    zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
    if (!f) {
        *why = QString::fromUtf8(zip_strerror(zip));
        return PartResult::Broken;
    }
    out.clear();
    // The part is read in 64 KiB chunks, and out grows one chunk at a time.
    char buffer[65536];
    for (;;) {
        const zip_int64_t n = zip_fread(f, buffer, sizeof buffer);
        if (n < 0) {
            *why = QString::fromUtf8(zip_file_strerror(f));
            zip_fclose(f);
            return PartResult::Broken;
        }
        if (n == 0) break;
        // The size in the directory may lie: count what really comes out.
        if (out.size() + n > TXlsxReader::kMaxPartBytes) {
            zip_fclose(f);
            return PartResult::TooLarge;
        }
        out.append(buffer, static_cast<qsizetype>(n));
    }
    zip_fclose(f);
    return PartResult::Read;
}

// Matches the local name only, so a prefixed attribute such as r:id is found as "id". The first
// match wins, and a missing attribute gives an empty string.
QString attribute(const QXmlStreamReader& xml, QStringView localName) {
    for (const QXmlStreamAttribute& a : xml.attributes()) {
        if (a.name() == localName) return a.value().toString();
    }
    return {};
}

// Text of the <t> elements inside the current element (a shared string item or an inline string), runs
// joined; phonetic hints (<rPh>) are left out. Leaves the reader on the element's end.
QString collectText(QXmlStreamReader& xml) {
    QString text;
    // depth starts at 1 for the element the reader is on, and the loop ends when that element's
    // end brings it to 0. phonetic counts the open rPh elements, so a <t> inside one is read but
    // dropped.
    int depth = 1;
    int phonetic = 0;
    while (depth > 0 && !xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (xml.name() == u"rPh") {
                ++phonetic;
            } else if (xml.name() == u"t") {
                const QString t = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                --depth;  // readElementText consumed the end element
                if (phonetic == 0) text += t;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            if (xml.name() == u"rPh") --phonetic;
        }
    }
    return text;
}

// A number cell's text as a person would have typed it: 5321234567 rather than 5.321234567E9.
QString numberText(const QString& v) {
    // Text with no ".", "E" or "e" is already whole-number text and is returned as it is.
    if (!v.contains(u'.') && !v.contains(u'E') && !v.contains(u'e')) return v;
    bool ok = false;
    const double d = v.toDouble(&ok);
    // "5.321234567E9" parses to 5321234567, which is whole and below 1e15, so it comes back as
    // "5321234567". "1.5" fails the whole-number test and stays "1.5". The 1e15 bound keeps the
    // value exact in a double and in range for qlonglong.
    if (ok && std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
        return QString::number(static_cast<qlonglong>(d));
    return v;
}

struct WorkbookParts {
    QString sheetName;
    QString sheetPart;          // empty: the workbook names no worksheet
    QString sharedStringsPart;  // empty: none named
};

// Targets are relative to the xl folder unless they are absolute. "/xl/worksheets/sheet1.xml" and
// "worksheets/sheet1.xml" both give "xl/worksheets/sheet1.xml", and "../docProps/x.xml" gives
// "docProps/x.xml". Any number of leading "../" leads to the archive root.
QString resolveTarget(const QString& target) {
    if (target.startsWith(u'/')) return target.mid(1);
    QString t = target;
    QString base = QStringLiteral("xl");
    while (t.startsWith(QStringLiteral("../"))) {
        t = t.mid(3);
        base.clear();
    }
    return base.isEmpty() ? t : base + u'/' + t;
}

}  // namespace

// Letters are read up to the first non-letter, upper-cased, as a base-26 number with A as 1.
// "AA12" gives 1, then 1 × 26 + 1 = 27, and 27 − 1 = 26. A fourth letter returns -1 at once, so
// the result never goes past "ZZZ".
int TXlsxReader::columnOfReference(const QString& reference) {
    int column = 0;
    int letters = 0;
    for (const QChar c : reference) {
        const char16_t u = c.toUpper().unicode();
        if (u < u'A' || u > u'Z') break;
        column = column * 26 + (u - u'A' + 1);
        if (++letters > 3) return -1;
    }
    return letters == 0 ? -1 : column - 1;
}

// Leading letters are skipped and the rest must parse as a positive int: "A0", "A" and "A1B" all
// give 0.
int TXlsxReader::rowOfReference(const QString& reference) {
    qsizetype i = 0;
    while (i < reference.size() && reference[i].isLetter()) ++i;
    bool ok = false;
    const int row = reference.mid(i).toInt(&ok);
    return ok && row > 0 ? row : 0;
}

bool TXlsxReader::readFirstSheet(const QByteArray& bytes, const QString& fileName, int maxColumns, Sheet& sheet,
                                 QString* error, const PBProgress& progress) {
    // The sheet is cleared first and again on every failure, so a false return never leaves
    // partial rows.
    sheet = Sheet();
    auto fail = [&](const QString& text) {
        if (error) *error = text;
        sheet = Sheet();
        return false;
    };
    if (bytes.isEmpty()) return fail(message(iotext::kFileEmpty).arg(fileName));

    zip_error_t zerr;
    zip_error_init(&zerr);
    // With freep 0, libzip does not take ownership of the buffer. bytes must therefore stay alive
    // while zip is open, which holds because zip is destroyed before this function returns.
    zip_source_t* source = zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &zerr);
    if (!source) {
        const QString why = QString::fromUtf8(zip_error_strerror(&zerr));
        zip_error_fini(&zerr);
        return fail(message(iotext::kNotWorkbook).arg(fileName, why));
    }
    ZipPtr zip(zip_open_from_source(source, ZIP_RDONLY, &zerr));
    if (!zip) {
        const QString why = QString::fromUtf8(zip_error_strerror(&zerr));
        // After a failed open the source still belongs to the caller, so it is freed here; after a
        // successful open the archive owns it.
        zip_source_free(source);
        zip_error_fini(&zerr);
        return fail(message(iotext::kNotWorkbook).arg(fileName, why));
    }
    zip_error_fini(&zerr);

    // Reads a part with readPart and turns its outcome into a message. A missing part is an error
    // only when required; otherwise present reports it and reading goes on. Returns false exactly
    // when fail has been called.
    auto part = [&](const QString& name, QByteArray& out, bool required, bool* present) -> bool {
        QString why;
        switch (readPart(zip.get(), name, out, &why)) {
            case PartResult::Read:
                if (present) *present = true;
                return true;
            case PartResult::Missing:
                if (present) *present = false;
                if (required) return fail(message(iotext::kNoSheet).arg(fileName));
                return true;
            case PartResult::TooLarge:
                return fail(message(iotext::kPartTooLarge).arg(fileName, name));
            case PartResult::Broken:
                return fail(message(iotext::kBadPart).arg(fileName, name, why));
        }
        return false;
    };
    auto xmlFailed = [&](const QString& name, const QXmlStreamReader& xml) {
        return fail(message(iotext::kBadPart)
                        .arg(fileName, name,
                             QStringLiteral("%1, satır %2").arg(xml.errorString()).arg(xml.lineNumber())));
    };

    // Which part holds the first worksheet, and which the shared strings.
    WorkbookParts parts;
    {
        QByteArray workbook, rels;
        bool haveWorkbook = false, haveRels = false;
        if (!part(QStringLiteral("xl/workbook.xml"), workbook, false, &haveWorkbook)) return false;
        if (!part(QStringLiteral("xl/_rels/workbook.xml.rels"), rels, false, &haveRels)) return false;
        QHash<QString, QString> worksheetTargets;
        if (haveRels) {
            QXmlStreamReader xml(rels);
            while (!xml.atEnd()) {
                if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"Relationship") continue;
                const QString type = attribute(xml, u"Type");
                const QString target = resolveTarget(attribute(xml, u"Target"));
                // Worksheet relationships are keyed by Id for the lookup from workbook.xml. A
                // sharedStrings relationship seen later replaces an earlier one.
                if (type.endsWith(QStringLiteral("/worksheet"))) worksheetTargets.insert(attribute(xml, u"Id"), target);
                if (type.endsWith(QStringLiteral("/sharedStrings"))) parts.sharedStringsPart = target;
            }
            if (xml.hasError()) return xmlFailed(QStringLiteral("xl/_rels/workbook.xml.rels"), xml);
        }
        if (haveWorkbook) {
            QXmlStreamReader xml(workbook);
            // The loop stops at the first <sheet> whose id names a worksheet relationship, so
            // sheets listed earlier without one are passed over.
            while (!xml.atEnd() && parts.sheetPart.isEmpty()) {
                if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"sheet") continue;
                const QString target = worksheetTargets.value(attribute(xml, u"id"));
                if (!target.isEmpty()) {
                    parts.sheetPart = target;
                    parts.sheetName = attribute(xml, u"name");
                }
            }
            if (xml.hasError()) return xmlFailed(QStringLiteral("xl/workbook.xml"), xml);
        }
        if (parts.sheetPart.isEmpty() && zip_name_locate(zip.get(), "xl/worksheets/sheet1.xml", 0) >= 0)
            parts.sheetPart = QStringLiteral("xl/worksheets/sheet1.xml");
        if (parts.sheetPart.isEmpty()) return fail(message(iotext::kNoSheet).arg(fileName));
        // Without a named shared-strings part the usual path is tried; the part is optional below
        // either way.
        if (parts.sharedStringsPart.isEmpty()) parts.sharedStringsPart = QStringLiteral("xl/sharedStrings.xml");
    }

    QStringList shared;
    {
        QByteArray data;
        bool present = false;
        if (!part(parts.sharedStringsPart, data, false, &present)) return false;
        if (present) {
            QXmlStreamReader xml(data);
            while (!xml.atEnd()) {
                // Each <si> is appended in document order, so a cell's shared index i maps to
                // shared[i]. An item with no <t> text still takes its place as an empty string.
                if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"si") shared.append(collectText(xml));
            }
            if (xml.hasError()) return xmlFailed(parts.sharedStringsPart, xml);
        }
    }

    QByteArray data;
    if (!part(parts.sheetPart, data, true, nullptr)) return false;
    sheet.name = parts.sheetName;
    QXmlStreamReader xml(data);
    Row row;
    bool inRow = false;
    int lastRow = 0;
    int column = -1;
    int rowsRead = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        // A row is stored only at its end element, so a row still open when the XML stops is not
        // kept.
        if (token == QXmlStreamReader::EndElement && xml.name() == u"row" && inRow) {
            inRow = false;
            lastRow = row.number;
            sheet.rows.push_back(std::move(row));
            row = Row();
            // Progress is reported every 500 rows as the reader's character offset against the
            // sheet's byte size. A false return cancels and clears the sheet.
            if (progress && ++rowsRead % kProgressEveryRows == 0 && !progress(xml.characterOffset(), data.size()))
                return fail(message(iotext::kCancelled).arg(fileName));
            continue;
        }
        if (token != QXmlStreamReader::StartElement) continue;
        if (xml.name() == u"row") {
            inRow = true;
            row = Row();
            const int r = attribute(xml, u"r").toInt();
            // A row without a positive r attribute follows the last stored row: after row 4 it
            // becomes row 5. column resets to -1 so that a cell without a reference starts at
            // column A.
            row.number = r > 0 ? r : lastRow + 1;
            column = -1;
        } else if (xml.name() == u"c" && inRow) {
            const QString ref = attribute(xml, u"r");
            const int c = ref.isEmpty() ? -1 : columnOfReference(ref);
            // A missing or unreadable reference puts the cell one column to the right of the
            // previous one.
            column = c >= 0 ? c : column + 1;
            const QString type = attribute(xml, u"t");
            QString v, inlineText;
            bool haveInline = false;
            // Reads the cell's children up to its own end element. <v> gives the raw value, <is>
            // the inline text, and any other element is skipped whole.
            while (!xml.atEnd()) {
                const auto t = xml.readNext();
                if (t == QXmlStreamReader::EndElement && xml.name() == u"c") break;
                if (t != QXmlStreamReader::StartElement) continue;
                if (xml.name() == u"v") {
                    v = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                } else if (xml.name() == u"is") {
                    inlineText = collectText(xml);
                    haveInline = true;
                } else {
                    xml.skipCurrentElement();  // formulas and extensions
                }
            }
            QString value;
            // Type "s" takes the shared string whose index is in <v>; an unparsable or
            // out-of-range index gives an empty cell. Inline text is used when present, untyped or
            // "n" cells go through numberText, and other types such as booleans keep the raw <v>.
            if (type == u"s") {
                bool ok = false;
                const int index = v.trimmed().toInt(&ok);
                value = ok && index >= 0 && index < shared.size() ? shared[index] : QString();
            } else if (type == u"inlineStr" || haveInline) {
                value = inlineText;
            } else if (type.isEmpty() || type == u"n") {
                value = numberText(v.trimmed());
            } else {
                value = v;
            }
            // Cells at or beyond maxColumns are dropped. Columns the XML skipped are filled with
            // empty strings, so each list index matches its column.
            if (column <= kMaxColumnIndex && column < maxColumns) {
                while (row.cells.size() <= column) row.cells.append(QString());
                row.cells[column] = value;
            }
        }
    }
    if (xml.hasError()) return xmlFailed(parts.sheetPart, xml);
    // Padding makes every stored row hold exactly maxColumns cells, so callers can index any of
    // the columns they asked for.
    for (Row& r : sheet.rows) {
        while (r.cells.size() < maxColumns) r.cells.append(QString());
    }
    // The final call reports completion; its return value is not used.
    if (progress) progress(data.size(), data.size());
    return true;
}

bool TXlsxReader::readFirstSheetFile(const QString& path, int maxColumns, Sheet& sheet, QString* error,
                                     const PBProgress& progress) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = message(iotext::kCannotOpen).arg(path, file.errorString());
        return false;
    }
    const QString name = QFileInfo(path).fileName();
    // The size limit is checked before readAll, so a larger file is never loaded.
    if (file.size() > kMaxFileBytes) {
        if (error) *error = message(iotext::kFileTooLarge).arg(name).arg(kMaxFileBytes / (1024 * 1024));
        return false;
    }
    return readFirstSheet(file.readAll(), name, maxColumns, sheet, error, progress);
}

}  // namespace kovan::client
