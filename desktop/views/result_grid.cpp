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
    model_->SetResult(std::move(result));
    FitColumns();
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
    GrowColumns();
    const auto& editing = model_->Editing();
    if (!editing) {
        return;
    }
    for (int row = model_->rowCount() - 1; row >= 0; --row) {
        if (editing->IsInserted(model_->RowAt(row))) {
            const QModelIndex first = model_->index(row, 0);
            setCurrentIndex(first);
            selectRow(row);
            scrollTo(first);
            return;
        }
    }
}

void ResultGrid::RefreshCells(int column) {
    model_->RefreshCells();
    GrowColumns(column);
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

void ResultGrid::FitColumns() {
    resizeColumnsToContents();
    for (int c = 0; c < model_->columnCount(); ++c) {
        if (columnWidth(c) > kMaxColumnWidth) {
            setColumnWidth(c, kMaxColumnWidth);
        }
    }
}

void ResultGrid::GrowColumns(int only) {
    // Only wider, so a column the user narrowed stays as it is until its
    // cells need more; sizeHintForColumn reads the rows in view (edited and
    // added rows are scrolled to) within the same bound as the first fit.
    const int first = only < 0 ? 0 : only;
    const int end = only < 0 ? model_->columnCount() : std::min(only + 1, model_->columnCount());
    for (int c = first; c < end; ++c) {
        if (isColumnHidden(c)) {
            continue;
        }
        const int needed = std::min(kMaxColumnWidth, std::max(sizeHintForColumn(c), horizontalHeader()->sectionSizeHint(c)));
        if (columnWidth(c) < needed) {
            setColumnWidth(c, needed);
        }
    }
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
