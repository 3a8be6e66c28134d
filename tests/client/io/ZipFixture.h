#pragma once
// Builds small ZIP files in memory for the workbook reader's tests: each part a name and its bytes.

#include <zip.h>

#include <QByteArray>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

namespace kovan::client::test {

using ZipParts = std::vector<std::pair<QString, QByteArray>>;

// Empty on failure (the test then fails on what it reads).
inline QByteArray makeZip(const ZipParts& parts) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!target) return {};
    zip_source_keep(target);
    zip_t* z = zip_open_from_source(target, ZIP_TRUNCATE, &err);
    if (!z) {
        zip_source_free(target);
        return {};
    }
    for (const auto& [name, bytes] : parts) {
        // The buffer must outlive zip_close: libzip copies it when told to free it.
        void* copy = malloc(static_cast<size_t>(bytes.size()) + 1);
        memcpy(copy, bytes.constData(), static_cast<size_t>(bytes.size()));
        zip_source_t* s = zip_source_buffer(z, copy, static_cast<zip_uint64_t>(bytes.size()), 1);
        zip_file_add(z, name.toUtf8().constData(), s, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    }
    if (zip_close(z) != 0) {
        zip_source_free(target);
        return {};
    }
    QByteArray out;
    zip_stat_t st;
    if (zip_source_stat(target, &st) == 0 && zip_source_open(target) == 0) {
        out.resize(static_cast<qsizetype>(st.size));
        zip_source_read(target, out.data(), st.size);
        zip_source_close(target);
    }
    zip_source_free(target);
    return out;
}

// The parts of a minimal workbook whose sheets are given in workbook order: (sheet name, part path under
// xl/, sheet XML). sharedStrings may be empty (no shared-strings part).
inline ZipParts workbookParts(const std::vector<std::tuple<QString, QString, QByteArray>>& sheets,
                              const QByteArray& sharedStrings) {
    QByteArray workbook =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
    QByteArray rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    ZipParts parts;
    int n = 0;
    for (const auto& [name, path, xml] : sheets) {
        ++n;
        workbook += QStringLiteral("<sheet name=\"%1\" sheetId=\"%2\" r:id=\"rId%2\"/>").arg(name).arg(n).toUtf8();
        rels += QStringLiteral(
                    "<Relationship Id=\"rId%1\" "
                    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                    "Target=\"%2\"/>")
                    .arg(n)
                    .arg(path)
                    .toUtf8();
        parts.emplace_back(QStringLiteral("xl/") + path, xml);
    }
    if (!sharedStrings.isEmpty()) {
        rels += "<Relationship Id=\"rIdS\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
                "Target=\"sharedStrings.xml\"/>";
        parts.emplace_back(QStringLiteral("xl/sharedStrings.xml"), sharedStrings);
    }
    workbook += "</sheets></workbook>";
    rels += "</Relationships>";
    parts.emplace_back(QStringLiteral("xl/workbook.xml"), workbook);
    parts.emplace_back(QStringLiteral("xl/_rels/workbook.xml.rels"), rels);
    parts.emplace_back(QStringLiteral("[Content_Types].xml"), QByteArray("<Types/>"));
    return parts;
}

inline QByteArray sheetXml(const QByteArray& sheetData) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
           "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
           sheetData + "</sheetData></worksheet>";
}

}  // namespace kovan::client::test
