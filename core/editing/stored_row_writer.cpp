/*
 * Runs each edit statement inside the save's transaction and, where the engine allows, reads back
 * the row as it was stored. Decide chooses once, at the first INSERT or UPDATE, how each of the
 * two kinds reads back: a RETURNING of every result column, a RETURNING rowid followed by a
 * SELECT, or, for MySQL UPDATEs, a SELECT by primary key. Each Way records that choice and whether
 * it was tried; a refused PostgreSQL RETURNING turns its kind to plain statements for the rest of
 * the save. A read-back row of the wrong width is dropped, so callers get either a full row or
 * none.
 */
#include "core/editing/stored_row_writer.hpp"

#include "core/connections/db_kind.hpp"
#include "core/data/db_command.hpp"
#include "core/data/db_connection.hpp"
#include "core/data/db_data_reader.hpp"
#include "core/data/db_transaction.hpp"
#include "core/data/i_db_provider.hpp"
#include "core/editing/row_identity.hpp"
#include "core/query/query_result.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <utility>

namespace dorvane::core::editing {

using connections::DbKind;
using data::DbRow;
using data::DbValue;

namespace {

// The leading "major.minor" of a version text ("10.11.19-MariaDB-…").
std::pair<int, int> MajorMinor(std::string_view text) {
    // Reads at most two digit runs split by dots. Example: "10.11.19-MariaDB" gives (10, 11),
    // "3.35.5" gives (3, 35), text not starting with a digit gives (0, 0).
    int parts[2] = {0, 0};
    std::size_t i = 0;
    for (int& part : parts) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') break;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') part = part * 10 + (text[i++] - '0');
        if (i < text.size() && text[i] == '.') ++i;
    }
    return {parts[0], parts[1]};
}

bool IsMariaDb(const std::optional<std::string>& version) {
    return version && version->find("MariaDB") != std::string::npos;
}

bool AtLeast(const std::optional<std::string>& version, std::pair<int, int> wanted) {
    // Pairs compare as numbers, major first: (10, 11) >= (10, 5) holds since 11 > 5, where text
    // would order "11" before "5".
    return version && MajorMinor(*version) >= wanted;
}

// The savepoint that keeps a PostgreSQL transaction usable when the engine
// refuses a RETURNING form: any error there ends the transaction.
constexpr const char* kSavepoint = "dorvane_returning";

} // namespace

StoredRowWriter::StoredRowWriter(data::DbConnection& connection, data::DbTransaction& transaction,
                                 const data::IDbProvider& provider, std::optional<std::string> server_version,
                                 const EditTarget& target, std::string table, const query::QueryResult& result)
    : connection_(connection), transaction_(transaction), provider_(provider), version_(std::move(server_version)),
      target_(target), table_(std::move(table)), result_(result) {}

std::unique_ptr<data::DbCommand> StoredRowWriter::Command(const std::string& sql,
                                                          const std::vector<DbValue>& parameters) const {
    // Every command joins the transaction, and parameters are named @p plus their position, the
    // names this file's own SQL uses.
    auto cmd = connection_.CreateCommand();
    cmd->SetTransaction(&transaction_);
    cmd->SetCommandText(sql);
    for (std::size_t i = 0; i < parameters.size(); ++i) cmd->AddParameter("@p" + std::to_string(i), parameters[i]);
    return cmd;
}

void StoredRowWriter::Run(const std::string& sql, std::stop_token token) const {
    Command(sql, {})->ExecuteNonQuery(std::move(token));
}

std::int64_t StoredRowWriter::Execute(const EditCommand& command, std::stop_token token) {
    return Command(command.Sql, command.Parameters)->ExecuteNonQuery(std::move(token));
}

StoredRowWriter::Rows StoredRowWriter::Read(const std::string& sql, const std::vector<DbValue>& parameters,
                                            std::stop_token token) const {
    auto cmd = Command(sql, parameters);
    auto reader = cmd->ExecuteReader(token);
    Rows out;
    while (reader->Read(token)) {
        // Only the first row is kept, but every row is counted, so callers can tell one row from
        // several.
        if (out.Read++ == 0) {
            DbRow values;
            for (int i = 0; i < reader->FieldCount(); ++i) values.push_back(reader->GetValue(i));
            out.First = std::move(values);
        }
    }
    // Taken after all rows have been read.
    out.Affected = reader->RecordsAffected();
    reader->Close();
    return out;
}

std::optional<DbRow> StoredRowWriter::ReadOne(const std::string& where, const std::vector<DbValue>& parameters,
                                              std::stop_token token) const {
    std::string list;
    // The columns are named in the result's order, so the row read lines up with the grid's cells.
    for (std::size_t c = 0; c < result_.Columns.size(); ++c)
        list += (c ? ", " : "") + provider_.QuoteIdentifier(result_.Columns[c]);
    auto rows = Read("SELECT " + list + " FROM " + table_ + " WHERE " + where, parameters, std::move(token));
    // No row, several rows or another width gives none.
    if (rows.Read != 1 || !rows.First || rows.First->size() != result_.Columns.size()) return std::nullopt;
    return std::move(rows.First);
}

StoredRowWriter::ReadBack StoredRowWriter::SqliteReadBack(std::stop_token token) const {
    // An unqualified name means the temp schema's object first, then main's.
    const auto& schema = target_.Table.Schema;
    // A null schema matches any schema, and the ordering then prefers temp over main, as an
    // unqualified name would resolve.
    const std::vector<DbValue> parameters = {DbValue(target_.Table.Name),
                                             schema ? DbValue(*schema) : DbValue(nullptr)};
    try {
        const auto rows = Read("SELECT type, wr FROM pragma_table_list WHERE name = @p0 COLLATE NOCASE AND "
                               "(@p1 IS NULL OR schema = @p1 COLLATE NOCASE) "
                               "ORDER BY schema = 'temp' DESC, schema = 'main' DESC LIMIT 1",
                               parameters, std::move(token));
        // A view or anything else that is not a table reads nothing back; a table whose wr flag is
        // 1 reads back its columns, others their rowid.
        if (!rows.First || rows.First->size() != 2 || (*rows.First)[0].ToString() != "table")
            return ReadBack::None;
        return (*rows.First)[1].ToString() == "1" ? ReadBack::Columns : ReadBack::RowId;
    } catch (const util::DbException&) {
        // An engine without that list (before 3.37): nothing is read back.
        return ReadBack::None;
    }
}

std::vector<std::size_t> StoredRowWriter::MySqlPrimaryKey(std::stop_token token) const {
    const auto& schema = target_.Table.Schema;
    const std::vector<DbValue> parameters = {schema ? DbValue(*schema) : DbValue(nullptr),
                                             DbValue(target_.Table.Name)};
    // A null schema stands for the current database.
    auto cmd = Command("SELECT COLUMN_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = "
                       "COALESCE(@p0, DATABASE()) AND TABLE_NAME = @p1 AND INDEX_NAME = 'PRIMARY' "
                       "ORDER BY SEQ_IN_INDEX",
                       parameters);
    std::vector<std::size_t> key;
    try {
        auto reader = cmd->ExecuteReader(token);
        bool complete = true;
        while (reader->Read(token)) {
            const auto name = reader->GetValue(0).ToString();
            std::size_t c = 0;
            while (c < result_.Columns.size() && !util::EqualsOrdinalIgnoreCase(result_.Columns[c], name)) ++c;
            // A key column missing from the result leaves the key unusable, so the whole key is
            // dropped below.
            if (c == result_.Columns.size()) complete = false;
            key.push_back(c);
        }
        reader->Close();
        if (!complete) key.clear();
    } catch (const util::DbException&) {
        // A failing lookup means no read-back, not a failed save.
        key.clear();
    }
    return key;
}

void StoredRowWriter::Decide(std::stop_token token) {
    // Runs once per writer; later calls keep the first decision.
    if (decided_) return;
    decided_ = true;
    // With no columns there is nothing to read back.
    if (result_.Columns.empty()) return;
    switch (provider_.Kind()) {
    case DbKind::PostgreSql:
    case DbKind::Firebird:
        insert_.How = update_.How = ReadBack::Columns;
        break;
    case DbKind::Sqlite:
        // SQLite gets RETURNING from 3.35; before that nothing is read back.
        if (AtLeast(version_, {3, 35})) insert_.How = update_.How = SqliteReadBack(token);
        break;
    case DbKind::MySql:
        // Only MariaDB from 10.5 reads back inserts; UPDATEs on either engine go by primary key.
        if (IsMariaDb(version_) && AtLeast(version_, {10, 5})) insert_.How = ReadBack::Columns;
        update_.How = ReadBack::PrimaryKey; // the key is looked up at the first UPDATE
        break;
    default:
        break;
    }
}

StoredRowWriter::Written StoredRowWriter::Returning(const EditCommand& command, const std::string& suffix, Way& way,
                                                    std::stop_token token) {
    const auto kind = provider_.Kind();
    // Once the first statement of its kind took the RETURNING form, the
    // others (the same table, the same statement) do too.
    const bool guarded = kind == DbKind::PostgreSql && !way.Tried;
    way.Tried = true;
    if (guarded) Run(std::string("SAVEPOINT ") + kSavepoint, token);
    Rows rows;
    try {
        rows = Read(command.Sql + suffix, command.Parameters, token);
    } catch (const util::DbException& e) {
        // PostgreSQL refuses RETURNING on a view whose DO INSTEAD rules have
        // none; Firebird refuses an UPDATE ... RETURNING that meets more
        // than one row, which the plain statement then counts.
        const bool refused =
            (guarded && e.SqlState() == "0A000") || (kind == DbKind::Firebird && e.SqlState() == "21000");
        if (!refused) throw;
        // Rolling back to the savepoint keeps the transaction usable, and None makes later
        // statements of this kind plain. A Firebird refusal leaves the Way as it is, so each later
        // statement tries RETURNING again.
        if (guarded) {
            Run(std::string("ROLLBACK TO SAVEPOINT ") + kSavepoint, token);
            Run(std::string("RELEASE SAVEPOINT ") + kSavepoint, token);
            way.How = ReadBack::None;
        }
        // The plain statement runs again so its count can still be checked.
        return {Execute(command, token), std::nullopt};
    }
    if (guarded) Run(std::string("RELEASE SAVEPOINT ") + kSavepoint, token);
    // Firebird gives one row of NULLs for an UPDATE that met none, with its
    // count 0; the other engines give no count for a statement with rows.
    Written out;
    // A negative count means the engine gave none, so the rows read stand in: an INSERT with one
    // RETURNING row and count -1 gives 1. A Firebird UPDATE that met nothing gives count 0, so its
    // row of NULLs is not kept.
    out.Affected = rows.Affected >= 0 ? rows.Affected : rows.Read;
    if (out.Affected == 1 && rows.Read == 1) out.Stored = std::move(rows.First);
    return out;
}

StoredRowWriter::Written StoredRowWriter::Write(const EditCommand& command, Way& way, std::stop_token token) {
    switch (way.How) {
    case ReadBack::Columns: {
        std::string suffix = " RETURNING ";
        for (std::size_t c = 0; c < result_.Columns.size(); ++c)
            suffix += (c ? ", " : "") + provider_.QuoteIdentifier(result_.Columns[c]);
        auto written = Returning(command, suffix, way, token);
        // A row of another width cannot be assigned to the grid's row.
        if (written.Stored && written.Stored->size() != result_.Columns.size()) written.Stored.reset();
        return written;
    }
    case ReadBack::RowId: {
        auto written = Returning(command, " RETURNING rowid", way, token);
        // The returned rowid finds the whole row by a second SELECT.
        if (written.Stored) written.Stored = ReadOne("rowid = @p0", {written.Stored->at(0)}, token);
        return written;
    }
    default:
        // None, and anything not handled above, runs the statement plain.
        return {Execute(command, token), std::nullopt};
    }
}

StoredRowWriter::Written StoredRowWriter::Insert(const EditCommand& command, std::stop_token token) {
    Decide(token);
    return Write(command, insert_, token);
}

StoredRowWriter::Written StoredRowWriter::Update(const EditCommand& command, const DbRow& values,
                                                 std::stop_token token) {
    Decide(token);
    // The key is looked up at the first UPDATE only; with no usable key, UPDATEs turn plain.
    if (update_.How == ReadBack::PrimaryKey && !update_.Tried) {
        update_.Tried = true;
        key_ = MySqlPrimaryKey(token);
        if (key_.empty()) update_.How = ReadBack::None;
    }
    if (update_.How != ReadBack::PrimaryKey) return Write(command, update_, token);
    Written out{Execute(command, token), std::nullopt};
    // With no row or several rows changed there is no single row to read back.
    if (out.Affected != 1) return out;
    std::string where;
    std::vector<DbValue> parameters;
    // values are the row's edited values, so the SELECT finds the row by its key as updated.
    for (const auto c : key_) {
        // A missing or NULL key value means no read-back.
        if (c >= values.size() || values[c].IsNull()) return out;
        std::optional<std::string_view> type_name;
        if (c < result_.ColumnTypes.size()) type_name = result_.ColumnTypes[c];
        auto term = IdentifyingTerm(provider_.Kind(), provider_.QuoteIdentifier(result_.Columns[c]), type_name,
                                    values[c], provider_.ParameterMarker(static_cast<int>(parameters.size())));
        where += (where.empty() ? "" : " AND ") + term.Sql;
        if (term.Parameter) parameters.push_back(std::move(*term.Parameter));
    }
    out.Stored = ReadOne(where, parameters, token);
    return out;
}

} // namespace dorvane::core::editing
