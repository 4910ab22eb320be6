/*
 * Builds the main window around a MainWindowViewModel: a connection tree on the left fed by
 * TreeModel, query tabs on the right that mirror the view model's Documents list, and a status
 * bar, menus, toolbar and keyboard shortcuts. The constructor only sizes the window; SetViewModel
 * creates every widget and connection, so nothing but the frame exists until it runs. One shared
 * syncing_ flag stops a change pushed from the view model into a widget from being echoed back
 * into the view model. Document commands are resolved against whichever document is selected, and
 * RebindDocumentActions re-links their enabled state whenever that selection changes. Every
 * caption is kept as a localization key and refilled by Retranslate, and closing goes through an
 * asynchronous confirm-then-shutdown sequence.
 */
#include "desktop/views/main_window.hpp"

#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/spawn.hpp"
#include "desktop/views/query_document_view.hpp"
#include "desktop/views/tree_model.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoroTask>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <tuple>

namespace dorvane::desktop::views {

using localization::Loc;
using viewmodels::MainWindowViewModel;
using mvvm::Command;
using mvvm::ObservableListBase;

namespace {

// One tree row as the tree shows it: the glyph in a 16-wide column, the
// name, the detail dimmed and smaller, and an hourglass while it loads.
class TreeItemDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Draws the item background through the style with the text cleared, so selection and hover
    // look native, then paints the glyph, name, detail and busy mark by hand from left to right.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto* node = TreeModel::NodeOf(index);
        // Indexes with no tree node behind them get the default painting.
        if (!node) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        const QWidget* widget = option.widget;
        // Uses the view's own style when there is one, otherwise the application style.
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

        const bool selected = option.state & QStyle::State_Selected;
        const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        QRect rect = option.rect.adjusted(2, 0, 0, 0);
        painter->save();
        painter->setPen(text);
        // The glyph sits centered in a fixed 16-pixel column, so names line up. With the 2-pixel
        // inset, the name starts 2 + 16 + 6 = 24 pixels from the row's left edge.
        painter->drawText(QRect(rect.left(), rect.top(), 16, rect.height()), Qt::AlignCenter, node->Glyph());
        rect.setLeft(rect.left() + 16 + kSpacing);
        painter->setFont(option.font);
        painter->drawText(rect, Qt::AlignVCenter | Qt::AlignLeft, node->Name());
        // The name is measured with option.fontMetrics, which matches option.font, the font it was
        // just drawn in.
        rect.setLeft(rect.left() + option.fontMetrics.horizontalAdvance(node->Name()) + kSpacing);
        QFont small = option.font;
        small.setPixelSize(11); // device-independent pixels
        painter->setFont(small);
        // The detail is drawn only when it is present and non-empty, at 55% of the text colour's
        // alpha. The pen is reset afterwards so the hourglass keeps the full text colour.
        if (node->Detail() && !node->Detail()->isEmpty()) {
            QColor dim = text;
            dim.setAlphaF(0.55F);
            painter->setPen(dim);
            painter->drawText(rect, Qt::AlignVCenter | Qt::AlignLeft, *node->Detail());
            // Measured with the small font because that is the font the detail was drawn in.
            rect.setLeft(rect.left() + QFontMetrics(small).horizontalAdvance(*node->Detail()) + kSpacing);
            painter->setPen(text);
        }
        if (node->IsBusy()) {
            painter->drawText(rect, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("\u23F3"));
        }
        // Restores the pen and font that this painter had before these changes.
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Keeps each row at least the font height plus 4; a 16-pixel font gives rows of at least
        // 20.
        size.setHeight(std::max(size.height(), option.fontMetrics.height() + 4));
        return size;
    }

private:
    static constexpr int kSpacing = 6;
};

} // namespace

// Only the title and size are set here; SetViewModel builds the content.
MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Dorvane"));
    resize(1280, 800);
    setMinimumSize(800, 500);
}

MainWindow::~MainWindow() {
    // A token of 0 means no language callback was registered. Otherwise the one added at the end
    // of SetViewModel is removed.
    if (loc_token_ != 0) {
        Loc::RemoveChanged(loc_token_);
    }
}

// The command is fetched once, at bind time. Triggering runs it with the fixed parameter, and the
// action's enabled state follows canExecuteChanged. The immediate refresh sets the right state
// before any change arrives.
void MainWindow::Bind(QAction* action, std::function<Command*()> command, QVariant parameter) {
    Command* target = command();
    connect(action, &QAction::triggered, target, [target, parameter] { target->execute(parameter); });
    auto refresh = [action, target, parameter] { action->setEnabled(target->canExecute(parameter)); };
    connect(target, &Command::canExecuteChanged, action, refresh);
    refresh();
}

void MainWindow::SetViewModel(std::shared_ptr<MainWindowViewModel> vm) {
    vm_ = std::move(vm);

    // Left: heading and tree; right: the document tabs.
    auto* left = new QWidget;
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->setSpacing(0);
    heading_ = new QLabel;
    heading_->setContentsMargins(8, 6, 8, 6);
    QFont heading_font = heading_->font();
    heading_font.setWeight(QFont::DemiBold);
    heading_->setFont(heading_font);
    // Caption entries hold the widget, the localization key and an optional prefix; the text
    // itself is filled in by Retranslate.
    captions_.push_back({heading_, "D_Connections", {}});
    tree_ = new QTreeView;
    tree_->setHeaderHidden(true);
    tree_->setObjectName(QStringLiteral("Tree"));
    // A custom policy makes the tree emit customContextMenuRequested, which opens tree_menu_ once
    // the menus have been built.
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    left_layout->addWidget(heading_);
    left_layout->addWidget(tree_);

    tabs_ = new QTabWidget;
    tabs_->setObjectName(QStringLiteral("Tabs"));
    tabs_->setDocumentMode(true);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setHandleWidth(4);
    splitter->addWidget(left);
    splitter->addWidget(tabs_);
    // Stretch factor 1 on the tabs gives them every pixel gained or lost when the window resizes;
    // the tree keeps its width.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({280, 1000});
    setCentralWidget(splitter);

    model_ = new TreeModel(vm_->Roots(), this);
    tree_->setModel(model_);
    tree_->setItemDelegate(new TreeItemDelegate(tree_));

    // Expansion both ways; the guard keeps our own setExpanded from echoing.
    connect(tree_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (!syncing_) {
            if (auto* node = TreeModel::NodeOf(index)) {
                node->SetIsExpanded(true);
            }
        }
    });
    connect(tree_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (!syncing_) {
            if (auto* node = TreeModel::NodeOf(index)) {
                node->SetIsExpanded(false);
            }
        }
    });
    // Expansion that starts in the model is applied to the view under syncing_, so the
    // expanded/collapsed handlers above do not write it back.
    connect(model_, &TreeModel::nodeExpansionChanged, this, [this](const QModelIndex& index, bool expanded) {
        syncing_ = true;
        tree_->setExpanded(index, expanded);
        syncing_ = false;
    });
    connect(model_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last) {
                // Rows that arrive already expanded (group nodes) open in the view too.
                syncing_ = true;
                // The recursion descends only into expanded nodes. A child of a collapsed node is
                // left closed even if it is flagged as expanded itself.
                std::function<void(const QModelIndex&)> apply = [&](const QModelIndex& index) {
                    auto* node = TreeModel::NodeOf(index);
                    if (node && node->IsExpanded()) {
                        tree_->setExpanded(index, true);
                        for (int r = 0; r < model_->rowCount(index); ++r) {
                            apply(model_->index(r, 0, index));
                        }
                    }
                };
                for (int row = first; row <= last; ++row) {
                    apply(model_->index(row, 0, parent));
                }
                syncing_ = false;
            });
    // Replays rowsInserted for each top-level row that already exists, so the handler above also
    // opens nodes that start out expanded. The trailing {} fills Qt's private-signal tag.
    for (int row = 0; row < model_->rowCount(); ++row) {
        emit model_->rowsInserted({}, row, row, {});
    }
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (!syncing_) {
                    // A view-side change of the current row becomes the view model's selected
                    // node. It is skipped while the view model is driving the selection.
                    vm_->SetSelectedNode(model_->PtrOf(current));
                }
            });
    connect(tree_, &QTreeView::doubleClicked, this, [this] { OnTreeDoubleClicked(); });

    // The view model's own changes.
    connect(vm_.get(), &mvvm::ObservableObject::propertyChanged, this, [this](const char* name) {
        // Properties arrive by name as C strings, so they are compared with strcmp rather than by
        // pointer.
        if (std::strcmp(name, "Status") == 0) {
            SyncStatus();
        } else if (std::strcmp(name, "SelectedDocument") == 0) {
            // A new selected document moves the tab and refreshes the connection name shown in the
            // status bar. It also re-links the document command actions to the new document.
            SyncSelectedTab();
            SyncStatus();
            RebindDocumentActions();
        } else if (std::strcmp(name, "SelectedNode") == 0 && !syncing_) {
            syncing_ = true;
            const auto index = model_->IndexOf(vm_->SelectedNode().get());
            tree_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
            syncing_ = false;
        }
    });

    // Tabs follow Documents; the selection goes both ways.
    auto& documents = vm_->Documents();
    // Each new document gets a tab at its own list index, so tab order matches Documents.
    connect(&documents, &ObservableListBase::inserted, this, [this](int first, int last) {
        for (int i = first; i <= last; ++i) {
            AddTab(vm_->Documents().at(i), i);
        }
    });
    connect(&documents, &ObservableListBase::removed, this, [this](int first, int last) {
        syncing_ = true;
        // Tabs are removed from last to first so the lower indices stay valid; removing 1..2 of
        // four tabs drops tab 2, then tab 1. removeTab does not delete the page, so the page is
        // deleted here.
        for (int i = last; i >= first; --i) {
            QWidget* page = tabs_->widget(i);
            tabs_->removeTab(i);
            delete page;
        }
        syncing_ = false;
        const int current = tabs_->currentIndex();
        // After a removal, whichever tab Qt made current becomes the selected document. With no
        // tabs left the selection is null.
        vm_->SetSelectedDocument(current >= 0 ? vm_->Documents().at(current) : nullptr);
    });
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        // The bounds check skips -1, sent when the last tab goes, and any index the Documents list
        // does not hold yet.
        if (!syncing_ && index >= 0 && index < vm_->Documents().size()) {
            vm_->SetSelectedDocument(vm_->Documents().at(index));
        }
    });
    for (int i = 0; i < documents.size(); ++i) {
        AddTab(documents.at(i), i);
    }

    // Status line: the status at the left, the document's connection at the right.
    status_ = new QLabel;
    status_->setTextInteractionFlags(Qt::NoTextInteraction);
    connection_name_ = new QLabel;
    status_->setContentsMargins(8, 3, 8, 3);
    status_->setMinimumWidth(1);
    // With an Ignored horizontal policy and a minimum width of 1, a long status never widens the
    // window. SyncStatus elides the text to fit instead.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    connection_name_->setContentsMargins(8, 3, 8, 3);
    auto* dimmed = new QGraphicsOpacityEffect(connection_name_);
    dimmed->setOpacity(0.8);
    connection_name_->setGraphicsEffect(dimmed);
    // Stretch 1 lets the status take the spare width, and the permanent widget keeps the
    // connection name at the right edge.
    statusBar()->addWidget(status_, 1);
    statusBar()->addPermanentWidget(connection_name_);
    statusBar()->setSizeGripEnabled(false);
    statusBar()->setAutoFillBackground(true);
    statusBar()->setBackgroundRole(QPalette::AlternateBase);

    // BuildMenus creates tree_menu_, so the context-menu connection has to come after it.
    BuildMenus();
    BuildToolbar();
    connect(tree_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { tree_menu_->popup(tree_->viewport()->mapToGlobal(at)); });

    // Retranslate fills every caption registered so far. RebindDocumentActions enables the
    // document actions for the document already selected.
    Retranslate();
    SyncStatus();
    RebindDocumentActions();
    // The callback checks through a QPointer that the window still exists before retranslating.
    loc_token_ = Loc::AddChanged([self = QPointer<MainWindow>(this)] {
        if (self) {
            self->Retranslate();
        }
    });
}

// add registers each new action's caption key, and menu does the same for each new menu. Their
// texts stay empty until Retranslate runs.
void MainWindow::BuildMenus() {
    auto add = [this](QMenu* menu, const char* key, const QKeySequence& gesture = {}) {
        auto* action = menu->addAction(QString());
        captions_.push_back({action, key, {}});
        if (!gesture.isEmpty()) {
            // Shown only: the window-level shortcuts below do the work.
            action->setShortcut(gesture);
            // WidgetShortcut scope lets the menu display the gesture while the QShortcut objects
            // created further down are what actually respond to the key.
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        return action;
    };
    auto menu = [this](const char* key) {
        auto* m = menuBar()->addMenu(QString());
        captions_.push_back({m, key, {}});
        return m;
    };
    // The lambdas capture a raw pointer, which relies on vm_ keeping the view model alive for the
    // window's lifetime.
    auto* vm = vm_.get();

    auto* file = menu("FileMenu_File");
    Bind(add(file, "D_NewQuery", QKeySequence(QStringLiteral("Ctrl+N"))),
         [vm] { return vm->NewQueryCommand(); });
    Bind(add(file, "D_OpenScript", QKeySequence(QStringLiteral("Ctrl+O"))),
         [vm] { return vm->OpenScriptCommand(); });
    Bind(add(file, "D_SaveScript", QKeySequence(QStringLiteral("Ctrl+S"))),
         [vm] { return vm->SaveScriptCommand(); });
    Bind(add(file, "D_CloseTab"), [vm] { return vm->CloseDocumentCommand(); });
    file->addSeparator();
    Bind(add(file, "D_NewConnection"), [vm] { return vm->NewConnectionCommand(); });
    Bind(add(file, "D_NewDatabaseFile"), [vm] { return vm->NewDatabaseFileCommand(); });
    Bind(add(file, "D_ImportConnections"), [vm] { return vm->ImportConnectionsCommand(); });
    Bind(add(file, "D_ExportConnections"), [vm] { return vm->ExportConnectionsCommand(); });
    Bind(add(file, "D_ImportLegacy"), [vm] { return vm->ImportLegacyCommand(); });
    file->addSeparator();
    // Exit goes through close(), so it passes the same unsaved-changes confirmation as the close
    // box.
    connect(add(file, "FileMenu_Exit"), &QAction::triggered, this, &QWidget::close);

    // The selected document's commands.
    auto* query = menu("D_Query");
    // A row with a null key stands for a separator; its gesture and action are not used.
    const std::tuple<const char*, const char*, DocumentAction> document_items[] = {
        {"D_RunSelection", "F5", DocumentAction::RunSelection},
        {"D_Run", "Ctrl+Shift+F5", DocumentAction::Run},
        {"D_Cancel", "Shift+F5", DocumentAction::Cancel},
        {nullptr, nullptr, DocumentAction::Run},
        {"D_Format", "Ctrl+Shift+F", DocumentAction::Format},
        {"D_History", "Ctrl+H", DocumentAction::History},
        {"D_Export", "Ctrl+E", DocumentAction::Export}};
    for (const auto& [key, gesture, which] : document_items) {
        if (!key) {
            query->addSeparator();
            continue;
        }
        // BindDocument is used instead of Bind because the command depends on which document is
        // selected when the action fires.
        BindDocument(add(query, key, QKeySequence(QString::fromLatin1(gesture))), which);
    }

    auto* view = menu("D_View");
    auto* theme = view->addMenu(QString());
    captions_.push_back({theme, "D_Theme", {}});
    for (const auto& [key, value] : {std::pair{"D_ThemeLight", "Light"}, std::pair{"D_ThemeDark", "Dark"},
                                     std::pair{"D_ThemeSystem", "System"}}) {
        // All three theme items share one command and differ only in the string parameter each
        // passes.
        Bind(
            add(theme, key), [vm] { return vm->SetThemeCommand(); }, QString::fromLatin1(value));
    }
    auto* language = view->addMenu(QString());
    captions_.push_back({language, "D_Language", {}});
    for (const auto& [key, value] :
         {std::pair{"Language_Chinese", "zh-CN"}, std::pair{"Language_English", "en"},
          std::pair{"Language_AutoDetect", ""}}) {
        // Each language item passes its own code string to the shared language command.
        Bind(
            add(language, key), [vm] { return vm->SetLanguageCommand(); }, QString::fromLatin1(value));
    }

    auto* help = menu("FileMenu_Help");
    Bind(add(help, "FileMenu_AboutUs"), [vm] { return vm->ShowAboutCommand(); });

    // Window-level keys: they act wherever the focus is inside the window.
    const std::pair<const char*, std::function<Command*()>> keys[] = {
        {"Ctrl+N", [vm] { return vm->NewQueryCommand(); }},
        {"Ctrl+O", [vm] { return vm->OpenScriptCommand(); }},
        {"Ctrl+S", [vm] { return vm->SaveScriptCommand(); }},
    };
    for (const auto& [sequence, command] : keys) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(sequence)), this);
        shortcut->setContext(Qt::WindowShortcut);
        Command* target = command();
        // The command is resolved once here and run without a parameter. Using target as the
        // connection context drops the link if the command is destroyed.
        connect(shortcut, &QShortcut::activated, target, [target] { target->execute(); });
    }
    // The document's keys; Ctrl+Enter also from the keypad.
    const std::pair<const char*, DocumentAction> document_keys[] = {
        {"F5", DocumentAction::RunSelection},         {"Ctrl+Return", DocumentAction::RunSelection},
        {"Ctrl+Enter", DocumentAction::RunSelection}, {"Ctrl+Shift+F5", DocumentAction::Run},
        {"Shift+F5", DocumentAction::Cancel},         {"Ctrl+Shift+F", DocumentAction::Format},
        {"Ctrl+H", DocumentAction::History},          {"Ctrl+E", DocumentAction::Export}};
    for (const auto& [sequence, which] : document_keys) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(sequence)), this);
        shortcut->setContext(Qt::WindowShortcut);
        // The init-capture copies the binding, because a lambda cannot capture a structured
        // binding directly before C++20.
        connect(shortcut, &QShortcut::activated, this, [this, which = which] { RunDocumentCommand(which); });
    }

    // The tree's context menu is owned by the window and shown at the cursor by the handler in
    // SetViewModel.
    tree_menu_ = new QMenu(this);
    Bind(add(tree_menu_, "D_SelectTop"), [vm] { return vm->SelectTopCommand(); });
    Bind(add(tree_menu_, "D_NewQuery"), [vm] { return vm->NewQueryCommand(); });
    Bind(add(tree_menu_, "D_NewTable"), [vm] { return vm->NewTableCommand(); });
    Bind(add(tree_menu_, "D_DesignTable"), [vm] { return vm->DesignTableCommand(); });
    tree_menu_->addSeparator();
    Bind(add(tree_menu_, "D_NewConnection"), [vm] { return vm->NewConnectionCommand(); });
    Bind(add(tree_menu_, "D_NewDatabaseFile"), [vm] { return vm->NewDatabaseFileCommand(); });
    Bind(add(tree_menu_, "D_EditConnection"), [vm] { return vm->EditConnectionCommand(); });
    Bind(add(tree_menu_, "D_DeleteConnection"), [vm] { return vm->DeleteConnectionCommand(); });
    Bind(add(tree_menu_, "D_Disconnect"), [vm] { return vm->DisconnectCommand(); });
    Bind(add(tree_menu_, "D_Refresh"), [vm] { return vm->RefreshCommand(); });
    tree_menu_->addSeparator();
    connect(add(tree_menu_, "TitleCopyTableName"), &QAction::triggered, this, [this] { OnCopyName(); });
}

void MainWindow::BuildToolbar() {
    auto* bar = addToolBar(QStringLiteral("Main"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setMovable(false);
    bar->setFloatable(false);
    // Hiding the toggle action keeps the toolbar from being switched off through the context menu.
    bar->toggleViewAction()->setVisible(false);
    auto* vm = vm_.get();
    auto button = [this, bar](const char* key, const QString& prefix = {}) {
        auto* action = bar->addAction(QString());
        captions_.push_back({action, key, prefix});
        return action;
    };
    Bind(button("D_NewConnection"), [vm] { return vm->NewConnectionCommand(); });
    Bind(button("D_NewQuery"), [vm] { return vm->NewQueryCommand(); });
    Bind(button("D_OpenScript"), [vm] { return vm->OpenScriptCommand(); });
    bar->addSeparator();
    auto* run = button("D_Run");
    // The Run button is bound to RunSelection, which is the same command F5 triggers, as its
    // tooltip says.
    run->setIcon(GlyphIcon(QStringLiteral("\u25B6"), QColor(0x22, 0x8B, 0x22)));
    run->setToolTip(QStringLiteral("F5"));
    BindDocument(run, DocumentAction::RunSelection);
    auto* cancel = button("D_Cancel");
    cancel->setIcon(GlyphIcon(QStringLiteral("\u25A0"), QColor(0xCD, 0x5C, 0x5C)));
    cancel->setToolTip(QStringLiteral("Shift+F5"));
    BindDocument(cancel, DocumentAction::Cancel);
    BindDocument(button("D_Format"), DocumentAction::Format);
    BindDocument(button("D_History"), DocumentAction::History);
    BindDocument(button("D_Export"), DocumentAction::Export);
}

// Targets are guarded pointers, so destroyed widgets are skipped. The prefix comes before the
// translated text.
void MainWindow::Retranslate() {
    for (const auto& caption : captions_) {
        if (!caption.target) {
            continue;
        }
        const QString text = caption.prefix + Loc::T(caption.key);
        // Each target is tried as a QAction, then a QMenu, then a QLabel, and each type gets its
        // own text setter.
        if (auto* action = qobject_cast<QAction*>(caption.target.data())) {
            action->setText(text);
            // A tool button shows the icon text, which Qt derives from the
            // text without its "...": the toolbar keeps the caption whole.
            action->setIconText(text);
        } else if (auto* menu = qobject_cast<QMenu*>(caption.target.data())) {
            menu->setTitle(text);
        } else if (auto* label = qobject_cast<QLabel*>(caption.target.data())) {
            label->setText(text);
        }
    }
}

void MainWindow::AddTab(const MainWindowViewModel::DocumentPtr& document, int index) {
    auto* page = new QueryDocumentView;
    page->SetDocument(document);
    // The caption lambda holds only a weak pointer, so its connection never keeps a closed
    // document alive.
    std::weak_ptr<viewmodels::QueryDocumentViewModel> weak = document;
    // Inserting a tab can change the current index. syncing_ keeps that change from reaching the
    // view model as a selection.
    syncing_ = true;
    const int at = tabs_->insertTab(index, page, QString());
    syncing_ = false;
    // The caption is the title, with an hourglass while the document runs.
    auto caption = [this, page, weak] {
        auto d = weak.lock();
        if (!d) {
            return;
        }
        QString text = d->Title();
        // Each & is doubled so Qt shows it instead of treating it as a mnemonic: "A&B" becomes
        // "A&&B" and displays as A&B.
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        if (d->IsRunning()) {
            text += QStringLiteral("  \u23F3");
        }
        // The tab is looked up by page each time, because its index shifts as other tabs are added
        // and removed.
        tabs_->setTabText(tabs_->indexOf(page), text);
    };
    caption();
    // The page is the connection's context, so caption updates stop once the page is deleted.
    connect(document.get(), &mvvm::ObservableObject::propertyChanged, page,
            [caption](const char* name) {
                if (std::strcmp(name, "Title") == 0 || std::strcmp(name, "IsRunning") == 0) {
                    caption();
                }
            });
    // The close button closes its own document, wherever its tab is.
    auto* close = new QToolButton;
    close->setText(QStringLiteral("\u2715"));
    close->setAutoRaise(true);
    auto* vm = vm_.get();
    // The parameter is the document's address as an integer. The close button therefore targets
    // its own document, not the selected one.
    const auto parameter = QVariant::fromValue(reinterpret_cast<quintptr>(document.get()));
    connect(close, &QToolButton::clicked, this,
            [vm, parameter] { vm->CloseDocumentCommand()->execute(parameter); });
    tabs_->tabBar()->setTabButton(at, QTabBar::RightSide, close);
    // The new tab may be the selected document, so the current tab is brought in line with the
    // selection.
    SyncSelectedTab();
}

void MainWindow::SyncSelectedTab() {
    // The tab index is the selected document's position in Documents. It is applied only while the
    // tabs hold that index and it differs from the current one.
    const int index = vm_->Documents().indexOf(vm_->SelectedDocument());
    if (index >= 0 && index < tabs_->count() && tabs_->currentIndex() != index) {
        syncing_ = true;
        tabs_->setCurrentIndex(index);
        syncing_ = false;
    }
}

void MainWindow::SyncStatus() {
    // Returns early until SetViewModel has created the labels, because resize events can arrive
    // before then.
    if (!status_) {
        return;
    }
    // The window's width, not the label's: the status bar lays out after this.
    const int room = std::max(40, width() - connection_name_->sizeHint().width() - 48);
    status_->setText(status_->fontMetrics().elidedText(vm_->Status(), Qt::ElideRight, room));
    // The tooltip keeps the full status text when the label shows it cut short.
    status_->setToolTip(vm_->Status());
    connection_name_->setText(vm_->SelectedDocument() ? vm_->SelectedDocument()->ConnectionName()
                                                      : QString());
}

void MainWindow::OnTreeDoubleClicked() {
    // A double click acts only when the view model reports that Select Top is possible.
    if (vm_ && vm_->CanSelectTop()) {
        vm_->SelectTopCommand()->execute();
    }
}

void MainWindow::OnCopyName() {
    if (vm_ && vm_->SelectedNode()) {
        if (auto* clipboard = QApplication::clipboard()) {
            clipboard->setText(vm_->SelectedNode()->Name());
        }
    }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The window width changed, so the status text is elided again to fit.
    SyncStatus();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The close is accepted once the confirm sequence has set closing_, or when there is no view
    // model. Every other close is refused and handed to CloseSequenceAsync.
    if (closing_ || !vm_) {
        event->accept();
        return;
    }
    event->ignore();
    // While a confirmation is already open, further close attempts are simply ignored.
    if (confirming_) {
        return;
    }
    mvvm::spawn(CloseSequenceAsync());
}

QCoro::Task<> MainWindow::CloseSequenceAsync() {
    // The window can be destroyed during any await, so it is checked through this pointer after
    // each one.
    QPointer<MainWindow> self(this);
    // Unsaved edits are asked about first; No keeps the window and them.
    confirming_ = true;
    bool close = false;
    try {
        // An exception leaves close false, so the window stays open.
        close = co_await vm_->ConfirmCloseAsync();
    } catch (...) {
        // Without an answer nothing is dropped.
    }
    if (!self) {
        co_return;
    }
    confirming_ = false;
    if (!close) {
        co_return;
    }
    // Set before shutting down, so that the queued close() below is accepted by closeEvent.
    closing_ = true;
    auto& settings = vm_->Host().Settings;
    // The saved size never goes below 800 by 500, the window's minimum size.
    settings.WindowWidth = std::max(800, width());
    settings.WindowHeight = std::max(500, height());
    try {
        // When ShutdownOverride is set, it replaces the view model's ShutdownAsync.
        if (ShutdownOverride) {
            co_await ShutdownOverride();
        } else {
            co_await vm_->ShutdownAsync();
        }
    } catch (...) {
        // The window closes whatever the shutdown ran into.
    }
    // Queued: when nothing above had to wait, this still runs inside the
    // close event that started it, and Qt drops a close() nested in one.
    if (self) {
        QMetaObject::invokeMethod(self.data(), &QWidget::close, Qt::QueuedConnection);
    }
}

// ---- the selected document's commands --------------------------------------

mvvm::Command* MainWindow::DocumentCommand(viewmodels::QueryDocumentViewModel& document,
                                                       DocumentAction which) {
    // Maps an action to the document's matching command. Any value outside these cases gives a
    // null command.
    switch (which) {
    case DocumentAction::RunSelection:
        return document.RunSelectionCommand();
    case DocumentAction::Run:
        return document.RunCommand();
    case DocumentAction::Cancel:
        return document.CancelCommand();
    case DocumentAction::Format:
        return document.FormatCommand();
    case DocumentAction::History:
        return document.HistoryCommand();
    case DocumentAction::Export:
        return document.ExportCommand();
    }
    return nullptr;
}

void MainWindow::BindDocument(QAction* action, DocumentAction which) {
    // The action is recorded so RebindDocumentActions can update it, and it stays disabled until
    // that runs.
    document_actions_.emplace_back(action, which);
    connect(action, &QAction::triggered, this, [this, which] { RunDocumentCommand(which); });
    action->setEnabled(false);
}

void MainWindow::RunDocumentCommand(DocumentAction which) {
    // The command is looked up on whatever document is selected at the moment the action fires. It
    // runs only if it can execute right now.
    const auto document = vm_ ? vm_->SelectedDocument() : nullptr;
    Command* command = document ? DocumentCommand(*document, which) : nullptr;
    if (command && command->canExecute()) {
        command->execute();
    }
}

void MainWindow::RebindDocumentActions() {
    // Drops the enabled-state links that were made to the previously selected document's commands.
    for (const auto& link : document_links_) {
        disconnect(link);
    }
    document_links_.clear();
    const auto document = vm_->SelectedDocument();
    for (const auto& [action, which] : document_actions_) {
        // Entries that hold no action are skipped.
        if (!action) {
            continue;
        }
        Command* command = document ? DocumentCommand(*document, which) : nullptr;
        // With no selected document, every document action ends up disabled.
        action->setEnabled(command && command->canExecute());
        if (command) {
            QPointer<QAction> target = action;
            // The action is held through a QPointer because the command's signal can still fire
            // after the action has been deleted.
            document_links_.push_back(connect(command, &Command::canExecuteChanged, this, [target, command] {
                if (target) {
                    target->setEnabled(command->canExecute());
                }
            }));
        }
    }
}

QIcon MainWindow::GlyphIcon(const QString& glyph, const QColor& color) {
    // Draws the glyph at pixel size 24, centred on a transparent 32-by-32 pixmap in the given
    // colour, and wraps that pixmap in an icon.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font = painter.font();
    font.setPixelSize(24);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, glyph);
    return QIcon(pixmap);
}

} // namespace dorvane::desktop::views
