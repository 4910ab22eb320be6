#include "core/data/data_table.hpp"

#include "core/util/errors.hpp"

namespace dorvane::core::data {

void DataTable::AddColumn(std::string name, ValueKind kind, std::string data_type_name) {
    Columns.push_back(DataColumn{std::move(name), kind, std::move(data_type_name)});
}

DbRowPtr DataTable::AddRow(DbRow values) {
    values.resize(Columns.size());
    auto row = std::make_shared<DbRow>(std::move(values));
    Rows.push_back(row);
    return row;
}

DataTableReader::DataTableReader(std::shared_ptr<const DataTable> table, std::int64_t records_affected)
    : table_(std::move(table)), records_affected_(records_affected) {
    if (!table_) {
        throw util::ArgumentNullError("table");
    }
}

int DataTableReader::FieldCount() const {
    return static_cast<int>(table_->Columns.size());
}

const DataColumn& DataTableReader::Column(int ordinal) const {
    return table_->Columns[CheckedOrdinal(ordinal, table_->Columns.size())];
}

const DbValue& DataTableReader::Cell(int ordinal) const {
    Column(ordinal);
    if (closed_ || row_ == nullptr) {
        throw util::InvalidOperationError("No data exists for the row or column.");
    }
    const auto index = static_cast<std::size_t>(ordinal);
    static const DbValue kNull;
    return index < row_->size() ? (*row_)[index] : kNull;
}

std::string DataTableReader::GetName(int ordinal) const {
    return Column(ordinal).Name;
}
std::string DataTableReader::GetDataTypeName(int ordinal) const {
    return Column(ordinal).DataTypeName;
}
ValueKind DataTableReader::GetFieldType(int ordinal) const {
    return Column(ordinal).Kind;
}

bool DataTableReader::Read(std::stop_token token) {
    if (token.stop_requested()) {
        throw util::OperationCanceledError();
    }
    if (closed_ || next_ >= table_->Rows.size()) {
        row_ = nullptr;
        return false;
    }
    const DbRowPtr& row = table_->Rows[next_++];
    static const DbRow kEmpty;
    row_ = row ? row.get() : &kEmpty;
    return true;
}

bool DataTableReader::IsDBNull(int ordinal) const {
    return Cell(ordinal).IsNull();
}
DbValue DataTableReader::GetValue(int ordinal) const {
    return Cell(ordinal);
}

} // namespace dorvane::core::data
