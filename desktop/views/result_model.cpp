#include "desktop/views/result_model.hpp"

#include "core/export/result_exporter.hpp"
#include "core/util/text.hpp"
#include "desktop/views/result_sort.hpp"

#include <QBrush>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <limits>
#include <numeric>

namespace dorvane::desktop::views {

using core::data::ResultRow;
using core::data::DbValue;
using core::exporting::ResultExporter;

namespace {
// Byte arrays longer than this show only their first bytes: such a cell's
// text is not its value, so it is never edited from the grid.
constexpr std::size_t kDisplayBytes = 4096;

QString DisplayText(const DbValue& value) {
    return QString::fromStdString(ResultExporter::Text(value));
}

// The text a cell shows: a long text only its first kDisplayChars characters
// and "…", read in place. Painting and sizing a cell lays out its whole
// display text; a few megabytes take seconds each, and Qt's text layout
// overflows past a few hundred. Copies and exports take the whole value.
QString ShownText(const core::data::CellView& cell) {
    const auto text = cell.Text();
    if (!text) {
        return DisplayText(cell.Value());
    }
    std::size_t end = 0;
    for (int chars = 0; end < text->size() && chars < ResultModel::kDisplayChars; ++chars) {
        core::util::DecodeUtf8(*text, end);
    }
    QString shown = QString::fromUtf8(text->data(), static_cast<qsizetype>(end));
    if (end < text->size()) {
        shown += QChar(0x2026);
    }
    return shown;
}
} // namespace

ResultModel::ResultModel(QObject* parent) : QAbstractTableModel(parent), slices_(new QTimer(this)) {
    // Between slices the window paints and takes input.
    slices_->setSingleShot(true);
    slices_->setInterval(0);
    connect(slices_, &QTimer::timeout, this, &ResultModel::ShowNextSlice);
}

void ResultModel::SetResult(std::shared_ptr<const core::query::QueryResult> result) {
    Reset(std::move(result), false);
}

void ResultModel::Reset(std::shared_ptr<const core::query::QueryResult> result, bool all_rows) {
    slices_->stop();
    beginResetModel();
    result_ = std::move(result);
    order_.clear();
    total_ = result_ ? static_cast<int>(std::min<std::size_t>(result_->Rows.size(),
                                                              std::numeric_limits<int>::max()))
                     : 0;
    rows_ = all_rows ? total_ : std::min(total_, kSliceRows);
    endResetModel();
    if (rows_ < total_) {
        slices_->start();
    }
}

void ResultModel::ShowNextSlice() {
    if (rows_ >= total_) {
        return;
    }
    const int end = total_ - rows_ > kSliceRows ? rows_ + kSliceRows : total_;
    beginInsertRows({}, rows_, end - 1);
    rows_ = end;
    endInsertRows();
    if (rows_ < total_) {
        slices_->start();
    }
}

void ResultModel::ShowAllRows() {
    slices_->stop();
    if (rows_ < total_) {
        beginInsertRows({}, rows_, total_ - 1);
        rows_ = total_;
        endInsertRows();
    }
}

void ResultModel::SetEditing(std::shared_ptr<IResultEditing> editing) {
    editing_ = std::move(editing);
    RefreshCells();
}

void ResultModel::ReloadRows() {
    // All at once: the view finds the added row among them. The view keeps
    // its records of rows it already had, so this costs only the difference.
    Reset(result_, true);
}

void ResultModel::RefreshCells() {
    if (rows_ > 0 && columnCount() > 0) {
        emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
    }
}

void ResultModel::Sort(int column, Qt::SortOrder order) {
    if (!result_ || column < 0 || column >= columnCount() || total_ == 0) {
        return;
    }
    ShowAllRows();
    std::vector<std::uint32_t> current = std::move(order_);
    if (current.empty()) {
        current.resize(static_cast<std::size_t>(rows_));
        std::iota(current.begin(), current.end(), 0u);
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<std::uint32_t> old_rows;
    old_rows.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& i : before) {
        old_rows.push_back(static_cast<std::size_t>(i.row()) < current.size() ? current[static_cast<std::size_t>(i.row())]
                                                                              : std::numeric_limits<std::uint32_t>::max());
    }
    order_ = ResultSort::Sort(result_->Rows, std::move(current), column, order);
    if (!before.isEmpty()) {
        // Persistent indexes (selection, current cell) follow their rows.
        std::vector<std::uint32_t> position(result_->Rows.size(), 0);
        for (std::size_t i = 0; i < order_.size(); ++i) {
            position[order_[i]] = static_cast<std::uint32_t>(i);
        }
        QModelIndexList after;
        after.reserve(before.size());
        for (qsizetype i = 0; i < before.size(); ++i) {
            const std::uint32_t old_row = old_rows[static_cast<std::size_t>(i)];
            // A row that left the result under the view loses its index.
            after.append(old_row < position.size()
                             ? index(static_cast<int>(position[old_row]), before[i].column())
                             : QModelIndex());
        }
        changePersistentIndexList(before, after);
    }
    rows_ = static_cast<int>(order_.size());
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

std::size_t ResultModel::RowIndex(int row) const {
    return order_.empty() ? static_cast<std::size_t>(row) : order_[static_cast<std::size_t>(row)];
}

ResultRow ResultModel::RowAt(int row) const {
    if (!result_ || row < 0 || row >= rows_) {
        return nullptr;
    }
    const std::size_t i = RowIndex(row);
    return i < result_->Rows.size() ? result_->Rows[i] : core::data::ResultRow();
}

std::optional<core::data::CellView> ResultModel::CellAt(int row, int column) const {
    if (!result_ || row < 0 || row >= rows_ || column < 0) {
        return std::nullopt;
    }
    const std::size_t i = RowIndex(row);
    if (i >= result_->Rows.size()) {
        return std::nullopt;
    }
    const core::data::ResultRow cells = result_->Rows[i];
    if (static_cast<std::size_t>(column) >= cells.size()) {
        return std::nullopt;
    }
    return cells.Cell(static_cast<std::size_t>(column));
}

bool ResultModel::IsCellEditable(int row, int column) const {
    const ResultRow cells = RowAt(row);
    if (!editing_ || editing_->IsReadOnly() || column < 0 || column >= columnCount() || !cells ||
        editing_->IsCellReadOnly(cells, column)) {
        return false;
    }
    if (const auto value = CellAt(row, column); value && value->Kind() == core::data::ValueKind::Bytes) {
        if (value->Value().Get<core::data::Bytes>().size() > kDisplayBytes) {
            return false;
        }
    }
    return true;
}

std::string ResultModel::Tsv(std::span<const ResultRow> rows, bool with_header) const {
    if (!result_) {
        return {};
    }
    std::optional<std::span<const std::string>> names;
    if (with_header) {
        names = std::span<const std::string>(result_->Columns);
    }
    return ResultExporter::ToTsv(names, rows);
}

int ResultModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int ResultModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid() || !result_) {
        return 0;
    }
    return static_cast<int>(result_->Columns.size());
}

QVariant ResultModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    const auto value = CellAt(index.row(), index.column());
    const bool is_null = !value || value->IsNull();
    const auto modified = [&] {
        const ResultRow row = RowAt(index.row());
        if (!editing_ || !row) {
            return false;
        }
        try {
            return editing_->IsModified(row, index.column());
        } catch (...) {
            // A row the session does not know (shorter than the columns).
            return false;
        }
    };
    switch (role) {
    case Qt::DisplayRole:
        return is_null ? QStringLiteral("NULL") : ShownText(*value);
    case Qt::EditRole:
        return is_null ? QString() : DisplayText(value->Value());
    case Qt::ForegroundRole: {
        if (modified()) {
            // The edit colour, and a NULL stays dimmed within it.
            QColor colour = QColor::fromRgba(kModifiedColor);
            if (is_null) {
                colour.setAlphaF(static_cast<float>(kNullOpacity));
            }
            return QBrush(colour);
        }
        if (is_null) {
            QColor dim = QGuiApplication::palette().color(QPalette::Text);
            dim.setAlphaF(static_cast<float>(kNullOpacity));
            return QBrush(dim);
        }
        return {};
    }
    case Qt::FontRole: {
        if (!modified()) {
            return {};
        }
        QFont font;
        font.setWeight(static_cast<QFont::Weight>(kModifiedWeight));
        return font;
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    case IsNullRole:
        return is_null;
    case IsModifiedRole:
        return modified();
    default:
        return {};
    }
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || !result_ || section < 0 ||
        section >= columnCount()) {
        return {};
    }
    // The name as it is: Qt headers take no mnemonics, so "_" and "&" stay.
    return QString::fromStdString(result_->Columns[static_cast<std::size_t>(section)]);
}

Qt::ItemFlags ResultModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (IsCellEditable(index.row(), index.column())) {
        f |= Qt::ItemIsEditable;
    }
    return f;
}

bool ResultModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || !IsCellEditable(index.row(), index.column())) {
        return false;
    }
    std::optional<QString> refusal;
    try {
        refusal = editing_->SetCellText(RowAt(index.row()), index.column(), value.toString());
    } catch (const std::exception& e) {
        refusal = QString::fromUtf8(e.what());
    }
    if (refusal) {
        emit editRefused(*refusal);
        return false;
    }
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), columnCount() - 1));
    return true;
}

} // namespace dorvane::desktop::views
