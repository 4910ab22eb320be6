#include "tests/desktop/support/fake_ui_services.hpp"

#include "desktop/viewmodels/connection_editor_view_model.hpp"

namespace dorvane::tests {

namespace {
template <class T> std::optional<T> Take(std::deque<T>& queue) {
    if (queue.empty()) {
        return std::nullopt;
    }
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
}
} // namespace

std::vector<FakeUiServices::HostKeyCall> FakeUiServices::HostKeyCalls() const {
    std::lock_guard lock(host_key_mutex_);
    return host_key_calls_;
}

QCoro::Task<bool> FakeUiServices::ConfirmAsync(QString title, QString message) {
    Confirms.push_back({title, message, MessageKind::Question});
    co_return Take(ConfirmAnswers).value_or(false);
}

QCoro::Task<std::optional<QString>> FakeUiServices::OpenFileAsync(QString title,
                                                                  std::vector<FileFilter> filters) {
    Pickers.push_back({false, title, std::nullopt, filters});
    co_return Take(OpenPaths).value_or(std::nullopt);
}

QCoro::Task<std::optional<QString>> FakeUiServices::SaveFileAsync(QString title,
                                                                  std::optional<QString> suggestedName,
                                                                  std::vector<FileFilter> filters) {
    Pickers.push_back({true, title, suggestedName, filters});
    co_return Take(SavePaths).value_or(std::nullopt);
}

QCoro::Task<bool>
FakeUiServices::EditConnectionAsync(std::shared_ptr<desktop::viewmodels::ConnectionEditorViewModel> editor) {
    // As the window does: a Save saves while the dialog is open, and a
    // failed save leaves it open (taken here as cancelled afterwards).
    if (!OnEditConnection || !OnEditConnection(editor)) {
        co_return false;
    }
    co_return co_await editor->SaveAsync();
}

QCoro::Task<bool>
FakeUiServices::DesignTableAsync(std::shared_ptr<desktop::viewmodels::TableDesignerViewModel> designer) {
    co_return OnDesignTable ? OnDesignTable(std::move(designer)) : false;
}

QCoro::Task<> FakeUiServices::ShowAboutAsync(std::shared_ptr<desktop::viewmodels::AboutViewModel> about) {
    ++AboutShown;
    AboutModels.push_back(std::move(about));
    co_return;
}

QCoro::Task<> FakeUiServices::SetClipboardTextAsync(std::optional<QString> text) {
    Clipboard.push_back(text.value_or(QString()));
    co_return;
}

bool FakeUiServices::ConfirmHostKey(const dorvane::core::ssh::HostKeyPrompt& prompt) {
    {
        std::lock_guard lock(host_key_mutex_);
        host_key_calls_.push_back({prompt, QThread::currentThread()});
    }
    return OnHostKey ? OnHostKey(prompt) : false;
}

void FakeUiServices::CancelHostKeyQuestions() {
    ++HostKeyCancels;
    if (OnCancelHostKeys) {
        OnCancelHostKeys();
    }
}

QCoro::Task<bool> FakeUiServices::ShowMessageAsync(QString title, QString text, MessageKind kind) {
    Messages.push_back({title, text, kind});
    const bool ok_kind = kind != MessageKind::Warning && kind != MessageKind::Question;
    co_return Take(MessageAnswers).value_or(ok_kind);
}

QCoro::Task<std::optional<QString>>
FakeUiServices::ShowHistoryAsync(std::vector<dorvane::core::query::QueryHistoryItem> items) {
    HistoryShown.push_back(std::move(items));
    co_return Take(HistoryPicks).value_or(std::nullopt);
}

QCoro::Task<std::optional<QString>> FakeUiServices::AskPasswordAsync(QString title, QString prompt) {
    PasswordQuestions.push_back({std::move(title), std::move(prompt), MessageKind::Question});
    auto answer = Take(PasswordAnswers);
    co_return answer ? *answer : std::nullopt;
}

} // namespace dorvane::tests
