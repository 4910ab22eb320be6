#include "desktop/views/ui_services.hpp"

#include "core/query/query_history_item.hpp"
#include "desktop/localization/loc.hpp"

#include "desktop/views/about_window.hpp"
#include "desktop/views/connection_window.hpp"
#include "desktop/views/history_window.hpp"
#include "desktop/views/message_window.hpp"
#include "desktop/views/show_dialog_async.hpp"
#include "desktop/views/table_designer_window.hpp"
#include "desktop/views/theme.hpp"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>
#include <iostream>

namespace dorvane::desktop::views {

using services::FileFilter;
using services::HostKeyGate;
using services::MessageKind;
using localization::Loc;

namespace {

// Shows the host-key question on the UI thread. A window gone by now answers
// no at once; a shutdown closes an open question with no.
QCoro::Task<bool> ShowHostKeyQuestionAsync(QPointer<QWidget> owner,
                                           std::shared_ptr<QPointer<HostKeyGate>> gate, QString title,
                                           QString text, MessageKind kind) {
    if (!owner) {
        co_return false;
    }
    auto* window = new MessageWindow(title, text, kind, owner);
    QPointer<MessageWindow> guard(window);
    if (*gate) {
        QObject::connect(gate->data(), &HostKeyGate::shutdownStarted, window, &QDialog::reject);
    }
    const int result = co_await showDialogAsync(window);
    delete guard.data();
    co_return result == QDialog::Accepted;
}

QCoro::Task<std::optional<QString>> RunFileDialogAsync(QFileDialog* dialog) {
    QPointer<QFileDialog> guard(dialog);
    const int result = co_await showDialogAsync(dialog);
    std::optional<QString> path;
    if (guard && result == QDialog::Accepted) {
        const QStringList files = guard->selectedFiles();
        if (!files.isEmpty() && !files.first().isEmpty()) {
            path = files.first();
        }
    }
    delete guard.data();
    co_return path;
}

QFileDialog* NewFileDialog(QWidget* owner, const QString& title, const std::vector<FileFilter>& filters) {
    auto* dialog = new QFileDialog(owner, title);
    // Qt's own dialog: the same on every desktop, and drivable in tests.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    const QStringList names = UiServices::NameFilters(filters);
    if (!names.isEmpty()) {
        dialog->setNameFilters(names);
    }
    return dialog;
}

} // namespace

UiServices::UiServices(QWidget* owner, bool headless, std::chrono::milliseconds hostKeyTimeout)
    : owner_(owner), headless_(headless) {
    auto link = std::make_shared<QPointer<HostKeyGate>>();
    QPointer<QWidget> window(owner);
    host_keys_ = std::make_unique<HostKeyGate>(
        [window, link](QString title, QString text, MessageKind kind) {
            return ShowHostKeyQuestionAsync(window, link, std::move(title), std::move(text), kind);
        },
        hostKeyTimeout, headless);
    *link = host_keys_.get();
}

UiServices::~UiServices() = default;

QObject* UiServices::Owner() const {
    return owner_.data();
}

QCoro::Task<bool> UiServices::ConfirmAsync(QString title, QString message) {
    co_return co_await ShowMessageAsync(std::move(title), std::move(message), MessageKind::Question);
}

QCoro::Task<std::optional<QString>> UiServices::OpenFileAsync(QString title,
                                                              std::vector<FileFilter> filters) {
    auto* dialog = NewFileDialog(owner_, title, filters);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    co_return co_await RunFileDialogAsync(dialog);
}

QCoro::Task<std::optional<QString>> UiServices::SaveFileAsync(QString title,
                                                              std::optional<QString> suggestedName,
                                                              std::vector<FileFilter> filters) {
    auto* dialog = NewFileDialog(owner_, title, filters);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (suggestedName) {
        dialog->selectFile(*suggestedName);
    }
    if (const auto suffix = DefaultSuffix(suggestedName)) {
        dialog->setDefaultSuffix(*suffix);
    }
    co_return co_await RunFileDialogAsync(dialog);
}

QCoro::Task<bool>
UiServices::EditConnectionAsync(std::shared_ptr<viewmodels::ConnectionEditorViewModel> editor) {
    auto* window = new ConnectionWindow(std::move(editor), owner_);
    QPointer<ConnectionWindow> guard(window);
    const int result = co_await showDialogAsync(window);
    delete guard.data();
    co_return result == QDialog::Accepted;
}

QCoro::Task<bool> UiServices::DesignTableAsync(std::shared_ptr<viewmodels::TableDesignerViewModel> designer) {
    auto* window = new TableDesignerWindow(std::move(designer), owner_);
    QPointer<TableDesignerWindow> guard(window);
    const int result = co_await showDialogAsync(window);
    delete guard.data();
    co_return result == QDialog::Accepted;
}

QCoro::Task<> UiServices::ShowAboutAsync(std::shared_ptr<viewmodels::AboutViewModel> about) {
    auto* window = new AboutWindow(std::move(about), owner_);
    QPointer<AboutWindow> guard(window);
    co_await showDialogAsync(window);
    delete guard.data();
}

void UiServices::ApplyTheme(std::optional<QString> theme) {
    Theme::Apply(theme);
}

QCoro::Task<> UiServices::SetClipboardTextAsync(std::optional<QString> text) {
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(text.value_or(QString()));
    }
    co_return;
}

bool UiServices::ConfirmHostKey(const dorvane::core::ssh::HostKeyPrompt& prompt) {
    return host_keys_->Confirm(prompt);
}

void UiServices::CancelHostKeyQuestions() {
    host_keys_->Shutdown();
}

QCoro::Task<bool> UiServices::ShowMessageAsync(QString title, QString text, MessageKind kind) {
    if (headless_) {
        std::cerr << title.toStdString() << ": " << text.toStdString() << std::endl;
        const auto shown = MessageWindow::Normalize(kind);
        co_return shown == MessageKind::Information || shown == MessageKind::Error;
    }
    co_return co_await MessageWindow::ShowAsync(owner_, std::move(title), std::move(text), kind);
}

QCoro::Task<std::optional<QString>> UiServices::AskPasswordAsync(QString title, QString prompt) {
    if (headless_) {
        co_return std::nullopt;
    }
    auto* dialog = new QInputDialog(owner_);
    QPointer<QInputDialog> guard(dialog);
    dialog->setWindowTitle(title);
    dialog->setLabelText(prompt);
    dialog->setTextEchoMode(QLineEdit::Password);
    dialog->setOkButtonText(Loc::T("OkButtonText"));
    dialog->setCancelButtonText(Loc::T("CancelButtonText"));
    // U+25CF for every character, as in the connection window.
    if (auto* edit = dialog->findChild<QLineEdit*>()) {
        edit->setStyleSheet(QStringLiteral("lineedit-password-character: 9679"));
    }
    const int result = co_await showDialogAsync(dialog);
    std::optional<QString> answer;
    if (guard && result == QDialog::Accepted) {
        answer = guard->textValue();
    }
    delete guard.data();
    co_return answer;
}

QCoro::Task<std::optional<QString>>
UiServices::ShowHistoryAsync(std::vector<dorvane::core::query::QueryHistoryItem> items) {
    if (headless_) {
        // A scripted run has nobody to pick.
        co_return std::nullopt;
    }
    co_return co_await HistoryWindow::ShowAsync(owner_, std::move(items));
}

QStringList UiServices::NameFilters(const std::vector<FileFilter>& filters) {
    QStringList names;
    for (const auto& filter : filters) {
        names.append(
            QStringLiteral("%1 (%2)").arg(filter.Name.value_or(QString()), filter.Patterns.join(u' ')));
    }
    return names;
}

std::optional<QString> UiServices::DefaultSuffix(const std::optional<QString>& suggestedName) {
    if (!suggestedName) {
        return std::nullopt;
    }
    const QString& name = *suggestedName;
    const qsizetype slash = name.lastIndexOf(u'/');
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0 || dot < slash) {
        return QString();
    }
    QString suffix = name.mid(dot);
    while (suffix.startsWith(u'.')) {
        suffix.remove(0, 1);
    }
    return suffix;
}

} // namespace dorvane::desktop::views
