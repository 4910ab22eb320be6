#pragma once

#include "desktop/viewmodels/table_designer_view_model.hpp"

#include <QAbstractTableModel>
#include <QDialog>
#include <QStyledItemDelegate>
#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace dorvane::desktop::views {

// The designer's rows as a table model: name, type, nullable, primary key,
// auto-increment (shown only), default. It follows the row list and every
// row's changes.
class ColumnRowsModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        NameColumn = 0,
        TypeColumn,
        NullableColumn,
        PrimaryKeyColumn,
        IdentityColumn,
        DefaultColumn,
        ColumnCount
    };
    using Rows = mvvm::ObservableList<viewmodels::TableDesignerViewModel::RowPtr>;

    explicit ColumnRowsModel(Rows& rows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const viewmodels::TableDesignerViewModel::RowPtr& RowAt(int row) const { return rows_.at(row); }

private:
    void Watch(const viewmodels::TableDesignerViewModel::RowPtr& row);

    Rows& rows_;
};

// The Type cell's editor: free text with the engine's type names offered,
// all of them while the box is empty.
class TypeDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};

// The dialog in which the user edits the columns of a new or existing table,
// previews the DDL and applies it. Its result is the designer's Applied.
class TableDesignerWindow final : public QDialog {
    Q_OBJECT
public:
    explicit TableDesignerWindow(std::shared_ptr<viewmodels::TableDesignerViewModel> designer,
                                 QWidget* owner = nullptr);

    const std::shared_ptr<viewmodels::TableDesignerViewModel>& Designer() const noexcept { return designer_; }
    void OnCancel();

    // For tests and screenshots.
    QTableView* Grid() const noexcept { return grid_; }
    QLabel* ErrorLine() const noexcept { return error_; }
    QPlainTextEdit* ScriptBox() const noexcept { return script_; }
    QPushButton* ApplyButton() const noexcept { return apply_; }
    QPushButton* PreviewButton() const noexcept { return preview_; }
    QPushButton* CancelButton() const noexcept { return cancel_; }
    QPushButton* MoveUpButton() const noexcept { return move_up_; }
    QLineEdit* TableNameBox() const noexcept { return name_; }
    QProgressBar* BusyBar() const noexcept { return busy_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnOpened();
    void Refresh();
    void ShareColumnWidths();
    QPushButton* CommandButton(const char* key, mvvm::Command* command, QVariant parameter = {});

    std::shared_ptr<viewmodels::TableDesignerViewModel> designer_;
    ColumnRowsModel* model_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* schema_ = nullptr;
    QTableView* grid_ = nullptr;
    QPlainTextEdit* script_ = nullptr;
    QLabel* error_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QPushButton* move_up_ = nullptr;
    QPushButton* move_down_ = nullptr;
    QPushButton* preview_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool opened_ = false;
    bool refreshing_ = false;
};

} // namespace dorvane::desktop::views
