#pragma once
// The forward-only reader of a command's results. Calls that can wait take a
// stop token; the reader belongs to one thread at a time.

#include "core/data/db_value.hpp"
#include "core/data/result_rows.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace dorvane::core::data {

// A cell that could not be read: where, and why.
struct UnreadCell {
    std::size_t Row = 0; // its index in the rows read
    std::size_t Column = 0;
    std::string Reason;
};

class DbDataReader {
public:
    DbDataReader() = default;
    DbDataReader(const DbDataReader&) = delete;
    DbDataReader& operator=(const DbDataReader&) = delete;
    // Closes the reader.
    virtual ~DbDataReader() = default;

    // Columns of the current result; 0 for a statement without result set.
    virtual int FieldCount() const = 0;
    virtual std::string GetName(int ordinal) const = 0;
    // The engine's type name of the column ("" when the engine does not say).
    virtual std::string GetDataTypeName(int ordinal) const = 0;
    // The kind of the column's values; Object when the client cannot tell.
    virtual ValueKind GetFieldType(int ordinal) const = 0;

    // Moves to the next row; false at the end of the current result.
    virtual bool Read(std::stop_token token) = 0;
    virtual bool IsDBNull(int ordinal) const = 0;
    // The cell of the current row; the null value for a database null.
    virtual DbValue GetValue(int ordinal) const = 0;
    // Writes the cell of the current row into a result row (of at least
    // ordinal + 1 cells). Clients override it to skip building the value.
    virtual void CopyCell(int ordinal, const ResultRow& row) const {
        // GetValue gives the null value for a database null, which Set
        // stores as a null cell: one call per cell.
        row.Set(static_cast<std::size_t>(ordinal), GetValue(ordinal));
    }

    // Reads up to limit more rows of the current result, each appended to
    // rows as a new row of FieldCount cells; the count read, 0 at the end.
    // A cell that cannot be read holds "<" + the reason + ">" and the row is
    // kept; the first such cell is noted in unread unless one is there.
    // Clients override it to copy each row straight from the engine; the
    // cells are then read from rows, not from the reader.
    virtual std::size_t ReadRows(std::stop_token token, ResultRows& rows, std::size_t limit,
                                 std::optional<UnreadCell>& unread);

    // Rows changed by the statements without result set that ran so far;
    // -1 when only statements returning rows ran.
    virtual std::int64_t RecordsAffected() const = 0;

    // Moves to the next result set of a multi-statement command.
    virtual bool NextResult(std::stop_token token) {
        (void)token;
        return false;
    }

    // Ends the reading: stops the statement instead of reading what is left.
    // Idempotent.
    virtual void Close() noexcept = 0;
    virtual bool IsClosed() const noexcept = 0;

protected:
    // The ordinal as an index below count; ArgumentError otherwise.
    static std::size_t CheckedOrdinal(int ordinal, std::size_t count);
    // Inside a catch: marks the cell of the last row in rows as unreadable.
    static void MarkUnread(const ResultRows& rows, std::size_t column, std::optional<UnreadCell>& unread);
};

} // namespace dorvane::core::data
