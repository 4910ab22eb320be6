#include "core/data/db_data_reader.hpp"

#include "core/util/errors.hpp"

#include <exception>
#include <string>

namespace dorvane::core::data {

std::size_t DbDataReader::CheckedOrdinal(int ordinal, std::size_t count) {
    if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= count) {
        throw util::ArgumentError("Column index out of range: " + std::to_string(ordinal) + ".", "ordinal");
    }
    return static_cast<std::size_t>(ordinal);
}

std::size_t DbDataReader::ReadRows(std::stop_token token, ResultRows& rows, std::size_t limit,
                                   std::optional<UnreadCell>& unread) {
    std::size_t read = 0;
    const auto width = static_cast<std::size_t>(FieldCount());
    while (read < limit && Read(token)) {
        const ResultRow row = rows.AddRow(width);
        ++read;
        for (std::size_t i = 0; i < width; ++i) {
            try {
                CopyCell(static_cast<int>(i), row);
            } catch (...) {
                MarkUnread(rows, i, unread);
            }
        }
    }
    return read;
}

void DbDataReader::MarkUnread(const ResultRows& rows, std::size_t column, std::optional<UnreadCell>& unread) {
    std::string reason = "unknown error";
    try {
        throw;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
    }
    rows.back().Set(column, DbValue("<" + reason + ">"));
    if (!unread) {
        unread = UnreadCell{rows.size() - 1, column, std::move(reason)};
    }
}

} // namespace dorvane::core::data
