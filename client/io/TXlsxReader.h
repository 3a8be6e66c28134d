#pragma once
// A small reader of .xlsx workbooks: opens the ZIP with libzip, finds the first worksheet through the
// workbook and its relationships, and reads its cells with QXmlStreamReader — shared strings, inline
// strings, numbers (whole numbers without ".0" or an exponent), booleans and formula results as text;
// empty cells as empty texts. Styles, dates and formulas themselves are not interpreted.
// No widgets: takes bytes or a path, may run on any thread.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "client/io/PBFileEntry.h"

namespace kovan::client {

class TXlsxReader {
public:
    struct Row {
        int number = 0;     // 1-based row number of the sheet
        QStringList cells;  // column A first; only the columns asked for, missing cells empty
    };
    struct Sheet {
        QString name;
        std::vector<Row> rows;  // rows present in the sheet, in sheet order
    };

    static constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;
    static constexpr qint64 kMaxPartBytes = 256LL * 1024 * 1024;  // one unpacked part (guards zip bombs)

    // Reads columns A.. (maxColumns of them) of the first worksheet. On failure returns false with a
    // message naming fileName in error. progress sees the bytes of the sheet read so far.
    static bool readFirstSheet(const QByteArray& bytes, const QString& fileName, int maxColumns, Sheet& sheet,
                               QString* error, const PBProgress& progress = {});
    static bool readFirstSheetFile(const QString& path, int maxColumns, Sheet& sheet, QString* error,
                                   const PBProgress& progress = {});

    // "A" → 0, "Z" → 25, "AA" → 26 from a cell reference such as "AA12"; -1 when it has no column letters.
    static int columnOfReference(const QString& reference);
    // The row number of a reference ("AA12" → 12), 0 when it has none.
    static int rowOfReference(const QString& reference);
};

}  // namespace kovan::client
