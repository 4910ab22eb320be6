#include "core/util/date_time.hpp"
#include "core/util/errors.hpp"
#include "core/util/file_io.hpp"
#include "core/util/guid.hpp"
#include "tests/support/test_support.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace util = dorvane::core::util;

TEST(ErrorsTest, InnermostAndCompleteTextFollowNestedCauses) {
    try {
        try {
            try {
                throw util::IoError("disk gone");
            } catch (...) {
                std::throw_with_nested(util::InvalidOperationError("save failed"));
            }
        } catch (...) {
            std::throw_with_nested(util::Error("command failed"));
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(util::InnermostMessage(e), "disk gone");
        EXPECT_EQ(util::CompleteText(e), "dorvane::core::util::Error: command failed\n"
                                         "caused by: dorvane::core::util::InvalidOperationError: save failed\n"
                                         "caused by: dorvane::core::util::IoError: disk gone");
        EXPECT_EQ(util::InnermostMessage(std::current_exception()), "disk gone");
    }
    EXPECT_EQ(util::InnermostMessage(util::IoError("only")), "only");
}

TEST(ErrorsTest, ErrnoMapsAccessDeniedApartFromIo) {
    EXPECT_THROW(util::ThrowErrno("x", EACCES), util::AccessDeniedError);
    EXPECT_THROW(util::ThrowErrno("x", EPERM), util::AccessDeniedError);
    try {
        util::ThrowErrno("write a", ENOSPC);
    } catch (const util::IoError& e) {
        EXPECT_EQ(e.ErrorNumber(), ENOSPC);
        EXPECT_NE(std::string(e.what()).find("write a: "), std::string::npos);
    }
}

TEST(FileIoTest, ReadRefusesFoldersAndDecodesByteOrderMarks) {
    dorvane::tests::TempDir dir;
    EXPECT_THROW(util::ReadAllBytes(dir.Path()), util::IoError);
    EXPECT_THROW(util::ReadAllBytes(dir / "missing"), util::IoError);
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBFselect 1", "select 1"},
        {std::string("\xFF\xFE" "s\0\x68\x88", 6), "s\xE8\xA1\xA8"},          // UTF-16LE "s表"
        {std::string("\xFE\xFF\0s\x88\x68", 6), "s\xE8\xA1\xA8"},             // UTF-16BE
        {std::string("\xFF\xFE\0\0s\0\0\0", 8), "s"},                         // UTF-32LE
        {std::string("\0\0\xFE\xFF\0\0\0s", 8), "s"},                         // UTF-32BE
        {"plain \xFF", "plain \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        dorvane::tests::WriteFile(dir / "f.txt", c.bytes);
        EXPECT_EQ(util::ReadAllText(dir / "f.txt"), c.text);
    }
}

TEST(FileIoTest, AnyFileReadsPipesAndRegularFilesUpToTheLimit) {
    // The limit spans more than one read, so the count across reads is checked.
    constexpr std::size_t kLimit = 100000;
    dorvane::tests::TempDir dir;
    EXPECT_THROW(util::ReadAllBytesOfAnyFile(dir.Path(), kLimit), util::IoError);
    EXPECT_THROW(util::ReadAllBytesOfAnyFile(dir / "missing", kLimit), util::IoError);
    const auto through_pipe = [&](std::size_t size) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        std::thread writer([fd = fds[1], size] {
            const std::string bytes(size, 'p');
            std::size_t done = 0;
            while (done < size) {
                const ssize_t n = ::write(fd, bytes.data() + done, size - done);
                if (n <= 0) {
                    break; // the reader gave up: EPIPE
                }
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
        std::string got;
        try {
            got = util::ReadAllBytesOfAnyFile("/dev/fd/" + std::to_string(fds[0]), kLimit);
        } catch (const util::IoError& e) {
            got = e.what();
        }
        ::close(fds[0]);
        writer.join();
        return got;
    };
    const auto from_file = [&](std::size_t size) {
        dorvane::tests::WriteFile(dir / "f.sql", std::string(size, 'p'));
        try {
            return util::ReadAllBytesOfAnyFile(dir / "f.sql", kLimit);
        } catch (const util::IoError& e) {
            return std::string(e.what());
        }
    };
    const std::string too_large = "The file is larger than 100000 bytes: ";
    for (const std::size_t size : {std::size_t{0}, std::size_t{5}, kLimit}) {
        EXPECT_EQ(through_pipe(size), std::string(size, 'p')) << size;
        EXPECT_EQ(from_file(size), std::string(size, 'p')) << size;
    }
    EXPECT_EQ(through_pipe(kLimit + 1).rfind(too_large, 0), 0u);
    EXPECT_EQ(from_file(kLimit + 1), too_large + (dir / "f.sql").string());
}

TEST(GuidTest, NewGuidsAreRandomVersionFour) {
    const auto a = util::Guid::NewGuid();
    const auto b = util::Guid::NewGuid();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.ToStringN().size(), 32u);
    EXPECT_EQ(a.ToStringN()[12], '4');
    EXPECT_EQ(util::Guid::Parse(a.ToString()), a);
    EXPECT_EQ(util::Guid::Parse("{" + a.ToString() + "}"), a);
    EXPECT_FALSE(util::Guid::Parse("xyz").has_value());
}

TEST(DateTimeTest, CivilRoundTripAcrossLeapDaysAndLimits) {
    const util::CivilTime cases[] = {
        {1, 1, 1, 0, 0, 0, 0},          {1970, 1, 1, 0, 0, 0, 0},        {2000, 2, 29, 12, 30, 45, 1234567},
        {2024, 12, 31, 23, 59, 59, 0},  {1900, 3, 1, 0, 0, 0, 0},        {9999, 12, 31, 23, 59, 59, 9999999},
    };
    for (const auto& c : cases) {
        const auto back = util::DateTime::FromCivil(c).ToCivil();
        EXPECT_EQ(back.Year, c.Year);
        EXPECT_EQ(back.Month, c.Month);
        EXPECT_EQ(back.Day, c.Day);
        EXPECT_EQ(back.Hour, c.Hour);
        EXPECT_EQ(back.Second, c.Second);
        EXPECT_EQ(back.FractionTicks, c.FractionTicks);
    }
    EXPECT_EQ(util::DateTime::FromCivil({1970, 1, 1}).Ticks, util::kUnixEpochTicks);
    EXPECT_EQ(util::DateTime::FromCivil({9999, 12, 31, 23, 59, 59, 9999999}).Ticks, util::DateTime::kMaxTicks);
    EXPECT_THROW(util::DateTime::FromCivil({1900, 2, 29}), util::ArgumentError);
    EXPECT_GT(util::DateTime::UtcNow().ToCivil().Year, 2020);
}
