// How the window holds up while a big query loads: the main window with one
// query document on a SQLite table (by default 1,000,000 rows x 8 columns;
// --columns makes a wide one), offscreen. For each run it prints the time
// from Run to the first paint of the grid showing the new result, the time
// until the run has ended, and the longest gap between the ticks of a 10 ms
// timer on the UI thread from Run until the run has ended and settled. The
// second run of each setting replaces a loaded result, so it also pays for
// letting the old rows go.
//
// Every wait is bounded: Run is clicked only once the previous run has
// ended (the Run command available again), and a run that does not start,
// end or paint within --deadline seconds is reported as FAILED, and the
// program exits 1, instead of waiting on.
//
//   QT_QPA_PLATFORM=offscreen dorvane_ui_stall_bench [--rows N] [--columns C]
//       [--runs R] [--db FILE] [--deadline SECONDS] [--target-gap MS]
// --db keeps the generated table in FILE (reused when it exists).
// Row limits: the default one first, then every row, when the default is
// below the row count; otherwise the default only.
#include "desktop/localization/loc.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "desktop/views/main_window.hpp"
#include "desktop/views/query_document_view.hpp"
#include "desktop/views/result_grid.hpp"
#include "desktop/views/result_model.hpp"
#include "desktop/views/ui_services.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace dorvane::desktop;

namespace {

struct Options {
    long rows = 1000000;
    int columns = 8;
    int runs = 2;
    std::string db;
    double deadline_s = 120;
    double target_gap_ms = 50;
};

// The 8-column table of narrow cells, or `columns` columns that cycle
// through integer, real, short text and a sometimes-null integer.
std::string TableSql(long rows, int columns) {
    const std::string series = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                               std::to_string(rows) + ") ";
    if (columns == 8) {
        return "CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL, code TEXT,"
               " flag INTEGER, note TEXT, stamp TEXT);" +
               series +
               "INSERT INTO big SELECT x, 'name ' || x, x % 1000, x * 0.25, printf('C%08d', x), x % 2,"
               " CASE WHEN x % 7 = 0 THEN NULL ELSE 'note for row ' || x END, '2024-01-01 12:00:00' FROM c;";
    }
    std::string create = "CREATE TABLE big (";
    std::string select = "INSERT INTO big SELECT ";
    for (int i = 0; i < columns; ++i) {
        const std::string n = std::to_string(i);
        const char* type[] = {"INTEGER", "REAL", "TEXT", "INTEGER"};
        const std::string value[] = {"x + " + n, "(x + " + n + ") * 0.25", "'t' || (x + " + n + ")",
                                     "CASE WHEN (x + " + n + ") % 7 = 0 THEN NULL ELSE (x + " + n +
                                         ") % 100 END"};
        create += (i ? ", c" : "c") + n + " " + type[i % 4];
        select += (i ? ", " : "") + value[i % 4];
    }
    return create + ");" + series + select + " FROM c;";
}

bool MakeTable(const std::string& path, long rows, int columns) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: cannot open %s\n", path.c_str());
        sqlite3_close(db);
        return false;
    }
    const std::string sql = "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;" + TableSql(rows, columns);
    char* error = nullptr;
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok) {
        std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
        sqlite3_free(error);
    }
    sqlite3_close(db);
    return ok;
}

// Notes the first paint of the grid after its model took a new result that
// holds rows; paints of the previous result do not count.
class FirstRows final : public QObject {
public:
    FirstRows(views::ResultGrid* grid, const QElapsedTimer& clock) : grid_(grid), clock_(clock) {
        reset_ = connect(grid_->resultModel(), &QAbstractItemModel::modelReset, this,
                         [this] { reset_seen_ = true; });
    }
    ~FirstRows() override { disconnect(reset_); }
    double at_ms = -1;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && at_ms < 0 && reset_seen_ &&
            grid_->resultModel()->rowCount() > 0) {
            at_ms = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
        }
        return QObject::eventFilter(object, event);
    }

private:
    views::ResultGrid* grid_;
    const QElapsedTimer& clock_;
    QMetaObject::Connection reset_;
    bool reset_seen_ = false;
};

struct Figures {
    double first_rows_ms = -1;
    double idle_ms = -1; // IsRunning went false
    double run_ms = -1;  // and the Run command is available again
    double longest_gap_ms = 0;
    double gap_ended_at_ms = 0;
    int rows = 0;
    std::string failure;
};

bool RunEnded(viewmodels::QueryDocumentViewModel& document) {
    return !document.IsRunning() && document.RunCommand()->canExecute();
}

// Runs the event loop until done() or the deadline; false at the deadline.
bool SpinUntil(const std::function<bool()>& done, double deadline_s) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (static_cast<double>(waited.elapsed()) > deadline_s * 1000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

Figures MeasureRun(viewmodels::QueryDocumentViewModel& document, views::QueryDocumentView& page,
                   const Options& options) {
    Figures figures;
    char text[160];
    // The previous run (and what it left on the event loop) must be over:
    // a click on a Run that is not available does nothing.
    if (!SpinUntil([&] { return RunEnded(document); }, options.deadline_s)) {
        std::snprintf(text, sizeof text, "the previous run had not ended after %.0f s", options.deadline_s);
        figures.failure = text;
        return figures;
    }

    QElapsedTimer clock;
    FirstRows first(page.Grid(), clock);
    page.Grid()->viewport()->installEventFilter(&first);
    qint64 last_tick = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double gap = static_cast<double>(now - last_tick) / 1e6;
        if (gap > figures.longest_gap_ms) {
            figures.longest_gap_ms = gap;
            figures.gap_ended_at_ms = static_cast<double>(now) / 1e6;
        }
        last_tick = now;
    });

    clock.start();
    ticks.start();
    document.RunCommand()->execute();
    const auto elapsed_ms = [&] { return static_cast<double>(clock.nsecsElapsed()) / 1e6; };
    if (RunEnded(document) && first.at_ms < 0) {
        figures.failure = "Run did not start";
    } else if (!SpinUntil(
                   [&] {
                       if (figures.idle_ms < 0 && !document.IsRunning()) {
                           figures.idle_ms = elapsed_ms();
                       }
                       if (figures.run_ms < 0 && RunEnded(document)) {
                           figures.run_ms = elapsed_ms();
                       }
                       return figures.run_ms >= 0 && first.at_ms >= 0;
                   },
                   options.deadline_s)) {
        std::snprintf(text, sizeof text, "%s after %.0f s",
                      figures.run_ms < 0 ? "the run had not ended" : "no rows painted", options.deadline_s);
        figures.failure = text;
    } else {
        // A little longer, for what the run leaves on the event loop.
        const double settled_at = elapsed_ms();
        SpinUntil([&] { return elapsed_ms() - settled_at > 500; }, options.deadline_s);
    }
    ticks.stop();
    page.Grid()->viewport()->removeEventFilter(&first);
    figures.first_rows_ms = first.at_ms;
    figures.rows = page.Grid()->resultModel()->rowCount();
    return figures;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (std::strcmp(argv[i], "--rows") == 0 && (v = value())) {
            options.rows = std::atol(v);
        } else if (std::strcmp(argv[i], "--columns") == 0 && (v = value())) {
            options.columns = std::atoi(v);
        } else if (std::strcmp(argv[i], "--runs") == 0 && (v = value())) {
            options.runs = std::atoi(v);
        } else if (std::strcmp(argv[i], "--db") == 0 && (v = value())) {
            options.db = v;
        } else if (std::strcmp(argv[i], "--deadline") == 0 && (v = value())) {
            options.deadline_s = std::atof(v);
        } else if (std::strcmp(argv[i], "--target-gap") == 0 && (v = value())) {
            options.target_gap_ms = std::atof(v);
        } else {
            return false;
        }
    }
    return options.rows > 0 && options.columns > 0 && options.runs > 0 && options.deadline_s > 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: dorvane_ui_stall_bench [--rows N] [--columns C] [--runs R] [--db FILE] "
                             "[--deadline SECONDS] [--target-gap MS]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string db =
        options.db.empty() ? (dir.path() + QStringLiteral("/big.db")).toStdString() : options.db;
    std::printf("ui_stall_bench: %ld rows x %d columns (SQLite), 10 ms UI timer, target gap <= %.0f ms\n",
                options.rows, options.columns, options.target_gap_ms);
    if (!QFileInfo::exists(QString::fromStdString(db)) && !MakeTable(db, options.rows, options.columns)) {
        std::remove(db.c_str());
        return 1;
    }

    localization::Loc::Initialize(QStringLiteral("en"));
    auto host = AppHost::Create((dir.path() + QStringLiteral("/data")).toStdString());
    views::MainWindow window;
    auto ui = std::make_shared<views::UiServices>(&window);
    auto vm = std::make_shared<viewmodels::MainWindowViewModel>(host, ui);
    window.SetViewModel(vm);
    window.resize(1280, 800);
    window.show();
    auto document = vm->OpenDatabaseFile(QString::fromStdString(db));
    if (!document) {
        std::fprintf(stderr, "could not open %s\n", db.c_str());
        return 1;
    }
    auto* page = qobject_cast<views::QueryDocumentView*>(window.Tabs()->currentWidget());
    document->SetText(QStringLiteral("SELECT * FROM big"));
    QElapsedTimer warm;
    warm.start();
    while (warm.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    std::vector<int> limits = {host->Settings.MaxRows};
    if (host->Settings.MaxRows < options.rows) {
        limits.push_back(static_cast<int>(options.rows));
    }
    bool met = true;
    bool failed = false;
    for (const int max_rows : limits) {
        host->Settings.MaxRows = max_rows;
        for (int run = 1; run <= options.runs && !failed; ++run) {
            const Figures f = MeasureRun(*document, *page, options);
            if (!f.failure.empty()) {
                std::printf("  max rows %7d, run %d: FAILED: %s\n", max_rows, run, f.failure.c_str());
                std::fprintf(stderr, "max rows %d, run %d: %s\n", max_rows, run, f.failure.c_str());
                failed = true;
                break;
            }
            const bool ok = f.longest_gap_ms <= options.target_gap_ms;
            met = met && ok;
            std::printf(
                "  max rows %7d, run %d: %d rows shown; first rows painted after %.0f ms, run ended after "
                "%.0f ms (IsRunning false after %.0f ms); longest UI gap %.1f ms (ended at %.0f ms) %s\n",
                max_rows, run, f.rows, f.first_rows_ms, f.run_ms, f.idle_ms, f.longest_gap_ms,
                f.gap_ended_at_ms, ok ? "(ok)" : "(MISSED)");
            std::fflush(stdout);
        }
    }
    if (failed) {
        // Let a run that is still going end before the folder goes.
        document->Cancel();
        SpinUntil([&] { return RunEnded(*document); }, 30);
        return 1;
    }
    std::printf("ui_stall_bench: target %s\n", met ? "met" : "MISSED");
    return 0;
}
