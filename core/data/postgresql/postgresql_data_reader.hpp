#pragma once
// Internal to the PostgreSQL client. Each row is its own libpq result, kept
// until the next Read: cells are converted when asked for, and never touch
// the connection (so they survive a Close).

#include "core/data/db_data_reader.hpp"
#include "core/data/postgresql/postgresql_handle.hpp"
#include "core/data/postgresql/postgresql_values.hpp"

#include <string>
#include <vector>

namespace dorvane::core::data {

class PostgreSqlCommand;

class PostgreSqlDataReader final : public DbDataReader {
public:
    ~PostgreSqlDataReader() override;

    int FieldCount() const override { return static_cast<int>(names_.size()); }
    std::string GetName(int ordinal) const override;
    std::string GetDataTypeName(int ordinal) const override;
    ValueKind GetFieldType(int ordinal) const override;
    bool Read(std::stop_token token) override;
    bool IsDBNull(int ordinal) const override;
    DbValue GetValue(int ordinal) const override;
    // Text columns go straight from the wire text into the row.
    void CopyCell(int ordinal, const ResultRow& row) const override;
    // One engine call for the whole batch; each row's result is copied
    // into the store and freed at once.
    std::size_t ReadRows(std::stop_token token, ResultRows& rows, std::size_t limit,
                         std::optional<UnreadCell>& unread) override;
    std::int64_t RecordsAffected() const override { return records_affected_; }
    bool NextResult(std::stop_token token) override;
    // Stops the statement (PQcancel) when results are still coming, and reads
    // what is left of them.
    void Close() noexcept override;
    bool IsClosed() const noexcept override { return command_ == nullptr; }

private:
    friend class PostgreSqlCommand;
    explicit PostgreSqlDataReader(PostgreSqlCommand& command) noexcept;

    // Reads results until one with columns (its first row held back) or the
    // end of the statement.
    bool Advance(postgresql_detail::Call& call);
    void StartResult(const PGresult* result);
    // Ends a COPY that the server began, which this client cannot serve.
    void RefuseCopy(postgresql_detail::Call& call, PGresult* result);
    void Finished() noexcept;
    // The next row's result of the current result set; null at its end
    // (the end's result cleared, an error thrown).
    PGresult* NextRow(postgresql_detail::Call& call);
    bool StreamAlive() const noexcept;
    postgresql_detail::Call EnterCall(std::stop_token token);
    std::size_t Index(int ordinal) const;
    void CheckRow() const;
    // Copies the cells of a one-row result into a new row of rows.
    void CopyRow(const PGresult* result, ResultRows& rows, std::optional<UnreadCell>& unread) const;
    // One cell's text, not null, into the row, by its column's plan.
    void CopyText(std::size_t column, std::string_view text, const ResultRow& row) const;

    PostgreSqlCommand* command_;
    std::uint64_t generation_;
    std::vector<std::string> names_;
    std::vector<postgresql_detail::Oid> types_;
    // How each column's text goes into its cells, chosen once per result.
    enum class CellPlan : std::uint8_t {
        Text,   // as it stands
        Number, // kept as its text where that is the invariant text, else parsed
        Double, // float8: the same, parsed straight into the cell
        Parse,  // parsed into its value
    };
    struct ColumnPlan {
        CellPlan Plan;
        ValueKind Kept; // the kind of a kept number
    };
    std::vector<ColumnPlan> plans_;
    PGresult* row_ = nullptr;
    bool row_pending_ = false; // the first row of the result, read by Advance
    bool on_row_ = false;
    bool result_done_ = false;
    bool finished_ = false; // the statement is over: no more results
    std::int64_t records_affected_ = -1;
};

} // namespace dorvane::core::data
