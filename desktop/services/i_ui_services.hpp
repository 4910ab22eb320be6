#pragma once
// What view models may ask of the user interface. View models never create
// windows or pickers themselves, so they run headless against a fake.

#include "core/ssh/host_key_prompt.hpp"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace dorvane::core::query {
struct QueryHistoryItem;
} // namespace dorvane::core::query

namespace dorvane::desktop::viewmodels {
class AboutViewModel;
class ConnectionEditorViewModel;
class TableDesignerViewModel;
} // namespace dorvane::desktop::viewmodels

namespace dorvane::desktop::services {

// One file type of the pickers: shown name and glob patterns ("*.json").
struct FileFilter {
    std::optional<QString> Name;
    QStringList Patterns;
};

// The message window's kinds; any other value shows like Information.
enum class MessageKind {
    Information = 0, // OK
    Error = 1,       // OK
    Warning = 2,     // Yes, No; Enter = No
    Question = 3,    // Yes, No; Enter = Yes
};

// Everything but ConfirmHostKey is called on the UI thread and completes
// there. Coroutine parameters are values: callers need not keep them alive.
class IUiServices {
public:
    virtual ~IUiServices() = default;

    // The window that owns the dialogs (the main window).
    virtual QObject* Owner() const = 0;
    // A Question message; true for Yes.
    virtual QCoro::Task<bool> ConfirmAsync(QString title, QString message) = 0;
    // The chosen local path, or nullopt when cancelled.
    virtual QCoro::Task<std::optional<QString>> OpenFileAsync(QString title,
                                                              std::vector<FileFilter> filters) = 0;
    virtual QCoro::Task<std::optional<QString>>
    SaveFileAsync(QString title, std::optional<QString> suggestedName, std::vector<FileFilter> filters) = 0;
    // The connection and table-designer dialogs; true when saved / applied.
    virtual QCoro::Task<bool>
    EditConnectionAsync(std::shared_ptr<viewmodels::ConnectionEditorViewModel> editor) = 0;
    virtual QCoro::Task<bool>
    DesignTableAsync(std::shared_ptr<viewmodels::TableDesignerViewModel> designer) = 0;
    // The about window as a modal dialog; completes when it closes.
    virtual QCoro::Task<> ShowAboutAsync(std::shared_ptr<viewmodels::AboutViewModel> about) = 0;
    // "Light", "Dark", anything else follows the system.
    virtual void ApplyTheme(std::optional<QString> theme) = 0;
    // Plain text; absent as the empty string.
    virtual QCoro::Task<> SetClipboardTextAsync(std::optional<QString> text) = 0;
    // Blocks the calling worker thread until the user answers (at most the
    // gate's time limit); false on the UI thread, on time-out and at shutdown.
    virtual bool ConfirmHostKey(const dorvane::core::ssh::HostKeyPrompt& prompt) = 0;
    // Asks for a password in a masked box, modal to the owner; nullopt when
    // cancelled, and always when nobody can answer (a scripted run).
    virtual QCoro::Task<std::optional<QString>> AskPasswordAsync(QString title, QString prompt) = 0;
    // Answers every waiting host-key question no and every later one at once
    // (the shutdown: a connecting thread must not hold it up to the limit).
    virtual void CancelHostKeyQuestions() = 0;
    // The message window; true for OK and Yes.
    virtual QCoro::Task<bool> ShowMessageAsync(QString title, QString text, MessageKind kind) = 0;
    // The history window over items (newest first), modal to the owner; the
    // statement picked, or nullopt when it was closed without one.
    virtual QCoro::Task<std::optional<QString>>
    ShowHistoryAsync(std::vector<dorvane::core::query::QueryHistoryItem> items) = 0;
};

} // namespace dorvane::desktop::services
