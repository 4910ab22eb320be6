#pragma once
// The rows of one query result as a table for QTableView. Cells are read from
// the result's own row objects when they are painted; nothing is copied, so a
// million rows cost the model one index per row, and only after a sort.
//
// A new result is handed to the view in slices of kSliceRows rows, one per
// turn of the event loop: the view keeps a record per row, and building a
// million of them at once held the window for many milliseconds.

#include "core/query/query_result.hpp"
#include "desktop/views/result_editing.hpp"

#include <QAbstractTableModel>
#include <QRgb>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace dorvane::desktop::views {

class ResultModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // True for a null cell (shown as a dimmed "NULL").
    static constexpr int IsNullRole = Qt::UserRole + 1;
    // True for a cell with an edit mark.
    static constexpr int IsModifiedRole = Qt::UserRole + 2;
    // Opacity of the "NULL" text and the colour of edited cells.
    static constexpr double kNullOpacity = 0.45;
    static constexpr QRgb kModifiedColor = 0xFFE06C00;
    static constexpr int kModifiedWeight = 600;
    // A text cell shows at most this many characters, then "…".
    static constexpr int kDisplayChars = 4096;
    // Rows handed to the view at a time.
    static constexpr int kSliceRows = 1 << 16;

    explicit ResultModel(QObject* parent = nullptr);

    // Shows result (none clears the grid) in the result's own row order: its
    // first slice at once, the rest in later turns of the event loop.
    void SetResult(std::shared_ptr<const core::query::QueryResult> result);
    // Hands the rest of the result's rows to the view now.
    void ShowAllRows();
    // Rows of the result not yet handed to the view.
    bool HasRowsToCome() const noexcept { return rows_ < total_; }
    const std::shared_ptr<const core::query::QueryResult>& Result() const noexcept { return result_; }

    // Edit marks and cell writes; none makes the grid read-only.
    void SetEditing(std::shared_ptr<IResultEditing> editing);
    const std::shared_ptr<IResultEditing>& Editing() const noexcept { return editing_; }

    // The result's rows changed (added, deleted, discarded, saved): shows them
    // all again in the result's order, dropping any sort.
    void ReloadRows();
    // Every cell reads its value and edit mark again.
    void RefreshCells();
    // Orders the rows by column, stably, starting from the shown order (all
    // of them: the rows to come are shown first).
    void Sort(int column, Qt::SortOrder order);
    bool IsSorted() const noexcept { return !order_.empty(); }

    // The row object shown at row, null when out of range.
    core::data::ResultRow RowAt(int row) const;
    // The cell's value, null when the row is shorter.
    std::optional<core::data::CellView> CellAt(int row, int column) const;
    // Whether the cell can be edited now (an edit session that is not
    // read-only, and a cell not cut for display).
    bool IsCellEditable(int row, int column) const;

    // Tab-separated text of rows, with the names line first when asked.
    std::string Tsv(std::span<const core::data::ResultRow> rows, bool with_header) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    // A cell write was refused; the cell keeps its value.
    void editRefused(const QString& message);

private:
    std::size_t RowIndex(int row) const;
    void Reset(std::shared_ptr<const core::query::QueryResult> result, bool all_rows);
    void ShowNextSlice();

    std::shared_ptr<const core::query::QueryResult> result_;
    std::shared_ptr<IResultEditing> editing_;
    // Shown row -> result row; empty while the result's order is shown.
    std::vector<std::uint32_t> order_;
    // The row count the view was told about, and the rows of the result;
    // rows_ grows by slices up to total_.
    int rows_ = 0;
    int total_ = 0;
    QTimer* slices_ = nullptr;
};

} // namespace dorvane::desktop::views
