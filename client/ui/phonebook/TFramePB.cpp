/*
 * Phone-book page of the main window: three filter fields and four tool buttons above a sortable
 * table of the shared book, with new, update, delete and call actions. refill copies the shared
 * TPhoneBook into TPhoneBookModel, and a QSortFilterProxyModel sorts it for the view, so selected
 * rows are mapped back through the proxy before the model is asked for entries. load reloads the
 * book, clears the filters and recomputes whether dialling is allowed. Import reads a file on a
 * worker thread, refuses duplicates against a fresh book, sends the rest in batches and waits for
 * the stored book to come back; export writes CSV or a workbook.
 */
#include "client/ui/phonebook/TFramePB.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>

#include "client/io/PBFieldRules.h"
#include "client/io/TPBCsv.h"
#include "client/io/TPBWorkbook.h"
#include "client/io/Texts.h"
#include "client/net/TClientUser.h"
#include "client/net/TDatabase.h"
#include "client/ui/mail/EmailCheck.h"
#include "client/ui/main/Icons.h"
#include "client/ui/main/TFormMain.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/phonebook/TFormNewPBEntry.h"
#include "client/ui/phonebook/TFormSelTelNo.h"
#include "client/ui/phonebook/TPhoneBookModel.h"
#include "client/ui/phonebook/Texts.h"
#include "common/model/TPhoneBook.h"
#include "common/protocol/PacketTypes.h"

// The page's own pictures live in this folder's resource file (registered outside any namespace).
static void ensurePhoneBookIcons() {
    // The function-local static runs the resource registration only once, on the first page
    // constructed.
    static const bool done = [] {
        Q_INIT_RESOURCE(phonebook_icons);
        return true;
    }();
    (void)done;
}

namespace kovan::client {

namespace {

QString t8(const char* text) { return QString::fromUtf8(text); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Widths of the first three columns, under which the three filter fields sit; alignFilters falls
// back to these.
constexpr int kDefaultWidths[3] = {150, 125, 205};
constexpr int kIdWidth = 57;
// Entries sent between two progress updates and event-loop passes in sendImported.
constexpr int kSendBatch = 50;
constexpr size_t kShowProgressAtOnce = 500;  // entries: from this many on the progress window shows at once         // entries sent between two repaints of the progress window
constexpr int kMaxProblemsShown = 15;  // lines of the import report; the rest is counted
// Reloading after a large import waits for the service to store every entry first.
constexpr int kReloadMsPerEntry = 20;

// With details, the box shows the first 15 lines plus a count of the rest, and keeps the full list
// as detailed text; for example, 40 problems show 15 lines and "25 more".
void messageBox(QWidget* parent, QMessageBox::Icon iconKind, const QString& caption, const QString& text,
                const QStringList& details = {}) {
    QMessageBox box(iconKind, caption, text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("PBMessage"));
    if (!details.isEmpty()) {
        QStringList shown = details.mid(0, kMaxProblemsShown);
        if (details.size() > kMaxProblemsShown) shown.append(t8(pbtext::kMoreProblems).arg(details.size() - kMaxProblemsShown));
        box.setInformativeText(shown.join(u'\n'));
        box.setDetailedText(details.join(u'\n'));
    }
    box.exec();
}

// Returns true only when Yes is pressed.
bool confirm(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, t8(pbtext::kConfirmCaption), text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QStringLiteral("PBConfirm"));
    return box.exec() == QMessageBox::Yes;
}

PBFileEntry toFileEntry(const TPBEntry& e) {
    PBFileEntry f;
    f.name = qs(e.PB_NAME);
    f.email = qs(e.EMAIL);
    f.address = qs(e.ADDRESS);
    for (const std::string& n : e.numbers) f.numbers.append(qs(n));
    f.note = qs(e.NOTE);
    return f;
}

// The name, numbers and note go through TPBEntry's setters rather than being assigned directly.
TPBEntry toBookEntry(const PBFileEntry& f) {
    TPBEntry e;
    e.setName(f.name.toStdString());
    e.EMAIL = f.email.toStdString();
    e.ADDRESS = f.address.toStdString();
    for (const QString& n : f.numbers) e.addNumber(n.toStdString());
    e.setNote(f.note.toStdString());
    return e;
}

// Runs a file reader on a worker thread while a progress window shows; the window's button stops it.
PBFileResult readWithProgress(QWidget* parent, const QString& path, TFramePB::FileKind kind) {
    // These atomics are shared between the worker's progress callback and the GUI timer; the
    // callback returns false once stop is set, which asks the reader to stop.
    std::atomic<qint64> done{0}, total{0};
    std::atomic<bool> stop{false};
    PBFileResult result;
    const PBProgress progress = [&](qint64 d, qint64 t) {
        done = d;
        total = t;
        return !stop.load();
    };
    // The worker writes result; it is read only after wait below, once the thread has finished.
    QThread* worker = QThread::create([&] {
        result = kind == TFramePB::FileKind::Workbook ? TPBWorkbook::readFile(path, progress)
                                                      : TPBCsv::readFile(path, progress);
    });
    // A range of 0..0 shows a busy bar until the reader reports a total.
    QProgressDialog dialog(t8(pbtext::kReading).arg(QFileInfo(path).fileName()), t8(pbtext::kStop), 0, 0, parent);
    dialog.setObjectName(QStringLiteral("PBProgress"));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(300);
    QEventLoop loop;
    QTimer tick;
    // Every 50 ms the timer passes a cancel on to the worker and converts progress to tenths of a
    // percent, capped at 999 so that the dialog never reaches its maximum and resets early; for
    // example, 250 of 1000 gives 250.
    QObject::connect(&tick, &QTimer::timeout, &dialog, [&] {
        if (dialog.wasCanceled()) stop = true;
        if (total > 0) {
            dialog.setMaximum(1000);
            dialog.setValue(static_cast<int>(std::min<qint64>(999, done * 1000 / total)));
        }
    });
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    tick.start(50);
    worker->start();
    // The local loop keeps the GUI responsive and ends when the thread finishes; wait then makes
    // sure the thread is done before it is deleted and before the captured locals go out of scope.
    loop.exec();
    worker->wait();
    delete worker;
    return result;
}

}  // namespace

TFramePB::TFramePB(TFormMain& main, TGlobalObjects& objects, QWidget* parent)
    : QWidget(parent), m_main(main), m_objects(objects) {
    setObjectName(QStringLiteral("PBFrame"));
    ensurePhoneBookIcons();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    m_pnlTop = new QWidget(this);
    m_pnlTop->setObjectName(QStringLiteral("PnlTop"));
    auto* top = new QHBoxLayout(m_pnlTop);
    top->setContentsMargins(1, 2, 2, 0);
    top->setSpacing(0);
    // Makes one filter field; pressing Enter in it runs filterEditReturn.
    auto filter = [this, top](const char* name, const char* placeholder) {
        auto* e = new QLineEdit(m_pnlTop);
        e->setObjectName(QString::fromLatin1(name));
        e->setPlaceholderText(t8(placeholder));
        e->setClearButtonEnabled(true);
        top->addWidget(e);
        connect(e, &QLineEdit::returnPressed, this, [this, e] { filterEditReturn(e); });
        return e;
    };
    m_qName = filter("QName", pbtext::kColumnHeaders[0]);
    m_qNumber = filter("QNumber", pbtext::kColumnHeaders[1]);
    m_qNote = filter("QNote", pbtext::kColumnHeaders[2]);
    top->addStretch(1);
    top->addSpacing(4);
    auto button = [this, top](const char* name, const char* hint, const char* iconName) {
        auto* b = new QToolButton(m_pnlTop);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(t8(hint));
        b->setText(t8(hint));
        b->setIcon(icon(QString::fromLatin1(iconName)));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        top->addWidget(b);
        return b;
    };
    m_btnQuery = button("btnQuery", pbtext::kHintQuery, "pb-filter");
    m_btnResetPBQ = button("btnResetPBQ", pbtext::kHintReset, "pb-reset");
    m_btnImport = button("btnImport", pbtext::kHintImport, "pb-import");
    m_btnExport = button("btnExport", pbtext::kHintExport, "pb-export");
    layout->addWidget(m_pnlTop);

    // The view sees only the proxy; model rows are reached through mapToSource.
    m_model = new TPhoneBookModel(this);
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_model);
    m_proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->setSortLocaleAware(true);
    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("PhoneBookList"));
    m_grid->setModel(m_proxy);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSortingEnabled(true);
    // The initial sort is by the note column, ascending.
    m_grid->sortByColumn(TPhoneBookModel::ColNote, Qt::AscendingOrder);
    m_grid->verticalHeader()->hide();
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 6);
    m_grid->setAlternatingRowColors(true);
    m_grid->setWordWrap(false);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    // The ID column keeps a width but is hidden.
    for (int c = 0; c < 3; ++c) m_grid->setColumnWidth(c, kDefaultWidths[c]);
    m_grid->setColumnWidth(TPhoneBookModel::ColID, kIdWidth);
    m_grid->setColumnHidden(TPhoneBookModel::ColID, true);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter lets Enter on the grid dial instead of moving the selection.
    m_grid->installEventFilter(this);
    layout->addWidget(m_grid, 1);

    // The actions must exist before updateActions can be reached through the selection and
    // double-click connections below.
    buildActions();
    connect(m_btnQuery, &QToolButton::clicked, this, &TFramePB::btnQueryClick);
    connect(m_btnResetPBQ, &QToolButton::clicked, this, &TFramePB::btnResetPBQClick);
    connect(m_btnImport, &QToolButton::clicked, this, &TFramePB::btnImportClick);
    connect(m_btnExport, &QToolButton::clicked, this, &TFramePB::btnExportClick);
    connect(m_grid, &QTableView::customContextMenuRequested, this, &TFramePB::showContextMenu);
    connect(m_grid, &QTableView::doubleClicked, this, [this] { actCallNumberExecute(); });
    connect(m_grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { columnResized(); });
    connect(m_grid->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateActions(); });
    alignFilters();
}

TFramePB::~TFramePB() = default;

void TFramePB::buildActions() {
    // Each action's shortcut works only while focus is inside this page, and triggering does
    // nothing unless the phone-book tab is current.
    auto make = [this](const char* name, const char* text, const QKeySequence& key, void (TFramePB::*slot)()) {
        auto* a = new QAction(t8(text), this);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(a, &QAction::triggered, this, [this, slot] {
            if (pageActive()) (this->*slot)();
        });
        // Adding the action to the widget makes its shortcut live here and lets action() find it
        // by name.
        addAction(a);
        return a;
    };
    m_actNew = make("ActNew", pbtext::kActNew, QKeySequence(Qt::CTRL | Qt::Key_N), &TFramePB::actNewExecute);
    m_actUpdate = make("ActUpdate", pbtext::kActUpdate, QKeySequence(Qt::CTRL | Qt::Key_U), &TFramePB::actUpdateExecute);
    m_actDelete = make("ActDelete", pbtext::kActDelete, QKeySequence(Qt::CTRL | Qt::Key_Delete), &TFramePB::actDeleteExecute);
    m_actCallNumber = make("ActCallNumber", pbtext::kActCallNumber, QKeySequence(Qt::Key_F8), &TFramePB::actCallNumberExecute);
    m_actNew->setIcon(icon(QStringLiteral("phonebook")));
    m_actCallNumber->setIcon(icon(QStringLiteral("telephone")));
}

// Finds an action by object name, for example "ActNew"; returns null when there is none.
QAction* TFramePB::action(const QString& name) const {
    for (QAction* a : actions())
        if (a->objectName() == name) return a;
    return nullptr;
}

bool TFramePB::pageActive() const {
    return m_main.pageControl() && m_main.pageControl()->currentIndex() == TFormMain::TabPB;
}

// ---- Loading and filtering ------------------------------------------------------------------------------

void TFramePB::load() {
    m_model->clear();  // the rows hold copies, but the view must not outlive a reload with stale rows
    // reloadPhoneBook refreshes the shared book that refill then reads.
    m_objects.reloadPhoneBook();
    m_qName->clear();
    m_qNumber->clear();
    m_qNote->clear();
    refill(false);
    const QString host = TClientUser::splitAddress(m_objects.clientUser().address()).first;
    // Dialling is allowed only when the host part of the client's address is "localhost" in any
    // letter case, or exactly 127.0.0.1.
    m_diallingAllowed = host.toUpper() == QStringLiteral("LOCALHOST") || host == QStringLiteral("127.0.0.1");
    selectFirstRow();
    m_grid->setFocus();
    alignFilters();
}

void TFramePB::refill(bool filtered) {
    // An unfiltered refill passes an empty PBFilter.
    PBFilter filter;
    if (filtered) {
        filter.name = m_qName->text();
        filter.number = m_qNumber->text();
        filter.note = m_qNote->text();
    }
    m_model->fill(m_objects.phoneBook(), filter);
    // Refilling resets the model, so the header's current sort column and order are applied again.
    m_proxy->sort(m_grid->horizontalHeader()->sortIndicatorSection(), m_grid->horizontalHeader()->sortIndicatorOrder());
    updateActions();
}

void TFramePB::selectFirstRow() {
    // The first row is selected and made current only when the proxy has rows; updateActions runs
    // either way.
    m_grid->clearSelection();
    if (m_proxy->rowCount() > 0) {
        m_grid->setCurrentIndex(m_proxy->index(0, 0));
        m_grid->selectRow(0);
    }
    updateActions();
}

void TFramePB::btnQueryClick() {
    const PBFilter probe{m_qName->text(), m_qNumber->text(), m_qNote->text()};
    // With all three filter fields empty, the query does nothing.
    if (probe.isEmpty()) return;
    refill(true);
    selectFirstRow();
    m_qName->setFocus();
}

void TFramePB::btnResetPBQClick() {
    m_qName->clear();
    m_qNumber->clear();
    m_qNote->clear();
    refill(false);
    selectFirstRow();
}

// Returns true when a query ran and false when blank text reset the filters instead.
bool TFramePB::filterEditReturn(QLineEdit* edit) {
    if (edit->text().trimmed().isEmpty()) {
        btnResetPBQClick();
        return false;
    }
    btnQueryClick();
    return true;
}

void TFramePB::alignFilters() {
    // setColumnWidth below fires sectionResized, which comes back here; the flag stops that
    // recursion.
    if (m_aligning) return;
    m_aligning = true;
    const int widths[3] = {m_grid->columnWidth(0), m_grid->columnWidth(1), m_grid->columnWidth(2)};
    QLineEdit* edits[3] = {m_qName, m_qNumber, m_qNote};
    // The number and note fields are one pixel wider, with a 30-pixel minimum; for example,
    // columns of 150, 125 and 205 give fields of 150, 126 and 206.
    for (int i = 0; i < 3; ++i) edits[i]->setFixedWidth(std::max(30, widths[i] + (i > 0 ? 1 : 0)));
    // When the filters would run into the buttons, the columns go back to their first widths.
    const int buttons = m_btnQuery->sizeHint().width() + m_btnResetPBQ->sizeHint().width() +
                        m_btnImport->sizeHint().width() + m_btnExport->sizeHint().width();
    // For example, a 700-pixel page with 260 pixels of buttons and default columns needs 480 + 260
    // + 8 = 748 pixels, so the columns are reset if any of them differs from its default.
    if (width() > 0 && widths[0] + widths[1] + widths[2] + buttons + 8 > width()) {
        bool changed = false;
        for (int c = 0; c < 3; ++c) {
            if (m_grid->columnWidth(c) != kDefaultWidths[c]) {
                m_grid->setColumnWidth(c, kDefaultWidths[c]);
                changed = true;
            }
        }
        if (changed) {
            for (int i = 0; i < 3; ++i) edits[i]->setFixedWidth(kDefaultWidths[i] + (i > 0 ? 1 : 0));
        }
    }
    m_aligning = false;
}

void TFramePB::columnResized() { alignFilters(); }

void TFramePB::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    alignFilters();
}

// ---- Rows and actions -------------------------------------------------------------------------------------

std::vector<int> TFramePB::selectedModelRows() const {
    std::vector<int> rows;
    // Selected proxy rows are turned into model rows, so they stay correct under any sort order.
    for (const QModelIndex& i : m_grid->selectionModel()->selectedRows()) rows.push_back(m_proxy->mapToSource(i).row());
    return rows;
}

// Uses the current index, not the selection, so it can differ from the selected rows.
const TPBEntry* TFramePB::focusedEntry() const {
    const QModelIndex current = m_grid->currentIndex();
    if (!current.isValid()) return nullptr;
    return m_model->entryAt(m_proxy->mapToSource(current).row());
}

void TFramePB::updateActions() {
    const bool any = m_model->rowCount() > 0;
    const auto selected = selectedModelRows();
    const bool one = selected.size() == 1;
    m_actUpdate->setEnabled(any && one);
    m_actDelete->setEnabled(any && !selected.empty());
    const TPBEntry* e = one ? m_model->entryAt(selected.front()) : nullptr;
    // Calling needs exactly one selected entry with at least one number, a local connection and a
    // free first line.
    m_actCallNumber->setEnabled(e && !e->numbers.empty() && m_diallingAllowed && m_main.firstLineAvailable());
}

void TFramePB::showContextMenu(const QPoint& pos) {
    // The actions are refreshed first so the menu shows the current enabled state.
    updateActions();
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("PBMenu"));
    menu.addAction(m_actNew);
    menu.addAction(m_actUpdate);
    menu.addAction(m_actDelete);
    menu.addSeparator();
    menu.addAction(m_actCallNumber);
    menu.exec(m_grid->viewport()->mapToGlobal(pos));
}

void TFramePB::actNewExecute() {
    TFormNewPBEntry dialog(m_objects, nullptr, t8(pbtext::kCaptionNew), this);
    dialog.exec();
    // The page reloads only when the dialog saved.
    if (dialog.result() == TFormNewPBEntry::kResultSaved) load();
}

void TFramePB::actUpdateExecute() {
    if (selectedModelRows().size() > 1) return;
    const TPBEntry* e = focusedEntry();
    if (!e) return;
    // A copy is handed to the dialog, so the dialog does not depend on the model row.
    const TPBEntry entry = *e;
    TFormNewPBEntry dialog(m_objects, &entry, t8(pbtext::kCaptionUpdate), this);
    dialog.exec();
    if (dialog.result() == TFormNewPBEntry::kResultSaved) load();
}

void TFramePB::actDeleteExecute() {
    const auto rows = selectedModelRows();
    // With one row, or none but a current entry, the entry is deleted on the service and removed
    // from the model and the book locally, without a reload.
    if (rows.size() <= 1) {
        const TPBEntry* e = focusedEntry();
        if (!e) return;
        const TPBEntry entry = *e;
        if (!confirm(this, t8(pbtext::kConfirmDelete).arg(qs(entry.PB_NAME)))) return;
        m_objects.database().deletePBEntry(entry);
        m_model->removeEntry(entry.ID);
        m_objects.phoneBook().removeEntry(entry.ID);
        selectFirstRow();
        return;
    }
    if (!confirm(this, t8(pbtext::kConfirmDeleteAll))) return;
    // All entries are copied before any deletion, and the page is reloaded once at the end.
    std::vector<TPBEntry> doomed;
    for (int r : rows)
        if (const TPBEntry* e = m_model->entryAt(r)) doomed.push_back(*e);
    for (const TPBEntry& e : doomed) m_objects.database().deletePBEntry(e);
    load();
}

void TFramePB::actCallNumberExecute() {
    if (selectedModelRows().size() > 1) return;
    const TPBEntry* e = focusedEntry();
    if (!e || e->numbers.empty() || !m_diallingAllowed || !m_main.firstLineAvailable()) return;
    QString number;
    // With more than one number the user chooses; cancelling that choice returns empty text and
    // nothing is dialled.
    if (e->numbers.size() > 1) {
        QStringList numbers;
        for (const std::string& n : e->numbers) numbers.append(qs(n));
        number = TFormSelTelNo::choose(numbers, this);
    } else {
        number = qs(e->numbers.front());
    }
    if (number.isEmpty()) return;
    m_objects.clientUser().dial(number.toStdString());
    // After dialling, the main window switches to the watch page.
    m_main.showWatchPage();
}

bool TFramePB::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            actCallNumberExecute();
            // Return and Enter on the grid are consumed after trying to call.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Export and import ------------------------------------------------------------------------------------

TFramePB::FileKind TFramePB::kindOfPath(const QString& path) {
    // The extension decides the kind without regard to case: "Book.XLSX" or ".xls" means Workbook,
    // and anything else means Text.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QStringLiteral("xlsx") || suffix == QStringLiteral("xls") ? FileKind::Workbook : FileKind::Text;
}

std::vector<PBFileEntry> TFramePB::bookEntries() const {
    std::vector<PBFileEntry> out;
    TPhoneBook& book = m_objects.phoneBook();
    // The book stays locked while it is copied into file entries.
    auto lock = book.lockBook();
    book.resetIteration();
    while (TPBEntry* e = book.next()) out.push_back(toFileEntry(*e));
    return out;
}

void TFramePB::btnExportClick() {
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("PBExportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({t8(pbtext::kFileFilterCsv), t8(pbtext::kFileFilterXlsx)});
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    // The default suffix follows the chosen filter, so a name typed without an extension gets
    // .xlsx or .csv.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& f) {
        dialog.setDefaultSuffix(f == t8(pbtext::kFileFilterXlsx) ? QStringLiteral("xlsx") : QStringLiteral("csv"));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString path = dialog.selectedFiles().front();
    // Choosing the workbook filter forces a workbook; otherwise the file's extension decides, so
    // "a.xlsx" under the CSV filter is still written as a workbook.
    exportTo(path, dialog.selectedNameFilter() == t8(pbtext::kFileFilterXlsx) ? FileKind::Workbook : kindOfPath(path));
}

bool TFramePB::exportTo(const QString& path, FileKind kind) {
    const std::vector<PBFileEntry> entries = bookEntries();
    QString error;
    // The wait cursor is removed before any message box appears.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = kind == FileKind::Workbook ? TPBWorkbook::writeFile(path, entries, &error)
                                               : TPBCsv::writeFile(path, entries, &error);
    QApplication::restoreOverrideCursor();
    if (!ok) {
        messageBox(this, QMessageBox::Critical, t8(pbtext::kErrorCaption), error);
        return false;
    }
    messageBox(this, QMessageBox::Information, t8(pbtext::kInfoCaption), t8(pbtext::kSaved).arg(path));
    return true;
}

void TFramePB::btnImportClick() {
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("PBImportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({t8(pbtext::kFileFilterCsv), t8(pbtext::kFileFilterXlsx)});
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString path = dialog.selectedFiles().front();
    // As in export, the workbook filter wins; otherwise the extension decides.
    importFrom(path, dialog.selectedNameFilter() == t8(pbtext::kFileFilterXlsx) ? FileKind::Workbook : kindOfPath(path));
}

TFramePB::ImportReport TFramePB::importFrom(const QString& path, FileKind kind) {
    PBFileResult read = readWithProgress(this, path, kind);
    // Even when the file cannot be read, the page is reloaded, and the report holds only the file
    // error.
    if (!read.readable()) {
        load();
        ImportReport report;
        report.fileFailed = true;
        report.problems = {read.fileError};
        messageBox(this, QMessageBox::Critical, t8(pbtext::kErrorCaption), t8(pbtext::kImportFailed), report.problems);
        return report;
    }
    // The page is reloaded after sending, and the final box is a warning when anything was
    // refused.
    ImportReport report = sendImported(read, path);
    load();
    QStringList lines{t8(pbtext::kUpdated), t8(pbtext::kImportCounts).arg(report.added).arg(report.refused)};
    messageBox(this, report.refused > 0 ? QMessageBox::Warning : QMessageBox::Information, t8(pbtext::kInfoCaption),
               lines.join(u'\n'), report.problems);
    return report;
}

TFramePB::ImportReport TFramePB::sendImported(PBFileResult& read, const QString& path) {
    ImportReport report;
    // The counts start from what the reader already refused, so the final report covers both
    // stages.
    report.refused = read.refused;
    report.problems = read.problems;
    const QString fileName = QFileInfo(path).fileName();

    // What the book already holds, fresh from the service: a name or number may not be taken twice.
    m_model->clear();
    // The model is cleared before the reload so it holds no rows from the old book.
    m_objects.reloadPhoneBook();
    QSet<QString> names;
    QSet<QString> numbers;
    {
        TPhoneBook& book = m_objects.phoneBook();
        auto lock = book.lockBook();
        book.resetIteration();
        while (TPBEntry* e = book.next()) {
            // Existing names are stored trimmed and in turkishUpper form; numbers are stored
            // exactly as they are.
            names.insert(turkishUpper(qs(e->PB_NAME).trimmed()));
            for (const std::string& n : e->numbers) numbers.insert(qs(n));
        }
    }
    auto refuse = [&](const PBFileEntry& e, const QString& reason) {
        ++report.refused;
        report.problems.append(pbrules::lineMessage(fileName, e.source, reason));
    };
    std::vector<const PBFileEntry*> accepted;
    // Each entry is checked for name, then e-mail, then numbers, and only the first failure is
    // reported; the sets grow with every accepted entry, so a second "Ali" in the same file is
    // refused.
    for (const PBFileEntry& e : read.entries) {
        const QString key = turkishUpper(e.name);
        if (names.contains(key)) {
            refuse(e, t8(iotext::kNameInUse).arg(e.name));
            continue;
        }
        if (!isValidEmail(e.email)) {
            refuse(e, t8(iotext::kBadEmail).arg(e.email));
            continue;
        }
        QString taken;
        for (const QString& n : e.numbers)
            if (numbers.contains(n)) taken = n;
        if (!taken.isEmpty()) {
            refuse(e, t8(iotext::kNumberInUse).arg(taken));
            continue;
        }
        names.insert(key);
        for (const QString& n : e.numbers) numbers.insert(n);
        // These pointers into read.entries stay valid because read outlives the sending loop.
        accepted.push_back(&e);
    }

    QProgressDialog progress(t8(pbtext::kSending), t8(pbtext::kStop), 0, static_cast<int>(accepted.size()), this);
    progress.setObjectName(QStringLiteral("PBProgress"));
    progress.setWindowModality(Qt::WindowModal);
    // From 500 accepted entries on, the window appears at once; below that, it appears only if the
    // work seems to take longer than 300 ms.
    progress.setMinimumDuration(accepted.size() >= kShowProgressAtOnce ? 0 : 300);
    if (accepted.size() >= kShowProgressAtOnce) progress.show();
    for (size_t i = 0; i < accepted.size(); ++i) {
        if (i % kSendBatch == 0) {
            progress.setValue(static_cast<int>(i));
            QCoreApplication::processEvents();
            // Cancel and disconnection are checked only at batch starts; for example, a cancel
            // during the batch starting at 100 is noticed at 150, with 150 entries already sent
            // and counted.
            if (progress.wasCanceled() || !m_objects.clientUser().isConnected()) break;
        }
        m_objects.database().addPBEntry(toBookEntry(*accepted[i]));
        ++report.added;
    }
    if (report.added > 0) {
        // Storing takes the service longer than sending: the window stays, busy, until the book comes back.
        if (accepted.size() >= kShowProgressAtOnce) {
            progress.setLabelText(t8(pbtext::kStoring));
            // Without its cancel button and with a 0..0 range, the window shows a busy bar while
            // the service stores the entries.
            progress.setCancelButton(nullptr);
            progress.setRange(0, 0);
            progress.show();
        }
        // The service answers the reload after it has stored every entry sent before it.
        const int timeout = std::max(TDatabase::kTimeoutMs, report.added * kReloadMsPerEntry);
        const std::string text = m_objects.clientUser().request(cmdGetPhoneBook, {}, {}, timeout);
        TPhoneBook fresh;
        fresh.fromText(text);
        // An empty reply leaves the current book untouched; otherwise the newly parsed book
        // replaces its contents.
        if (!text.empty()) m_objects.phoneBook().swapContents(fresh);
    }
    progress.close();
    return report;
}

}  // namespace kovan::client
