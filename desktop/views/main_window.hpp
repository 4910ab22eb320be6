#pragma once
// The main window: menus, toolbar, the connection tree, the document tabs
// and the status line, all bound to the MainWindowViewModel.

#include "desktop/viewmodels/main_window_view_model.hpp"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QColor;
class QIcon;
class QLabel;
class QMenu;
class QTabWidget;
class QToolButton;
class QTreeView;

namespace dorvane::desktop::views {

class TreeModel;

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void SetViewModel(std::shared_ptr<viewmodels::MainWindowViewModel> vm);
    const std::shared_ptr<viewmodels::MainWindowViewModel>& ViewModel() const noexcept { return vm_; }

    QTreeView* Tree() const noexcept { return tree_; }
    QTabWidget* Tabs() const noexcept { return tabs_; }

    // Test seam: replaces the view model's ShutdownAsync in the close sequence.
    std::function<QCoro::Task<>()> ShutdownOverride;

protected:
    void closeEvent(QCloseEvent* event) override;
    // The status text is cut to the width it has.
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildMenus();
    void BuildToolbar();
    void Retranslate();
    void Bind(QAction* action, std::function<mvvm::Command*()> command, QVariant parameter = {});
    void AddTab(const viewmodels::MainWindowViewModel::DocumentPtr& document, int index);
    void SyncSelectedTab();
    void SyncStatus();
    void OnTreeDoubleClicked();
    void OnCopyName();
    QCoro::Task<> CloseSequenceAsync();

    // The selected document's commands behind the Query menu, the toolbar
    // and the document keys; unavailable while no document is selected.
    enum class DocumentAction { RunSelection, Run, Cancel, Format, History, Export };
    static mvvm::Command* DocumentCommand(viewmodels::QueryDocumentViewModel& document,
                                                      DocumentAction which);
    void BindDocument(QAction* action, DocumentAction which);
    void RunDocumentCommand(DocumentAction which);
    // Follows the selected document: availability and its commands' changes.
    void RebindDocumentActions();
    static QIcon GlyphIcon(const QString& glyph, const QColor& color);

    std::shared_ptr<viewmodels::MainWindowViewModel> vm_;
    TreeModel* model_ = nullptr;
    QTreeView* tree_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* connection_name_ = nullptr;
    QMenu* tree_menu_ = nullptr;
    bool closing_ = false;
    // The close waits for the answer about unsaved edits.
    bool confirming_ = false;
    bool syncing_ = false;
    std::uint64_t loc_token_ = 0;

    // Every captioned action with its string key, relabelled on a language change.
    struct Caption {
        QPointer<QObject> target;
        const char* key;
        QString prefix;
    };
    std::vector<Caption> captions_;
    // (re)evaluates each bound action's availability
    std::vector<std::function<void()>> refreshers_;

    std::vector<std::pair<QPointer<QAction>, DocumentAction>> document_actions_;
    std::vector<QMetaObject::Connection> document_links_;
};

} // namespace dorvane::desktop::views
