/*
 * Keeps the grid's line-edit editor in step with the model on its own terms. The editor carries
 * two dynamic properties: the persistent index set at creation and the start text set when filled.
 * Enter, Tab, Backtab and focus loss call Write, which compares against the start text and calls
 * setData itself; closeEditor is emitted only when Write allows it. After a write, Write moves the
 * start text forward, so a later setModelData from the view finds no change and writes nothing.
 */
#include "desktop/views/cell_delegate.hpp"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPersistentModelIndex>

namespace dorvane::desktop::views {

namespace {
// Names of the dynamic properties stored on each editor; Write reads both back, since it gets only
// the editor.
constexpr const char* kStartText = "dorvaneStartText";
constexpr const char* kIndex = "dorvaneIndex";
} // namespace

QWidget* CellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                                    const QModelIndex& index) const {
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    editor->setTextMargins(4, 1, 4, 1);
    // A persistent index follows its row if rows move while the editor is open, and turns invalid
    // if the row is removed.
    editor->setProperty(kIndex, QVariant::fromValue(QPersistentModelIndex(index)));
    return editor;
}

void CellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (line == nullptr) {
        return;
    }
    // Null starts as an empty box; leaving it empty changes nothing.
    const QString text = index.data(Qt::EditRole).toString();
    line->setText(text);
    line->setProperty(kStartText, text);
    line->selectAll();
}

bool CellDelegate::Write(QLineEdit* editor) const {
    // Unchanged text, including a box left empty over a null, closes without touching the model.
    if (editor->text() == editor->property(kStartText).toString()) {
        return true;
    }
    const auto index = editor->property(kIndex).value<QPersistentModelIndex>();
    // The edited row is gone: there is nothing to write, so the editor may close.
    if (!index.isValid()) {
        return true;
    }
    // QPersistentModelIndex::model returns a const pointer, and setData needs a mutable one.
    auto* model = const_cast<QAbstractItemModel*>(index.model());
    if (!model->setData(index, editor->text(), Qt::EditRole)) {
        // A refused value keeps the editor open with the typed text.
        return false;
    }
    // Written: a later commit by the view must not write again.
    editor->setProperty(kStartText, editor->text());
    return true;
}

void CellDelegate::setModelData(QWidget* editor, QAbstractItemModel* /*model*/, const QModelIndex& /*index*/) const {
    // Reached when the view commits on its own (the current cell moved).
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        (void)Write(line);
    }
}

bool CellDelegate::eventFilter(QObject* object, QEvent* event) {
    auto* editor = qobject_cast<QLineEdit*>(object);
    if (editor == nullptr) {
        return QStyledItemDelegate::eventFilter(object, event);
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        EndEditHint hint = NoHint;
        switch (key->key()) {
        case Qt::Key_Escape:
            // Closes without Write, so typed text is dropped.
            emit closeEditor(editor, RevertModelCache);
            return true;
        case Qt::Key_Tab:
            hint = EditNextItem;
            break;
        case Qt::Key_Backtab:
            hint = EditPreviousItem;
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            hint = SubmitModelCache;
            break;
        default:
            return QStyledItemDelegate::eventFilter(object, event);
        }
        // The key is consumed even when the write is refused, so the base filter cannot commit and
        // close the editor instead.
        if (Write(editor)) {
            emit closeEditor(editor, hint);
        }
        return true;
    }
    if (event->type() == QEvent::FocusOut) {
        // Focus moving into the editor's own menu is not leaving it.
        const QWidget* focus = QApplication::focusWidget();
        // An inactive window, focus inside the editor or an open popup all keep the editor open.
        if (!editor->isActiveWindow() || (focus != nullptr && editor->isAncestorOf(focus)) ||
            QApplication::activePopupWidget() != nullptr) {
            return false;
        }
        if (Write(editor)) {
            emit closeEditor(editor, NoHint);
        }
        // Not consumed, so the line edit still gets its own focus-out handling.
        return false;
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

} // namespace dorvane::desktop::views
