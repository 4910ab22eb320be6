#include "desktop/app/app.hpp"

#include "core/logging/app_log.hpp"
#include "core/persistence/damaged_file.hpp"
#include "core/util/errors.hpp"
#include "desktop/app/automation_runner.hpp"
#include "desktop/app/early_run.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/spawn.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "desktop/viewmodels/text_conv.hpp"
#include "desktop/views/main_window.hpp"
#include "desktop/views/message_window.hpp"
#include "desktop/views/theme.hpp"
#include "desktop/views/ui_services.hpp"
#include "windows-providers/windows_providers.hpp"

#include <QApplication>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>

namespace dorvane::desktop {

namespace {

std::optional<QString> ToQt(const std::optional<std::string>& text) {
    return text ? std::optional<QString>(QString::fromStdString(*text)) : std::nullopt;
}

std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Why the window system could not start, and how to run without one.
std::string NoWindowSystemText(const QString& qt_message) {
    const std::string platform = EnvText("QT_QPA_PLATFORM");
    if (!platform.empty()) {
        return "Cannot start the window system QT_QPA_PLATFORM=" + platform + ": " +
               qt_message.simplified().toStdString();
    }
    const std::string display = EnvText("DISPLAY");
    const std::string wayland = EnvText("WAYLAND_DISPLAY");
    std::string text = "No display found: ";
    if (display.empty() && wayland.empty()) {
        text += "neither DISPLAY nor WAYLAND_DISPLAY is set.";
    } else {
        text += "cannot connect to the display";
        text += display.empty() ? "" : " DISPLAY=" + display;
        text += wayland.empty() ? "" : " WAYLAND_DISPLAY=" + wayland;
        text += ".";
    }
    return text + " To run without a window, set QT_QPA_PLATFORM=offscreen (for example "
                  "QT_QPA_PLATFORM=offscreen dorvane file.db --exit).";
}

// Qt's platform plugin ends the process with qFatal (an abort, exit code
// 134) when it finds no window system. While the application object is being
// built, that is turned into a message and exit code 1; nothing has been
// written yet, so ending at once loses nothing.
std::ostream* startup_err = nullptr;
QtMessageHandler previous_handler = nullptr;

void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && startup_err != nullptr) {
        *startup_err << NoWindowSystemText(message) << std::endl;
        std::fflush(nullptr);
        std::_Exit(1);
    }
    if (previous_handler != nullptr) {
        previous_handler(type, context, message);
    }
}

struct MovedFile {
    std::filesystem::path file;
    std::filesystem::path to;
    std::string reason;
};

QString MovedText(const MovedFile& m) {
    return localization::Loc::F("D_DataFileMovedAside",
                                {viewmodels::FromPath(m.file), m.reason, viewmodels::FromPath(m.to)});
}

// The user's choice for a data file that stops the start: true to move it
// aside and start without it. Asked before the settings (and so the
// language) are known: the system's language.
bool AskToMoveAside(const DataFileError& e) {
    localization::Loc::Initialize(std::nullopt);
    const QString aside = viewmodels::FromPath(e.File.filename()) + QStringLiteral(".damaged-\u2026");
    views::MessageWindow box(localization::Loc::T("D_DataFileTitle"),
                             localization::Loc::F("D_DataFileDamaged", {viewmodels::FromPath(e.File), e.Problem, aside}),
                             services::MessageKind::Warning);
    return box.exec() == QDialog::Accepted;
}

} // namespace

std::pair<int, int> App::WindowSize(const core::settings::AppSettings& settings) {
    // NaN and huge values in a hand-edited file must not reach the cast.
    const auto clamp = [](double value, int minimum) {
        return value >= minimum && value <= 100000 ? static_cast<int>(value)
                                                   : (value > 100000 ? 100000 : minimum);
    };
    return {clamp(settings.WindowWidth, 800), clamp(settings.WindowHeight, 500)};
}

std::shared_ptr<viewmodels::QueryDocumentViewModel> App::OpenStartFile(viewmodels::MainWindowViewModel& vm,
                                                                       services::IUiServices& ui,
                                                                       const CliOptions& options,
                                                                       std::ostream& err, bool& failed) {
    failed = false;
    if (!options.OpenPath) {
        return nullptr;
    }
    try {
        return vm.OpenDatabaseFile(viewmodels::FromPath(*options.OpenPath));
    } catch (const std::exception& e) {
        failed = true;
        err << core::util::CompleteText(e) << std::endl;
        if (!options.HasAutomation()) {
            // Started from a file manager, nobody reads the error stream; a
            // scripted run reports through its exit code instead.
            mvvm::spawn(ui.ShowMessageAsync(
                localization::Loc::T("D_Error"), QString::fromStdString(core::util::InnermostMessage(e)),
                services::MessageKind::Error));
        }
    }
    return nullptr;
}

int App::Run(const CliOptions& options, std::ostream& err) {
    // The command line was parsed already; Qt sees only the program name.
    static char name[] = "dorvane";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    startup_err = &err;
    previous_handler = qInstallMessageHandler(StartupMessageHandler);
    QApplication application(argc, argv);
    qInstallMessageHandler(previous_handler);
    startup_err = nullptr;
    QApplication::setApplicationName(QStringLiteral("Dorvane"));

    // Declared first, so the window and its documents are gone before it
    // waits for statements that nobody took.
    std::unique_ptr<EarlyRun> early;
    std::shared_ptr<viewmodels::MainWindowViewModel> vm;
    std::shared_ptr<views::UiServices> ui;
    std::unique_ptr<views::MainWindow> window;
    // Again for the windowed start; registering replaces by kind.
    windows_providers::WindowsProviders::RegisterAll();
    // Files moved aside while the stores start: shown once the window is up.
    auto moved = std::make_shared<std::vector<MovedFile>>();
    core::persistence::DamagedFile::SetObserver(
        [moved](const std::filesystem::path& file, const std::filesystem::path& to, const std::string& reason) {
            moved->push_back({file, to, reason});
        });
    try {
        std::shared_ptr<AppHost> host;
        for (int attempt = 0; !host; ++attempt) {
            try {
                host = AppHost::CreateDefault();
            } catch (const DataFileError& e) {
                // Nobody answers during a scripted run: the file stays as it is.
                if (options.HasAutomation() || attempt >= 8 || !AskToMoveAside(e)) {
                    const bool stop = !e.Problem.empty() && e.Problem.back() == '.';
                    err << e.File.string() << " cannot be read: " << e.Problem << (stop ? "" : ".")
                        << " The program stops and leaves the file as it is." << std::endl;
                    return 1;
                }
                core::persistence::DamagedFile::MoveAside(e.File, e.Problem);
            }
        }
        // A scripted run's statements start now and read while the window
        // comes up (the window system is known to work by here).
        if (options.HasAutomation()) {
            early = EarlyRun::Start(*host, options);
        }
        localization::Loc::Initialize(ToQt(host->Settings.Language));
        views::Theme::Apply(ToQt(host->Settings.Theme));

        window = std::make_unique<views::MainWindow>();
        // Nobody answers a window during a scripted run: its messages go to
        // the error stream and its questions are answered no.
        ui = std::make_shared<views::UiServices>(window.get(), options.HasAutomation());
        vm = std::make_shared<viewmodels::MainWindowViewModel>(host, ui);
        window->SetViewModel(vm);
        const auto [width, height] = WindowSize(host->Settings);
        window->resize(width, height);
        window->show();

        // Said once: a log that cannot be written (standard error has had
        // it already), and every data file that was moved aside.
        if (const auto problem = core::logging::AppLog::Problem()) {
            vm->SetStatus(localization::Loc::F("D_LogUnwritable", {*problem}));
        }
        if (!moved->empty() && !options.HasAutomation()) {
            QStringList lines;
            for (const auto& m : *moved) {
                lines << MovedText(m);
            }
            mvvm::spawn(views::MessageWindow::ShowAsync(
                window.get(), localization::Loc::T("D_DataFileTitle"), lines.join(QStringLiteral("\n\n")),
                services::MessageKind::Information));
        }
        // Later moves (a file another instance damaged) go to the status line.
        QPointer<views::MainWindow> alive(window.get());
        core::persistence::DamagedFile::SetObserver(
            [alive, vm](const std::filesystem::path& file, const std::filesystem::path& to,
                        const std::string& reason) {
                const QString text = MovedText({file, to, reason});
                QMetaObject::invokeMethod(
                    qApp, [alive, vm, text] {
                        if (alive) {
                            vm->SetStatus(text);
                        }
                    },
                    Qt::QueuedConnection);
            });
        if (host->LegacyPasswordsNotStored) {
            QTimer::singleShot(0, window.get(), [vm] { mvvm::spawn(vm->ShowStartupNoticesAsync()); });
        }
    } catch (const std::exception& e) {
        // The log takes it only when its step was reached; until then it discards.
        core::logging::AppLog::Factory()->CreateLogger("Dorvane.Desktop")->LogCritical(e, "Start-up failed");
        err << core::util::CompleteText(e) << std::endl;
        return 1;
    }

    int failure = 0;
    if (options.OpenPath || options.HasAutomation()) {
        QTimer::singleShot(0, window.get(), [&] {
            bool open_failed = false;
            auto doc = OpenStartFile(*vm, *ui, options, err, open_failed);
            if (open_failed) {
                if (early) {
                    early->Cancel();
                }
                if (options.HasAutomation()) {
                    // The run cannot start without its document: shut down with 1.
                    failure = 1;
                    mvvm::spawn(
                        [](std::shared_ptr<viewmodels::MainWindowViewModel> model) -> QCoro::Task<> {
                            co_await model->ShutdownAsync();
                            QApplication::exit(1);
                        }(vm));
                }
                return;
            }
            if (options.HasAutomation()) {
                mvvm::spawn(
                    [](QWidget* owner, std::shared_ptr<viewmodels::MainWindowViewModel> model,
                       std::shared_ptr<viewmodels::QueryDocumentViewModel> document, CliOptions run,
                       std::ostream& errors, int& result, std::optional<AutomationRunner::Started> started)
                        -> QCoro::Task<> {
                        result =
                            co_await AutomationRunner::RunAsync(owner, std::move(model), std::move(document),
                                                                std::move(run), errors, std::move(started));
                        QApplication::exit(result);
                    }(window.get(), vm, doc, options, err, failure,
                        early ? std::optional(early->Take(vm)) : std::nullopt));
            }
        });
    }
    const int code = QApplication::exec();
    core::persistence::DamagedFile::SetObserver({});
    return failure != 0 ? failure : code;
}

} // namespace dorvane::desktop
