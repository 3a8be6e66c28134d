// Arbitrary bytes as a phone-book workbook (.xlsx): the ZIP container, the workbook and its relationships,
// shared strings and the first sheet, and the entry rules.
//
// Input: the first byte chooses the form. Even: the rest is the file itself (the ZIP reader's turn). Odd:
// the rest is up to four XML parts separated by NUL bytes — sheet, shared strings, workbook, workbook
// relationships — packed here into a ZIP, so the fuzzer works on the XML and not on compressed bytes.
// Every entry that passes is written to a workbook again and must read back with the same fields.

#include <unistd.h>
#include <zip.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/io/TPBWorkbook.h"
#include "client/io/TXlsxReader.h"

namespace {

using namespace kovan::client;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "phone-book workbook: %s\n", what);
        std::abort();
    }
}

// A ZIP holding the parts, stored without compression.
QByteArray packParts(const QList<QByteArray>& parts) {
    static const char* const names[] = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/workbook.xml",
                                        "xl/_rels/workbook.xml.rels"};
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) std::abort();
    zip_source_keep(buffer);
    zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!zip) std::abort();
    for (qsizetype i = 0; i < parts.size() && i < 4; ++i) {
        zip_source_t* part = zip_source_buffer(zip, parts[i].constData(), static_cast<zip_uint64_t>(parts[i].size()), 0);
        const zip_int64_t index = part ? zip_file_add(zip, names[i], part, ZIP_FL_OVERWRITE) : -1;
        if (index < 0) std::abort();
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(zip) != 0) std::abort();
    QByteArray out;
    zip_stat_t st;
    if (zip_source_open(buffer) == 0) {
        if (zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
            out.resize(static_cast<qsizetype>(st.size));
            if (zip_source_read(buffer, out.data(), st.size) != static_cast<zip_int64_t>(st.size)) out.clear();
        }
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

std::filesystem::path folder;

void removeFolder() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/kovan-fuzz-pbxlsx-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    folder = pattern;
    std::atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const QByteArray file = (data[0] & 1) == 0 ? rest : packParts(rest.split('\0'));
    const QString name = QStringLiteral("rehber.xlsx");

    TXlsxReader::Sheet sheet;
    QString error;
    const int columns = 1 + data[0] % 8;
    if (TXlsxReader::readFirstSheet(file, name, columns, sheet, &error)) {
        for (const TXlsxReader::Row& row : sheet.rows) check(row.cells.size() == columns, "row of another width");
    } else {
        check(!error.isEmpty() && sheet.rows.empty(), "failure without a message, or rows with one");
    }

    const PBFileResult result = TPBWorkbook::read(file, name);
    if (!result.readable()) {
        check(result.entries.empty(), "entries with a file error");
        return 0;
    }
    if (result.entries.empty()) return 0;
    const QString path = QString::fromStdString((folder / "again.xlsx").string());
    QString writeError;
    check(TPBWorkbook::writeFile(path, result.entries, &writeError), "entries that passed cannot be written");
    const PBFileResult again = TPBWorkbook::readFile(path);
    check(again.readable() && again.refused == 0, "written entries refused");
    check(again.entries.size() == result.entries.size(), "written entries lost");
    for (std::size_t i = 0; i < again.entries.size(); ++i)
        check(again.entries[i].sameFields(result.entries[i]), "an entry changed on the way through a workbook");
    return 0;
}
