/*
 * Turns phone book entries into semicolon-separated UTF-8 text and back. write builds the whole
 * text in memory and writeFile hands it to a QSaveFile. readFile checks the size, loads the bytes
 * and passes them to read, which decodes them, cuts out the data lines and turns each group of
 * fields into an entry checked by the pbrules functions. Refused entries are counted and described
 * line by line, while a file-wide failure sets only fileError.
 */
#include "client/io/TPBCsv.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "client/io/PBFieldRules.h"
#include "client/io/TextDecoding.h"
#include "client/io/Texts.h"

namespace kovan::client {

namespace {

constexpr int kFieldsPerEntry = 5;
constexpr int kProgressEvery = 500;  // lines

// A field must not break the line apart: separators and line ends inside it become blanks.
QString lineSafe(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c == u';' || c == u'\r' || c == u'\n') c = u' ';
    }
    return out;
}

// Numbers are joined by ",", so a comma inside one number also becomes a blank: {"0532;1", "a,b"}
// gives "0532 1,a b".
QString numbersSafe(const QStringList& numbers) {
    QStringList out;
    for (const QString& n : numbers) out.append(lineSafe(n).replace(u',', u' '));
    return out.join(u',');
}

QString message(const char* text) { return QString::fromUtf8(text); }

}  // namespace

QByteArray TPBCsv::write(const std::vector<PBFileEntry>& entries) {
    QString text = message(iotext::kCsvHeader) + QStringLiteral("\r\n");
    for (const PBFileEntry& e : entries) {
        const QStringList fields{lineSafe(e.name), lineSafe(e.email), lineSafe(e.address), numbersSafe(e.numbers),
                                 lineSafe(e.note)};
        text += fields.join(u';') + QStringLiteral("\r\n");
    }
    // No byte order mark is written; the header line is the first bytes of the file.
    return text.toUtf8();
}

bool TPBCsv::writeFile(const QString& path, const std::vector<PBFileEntry>& entries, QString* error) {
    QSaveFile file(path);
    // The bytes are built before the file is opened, and a short write counts as a failure, so
    // commit is reached only after the full content has been written.
    const QByteArray bytes = write(entries);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error) *error = message(iotext::kCannotCreate).arg(path) + QStringLiteral(" (") + file.errorString() + u')';
        return false;
    }
    return true;
}

PBFileResult TPBCsv::read(const QByteArray& bytes, const QString& fileName, const PBProgress& progress) {
    PBFileResult result;
    // An empty file is reported as a file error, not as zero entries.
    if (bytes.isEmpty()) {
        result.fileError = message(iotext::kFileEmpty).arg(fileName);
        return result;
    }
    const QString text = decodeTextFile(bytes);
    // Splitting on LF and then dropping one trailing CR from each piece accepts both LF and CR LF
    // line ends.
    QStringList lines = text.split(u'\n');
    for (QString& l : lines) {
        if (l.endsWith(u'\r')) l.chop(1);
    }
    // The first line is the header. Data ends at the end of the file or at the first empty line.
    qsizetype end = 1;
    while (end < lines.size() && !lines[end].trimmed().isEmpty()) ++end;
    // Lines header, a, b, a blank line, c give end 3, so c is never read. Any line from the header
    // up to the last data line that contains ";" passes the check below. A file holding only a
    // header has end 1; it passes with no entries.
    bool anySeparator = false;
    for (qsizetype i = 0; i < end && !anySeparator; ++i) anySeparator = lines[i].contains(u';');
    if (end > 1 && !anySeparator) {
        result.fileError = message(iotext::kNoSeparator).arg(fileName, message(iotext::kCsvHeader));
        return result;
    }

    for (qsizetype i = 1; i < end; ++i) {
        // Checked every 500 lines. A false return discards everything read so far and leaves only
        // the cancel message.
        if (progress && i % kProgressEvery == 0 && !progress(i, end)) {
            result = PBFileResult();
            result.fileError = message(iotext::kCancelled).arg(fileName);
            return result;
        }
        // i counts from 0 with the header at 0, so the file's line number is i + 1.
        const int lineNo = static_cast<int>(i) + 1;
        // The line is trimmed before apostrophes become blanks, so blanks made from apostrophes at
        // the ends stay inside the fields.
        QStringList fields = lines[i].trimmed().replace(u'\'', u' ').split(u';');
        // A spreadsheet program may add empty columns at the end; only those may be dropped.
        while (fields.size() % kFieldsPerEntry != 0 && fields.last().trimmed().isEmpty()) fields.removeLast();
        // Seven fields ending in two empty ones shrink to five. Six fields with a filled last one
        // stay six, and the line is refused. A line whose only field is empty drops to none and is
        // refused too; each refused line counts as one.
        if (fields.isEmpty() || fields.size() % kFieldsPerEntry != 0) {
            ++result.refused;  // how many entries such a line meant to hold cannot be known
            result.problems.append(pbrules::lineMessage(
                fileName, lineNo, message(iotext::kWrongFieldCount).arg(lines[i].count(u';') + 1)));
            continue;
        }
        // Each group of five, in the order name, e-mail, address, numbers, note, becomes one
        // entry. A refused group does not stop the other groups on the same line.
        for (qsizetype g = 0; g < fields.size(); g += kFieldsPerEntry) {
            PBFileEntry entry;
            entry.source = lineNo;
            entry.name = pbrules::cleanField(fields[g]);
            entry.email = pbrules::cleanField(fields[g + 1]);
            entry.address = pbrules::cleanField(fields[g + 2]);
            entry.note = pbrules::cleanField(fields[g + 4]);
            QString reason;
            // When splitNumbers gives no list, its reason stands. Otherwise the reason is replaced
            // by checkEntry's verdict, where empty means accepted.
            std::optional<QStringList> numbers = pbrules::splitNumbers(fields[g + 3].trimmed(), QStringLiteral(","), &reason);
            if (numbers) {
                entry.numbers = *numbers;
                reason = pbrules::checkEntry(entry);
            }
            if (!reason.isEmpty()) {
                ++result.refused;
                result.problems.append(pbrules::lineMessage(fileName, lineNo, reason));
                continue;
            }
            result.entries.push_back(std::move(entry));
        }
    }
    // The final call reports completion; its return value is not used.
    if (progress) progress(end, end);
    return result;
}

PBFileResult TPBCsv::readFile(const QString& path, const PBProgress& progress) {
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    PBFileResult result;
    if (!file.open(QIODevice::ReadOnly)) {
        result.fileError = message(iotext::kCannotOpen).arg(path, file.errorString());
        return result;
    }
    // The size is checked before reading, so a file over the limit is never loaded; the message
    // gives the limit in MiB, here 64.
    if (file.size() > kMaxFileBytes) {
        result.fileError = message(iotext::kFileTooLarge).arg(name).arg(kMaxFileBytes / (1024 * 1024));
        return result;
    }
    const QByteArray bytes = file.readAll();
    return read(bytes, name, progress);
}

}  // namespace kovan::client
