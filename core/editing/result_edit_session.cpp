/*
 * Holds pending edits to one query result in the grid's own rows and saves them. SetCell snapshots
 * a loaded row's values before its first change, AddRow marks a new row as inserted, and DeleteRow
 * takes a row out of Rows and keeps it with its loaded values and position; Discard undoes all
 * three. Build turns the pending state into DELETEs, UPDATEs and INSERTs, finding existing rows by
 * a WHERE over their loaded values. ApplyAsync runs them through one StoredRowWriter in one
 * transaction and clears the pending state only after commit. snapshot_index_ must map each
 * snapshotted row to its position in snapshots_.
 */
#include "core/editing/result_edit_session.hpp"

#include "core/data/db_connection.hpp"
#include "core/data/db_session.hpp"
#include "core/data/db_transaction.hpp"
#include "core/data/i_db_provider.hpp"
#include "core/editing/row_identity.hpp"
#include "core/editing/stored_row_writer.hpp"
#include "core/export/result_exporter.hpp"
#include "core/util/errors.hpp"

#include <algorithm>
#include <exception>

namespace dorvane::core::editing {

using data::DbRow;
using data::ResultRow;
using data::DbValue;
using data::ValueKind;

namespace {

// Cell by cell from the store, stopping at the first difference.
bool Changed(const ResultRow& row, const DbRow& loaded) {
    // Compares the shared prefix cell by cell, then the lengths: a row of three cells against two
    // loaded cells that match still counts as changed.
    const auto n = std::min(row.size(), loaded.size());
    for (std::size_t i = 0; i < n; ++i)
        if (!data::Same(row[i], loaded[i])) return true;
    return row.size() != loaded.size();
}

// An unquoted name means what the engine folds it to; quoting it as typed
// would name another table (or none) on engines that fold.
std::string Folded(const std::string& name, bool quoted, connections::DbKind kind) {
    // A quoted name is passed on with its case as typed.
    if (quoted) return name;
    std::string out = name;
    // Only ASCII letters change: "Orders" becomes "orders" on PostgreSQL and "ORDERS" on Firebird,
    // Oracle and Dameng; other engines keep it as typed.
    switch (kind) {
    case connections::DbKind::PostgreSql:
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        break;
    case connections::DbKind::Firebird:
    case connections::DbKind::Oracle:
    case connections::DbKind::Dameng:
        for (auto& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        break;
    default:
        break;
    }
    return out;
}


// Used when a DELETE or UPDATE meets any number of rows other than one; the statement text follows
// so the user sees what was run.
std::string RowCountMessage(std::int64_t count, const std::string& sql) {
    return std::to_string(count) +
           " rows matched instead of 1; the row was changed by someone else or cannot be identified "
           "uniquely. Nothing was saved.\n" +
           sql;
}

} // namespace

ResultEditSession::ResultEditSession(std::shared_ptr<query::QueryResult> result, EditTarget table,
                                     util::Culture culture)
    : result_(std::move(result)), table_(std::move(table)), culture_(std::move(culture)) {
    if (!result_) throw util::ArgumentNullError("result");
}

const ResultEditSession::Snapshot* ResultEditSession::FindSnapshot(const ResultRow& row) const {
    // Rows are found by identity through ResultRowHash, not by their values.
    const auto it = snapshot_index_.find(row);
    return it == snapshot_index_.end() ? nullptr : &snapshots_[it->second];
}

void ResultEditSession::CheckCell(const ResultRow& row, int column) const {
    if (!row) throw util::ArgumentNullError("row");
    if (column < 0 || static_cast<std::size_t>(column) >= row.size())
        throw util::ArgumentError("The column index " + std::to_string(column) + " is out of range.", "column");
}

int ResultEditSession::PendingCount() const {
    int count = 0;
    for (const auto& s : snapshots_)
        if (!inserted_.contains(s.Row) && Changed(s.Row, s.Loaded)) ++count;
    return count + static_cast<int>(inserted_.size()) + static_cast<int>(deleted_.size());
}

bool ResultEditSession::IsInserted(const ResultRow& row) const { return row && inserted_.contains(row); }

bool ResultEditSession::IsModified(const ResultRow& row, int column) const {
    CheckCell(row, column);
    // An added row has no loaded values, so each of its cells counts as modified.
    if (inserted_.contains(row)) return true;
    const auto* s = FindSnapshot(row);
    if (!s) return false;
    const auto c = static_cast<std::size_t>(column);
    // A column past the loaded values also counts as modified.
    return c >= s->Loaded.size() || !data::Same(s->Loaded[c], row[c]);
}

ValueKind ResultEditSession::ColumnType(int column) const {
    if (column < 0) throw util::ArgumentError("The column index " + std::to_string(column) + " is out of range.", "column");
    const auto c = static_cast<std::size_t>(column);
    // A Null kind, like a column past the list, means the kind is unknown.
    if (c < result_->ColumnClrTypes.size() && result_->ColumnClrTypes[c] != ValueKind::Null)
        return result_->ColumnClrTypes[c];
    return ValueKind::Object;
}

bool ResultEditSession::IsReadOnly(const ResultRow& row, int column) const {
    CheckCell(row, column);
    return exporting::ResultExporter::IsCutForDisplay(row[static_cast<std::size_t>(column)]);
}

void ResultEditSession::CheckWritable(const ResultRow& row, int column) const {
    if (IsReadOnly(row, column))
        throw util::InvalidOperationError(
            "This value is too long to be shown whole, so it cannot be edited here; saving it would cut it short.");
}

void ResultEditSession::SetCell(const ResultRow& row, int column, DbValue value) {
    CheckWritable(row, column);
    // The snapshot is taken once, before the first change, so Loaded keeps the values as loaded
    // however often the row is edited. Added rows never get one.
    if (!inserted_.contains(row) && !snapshot_index_.contains(row)) {
        snapshot_index_.emplace(row, snapshots_.size());
        snapshots_.push_back({row, row.Values()});
    }
    // The change goes into the row itself, so the grid shows it at once.
    row.Set(static_cast<std::size_t>(column), value);
}

void ResultEditSession::SetCellText(const ResultRow& row, int column, const std::optional<std::string>& text) {
    CheckWritable(row, column);
    // Parsing comes before SetCell: when ParseValue throws, the cell is untouched.
    auto value = ParseValue(text, ColumnType(column), row[static_cast<std::size_t>(column)], culture_);
    SetCell(row, column, std::move(value));
}

ResultRow ResultEditSession::AddRow() {
    // The new row is appended to Rows with one cell per column; its place in Rows decides its
    // INSERT's order.
    const ResultRow row = result_->Rows.AddRow(result_->Columns.size());
    inserted_.insert(row);
    return row;
}

void ResultEditSession::DeleteRow(const ResultRow& row) {
    if (!row) return;
    auto& rows = result_->Rows;
    const auto found = rows.find(row);
    if (!found) return;
    const auto index = *found;
    // A copy is kept before the erase, in case row refers to the element being erased.
    const ResultRow keep = row;
    rows.erase(index);
    // An added row that goes again leaves no statement behind.
    if (inserted_.erase(keep) > 0) return;
    const auto s = snapshot_index_.find(keep);
    if (s == snapshot_index_.end()) {
        // A row never edited: its current values are its loaded values.
        deleted_.push_back({keep, keep.Values(), index});
        return;
    }
    const auto at = s->second;
    // An edited row's DELETE must match the stored row, so its snapshot's loaded values are kept
    // rather than the edited ones.
    deleted_.push_back({keep, std::move(snapshots_[at].Loaded), index});
    snapshots_.erase(snapshots_.begin() + static_cast<std::ptrdiff_t>(at));
    // Erasing from snapshots_ shifts every later position, so the whole index is rebuilt.
    snapshot_index_.clear();
    for (std::size_t i = 0; i < snapshots_.size(); ++i) snapshot_index_.emplace(snapshots_[i].Row, i);
}

void ResultEditSession::Discard() {
    // Edited rows get their loaded values back in place.
    for (auto& s : snapshots_) s.Row.Assign(s.Loaded);
    auto& rows = result_->Rows;
    // Back to front, so an erase never shifts a row not yet visited.
    for (std::size_t i = rows.size(); i-- > 0;)
        if (inserted_.contains(rows[i])) rows.erase(i);
    // Each index is where the row stood when it went, so undoing the
    // deletions last first puts every row back where it was loaded. (Sorted
    // by index, two neighbours deleted at the same index came back swapped.)
    for (auto d = deleted_.rbegin(); d != deleted_.rend(); ++d) {
        // Clamped to the end, so an insert never lands past it.
        const auto at = std::min(d->Index, rows.size());
        // Edits made before the row was deleted are undone too.
        d->Row.Assign(d->Loaded);
        rows.insert(at, d->Row);
    }
    snapshots_.clear();
    snapshot_index_.clear();
    inserted_.clear();
    deleted_.clear();
}

// Builds catalog.schema.name, each part folded as the engine would and then quoted. Example on
// PostgreSQL with nothing quoted: catalog Sales, schema Dbo, name Orders give the quoted parts
// sales, dbo and orders.
std::string ResultEditSession::Qualified(const data::IDbProvider& provider) const {
    const auto kind = provider.Kind();
    std::string out;
    const auto& schema = table_.Table.Schema;
    if (schema && !schema->empty()) {
        // A database part only makes sense beside a schema; dropping it would
        // send the rows into the current database.
        if (table_.Catalog && !table_.Catalog->empty())
            out += provider.QuoteIdentifier(Folded(*table_.Catalog, table_.CatalogQuoted, kind)) + ".";
        out += provider.QuoteIdentifier(Folded(*schema, table_.SchemaQuoted, kind)) + ".";
    }
    return out + provider.QuoteIdentifier(Folded(table_.Table.Name, table_.NameQuoted, kind));
}

std::string ResultEditSession::Where(const data::IDbProvider& provider, const DbRow& values,
                                     std::vector<DbValue>& parameters) const {
    std::string out;
    // Byte columns are left out of the match. Markers number on from parameters already held, so
    // after two SET values the first WHERE marker takes position 2.
    for (std::size_t c = 0; c < values.size() && c < result_->Columns.size(); ++c) {
        const auto& v = values[c];
        if (v.Kind() == ValueKind::Bytes || ColumnType(static_cast<int>(c)) == ValueKind::Bytes) continue;
        if (!out.empty()) out += " AND ";
        std::optional<std::string_view> type_name;
        if (c < result_->ColumnTypes.size()) type_name = result_->ColumnTypes[c];
        auto term = IdentifyingTerm(provider.Kind(), provider.QuoteIdentifier(result_->Columns[c]), type_name, v,
                                    provider.ParameterMarker(static_cast<int>(parameters.size())));
        out += term.Sql;
        if (term.Parameter) parameters.push_back(std::move(*term.Parameter));
    }
    // A row whose columns all hold bytes cannot be found again.
    if (out.empty()) throw util::Error("The row has no columns that can identify it.");
    return out;
}

std::vector<EditCommand> ResultEditSession::BuildCommands(const data::IDbProvider& provider) const {
    return Build(provider, nullptr);
}

std::vector<EditCommand> ResultEditSession::Build(const data::IDbProvider& provider,
                                                  std::vector<RowWrite>* written) const {
    // When written is given, it gets exactly one entry per statement, at the same position;
    // ApplyAsync pairs them by index.
    std::vector<EditCommand> out;
    const auto table = Qualified(provider);
    for (const auto& d : deleted_) {
        EditCommand cmd;
        cmd.ExpectOneRow = true;
        // Deleted rows are found by their loaded values.
        cmd.Sql = "DELETE FROM " + table + " WHERE " + Where(provider, d.Loaded, cmd.Parameters);
        out.push_back(std::move(cmd));
        if (written) written->push_back({RowWrite::Delete, d.Row});
    }
    for (const auto& s : snapshots_) {
        if (inserted_.contains(s.Row)) continue;
        EditCommand cmd;
        cmd.ExpectOneRow = true;
        std::string set;
        const ResultRow& row = s.Row;
        // Only changed columns go into SET; their markers come before the WHERE's.
        for (std::size_t c = 0; c < row.size() && c < s.Loaded.size() && c < result_->Columns.size(); ++c) {
            DbValue value = row[c];
            if (data::Same(value, s.Loaded[c])) continue;
            if (!set.empty()) set += ", ";
            set += provider.QuoteIdentifier(result_->Columns[c]) + " = " +
                   provider.ParameterMarker(static_cast<int>(cmd.Parameters.size()));
            cmd.Parameters.push_back(std::move(value));
        }
        // A row edited back to its loaded values writes nothing.
        if (set.empty()) continue;
        cmd.Sql = "UPDATE " + table + " SET " + set + " WHERE " + Where(provider, s.Loaded, cmd.Parameters);
        out.push_back(std::move(cmd));
        if (written) written->push_back({RowWrite::Update, s.Row});
    }
    // INSERTs follow the order of Rows.
    for (const auto& r : result_->Rows) {
        if (!inserted_.contains(r)) continue;
        EditCommand cmd;
        std::string names, markers;
        for (std::size_t c = 0; c < r.size() && c < result_->Columns.size(); ++c) {
            DbValue value = r[c];
            // NULL cells are left out, so the column's default applies.
            if (value.IsNull()) continue;
            if (!names.empty()) {
                names += ", ";
                markers += ", ";
            }
            names += provider.QuoteIdentifier(result_->Columns[c]);
            markers += provider.ParameterMarker(static_cast<int>(cmd.Parameters.size()));
            cmd.Parameters.push_back(std::move(value));
        }
        // A new row with every cell NULL aborts the whole build.
        if (names.empty()) throw util::Error("A new row has no values.");
        cmd.Sql = "INSERT INTO " + table + " (" + names + ") VALUES (" + markers + ")";
        out.push_back(std::move(cmd));
        if (written) written->push_back({RowWrite::Insert, r});
    }
    return out;
}

int ResultEditSession::ApplyAsync(data::DbSession& session, std::stop_token token) {
    const auto provider = session.Provider();
    if (!provider) throw util::ArgumentNullError("provider");
    std::vector<RowWrite> written;
    // The statements are built before any transaction opens; with nothing pending the call returns
    // 0 without touching the connection.
    const auto commands = Build(*provider, &written);
    if (commands.empty()) return 0;
    const auto connection = session.Connection();
    if (!connection) throw util::InvalidDataError("The session has no open connection.");
    auto transaction = connection->BeginTransaction(token);
    // Where the engine can say what it stored (generated keys, defaults,
    // what triggers wrote), the rows show that once the save has committed.
    std::vector<std::pair<data::ResultRow, DbRow>> stored;
    std::exception_ptr failure;
    try {
        // One writer for the whole save, so what it decides on the first INSERT or UPDATE holds
        // for the rest.
        StoredRowWriter writer(*connection, *transaction, *provider, session.ServerVersion(), table_,
                               Qualified(*provider), *result_);
        for (std::size_t n = 0; n < commands.size(); ++n) {
            const auto& c = commands[n];
            const auto& w = written[n];
            StoredRowWriter::Written outcome;
            switch (w.Kind) {
            case RowWrite::Delete:
                // DELETEs are run plain; nothing is read back.
                outcome.Affected = writer.Execute(c, token);
                break;
            case RowWrite::Update:
                outcome = writer.Update(c, w.Row.Values(), token);
                break;
            case RowWrite::Insert:
                outcome = writer.Insert(c, token);
                break;
            }
            // Only DELETEs and UPDATEs expect one row; any other count aborts the save and rolls
            // everything back.
            if (c.ExpectOneRow && outcome.Affected != 1) throw util::Error(RowCountMessage(outcome.Affected, c.Sql));
            // Stored values are collected here but assigned only after the commit.
            if (outcome.Stored) stored.emplace_back(w.Row, std::move(*outcome.Stored));
        }
        transaction->Commit(token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            // Commit itself may have thrown, so rollback runs only if the transaction is still
            // open.
            if (!transaction->IsCompleted()) transaction->Rollback();
        } catch (...) {
            // The first failure is what the user must see.
        }
        std::rethrow_exception(failure);
    }
    for (auto& [row, values] : stored)
        if (values.size() == row.size()) row.Assign(values); // the grid's own row keeps its identity
    // Reached only after a commit; on failure the rethrow keeps every pending edit.
    snapshots_.clear();
    snapshot_index_.clear();
    inserted_.clear();
    deleted_.clear();
    return static_cast<int>(commands.size());
}

} // namespace dorvane::core::editing
