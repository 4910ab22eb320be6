#pragma once

#include "core/util/date_time.hpp"

#include <optional>
#include <string>

namespace dorvane::core::query {

// One run of a query document, as the history keeps it.
struct QueryHistoryItem {
    util::DateTime ExecutedUtc;                // when the run started (UTC)
    std::optional<std::string> ConnectionName; // display name of the connection
    std::optional<std::string> Sql;            // the trimmed text of the whole run
    bool Succeeded = false;                    // every statement succeeded
    double ElapsedMs = 0;                      // duration of the run, with a fraction

    friend bool operator==(const QueryHistoryItem&, const QueryHistoryItem&) = default;
};

} // namespace dorvane::core::query
