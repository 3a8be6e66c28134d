#pragma once
// The phone-book grid's rows: one row per entry of the connection's loaded phone book, narrowed by the three
// filters of the page. Rows hold copies of their entries: other screens replace the connection's phone book
// whenever they reload it, and the grid must never point into a book that is gone. Columns: name, the numbers as one
// comma-separated text, note, and the entry's id (hidden). GUI thread only.

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <vector>

#include "common/model/TPhoneBook.h"

namespace kovan::client {

// The filter of the page: every non-empty (trimmed) text must be found, letter case ignored the Turkish way
// (i/İ and ı/I), inside the name, the comma-separated numbers and the note respectively.
struct PBFilter {
    QString name;
    QString number;
    QString note;

    bool isEmpty() const;
    bool matches(const TPBEntry& entry) const;
};

// Upper case as Turkish writes it: "i" → "İ", "ı" → "I".
QString turkishUpper(const QString& text);
// The entry's numbers joined by ",".
QString numbersText(const TPBEntry& entry);

class TPhoneBookModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColName = 0, ColNumbers, ColNote, ColID, kColumnCount };

    explicit TPhoneBookModel(QObject* parent = nullptr);

    // Rows for every entry of the book that the filter lets through (all of them for an empty filter).
    void fill(TPhoneBook& book, const PBFilter& filter = {});
    void clear();
    // Drops the row of the entry with that id.
    void removeEntry(int32_t id);

    // The row's copy of its entry, or null.
    const TPBEntry* entryAt(int row) const;
    int rowOfId(int32_t id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<TPBEntry> m_rows;
};

}  // namespace kovan::client
