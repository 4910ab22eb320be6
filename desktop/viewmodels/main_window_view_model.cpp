// MainWindowViewModel: construction, the selection, the commands' plumbing
// and the window's own settings (theme, language, about). The rest is split
// by what it does: main_window_tree.cpp, main_window_documents.cpp,
// main_window_sessions.cpp, main_window_connection_list.cpp,
// main_window_editors.cpp and main_window_lifetime.cpp.

#include "desktop/viewmodels/main_window_view_model.hpp"

#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/spawn.hpp"
#include "desktop/viewmodels/about_view_model.hpp"
#include "desktop/viewmodels/text_conv.hpp"

#include <utility>

namespace dorvane::desktop::viewmodels {

using localization::Loc;

MainWindowViewModel::MainWindowViewModel(std::shared_ptr<AppHost> host,
                                         std::shared_ptr<services::IUiServices> ui)
    : host_(std::move(host)), ui_(std::move(ui)) {
    InstallHostKeyPrompt();
    status_ = Loc::T("D_Ready");
    ReloadTree();
}

MainWindowViewModel::~MainWindowViewModel() {
    RemoveHostKeyPrompt();
}

// ---- selection -------------------------------------------------------------

void MainWindowViewModel::SetSelectedNode(TreeNodeViewModel::Ptr node) {
    if (node == selected_node_) {
        return;
    }
    for (const char* name : {"SelectedNode", "SelectedConnection", "CanSelectTop"}) {
        emit propertyChanging(name);
    }
    selected_node_ = std::move(node);
    for (const char* name : {"SelectedNode", "SelectedConnection", "CanSelectTop"}) {
        emit propertyChanged(name);
    }
    NotifyNodeCommands();
}

void MainWindowViewModel::NotifyNodeCommands() {
    for (mvvm::Command* command : {DisconnectCommand(), SelectTopCommand()}) {
        command->notifyCanExecuteChanged();
    }
    DeleteConnectionCommand()->notifyCanExecuteChanged();
    NotifyEditorCommands();
}

ConnectionNodeViewModel* MainWindowViewModel::SelectedConnection() const {
    return selected_node_ ? selected_node_->OwningConnection() : nullptr;
}

bool MainWindowViewModel::CanSelectTop() const {
    const auto* object = dynamic_cast<const ObjectNodeViewModel*>(selected_node_.get());
    return object && object->CanSelectTop();
}

void MainWindowViewModel::SetSelectedDocument(DocumentPtr document) {
    if (setField(selected_document_, std::move(document), {"SelectedDocument"})) {
        SaveScriptCommand()->notifyCanExecuteChanged();
        CloseDocumentCommand()->notifyCanExecuteChanged();
    }
}

// ---- commands --------------------------------------------------------------

mvvm::ErrorSink MainWindowViewModel::ErrorWindowSink() {
    std::weak_ptr<services::IUiServices> ui = ui_;
    return [ui](std::exception_ptr error) {
        if (auto services = ui.lock()) {
            mvvm::spawn(services->ShowMessageAsync(Loc::T("D_Error"), MessageOf(error),
                                                   services::MessageKind::Error));
        }
    };
}

mvvm::AsyncCommand* MainWindowViewModel::MakeAsync(std::unique_ptr<mvvm::AsyncCommand>& slot,
                                                   mvvm::AsyncCommand::Body body,
                                                   mvvm::AsyncCommand::Predicate can) {
    if (!slot) {
        slot = std::make_unique<mvvm::AsyncCommand>(std::move(body), std::move(can), ErrorWindowSink(),
                                                    std::weak_ptr<void>(weak_from_this()));
    }
    return slot.get();
}

mvvm::Command* MainWindowViewModel::SetThemeCommand() {
    if (!set_theme_) {
        set_theme_ = std::make_unique<mvvm::RelayCommand>(
            [this](const QVariant& theme) { SetTheme(theme.toString()); }, nullptr, ErrorWindowSink());
    }
    return set_theme_.get();
}

mvvm::Command* MainWindowViewModel::SetLanguageCommand() {
    return MakeAsync(set_language_,
                     [this](QVariant language) { return SetLanguageAsync(language.toString()); });
}

mvvm::Command* MainWindowViewModel::ShowAboutCommand() {
    return MakeAsync(show_about_, [this](QVariant) { return ShowAboutAsync(); });
}

void MainWindowViewModel::SetTheme(const QString& theme) {
    host_->Settings.Theme = theme.toStdString();
    host_->SaveSettings();
    ui_->ApplyTheme(theme);
}

QCoro::Task<> MainWindowViewModel::SetLanguageAsync(QString language) {
    auto self = shared_from_this();
    host_->Settings.Language = language.isEmpty() ? std::optional<std::string>()
                                                  : std::optional<std::string>(language.toStdString());
    host_->SaveSettings();
    Loc::Initialize(language.isEmpty() ? std::optional<QString>() : std::optional<QString>(language));
    ReloadTree();
    RelabelDocuments();
    SetStatus(Loc::T("D_Ready"));
    co_return;
}

QCoro::Task<> MainWindowViewModel::ShowAboutAsync() {
    auto self = shared_from_this();
    co_await ui_->ShowAboutAsync(std::make_shared<AboutViewModel>(FromUtf8(host_->SecretsBackend)));
}

} // namespace dorvane::desktop::viewmodels
