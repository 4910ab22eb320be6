#pragma once
// Internal to the MySQL client. Rows come from a mysql_use_result stream;
// each row is copied as it is fetched, so cells are converted when asked for
// and never touch the connection (they survive a Close).

#include "core/data/db_data_reader.hpp"
#include "core/data/mariadb/mysql_handle.hpp"
#include "core/data/mariadb/mysql_values.hpp"

#include <string>
#include <vector>

namespace dorvane::core::data {

class MySqlCommand;

class MySqlDataReader final : public DbDataReader {
public:
    ~MySqlDataReader() override;

    int FieldCount() const override { return static_cast<int>(names_.size()); }
    std::string GetName(int ordinal) const override;
    std::string GetDataTypeName(int ordinal) const override;
    ValueKind GetFieldType(int ordinal) const override;
    bool Read(std::stop_token token) override;
    bool IsDBNull(int ordinal) const override;
    DbValue GetValue(int ordinal) const override;
    // Text and numbers kept as text go straight from the wire into the row.
    void CopyCell(int ordinal, const ResultRow& row) const override;
    // Fetches and copies a batch of rows straight into the store, in one
    // engine call.
    std::size_t ReadRows(std::stop_token token, ResultRows& rows, std::size_t limit,
                         std::optional<UnreadCell>& unread) override;
    std::int64_t RecordsAffected() const override { return records_affected_; }
    bool NextResult(std::stop_token token) override;
    // KILL QUERY when rows are still coming, then reads what is left.
    void Close() noexcept override;
    bool IsClosed() const noexcept override { return command_ == nullptr; }

private:
    friend class MySqlCommand;
    explicit MySqlDataReader(MySqlCommand& command) noexcept;

    // From the current result on: counts those without columns, stops at the
    // first with columns (its stream opened), or at the end of the statement.
    bool Advance(mysql_detail::Call& call);
    // Fetches one row of the open stream into the reader; false at its end.
    bool Fetch(mysql_detail::Call& call);
    // Fetches the next row of the open stream; false at its end.
    bool FetchRow(mysql_detail::Call& call, MYSQL_ROW& row, const unsigned long*& lengths);
    // One cell's bytes, not null, into the row: as text or bytes, as a kept
    // number, or parsed.
    void CopyData(std::size_t column, std::string_view data, const ResultRow& row) const;
    // The open stream was read to its end: free it.
    void EndStream() noexcept;
    void Finished() noexcept;
    bool StreamAlive() const noexcept;
    mysql_detail::Call EnterCall(std::stop_token token);
    std::size_t Index(int ordinal) const;
    void CheckRow() const;

    MySqlCommand* command_;
    std::uint64_t generation_;
    std::vector<std::string> names_;
    std::vector<mysql_detail::FieldInfo> fields_;
    // Per column: its kind, and the kind its text is kept as (Null: never).
    std::vector<ValueKind> kinds_;
    std::vector<ValueKind> kept_;
    // The current row: all cells in one buffer, with offsets and null marks.
    std::string data_;
    std::vector<std::size_t> starts_;
    std::vector<std::size_t> lengths_;
    std::vector<bool> nulls_;
    bool on_row_ = false;
    bool result_done_ = false;
    bool finished_ = false;
    bool convert_zero_ = false;
    std::int64_t records_affected_ = -1;
};

} // namespace dorvane::core::data
