#pragma once
// Internal to the SQLite client. The reader copies each row as it steps, so
// reading cells never touches the engine (and never races a Close).

#include "core/data/db_data_reader.hpp"
#include "core/data/sqlite/sqlite_handle.hpp"

#include <string>
#include <vector>

namespace dorvane::core::data {

class SqliteCommand;

class SqliteDataReader final : public DbDataReader {
public:
    ~SqliteDataReader() override;

    int FieldCount() const override { return static_cast<int>(names_.size()); }
    std::string GetName(int ordinal) const override;
    // The declared type, else the first row's storage class, else "".
    std::string GetDataTypeName(int ordinal) const override;
    // The first row's storage class, else the declared type's affinity, else
    // Object.
    ValueKind GetFieldType(int ordinal) const override;
    bool Read(std::stop_token token) override;
    bool IsDBNull(int ordinal) const override;
    DbValue GetValue(int ordinal) const override;
    void CopyCell(int ordinal, const ResultRow& row) const override;
    // Steps and copies each row straight into rows, in one engine call.
    std::size_t ReadRows(std::stop_token token, ResultRows& rows, std::size_t limit,
                         std::optional<UnreadCell>& unread) override;
    std::int64_t RecordsAffected() const override { return records_affected_; }
    bool NextResult(std::stop_token token) override;
    void Close() noexcept override;
    bool IsClosed() const noexcept override { return command_ == nullptr; }

private:
    friend class SqliteCommand;
    explicit SqliteDataReader(SqliteCommand& command) noexcept;

    // Runs the statements from index_ on: those without columns to their end,
    // stopping at the first that has columns, stepped once.
    bool Advance(const sqlite_detail::Call& call);
    void StartResult(sqlite3_stmt* statement, bool has_row);
    void CaptureRow(sqlite3_stmt* statement);
    // Copies the statement's current row into a new row of rows.
    static void CopyRow(sqlite3_stmt* statement, ResultRows& rows, std::size_t width);
    // Resets the statement in use and drops the tie to the command.
    void Finish(bool touch_engine) noexcept;
    std::size_t Index(int ordinal) const;
    // One cell of the current row as stepped: its storage class, the
    // number, or where its text or bytes sit in text_.
    struct Captured {
        int Type = 0;
        std::int64_t Integer = 0;
        double Real = 0;
        std::size_t Offset = 0;
        std::size_t Size = 0;
    };
    const Captured& Cell(int ordinal) const;
    // True while the statements the reader points at still exist.
    bool StatementsAlive() const noexcept;

    SqliteCommand* command_;
    std::uint64_t generation_;
    std::size_t index_ = 0;
    sqlite3_stmt* current_ = nullptr;
    bool row_pending_ = false; // the step of the result's start found a row
    bool on_row_ = false;
    bool result_done_ = false;
    std::int64_t records_affected_ = -1;
    std::vector<std::string> names_;
    std::vector<std::string> declared_;
    std::vector<int> first_storage_; // SQLITE_NULL when there was no first row
    std::vector<ValueKind> kinds_;
    std::vector<Captured> row_;
    std::string text_; // the text and bytes of the current row, reused
};

} // namespace dorvane::core::data
