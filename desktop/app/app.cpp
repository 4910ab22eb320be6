#include "desktop/app/app.hpp"

#include "core/logging/app_log.hpp"
#include "core/util/errors.hpp"
#include "desktop/app/app_host.hpp"
#include "desktop/app/automation_runner.hpp"
#include "desktop/viewmodels/mvvm/spawn.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "desktop/views/main_window.hpp"
#include "desktop/views/theme.hpp"
#include "desktop/views/ui_services.hpp"
#include "windows-providers/windows_providers.hpp"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <ostream>

namespace dorvane::desktop {

namespace {

std::optional<QString> ToQt(const std::optional<std::string>& text) {
    return text ? std::optional<QString>(QString::fromStdString(*text)) : std::nullopt;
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
        return vm.OpenDatabaseFile(QString::fromStdString(options.OpenPath->string()));
    } catch (const std::exception& e) {
        failed = true;
        err << core::util::CompleteText(e) << std::endl;
        if (!options.HasAutomation()) {
            // Started from a file manager, nobody reads the error stream; a
            // scripted run reports through its exit code instead.
            viewmodels::mvvm::spawn(ui.ShowMessageAsync(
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
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dorvane"));

    std::shared_ptr<viewmodels::MainWindowViewModel> vm;
    std::shared_ptr<views::UiServices> ui;
    std::unique_ptr<views::MainWindow> window;
    // Again for the windowed start; registering replaces by kind.
    windows_providers::WindowsProviders::RegisterAll();
    try {
        auto host = AppHost::CreateDefault();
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
                if (options.HasAutomation()) {
                    // The run cannot start without its document: shut down with 1.
                    failure = 1;
                    viewmodels::mvvm::spawn(
                        [](std::shared_ptr<viewmodels::MainWindowViewModel> model) -> QCoro::Task<> {
                            co_await model->ShutdownAsync();
                            QApplication::exit(1);
                        }(vm));
                }
                return;
            }
            if (options.HasAutomation()) {
                viewmodels::mvvm::spawn([](QWidget* owner, std::shared_ptr<viewmodels::MainWindowViewModel> model,
                                           std::shared_ptr<viewmodels::QueryDocumentViewModel> document,
                                           CliOptions run, std::ostream& errors, int& result) -> QCoro::Task<> {
                    result = co_await AutomationRunner::RunAsync(owner, std::move(model), std::move(document),
                                                                 std::move(run), errors);
                    QApplication::exit(result);
                }(window.get(), vm, doc, options, err, failure));
            }
        });
    }
    const int code = QApplication::exec();
    return failure != 0 ? failure : code;
}

} // namespace dorvane::desktop
