#include "core/logging/file_logger_provider.hpp"

#include "core/util/errors.hpp"
#include "core/util/folder.hpp"
#include "core/util/text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace dorvane::core::logging {

namespace util = dorvane::core::util;

namespace {

struct LocalMoment {
    std::tm Fields{};
    int Milliseconds = 0;
};

LocalMoment ToLocal(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(when);
    const auto secs = floor<seconds>(ms);
    LocalMoment m;
    m.Milliseconds = static_cast<int>((ms - secs).count());
    const std::time_t t = static_cast<std::time_t>(secs.time_since_epoch().count());
    if (::localtime_r(&t, &m.Fields) == nullptr) {
        // Only for moments outside what the C library can represent.
        m.Fields = std::tm{};
        m.Fields.tm_year = 70;
        m.Fields.tm_mday = 1;
    }
    return m;
}

bool IsAccessDenied(int err) {
    return err == EACCES || err == EPERM;
}

std::string Describe(const std::filesystem::path& path, int err) {
    return "Cannot write the log file " + path.string() + ": " + std::strerror(err);
}

// One open, one append, one close. O_APPEND puts the whole line at the end
// even when another process appends to the same file; O_NONBLOCK keeps a
// named pipe at the file's name from blocking the caller. Returns the
// failure worth telling the user (access denied); other failures (a deleted
// folder, a full disk) lose the line silently.
std::optional<std::string> AppendLine(const std::filesystem::path& path, std::string_view line) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        if (IsAccessDenied(err)) {
            return Describe(path, err);
        }
        return std::nullopt; // the line is lost
    }
    while (!line.empty()) {
        const ssize_t n = ::write(fd, line.data(), line.size());
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) {
                continue;
            }
            ::close(fd);
            return IsAccessDenied(err) ? std::optional<std::string>(Describe(path, err)) : std::nullopt;
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::nullopt;
}

} // namespace

FileLoggerProvider::FileLoggerProvider(std::filesystem::path folder, LogLevel minimum, Clock clock)
    : folder_(std::move(folder)), minimum_(minimum), clock_(std::move(clock)) {
    try {
        util::CreateFolderChain(folder_);
    } catch (const std::exception& e) {
        // The program runs without its log rather than not at all.
        NoteProblem(std::string("Cannot create the log folder: ") + e.what());
    }
}

void FileLoggerProvider::NoteProblem(const std::string& text) {
    {
        const std::lock_guard lock(problem_mutex_);
        if (problem_) {
            return;
        }
        problem_ = text;
    }
    // Said once, and never through the log itself.
    std::fprintf(stderr, "%s; the program goes on without writing its log.\n", text.c_str());
    std::fflush(stderr);
}

std::optional<std::string> FileLoggerProvider::Problem() const {
    const std::lock_guard lock(problem_mutex_);
    return problem_;
}

std::shared_ptr<ILogger> FileLoggerProvider::CreateLogger(std::string_view category) {
    return std::make_shared<FileLogger>(shared_from_this(), std::string(category));
}

std::chrono::system_clock::time_point FileLoggerProvider::Now() const {
    return clock_ ? clock_() : std::chrono::system_clock::now();
}

std::string FileLoggerProvider::FileName(std::chrono::system_clock::time_point when) {
    const LocalMoment m = ToLocal(when);
    char buf[64];
    std::snprintf(buf, sizeof buf, "dorvane-%04d%02d%02d.log", m.Fields.tm_year + 1900, m.Fields.tm_mon + 1,
                  m.Fields.tm_mday);
    return buf;
}

std::string FileLoggerProvider::FormatTime(std::chrono::system_clock::time_point when) {
    const LocalMoment m = ToLocal(when);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", m.Fields.tm_year + 1900,
                  m.Fields.tm_mon + 1, m.Fields.tm_mday, m.Fields.tm_hour, m.Fields.tm_min, m.Fields.tm_sec,
                  m.Milliseconds);
    return buf;
}

void FileLoggerProvider::Write(std::string_view category, LogLevel level, std::string_view message,
                               const std::exception* exception) {
    std::string line = FormatTime(Now());
    line += " [";
    line += ToText(level);
    line += "] ";
    line += category;
    line += ": ";
    line += message;
    if (exception != nullptr) {
        line += "\r\n";
        line += util::CompleteText(*exception);
    }
    line += "\r\n";
    if (!util::IsValidUtf8(line)) {
        line = util::SanitizeUtf8(line); // the file stays UTF-8 whatever a message carries
    }

    std::optional<std::string> problem;
    {
        const std::lock_guard lock(mutex_);
        problem = AppendLine(folder_ / FileName(Now()), line);
    }
    if (problem) {
        NoteProblem(*problem);
    }
}

FileLoggerProvider::FileLogger::FileLogger(std::shared_ptr<FileLoggerProvider> provider, std::string category)
    : provider_(std::move(provider)), category_(std::move(category)) {}

bool FileLoggerProvider::FileLogger::IsEnabled(LogLevel level) const {
    return level != LogLevel::None && level >= provider_->MinimumLevel();
}

void FileLoggerProvider::FileLogger::Log(LogLevel level, const std::exception* exception,
                                         MessageFormatter formatter) {
    if (!IsEnabled(level)) {
        return;
    }
    provider_->Write(category_, level, formatter(), exception);
}

} // namespace dorvane::core::logging
