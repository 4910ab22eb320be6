// The result grid's model over 1,000,000 rows of 8 columns: how long the
// model takes to take a result and to hand the rest of its rows to the view
// (and the longest turn of the event loop meanwhile), how long sorts take by
// column kind, what the model adds to memory, and a paint after jumping to
// the last row. Prints its figures (run offscreen: QT_QPA_PLATFORM=offscreen).
#include "core/query/query_result.hpp"
#include "desktop/views/result_grid.hpp"
#include "desktop/views/result_model.hpp"
#include "desktop/views/result_sort.hpp"

#include <QApplication>
#include <QPixmap>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <string>

using dorvane::core::data::DbRow;
using dorvane::core::data::DbValue;
using dorvane::core::query::QueryResult;

namespace {

// Resident memory in KiB.
long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * 4;
}

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// CPU time of this thread in ms: on a shared, loaded machine it says more
// than the wall clock.
double CpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::shared_ptr<QueryResult> MakeResult(std::size_t rows) {
    auto result = std::make_shared<QueryResult>();
    result->Columns = {"id", "amount", "name", "city", "maybe", "flag", "code", "note"};
    result->Rows.reserve(rows, 8);
    std::mt19937_64 random(42);
    const char* cities[] = {"Lyon", "Łódź", "Zürich", "Oslo", "北京", "Porto", "Genève", "Åre"};
    for (std::size_t i = 0; i < rows; ++i) {
        DbRow values;
        values.reserve(8);
        DbRow* row = &values;
        row->emplace_back(static_cast<std::int64_t>(random() % 1'000'000));
        row->emplace_back(static_cast<double>(random() % 100'000) / 100.0);
        row->emplace_back("customer " + std::to_string(random() % 50'000));
        row->emplace_back(cities[random() % 8]);
        row->push_back(random() % 4 == 0 ? DbValue() : DbValue(static_cast<std::int32_t>(random() % 100)));
        row->emplace_back(random() % 2 == 0);
        row->emplace_back(std::string(1, static_cast<char>('A' + random() % 26)));
        row->emplace_back("");
        result->Rows.push_back(values);
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    constexpr std::size_t kRows = 1'000'000;

    auto start = std::chrono::steady_clock::now();
    double cpu = CpuMs();
    auto result = MakeResult(kRows);
    std::printf("rows built (not the model):       %8.0f ms (cpu %6.0f), %ld MiB resident\n", MsSince(start),
                CpuMs() - cpu, ResidentKiB() / 1024);

    dorvane::desktop::views::ResultGrid grid;
    grid.resize(1200, 700);
    grid.show();
    app.processEvents();
    const long before = ResidentKiB();
    start = std::chrono::steady_clock::now();
    cpu = CpuMs();
    grid.SetResult(result);
    app.processEvents();
    std::printf("grid takes the result (+fit):     %8.1f ms (cpu %6.1f)\n", MsSince(start), CpuMs() - cpu);
    // The rest of the rows reach the view a slice per turn of the event loop.
    int slices = 0;
    double longest = 0;
    start = std::chrono::steady_clock::now();
    while (grid.resultModel()->HasRowsToCome()) {
        const auto turn = std::chrono::steady_clock::now();
        app.processEvents();
        longest = std::max(longest, MsSince(turn));
        ++slices;
    }
    std::printf("the other rows, in %3d turns:     %8.1f ms, the longest turn %.1f ms\n", slices, MsSince(start),
                longest);
    std::printf("memory added by model and grid:   %8ld KiB\n", ResidentKiB() - before);

    start = std::chrono::steady_clock::now();
    cpu = CpuMs();
    grid.scrollToBottom();
    (void)grid.grab();
    std::printf("jump to the last row and paint:   %8.1f ms (cpu %6.1f)\n", MsSince(start), CpuMs() - cpu);

    struct Sort {
        const char* what;
        int column;
    };
    for (const Sort& s : {Sort{"integers", 0}, Sort{"doubles", 1}, Sort{"text", 2}, Sort{"text, 8 values", 3},
                          Sort{"ints with 25% NULL", 4}, Sort{"booleans", 5}}) {
        grid.RowsReset();
        const long mem = ResidentKiB();
        start = std::chrono::steady_clock::now();
        double cpu = CpuMs();
        grid.SortByColumn(s.column);
        const double asc = MsSince(start);
        const double asc_cpu = CpuMs() - cpu;
        start = std::chrono::steady_clock::now();
        cpu = CpuMs();
        grid.SortByColumn(s.column);
        const double desc = MsSince(start);
        const double desc_cpu = CpuMs() - cpu;
        std::printf("sort %-20s asc %7.0f ms (cpu %6.0f), desc %7.0f ms (cpu %6.0f), +%ld KiB kept\n", s.what, asc,
                    asc_cpu, desc, desc_cpu, ResidentKiB() - mem);
    }
    // The order alone, without the view's reaction to the new layout.
    std::vector<std::uint32_t> identity(kRows);
    for (std::uint32_t i = 0; i < kRows; ++i) {
        identity[i] = i;
    }
    for (const Sort& s : {Sort{"integers", 0}, Sort{"text", 2}, Sort{"booleans", 5}}) {
        cpu = CpuMs();
        start = std::chrono::steady_clock::now();
        (void)dorvane::desktop::views::ResultSort::Sort(result->Rows, identity, s.column, Qt::AscendingOrder);
        std::printf("order only, %-16s     %7.0f ms (cpu %6.0f)\n", s.what, MsSince(start), CpuMs() - cpu);
    }

    start = std::chrono::steady_clock::now();
    grid.scrollToTop();
    (void)grid.grab();
    std::printf("paint at the top after the sorts: %8.1f ms\n", MsSince(start));
    return 0;
}
