#include "desktop/views/table_designer_window.hpp"

#include "desktop/localization/loc.hpp"
#include "desktop/localization/tr.hpp"
#include "desktop/mvvm/spawn.hpp"
#include "desktop/views/theme.hpp"

#include <QCompleter>
#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringListModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace dorvane::desktop::views {

using localization::Loc;
using localization::Tr;
using viewmodels::ColumnRowViewModel;
using viewmodels::TableDesignerViewModel;

namespace {

constexpr int kButtonMinWidth = 90;
constexpr int kScriptHeight = 130;
constexpr const char* kHeaderKeys[] = {"D_ColName",       "D_ColType",     "D_ColNullable",
                                       "D_ColPrimaryKey", "D_ColIdentity", "D_ColDefault"};

void Caption(QLabel* label, const char* key) {
    Tr::bind(label, QString::fromLatin1(key), [label](const QString& text) { label->setText(text); });
}

void Caption(QAbstractButton* button, const char* key) {
    Tr::bind(button, QString::fromLatin1(key), [button](const QString& text) { button->setText(text); });
}

// The first family of the list that this machine has, else the fixed-pitch
// system font.
QFont ScriptFont() {
    const QStringList families{QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas"),
                               QStringLiteral("Menlo"), QStringLiteral("monospace")};
    const QStringList installed = QFontDatabase::families();
    for (const auto& family : families) {
        if (installed.contains(family, Qt::CaseInsensitive)) {
            return QFont(family);
        }
    }
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

} // namespace

// ---- model -----------------------------------------------------------------

ColumnRowsModel::ColumnRowsModel(Rows& rows, QObject* parent) : QAbstractTableModel(parent), rows_(rows) {
    for (const auto& row : rows_) {
        Watch(row);
    }
    connect(&rows_, &Rows::aboutToInsert, this,
            [this](int first, int last) { beginInsertRows({}, first, last); });
    connect(&rows_, &Rows::inserted, this, [this](int first, int last) {
        for (int i = first; i <= last; ++i) {
            Watch(rows_.at(i));
        }
        endInsertRows();
    });
    connect(&rows_, &Rows::aboutToRemove, this,
            [this](int first, int last) { beginRemoveRows({}, first, last); });
    connect(&rows_, &Rows::removed, this, [this](int, int) { endRemoveRows(); });
    connect(&rows_, &Rows::aboutToMove, this, [this](int from, int to) {
        // Qt counts the destination before the move.
        beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    });
    connect(&rows_, &Rows::moved, this, [this](int, int) { endMoveRows(); });
    connect(&rows_, &Rows::aboutToReset, this, [this] { beginResetModel(); });
    connect(&rows_, &Rows::reset, this, [this] {
        for (const auto& row : rows_) {
            Watch(row);
        }
        endResetModel();
    });
    Tr::bind(this, QStringLiteral("D_ColName"),
             [this](const QString&) { emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1); });
}

void ColumnRowsModel::Watch(const TableDesignerViewModel::RowPtr& row) {
    ColumnRowViewModel* raw = row.get();
    connect(raw, &ColumnRowViewModel::propertyChanged, this, [this, raw](const char*) {
        for (int i = 0; i < rows_.size(); ++i) {
            if (rows_.at(i).get() == raw) {
                emit dataChanged(index(i, 0), index(i, ColumnCount - 1));
            }
        }
    });
}

int ColumnRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_.size();
}

int ColumnRowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ColumnRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) {
        return {};
    }
    const auto& row = *rows_.at(index.row());
    switch (index.column()) {
    case NameColumn:
        return role == Qt::DisplayRole || role == Qt::EditRole ? QVariant(row.Name()) : QVariant();
    case TypeColumn:
        return role == Qt::DisplayRole || role == Qt::EditRole ? QVariant(row.Type()) : QVariant();
    case NullableColumn:
        return role == Qt::CheckStateRole ? QVariant(row.Nullable() ? Qt::Checked : Qt::Unchecked)
                                          : QVariant();
    case PrimaryKeyColumn:
        return role == Qt::CheckStateRole ? QVariant(row.PrimaryKey() ? Qt::Checked : Qt::Unchecked)
                                          : QVariant();
    case IdentityColumn:
        return role == Qt::CheckStateRole ? QVariant(row.Identity() ? Qt::Checked : Qt::Unchecked)
                                          : QVariant();
    case DefaultColumn:
        return role == Qt::DisplayRole || role == Qt::EditRole ? QVariant(row.Default().value_or(QString()))
                                                               : QVariant();
    default:
        return {};
    }
}

bool ColumnRowsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= rows_.size()) {
        return false;
    }
    auto& row = *rows_.at(index.row());
    switch (index.column()) {
    case NameColumn:
        row.SetName(value.toString());
        return true;
    case TypeColumn:
        row.SetType(value.toString());
        return true;
    case NullableColumn:
        if (role == Qt::CheckStateRole) {
            row.SetNullable(value.toInt() == Qt::Checked);
            return true;
        }
        return false;
    case PrimaryKeyColumn:
        if (role == Qt::CheckStateRole) {
            row.SetPrimaryKey(value.toInt() == Qt::Checked);
            return true;
        }
        return false;
    case DefaultColumn:
        // An emptied cell stays an empty default text; the generator skips blank defaults.
        row.SetDefault(value.toString());
        return true;
    default:
        return false;
    }
}

Qt::ItemFlags ColumnRowsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    const Qt::ItemFlags base = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == NullableColumn || index.column() == PrimaryKeyColumn) {
        return base | Qt::ItemIsUserCheckable;
    }
    if (index.column() == IdentityColumn) {
        // What the table reports; the designer does not change it.
        return base;
    }
    return base | Qt::ItemIsEditable;
}

QVariant ColumnRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount) {
        return Loc::T(kHeaderKeys[section]);
    }
    return {};
}

// ---- Type editor -----------------------------------------------------------

QWidget* TypeDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                    const QModelIndex& index) const {
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    QStringList suggestions;
    if (const auto* model = qobject_cast<const ColumnRowsModel*>(index.model())) {
        suggestions = model->RowAt(index.row())->TypeSuggestions();
    }
    auto* completer = new QCompleter(suggestions, edit);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchStartsWith);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    // Driven here, not through QLineEdit::setCompleter: the line edit's own
    // completion hides the list whenever the box is empty, and the
    // suggestions are offered from an empty prefix on.
    completer->setWidget(edit);
    connect(completer, qOverload<const QString&>(&QCompleter::activated), edit,
            [edit](const QString& text) { edit->setText(text); });
    auto offer = [completer](const QString& text) {
        completer->setCompletionPrefix(text);
        if (completer->completionCount() > 0) {
            completer->complete();
        } else {
            completer->popup()->hide();
        }
    };
    connect(edit, &QLineEdit::textEdited, edit, offer);
    // An empty box shows every suggestion as soon as it opens (after the
    // view has put the cell's text in).
    QTimer::singleShot(0, edit, [edit, offer] {
        if (edit->text().isEmpty() && edit->isVisible()) {
            offer(QString());
        }
    });
    return edit;
}

void TypeDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    static_cast<QLineEdit*>(editor)->setText(index.data(Qt::EditRole).toString());
}

void TypeDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    model->setData(index, static_cast<QLineEdit*>(editor)->text(), Qt::EditRole);
}

// ---- window ----------------------------------------------------------------

TableDesignerWindow::TableDesignerWindow(std::shared_ptr<TableDesignerViewModel> designer, QWidget* owner)
    : QDialog(owner), designer_(std::move(designer)) {
    auto* vm = designer_.get();
    setWindowTitle(vm->Title());
    resize(900, 640);
    setMinimumSize(640, 420);
    setSizeGripEnabled(true);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 12, 12, 12);
    root->setSpacing(0);

    // Name row.
    auto* names = new QGridLayout;
    names->setContentsMargins(0, 0, 0, 8);
    names->setHorizontalSpacing(0);
    auto* name_label = new QLabel;
    name_label->setContentsMargins(0, 0, 8, 0);
    Caption(name_label, "D_TableName");
    names->addWidget(name_label, 0, 0, Qt::AlignVCenter);
    name_ = new QLineEdit;
    names->addWidget(name_, 0, 1);
    auto* schema_label = new QLabel;
    schema_label->setContentsMargins(16, 0, 8, 0);
    Caption(schema_label, "D_Schema");
    names->addWidget(schema_label, 0, 2, Qt::AlignVCenter);
    schema_ = new QLineEdit;
    schema_->setFixedWidth(200);
    names->addWidget(schema_, 0, 3);
    names->setColumnStretch(1, 1);
    root->addLayout(names);
    name_->setReadOnly(!vm->IsNew());
    schema_->setReadOnly(!vm->IsNew());

    // Column toolbar.
    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(0, 0, 0, 6);
    toolbar->setSpacing(6);
    toolbar->addWidget(CommandButton("D_AddColumn", vm->AddColumnCommand()));
    toolbar->addWidget(CommandButton("D_RemoveColumn", vm->RemoveColumnCommand()));
    move_up_ = CommandButton("D_MoveUp", vm->MoveCommand(), QStringLiteral("up"));
    move_down_ = CommandButton("D_MoveDown", vm->MoveCommand(), QStringLiteral("down"));
    move_up_->setVisible(vm->IsNew());
    move_down_->setVisible(vm->IsNew());
    toolbar->addWidget(move_up_);
    toolbar->addWidget(move_down_);
    busy_ = new QProgressBar;
    busy_->setRange(0, 0);
    busy_->setFixedWidth(120);
    busy_->setTextVisible(false);
    toolbar->addWidget(busy_, 0, Qt::AlignVCenter);
    toolbar->addStretch(1);
    root->addLayout(toolbar);

    // Column grid.
    model_ = new ColumnRowsModel(vm->Columns(), this);
    grid_ = new QTableView;
    grid_->setModel(model_);
    grid_->setSortingEnabled(false);
    grid_->setShowGrid(true);
    grid_->verticalHeader()->setVisible(false);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    grid_->setItemDelegateForColumn(ColumnRowsModel::TypeColumn, new TypeDelegate(grid_));
    grid_->horizontalHeader()->setSectionResizeMode(ColumnRowsModel::NullableColumn,
                                                    QHeaderView::ResizeToContents);
    grid_->horizontalHeader()->setSectionResizeMode(ColumnRowsModel::PrimaryKeyColumn,
                                                    QHeaderView::ResizeToContents);
    grid_->horizontalHeader()->setSectionResizeMode(ColumnRowsModel::IdentityColumn,
                                                    QHeaderView::ResizeToContents);
    // Auto-increment is what an existing table reports; a new table has none
    // to show.
    grid_->setColumnHidden(ColumnRowsModel::IdentityColumn, vm->IsNew());
    grid_->horizontalHeader()->setStretchLastSection(false);
    grid_->viewport()->installEventFilter(this);
    root->addWidget(grid_, 1);

    // Script box.
    script_ = new QPlainTextEdit;
    script_->setReadOnly(true);
    script_->setLineWrapMode(QPlainTextEdit::NoWrap);
    script_->setFixedHeight(kScriptHeight);
    script_->setFont(ScriptFont());
    auto* script_box = new QVBoxLayout;
    script_box->setContentsMargins(0, 8, 0, 0);
    script_box->addWidget(script_);
    root->addLayout(script_box);

    // Bottom bar.
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 8, 0, 0);
    bottom->setSpacing(8);
    error_ = new QLabel;
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    error_->setContentsMargins(0, 0, 12, 0);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, QColor(0xD1, 0x34, 0x38));
    error_->setPalette(red);
    bottom->addWidget(error_, 1, Qt::AlignVCenter);
    preview_ = CommandButton("D_PreviewSql", vm->PreviewCommand());
    apply_ = CommandButton("D_Apply", vm->ApplyCommand());
    Theme::MarkAccent(apply_);
    apply_->setDefault(true);
    apply_->setMinimumWidth(kButtonMinWidth);
    cancel_ = new QPushButton;
    cancel_->setAutoDefault(false);
    cancel_->setMinimumWidth(kButtonMinWidth);
    Caption(cancel_, "CancelButtonText");
    connect(cancel_, &QPushButton::clicked, this, &TableDesignerWindow::OnCancel);
    bottom->addWidget(preview_);
    bottom->addWidget(apply_);
    bottom->addWidget(cancel_);
    root->addLayout(bottom);

    // View to designer.
    connect(name_, &QLineEdit::textChanged, this, [this, vm](const QString& text) {
        if (!refreshing_) {
            vm->SetTableName(text);
        }
    });
    connect(schema_, &QLineEdit::textChanged, this, [this, vm](const QString& text) {
        if (!refreshing_) {
            vm->SetSchema(text);
        }
    });
    connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this, vm](const QModelIndex& current) {
                if (refreshing_) {
                    return;
                }
                vm->SetSelectedColumn(current.isValid() && current.row() < vm->Columns().size()
                                          ? vm->Columns()[current.row()]
                                          : nullptr);
            });

    // Designer to view.
    connect(vm, &TableDesignerViewModel::propertyChanged, this, [this] { Refresh(); });
    Refresh();
}

QPushButton* TableDesignerWindow::CommandButton(const char* key, mvvm::Command* command,
                                                QVariant parameter) {
    auto* button = new QPushButton;
    button->setAutoDefault(false);
    Caption(button, key);
    connect(button, &QPushButton::clicked, command, [command, parameter] { command->execute(parameter); });
    auto refresh = [this, button, command, parameter] {
        // Apply also waits while the designer loads.
        const bool busy = button == apply_ && designer_->IsBusy();
        button->setEnabled(command->canExecute(parameter) && !busy);
    };
    connect(command, &mvvm::Command::canExecuteChanged, button, refresh);
    connect(designer_.get(), &TableDesignerViewModel::propertyChanged, button, refresh);
    refresh();
    return button;
}

void TableDesignerWindow::Refresh() {
    auto& vm = *designer_;
    refreshing_ = true;
    const QString name = vm.TableName().value_or(QString());
    if (name_->text() != name) {
        name_->setText(name);
    }
    const QString schema = vm.Schema().value_or(QString());
    if (schema_->text() != schema) {
        schema_->setText(schema);
    }
    if (script_->toPlainText() != vm.Script()) {
        script_->setPlainText(vm.Script());
    }
    // QLabel breaks lines at LF only; a CR would end the text there.
    error_->setText(vm.Error().value_or(QString()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    busy_->setVisible(vm.IsBusy());
    const int selected = vm.SelectedColumn() ? vm.Columns().indexOf(vm.SelectedColumn()) : -1;
    if (selected >= 0 && grid_->currentIndex().row() != selected) {
        grid_->setCurrentIndex(model_->index(selected, 0));
    } else if (selected < 0 && vm.SelectedColumn() == nullptr && grid_->currentIndex().isValid()) {
        grid_->setCurrentIndex({});
    }
    refreshing_ = false;
}

void TableDesignerWindow::ShareColumnWidths() {
    // Name 2*, Type 2*, Default 1* of what the check-box columns leave.
    auto* header = grid_->horizontalHeader();
    const int fixed = header->sectionSize(ColumnRowsModel::NullableColumn) +
                      header->sectionSize(ColumnRowsModel::PrimaryKeyColumn) +
                      header->sectionSize(ColumnRowsModel::IdentityColumn);
    const int rest = std::max(0, grid_->viewport()->width() - fixed);
    header->resizeSection(ColumnRowsModel::NameColumn, rest * 2 / 5);
    header->resizeSection(ColumnRowsModel::TypeColumn, rest * 2 / 5);
    header->resizeSection(ColumnRowsModel::DefaultColumn, rest - 2 * (rest * 2 / 5));
}

bool TableDesignerWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grid_->viewport() && event->type() == QEvent::Resize) {
        ShareColumnWidths();
    }
    return QDialog::eventFilter(watched, event);
}

void TableDesignerWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!opened_) {
        opened_ = true;
        QTimer::singleShot(0, this, [this] { OnOpened(); });
    }
}

void TableDesignerWindow::OnOpened() {
    connect(designer_.get(), &TableDesignerViewModel::CloseRequested, this,
            [this] { done(designer_->Applied() ? Accepted : Rejected); });
    mvvm::spawn(designer_->LoadAsync());
}

void TableDesignerWindow::OnCancel() {
    done(Rejected);
}

void TableDesignerWindow::keyPressEvent(QKeyEvent* event) {
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
            cancel_->click();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (apply_->isEnabled()) {
                apply_->click();
            }
            return;
        default:
            break;
        }
    }
    QDialog::keyPressEvent(event);
}

} // namespace dorvane::desktop::views
