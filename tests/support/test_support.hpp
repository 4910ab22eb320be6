#pragma once
// Helpers shared by the test binaries.

#include <filesystem>
#include <functional>
#include <string>

namespace dorvane::tests {

// A fresh folder under the system temp folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const noexcept { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes bytes to a file, creating parent folders.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);
// Runs a script on a SQLite file (made when missing), as another program
// would; a failure fails the calling test.
void ExecSqlite(const std::filesystem::path& file, const std::string& script);

// The shared fixture folder (../shared/testdata). Empty when it is missing:
// callers use DORVANE_REQUIRE_CORPUS, which fails under CI=true and skips
// with the reason elsewhere.
std::filesystem::path CorpusDir();
bool RunningUnderCi();

// The value of an environment variable that a live test needs; fails the
// test by name when it is missing.
std::string RequireEnv(const char* name);

// Runs body in a forked child and returns its exit code (-1 when it died
// from a signal). When the tests run as root the child first drops to
// nobody (65534), so a root-owned 0700 folder is closed to it, as a folder
// without write permission is to a normal user; kCannotDropRoot when that
// fails. The body must not return into the test framework.
inline constexpr int kCannotDropRoot = 77;
int RunInUnprivilegedChild(const std::function<int()>& body);

} // namespace dorvane::tests

#define DORVANE_REQUIRE_CORPUS()                                                                          \
    do {                                                                                                  \
        if (::dorvane::tests::CorpusDir().empty()) {                                                      \
            if (::dorvane::tests::RunningUnderCi()) {                                                     \
                FAIL() << "shared fixture folder missing: " DORVANE_SHARED_TESTDATA;                      \
            }                                                                                             \
            GTEST_SKIP() << "shared fixture folder missing: " DORVANE_SHARED_TESTDATA;                    \
        }                                                                                                 \
    } while (0)
