/*
 * Shows the search results page: a paged grid of call records from the database service, a bar
 * with paging buttons, counts and durations, and a context menu of actions on the selected rows.
 * newSearch stores the condition and query opens a search for the first block. The paging buttons
 * fetch other blocks, and fillGrid copies m_page into the model and the summary labels. Actions
 * run only while the results tab is current, and updateActions enables them per selection.
 * Downloads, desktop playing and the player's waveform share one TRecordFetcher, whose later
 * replies are guarded with QPointer; saving files and exporting a workbook report progress in
 * dialogs.
 */
#include "client/ui/results/TFrameResults.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "client/export/TRecordWorkbook.h"
#include "client/net/TClientUser.h"
#include "client/net/TDatabase.h"
#include "client/ui/mail/TGetEmailForm.h"
#include "client/ui/main/Icons.h"
#include "client/ui/main/TFormMain.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/player/TFramePlayer.h"
#include "client/ui/results/TRecordFetcher.h"
#include "client/ui/phonebook/TAddToPBForm.h"
#include "client/ui/results/TResultsModel.h"
#include "common/model/TGeneralParms.h"
#include "common/model/TPhoneBook.h"
#include "common/text/Utils.h"


namespace kovan::client {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A record counts as having sound unless its trimmed DURATION reads exactly 00:00:00, so an empty
// duration counts as sound.
bool hasDuration(const kovan::TKytRecord& r) {
    return q(r.DURATION).trimmed() != QLatin1String("00:00:00");
}

// Where a download's file goes; the file is removed again when it cannot be written whole.
bool writeWhole(const QString& path, const QByteArray& bytes, QString* error) {
    // error must not be null, since every failure path writes into it.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = f.errorString();
        return false;
    }
    // Success needs a full-length write and a flush, and then no error after close. Close can
    // still fail while writing buffered data, which is why the error is checked again after it.
    const bool ok = f.write(bytes) == bytes.size() && f.flush();
    if (!ok) *error = f.errorString();
    f.close();
    if (ok && f.error() == QFileDevice::NoError) return true;
    // When the first failure left no text, the text from after close is used.
    if (error->isEmpty()) *error = f.errorString();
    // The partial file is deleted, so a truncated recording is not left looking complete.
    f.remove();
    return false;
}

QString sizeText(qint64 bytes) {
    // One decimal in the traditional 1024-based units, so 1536 bytes reads as 1.5 KB.
    return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

}  // namespace

TFrameResults::TFrameResults(TFormMain& main, TGlobalObjects& objects, QWidget& searchFrame)
    : QWidget(main.page(TFormMain::TabResult)),
      m_main(main),
      m_objects(objects),
      m_search(searchFrame),
      m_page(std::make_unique<kovan::TKytRecordList>()) {
    QWidget* pageWidget = main.page(TFormMain::TabResult);
    // The page's "PnlNoRecord" hint is hidden while this frame exists and shown again by the
    // destructor.
    m_pageHint = pageWidget->findChild<QLabel*>(QStringLiteral("PnlNoRecord"));
    if (m_pageHint) m_pageHint->hide();
    if (pageWidget->layout()) pageWidget->layout()->addWidget(this);

    // The fetcher is a Qt child of this frame and is passed by reference to the player.
    m_fetcher = new TRecordFetcher(objects.clientUser(), this);
    // The folder dialog, the save dialog and URL opening are kept as replaceable callables, and
    // the rest of the class calls only these.
    m_chooseFolder = [this] {
        return QFileDialog::getExistingDirectory(this, tr("Dosyaların kaydedileceği dizini seçiniz"));
    };
    m_chooseSavePath = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, tr("Bir dosya seçin"), suggested,
                                            tr("Excel Dosyası") + QStringLiteral(" (*.xlsx)"));
    };
    m_openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

    // The grid.
    m_model = new TResultsModel(this);
    // The name column asks the phone book for each number, and edited records are written back
    // through the database's updateRecord.
    m_model->setNameLookup([this](const QString& number) { return phoneBookName(number); });
    m_model->setStore([this](const kovan::TKytRecord& r) { return m_objects.database().updateRecord(r); });
    m_model->setIcons(icon(QStringLiteral("marked")),
                      {icon(QStringLiteral("incoming")), icon(QStringLiteral("outgoing")),
                       icon(QStringLiteral("microphone")), icon(QStringLiteral("missed")),
                       icon(QStringLiteral("answering-machine"))});
    ResultList = new QTableView(this);
    ResultList->setObjectName(QStringLiteral("ResultList"));
    ResultList->setModel(m_model);
    ResultList->setSelectionBehavior(QAbstractItemView::SelectRows);
    ResultList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ResultList->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::SelectedClicked);
    ResultList->setSortingEnabled(true);
    ResultList->setAlternatingRowColors(true);
    ResultList->verticalHeader()->hide();
    // The ID column stays in the model so records can be addressed, but it is not shown.
    ResultList->setColumnHidden(TResultsModel::IDColumn, true);
    ResultList->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* header = ResultList->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->resizeSection(TResultsModel::ColFlag, 26);
    header->resizeSection(TResultsModel::StartDateColumn, 140);
    header->resizeSection(TResultsModel::DurationColumn, 70);
    header->resizeSection(TResultsModel::ColDirection, 36);
    header->resizeSection(TResultsModel::NumberColumn, 130);
    header->resizeSection(TResultsModel::PBNColumn, 130);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(TResultsModel::NotesColumn, QHeaderView::Stretch);
    header->setSortIndicatorShown(true);
    // The actions follow the selection, so their shortcuts obey the same rules as the menu.
    connect(ResultList->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TFrameResults::updateActions);
    connect(ResultList->selectionModel(), &QItemSelectionModel::currentChanged, this, &TFrameResults::updateActions);
    connect(m_model, &QAbstractItemModel::modelReset, this, &TFrameResults::updateActions);
    connect(ResultList, &QTableView::doubleClicked, this, &TFrameResults::ResultListDblClick);
    connect(ResultList, &QTableView::clicked, this, &TFrameResults::ResultListClicked);
    // Enabling is refreshed before the menu opens, so the menu always matches the current row.
    connect(ResultList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        updateActions();
        m_menu->popup(ResultList->viewport()->mapToGlobal(at));
    });

    // The bar under the grid.
    PnlButtons = new QWidget(this);
    PnlButtons->setObjectName(QStringLiteral("PnlButtons"));
    auto* bar = new QHBoxLayout(PnlButtons);
    bar->setContentsMargins(4, 2, 4, 2);
    PnlNavigator = new QWidget(PnlButtons);
    PnlNavigator->setObjectName(QStringLiteral("PnlNavigator"));
    auto* nav = new QHBoxLayout(PnlNavigator);
    nav->setContentsMargins(0, 0, 0, 0);
    auto navButton = [&](const char* name, const QString& hint, QStyle::StandardPixmap pixmap, int tag) {
        auto* b = new QToolButton(PnlNavigator);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(hint);
        b->setIcon(style()->standardIcon(pixmap));
        b->setAutoRaise(true);
        // All four buttons share btnFirstPageClick and are told apart by tag: 0 first, 1 previous,
        // 2 next, 3 last.
        connect(b, &QToolButton::clicked, this, [this, tag] { btnFirstPageClick(tag); });
        return b;
    };
    btnFirstPage = navButton("btnFirstPage", tr("İlk Sayfa"), QStyle::SP_MediaSkipBackward, 0);
    btnPriorPage = navButton("btnPriorPage", tr("Önceki Sayfa"), QStyle::SP_MediaSeekBackward, 1);
    lblPageCount = new QLabel(PnlNavigator);
    lblPageCount->setObjectName(QStringLiteral("lblPageCount"));
    btnNextPage = navButton("btnNextPage", tr("Sonraki Sayfa"), QStyle::SP_MediaSeekForward, 2);
    btnLastPage = navButton("btnLastPage", tr("Son Sayfa"), QStyle::SP_MediaSkipForward, 3);
    for (QWidget* w : std::initializer_list<QWidget*>{btnFirstPage, btnPriorPage, lblPageCount, btnNextPage, btnLastPage})
        nav->addWidget(w);
    lblKayitSayisi = new QLabel(PnlButtons);
    lblKayitSayisi->setObjectName(QStringLiteral("lblKayitSayisi"));
    lblAverage = new QLabel(PnlButtons);
    lblAverage->setObjectName(QStringLiteral("lblAverage"));
    lblSum_Rec = new QLabel(PnlButtons);
    lblSum_Rec->setObjectName(QStringLiteral("lblSum_Rec"));
    btnSaveResults = new QToolButton(PnlButtons);
    btnSaveResults->setObjectName(QStringLiteral("btnSaveResults"));
    bar->addWidget(PnlNavigator);
    bar->addWidget(lblKayitSayisi);
    bar->addStretch(1);
    bar->addWidget(lblAverage);
    bar->addWidget(lblSum_Rec);
    bar->addWidget(btnSaveResults);

    PnlNoRecord = new QLabel(tr("Seçilen kriterlere uygun kayıt bulunamadı"), this);
    // The no-record label takes the grid's place; query shows one of the two and hides the other.
    PnlNoRecord->setObjectName(QStringLiteral("PnlNoRecord"));
    PnlNoRecord->setAlignment(Qt::AlignCenter);
    QFont bold = PnlNoRecord->font();
    bold.setBold(true);
    PnlNoRecord->setFont(bold);
    PnlNoRecord->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ResultList, 1);
    layout->addWidget(PnlNoRecord, 1);
    layout->addWidget(PnlButtons);

    // Actions, in the context menu's order.
    m_menu = new QMenu(this);
    PlayRecord = action(QStringLiteral("PlayRecord"), tr("Dinle"), QKeySequence(Qt::CTRL | Qt::Key_A),
                        &TFrameResults::PlayRecordExecute);
    PlayRecord->setIcon(icon(QStringLiteral("player")));
    PlayDefaultPlayer = action(QStringLiteral("PlayDefaultPlayer"), tr("Varsayılan Oynatıcı ile Dinle"), {},
                               &TFrameResults::PlayDefaultPlayerExecute);
    AddToPB = action(QStringLiteral("AddToPB"), tr("Numarayı Rehbere Ekle"), {}, &TFrameResults::AddToPBExecute);
    AddToPB->setIcon(icon(QStringLiteral("phonebook")));
    DeleteRecord = action(QStringLiteral("DeleteRecord"), tr("Kaydı Sil"), QKeySequence(Qt::CTRL | Qt::Key_Delete),
                          &TFrameResults::DeleteRecordExecute);
    SendByMail = action(QStringLiteral("SendByMail"), tr("E-Posta İle Yolla"), QKeySequence(Qt::Key_F7),
                        &TFrameResults::SendByMailExecute);
    SendByMail->setIcon(icon(QStringLiteral("mail")));
    SaveAs = action(QStringLiteral("SaveAs"), tr("Farklı kaydet"), QKeySequence(Qt::CTRL | Qt::Key_S),
                    &TFrameResults::SaveAsExecute);
    m_menu->addSeparator();
    SaveAsAudioFile = action(QStringLiteral("SaveAsAudioFile"), tr("Mesaj Olarak Kaydet"), {},
                             &TFrameResults::SaveAsAudioFileExecute);
    m_menu->addSeparator();
    ActCallNumber = action(QStringLiteral("ActCallNumber"), tr("Numarayı Ara"), QKeySequence(Qt::Key_F8),
                           &TFrameResults::ActCallNumberExecute);
    ActCallNumber->setIcon(icon(QStringLiteral("telephone")));
    ActSendToLine = action(QStringLiteral("ActSendToLine"), tr("Hatta Dinlet"), QKeySequence(Qt::Key_F9),
                           &TFrameResults::ActSendToLineExecute);
    // SaveResults is not in the context menu and ignores the selection, but it is still guarded by
    // pageActive.
    SaveResults = new QAction(icon(QStringLiteral("export")), tr("Sonuçları Kaydet"), this);
    SaveResults->setObjectName(QStringLiteral("SaveResults"));
    SaveResults->setToolTip(tr("Sonuçları Kaydet"));
    connect(SaveResults, &QAction::triggered, this, [this] {
        if (pageActive()) SaveResultsExecute();
    });
    btnSaveResults->setDefaultAction(SaveResults);
    btnSaveResults->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // When the service reports that playing to the line has ended, the action's text is set back
    // to its start state.
    connect(&objects.clientUser(), &TClientUser::playToLineEnded, this, &TFrameResults::EndSendRecToLine);

    // Names of the phone book for the name column.
    m_objects.reloadPhoneBook();
    // The general parameters supply dataFolder, which openWithDesktop uses to find recordings on
    // this PC.
    m_objects.loadGeneralParms();
}

TFramePlayer* TFrameResults::player() const {
    return m_player.data();
}

TFrameResults::~TFrameResults() {
    m_fetcher->forget(this);
    // The player's parent is the player tab page, not this frame, so it is deleted here. The
    // QPointer is null if the player is already gone.
    delete m_player.data();
    if (m_pageHint) m_pageHint->show();
}

QAction* TFrameResults::action(const QString& name, const QString& caption, const QKeySequence& shortcut,
                               void (TFrameResults::*handler)()) {
    auto* a = new QAction(caption, this);
    a->setObjectName(name);
    if (!shortcut.isEmpty()) {
        a->setShortcut(shortcut);
        // Shortcuts fire only while focus is inside this frame or its children.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    }
    // Outside the results page an action is swallowed.
    connect(a, &QAction::triggered, this, [this, handler] {
        if (pageActive()) (this->*handler)();
    });
    addAction(a);
    m_menu->addAction(a);
    return a;
}

bool TFrameResults::pageActive() const {
    // With no page control, no action runs.
    return m_main.pageControl() && m_main.pageControl()->currentIndex() == TFormMain::TabResult;
}

QString TFrameResults::phoneBookName(const QString& number) const {
    // A blank number yields an empty name without a lookup.
    if (number.trimmed().isEmpty()) return {};
    return q(kovan::TPhoneBook::nameOf(m_objects.phoneBook().findByNumber(number.toStdString())));
}

// ---- Searching and paging ----------------------------------------------------------------------------

void TFrameResults::newSearch(const QString& condition) {
    // The condition is stored first, because query, refresh and exportTo all reuse it.
    m_condition = condition;
    query();
    // The suggested export file name is today's date as yyyyMMdd followed by .xlsx.
    m_exportName = QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".xlsx");
    // A new search resets the play-to-line action to its start text.
    ActSendToLine->setText(tr("Hatta Dinlet"));
    m_main.pageControl()->setCurrentIndex(TFormMain::TabResult);
}

void TFrameResults::refresh() {
    if (!m_condition.isEmpty()) query();
}

bool TFrameResults::query() {
    auto list = std::make_unique<kovan::TKytRecordList>();
    // m_page is replaced even when the search fails, so paging and exports never see the previous
    // search's page.
    const bool got = m_objects.database().openSearch(m_condition.toStdString(), *list, kPageSize);
    m_page = std::move(list);
    // Without a connection the grid is only emptied; the panels are left as they are.
    if (!got && !m_objects.clientUser().isConnected()) {
        m_model->setRecords({});
        return false;
    }
    if (!got) {
        // No answer at all: the service refused the condition.
        m_model->setRecords({});
        ResultList->hide();
        PnlButtons->hide();
        PnlNoRecord->setText(tr("Arama yapılamadı: servis bu arama koşulunu kabul etmedi"));
        PnlNoRecord->show();
        return false;
    }
    // A page is shown only when both the total count and the block's row count are positive.
    if (m_page->recordCount <= 0 || m_page->count() == 0) {
        m_model->setRecords({});
        ResultList->hide();
        PnlButtons->hide();
        PnlNoRecord->setText(tr("Seçilen kriterlere uygun kayıt bulunamadı"));
        PnlNoRecord->show();
        return true;
    }
    PnlNoRecord->hide();
    ResultList->show();
    PnlButtons->show();
    fillGrid();
    return true;
}

void TFrameResults::fillGrid() {
    std::vector<kovan::TKytRecord> rows;
    rows.reserve(static_cast<size_t>(m_page->count()));
    for (int i = 0; i < m_page->count(); ++i) rows.push_back(m_page->at(i));
    // The sort indicator is cleared because new rows arrive in the service's order.
    ResultList->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_model->setRecords(std::move(rows));
    // When the reply states no block size, kPageSize is used for the page arithmetic.
    const auto s = TResultsSummary::of(m_page->pageIndex, m_page->recordCount, m_page->blockSize > 0 ? m_page->blockSize : kPageSize,
                                       m_page->totalDuration, m_page->unansweredCount);
    for (QWidget* w : std::initializer_list<QWidget*>{btnFirstPage, btnPriorPage, btnNextPage, btnLastPage, lblPageCount})
        w->setEnabled(s.navigatorEnabled);
    lblPageCount->setText(s.pageLabel);
    lblKayitSayisi->setText(s.recordsLabel);
    lblAverage->setText(s.averageLabel);
    lblSum_Rec->setText(s.totalLabel);
    if (m_model->rowCount() > 0) {
        // The first row is made current and selected so the actions are enabled right away.
        ResultList->setCurrentIndex(m_model->index(0, TResultsModel::StartDateColumn));
        ResultList->selectRow(0);
    }
}

// Each tag asks the database for a different block of the open search.
void TFrameResults::btnFirstPageClick(int tag) {
    auto list = std::make_unique<kovan::TKytRecordList>();
    auto& db = m_objects.database();
    bool got = false;
    switch (tag) {
        case 0: got = db.firstBlock(*list); break;
        case 1: got = db.previousBlock(*list); break;
        case 2: got = db.nextBlock(*list); break;
        case 3: got = db.lastBlock(*list); break;
        default: return;
    }
    if (!got || list->count() == 0) return;  // an empty answer leaves the page as it is
    m_page = std::move(list);
    fillGrid();
}

// ---- Selection and enabling --------------------------------------------------------------------------

int TFrameResults::focusedRow() const {
    const QModelIndex i = ResultList->currentIndex();
    // The current row counts only when it is selected. Otherwise the first selected row is used,
    // and -1 means no selection.
    if (i.isValid() && ResultList->selectionModel()->isRowSelected(i.row(), {})) return i.row();
    const auto rows = ResultList->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// The focused row comes first so that single-record actions act on it, and it is not listed twice.
QList<int> TFrameResults::selectedRows() const {
    QList<int> out;
    const int focused = focusedRow();
    if (focused >= 0) out << focused;
    for (const QModelIndex& i : ResultList->selectionModel()->selectedRows())
        if (i.row() != focused) out << i.row();
    return out;
}

void TFrameResults::updateActions() {
    if (!ActSendToLine) return;  // still being built
    const QList<int> rows = selectedRows();
    const bool several = rows.size() >= 2;
    const int row = rows.isEmpty() ? -1 : rows.first();
    // With no row, every menu action is disabled. With several rows, only PlayRecord, DeleteRecord
    // and SaveAs stay enabled.
    for (QAction* a : m_menu->actions()) a->setEnabled(row >= 0);
    if (row < 0) return;
    if (several) {
        for (QAction* a : {PlayDefaultPlayer, AddToPB, SendByMail, SaveAsAudioFile, ActCallNumber, ActSendToLine})
            a->setEnabled(false);
        return;
    }
    const kovan::TKytRecord& r = m_model->record(row);
    const bool sound = hasDuration(r);
    PlayRecord->setEnabled(sound);
    // The file is fetched from the service when its folder is not on this PC, so any address serves.
    PlayDefaultPlayer->setEnabled(sound);
    // Adding to the phone book needs a non-blank number that has no phone-book name yet.
    AddToPB->setEnabled(!q(r.NUMBER).trimmed().isEmpty() && m_model->phoneBookName(row).trimmed().isEmpty());
    SendByMail->setEnabled(true);
    SaveAsAudioFile->setEnabled(true);
    // Playing to the line also needs the first line active, and calling needs it available.
    ActSendToLine->setEnabled(sound && m_main.firstLineActive());
    ActCallNumber->setEnabled(!q(r.NUMBER).isEmpty() && m_main.firstLineAvailable());
}

// ---- Grid events -------------------------------------------------------------------------------------

void TFrameResults::ResultListDblClick(const QModelIndex& index) {
    // A double click on the notes column is left to the editor, since double clicking is an edit
    // trigger.
    if (!index.isValid() || index.column() == TResultsModel::NotesColumn) return;
    if (!hasDuration(m_model->record(index.row()))) return;
    showPlayer(m_model->record(index.row()).ID);
}

void TFrameResults::ResultListClicked(const QModelIndex& index) {
    // A single click on the flag column toggles the record's mark.
    if (index.isValid() && index.column() == TResultsModel::ColFlag) m_model->toggleFlag(index.row());
}

// ---- Actions -----------------------------------------------------------------------------------------

void TFrameResults::showPlayer(std::int32_t id) {
    if (!m_player) {
        // The player is created on first use and then reused.
        m_player = new TFramePlayer(m_main, m_objects, *m_fetcher);
        m_player->setObjectName(QStringLiteral("PlayerFrame"));
    }
    m_player->playRecord(id);
}

void TFrameResults::PlayRecordExecute() {
    const int row = focusedRow();
    if (row < 0 || !hasDuration(m_model->record(row))) return;
    showPlayer(m_model->record(row).ID);
}

bool TFrameResults::openWithDesktop(const kovan::TKytRecord& r) {
    const QString folder = q(m_objects.generalParms().dataFolder);
    const auto d = kovan::textToDate(r.STARTDATE);
    if (!folder.isEmpty() && d) {
        // The local path is dataFolder/YYYY/MM/DD/SoundFName, with zero-padded month and day.
        const QString path = QDir(folder).filePath(QStringLiteral("%1/%2/%3/%4")
                                                       .arg(d->year, 4, 10, QLatin1Char('0'))
                                                       .arg(d->month, 2, 10, QLatin1Char('0'))
                                                       .arg(d->day, 2, 10, QLatin1Char('0'))
                                                       .arg(q(r.SoundFName)));
        // Only the local case returns openUrl's result. The fetch below reports its outcome later,
        // so this function returns true for it at once.
        if (QFileInfo(path).isReadable()) return m_openUrl(QUrl::fromLocalFile(path));
    }
    // The service's folder is not on this PC: fetch the file into a temporary folder and open that.
    const QString tempRoot = QDir(QDir::tempPath()).filePath(QStringLiteral("kovan-player"));
    QDir().mkpath(tempRoot);
    QPointer<TFrameResults> self(this);
    m_fetcher->fetch(r.ID, this, [self, tempRoot, id = r.ID](const TRecordFetcher::Reply& reply) {
        if (!self) return;
        if (reply.fileName.isEmpty()) {
            QMessageBox::warning(&self->m_main, tr("Hata"), reply.lost ? tr("Bağlantı koptu; dosya getirilemedi.")
                                                             : tr("Dosyayı getirirken bir hata oluştu."));
            return;
        }
        // Files are named "<id>-<plain name>", so recordings with the same file name do not
        // collide. Only the plain name is taken from the reply, so the file stays inside tempRoot.
        const QString path = QDir(tempRoot).filePath(QStringLiteral("%1-%2").arg(id).arg(QFileInfo(reply.fileName).fileName()));
        QString error;
        if (!writeWhole(path, reply.bytes, &error)) {
            QMessageBox::warning(&self->m_main, tr("Hata"), tr("Dosyayı yazarken bir hata oluştu.") + QStringLiteral("\n") + error);
            return;
        }
        self->m_openUrl(QUrl::fromLocalFile(path));
    });
    return true;
}

void TFrameResults::PlayDefaultPlayerExecute() {
    for (int row : selectedRows()) {
        kovan::TKytRecord r;
        // The record is read again so a deletion made meanwhile is noticed; an ID of 0 also counts
        // as not found. The grid is then refreshed, and the remaining rows are skipped.
        if (!m_objects.database().getRecord(m_model->record(row).ID, r) || r.ID == 0) {
            QMessageBox::warning(&m_main, tr("Hata"), tr("Kayıt bulunamadı; silinmiş olabilir."));
            refresh();
            return;
        }
        openWithDesktop(r);
    }
}

void TFrameResults::AddToPBExecute() {
    const int row = focusedRow();
    if (row < 0) return;
    const kovan::TKytRecord& r = m_model->record(row);
    const QString name = m_model->phoneBookName(row);
    if (!name.trimmed().isEmpty()) {
        QMessageBox::critical(&m_main, tr("Hata"), tr("\"%1\" kayıtlı").arg(name));
        return;
    }
    const QString number = q(r.NUMBER);
    if (number.trimmed().isEmpty()) return;
    // Only digits, * and # are accepted.
    for (QChar c : number) {
        if (!QStringLiteral("0123456789*#").contains(c)) {
            QMessageBox::critical(&m_main, tr("Hata"), tr("Geçerli numaralar (0123456789)"));
            return;
        }
    }
    TAddToPBForm form(m_objects, number, this);
    // The refresh shows the new name in the name column.
    if (form.exec() == QDialog::Accepted) refresh();
}

void TFrameResults::DeleteRecordExecute() {
    const QList<int> rows = selectedRows();
    if (rows.isEmpty()) return;
    if (rows.size() == 1) {
        const int id = m_model->record(rows.first()).ID;
        // A single deletion asks about the record by its ID.
        if (QMessageBox::question(&m_main, tr("Onay"), tr(" \"%1\" 'i silmek istediğinizden emin misiniz?").arg(id),
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
            m_objects.database().deleteRecord(std::to_string(id));
    } else if (QMessageBox::question(&m_main, tr("Onay"), tr("Seçili tüm kayıtların silinmesini istiyor musunuz?"),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // All IDs are read from the model first, then deleted one by one under a wait cursor.
        std::vector<int> ids;
        for (int row : rows) ids.push_back(m_model->record(row).ID);
        for (int id : ids) m_objects.database().deleteRecord(std::to_string(id));
        QApplication::restoreOverrideCursor();
    }
    // The grid is refreshed even when the user declined.
    refresh();
}

void TFrameResults::SendByMailExecute() {
    const int row = focusedRow();
    if (row < 0) return;
    TGetEmailForm::sendRecording(m_objects, m_model->record(row).ID, this);
}

void TFrameResults::SaveAsExecute() {
    if (selectedRows().isEmpty()) return;
    QString folder = m_folder;
    // While a batch is still running, a new Save As joins it in the same folder without asking
    // again.
    if (m_awaited == 0) {
        folder = m_chooseFolder();
        if (folder.isEmpty()) return;
    }
    downloadSelectedTo(folder);
}

bool TFrameResults::downloadSelectedTo(const QString& folder) {
    const QList<int> rows = selectedRows();
    if (rows.isEmpty()) return false;
    const QFileInfo info(folder);
    // The folder is checked before any fetch starts.
    if (!info.isDir() || !info.isWritable()) {
        QMessageBox::warning(&m_main, tr("Hata"),
                             tr("Seçilen dizine yazılamıyor: %1").arg(QDir::toNativeSeparators(folder)));
        return false;
    }
    // Counters reset only when no batch is running, so an added selection extends the running
    // totals.
    if (m_awaited == 0) {
        m_downloadTotal = m_downloadDone = 0;
        m_downloadBytes = 0;
        m_downloadErrors.clear();
    }
    m_folder = folder;
    std::vector<int> ids;
    for (int row : rows)
        if (m_model->record(row).ID > 0) ids.push_back(m_model->record(row).ID);
    if (ids.empty()) return false;
    if (!m_downloadProgress) {
        m_downloadProgress = new QProgressDialog(this);
        m_downloadProgress->setWindowTitle(tr("Farklı kaydet"));
        m_downloadProgress->setCancelButtonText(tr("İptal"));
        m_downloadProgress->setMinimumDuration(300);
        m_downloadProgress->setAutoClose(false);
        m_downloadProgress->setAutoReset(false);
        // The dialog is created once per batch, so this handler is connected once.
        connect(m_downloadProgress, &QProgressDialog::canceled, this, [this] {
            // What is still on its way is dropped when it arrives.
            m_fetcher->forget(this);
            m_awaited = 0;
            if (m_downloadProgress) m_downloadProgress->deleteLater();
        });
    }
    m_downloadTotal += static_cast<int>(ids.size());
    m_downloadProgress->setMaximum(m_downloadTotal);
    m_awaited += static_cast<int>(ids.size());
    // Called once before the fetches so the dialog starts at 0 of N.
    finishDownloadStep();
    for (int id : ids) {
        QPointer<TFrameResults> self(this);
        const QString target = folder;
        m_fetcher->fetch(id, this, [self, target](const TRecordFetcher::Reply& reply) {
            if (self) self->fileArrived(target, reply.fileName, reply.bytes, reply.lost);
        });
    }
    return true;
}

void TFrameResults::fileArrived(const QString& folder, const QString& fileName, const QByteArray& bytes, bool lost) {
    // Replies that arrive after a cancel or after a lost connection find m_awaited at 0 and are
    // ignored.
    if (m_awaited <= 0) return;
    --m_awaited;
    ++m_downloadDone;
    if (lost) {
        m_downloadErrors << tr("Bağlantı koptu; kalan dosyalar indirilemedi.");
        // A lost connection ends the batch at once, and later replies are dropped.
        m_awaited = 0;
    } else if (fileName.isEmpty()) {
        m_downloadErrors << tr("Dosyayı getirirken bir hata oluştu.");
    } else {
        // Only the plain name: the service's answer never chooses the folder.
        const QString path = QDir(folder).filePath(QFileInfo(fileName).fileName());
        QString error;
        if (writeWhole(path, bytes, &error)) {
            m_downloadBytes += bytes.size();
        } else {
            m_downloadErrors << tr("Dosyayı yazarken bir hata oluştu.") + QStringLiteral(" ") +
                                    tr("%1: %2. Yarım kalan dosya silindi.").arg(QDir::toNativeSeparators(path), error);
        }
    }
    finishDownloadStep();
}

void TFrameResults::finishDownloadStep() {
    if (m_downloadProgress) {
        m_downloadProgress->setValue(m_downloadDone);
        m_downloadProgress->setLabelText(tr("%1 / %2 dosya indirildi (%3)")
                                             .arg(m_downloadDone)
                                             .arg(m_downloadTotal)
                                             .arg(sizeText(m_downloadBytes)));
    }
    // The batch ends when m_awaited reaches 0. Errors are then shown once with duplicates
    // collapsed, so several identical lines become one.
    if (m_awaited > 0) return;
    if (m_downloadProgress) m_downloadProgress->deleteLater();
    if (!m_downloadErrors.isEmpty()) {
        m_downloadErrors.removeDuplicates();
        const QString text = m_downloadErrors.join(QStringLiteral("\n"));
        m_downloadErrors.clear();
        // Last thing done here: the frame may go while the box is open (the connection ended).
        QMessageBox::warning(&m_main, tr("Hata"), text);
    }
}

void TFrameResults::SaveAsAudioFileExecute() {
    const int row = focusedRow();
    if (row < 0) return;
    const kovan::TKytRecord& r = m_model->record(row);
    // MP3 recordings and records without a positive ID are skipped silently.
    if (QFileInfo(q(r.SoundFName)).suffix().toUpper() == QLatin1String("MP3") || r.ID <= 0) return;
    const QString prompt = tr("Mesaj İsmi Giriniz");
    QString name;
    for (;;) {
        bool ok = false;
        // The prompt is also the default text, and the loop repeats until the user changes it or
        // cancels.
        name = QInputDialog::getText(this, tr("İsim giriniz"), prompt, QLineEdit::Normal, prompt, &ok);
        if (!ok) return;
        if (!name.isEmpty() && name != prompt) break;
    }
    if (name.trimmed().isEmpty()) return;
    // .wav is appended unless the name contains ".wav" anywhere.
    if (!name.contains(QLatin1String(".wav"))) name += QStringLiteral(".wav");
    const std::string reply = m_objects.clientUser().saveAsAnnouncement(r.ID, name.toStdString());
    // An empty reply with no connection is an error. "True" means success, and any other reply
    // text is shown to the user.
    if (reply.empty() && !m_objects.clientUser().isConnected()) {
        QMessageBox::warning(&m_main, tr("Hata"), tr("Bir hata oluştu"));
    } else if (reply != "True") {
        QMessageBox::information(&m_main, tr("Bilgi"), reply.empty() ? tr("Bir hata oluştu") : q(reply));
    }
}

void TFrameResults::ActCallNumberExecute() {
    const int row = focusedRow();
    if (row < 0 || !m_main.firstLineAvailable()) return;
    m_objects.clientUser().dial(m_model->record(row).NUMBER);
    m_main.showWatchPage();
}

void TFrameResults::ActSendToLineExecute() {
    const int row = focusedRow();
    if (row < 0 || !m_main.firstLineActive()) return;
    // The action's own text holds the state: the start text starts playing to the line, and any
    // other text stops it. EndSendRecToLine resets the text.
    if (ActSendToLine->text() == tr("Hatta Dinlet")) {
        ActSendToLine->setText(tr("Hatta Dinletmeyi Durdur"));
        m_objects.clientUser().playToLine(m_model->record(row).ID);
    } else {
        ActSendToLine->setText(tr("Hatta Dinlet"));
        m_objects.clientUser().stopPlayToLine();
    }
}

void TFrameResults::EndSendRecToLine() {
    ActSendToLine->setText(tr("Hatta Dinlet"));
}

void TFrameResults::SaveResultsExecute() {
    // Nothing is exported when there are no results.
    if (m_page->recordCount <= 0 || m_model->rowCount() == 0) return;
    const QString start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QString path = m_chooseSavePath(QDir(start).filePath(m_exportName));
    if (path.isEmpty()) return;
    // .xlsx is added only when the chosen path has no suffix.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".xlsx");
    exportTo(path);
}

bool TFrameResults::exportTo(const QString& path) {
    TRecordWorkbook book;
    if (!book.open(path)) {
        QMessageBox::warning(&m_main, tr("Hata"), book.errorText());
        return false;
    }
    auto& db = m_objects.database();
    kovan::TKytRecordList block;
    // The export opens its own search with a larger block size. That moves the service's page
    // position, which is why the grid is refreshed afterwards.
    const bool opened = db.openSearch(m_condition.toStdString(), block, kExportBlockSize);
    const int matching = opened ? block.recordCount : 0;
    // On the stack: parented to the window, which outlives this frame if the connection ends meanwhile.
    QProgressDialog progress(tr("Kayıtlar alınıyor..."), tr("İptal"), 0, std::max(1, matching), &m_main);
    progress.setWindowTitle(tr("Sonuçları Kaydet"));
    progress.setMinimumDuration(300);
    progress.setAutoClose(false);
    progress.setAutoReset(false);

    QString failure;
    auto addBlock = [&](const kovan::TKytRecordList& list) {
        for (int i = 0; i < list.count() && failure.isEmpty(); ++i) {
            const auto& r = list.at(i);
            if (!book.addRecord(r, phoneBookName(q(r.NUMBER)))) failure = book.errorText();
        }
        progress.setValue(book.rows());
        progress.setLabelText(tr("%1 / %2 kayıt alındı").arg(book.rows()).arg(matching));
    };
    if (!opened) failure = tr("Kayıtlar alınamadı.");
    else addBlock(block);
    // After the first block, matching / kExportBlockSize more blocks are read: 2500 rows with a
    // block of 1000 gives two more. The loop stops early on a cancel, a failure or a failed
    // nextBlock.
    for (int i = 0; i < matching / kExportBlockSize && failure.isEmpty(); ++i) {
        if (progress.wasCanceled()) break;
        kovan::TKytRecordList next;
        if (!db.nextBlock(next)) break;
        addBlock(next);
    }
    const bool lost = !m_objects.clientUser().isConnected();
    // Fewer rows than matched counts as a failure, so an incomplete workbook is never kept.
    if (failure.isEmpty() && (lost || book.rows() < matching)) {
        failure = lost ? tr("Bağlantı koptu; kayıtların hepsi alınamadı.") : tr("Kayıtların hepsi alınamadı.");
    }
    // A cancel with no failure discards the workbook and reports that no file was made.
    if (progress.wasCanceled() && failure.isEmpty()) {
        book.discard();
        progress.close();
        // The refresh is skipped without a connection, where query could only empty the grid.
        if (!lost) refresh();
        QMessageBox::information(&m_main, tr("Bilgi"), tr("Kaydetme iptal edildi; dosya oluşturulmadı."));
        return false;
    }
    if (!failure.isEmpty()) {
        book.discard();
        progress.close();
        if (!lost) refresh();
        QMessageBox::warning(&m_main, tr("Hata"), failure + QStringLiteral("\n") + tr("Dosya oluşturulmadı: %1").arg(QDir::toNativeSeparators(path)));
        return false;
    }
    // close writes the workbook. The grid is refreshed whatever the outcome, since the export
    // moved the page.
    const bool closed = book.close();
    progress.close();
    refresh();  // the service's page position moved
    if (!closed) {
        QMessageBox::warning(&m_main, tr("Hata"), book.errorText());
        return false;
    }
    QMessageBox::information(&m_main, tr("Bilgi"), tr("Sorgulama sonuçları kaydedildi. Dosya Yolu:") + QDir::toNativeSeparators(path));
    return true;
}

}  // namespace kovan::client
