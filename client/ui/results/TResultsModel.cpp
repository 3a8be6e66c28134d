/*
 * Serves one page of call records to a Qt view and writes note and mark changes back through the
 * store callback. setRecords replaces the whole vector with a model reset, removeRecord drops one
 * row, and data and headerData answer per column and role from that vector. Edits from setData and
 * toggleFlag both go through storeRow, which changes the local row only after the store reports
 * success. sort reorders the vector in place and moves the view's persistent indexes to follow
 * each record by its ID. TResultsSummary turns a page's counts and seconds into the texts of the
 * bar below the grid.
 */
#include "client/ui/results/TResultsModel.h"

#include <algorithm>
#include <cmath>

#include "common/text/Utils.h"

namespace kovan::client {

namespace {
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
}  // namespace

TResultsModel::TResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

// The dataChanged range runs from ColFlag to ColDirection, which covers both icon columns, so
// views repaint with the new icons; with no rows there is nothing to repaint.
void TResultsModel::setIcons(QIcon flag, std::array<QIcon, 5> types) {
    m_flagIcon = std::move(flag);
    m_typeIcons = std::move(types);
    if (!m_records.empty()) emit dataChanged(index(0, ColFlag), index(rowCount() - 1, ColDirection));
}

void TResultsModel::setRecords(std::vector<kovan::TKytRecord> records) {
    beginResetModel();
    m_records = std::move(records);
    endResetModel();
}

// Removes only the first row with this ID; an ID that is not on the page changes nothing.
void TResultsModel::removeRecord(int32_t id) {
    for (size_t i = 0; i < m_records.size(); ++i) {
        if (m_records[i].ID != id) continue;
        beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
        m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(i));
        endRemoveRows();
        return;
    }
}

QString TResultsModel::phoneBookName(int row) const {
    // Empty when no lookup is set or the row is outside the page.
    if (!m_lookupName || row < 0 || row >= rowCount()) return {};
    return m_lookupName(q(m_records[static_cast<size_t>(row)].NUMBER));
}

// Reformats STARTDATE as day, month and the last two digits of the year, each padded to two
// digits, then two blanks and STARTTIME; when textToDate cannot parse the date, both stored texts
// are shown as they are.
QString TResultsModel::startText(const kovan::TKytRecord& r) {
    const auto d = kovan::textToDate(r.STARTDATE);
    if (!d) return q(r.STARTDATE) + QStringLiteral("  ") + q(r.STARTTIME);
    return QStringLiteral("%1/%2/%3  %4")
        .arg(d->day, 2, 10, QLatin1Char('0'))
        .arg(d->month, 2, 10, QLatin1Char('0'))
        .arg(d->year % 100, 2, 10, QLatin1Char('0'))
        .arg(q(r.STARTTIME));
}

QString TResultsModel::typeName(int type) {
    switch (type) {
        case kovan::ctIncoming: return tr("Gelen");
        case kovan::ctOutgoing: return tr("Giden");
        case kovan::ctMicrophone: return tr("Mikrofon");
        case kovan::ctUnanswered: return tr("Cevapsız Çağrı");
        case kovan::ctAnsweringMachine: return tr("Telesekreter");
        default: return {};
    }
}

int TResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

int TResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TResultsModel::data(const QModelIndex& index, int role) const {
    // Rows beyond the page give an empty value instead of reading past the vector.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& r = m_records[static_cast<size_t>(index.row())];
    // RecordRole answers with the row number, which is also the record's position in records(),
    // since sort reorders the vector itself.
    if (role == RecordRole) return index.row();
    switch (index.column()) {
        case ColFlag:
            if (role == Qt::DecorationRole && r.FLAG) return m_flagIcon;
            if (role == Qt::ToolTipRole) return r.FLAG ? tr("Önemli") : QString();
            // For sorting by role, flagged rows give the smaller value.
            if (role == Qt::UserRole) return r.FLAG ? 0 : 20;
            return {};
        case StartDateColumn:
            if (role == Qt::DisplayRole) return startText(r);
            return {};
        case DurationColumn:
            if (role == Qt::DisplayRole) return q(r.DURATION);
            return {};
        case ColDirection:
            // Icons exist only for types 0 to 4; other types show no icon, and typeName returns an
            // empty text for any type it does not know.
            if (role == Qt::DecorationRole && r.TYPE >= 0 && r.TYPE < 5) return m_typeIcons[static_cast<size_t>(r.TYPE)];
            if (role == Qt::ToolTipRole || role == Qt::AccessibleTextRole) return typeName(r.TYPE);
            return {};
        case NumberColumn:
            if (role == Qt::DisplayRole) return q(r.NUMBER);
            return {};
        case PBNColumn:
            if (role == Qt::DisplayRole) return phoneBookName(index.row());
            return {};
        case NotesColumn:
            // The edit role hands the stored note to the editor; the tooltip appears only for a
            // non-empty note.
            if (role == Qt::DisplayRole || role == Qt::EditRole) return q(r.DESC);
            if (role == Qt::ToolTipRole && !r.DESC.empty()) return q(r.DESC);
            return {};
        case IDColumn:
            if (role == Qt::DisplayRole) return r.ID;
            return {};
    }
    return {};
}

QVariant TResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) {
        switch (section) {
            case StartDateColumn: return tr("Başlangıç ");
            case DurationColumn: return tr("Süre");
            case ColDirection: return tr("Tür");
            case NumberColumn: return tr("Telefon Numarası");
            case PBNColumn: return tr("Rehberdeki İsim");
            case NotesColumn: return tr("Not");
            case IDColumn: return tr("ID");
            default: return {};
        }
    }
    // The mark column has no caption, only a tooltip.
    if (role == Qt::ToolTipRole && section == ColFlag) return tr("Önemli");
    return {};
}

Qt::ItemFlags TResultsModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Only the note column is editable, the one column setData accepts.
    if (index.isValid() && index.column() == NotesColumn) f |= Qt::ItemIsEditable;
    return f;
}

bool TResultsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != NotesColumn || role != Qt::EditRole) return false;
    // Single quotes become blanks, as every text a user stores.
    QString note = value.toString().left(kMaxNoteLength);
    // The note is cut to kMaxNoteLength first; replacing quotes with blanks keeps that length.
    note.replace(QLatin1Char('\''), QLatin1Char(' '));
    const auto& r = m_records[static_cast<size_t>(index.row())];
    // An unchanged note counts as stored without calling the store.
    if (q(r.DESC) == note) return true;
    return storeRow(index.row(), note, r.FLAG);
}

bool TResultsModel::toggleFlag(int row) {
    if (row < 0 || row >= rowCount()) return false;
    const auto& r = m_records[static_cast<size_t>(row)];
    // Keeps the current note and sends the inverted mark.
    return storeRow(row, q(r.DESC), !r.FLAG);
}

bool TResultsModel::storeRow(int row, const QString& note, bool flag) {
    // The update carries only the identifier, the note and the mark.
    kovan::TKytRecord changed;
    changed.ID = m_records[static_cast<size_t>(row)].ID;
    changed.DESC = note.toStdString();
    changed.FLAG = flag;
    // With no store set, or when the store fails, the row stays as it was and false is returned,
    // so the view keeps showing the stored values.
    if (!m_store || !m_store(changed)) return false;
    auto& r = m_records[static_cast<size_t>(row)];
    r.DESC = changed.DESC;
    r.FLAG = flag;
    // The whole row is announced as changed, not just the edited cell.
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    return true;
}

void TResultsModel::sort(int column, Qt::SortOrder order) {
    if (m_records.empty()) return;
    emit layoutAboutToBeChanged();
    // Before sorting, the record ID under each persistent index is noted, so selections and open
    // editors can follow their record to its new row.
    const QModelIndexList before = persistentIndexList();
    std::vector<int32_t> ids;
    for (const auto& i : before) ids.push_back(m_records[static_cast<size_t>(i.row())].ID);

    auto key = [&](const kovan::TKytRecord& r) -> QVariant {
        switch (column) {
            // Keys per column: flagged rows get 0 and come first in ascending order; start sorts
            // by the date text joined to the time text; duration is parsed to seconds so it
            // compares as a number; the name column calls the lookup on every comparison.
            case ColFlag: return r.FLAG ? 0 : 1;
            case StartDateColumn: return q(r.STARTDATE + r.STARTTIME);
            case DurationColumn: return static_cast<qlonglong>(kovan::timeTextToSeconds(r.DURATION));
            case ColDirection: return r.TYPE;
            case NumberColumn: return q(r.NUMBER);
            case PBNColumn: return m_lookupName ? m_lookupName(q(r.NUMBER)) : QString();
            case NotesColumn: return q(r.DESC);
            default: return r.ID;
        }
    };
    // stable_sort keeps records with equal keys in their current order in both directions; keys
    // QVariant cannot order compare as neither less nor greater and are treated as equal.
    std::stable_sort(m_records.begin(), m_records.end(), [&](const auto& a, const auto& b) {
        const QVariant ka = key(a), kb = key(b);
        const auto c = QVariant::compare(ka, kb);
        return order == Qt::AscendingOrder ? c == QPartialOrdering::Less : c == QPartialOrdering::Greater;
    });

    QModelIndexList after;
    for (size_t k = 0; k < ids.size(); ++k) {
        int row = 0;
        while (row < rowCount() && m_records[static_cast<size_t>(row)].ID != ids[k]) ++row;
        after << index(row, before[static_cast<int>(k)].column());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

TResultsSummary TResultsSummary::of(int pageIndex, int matching, int pageSize, int64_t totalSeconds, int missed) {
    TResultsSummary s;
    // Rounds the page count up: 45 matches at 10 per page give (45 + 9) / 10 = 5 pages; a page
    // size of zero or less gives 0 pages.
    s.pages = pageSize > 0 ? (matching + pageSize - 1) / pageSize : 0;
    s.navigatorEnabled = s.pages > 1;
    s.pageLabel = QStringLiteral(" %1/%2 ").arg(pageIndex + 1).arg(s.pages);
    // With pageIndex 4, pageSize 10 and 45 matches: first = 41 and last = min(45, 50) = 45, giving
    // "41-45 / 45".
    const int first = pageIndex * pageSize + 1;
    const int last = std::min(matching, (pageIndex + 1) * pageSize);
    s.recordsLabel = QStringLiteral("   %1-%2 / %3   ").arg(first).arg(last).arg(matching);
    const auto time = [](int64_t seconds) { return QString::fromStdString(kovan::secondsToTimeText(seconds)); };
    s.totalLabel = QStringLiteral(" Toplam") + QStringLiteral(" : ") + time(totalSeconds) + QStringLiteral(" ");
    s.averageLabel = QStringLiteral(" Ortalama") + QStringLiteral(" : ") +
                     time(averageSeconds(totalSeconds, matching, missed)) + QStringLiteral(" ");
    return s;
}

int64_t TResultsSummary::averageSeconds(int64_t totalSeconds, int matching, int missed) {
    // The divisor is the matching records minus the missed ones.
    const int answered = matching - missed;
    if (answered <= 0) return 0;
    const double exact = static_cast<double>(totalSeconds) / answered;
    // Rounds half to even: 650 s over 10 gives 65; 5 s over 2 gives 2.5, and floor 2 is even, so
    // 2; 7 s over 2 gives 3.5, and floor 3 is odd, so 4.
    const double down = std::floor(exact);
    const double frac = exact - down;
    if (frac > 0.5) return static_cast<int64_t>(down) + 1;
    if (frac < 0.5) return static_cast<int64_t>(down);
    return static_cast<int64_t>(down) + (static_cast<int64_t>(down) % 2 != 0 ? 1 : 0);
}

}  // namespace kovan::client
