#pragma once
// The logging abstraction: loggers per category, created by a factory from
// pluggable providers. Callers write
//     log->LogInformation("Started; secrets backend {Backend}", backend);
//     log->LogWarning(error, "Saving settings failed");
// Templates are constant texts; nothing is formatted unless the level is
// enabled.

#include "core/logging/log_level.hpp"
#include "core/logging/message_template.hpp"

#include <array>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace dorvane::core::logging {

// A borrowed callable that produces an event's message text. It refers to a
// lambda of the caller's frame, so it is only valid during the Log call.
class MessageFormatter {
public:
    template <typename F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, MessageFormatter> &&
                 std::is_invocable_r_v<std::string, const F&>)
    MessageFormatter(const F& f) noexcept // NOLINT: implicit on purpose, callers pass lambdas
        : object_(&f), call_([](const void* o) -> std::string { return (*static_cast<const F*>(o))(); }) {}

    std::string operator()() const { return call_(object_); }

private:
    const void* object_;
    std::string (*call_)(const void*);
};

class ILogger {
public:
    virtual ~ILogger() = default;

    virtual bool IsEnabled(LogLevel level) const = 0;

    // Writes one event when IsEnabled(level); only then is the formatter
    // called. The exception, when given, is written after the message.
    virtual void Log(LogLevel level, const std::exception* exception, MessageFormatter formatter) = 0;

    // One pair per level: without and with an attached exception.
    template <typename... Args> void LogTrace(std::string_view message_template, const Args&... args) {
        LogTemplate(LogLevel::Trace, nullptr, message_template, args...);
    }
    template <typename... Args>
    void LogTrace(const std::exception& exception, std::string_view message_template, const Args&... args) {
        LogTemplate(LogLevel::Trace, &exception, message_template, args...);
    }
    template <typename... Args> void LogDebug(std::string_view message_template, const Args&... args) {
        LogTemplate(LogLevel::Debug, nullptr, message_template, args...);
    }
    template <typename... Args>
    void LogDebug(const std::exception& exception, std::string_view message_template, const Args&... args) {
        LogTemplate(LogLevel::Debug, &exception, message_template, args...);
    }
    template <typename... Args> void LogInformation(std::string_view message_template, const Args&... args) {
        LogTemplate(LogLevel::Information, nullptr, message_template, args...);
    }
    template <typename... Args>
    void LogInformation(const std::exception& exception, std::string_view message_template,
                        const Args&... args) {
        LogTemplate(LogLevel::Information, &exception, message_template, args...);
    }
    template <typename... Args> void LogWarning(std::string_view message_template, const Args&... args) {
        LogTemplate(LogLevel::Warning, nullptr, message_template, args...);
    }
    template <typename... Args>
    void LogWarning(const std::exception& exception, std::string_view message_template, const Args&... args) {
        LogTemplate(LogLevel::Warning, &exception, message_template, args...);
    }
    template <typename... Args> void LogError(std::string_view message_template, const Args&... args) {
        LogTemplate(LogLevel::Error, nullptr, message_template, args...);
    }
    template <typename... Args>
    void LogError(const std::exception& exception, std::string_view message_template, const Args&... args) {
        LogTemplate(LogLevel::Error, &exception, message_template, args...);
    }
    template <typename... Args> void LogCritical(std::string_view message_template, const Args&... args) {
        LogTemplate(LogLevel::Critical, nullptr, message_template, args...);
    }
    template <typename... Args>
    void LogCritical(const std::exception& exception, std::string_view message_template,
                     const Args&... args) {
        LogTemplate(LogLevel::Critical, &exception, message_template, args...);
    }

private:
    template <typename... Args>
    void LogTemplate(LogLevel level, const std::exception* exception, std::string_view message_template,
                     const Args&... args) {
        if (!IsEnabled(level)) {
            return;
        }
        Log(level, exception, [&] {
            const std::array<std::string, sizeof...(Args)> texts{ArgumentText(args)...};
            return FormatMessageTemplate(message_template, texts);
        });
    }
};

class ILoggerProvider {
public:
    virtual ~ILoggerProvider() = default;
    virtual std::shared_ptr<ILogger> CreateLogger(std::string_view category) = 0;
};

class ILoggerFactory {
public:
    virtual ~ILoggerFactory() = default;
    virtual std::shared_ptr<ILogger> CreateLogger(std::string_view category) = 0;
};

} // namespace dorvane::core::logging
