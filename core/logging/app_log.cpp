#include "core/logging/app_log.hpp"

#include "core/logging/file_logger_provider.hpp"
#include "core/logging/logger_factory.hpp"

#include <mutex>

namespace dorvane::core::logging {

namespace {

struct Current {
    std::mutex Mutex;
    std::shared_ptr<ILoggerFactory> Factory = std::make_shared<LoggerFactory>();
    std::shared_ptr<FileLoggerProvider> File;
};

Current& State() {
    static Current current;
    return current;
}

} // namespace

std::shared_ptr<ILoggerFactory> AppLog::Factory() {
    Current& s = State();
    const std::lock_guard lock(s.Mutex);
    return s.Factory;
}

void AppLog::Initialize(const std::filesystem::path& root, LogLevel minimum) {
    auto provider = std::make_shared<FileLoggerProvider>(root / "logs", minimum);
    auto factory =
        std::make_shared<LoggerFactory>(minimum, std::vector<std::shared_ptr<ILoggerProvider>>{provider});
    Current& s = State();
    const std::lock_guard lock(s.Mutex);
    s.Factory = std::move(factory);
    s.File = std::move(provider);
}

std::optional<std::string> AppLog::Problem() {
    Current& s = State();
    std::shared_ptr<FileLoggerProvider> file;
    {
        const std::lock_guard lock(s.Mutex);
        file = s.File;
    }
    return file ? file->Problem() : std::nullopt;
}

} // namespace dorvane::core::logging
