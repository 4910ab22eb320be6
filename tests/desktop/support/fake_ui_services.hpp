#pragma once
// An IUiServices for headless view-model tests: answers from queues, records
// every call.

#include "core/query/query_history_item.hpp"
#include "desktop/services/i_ui_services.hpp"

#include <QThread>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace dorvane::tests {

class FakeUiServices : public desktop::services::IUiServices {
public:
    using MessageKind = desktop::services::MessageKind;
    using FileFilter = desktop::services::FileFilter;

    struct MessageCall {
        QString Title;
        QString Text;
        MessageKind Kind;
    };
    struct PickerCall {
        bool Save;
        QString Title;
        std::optional<QString> SuggestedName;
        std::vector<FileFilter> Filters;
    };
    struct HostKeyCall {
        dorvane::core::ssh::HostKeyPrompt Prompt;
        QThread* Thread;
    };

    // Answers, taken from the front. An empty queue answers: confirm false,
    // a message true for OK kinds and false for Yes/No kinds, a picker none.
    std::deque<bool> ConfirmAnswers;
    std::deque<bool> MessageAnswers;
    std::deque<std::optional<QString>> OpenPaths;
    std::deque<std::optional<QString>> SavePaths;
    std::function<bool(std::shared_ptr<desktop::viewmodels::ConnectionEditorViewModel>)> OnEditConnection;
    std::function<bool(std::shared_ptr<desktop::viewmodels::TableDesignerViewModel>)> OnDesignTable;
    // Called on the calling (worker) thread; false when unset.
    std::function<bool(const dorvane::core::ssh::HostKeyPrompt&)> OnHostKey;
    // What the password question is answered with, from the front; none
    // (cancel) when empty.
    std::deque<std::optional<QString>> PasswordAnswers;
    // Called by CancelHostKeyQuestions, which also counts.
    std::function<void()> OnCancelHostKeys;
    int HostKeyCancels = 0;
    // What the history window closes with, from the front; none when empty.
    std::deque<std::optional<QString>> HistoryPicks;
    QObject* OwnerObject = nullptr;

    // What was asked.
    std::vector<MessageCall> Confirms;
    std::vector<MessageCall> Messages;
    std::vector<MessageCall> PasswordQuestions; // Kind unused
    std::vector<PickerCall> Pickers;
    std::vector<std::optional<QString>> Themes;
    std::vector<QString> Clipboard;
    int AboutShown = 0;
    // The items each history window was shown.
    std::vector<std::vector<dorvane::core::query::QueryHistoryItem>> HistoryShown;
    std::vector<std::shared_ptr<desktop::viewmodels::AboutViewModel>> AboutModels;

    std::vector<HostKeyCall> HostKeyCalls() const;

    QObject* Owner() const override { return OwnerObject; }
    QCoro::Task<bool> ConfirmAsync(QString title, QString message) override;
    QCoro::Task<std::optional<QString>> OpenFileAsync(QString title,
                                                      std::vector<FileFilter> filters) override;
    QCoro::Task<std::optional<QString>> SaveFileAsync(QString title, std::optional<QString> suggestedName,
                                                      std::vector<FileFilter> filters) override;
    QCoro::Task<bool>
    EditConnectionAsync(std::shared_ptr<desktop::viewmodels::ConnectionEditorViewModel> editor) override;
    QCoro::Task<bool>
    DesignTableAsync(std::shared_ptr<desktop::viewmodels::TableDesignerViewModel> designer) override;
    QCoro::Task<> ShowAboutAsync(std::shared_ptr<desktop::viewmodels::AboutViewModel> about) override;
    void ApplyTheme(std::optional<QString> theme) override { Themes.push_back(std::move(theme)); }
    QCoro::Task<> SetClipboardTextAsync(std::optional<QString> text) override;
    bool ConfirmHostKey(const dorvane::core::ssh::HostKeyPrompt& prompt) override;
    void CancelHostKeyQuestions() override;
    QCoro::Task<bool> ShowMessageAsync(QString title, QString text, MessageKind kind) override;
    QCoro::Task<std::optional<QString>> AskPasswordAsync(QString title, QString prompt) override;
    QCoro::Task<std::optional<QString>>
    ShowHistoryAsync(std::vector<dorvane::core::query::QueryHistoryItem> items) override;

private:
    mutable std::mutex host_key_mutex_;
    std::vector<HostKeyCall> host_key_calls_;
};

} // namespace dorvane::tests
