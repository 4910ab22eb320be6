#pragma once

#include "core/logging/logger.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dorvane::core::logging {

// The daily file log: one file per local day, "dorvane-yyyyMMdd.log" in the
// folder, only ever appended to. A line is
//     yyyy-MM-dd HH:mm:ss.fff [Level] Category: message
// followed, when an exception is attached, by CR LF and its complete text,
// and ended by CR LF. Each line costs one open, append and close; no file is
// held open, nothing is buffered. Own it through std::shared_ptr: its loggers
// keep it alive.
class FileLoggerProvider final : public ILoggerProvider,
                                 public std::enable_shared_from_this<FileLoggerProvider> {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    class FileLogger;

    // Creates the folder (0700, with missing parents); a failure is noted
    // (Problem) and every line is then lost.
    // Without a clock the system clock is read. The clock is read from any
    // thread that logs.
    FileLoggerProvider(std::filesystem::path folder, LogLevel minimum, Clock clock = {});

    std::shared_ptr<ILogger> CreateLogger(std::string_view category) override;

    // Appends one line. The time in the line is read before the lock, the
    // file name from a second reading under it, so a line formatted just
    // before midnight lands in the new day's file with the old day's time.
    // Never throws for the file: access denied loses the line and is noted
    // once (standard error and Problem); every other I/O failure (a deleted
    // folder, a full disk) loses the line silently.
    void Write(std::string_view category, LogLevel level, std::string_view message,
               const std::exception* exception);

    // The first reason the log could not be written, when there was one.
    std::optional<std::string> Problem() const;

    const std::filesystem::path& Folder() const noexcept { return folder_; }
    LogLevel MinimumLevel() const noexcept { return minimum_; }

    // "dorvane-yyyyMMdd.log" for the local date of the moment.
    static std::string FileName(std::chrono::system_clock::time_point when);
    // The local time as "yyyy-MM-dd HH:mm:ss.fff" (Gregorian, ":" between
    // the parts, milliseconds truncated).
    static std::string FormatTime(std::chrono::system_clock::time_point when);

private:
    std::chrono::system_clock::time_point Now() const;
    void NoteProblem(const std::string& text);

    std::filesystem::path folder_;
    LogLevel minimum_;
    Clock clock_;
    std::mutex mutex_;
    mutable std::mutex problem_mutex_;
    std::optional<std::string> problem_;
};

class FileLoggerProvider::FileLogger final : public ILogger {
public:
    FileLogger(std::shared_ptr<FileLoggerProvider> provider, std::string category);

    // At or above the provider's minimum, and never None.
    bool IsEnabled(LogLevel level) const override;
    void Log(LogLevel level, const std::exception* exception, MessageFormatter formatter) override;

    const std::string& Category() const noexcept { return category_; }

private:
    std::shared_ptr<FileLoggerProvider> provider_;
    std::string category_;
};

} // namespace dorvane::core::logging
