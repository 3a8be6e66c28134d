#pragma once
// One page of matching call records as a table: mark, start, duration, type, number, phone-book name,
// note (editable, at most 200 characters) and the hidden identifier. Sorting rearranges the page shown.
// Storing a changed mark or note goes through a callback (the service's update); the row changes only
// when it succeeds. Also the texts of the bar under the grid.
//
// Threads: GUI thread.

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>

#include <array>
#include <functional>
#include <vector>

#include "common/model/TKytRecord.h"

namespace kovan::client {

class TResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColFlag, StartDateColumn, DurationColumn, ColDirection, NumberColumn, PBNColumn,
                  NotesColumn, IDColumn, ColumnCount };
    static constexpr int kMaxNoteLength = 200;
    // Role giving the row's TKytRecord index into records() (stable across sorting).
    static constexpr int RecordRole = Qt::UserRole + 1;

    using NameLookup = std::function<QString(const QString& number)>;
    using Store = std::function<bool(const kovan::TKytRecord& changed)>;

    explicit TResultsModel(QObject* parent = nullptr);

    void setNameLookup(NameLookup lookup) { m_lookupName = std::move(lookup); }
    void setStore(Store store) { m_store = std::move(store); }
    void setIcons(QIcon flag, std::array<QIcon, 5> types);

    void setRecords(std::vector<kovan::TKytRecord> records);
    const kovan::TKytRecord& record(int row) const { return m_records.at(static_cast<size_t>(row)); }
    const std::vector<kovan::TKytRecord>& records() const { return m_records; }
    // Drops the row of a record that no longer exists (deleted elsewhere).
    void removeRecord(int32_t id);

    // Flips the row's mark through the store; true when stored.
    bool toggleFlag(int row);

    QString phoneBookName(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    void sort(int column, Qt::SortOrder order) override;

    // "yyyy/mm/dd" + time as shown: "dd/mm/yy  hh:mm:ss".
    static QString startText(const kovan::TKytRecord& r);
    static QString typeName(int type);

private:
    bool storeRow(int row, const QString& note, bool flag);

    std::vector<kovan::TKytRecord> m_records;
    NameLookup m_lookupName;
    Store m_store;
    QIcon m_flagIcon;
    std::array<QIcon, 5> m_typeIcons;
};

// The texts of the bar under the grid, from a page's header.
struct TResultsSummary {
    int pages = 0;
    bool navigatorEnabled = false;
    QString pageLabel;     // " 1/5 "
    QString recordsLabel;  // "   1-10 / 45   "
    QString averageLabel;  // " Ortalama : 00:01:05 "
    QString totalLabel;    // " Toplam : 00:10:50 "

    static TResultsSummary of(int pageIndex, int matching, int pageSize, int64_t totalSeconds, int missed);
    // Average of the answered records, halves to even; 0 when every match is a missed call.
    static int64_t averageSeconds(int64_t totalSeconds, int matching, int missed);
};

}  // namespace kovan::client
