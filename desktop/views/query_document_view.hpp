#pragma once
// One query tab: the SQL editor over the results (the result list when a run
// gave more than one set, the edit bar, the grid, the Messages pane and the
// status line), all following the document's view model. The view can be
// handed another document at any time; it then lets go of the old one first.

#include "desktop/viewmodels/query_document_view_model.hpp"

#include <QWidget>
#include <memory>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class QToolButton;

namespace dorvane::desktop::views {

class ResultGrid;
class SqlEditor;

class QueryDocumentView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kResultsTab = 0;
    static constexpr int kMessagesTab = 1;

    explicit QueryDocumentView(QWidget* parent = nullptr);
    ~QueryDocumentView() override;

    // The data context; none empties the view.
    void SetDocument(std::shared_ptr<viewmodels::QueryDocumentViewModel> document);
    const std::shared_ptr<viewmodels::QueryDocumentViewModel>& Document() const noexcept { return vm_; }

    SqlEditor* Editor() const noexcept { return editor_; }
    QTabWidget* ResultTabs() const noexcept { return tabs_; }
    ResultGrid* Grid() const noexcept { return grid_; }
    QListWidget* ResultList() const noexcept { return result_list_; }
    QPlainTextEdit* MessagesBox() const noexcept { return messages_; }
    QLabel* StatusLabel() const noexcept { return status_; }
    QWidget* EditBar() const noexcept { return edit_bar_; }
    QToolButton* EditToggle() const noexcept { return edit_toggle_; }
    QPushButton* AddRowButton() const noexcept { return add_row_; }
    QPushButton* DeleteRowsButton() const noexcept { return delete_rows_; }
    QPushButton* SetNullButton() const noexcept { return set_null_; }
    QPushButton* SaveButton() const noexcept { return save_; }
    QPushButton* DiscardButton() const noexcept { return discard_; }
    QLabel* PendingLabel() const noexcept { return pending_; }

    // The edit bar's handlers on the grid's selection.
    void OnDeleteRows();
    void OnSetNull();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnPropertyChanged(const char* name);
    void LoadText();
    void BuildGrid();
    void SyncResultList();
    void SyncEditBar();
    void SyncPending();
    void SyncStatus();
    void ApplyHighlighting();

    std::shared_ptr<viewmodels::QueryDocumentViewModel> vm_;
    // Every link to the current document has this as its context: deleting it
    // drops them all at once when the document changes.
    QObject* links_ = nullptr;
    bool syncing_list_ = false;
    bool shown_once_ = false;

    QSplitter* splitter_ = nullptr;
    SqlEditor* editor_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QListWidget* result_list_ = nullptr;
    QWidget* edit_bar_ = nullptr;
    QToolButton* edit_toggle_ = nullptr;
    QPushButton* add_row_ = nullptr;
    QPushButton* delete_rows_ = nullptr;
    QPushButton* set_null_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* discard_ = nullptr;
    QLabel* pending_ = nullptr;
    ResultGrid* grid_ = nullptr;
    QPlainTextEdit* messages_ = nullptr;
    QLabel* status_ = nullptr;
};

} // namespace dorvane::desktop::views
