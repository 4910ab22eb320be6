// The 1.x binary cache reader against payloads that expand: a 32-byte file
// (one array claiming 13,000,000 elements, one null run filling them) and the
// largest null run the reader still takes. Each case runs through the whole
// import path (read the file, convert, parse the text) in a fresh child
// process, whose peak resident size is its high-water mark.
// Goals: the 32-byte payload refused in well under a second and 100 MB; the
// largest accepted one read in under a second.
//
//   dorvane_nrbf_bound_bench
#include "core/migration/legacy_binary_importer.hpp"
#include "core/util/errors.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using dorvane::core::migration::LegacyBinaryImporter;

namespace {

void Le(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

// Header, ObjectArray(1, n), ObjectNullMultiple(n), MessageEnd.
std::string NullRun(std::uint32_t n) {
    std::string out;
    out.push_back(0);
    Le(out, 1);
    Le(out, 0xFFFFFFFF);
    Le(out, 1);
    Le(out, 0);
    out.push_back(16);
    Le(out, 1);
    Le(out, n);
    out.push_back(14);
    Le(out, n);
    out.push_back(11);
    return out;
}

struct Figures {
    double Seconds = 0;
    long PeakKb = 0;
    int Outcome = 0; // 0 read, 1 refused, 2 other error
};

Figures RunChild(const std::filesystem::path& file) {
    int fds[2];
    if (::pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Figures f;
        const auto start = std::chrono::steady_clock::now();
        try {
            LegacyBinaryImporter::ParseFile(file, {});
        } catch (const dorvane::core::util::InvalidDataError&) {
            f.Outcome = 1;
        } catch (const std::exception&) {
            f.Outcome = 2;
        }
        f.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        f.PeakKb = usage.ru_maxrss;
        [[maybe_unused]] const auto written = ::write(fds[1], &f, sizeof f);
        ::_exit(0);
    }
    ::close(fds[1]);
    Figures f;
    [[maybe_unused]] const auto read = ::read(fds[0], &f, sizeof f);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return f;
}

} // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / ("dorvane-nrbf-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const struct {
        const char* Name;
        std::uint32_t Count;
    } cases[] = {
        {"32-byte payload, 13,000,000 nulls", 13'000'000},
        {"largest accepted, 999,999 nulls", static_cast<std::uint32_t>(LegacyBinaryImporter::kMaxValues - 1)},
    };
    static const char* const kOutcome[] = {"read", "refused", "failed otherwise"};
    int failures = 0;
    for (const auto& c : cases) {
        const auto file = dir / "conn_cache.bin";
        const std::string bytes = NullRun(c.Count);
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const Figures f = RunChild(file);
        std::printf("%-36s %3zu bytes: %-8s in %.3f s, peak %.1f MB\n", c.Name, bytes.size(), kOutcome[f.Outcome],
                    f.Seconds, static_cast<double>(f.PeakKb) / 1024.0);
        const bool expect_refused = c.Count > LegacyBinaryImporter::kMaxValues;
        if ((f.Outcome == 1) != expect_refused || f.Outcome == 2 || f.Seconds >= 1.0 ||
            (expect_refused && f.PeakKb >= 100 * 1024)) {
            ++failures;
        }
    }
    std::filesystem::remove_all(dir);
    std::printf(failures == 0 ? "goals met\n" : "goals NOT met\n");
    return failures == 0 ? 0 : 1;
}
