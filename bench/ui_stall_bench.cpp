// How the window holds up while a big query loads: the main window with one
// query document on a SQLite table of 1,000,000 rows x 8 columns, offscreen.
// For each run it prints the time from Run to the first rows painted in the
// grid, and the longest gap between the ticks of a 10 ms timer on the UI
// thread from Run until the run has ended and settled (target: no gap above
// 50 ms). The second run of each setting replaces a loaded result, so it
// also pays for letting the old rows go.
//
//   QT_QPA_PLATFORM=offscreen dorvane_ui_stall_bench [rows]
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
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace dorvane::desktop;

namespace {

constexpr double kTargetGapMs = 50.0;

bool MakeTable(const std::string& path, long rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        return false;
    }
    const std::string sql =
        "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
        "CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL, code TEXT,"
        " flag INTEGER, note TEXT, stamp TEXT);"
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
        std::to_string(rows) +
        ") INSERT INTO big SELECT x, 'name ' || x, x % 1000, x * 0.25, printf('C%08d', x), x % 2,"
        " CASE WHEN x % 7 = 0 THEN NULL ELSE 'note for row ' || x END, '2024-01-01 12:00:00' FROM c;";
    char* error = nullptr;
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok) {
        std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
        sqlite3_free(error);
    }
    sqlite3_close(db);
    return ok;
}

// Notes the first paint of the grid once it holds rows.
class FirstRows final : public QObject {
public:
    FirstRows(views::ResultGrid* grid, const QElapsedTimer& clock) : grid_(grid), clock_(clock) {}
    double at_ms = -1;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && at_ms < 0 && grid_->resultModel()->rowCount() > 0) {
            at_ms = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
        }
        return QObject::eventFilter(object, event);
    }

private:
    views::ResultGrid* grid_;
    const QElapsedTimer& clock_;
};

struct Figures {
    double first_rows_ms = -1;
    double longest_gap_ms = 0;
    double gap_ended_at_ms = 0;
    double run_ms = 0;
    int rows = 0;
};

Figures MeasureRun(viewmodels::QueryDocumentViewModel& document, views::QueryDocumentView& page) {
    QElapsedTimer clock;
    FirstRows first(page.Grid(), clock);
    page.Grid()->viewport()->installEventFilter(&first);
    Figures figures;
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
    // Until the run has ended and the grid has shown rows, then a little
    // longer for what follows on the event loop.
    double settled_at = -1;
    while (true) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (!document.IsRunning() && first.at_ms >= 0 && settled_at < 0) {
            figures.run_ms = now;
            settled_at = now;
        }
        if (settled_at >= 0 && now - settled_at > 500) {
            break;
        }
        if (now > 300000) {
            std::fprintf(stderr, "run did not end within 300 s\n");
            break;
        }
    }
    ticks.stop();
    page.Grid()->viewport()->removeEventFilter(&first);
    figures.first_rows_ms = first.at_ms;
    figures.rows = page.Grid()->resultModel()->rowCount();
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string db = (dir.path() + QStringLiteral("/big.db")).toStdString();
    std::printf("ui_stall_bench: %ld rows x 8 columns (SQLite), 10 ms UI timer, target gap <= %.0f ms\n", rows,
                kTargetGapMs);
    if (!MakeTable(db, rows)) {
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

    bool met = true;
    // The default row limit first, then every row.
    for (const int max_rows : {host->Settings.MaxRows, static_cast<int>(rows)}) {
        host->Settings.MaxRows = max_rows;
        for (int run = 1; run <= 2; ++run) {
            const Figures f = MeasureRun(*document, *page);
            const bool ok = f.first_rows_ms >= 0 && f.longest_gap_ms <= kTargetGapMs;
            met = met && ok;
            std::printf("  max rows %7d, run %d: %d rows shown; first rows painted after %.0f ms, run ended after "
                        "%.0f ms; longest UI gap %.1f ms (ended at %.0f ms) %s\n",
                        max_rows, run, f.rows, f.first_rows_ms, f.run_ms, f.longest_gap_ms, f.gap_ended_at_ms, ok ? "(ok)" : "(MISSED)");
            std::fflush(stdout);
        }
    }
    std::printf("ui_stall_bench: target %s\n", met ? "met" : "MISSED");
    return 0;
}
