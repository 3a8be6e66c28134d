#pragma once
// The phone book as an .xlsx workbook: on the first sheet row 1 holds the headers "İsim", "E-Posta",
// "Adres", "Numara(lar)", "Not", and each further row one entry, its numbers joined by ";". Written with
// libxlsxwriter; read with TXlsxReader (rows from 2 on, up to the first row whose first cell is empty).
// No widgets: takes bytes or a path, may run on any thread.

#include <QByteArray>
#include <QString>
#include <vector>

#include "client/io/PBFileEntry.h"

namespace kovan::client {

class TPBWorkbook {
public:
    // Writes the workbook anew; an existing file is replaced only once the new one is complete. On failure
    // returns false with a message naming the file in error.
    static bool writeFile(const QString& path, const std::vector<PBFileEntry>& entries, QString* error);

    // fileName only names the file in messages.
    static PBFileResult read(const QByteArray& bytes, const QString& fileName, const PBProgress& progress = {});
    static PBFileResult readFile(const QString& path, const PBProgress& progress = {});
};

}  // namespace kovan::client
