#pragma once
// The phone-book page: the connection's phone book in a grid with three filters, the entry actions (new,
// edit, delete, dial), and export to / import from the text file and the workbook. Every change goes to the
// service as a request; the page then reloads the phone book. GUI thread only; file reading runs on a
// worker thread while a progress window shows.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "client/io/PBFileEntry.h"

class QAction;
class QLineEdit;
class QSortFilterProxyModel;
class QTableView;
class QToolButton;
class QMenu;

namespace kovan {
class TPBEntry;
}

namespace kovan::client {

class TFormMain;
class TGlobalObjects;
class TPhoneBookModel;

class TFramePB : public QWidget {
    Q_OBJECT
public:
    enum class FileKind { Text, Workbook };
    struct ImportReport {
        int added = 0;
        int refused = 0;
        QStringList problems;  // one per refused entry, or the one file message
        bool fileFailed = false;
    };

    TFramePB(TFormMain& main, TGlobalObjects& objects, QWidget* parent = nullptr);
    ~TFramePB() override;

    // First visit and every later visit of the page: reload the phone book from the service.
    void initialise() { load(); }
    void refresh() { load(); }
    void load();

    void btnQueryClick();
    void btnResetPBQClick();
    void actNewExecute();
    void actUpdateExecute();
    void actDeleteExecute();
    void actCallNumberExecute();
    void btnExportClick();
    void btnImportClick();

    // The work of export and import once the file is chosen (the buttons ask for it with a file dialog).
    bool exportTo(const QString& path, FileKind kind);
    ImportReport importFrom(const QString& path, FileKind kind);
    static FileKind kindOfPath(const QString& path);

    // Dialling is allowed only when connected to the service of this PC.
    bool diallingAllowed() const { return m_diallingAllowed; }
    // Whether a context-menu item would be enabled now (as updated before the menu shows).
    void updateActions();
    QAction* action(const QString& name) const;

    TPhoneBookModel* model() const { return m_model; }
    QTableView* grid() const { return m_grid; }
    // Rows of the grid in view order that are selected.
    std::vector<int> selectedModelRows() const;
    // The entry of the focused row, or null.
    const TPBEntry* focusedEntry() const;
    void selectFirstRow();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildActions();
    bool pageActive() const;
    void alignFilters();
    void columnResized();
    void refill(bool filtered);
    bool filterEditReturn(QLineEdit* edit);
    void showContextMenu(const QPoint& pos);
    std::vector<PBFileEntry> bookEntries() const;
    ImportReport sendImported(PBFileResult& read, const QString& path);

    TFormMain& m_main;
    TGlobalObjects& m_objects;
    bool m_diallingAllowed = false;
    bool m_aligning = false;

    QWidget* m_pnlTop = nullptr;
    QLineEdit* m_qName = nullptr;
    QLineEdit* m_qNumber = nullptr;
    QLineEdit* m_qNote = nullptr;
    QToolButton* m_btnQuery = nullptr;
    QToolButton* m_btnResetPBQ = nullptr;
    QToolButton* m_btnImport = nullptr;
    QToolButton* m_btnExport = nullptr;
    QTableView* m_grid = nullptr;
    TPhoneBookModel* m_model = nullptr;
    QSortFilterProxyModel* m_proxy = nullptr;
    QAction* m_actNew = nullptr;
    QAction* m_actUpdate = nullptr;
    QAction* m_actDelete = nullptr;
    QAction* m_actCallNumber = nullptr;
};

}  // namespace kovan::client
