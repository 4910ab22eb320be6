#pragma once
// Pending edits of one query result, kept in place in its rows (the grid
// shows the same rows), and their save as parameterised DELETE,
// UPDATE and INSERT statements in one transaction.

#include "core/data/db_value.hpp"
#include "core/editing/edit_command.hpp"
#include "core/editing/edit_target.hpp"
#include "core/query/query_result.hpp"
#include "core/util/culture.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace dorvane::core::data {
class DbSession;
class IDbProvider;
} // namespace dorvane::core::data

namespace dorvane::core::editing {

class ResultEditSession {
public:
    // Throws ArgumentNullError naming "result" when result is null.
    // culture is the user's, for the text typed into cells.
    ResultEditSession(std::shared_ptr<query::QueryResult> result, EditTarget table,
                      util::Culture culture = util::Culture::Invariant());

    const std::shared_ptr<query::QueryResult>& Result() const noexcept { return result_; }
    const EditTarget& Table() const noexcept { return table_; }

    // Edited loaded rows that really differ from how they were loaded, plus
    // added rows, plus deleted rows.
    int PendingCount() const;
    bool IsInserted(const data::ResultRow& row) const;
    // Every column of an added row; a loaded row's column that differs from
    // its loaded value. Throws ArgumentError for a column out of range.
    bool IsModified(const data::ResultRow& row, int column) const;
    // The column's value kind from the result, Object when it is unknown.
    // Throws ArgumentError for a negative column.
    data::ValueKind ColumnType(int column) const;

    // A cell whose value the grid cannot show whole (long bytes or text) is
    // never edited: a save would write back the shortened text.
    bool IsReadOnly(const data::ResultRow& row, int column) const;

    // Throws ArgumentError for a null row or a column out of range, and
    // InvalidOperationError for a read-only cell.
    void SetCell(const data::ResultRow& row, int column, data::DbValue value);
    // Parses the text by the column's kind first; a parse error leaves the
    // cell as it was.
    void SetCellText(const data::ResultRow& row, int column, const std::optional<std::string>& text);
    data::ResultRow AddRow();
    void DeleteRow(const data::ResultRow& row);
    void Discard();

    // DELETEs, then UPDATEs in order of first edit, then INSERTs in grid order.
    std::vector<EditCommand> BuildCommands(const data::IDbProvider& provider) const;
    // Runs the statements in one transaction; any failure rolls back all of
    // them, keeps every pending edit and passes the first error on. Returns
    // the number of statements run.
    int ApplyAsync(data::DbSession& session, std::stop_token token);

    // The typed value of edited cell text. Numbers, dates and times are read
    // in the invariant form first, then in the culture's ("1,5",
    // "16.12.2026 14:30"). FormatError for text that reads as the kind in
    // neither, OverflowError for a number out of its range.
    static data::DbValue ParseValue(const std::optional<std::string>& text, std::optional<data::ValueKind> type,
                                    const data::DbValue& current,
                                    const util::Culture& culture = util::Culture::Invariant());

private:
    struct Snapshot {
        data::ResultRow Row; // the grid's own row, put back by Discard
        data::DbRow Loaded;
    };
    // The row itself is kept, so Discard puts the same row back.
    struct DeletedRow {
        data::ResultRow Row;
        data::DbRow Loaded;
        std::size_t Index;
    };

    const Snapshot* FindSnapshot(const data::ResultRow& row) const;
    void CheckCell(const data::ResultRow& row, int column) const;
    void CheckWritable(const data::ResultRow& row, int column) const;
    std::string Qualified(const data::IDbProvider& provider) const;
    // Which row a statement writes, and how.
    struct RowWrite {
        enum { Delete, Update, Insert } Kind;
        data::ResultRow Row;
    };
    // BuildCommands, also telling each statement's row when written is set.
    std::vector<EditCommand> Build(const data::IDbProvider& provider, std::vector<RowWrite>* written) const;
    std::string Where(const data::IDbProvider& provider, const data::DbRow& values,
                      std::vector<data::DbValue>& parameters) const;

    std::shared_ptr<query::QueryResult> result_;
    EditTarget table_;
    util::Culture culture_;
    // Insertion-ordered: UPDATEs come out in the order rows were first edited.
    std::vector<Snapshot> snapshots_;
    std::unordered_map<data::ResultRow, std::size_t, data::ResultRowHash> snapshot_index_;
    std::unordered_set<data::ResultRow, data::ResultRowHash> inserted_;
    std::vector<DeletedRow> deleted_;
};

} // namespace dorvane::core::editing
