// Throughput of the script splitter on a generated 50 MB script, per engine
// flavour. Goal: at least 300 MB/s (bytes of script per second).
//
// The statements are copies, about as large as the script, so a split also
// costs whatever the system charges for fresh pages. glibc hands freed memory
// back to the system or keeps it depending on its history, which made the
// figures depend on the order of the benchmarks. Trimming is therefore off
// (a warm heap, as in a program that has run scripts before), and the
// ColdHeap variant gives all memory back before each split to show the other
// end; on virtual machines with slow page faults the two differ a lot.
#include "core/query/sql_script_splitter.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using dorvane::core::query::SqlScriptSplitter;

enum class Flavour { Standard, SqlServer, MySql };

constexpr std::size_t kScriptBytes = 50u * 1024 * 1024;

// A dump-like script: mostly INSERTs with quoted text (doubled quotes, ";"
// inside literals, non-ASCII text), queries with comments and quoted names,
// and for SQL Server a GO line after every 50 statements.
std::string MakeScript(Flavour flavour) {
    std::string sql;
    sql.reserve(kScriptBytes + 1024);
    const char* note = flavour == Flavour::MySql ? "'don\\'t; stop \\\\ here'" : "'it''s; a note'";
    const char* name = flavour == Flavour::SqlServer ? "[dbo].[Orders]" : "\"orders\"";
    for (unsigned i = 0; sql.size() < kScriptBytes; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 5) {
        case 0:
            sql += "-- batch " + n + "; generated\n";
            [[fallthrough]];
        case 1:
        case 2:
            sql += "INSERT INTO " + std::string(name) + " (id, customer, note, city) VALUES (" + n +
                   ", 'Customer " + n + "', " + note +
                   ", 'Gr\xC3\xB6\xC3\x9F"
                   "e \xE8\xA1\xA8');\n";
            break;
        case 3:
            sql += "SELECT o.id, c.name /* only open; orders */ FROM " + std::string(name) +
                   " o\n  JOIN `customers` c ON c.id = o.customer_id\n WHERE o.id > " + n +
                   " AND o.note LIKE '%;%'\n ORDER BY o.id;\n";
            break;
        default:
            sql += "UPDATE " + std::string(name) + " SET note = " + note +
                   ", total = total * 1.5 - 2 / 3 WHERE id = " + n + ";\n";
            break;
        }
        if (flavour == Flavour::SqlServer && i % 50 == 49) {
            sql += "GO\n";
        }
    }
    return sql;
}

void Run(benchmark::State& state, Flavour flavour, std::optional<std::string_view> separator, bool backslash,
         bool cold_heap = false) {
    const std::string script = MakeScript(flavour);
    std::size_t statements = SqlScriptSplitter::Split(script, separator, backslash).size();
    for (auto _ : state) {
        if (cold_heap) {
            state.PauseTiming();
            malloc_trim(0);
            state.ResumeTiming();
        }
        const auto result = SqlScriptSplitter::Split(script, separator, backslash);
        statements = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
    state.counters["statements"] = static_cast<double>(statements);
}

void BM_SplitStandard(benchmark::State& state) {
    Run(state, Flavour::Standard, std::nullopt, false);
}
void BM_SplitSqlServerWithGo(benchmark::State& state) {
    Run(state, Flavour::SqlServer, "GO", false);
}
void BM_SplitMySqlBackslashes(benchmark::State& state) {
    Run(state, Flavour::MySql, std::nullopt, true);
}
void BM_SplitStandardColdHeap(benchmark::State& state) {
    Run(state, Flavour::Standard, std::nullopt, false, true);
}

} // namespace

BENCHMARK(BM_SplitStandard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitSqlServerWithGo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitMySqlBackslashes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitStandardColdHeap)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
