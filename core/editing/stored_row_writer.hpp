#pragma once
// Runs the statements of one save inside its transaction, so that each row
// an INSERT or UPDATE wrote comes back as the engine stored it: generated
// keys, defaults, what triggers and ON UPDATE columns wrote. What an engine
// can give back differs:
// - PostgreSQL and Firebird: RETURNING every column;
// - SQLite from 3.35, on a table: RETURNING the rowid and then the row read
//   by it, because RETURNING leaves out what AFTER triggers wrote, and those
//   are the only way a SQLite trigger fills in a column; a table without
//   rowid returns its columns; a view returns nothing trustworthy (RETURNING
//   of an UPDATE there gives NULL for every column not set), so its rows
//   keep their values as typed;
// - MariaDB from 10.5: INSERT ... RETURNING; UPDATE has no RETURNING there,
//   so an updated row is read again by its primary key (on MySQL too);
// - anything else: the values as typed.
// A statement whose RETURNING form the engine refuses (a PostgreSQL view
// with DO INSTEAD rules, SQLSTATE 0A000) runs without it and keeps the
// values as typed.

#include "core/data/db_value.hpp"
#include "core/editing/edit_command.hpp"
#include "core/editing/edit_target.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dorvane::core::data {
class DbCommand;
class DbConnection;
class DbTransaction;
class IDbProvider;
} // namespace dorvane::core::data

namespace dorvane::core::query {
struct QueryResult;
}

namespace dorvane::core::editing {

class StoredRowWriter {
public:
    // table: the quoted, qualified name the statements use; result: the
    // edited result, whose columns and types the read-back selects.
    StoredRowWriter(data::DbConnection& connection, data::DbTransaction& transaction,
                    const data::IDbProvider& provider, std::optional<std::string> server_version,
                    const EditTarget& target, std::string table, const query::QueryResult& result);

    struct Written {
        std::int64_t Affected = 0;
        // The row as stored; none when the engine did not give it.
        std::optional<data::DbRow> Stored;
    };

    // A statement whose row is not read back (a DELETE): its count.
    std::int64_t Execute(const EditCommand& command, std::stop_token token);
    Written Insert(const EditCommand& command, std::stop_token token);
    // values: the row as the UPDATE stores it; its key finds it again.
    Written Update(const EditCommand& command, const data::DbRow& values, std::stop_token token);

private:
    enum class ReadBack { None, Columns, RowId, PrimaryKey };
    struct Way {
        ReadBack How = ReadBack::None;
        bool Tried = false; // a RETURNING form ran (or was refused), or the key was looked up
    };
    struct Rows {
        std::int64_t Read = 0;      // rows read
        std::int64_t Affected = -1; // the reader's count, -1 when it has none
        std::optional<data::DbRow> First;
    };

    void Decide(std::stop_token token);
    std::unique_ptr<data::DbCommand> Command(const std::string& sql,
                                             const std::vector<data::DbValue>& parameters) const;
    Rows Read(const std::string& sql, const std::vector<data::DbValue>& parameters, std::stop_token token) const;
    // An INSERT or UPDATE in the way given (any but PrimaryKey).
    Written Write(const EditCommand& command, Way& way, std::stop_token token);
    Written Returning(const EditCommand& command, const std::string& suffix, Way& way, std::stop_token token);
    // The result's columns of the one row the condition finds; none unless
    // exactly one row matches.
    std::optional<data::DbRow> ReadOne(const std::string& where, const std::vector<data::DbValue>& parameters,
                                       std::stop_token token) const;
    void Run(const std::string& sql, std::stop_token token) const;
    // RowId for a SQLite table, Columns for one without rowid, None for a
    // view or what cannot be told.
    ReadBack SqliteReadBack(std::stop_token token) const;
    // The result columns of the MySQL target's primary key, in key order;
    // empty without one.
    std::vector<std::size_t> MySqlPrimaryKey(std::stop_token token) const;

    data::DbConnection& connection_;
    data::DbTransaction& transaction_;
    const data::IDbProvider& provider_;
    std::optional<std::string> version_;
    const EditTarget& target_;
    std::string table_;
    const query::QueryResult& result_;
    bool decided_ = false;
    Way insert_;
    Way update_;
    std::vector<std::size_t> key_; // PrimaryKey: the key's columns
};

} // namespace dorvane::core::editing
