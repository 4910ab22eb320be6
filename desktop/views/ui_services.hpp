#pragma once

#include "desktop/services/host_key_gate.hpp"
#include "desktop/services/i_ui_services.hpp"

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <memory>

namespace dorvane::desktop::views {

// The one IUiServices: dialogs, pickers and message windows modal to the
// main window, the theme, the clipboard and the host-key question. Pickers
// are Qt's own widget dialogs, opened without a nested event loop.
//
// Headless (scripted runs): a message becomes one line "<title>: <text>" on
// the error stream and is answered at once, true for OK kinds and false for
// Yes/No kinds, so nothing is confirmed unattended; host keys are refused
// and passwords are not asked for.
class UiServices final : public services::IUiServices {
public:
    explicit UiServices(QWidget* owner, bool headless = false,
                        std::chrono::milliseconds hostKeyTimeout = services::HostKeyGate::kDefaultTimeout);
    ~UiServices() override;

    QObject* Owner() const override;
    QCoro::Task<bool> ConfirmAsync(QString title, QString message) override;
    QCoro::Task<std::optional<QString>> OpenFileAsync(QString title,
                                                      std::vector<services::FileFilter> filters) override;
    QCoro::Task<std::optional<QString>> SaveFileAsync(QString title, std::optional<QString> suggestedName,
                                                      std::vector<services::FileFilter> filters) override;
    QCoro::Task<bool>
    EditConnectionAsync(std::shared_ptr<viewmodels::ConnectionEditorViewModel> editor) override;
    QCoro::Task<bool> DesignTableAsync(std::shared_ptr<viewmodels::TableDesignerViewModel> designer) override;
    QCoro::Task<> ShowAboutAsync(std::shared_ptr<viewmodels::AboutViewModel> about) override;
    void ApplyTheme(std::optional<QString> theme) override;
    QCoro::Task<> SetClipboardTextAsync(std::optional<QString> text) override;
    bool ConfirmHostKey(const dorvane::core::ssh::HostKeyPrompt& prompt) override;
    void CancelHostKeyQuestions() override;
    QCoro::Task<bool> ShowMessageAsync(QString title, QString text, services::MessageKind kind) override;
    QCoro::Task<std::optional<QString>> AskPasswordAsync(QString title, QString prompt) override;
    QCoro::Task<std::optional<QString>>
    ShowHistoryAsync(std::vector<dorvane::core::query::QueryHistoryItem> items) override;

    services::HostKeyGate& HostKeys() noexcept { return *host_keys_; }
    bool IsHeadless() const noexcept { return headless_; }

    // "Name (p1 p2)" per filter, in order; an absent name as "".
    static QStringList NameFilters(const std::vector<services::FileFilter>& filters);
    // The suggested name's extension without its leading dots ("sql" for
    // "query.sql", "" without one); absent for an absent name.
    static std::optional<QString> DefaultSuffix(const std::optional<QString>& suggestedName);

private:
    QPointer<QWidget> owner_;
    bool headless_;
    std::unique_ptr<services::HostKeyGate> host_keys_;
};

} // namespace dorvane::desktop::views
