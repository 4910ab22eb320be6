#pragma once
// The result grid: a QTableView over ResultModel that sorts by header clicks
// itself (ascending, descending, ascending; another column starts again
// ascending), copies rows as tab-separated text on Ctrl+C (Ctrl+Shift+C with
// the names line), offers the copy and export menu, and edits cells through
// the model's edit session: a refused text keeps the cell in edit mode.

#include "core/query/query_result.hpp"
#include "desktop/views/result_editing.hpp"

#include <QTableView>
#include <functional>
#include <memory>
#include <vector>

class QAction;

namespace dorvane::desktop::views {

class ResultModel;

class ResultGrid : public QTableView {
    Q_OBJECT

public:
    static constexpr int kMaxColumnWidth = 600;
    static constexpr int kFontPixels = 13;

    // Receives the rows to copy and whether the names line goes first.
    using CopyHandler = std::function<void(std::vector<core::data::ResultRow> rows, bool with_header)>;

    explicit ResultGrid(QWidget* parent = nullptr);

    ResultModel* resultModel() const noexcept { return model_; }

    // Shows a result (none clears it): new columns, no sort mark.
    void SetResult(std::shared_ptr<const core::query::QueryResult> result);
    // The edit session behind the cells; none makes the grid read-only.
    void SetEditing(std::shared_ptr<IResultEditing> editing);
    // The result's rows changed: drops the sort and its mark, shows the rows
    // in the result's order and selects the last added row.
    void RowsReset();
    // Every visible cell reads its value and edit mark again; columns widen
    // where their cells need more room (only `column` when one cell changed).
    void RefreshCells(int column = -1);

    // Selected rows in selection order; the current row and column (the
    // model's column, also after the user moved columns).
    std::vector<core::data::ResultRow> SelectedRows() const;
    core::data::ResultRow CurrentRow() const;
    int CurrentColumn() const;
    // A cell editor is open.
    bool IsEditingCell() const { return state() == EditingState; }

    // The click on a column header.
    void SortByColumn(int column);
    // The sorted column (-1 for none) and its direction.
    int SortColumn() const noexcept { return sort_column_; }
    Qt::SortOrder SortDirection() const noexcept { return sort_order_; }

    // Where copies go; by default the clipboard, as the model's TSV text.
    void SetCopyHandler(CopyHandler handler);
    void CopySelectedRows(bool with_header);

    // The context menu's items: copy selected rows (shows "Ctrl+C"), copy
    // all with headers, export. The last two are bound by the document.
    QAction* copyRowsAction() const noexcept { return copy_rows_; }
    QAction* copyAllAction() const noexcept { return copy_all_; }
    QAction* exportAction() const noexcept { return export_; }

signals:
    // A cell text was refused; the editor stays open.
    void editRefused(const QString& message);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void FitColumns();
    // Widens columns whose cells need more room (edits, added rows), never
    // past kMaxColumnWidth; only column `only` when it is not negative.
    void GrowColumns(int only = -1);
    void ClearSortMark();

    ResultModel* model_ = nullptr;
    QAction* copy_rows_ = nullptr;
    QAction* copy_all_ = nullptr;
    QAction* export_ = nullptr;
    CopyHandler copy_;
    int sort_column_ = -1;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};

} // namespace dorvane::desktop::views
