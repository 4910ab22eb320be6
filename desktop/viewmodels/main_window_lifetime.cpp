// MainWindowViewModel: what the start has to say once the window is open,
// and the shutdown.

#include "desktop/viewmodels/main_window_view_model.hpp"

#include "desktop/localization/loc.hpp"
#include "desktop/viewmodels/text_conv.hpp"

#include <QStringList>

#include <utility>

namespace dorvane::desktop::viewmodels {

using localization::Loc;

QCoro::Task<> MainWindowViewModel::ShutdownAsync() {
    auto self = shared_from_this();
    // From here on a tunnel that still opens is refused without a question,
    // and one that waits for an answer gets no now: the disconnects below
    // would otherwise wait for it up to the question's limit.
    if (host_key_prompt_) {
        host_key_prompt_->Active = false;
    }
    ui_->CancelHostKeyQuestions();
    const auto documents = documents_.items();
    for (const auto& document : documents) {
        co_await document->DisposeAsync();
    }
    std::vector<std::shared_ptr<ConnectionNodeViewModel>> nodes;
    for (const auto& group : roots_) {
        for (const auto& child : group->Children()) {
            if (auto node = std::dynamic_pointer_cast<ConnectionNodeViewModel>(child)) {
                nodes.push_back(node);
            }
        }
    }
    for (const auto& node : nodes) {
        // Collapsed first, or the disconnect's reset would open it again.
        node->SetIsExpanded(false);
        co_await node->DisconnectAsync();
    }
    // Nodes that a rebuild dropped may still be closing their sessions.
    const auto discarded = std::exchange(discarded_, {});
    for (const auto& weak : discarded) {
        if (auto node = weak.lock(); node && node->IsConnected()) {
            co_await node->DisconnectAsync();
        }
    }
    RemoveHostKeyPrompt();
    host_->SaveSettings();
    // Whatever could not be saved during the run (the history of a run, the
    // settings just now) is said before the window goes; a scripted run
    // writes it to the error stream.
    const auto failures = host_->TakeWriteFailures();
    if (!failures.empty()) {
        QStringList lines;
        for (const auto& failure : failures) {
            lines << Loc::F("D_NotSaved", {FromUtf8(failure)});
        }
        co_await ui_->ShowMessageAsync(Loc::T("D_Error"), lines.join(QStringLiteral("\n\n")),
                                       services::MessageKind::Error);
    }
}

QCoro::Task<> MainWindowViewModel::ShowStartupNoticesAsync() {
    auto self = shared_from_this();
    if (auto reason = std::exchange(host_->LegacyPasswordsNotStored, std::nullopt)) {
        co_await ShowPasswordsNotStoredAsync(std::move(*reason));
    }
}

QCoro::Task<> MainWindowViewModel::ShowPasswordsNotStoredAsync(std::string reason) {
    co_await ui_->ShowMessageAsync(Loc::T("D_Error"), Loc::F("D_ImportedNoPasswords", {FromUtf8(reason)}),
                                   services::MessageKind::Error);
}

} // namespace dorvane::desktop::viewmodels
