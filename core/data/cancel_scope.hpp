#pragma once

#include "core/data/db_command.hpp"

#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

namespace dorvane::core::data {

// Ties a stop token to a cancel action for as long as the scope lives. When
// the token is already stopped the action runs at once. The destructor waits
// for an action running on another thread, so the command it cancels can be
// destroyed right after the scope.
class CancelScope {
public:
    CancelScope(std::stop_token token, std::function<void()> on_cancel) {
        if (token.stop_possible()) {
            callback_.emplace(std::move(token), std::move(on_cancel));
        }
    }
    CancelScope(std::stop_token token, DbCommand& command)
        : CancelScope(std::move(token), [&command] { command.Cancel(); }) {}

    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    std::optional<std::stop_callback<std::function<void()>>> callback_;
};

} // namespace dorvane::core::data
