#include "core/logging/logger_factory.hpp"

#include <optional>

namespace dorvane::core::logging {

namespace {

class FanOutLogger final : public ILogger {
public:
    FanOutLogger(LogLevel minimum, std::vector<std::shared_ptr<ILogger>> loggers)
        : minimum_(minimum), loggers_(std::move(loggers)) {}

    bool IsEnabled(LogLevel level) const override {
        if (level == LogLevel::None || level < minimum_) {
            return false;
        }
        for (const auto& logger : loggers_) {
            if (logger->IsEnabled(level)) {
                return true;
            }
        }
        return false;
    }

    void Log(LogLevel level, const std::exception* exception, MessageFormatter formatter) override {
        if (level == LogLevel::None || level < minimum_) {
            return;
        }
        // Formatted at most once, however many sinks take the event.
        std::optional<std::string> message;
        const auto once = [&] {
            if (!message) {
                message = formatter();
            }
            return *message;
        };
        for (const auto& logger : loggers_) {
            if (logger->IsEnabled(level)) {
                logger->Log(level, exception, once);
            }
        }
    }

private:
    LogLevel minimum_;
    std::vector<std::shared_ptr<ILogger>> loggers_;
};

} // namespace

LoggerFactory::LoggerFactory(LogLevel minimum, std::vector<std::shared_ptr<ILoggerProvider>> providers)
    : minimum_(minimum), providers_(std::move(providers)) {}

std::shared_ptr<ILogger> LoggerFactory::CreateLogger(std::string_view category) {
    std::vector<std::shared_ptr<ILogger>> loggers;
    loggers.reserve(providers_.size());
    for (const auto& provider : providers_) {
        loggers.push_back(provider->CreateLogger(category));
    }
    return std::make_shared<FanOutLogger>(minimum_, std::move(loggers));
}

} // namespace dorvane::core::logging
