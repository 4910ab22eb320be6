/*
 * Shows one query document: a SQL editor above a results area with a Results tab (a result list,
 * an edit bar and the grid) and a Messages tab, followed by an elided status line. SetDocument
 * attaches a view model by replacing a links object, the context of every connection to the
 * document. It then reconnects the property, text, row and command signals and refreshes each
 * widget from the model. Widget signals flow back to the document through vm_ and do nothing while
 * no document is set. OnPropertyChanged routes each property name to the Build or Sync helper that
 * redraws the affected part.
 */
#include "desktop/views/query_document_view.hpp"

#include "desktop/highlighting/sql_highlighting.hpp"
#include "desktop/localization/tr.hpp"
#include "desktop/mvvm/spawn.hpp"
#include "desktop/views/result_grid.hpp"
#include "desktop/views/result_model.hpp"
#include "desktop/views/sql_editor.hpp"
#include "desktop/views/sql_lexer.hpp"
#include "desktop/views/theme.hpp"

#include <QAction>
#include <QEvent>
#include <QFontInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace dorvane::desktop::views {

using localization::Tr;
using viewmodels::QueryDocumentViewModel;
using mvvm::Command;
using mvvm::ObservableListBase;

namespace {

// Property names arrive as C strings and are compared by content, not by pointer.
bool Is(const char* name, const char* wanted) {
    return std::strcmp(name, wanted) == 0;
}

// The effect is parented to the widget, and setting it replaces any earlier effect on that widget.
void Dim(QWidget* widget, double opacity) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(opacity);
    widget->setGraphicsEffect(effect);
}

// The grid's edits go through the document: it refuses them while a run, a
// save or an export reads the rows, and for cells whose text was cut.
class DocumentEditing final : public IResultEditing {
public:
    // A weak pointer keeps the grid's editing object from holding the document alive; every call
    // locks it, and a document that is gone counts as read-only and unmodified.
    explicit DocumentEditing(std::weak_ptr<QueryDocumentViewModel> document) : document_(std::move(document)) {}

    bool IsReadOnly() const override {
        const auto d = document_.lock();
        return !d || d->IsReadOnly();
    }
    bool IsCellReadOnly(const core::data::ResultRow& row, int column) const override {
        const auto d = document_.lock();
        return !d || d->IsCellReadOnly(row, column);
    }
    // Returns nullopt when the write is accepted, an empty string when there is no document or it
    // is read-only, and otherwise the document's current Status text.
    std::optional<QString> SetCellText(const core::data::ResultRow& row, int column, const QString& text) override {
        const auto d = document_.lock();
        if (!d) {
            return QString();
        }
        if (d->IsReadOnly()) {
            // Still running: the editor stays open and may be written later.
            return QString();
        }
        if (d->SetCellText(row, column, text)) {
            return std::nullopt;
        }
        return d->Status();
    }
    bool IsModified(const core::data::ResultRow& row, int column) const override {
        const auto d = document_.lock();
        return d && d->Editor() && d->Editor()->IsModified(row, column);
    }
    bool IsInserted(const core::data::ResultRow& row) const override {
        const auto d = document_.lock();
        return d && d->Editor() && d->Editor()->IsInserted(row);
    }

private:
    std::weak_ptr<QueryDocumentViewModel> document_;
};

// One line cut with "…" to the width the label is given; the whole text
// is its tooltip.
class ElidingLabel final : public QLabel {
public:
    using QLabel::QLabel;
    // The whole text is kept, because the shown text is cut; widening the label later restores as
    // much of it as fits.
    void SetFullText(const QString& text) {
        full_ = text;
        setToolTip(text);
        Elide();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        Elide();
    }

private:
    void Elide() {
        // contentsRect excludes the label's margins, and max(0, …) keeps the width from going
        // negative when the label is narrower than those margins.
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, contentsRect().width())));
    }
    QString full_;
};

// The Results and Messages tabs: at least 32 high, 10 of room either side
// of the caption.
class ResultTabBar final : public QTabBar {
public:
    static constexpr int kMinHeight = 32;
    static constexpr int kPadding = 10;

protected:
    // For example, a caption 60 wide gets a tab at least 80 wide and 32 high, unless Qt's own hint
    // is larger.
    QSize tabSizeHint(int index) const override {
        const QSize size = QTabBar::tabSizeHint(index);
        const int text = fontMetrics().horizontalAdvance(tabText(index));
        return {std::max(size.width(), text + 2 * kPadding), std::max(size.height(), kMinHeight)};
    }
};

class ResultTabWidget final : public QTabWidget {
public:
    // Qt requires the tab bar to be replaced before any tab is added, so this is done in the
    // constructor.
    ResultTabWidget() { setTabBar(new ResultTabBar); }
};

// Creates an edit-bar button whose caption follows the language through Tr::bind; autoDefault is
// off so that Enter does not press it.
QPushButton* Button(QWidget* parent, QHBoxLayout* layout, const char* key) {
    auto* button = new QPushButton(parent);
    button->setAutoDefault(false);
    Tr::bind(button, QString::fromLatin1(key), [button](const QString& text) { button->setText(text); });
    layout->addWidget(button);
    return button;
}

} // namespace

QueryDocumentView::QueryDocumentView(QWidget* parent) : QWidget(parent) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->setHandleWidth(4);
    // With collapsing off, neither the editor nor the results can be dragged down to zero height.
    splitter_->setChildrenCollapsible(false);
    root->addWidget(splitter_);

    editor_ = new SqlEditor;
    editor_->setObjectName(QStringLiteral("Editor"));
    // Starts with the light scheme; ApplyHighlighting picks the real one on show and on palette
    // changes.
    editor_->SetHighlighting(highlighting::SqlHighlighting::For(highlighting::ThemeVariant::Light));
    splitter_->addWidget(editor_);

    // The results area: the tabs over the status line.
    auto* lower = new QWidget;
    auto* lower_layout = new QVBoxLayout(lower);
    lower_layout->setContentsMargins(0, 0, 0, 0);
    lower_layout->setSpacing(0);
    splitter_->addWidget(lower);
    // The stretch factors share out later growth between the editor and the results; the first
    // sizes are set in showEvent.
    splitter_->setStretchFactor(0, 2);
    splitter_->setStretchFactor(1, 3);

    tabs_ = new ResultTabWidget;
    tabs_->setObjectName(QStringLiteral("ResultTabs"));
    tabs_->setDocumentMode(true);
    QFont tab_font = tabs_->tabBar()->font();
    tab_font.setPixelSize(14);
    tabs_->tabBar()->setFont(tab_font);
    lower_layout->addWidget(tabs_, 1);

    auto* results_page = new QWidget;
    auto* results_layout = new QVBoxLayout(results_page);
    results_layout->setContentsMargins(0, 0, 0, 0);
    results_layout->setSpacing(0);

    result_list_ = new QListWidget;
    result_list_->setFlow(QListView::LeftToRight);
    result_list_->setWrapping(false);
    result_list_->setSelectionMode(QAbstractItemView::SingleSelection);
    result_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    result_list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    result_list_->setSpacing(2);
    // One line of header text plus 16 for the item padding and frame; the list stays hidden until
    // SyncResultList finds more than one result.
    result_list_->setFixedHeight(result_list_->fontMetrics().height() + 16);
    result_list_->hide();
    results_layout->addWidget(result_list_);

    edit_bar_ = new QWidget;
    auto* bar = new QHBoxLayout(edit_bar_);
    bar->setContentsMargins(4, 2, 4, 2);
    bar->setSpacing(4);
    // Its toggled signal sets IsEditing, and SyncEditBar writes the checked state back under a
    // signal blocker.
    edit_toggle_ = new QToolButton(edit_bar_);
    edit_toggle_->setCheckable(true);
    edit_toggle_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    Tr::bind(edit_toggle_, QStringLiteral("D_EditRows"), [this](const QString& text) { edit_toggle_->setText(text); });
    bar->addWidget(edit_toggle_);
    add_row_ = Button(edit_bar_, bar, "D_AddRow");
    delete_rows_ = Button(edit_bar_, bar, "D_DeleteRows");
    set_null_ = Button(edit_bar_, bar, "D_SetNull");
    save_ = Button(edit_bar_, bar, "D_SaveChanges");
    // The accent button: the one that writes to the database.
    Theme::MarkAccent(save_);
    QFont save_font = save_->font();
    save_font.setWeight(QFont::DemiBold);
    save_->setFont(save_font);
    discard_ = Button(edit_bar_, bar, "D_DiscardChanges");
    pending_ = new ElidingLabel(edit_bar_);
    pending_->setContentsMargins(8, 0, 8, 0);
    pending_->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    // A long hint ("Read-only: ...") is cut to the room it has instead of
    // widening the document and squeezing the connection tree.
    pending_->setMinimumWidth(1);
    pending_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Dim(pending_, 0.8);
    bar->addWidget(pending_, 1);
    edit_bar_->hide();
    results_layout->addWidget(edit_bar_);

    grid_ = new ResultGrid;
    grid_->setObjectName(QStringLiteral("Grid"));
    results_layout->addWidget(grid_, 1);

    messages_ = new QPlainTextEdit;
    messages_->setReadOnly(true);
    messages_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The families are tried in order; QFontInfo resolves the one actually available, and the
    // message font is built from that resolved family.
    QFont wanted;
    wanted.setFamilies({QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas"), QStringLiteral("Menlo"),
                        QStringLiteral("monospace")});
    wanted.setStyleHint(QFont::Monospace);
    QFont mono(QFontInfo(wanted).family());
    mono.setStyleHint(QFont::Monospace);
    messages_->setFont(mono);

    // Both tabs start without text; the Tr::bind captions address them by kResultsTab and
    // kMessagesTab, which must match this addTab order.
    tabs_->addTab(results_page, QString());
    tabs_->addTab(messages_, QString());
    Tr::bind(tabs_, QStringLiteral("D_Results"), [this](const QString& text) { tabs_->setTabText(kResultsTab, text); });
    Tr::bind(tabs_, QStringLiteral("D_Messages"),
             [this](const QString& text) { tabs_->setTabText(kMessagesTab, text); });

    status_ = new QLabel;
    status_->setContentsMargins(6, 2, 6, 2);
    // A minimum width of 1 and the Ignored policy keep a long status from widening the view;
    // SyncStatus cuts the text to fit instead.
    status_->setMinimumWidth(1);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Dim(status_, 0.85);
    lower_layout->addWidget(status_);

    // From the editor to the document.
    connect(editor_, &SqlEditor::textEdited, this, [this] {
        // Text placed by LoadText is not sent back as an edit while the editor is loading.
        if (vm_ && !editor_->IsLoading()) {
            vm_->SetText(editor_->text());
        }
    });
    // Scintilla reports a selection it makes, not one that an edit collapses:
    // typing, pasting or deleting over a selection, undo and a replaced text
    // leave it without selectionChanged. The selection is read again after
    // every change of the text (loads included), so Run selection always runs
    // what the editor shows.
    const auto sync_selection = [this] {
        if (vm_) {
            vm_->SetSelectedText(editor_->selectedText());
        }
    };
    connect(editor_, &QsciScintilla::selectionChanged, this, sync_selection);
    connect(editor_, &QsciScintilla::textChanged, this, sync_selection);
    connect(editor_, &QsciScintillaBase::SCN_UPDATEUI, this, [sync_selection](int updated) {
        if ((updated & QsciScintillaBase::SC_UPDATE_SELECTION) != 0) {
            sync_selection();
        }
    });
    // The source reads vm_ at each request, so completion always follows the document currently
    // attached.
    editor_->SetCompletionSource([this] { return vm_ ? vm_->CompletionWords() : QStringList(); });

    // From the widgets to the document.
    connect(result_list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // Clearing and refilling the list in SyncResultList emits currentRowChanged; syncing_list_
        // stops that echo, and the bounds check drops row -1.
        if (vm_ && !syncing_list_ && row >= 0 && row < vm_->Results().size()) {
            vm_->SetSelectedResult(vm_->Results().at(row));
        }
    });
    connect(edit_toggle_, &QToolButton::toggled, this, [this](bool on) {
        if (vm_) {
            vm_->SetIsEditing(on);
        }
    });
    connect(add_row_, &QPushButton::clicked, this, [this] {
        if (vm_) {
            vm_->AddRowCommand()->execute();
        }
    });
    connect(delete_rows_, &QPushButton::clicked, this, [this] { OnDeleteRows(); });
    connect(set_null_, &QPushButton::clicked, this, [this] { OnSetNull(); });
    connect(save_, &QPushButton::clicked, this, [this] {
        if (vm_) {
            vm_->SaveChangesCommand()->execute();
        }
    });
    connect(discard_, &QPushButton::clicked, this, [this] {
        if (vm_) {
            vm_->DiscardChangesCommand()->execute();
        }
    });
    connect(grid_->copyAllAction(), &QAction::triggered, this, [this] {
        if (vm_) {
            vm_->CopyAllCommand()->execute();
        }
    });
    connect(grid_->exportAction(), &QAction::triggered, this, [this] {
        if (vm_) {
            vm_->ExportCommand()->execute();
        }
    });
    // The copy runs as a spawned task that is not awaited; the selected rows are moved into it.
    grid_->SetCopyHandler([this](std::vector<core::data::ResultRow> rows, bool with_header) {
        if (vm_) {
            mvvm::spawn(vm_->CopyRowsAsync(std::move(rows), with_header));
        }
    });

    // Puts every widget into its empty state and creates the first links object, so that later
    // SetDocument calls always have one to delete.
    SetDocument(nullptr);
}

QueryDocumentView::~QueryDocumentView() {
    // The grid's copy handler and the editor's word source read vm_: drop the
    // links before the members go.
    delete links_;
    links_ = nullptr;
}

void QueryDocumentView::SetDocument(std::shared_ptr<QueryDocumentViewModel> document) {
    // The old document's events end here, before the new one is taken.
    delete links_;
    links_ = new QObject(this);
    vm_ = std::move(document);

    // Each document gets its own editing object, and no document leaves the grid without one.
    grid_->SetEditing(vm_ ? std::make_shared<DocumentEditing>(vm_) : nullptr);
    if (vm_) {
        auto* vm = vm_.get();
        connect(vm, &mvvm::ObservableObject::propertyChanged, links_,
                [this](const char* name) { OnPropertyChanged(name); });
        connect(vm, &QueryDocumentViewModel::TextReplaced, links_,
                [this] { editor_->ReplaceTextKeepingDocument(vm_->Text()); });
        connect(vm, &QueryDocumentViewModel::RowsReset, links_, [this] { grid_->RowsReset(); });
        auto& results = vm->Results();
        connect(&results, &ObservableListBase::reset, links_, [this] { SyncResultList(); });
        connect(&results, &ObservableListBase::inserted, links_, [this] { SyncResultList(); });
        connect(&results, &ObservableListBase::removed, links_, [this] { SyncResultList(); });
        // The edit bar and the grid actions read these five commands' canExecute, so any change to
        // them refreshes the bar.
        for (Command* command : {vm->SaveChangesCommand(), vm->DiscardChangesCommand(), vm->AddRowCommand(),
                                 vm->CopyAllCommand(), vm->ExportCommand()}) {
            connect(command, &Command::canExecuteChanged, links_, [this] { SyncEditBar(); });
        }
    }
    // With the links in place, every part is redrawn from the new document, or cleared when there
    // is none.
    LoadText();
    BuildGrid();
    SyncResultList();
    SyncEditBar();
    SyncStatus();
    // Line ends are normalized to a single newline before the text is shown.
    messages_->setPlainText(vm_ ? QString(vm_->Messages()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                : QString());
}

void QueryDocumentView::LoadText() {
    editor_->LoadText(vm_ ? vm_->Text() : QString());
}

void QueryDocumentView::OnPropertyChanged(const char* name) {
    if (Is(name, "SelectedResult")) {
        BuildGrid();
        SyncResultList();
        SyncEditBar();
    } else if (Is(name, "Editor") || Is(name, "CanEdit")) {
        // The marks of another session; the columns were fitted with the result.
        grid_->RepaintCells();
        SyncEditBar();
    } else if (Is(name, "IsEditing") || Is(name, "IsReadOnly") || Is(name, "IsExporting") ||
               Is(name, "PendingText")) {
        SyncEditBar();
    } else if (Is(name, "IsRunning")) {
        SyncEditBar();
        if (!vm_->IsRunning()) {
            const bool only_messages = vm_->Results().empty() && !vm_->Messages().isEmpty();
            tabs_->setCurrentIndex(only_messages ? kMessagesTab : kResultsTab);
        }
    } else if (Is(name, "Status")) {
        SyncStatus();
    } else if (Is(name, "Messages")) {
        messages_->setPlainText(QString(vm_->Messages()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    }
}

void QueryDocumentView::BuildGrid() {
    // A null document or no selected result both leave the grid without a result.
    const auto& selected = vm_ ? vm_->SelectedResult() : nullptr;
    grid_->SetResult(selected ? selected->Result() : nullptr);
}

// Rebuilds the whole list from the document; current stays -1 when the selected result is not in
// the list, which clears the list's selection.
void QueryDocumentView::SyncResultList() {
    syncing_list_ = true;
    result_list_->clear();
    int current = -1;
    if (vm_) {
        auto& results = vm_->Results();
        for (int i = 0; i < results.size(); ++i) {
            result_list_->addItem(results.at(i)->Header());
            if (results.at(i) == vm_->SelectedResult()) {
                current = i;
            }
        }
        // Visibility comes from Conv::MoreThanOne on the number of results.
        result_list_->setVisible(viewmodels::Conv::MoreThanOne(static_cast<int>(results.size())));
    } else {
        result_list_->hide();
    }
    result_list_->setCurrentRow(current);
    syncing_list_ = false;
}

void QueryDocumentView::SyncEditBar() {
    // The bar shows only when there is a document and it has a selected result; the rest needs
    // vm_.
    const bool shown = vm_ && vm_->SelectedResult();
    edit_bar_->setVisible(shown);
    if (!vm_) {
        return;
    }
    {
        // The blocker keeps setChecked from emitting toggled, which would call SetIsEditing back
        // with the same value.
        const QSignalBlocker block(edit_toggle_);
        edit_toggle_->setChecked(vm_->IsEditing());
    }
    edit_toggle_->setEnabled(vm_->CanEdit());
    // Rows may change only while the grid takes edits: never while a run, a
    // save or an export still reads them.
    const bool writable = !vm_->IsReadOnly();
    add_row_->setEnabled(writable && vm_->AddRowCommand()->canExecute());
    // Deleting rows and setting null have no command here, so only the read-only state enables
    // them.
    delete_rows_->setEnabled(writable);
    set_null_->setEnabled(writable);
    save_->setEnabled(vm_->SaveChangesCommand()->canExecute());
    discard_->setEnabled(vm_->DiscardChangesCommand()->canExecute());
    SyncPending();
    grid_->copyAllAction()->setEnabled(vm_->CopyAllCommand()->canExecute());
    grid_->exportAction()->setEnabled(vm_->ExportCommand()->canExecute());
}

void QueryDocumentView::SyncPending() {
    // The cast holds because pending_ is created as an ElidingLabel in the constructor.
    static_cast<ElidingLabel*>(pending_)->SetFullText(vm_ ? vm_->PendingText() : QString());
}

void QueryDocumentView::SyncStatus() {
    const QString text = vm_ ? vm_->Status() : QString();
    // The room is the width minus the 6-pixel margins on each side, but never less than 20; for
    // example, a width of 300 leaves 288.
    const int room = std::max(20, status_->width() - 12);
    status_->setText(status_->fontMetrics().elidedText(text, Qt::ElideRight, room));
    status_->setToolTip(text);
}

void QueryDocumentView::OnDeleteRows() {
    if (!vm_) {
        return;
    }
    const auto rows = grid_->SelectedRows();
    // An empty selection deletes nothing.
    if (!rows.empty()) {
        vm_->DeleteRows(rows);
    }
}

void QueryDocumentView::OnSetNull() {
    if (!vm_) {
        return;
    }
    const auto row = grid_->CurrentRow();
    const int column = grid_->CurrentColumn();
    // Both a current row and a current column are needed; after SetNull, the column is refreshed
    // so that the cell shows the change.
    if (!row || column < 0) {
        return;
    }
    vm_->SetNull(row, column);
    grid_->RefreshCells(column);
}

void QueryDocumentView::ApplyHighlighting() {
    // The variant the view actually shows: a dark window means the dark scheme.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    auto definition = highlighting::SqlHighlighting::For(dark ? highlighting::ThemeVariant::Dark
                                                              : highlighting::ThemeVariant::Light);
    // A new definition restyles the whole text: only when the scheme changed.
    if (definition.get() != editor_->Lexer()->Definition()) {
        editor_->SetHighlighting(std::move(definition));
    }
}

void QueryDocumentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_once_) {
        shown_once_ = true;
        // Editor and results share the height two to three.
        const int h = std::max(5, splitter_->height());
        splitter_->setSizes({h * 2 / 5, h - h * 2 / 5});
    }
    // The scheme is checked again on every show, since the palette may have changed while the view
    // was hidden.
    ApplyHighlighting();
}

void QueryDocumentView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A palette change can turn the window dark or light, so the scheme is checked again.
    if (event->type() == QEvent::PaletteChange) {
        ApplyHighlighting();
    }
}

void QueryDocumentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The status cut depends on the label's width, so it is recomputed after every resize.
    SyncStatus();
}

} // namespace dorvane::desktop::views
