/*
 * Builds the phone-book grid's rows. fill walks the connection's book and copies each entry the
 * page filter accepts, then data, headerData, rowCount and columnCount serve those copies to the
 * view. Matching upper-cases both sides with the Turkish locale, and the numbers are matched as
 * one comma-joined text. removeEntry drops a single row with row-removal signals rather than a
 * full reset.
 */
#include "client/ui/phonebook/TPhoneBookModel.h"

#include <QLocale>

#include "client/ui/phonebook/Texts.h"
#include "common/model/TPhoneBook.h"

namespace kovan::client {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

bool found(const QString& filter, const QString& text) {
    const QString f = filter.trimmed();
    // A blank filter matches everything; " ali " trims to "ali", upper-cases to "ALİ" and is found
    // in "ALİM" from "Alim".
    return f.isEmpty() || turkishUpper(text).contains(turkishUpper(f));
}

}  // namespace

QString turkishUpper(const QString& text) {
    static const QLocale turkish(QLocale::Turkish, QLocale::Turkey);
    return turkish.toUpper(text);
}

QString numbersText(const TPBEntry& entry) {
    QStringList numbers;
    for (const std::string& n : entry.numbers) numbers.append(qs(n));
    // Numbers "123" and "456" give "123,456", so a number filter "3,4" matches across the join.
    return numbers.join(u',');
}

bool PBFilter::isEmpty() const {
    return name.trimmed().isEmpty() && number.trimmed().isEmpty() && note.trimmed().isEmpty();
}

bool PBFilter::matches(const TPBEntry& entry) const {
    return found(name, qs(entry.PB_NAME)) && found(number, numbersText(entry)) && found(note, qs(entry.NOTE));
}

TPhoneBookModel::TPhoneBookModel(QObject* parent) : QAbstractTableModel(parent) {}

void TPhoneBookModel::fill(TPhoneBook& book, const PBFilter& filter) {
    beginResetModel();
    m_rows.clear();
    // The lock stays in a local for the rest of fill, covering the whole walk with next().
    auto lock = book.lockBook();
    book.resetIteration();
    while (TPBEntry* e = book.next()) {
        if (filter.matches(*e)) m_rows.push_back(*e);
    }
    endResetModel();
}

void TPhoneBookModel::clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void TPhoneBookModel::removeEntry(int32_t id) {
    const int row = rowOfId(id);
    // An unknown id (-1) leaves the rows untouched.
    if (row < 0) return;
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

const TPBEntry* TPhoneBookModel::entryAt(int row) const {
    // Rows out of range, including -1 from an invalid index, give null, which data turns into an
    // empty value.
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? &m_rows[static_cast<size_t>(row)] : nullptr;
}

int TPhoneBookModel::rowOfId(int32_t id) const {
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].ID == id) return static_cast<int>(i);
    return -1;
}

int TPhoneBookModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TPhoneBookModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant TPhoneBookModel::data(const QModelIndex& index, int role) const {
    const TPBEntry* e = entryAt(index.row());
    // The tooltip shows the same text as the cell.
    if (!e || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
    switch (index.column()) {
        case ColName: return qs(e->PB_NAME);
        case ColNumbers: return numbersText(*e);
        case ColNote: return qs(e->NOTE);
        case ColID: return e->ID;
        default: return {};
    }
}

QVariant TPhoneBookModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The section indexes kColumnHeaders directly, so that table must follow the Column order.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount) return {};
    return QString::fromUtf8(pbtext::kColumnHeaders[section]);
}

}  // namespace kovan::client
