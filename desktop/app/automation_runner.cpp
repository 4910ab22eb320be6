#include "desktop/app/automation_runner.hpp"

#include "core/export/export_file.hpp"
#include "core/util/errors.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/about_view_model.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "desktop/viewmodels/query_document_view_model.hpp"
#include "desktop/viewmodels/text_conv.hpp"
#include "desktop/views/about_window.hpp"

#include <QBuffer>
#include <QCoroTimer>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>
#include <QPointer>
#include <QScopeGuard>
#include <QWidget>

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <optional>
#include <ostream>
#include <utility>

namespace dorvane::desktop {

namespace {

using namespace std::chrono_literals;

QString ToQt(const std::filesystem::path& path) {
    return viewmodels::FromPath(path);
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Why the run must not write to target: it is the file the run opened (a
// database, or a table file), reached by any name, or it is read-only. The
// run then does nothing at all, so the file keeps every byte.
std::optional<std::string> Refusal(const char* what, const std::optional<std::filesystem::path>& target,
                                   const CliOptions& options) {
    if (!target) {
        return std::nullopt;
    }
    std::string because;
    if (options.OpenPath && SameFile(*target, *options.OpenPath)) {
        because = " is the database this run opened";
    } else if (core::exporting::ExportFile::IsReadOnly(*target)) {
        because = " is read-only";
    } else {
        return std::nullopt;
    }
    return std::string("Refused: ") + what + " " + target->string() + because + ", so nothing was run or exported.";
}

// What a run that exported a result cut at the row limit says.
std::string CutText(const viewmodels::MainWindowViewModel& vm, const CliOptions& options, std::size_t rows) {
    const std::string limit = std::to_string(vm.Host().Settings.MaxRows);
    return "The result was cut at the row limit of " + limit + " rows: " + options.ExportTo->string() +
           " holds its first " + std::to_string(rows) + " rows only. The limit is MaxRows in " +
           vm.Host().SettingsPath.string() + " (0 for none).";
}

int PixelSize(int units, double scaling) {
    const double pixels = std::floor(static_cast<double>(units) * scaling);
    if (!(pixels >= 1)) {
        return 1;
    }
    return pixels >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(pixels);
}

QCoro::Task<> ShowAboutAsync(QWidget* window, const viewmodels::MainWindowViewModel& vm,
                             const CliOptions& options) {
    auto about = std::make_shared<viewmodels::AboutViewModel>(QString::fromStdString(vm.Host().SecretsBackend));
    auto* dialog = new views::AboutWindow(about, window);
    QPointer<views::AboutWindow> guard(dialog);
    dialog->setModal(false);
    dialog->show();
    co_await QCoro::sleepFor(900ms);
    try {
        if (options.Screenshot && guard) {
            AutomationRunner::CaptureWindow(*guard, *options.Screenshot);
        }
    } catch (...) {
        delete guard.data();
        throw;
    }
    delete guard.data();
}

} // namespace

bool AutomationRunner::FileStamp::operator==(const FileStamp& other) const {
    return Inode == other.Inode && Device == other.Device && Modified.tv_sec == other.Modified.tv_sec &&
           Modified.tv_nsec == other.Modified.tv_nsec && Size == other.Size;
}

std::optional<AutomationRunner::FileStamp>
AutomationRunner::FileStamp::Of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return FileStamp{info.st_ino, info.st_dev, info.st_mtim, info.st_size};
}

std::vector<std::string> AutomationRunner::Refusals(const CliOptions& options) {
    std::vector<std::string> refusals;
    for (const auto& refusal : {Refusal("the export file", options.ExportTo, options),
                                Refusal("the screenshot", options.Screenshot, options)}) {
        if (refusal) {
            refusals.push_back(*refusal);
        }
    }
    return refusals;
}

QCoro::Task<int> AutomationRunner::RunAsync(QWidget* window,
                                            std::shared_ptr<viewmodels::MainWindowViewModel> vm,
                                            std::shared_ptr<viewmodels::QueryDocumentViewModel> doc,
                                            CliOptions options, std::ostream& err,
                                            std::optional<Started> early) {
    // Statements started for a step that is not reached must not run on.
    const auto drop_early = qScopeGuard([&early] {
        if (early && early->Run) {
            early->Run->Cancel();
        }
    });
    int code = kOk;
    try {
        if (const auto refusals = Refusals(options); !refusals.empty()) {
            for (const auto& refusal : refusals) {
                err << refusal << std::endl;
            }
            code = kNothingExported;
        } else if (options.About) {
            co_await ShowAboutAsync(window, *vm, options);
        } else if (!doc) {
            code = kNoDocument;
        } else {
            // A file an earlier run left at the path must not pass for this
            // run's export: only a file this run wrote counts.
            // An early run may have written it by now: its stamp from before.
            const std::optional<FileStamp> before =
                early ? early->ExportBefore
                      : (options.ExportTo ? FileStamp::Of(*options.ExportTo) : std::nullopt);
            bool exported_while_reading = false;
            if (options.Sql) {
                const QString sql = QString::fromStdString(*options.Sql);
                doc->ReplaceText(sql);
                // The export is written while the rows are read.
                std::optional<QString> export_to;
                if (options.ExportTo) {
                    export_to = ToQt(*options.ExportTo);
                }
                co_await doc->ExecuteAsync(sql, export_to,
                                           early ? std::exchange(early->Run, nullptr) : nullptr);
                exported_while_reading = export_to.has_value();
                if (const auto& failure = doc->LastRunFailure()) {
                    // The document never reached its data (its file could
                    // not be opened, memory ran out): an error, not a
                    // statement the engine refused.
                    err << "Cannot run the SQL on " << (options.OpenPath ? options.OpenPath->string() : "")
                        << ": " << failure->toStdString() << std::endl;
                    code = kError;
                } else if (!doc->SelectedResult() && options.ExportTo) {
                    code = kNoResult;
                }
            }
            if (options.ExportTo && code == kOk) {
                // The scripted run's export was written while the rows were
                // read, unless there was no SQL to run.
                const bool written = exported_while_reading ? doc->LastRunExported()
                                                            : co_await doc->ExportToAsync(ToQt(*options.ExportTo));
                const auto after = FileStamp::Of(*options.ExportTo);
                // A device or a FIFO (/dev/stdout) has no stamp: there the
                // export's own outcome decides.
                const bool stamped = before || after;
                const bool changed = after && !(before && *before == *after);
                if (!written || (stamped && !changed)) {
                    code = kNothingExported;
                } else if (const auto& selected = doc->SelectedResult(); selected && selected->Result()->Truncated) {
                    err << CutText(*vm, options, selected->Result()->Rows.size()) << std::endl;
                    code = kExportCut;
                }
            }
            if (options.Screenshot) {
                co_await QCoro::sleepFor(1500ms);
                CaptureWindow(*window, *options.Screenshot);
            }
        }
    } catch (const std::exception& e) {
        err << core::util::CompleteText(e) << std::endl;
        code = kError;
    } catch (...) {
        err << "Unknown error" << std::endl;
        code = kError;
    }
    try {
        co_await vm->ShutdownAsync();
    } catch (const std::exception& e) {
        err << core::util::CompleteText(e) << std::endl;
        if (code == kOk) {
            code = kError;
        }
    }
    // A run whose history item or settings could not be saved (the shutdown
    // has said which) did not end well.
    if (code == kOk && vm->Host().WriteFailureCount() > 0) {
        code = kError;
    }
    co_return code;
}

void AutomationRunner::CaptureWindow(QWidget& window, const std::filesystem::path& path) {
    const double scaling = window.devicePixelRatioF();
    const int width = PixelSize(window.width(), scaling);
    const int height = PixelSize(window.height(), scaling);
    QPixmap pixmap = window.grab();
    QImage image = pixmap.toImage();
    if (image.width() != width || image.height() != height) {
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // 96 dpi per layout unit, as dots per metre.
    const int dotsPerMeter = static_cast<int>(std::lround(96.0 * scaling / 0.0254));
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);

    const std::string shown = path.string();
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            throw core::util::IoError("Cannot create the folder of " + shown + ": " + ec.message(), ec.value());
        }
    }
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    QImageWriter writer(&png, "png");
    if (!writer.write(image)) {
        throw core::util::IoError("Cannot write the screenshot " + shown + ": " + writer.errorString().toStdString());
    }
    core::exporting::ExportFile file(path, "the screenshot");
    file.Stream().Write(std::string_view(png.data().constData(), static_cast<std::size_t>(png.data().size())));
    file.Commit();
}

} // namespace dorvane::desktop
