#pragma once
// The grid's cell editor: a frameless line edit with its text selected. Qt
// would close the editor after a refused write, so Enter, Tab, Backtab and
// leaving the editor write through the model here: unchanged text closes it
// without a write, a refused text keeps it open. Escape closes without one.

#include <QStyledItemDelegate>

class QLineEdit;

namespace dorvane::desktop::views {

class CellDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    // Writes a changed text; true when the editor may close.
    bool Write(QLineEdit* editor) const;
};

} // namespace dorvane::desktop::views
