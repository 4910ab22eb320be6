#pragma once

#include "core/logging/logger.hpp"

#include <memory>
#include <vector>

namespace dorvane::core::logging {

// Hands out loggers that pass each event at or above the minimum level to
// every provider's logger for the same category. Without providers its
// loggers discard everything.
class LoggerFactory final : public ILoggerFactory {
public:
    LoggerFactory() = default;
    LoggerFactory(LogLevel minimum, std::vector<std::shared_ptr<ILoggerProvider>> providers);

    std::shared_ptr<ILogger> CreateLogger(std::string_view category) override;

    LogLevel MinimumLevel() const noexcept { return minimum_; }

private:
    LogLevel minimum_ = LogLevel::Information;
    std::vector<std::shared_ptr<ILoggerProvider>> providers_;
};

} // namespace dorvane::core::logging
