// The delimited-text reader alone on a generated CSV of 1,000,000 rows and 8
// columns (about 85 MB): the whole read of the file into its rows. Goal: well
// under a few seconds, and a peak resident size of at most 4 times the file.
//
// The file is written once, in pieces, before the benchmarks, so the process
// starts the measurement small. PeakRss is the process's high-water mark
// (getrusage), so it includes everything the benchmark binary holds.
//
// The text and its cells are fresh memory, and on virtual machines whose page
// faults are slow, touching it can cost far more than the parse. As in the
// splitter benchmark, the heap is kept warm (freed memory stays with the
// process, as in a program that has read files before), and the ColdHeap
// variant gives all memory back before each read, as a first open does.
#include "bench/bench_csv_file.hpp"
#include "providers/file_tables/csv_reader.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using dorvane::providers::CsvReader;

constexpr int kRows = 1'000'000;

std::filesystem::path MakeFile() {
    const auto path =
        std::filesystem::temp_directory_path() / ("dorvane-bench-" + std::to_string(::getpid()) + ".csv");
    dorvane::bench::WriteBenchCsv(path, kRows);
    return path;
}

double PeakRssMb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB
}

const std::filesystem::path& File() {
    static const std::filesystem::path path = MakeFile();
    return path;
}

void Run(benchmark::State& state, bool cold_heap) {
    const auto& path = File();
    const auto bytes = std::filesystem::file_size(path);
    if (!cold_heap) {
        benchmark::DoNotOptimize(CsvReader::Read(path).RowCount()); // warms the heap
    }
    std::size_t rows = 0;
    for (auto _ : state) {
        if (cold_heap) {
            state.PauseTiming();
            malloc_trim(0);
            state.ResumeTiming();
        }
        const auto table = CsvReader::Read(path);
        rows = table.RowCount();
        benchmark::DoNotOptimize(table.Cell(rows - 1, 7));
    }
    if (rows != kRows + 1) {
        state.SkipWithError("wrong row count");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["FileMB"] = static_cast<double>(bytes) / 1e6;
    state.counters["PeakRssMB"] = PeakRssMb();
    state.counters["PeakRssPerFile"] = PeakRssMb() * (1 << 20) / static_cast<double>(bytes);
}

void BM_CsvRead(benchmark::State& state) {
    Run(state, false);
}
void BM_CsvReadColdHeap(benchmark::State& state) {
    Run(state, true);
}

} // namespace

BENCHMARK(BM_CsvRead)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CsvReadColdHeap)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    // Large blocks from the heap rather than fresh mappings, and no trimming:
    // the warm heap described above.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove(File(), ec);
    return 0;
}
