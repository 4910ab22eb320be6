#pragma once
// An in-memory table of values: schema collections, replies of engines that
// are not SQL, and readers over fixed rows.

#include "core/data/db_data_reader.hpp"
#include "core/data/db_value.hpp"

#include <memory>
#include <string>
#include <vector>

namespace dorvane::core::data {

struct DataColumn {
    std::string Name;
    ValueKind Kind = ValueKind::Object;
    std::string DataTypeName;
};

class DataTable {
public:
    DataTable() = default;
    explicit DataTable(std::string table_name) : TableName(std::move(table_name)) {}

    std::string TableName;
    std::vector<DataColumn> Columns;
    std::vector<DbRowPtr> Rows;

    void AddColumn(std::string name, ValueKind kind = ValueKind::Object, std::string data_type_name = {});
    // Appends a row; it is padded with nulls or cut to the column count.
    DbRowPtr AddRow(DbRow values);
};

// Reads one DataTable as a single result set.
class DataTableReader final : public DbDataReader {
public:
    // records_affected: what RecordsAffected reports (-1 for a query).
    explicit DataTableReader(std::shared_ptr<const DataTable> table, std::int64_t records_affected = -1);

    int FieldCount() const override;
    std::string GetName(int ordinal) const override;
    std::string GetDataTypeName(int ordinal) const override;
    ValueKind GetFieldType(int ordinal) const override;
    bool Read(std::stop_token token) override;
    bool IsDBNull(int ordinal) const override;
    DbValue GetValue(int ordinal) const override;
    std::int64_t RecordsAffected() const override { return records_affected_; }
    void Close() noexcept override { closed_ = true; }
    bool IsClosed() const noexcept override { return closed_; }

private:
    const DataColumn& Column(int ordinal) const;
    const DbValue& Cell(int ordinal) const;

    std::shared_ptr<const DataTable> table_;
    std::int64_t records_affected_;
    std::size_t next_ = 0;
    const DbRow* row_ = nullptr;
    bool closed_ = false;
};

} // namespace dorvane::core::data
