#include "desktop/views/result_grid.hpp"

#include "desktop/localization/tr.hpp"
#include "desktop/views/cell_delegate.hpp"
#include "desktop/views/result_model.hpp"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <algorithm>

namespace dorvane::desktop::views {

using core::data::ResultRow;
using localization::Tr;

ResultGrid::ResultGrid(QWidget* parent) : QTableView(parent), model_(new ResultModel(this)) {
    setModel(model_);
    setItemDelegate(new CellDelegate(this));
    QFont f = font();
    f.setPixelSize(kFontPixels);
    setFont(f);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    setShowGrid(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    // The view sorts itself; Qt's own sorting stays off.
    setSortingEnabled(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(false);
    horizontalHeader()->setHighlightSections(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &ResultGrid::SortByColumn);
    // Columns that come into view are fitted then: scrolled to, moved in, or
    // shown beside a column the user narrowed.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { FitColumnsInView(); });
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this, [this] { FitColumnsInView(); });
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this] { FitColumnsInView(); });
    connect(model_, &ResultModel::editRefused, this, &ResultGrid::editRefused);
    // Every end of an edit shows the current values and marks.
    connect(itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            [this] { RefreshCells(currentIndex().column()); });

    copy_rows_ = new QAction(this);
    copy_all_ = new QAction(this);
    export_ = new QAction(this);
    Tr::bind(copy_rows_, QStringLiteral("D_CopyRows"),
             [this](const QString& text) { copy_rows_->setText(text + QStringLiteral("\tCtrl+C")); });
    Tr::bind(copy_all_, QStringLiteral("D_CopyAll"), [this](const QString& text) { copy_all_->setText(text); });
    Tr::bind(export_, QStringLiteral("D_Export"), [this](const QString& text) { export_->setText(text); });
    connect(copy_rows_, &QAction::triggered, this, [this] { CopySelectedRows(false); });

    copy_ = [this](std::vector<ResultRow> rows, bool with_header) {
        if (!model_->Result()) {
            return;
        }
        if (auto* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(QString::fromStdString(model_->Tsv(rows, with_header)));
        }
    };
}

void ResultGrid::SetResult(std::shared_ptr<const core::query::QueryResult> result) {
    ClearSortMark();
    // A new result starts at the top, from its own columns in their order
    // at the header's default width until fitted. Qt keeps the widths and
    // order of as many columns as the result before had, so through empty.
    fitted_.clear();
    if (model_->columnCount() > 0) {
        model_->SetResult(nullptr);
    }
    model_->SetResult(std::move(result));
    fitted_.assign(static_cast<std::size_t>(model_->columnCount()), false);
    FitColumnsInView();
}

void ResultGrid::SetEditing(std::shared_ptr<IResultEditing> editing) {
    model_->SetEditing(std::move(editing));
}

void ResultGrid::RowsReset() {
    if (!model_->Result()) {
        return;
    }
    ClearSortMark();
    model_->ReloadRows();
    // The added row in view first, so its cells are in the sample.
    if (const auto& editing = model_->Editing()) {
        for (int row = model_->rowCount() - 1; row >= 0; --row) {
            if (editing->IsInserted(model_->RowAt(row))) {
                const QModelIndex first = model_->index(row, 0);
                setCurrentIndex(first);
                selectRow(row);
                scrollTo(first);
                break;
            }
        }
    }
    FitColumnsInView(true);
}

void ResultGrid::RefreshCells(int column) {
    model_->RefreshCells();
    if (column < 0) {
        FitColumnsInView(true);
        return;
    }
    if (column >= model_->columnCount() || isColumnHidden(column)) {
        return;
    }
    // Only wider, so a column the user narrowed stays as it is until its
    // cells need more.
    const auto [first, end] = SampleRows();
    const int needed = NeededWidth(column, first, end);
    if (columnWidth(column) < needed) {
        setColumnWidth(column, needed);
    }
}

void ResultGrid::RepaintCells() {
    model_->RefreshCells();
}

std::vector<ResultRow> ResultGrid::SelectedRows() const {
    std::vector<ResultRow> rows;
    if (selectionModel() == nullptr) {
        return rows;
    }
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        if (auto row = model_->RowAt(index.row())) {
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

void ResultGrid::selectAll() {
    model_->ShowAllRows();
    QTableView::selectAll();
}

ResultRow ResultGrid::CurrentRow() const {
    return currentIndex().isValid() ? model_->RowAt(currentIndex().row()) : nullptr;
}

int ResultGrid::CurrentColumn() const {
    return currentIndex().isValid() ? currentIndex().column() : -1;
}

void ResultGrid::SortByColumn(int column) {
    if (!model_->Result() || model_->rowCount() == 0 || column < 0 || column >= model_->columnCount()) {
        return;
    }
    const Qt::SortOrder order =
        column == sort_column_ && sort_order_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    sort_column_ = column;
    sort_order_ = order;
    model_->Sort(column, order);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(column, order);
    // The arrow needs room of its own: a column fitted to a short name would
    // have it drawn over the name.
    const int wanted = std::min(horizontalHeader()->sectionSizeHint(column), kMaxColumnWidth);
    if (columnWidth(column) < wanted) {
        setColumnWidth(column, wanted);
    }
}

void ResultGrid::ClearSortMark() {
    sort_column_ = -1;
    sort_order_ = Qt::AscendingOrder;
    horizontalHeader()->setSortIndicatorShown(false);
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
}

void ResultGrid::SetCopyHandler(CopyHandler handler) {
    copy_ = std::move(handler);
}

void ResultGrid::CopySelectedRows(bool with_header) {
    if (copy_) {
        copy_(SelectedRows(), with_header);
    }
}

std::pair<int, int> ResultGrid::SampleRows() const {
    const int rows = model_->rowCount();
    const int first = std::max(0, rowAt(0));
    const int in_view = viewport()->height() / std::max(1, verticalHeader()->defaultSectionSize()) + 1;
    const int count = std::clamp(in_view, kMinSampleRows, kMaxSampleRows);
    return {std::min(first, rows), std::min(rows, first + count)};
}

int ResultGrid::NeededWidth(int column, int first, int end) const {
    // As QTableView::resizeColumnToContents measures, over the sample only.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    int width = 0;
    for (int row = first; row < end; ++row) {
        const QModelIndex index = model_->index(row, column);
        width = std::max(width, itemDelegateForIndex(index)->sizeHint(option, index).width());
    }
    if (showGrid()) {
        width += 1;
    }
    return std::min(kMaxColumnWidth, std::max(width, horizontalHeader()->sectionSizeHint(column)));
}

void ResultGrid::FitColumnsInView(bool grow) {
    if (fitting_ || fitted_.empty()) {
        return;
    }
    // Our own width changes come back as resizes and scrolls.
    const QScopedValueRollback guard(fitting_, true);
    ensurePolished();
    QHeaderView* header = horizontalHeader();
    const int count = header->count();
    const int first_visual = std::max(0, header->visualIndexAt(0));
    const auto [first_row, end_row] = SampleRows();
    const int room = viewport()->width();
    int x = header->sectionViewportPosition(header->logicalIndex(first_visual));
    // Left to right, as the widths change: a fitted column may take room
    // from, or give it to, the columns after it. At least one column.
    for (int visual = first_visual; visual < count && (x < room || visual == first_visual); ++visual) {
        const int column = header->logicalIndex(visual);
        if (column < 0 || static_cast<std::size_t>(column) >= fitted_.size() || header->isSectionHidden(column)) {
            continue;
        }
        const auto c = static_cast<std::size_t>(column);
        if (!fitted_[c] || grow) {
            const int needed = NeededWidth(column, first_row, end_row);
            // Growing only widens, so a column the user narrowed stays as it
            // is until its cells need more.
            if (!fitted_[c] || columnWidth(column) < needed) {
                setColumnWidth(column, needed);
            }
            fitted_[c] = true;
        }
        x += columnWidth(column);
    }
}

void ResultGrid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    FitColumnsInView();
}

void ResultGrid::keyPressEvent(QKeyEvent* event) {
    // Ahead of Qt's own Ctrl+C, which copies only the current cell.
    if (event->key() == Qt::Key_C && (event->modifiers() & Qt::ControlModifier)) {
        event->accept();
        CopySelectedRows((event->modifiers() & Qt::ShiftModifier) != 0);
        return;
    }
    QTableView::keyPressEvent(event);
}

void ResultGrid::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(copy_rows_);
    menu.addAction(copy_all_);
    menu.addAction(export_);
    menu.exec(event->globalPos());
}

} // namespace dorvane::desktop::views
