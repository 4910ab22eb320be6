// Loading a CSV file into the file-table engine next to the sqlite3 shell's
// ".import --csv" of the same file into ":memory:", in the same run.
//
// The file: 1 000 000 rows of 8 columns, about 85 MB (integers, decimals,
// dates, booleans, UTF-8 text, quoted notes with commas and doubled quotes).
// Each load runs in a fresh child process, as a first open does, and its
// peak resident size is that child's high-water mark. Each time is the best
// of three; the machine may be shared.
// Goals: our load faster than the shell's import; our peak memory below
// 3 x the file size. (The shell streams the file and holds only the
// database; we hold the file's text and its cells until their rows are in,
// giving the text back as the table grows.)
//
//   dorvane_file_table_bench [--rows N] [--keep FILE] [--ours-once]
// --keep reuses (or leaves) the CSV at FILE; --ours-once runs only our load,
// once and in this process, for a profiler.
#include "bench/bench_csv_file.hpp"
#include "core/data/db_value.hpp"
#include "providers/file_tables/file_tables_connection.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void MakeFile(const fs::path& path, long rows) {
    dorvane::bench::WriteBenchCsv(path, rows);
}

struct Run {
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;
};

// Runs body in a child process; its exit code is body's result.
Run InChild(const std::function<int()>& body) {
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 1;
        try {
            code = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "load failed: %s\n", e.what());
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peak_kib = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The best of three runs of each, taken in turns, so that a change in the
// machine's load meets both alike.
std::pair<Run, Run> BestOf3(const std::function<Run()>& first, const std::function<Run()>& second) {
    Run best[2];
    best[0].seconds = best[1].seconds = 1e30;
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 2; ++k) {
            const Run run = k == 0 ? first() : second();
            if (run.status != 0) {
                best[k] = run;
                return {best[0], best[1]};
            }
            if (run.seconds < best[k].seconds) {
                best[k] = run;
            }
        }
    }
    return {best[0], best[1]};
}

int LoadOurs(const fs::path& file, long rows) {
    dorvane::providers::FileTablesConnection connection("Data Source=:memory:", file.string());
    connection.Open({});
    auto command = connection.CreateCommand();
    const std::string table = file.stem().string();
    command->SetCommandText("SELECT count(*), sum(id), count(note) FROM \"" + table + "\"");
    const auto count = command->ExecuteScalar({});
    if (count.ToString() != std::to_string(rows)) {
        std::fprintf(stderr, "our table holds %s rows, not %ld\n", count.ToString().c_str(), rows);
        return 2;
    }
    return 0;
}

int LoadShell(const fs::path& file, long rows) {
    const std::string command = "sqlite3 :memory: \".import --csv '" + file.string() +
                                "' t\" \"select count(*) from t\"";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return 3;
    }
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = ::pclose(pipe);
    if (status != 0 || !read || std::strtol(line, nullptr, 10) != rows) {
        std::fprintf(stderr, "sqlite3 import failed (status %d, count %s)\n", status, line);
        return 4;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    long rows = 1'000'000;
    std::string keep;
    bool ours_once = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            rows = std::atol(argv[++i]);
        } else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
            keep = argv[++i];
        } else if (std::strcmp(argv[i], "--ours-once") == 0) {
            ours_once = true;
        }
    }
    const fs::path file = !keep.empty() ? fs::path(keep)
                                        : fs::temp_directory_path() /
                                              ("dorvane-load-bench-" + std::to_string(::getpid()) + ".csv");
    if (keep.empty() || !fs::exists(file)) {
        MakeFile(file, rows);
    }
    if (ours_once) {
        return LoadOurs(file, rows);
    }
    const double mb = static_cast<double>(fs::file_size(file)) / 1e6;
    std::printf("file-table load: %ld rows x 8 columns, %.1f MB CSV\n", rows, mb);

    const auto [shell, ours] = BestOf3([&] { return InChild([&] { return LoadShell(file, rows); }); },
                                       [&] { return InChild([&] { return LoadOurs(file, rows); }); });
    if (keep.empty()) {
        fs::remove(file);
    }
    if (shell.status != 0 || ours.status != 0) {
        std::printf("FAILED: a load did not finish (sqlite3 %d, ours %d)\n", shell.status, ours.status);
        return 1;
    }
    const double peak_mb = static_cast<double>(ours.peak_kib) * 1024 / 1e6;
    const bool fast = ours.seconds < shell.seconds;
    const bool small = peak_mb < 3 * mb;
    std::printf("  sqlite3 \".import --csv\" into :memory:  %6.2f s\n", shell.seconds);
    std::printf("  FileTablesConnection open           %6.2f s   %s (goal: faster than sqlite3)\n", ours.seconds,
                fast ? "ok" : "MISSED");
    std::printf("  our peak resident size              %6.1f MB = %.2f x the file   %s (goal: below 3 x)\n",
                peak_mb, peak_mb / mb, small ? "ok" : "MISSED");
    return fast && small ? 0 : 2;
}
