#include "core/persistence/atomic_file.hpp"
#include "tests/support/test_support.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using dorvane::core::persistence::AtomicFile;
using dorvane::tests::TempDir;

namespace {

// A settings-like JSON text that is fully determined by its sequence number,
// so any mixture, truncation or stale tail shows as a mismatch. Sizes vary
// from 1 KiB to 65 KiB, so a write spans many pages.
std::string Content(std::uint64_t seq) {
    const std::size_t pad = 1024 + (seq * 7919) % (64 * 1024);
    std::string text =
        "{\r\n  \"Seq\": " + std::to_string(seq) + ",\r\n  \"Theme\": \"System\",\r\n  \"Pad\": \"";
    text.append(pad, static_cast<char>('a' + seq % 26));
    text += "\",\r\n  \"Size\": " + std::to_string(pad) + "\r\n}";
    return text;
}

// The sequence number of a complete content, or nullopt for anything else.
std::optional<std::uint64_t> SeqOf(const std::string& text) {
    constexpr std::string_view key = "{\r\n  \"Seq\": ";
    if (!text.starts_with(key)) {
        return std::nullopt;
    }
    const std::size_t end = text.find(',', key.size());
    if (end == std::string::npos || end == key.size() || end - key.size() > 19) {
        return std::nullopt;
    }
    const std::uint64_t seq = std::stoull(text.substr(key.size(), end - key.size()));
    return text == Content(seq) ? std::optional(seq) : std::nullopt;
}

// Writes first, first + 1, ... until killed. Returns once the child runs, so
// the kill delay does not include the fork.
pid_t StartWriter(const fs::path& target, std::uint64_t first) {
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) {
            ::_exit(4);
        }
        try {
            for (std::uint64_t seq = first;; ++seq) {
                AtomicFile::WriteAllText(target, Content(seq));
            }
        } catch (...) {
            ::_exit(3);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    if (pid > 0 && ::read(ready[0], &byte, 1) != 1) {
        ::close(ready[0]);
        return -1;
    }
    ::close(ready[0]);
    return pid;
}

void KillAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself (a write failed), status " << status;
}

} // namespace

TEST(AtomicFileCrashTest, KilledWriterLeavesAWholeEarlierOrNextContent) {
    TempDir dir;
    const fs::path target = dir / "settings.json";
    const fs::path tmp = dir / "settings.json.tmp";

    for (std::uint64_t seq = 1; seq <= 5; ++seq) {
        AtomicFile::WriteAllText(target, Content(seq));
    }
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Kill moments are spread over the first few writes of each writer. The
    // window follows how fast writes are right now (the disk is shared): it
    // widens after a kill that found no new content and narrows after one
    // that did, so about half the kills land past a finished write.
    std::int64_t window_us = 2000;
    const auto next_delay = [&] { return std::uniform_int_distribution<std::int64_t>(0, window_us)(rng); };
    const auto adapt = [&](bool progressed) {
        window_us = progressed ? std::max<std::int64_t>(200, window_us * 9 / 10)
                               : std::min<std::int64_t>(40'000, window_us * 5 / 4);
    };

    // Replacing an existing file.
    std::uint64_t last = 5;
    int advanced = 0;
    int stale_tmp = 0;
    constexpr int kReplaceKills = 250;
    for (int i = 0; i < kReplaceKills; ++i) {
        const pid_t pid = StartWriter(target, last + 1);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(next_delay()));
        KillAndReap(pid);

        ASSERT_TRUE(fs::exists(target)) << "kill " << i << ": the target disappeared";
        const std::optional<std::uint64_t> seq = SeqOf(dorvane::tests::ReadFile(target));
        ASSERT_TRUE(seq.has_value()) << "kill " << i << ": the target holds a mixture or a partial text";
        ASSERT_GE(*seq, last) << "kill " << i << ": an older content came back";
        advanced += *seq > last ? 1 : 0;
        adapt(*seq > last);
        stale_tmp += fs::exists(tmp) ? 1 : 0;
        last = *seq;
    }

    // Creating a file that does not exist yet (the no-replace move).
    constexpr int kCreateKills = 100;
    int created = 0;
    for (int i = 0; i < kCreateKills; ++i) {
        fs::remove(target);
        const pid_t pid = StartWriter(target, last + 1);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(next_delay()));
        KillAndReap(pid);
        adapt(fs::exists(target));
        if (!fs::exists(target)) {
            continue; // killed before the first move: nothing, which is whole too
        }
        const std::optional<std::uint64_t> seq = SeqOf(dorvane::tests::ReadFile(target));
        ASSERT_TRUE(seq.has_value()) << "create kill " << i << ": the new target is partial";
        ASSERT_GT(*seq, last);
        last = *seq;
        ++created;
    }

    // Most kills must land after some writes, or the test proved nothing.
    EXPECT_GT(advanced, kReplaceKills / 10) << stale_tmp << " kills left a temporary file";
    EXPECT_GT(created, kCreateKills / 10);

    // A clean write after all that leaves the target and nothing else.
    AtomicFile::WriteAllText(target, Content(last + 1));
    EXPECT_EQ(SeqOf(dorvane::tests::ReadFile(target)), last + 1);
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}
