#pragma once
// The results page: one page of the records matching the last search, paging, counts and durations, and
// everything that can be done with a record (listen, default player, phone book, delete, e-mail, download,
// store as announcement, dial, play into the call) from the context menu and shortcuts, plus the export
// of all matching records to a workbook. Created by the search frame, which deletes it; it owns the player.
//
// Threads: GUI thread. Every service request waits through the connection's reply wait.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "common/model/TKytRecord.h"

class QAction;
class QLabel;
class QMenu;
class QModelIndex;
class QProgressDialog;
class QTableView;
class QToolButton;
class QUrl;

namespace kovan::client {

class TFormMain;
class TGlobalObjects;
class TFramePlayer;
class TResultsModel;
class TRecordFetcher;

class TFrameResults : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 10;
    static constexpr int kExportBlockSize = 20;

    TFrameResults(TFormMain& main, TGlobalObjects& objects, QWidget& searchFrame);
    ~TFrameResults() override;

    void newSearch(const QString& condition);
    void refresh();
    // Navigator: 0 first, 1 previous, 2 next, 3 last.
    void btnFirstPageClick(int tag);

    // Enabling of the context-menu items for the current selection.
    void updateActions();
    QMenu* contextMenu() const { return m_menu; }

    void PlayRecordExecute();
    void PlayDefaultPlayerExecute();
    void AddToPBExecute();
    void DeleteRecordExecute();
    void SendByMailExecute();
    void SaveAsExecute();
    void SaveAsAudioFileExecute();
    void ActCallNumberExecute();
    void ActSendToLineExecute();
    void SaveResultsExecute();

    // The export itself; false with a message shown when it did not complete.
    bool exportTo(const QString& path);
    // Downloads the selected records into the folder (the folder dialog's part of SaveAs).
    bool downloadSelectedTo(const QString& folder);
    bool downloading() const { return m_awaited > 0; }

    // Dialogs and the desktop, replaceable by tests and screenshots.
    void setFolderChooser(std::function<QString()> f) { m_chooseFolder = std::move(f); }
    void setSavePathChooser(std::function<QString(const QString& suggested)> f) { m_chooseSavePath = std::move(f); }
    void setUrlOpener(std::function<bool(const QUrl&)> f) { m_openUrl = std::move(f); }

    QTableView* resultList() const { return ResultList; }
    TResultsModel* model() const { return m_model; }
    TFramePlayer* player() const;
    TRecordFetcher& fetcher() const { return *m_fetcher; }
    const kovan::TKytRecordList& page() const { return *m_page; }
    QString condition() const { return m_condition; }
    QString suggestedExportName() const { return m_exportName; }
    // Selected rows, focused one first.
    QList<int> selectedRows() const;
    int focusedRow() const;
    bool pageActive() const;

    QAction *PlayRecord = nullptr, *PlayDefaultPlayer = nullptr, *AddToPB = nullptr, *DeleteRecord = nullptr,
            *SendByMail = nullptr, *SaveAs = nullptr, *SaveAsAudioFile = nullptr, *ActCallNumber = nullptr,
            *ActSendToLine = nullptr, *SaveResults = nullptr;
    QLabel *lblPageCount = nullptr, *lblKayitSayisi = nullptr, *lblAverage = nullptr, *lblSum_Rec = nullptr,
           *PnlNoRecord = nullptr;
    QToolButton *btnFirstPage = nullptr, *btnPriorPage = nullptr, *btnNextPage = nullptr, *btnLastPage = nullptr,
                *btnSaveResults = nullptr;
    QWidget *PnlButtons = nullptr, *PnlNavigator = nullptr;

private:
    QAction* action(const QString& name, const QString& caption, const QKeySequence& shortcut,
                    void (TFrameResults::*handler)());
    bool query();
    void fillGrid();
    void ResultListDblClick(const QModelIndex& index);
    void ResultListClicked(const QModelIndex& index);
    void EndSendRecToLine();
    QString phoneBookName(const QString& number) const;
    void showPlayer(std::int32_t id);
    void fileArrived(const QString& folder, const QString& fileName, const QByteArray& bytes, bool lost);
    void finishDownloadStep();
    bool openWithDesktop(const kovan::TKytRecord& record);

    TFormMain& m_main;
    TGlobalObjects& m_objects;
    QWidget& m_search;
    QPointer<QLabel> m_pageHint;  // the results page's own hint, hidden while this frame is there
    QTableView* ResultList = nullptr;
    TResultsModel* m_model = nullptr;
    QMenu* m_menu = nullptr;
    TRecordFetcher* m_fetcher = nullptr;
    QPointer<TFramePlayer> m_player;
    std::unique_ptr<kovan::TKytRecordList> m_page;
    QString m_condition;
    QString m_exportName;

    // Download in progress.
    QString m_folder;
    int m_awaited = 0;
    int m_downloadTotal = 0;
    int m_downloadDone = 0;
    qint64 m_downloadBytes = 0;
    QStringList m_downloadErrors;
    QPointer<QProgressDialog> m_downloadProgress;

    std::function<QString()> m_chooseFolder;
    std::function<QString(const QString&)> m_chooseSavePath;
    std::function<bool(const QUrl&)> m_openUrl;
};

}  // namespace kovan::client
