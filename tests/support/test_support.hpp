#pragma once
// Helpers shared by the test binaries.

#include <filesystem>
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

// The shared fixture folder (../shared/testdata). Empty when it is missing:
// callers use DORVANE_REQUIRE_CORPUS, which fails under CI=true and skips
// with the reason elsewhere.
std::filesystem::path CorpusDir();
bool RunningUnderCi();

// The value of an environment variable that a live test needs; fails the
// test by name when it is missing.
std::string RequireEnv(const char* name);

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
