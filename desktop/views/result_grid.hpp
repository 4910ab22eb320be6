#pragma once
// The result grid: a QTableView over ResultModel that sorts by header clicks
// itself (ascending, descending, ascending; another column starts again
// ascending), copies rows as tab-separated text on Ctrl+C (Ctrl+Shift+C with
// the names line), offers the copy and export menu, and edits cells through
// the model's edit session: a refused text keeps the cell in edit mode.
//
// Columns are fitted once per result, each when it first comes into view, to
// a bounded sample: the rows in view. Measuring a cell lays out its text, so
// a fit of every column over many rows held the window for seconds on wide
// results; columns not yet seen keep the header's default width.

#include "core/query/query_result.hpp"
#include "desktop/views/result_editing.hpp"

#include <QTableView>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAction;

namespace dorvane::desktop::views {

class ResultModel;

class ResultGrid : public QTableView {
    Q_OBJECT

public:
    static constexpr int kMaxColumnWidth = 600;
    static constexpr int kFontPixels = 13;
    // The rows a column is fitted to: those in view, but at least this many
    // (a grid not laid out yet has hardly any in view) and at most that many.
    static constexpr int kMinSampleRows = 32;
    static constexpr int kMaxSampleRows = 128;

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
    // Every visible cell reads its value and edit mark again; columns in view
    // widen where their cells need more room (only `column` when one cell
    // changed).
    void RefreshCells(int column = -1);
    // Every visible cell reads its value and edit mark again; no column
    // changes (a new edit session marks nothing yet).
    void RepaintCells();

    // Selected rows in selection order; the current row and column (the
    // model's column, also after the user moved columns).
    std::vector<core::data::ResultRow> SelectedRows() const;
    core::data::ResultRow CurrentRow() const;
    int CurrentColumn() const;
    // A cell editor is open.
    bool IsEditingCell() const { return state() == EditingState; }
    // Every row of the result, also those the model has yet to show.
    void selectAll() override;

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
    void resizeEvent(QResizeEvent* event) override;

private:
    // Fits the columns in view that were not fitted for this result yet;
    // with grow, also widens fitted ones whose cells now need more room
    // (edits, added rows). Never past kMaxColumnWidth.
    void FitColumnsInView(bool grow = false);
    // The width the column's header and its cells in rows [first, end) need.
    int NeededWidth(int column, int first, int end) const;
    // The sample rows [first, end) for a fit.
    std::pair<int, int> SampleRows() const;
    void ClearSortMark();

    ResultModel* model_ = nullptr;
    QAction* copy_rows_ = nullptr;
    QAction* copy_all_ = nullptr;
    QAction* export_ = nullptr;
    CopyHandler copy_;
    int sort_column_ = -1;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
    // Per model column: fitted for the shown result.
    std::vector<bool> fitted_;
    bool fitting_ = false;
};

} // namespace dorvane::desktop::views
