#pragma once
// One phone-book entry as the phone-book files (text file and workbook) carry it, and what reading such a
// file gives: the entries that passed, one message per line or row that did not, or one message for a
// file that could not be read at all. Plain data: no widgets, no connection, usable from any thread.

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace kovan::client {

struct PBFileEntry {
    QString name;
    QString email;
    QString address;
    QStringList numbers;
    QString note;
    int source = 0;  // line (text file) or row (workbook) the entry came from, 1-based; 0 = not from a file

    // Equal when every field but the source is equal.
    bool sameFields(const PBFileEntry& other) const {
        return name == other.name && email == other.email && address == other.address &&
               numbers == other.numbers && note == other.note;
    }
};

struct PBFileResult {
    std::vector<PBFileEntry> entries;  // complete entries only, in file order
    QStringList problems;              // one message per refused entry, naming the file and the line/row
    int refused = 0;                   // entries refused (a line of ten fields holds two)
    QString fileError;                 // set when the file could not be read at all; entries is then empty

    bool readable() const { return fileError.isEmpty(); }
};

// Called now and then while a file is read: work done so far out of total (any unit). Returning false
// stops the reading; the result then carries the cancel message as its file error.
using PBProgress = std::function<bool(qint64 done, qint64 total)>;

}  // namespace kovan::client
