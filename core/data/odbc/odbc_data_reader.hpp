#pragma once
// Internal to the ODBC client. The reader owns the statement handle of one
// execution and copies each row as it fetches it, so reading cells never
// touches the driver (and never races a Close).

#include "core/data/db_data_reader.hpp"
#include "core/data/odbc/odbc_handle.hpp"
#include "core/data/odbc/odbc_values.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dorvane::core::data {

class OdbcCommand;

class OdbcDataReader final : public DbDataReader {
public:
    ~OdbcDataReader() override;

    int FieldCount() const override { return static_cast<int>(columns_.size()); }
    std::string GetName(int ordinal) const override;
    // SQL_DESC_TYPE_NAME ("nvarchar", "int4"); "" when the driver gives none.
    std::string GetDataTypeName(int ordinal) const override;
    ValueKind GetFieldType(int ordinal) const override;
    bool Read(std::stop_token token) override;
    bool IsDBNull(int ordinal) const override;
    // The cell; DbException with the driver's text for a cell it could not give.
    DbValue GetValue(int ordinal) const override;
    std::int64_t RecordsAffected() const override { return records_affected_; }
    bool NextResult(std::stop_token token) override;
    // Closes the cursor (SQLCloseCursor) instead of reading what is left.
    void Close() noexcept override;
    bool IsClosed() const noexcept override { return command_ == nullptr; }

private:
    friend class OdbcCommand;
    using Deadline = std::optional<odbc_detail::Canceller::Clock::time_point>;

    OdbcDataReader(OdbcCommand& command, SQLHSTMT statement, std::uint64_t generation,
                   std::uint64_t execution, odbc_detail::ParameterBuffers parameters,
                   Deadline deadline) noexcept;

    // Runs one driver call on the statement as part of this execution: the
    // canceller may stop it. Raises the cancellation or the driver's error.
    SQLRETURN DriverCall(const std::stop_token& token, const Deadline& deadline,
                         const std::function<SQLRETURN(SQLHSTMT)>& f);
    [[noreturn]] void Fail(const std::stop_token& token) const;
    [[noreturn]] void FailCancelled(const std::stop_token& token) const;

    // From the current result on, skips results without columns (adding
    // their row counts) and stops at the first with columns.
    bool Advance(const std::stop_token& token, const Deadline& deadline);
    void CaptureRow();
    enum class FinishMode : std::uint8_t {
        Enter,  // enters the guard to free the statement
        Inside, // the caller is inside the guard already
    };
    // Closes the cursor, frees the statement and drops the tie to the command.
    void Finish(FinishMode mode) noexcept;
    bool StatementAlive() const noexcept;
    std::size_t Index(int ordinal) const;

    OdbcCommand* command_;
    std::shared_ptr<odbc_detail::Handle> handle_;
    SQLHSTMT statement_;
    std::uint64_t generation_;
    std::uint64_t execution_;
    odbc_detail::ParameterBuffers parameters_;
    Deadline deadline_;
    bool has_result_ = false;
    bool result_done_ = false;
    bool on_row_ = false;
    std::int64_t records_affected_ = -1;
    std::vector<odbc_detail::ColumnInfo> columns_;
    DbRow row_;
    std::vector<std::string> cell_errors_;
};

} // namespace dorvane::core::data
