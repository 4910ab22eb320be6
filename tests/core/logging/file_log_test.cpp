#include "core/logging/app_log.hpp"
#include "core/logging/file_logger_provider.hpp"
#include "core/logging/logger_factory.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace logging = dorvane::core::logging;
namespace util = dorvane::core::util;
using dorvane::tests::ReadFile;
using dorvane::tests::TempDir;
using logging::FileLoggerProvider;
using logging::LogLevel;
using Clock = std::chrono::system_clock;
namespace fs = std::filesystem;

namespace probe {
// Counts how often the logger asked for its text.
struct Counted {
    int* Calls;
};
std::string ToText(const Counted& c) {
    ++*c.Calls;
    return "counted";
}
} // namespace probe

namespace {

// Runs in a fixed zone east of UTC, so a logger that formatted UTC instead of
// local time would show the wrong hour and, near midnight, the wrong day.
class FileLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "CST-8", 1);
        ::tzset();
    }
    void TearDown() override {
        if (saved_tz_) {
            ::setenv("TZ", saved_tz_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

    // The moment that reads as this local time at UTC+8.
    static Clock::time_point Local(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
        using namespace std::chrono;
        return sys_days(year(y) / month(mo) / day(d)) + hours(h - 8) + minutes(mi) + seconds(s) +
               milliseconds(ms);
    }

    static std::shared_ptr<FileLoggerProvider> Provider(const fs::path& folder, LogLevel minimum,
                                                        Clock::time_point fixed) {
        return std::make_shared<FileLoggerProvider>(folder, minimum, [fixed] { return fixed; });
    }

    TempDir dir_;

private:
    std::optional<std::string> saved_tz_;
};

// A clock that answers from a list, then repeats the last answer.
class ScriptedClock {
public:
    explicit ScriptedClock(std::vector<Clock::time_point> times) : times_(times.begin(), times.end()) {}
    Clock::time_point operator()() {
        const std::lock_guard lock(mutex_);
        const Clock::time_point t = times_.front();
        if (times_.size() > 1) {
            times_.pop_front();
        }
        return t;
    }

private:
    std::mutex mutex_;
    std::deque<Clock::time_point> times_;
};

std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_F(FileLogTest, WritesTheLineFormatWithExceptionAndBreaksUnchanged) {
    const fs::path folder = dir_ / "logs";
    auto provider = Provider(folder, LogLevel::Information, Local(2024, 3, 5, 7, 8, 9, 45));
    EXPECT_TRUE(fs::is_directory(folder));
    auto log = provider->CreateLogger("Dorvane.Desktop");

    log->LogInformation("Started; secrets backend {Backend}", "Local key file");
    try {
        try {
            throw util::IoError("No space left on device");
        } catch (...) {
            std::throw_with_nested(util::InvalidOperationError("Saving settings failed"));
        }
    } catch (const std::exception& e) {
        log->LogWarning(e, "Saving settings failed");
    }
    log->LogError("two\nlines\r\nand a tab\t");
    provider->CreateLogger("Other")->LogCritical("中文 {Name}", "😀");

    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"dorvane-20240305.log"});
    EXPECT_EQ(
        ReadFile(folder / "dorvane-20240305.log"),
        "2024-03-05 07:08:09.045 [Information] Dorvane.Desktop: Started; secrets backend Local key file\r\n"
        "2024-03-05 07:08:09.045 [Warning] Dorvane.Desktop: Saving settings failed\r\n"
        "dorvane::core::util::InvalidOperationError: Saving settings failed\n"
        "caused by: dorvane::core::util::IoError: No space left on device\r\n"
        "2024-03-05 07:08:09.045 [Error] Dorvane.Desktop: two\nlines\r\nand a tab\t\r\n"
        "2024-03-05 07:08:09.045 [Critical] Other: 中文 😀\r\n");

    struct stat st {};
    ASSERT_EQ(::stat((folder / "dorvane-20240305.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileLogTest, TimeAndFileNameFollowTheLocalCalendar) {
    struct Case {
        Clock::time_point when;
        std::string time;
        std::string file;
    };
    const Case cases[] = {
        {Local(2024, 2, 29, 23, 59, 59, 999), "2024-02-29 23:59:59.999", "dorvane-20240229.log"},
        {Local(2024, 3, 1, 0, 0, 0), "2024-03-01 00:00:00.000", "dorvane-20240301.log"},
        {Local(1999, 12, 31, 12, 0, 5, 7), "1999-12-31 12:00:05.007", "dorvane-19991231.log"},
        // Before 1970: milliseconds still count forward from the second.
        {Local(1969, 12, 31, 23, 59, 59, 250), "1969-12-31 23:59:59.250", "dorvane-19691231.log"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileLoggerProvider::FormatTime(c.when), c.time);
        EXPECT_EQ(FileLoggerProvider::FileName(c.when), c.file);
    }
    // Sub-millisecond parts are cut, not rounded up into the next second.
    EXPECT_EQ(
        FileLoggerProvider::FormatTime(Local(2024, 12, 31, 23, 59, 59, 999) + std::chrono::microseconds(900)),
        "2024-12-31 23:59:59.999");
}

TEST_F(FileLogTest, LineFormattedBeforeMidnightAndAppendedAfterGoesToTheNewDay) {
    const fs::path folder = dir_ / "logs";
    auto clock = std::make_shared<ScriptedClock>(std::vector<Clock::time_point>{
        Local(2024, 6, 30, 23, 59, 58, 0),   // first line: built
        Local(2024, 6, 30, 23, 59, 58, 1),   // first line: file name
        Local(2024, 6, 30, 23, 59, 59, 999), // second line: built before midnight
        Local(2024, 7, 1, 0, 0, 0, 0),       // second line: appended after it
        Local(2024, 7, 1, 0, 0, 1, 500),
    });
    auto provider =
        std::make_shared<FileLoggerProvider>(folder, LogLevel::Trace, [clock] { return (*clock)(); });
    auto log = provider->CreateLogger("Day");
    log->LogInformation("one");
    log->LogInformation("two");
    log->LogInformation("three");

    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"dorvane-20240630.log", "dorvane-20240701.log"}));
    EXPECT_EQ(ReadFile(folder / "dorvane-20240630.log"),
              "2024-06-30 23:59:58.000 [Information] Day: one\r\n");
    EXPECT_EQ(ReadFile(folder / "dorvane-20240701.log"),
              "2024-06-30 23:59:59.999 [Information] Day: two\r\n"
              "2024-07-01 00:00:01.500 [Information] Day: three\r\n");
}

TEST_F(FileLogTest, LevelsBelowTheMinimumAreNeitherFormattedNorWritten) {
    const fs::path folder = dir_ / "logs";
    auto provider = Provider(folder, LogLevel::Information, Local(2024, 1, 2, 3, 4, 5));
    auto log = provider->CreateLogger("Levels");
    int calls = 0;
    const probe::Counted counted{&calls};

    log->LogTrace("trace {A}", counted);
    log->LogDebug("debug {A}", counted);
    log->Log(LogLevel::Debug, nullptr, [&] {
        ++calls;
        return std::string("raw");
    });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(FilesIn(folder).empty());

    log->LogInformation("info {A}", counted);
    EXPECT_EQ(calls, 1);

    // None is never written, whatever the minimum.
    auto all = Provider(dir_ / "all", LogLevel::Trace, Local(2024, 1, 2, 3, 4, 5));
    auto everything = all->CreateLogger("All");
    EXPECT_FALSE(everything->IsEnabled(LogLevel::None));
    everything->Log(LogLevel::None, nullptr, [&] {
        ++calls;
        return std::string("none");
    });
    everything->LogTrace("trace");
    EXPECT_EQ(calls, 1);

    // The factory's own minimum gates a more talkative provider.
    logging::LoggerFactory factory(LogLevel::Warning, {all});
    auto gated = factory.CreateLogger("Gated");
    EXPECT_FALSE(gated->IsEnabled(LogLevel::Information));
    EXPECT_TRUE(gated->IsEnabled(LogLevel::Error));
    gated->LogInformation("hidden {A}", counted);
    gated->LogError("shown {A}", counted);
    EXPECT_EQ(calls, 2);

    EXPECT_EQ(ReadFile(folder / "dorvane-20240102.log"),
              "2024-01-02 03:04:05.000 [Information] Levels: info counted\r\n");
    EXPECT_EQ(ReadFile(dir_ / "all" / "dorvane-20240102.log"),
              "2024-01-02 03:04:05.000 [Trace] All: trace\r\n"
              "2024-01-02 03:04:05.000 [Error] Gated: shown counted\r\n");
}

TEST_F(FileLogTest, ConcurrentWritersNeverInterleaveOrTearLines) {
    const fs::path folder = dir_ / "logs";
    auto provider = Provider(folder, LogLevel::Information, Local(2024, 5, 6, 7, 8, 9, 10));
    constexpr int kThreads = 8;
    constexpr int kLines = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&provider, t] {
            auto log = provider->CreateLogger("T" + std::to_string(t));
            // Long enough that a torn write would show.
            const std::string payload(300 + 37 * t, static_cast<char>('a' + t));
            for (int n = 0; n < kLines; ++n) {
                log->LogInformation("{N} {Payload}", n, payload);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }

    const std::string text = ReadFile(folder / "dorvane-20240506.log");
    std::vector<int> next(kThreads, 0);
    std::size_t pos = 0;
    int total = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "unterminated line at byte " << pos;
        const std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        const std::string prefix = "2024-05-06 07:08:09.010 [Information] T";
        ASSERT_TRUE(line.starts_with(prefix)) << line.substr(0, 80);
        const int t = line[prefix.size()] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 80);
        const std::string expected = prefix + std::to_string(t) + ": " + std::to_string(next[t]) + " " +
                                     std::string(300 + 37 * t, static_cast<char>('a' + t));
        ASSERT_EQ(line, expected);
        ++next[t];
        ++total;
    }
    EXPECT_EQ(total, kThreads * kLines);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(next[t], kLines) << "thread " << t;
    }
}

TEST_F(FileLogTest, DeletedFolderLosesLinesQuietlyAndIsNotRecreated) {
    const fs::path folder = dir_ / "logs";
    auto provider = Provider(folder, LogLevel::Information, Local(2024, 1, 1, 12, 0, 0));
    auto log = provider->CreateLogger("Gone");
    log->LogInformation("kept");
    ASSERT_EQ(FilesIn(folder).size(), 1u);

    fs::remove_all(folder);
    EXPECT_NO_THROW(log->LogInformation("lost"));
    EXPECT_NO_THROW(log->LogError("lost too"));
    EXPECT_FALSE(fs::exists(folder));

    // Another non-access error: the day's file is a folder.
    auto other = Provider(dir_ / "other", LogLevel::Information, Local(2024, 1, 1, 12, 0, 0));
    fs::create_directories(dir_ / "other" / "dorvane-20240101.log");
    EXPECT_NO_THROW(other->CreateLogger("X")->LogInformation("lost"));

    // A named pipe at the day's file name, with nobody reading it: the line
    // is lost at once instead of blocking the caller.
    auto piped = Provider(dir_ / "piped", LogLevel::Information, Local(2024, 1, 1, 12, 0, 0));
    ASSERT_EQ(::mkfifo((dir_ / "piped" / "dorvane-20240101.log").c_str(), 0600), 0);
    auto done = std::async(std::launch::async, [&] { piped->CreateLogger("X")->LogInformation("lost"); });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// A log that cannot be written never stops the program: access denied (a
// read-only folder, a day's file left by another user) loses the line, and
// the reason is kept (and said once on standard error) for the window to show.
TEST_F(FileLogTest, AccessDeniedLosesTheLineAndIsNotedOnce) {
    const fs::path folder = dir_ / "logs";
    auto provider = Provider(folder, LogLevel::Information, Local(2024, 1, 1, 12, 0, 0));
    auto log = provider->CreateLogger("Denied");
    if (::geteuid() != 0) {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const int code = dorvane::tests::RunInUnprivilegedChild([&] {
        try {
            log->LogInformation("denied");
            log->LogCritical("denied again");
        } catch (...) {
            return 1;
        }
        const auto problem = provider->Problem();
        if (!problem || problem->find("Cannot write the log file") == std::string::npos ||
            problem->find("dorvane-20240101.log") == std::string::npos) {
            return 2;
        }
        return 0;
    });
    fs::permissions(folder, fs::perms::owner_all);
    if (code == dorvane::tests::kCannotDropRoot) {
        GTEST_SKIP() << "cannot drop root privileges here";
    }
    EXPECT_EQ(code, 0) << "1: the log call raised, 2: no problem noted";
    EXPECT_TRUE(FilesIn(folder).empty());
}

TEST_F(FileLogTest, AFolderThatCannotBeMadeLeavesAProviderThatLosesEverything) {
    dorvane::tests::WriteFile(dir_ / "blocker", "a file where the folder chain goes");
    std::shared_ptr<FileLoggerProvider> provider;
    ASSERT_NO_THROW(provider = Provider(dir_ / "blocker" / "logs", LogLevel::Information,
                                        Local(2024, 1, 1, 12, 0, 0)));
    EXPECT_NO_THROW(provider->CreateLogger("X")->LogInformation("lost"));
    ASSERT_TRUE(provider->Problem().has_value());
    EXPECT_NE(provider->Problem()->find("log folder"), std::string::npos) << *provider->Problem();
}

// AppLog is process-wide, so this runs in a fresh child process of its own.
TEST(AppLogTest, DiscardsUntilInitializedThenWritesUnderLogs) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const fs::path root = dir.Path();
    const auto check = [](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            std::exit(1);
        }
    };
    EXPECT_EXIT(
        {
            auto early = logging::AppLog::Factory()->CreateLogger("Early");
            early->LogCritical("before initialize");
            check(!early->IsEnabled(LogLevel::Critical), "an uninitialised logger is disabled");
            check(!fs::exists(root / "logs"), "no folder before Initialize");

            logging::AppLog::Initialize(root, LogLevel::Information);
            check(fs::is_directory(root / "logs"), "Initialize creates logs");
            early->LogCritical("still discarded");
            check(fs::is_empty(root / "logs"), "a logger of the replaced factory stays silent");

            auto log = logging::AppLog::Factory()->CreateLogger("Dorvane.Desktop");
            log->LogDebug("hidden");
            log->LogInformation("Started; secrets backend {Backend}", "Local key file");
            const auto files = FilesIn(root / "logs");
            check(files.size() == 1, "one day file");
            const std::string text = ReadFile(root / "logs" / files[0]);
            check(text.size() == 23 + std::string_view(" [Information] Dorvane.Desktop: Started; secrets "
                                                       "backend Local key file\r\n")
                                          .size(),
                  "exactly one line");
            check(
                text.ends_with(" [Information] Dorvane.Desktop: Started; secrets backend Local key file\r\n"),
                "the line");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
