#pragma once
// The phone book's text file: a header line, then one line per entry with five fields separated by ";" —
// name, e-mail, address, the numbers separated by ",", note — lines ending in CR LF, written in UTF-8.
// Reading accepts UTF-8 and, for bytes that are not valid UTF-8, Windows-1254; it skips the header, stops
// at the end or at the first empty line, and takes every group of five fields of a line as one entry.
// No widgets and no connection: the functions take bytes or a path and may run on any thread.

#include <QByteArray>
#include <QString>
#include <vector>

#include "client/io/PBFileEntry.h"

namespace kovan::client {

class TPBCsv {
public:
    static constexpr qint64 kMaxFileBytes = 64LL * 1024 * 1024;

    // The whole file's bytes.
    static QByteArray write(const std::vector<PBFileEntry>& entries);
    // Writes the file anew; an existing file is replaced only once the new content is complete. On failure
    // returns false with the message ("Dosya oluşturulamadı : " and the path) in error.
    static bool writeFile(const QString& path, const std::vector<PBFileEntry>& entries, QString* error);

    // fileName only names the file in messages.
    static PBFileResult read(const QByteArray& bytes, const QString& fileName, const PBProgress& progress = {});
    static PBFileResult readFile(const QString& path, const PBProgress& progress = {});
};

}  // namespace kovan::client
