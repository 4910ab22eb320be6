#include "core/data/db_provider_base.hpp"

#include "core/util/text.hpp"

namespace dorvane::core::data {

std::string DbProviderBase::QuoteIdentifier(std::string_view name) const {
    std::string out = "\"";
    for (const char c : name) {
        out.push_back(c);
        if (c == '"') {
            out.push_back('"');
        }
    }
    out.push_back('"');
    return out;
}

std::string DbProviderBase::Qualified(const DbObjectInfo& obj) const {
    if (!obj.Schema || obj.Schema->empty()) {
        return QuoteIdentifier(obj.Name);
    }
    return QuoteIdentifier(*obj.Schema) + "." + QuoteIdentifier(obj.Name);
}

std::string DbProviderBase::SelectTopSql(const DbObjectInfo& obj, int n) const {
    return "SELECT * FROM " + Qualified(obj) + " LIMIT " + std::to_string(n);
}

std::string DbProviderBase::AppendOptions(std::string_view connection_string,
                                          const std::optional<std::string>& options) {
    if (util::IsBlank(options)) {
        return std::string(connection_string);
    }
    while (!connection_string.empty() && connection_string.back() == ';') {
        connection_string.remove_suffix(1);
    }
    std::string extra = util::Trim(*options);
    const std::size_t first = extra.find_first_not_of(';');
    extra.erase(0, first == std::string::npos ? extra.size() : first);
    return std::string(connection_string) + ";" + extra;
}

void DbProviderBase::AddParam(DbCommand& command, std::string name, DbValue value) {
    command.AddParameter(std::move(name), std::move(value));
}

namespace {

// A catalogue flag: 1, true or YES in whatever form the engine returns it.
bool Flag(const DbValue& value) {
    if (value.IsNull()) {
        return false;
    }
    const std::string text = util::ToUpperInvariant(util::Trim(value.ToString()));
    return text == "1" || text == "TRUE" || text == "YES" || text == "Y";
}

} // namespace

void DbProviderBase::ReadColumnRow(DbDataReader& reader, DbObjectInfo& info) {
    const int fields = reader.FieldCount();
    info.Name = reader.GetValue(0).ToString();
    if (fields >= 2) {
        info.Detail = reader.GetValue(1).ToString();
    }
    if (fields >= 6) {
        const DbValue nullable = reader.GetValue(2);
        if (!nullable.IsNull()) {
            info.Nullable = Flag(nullable);
        }
        const DbValue default_value = reader.GetValue(3);
        if (!default_value.IsNull() && !util::IsBlank(default_value.ToString())) {
            info.DefaultValue = util::Trim(default_value.ToString());
        }
        info.PrimaryKey = Flag(reader.GetValue(4));
        info.Identity = Flag(reader.GetValue(5));
    }
    if (fields >= 7) {
        const DbValue kept = reader.GetValue(6);
        if (!kept.IsNull() && !util::IsBlank(kept.ToString())) {
            info.KeptClauses = util::Trim(kept.ToString());
        }
    }
    info.Type = DbObjectType::Column;
}

std::vector<DbObjectInfo> DbProviderBase::GetObjectsAsync(DbConnection& connection, DbObjectType type,
                                                          std::stop_token token) const {
    std::vector<DbObjectInfo> list;
    const auto sql = ObjectsSql(type);
    if (!sql) {
        return list;
    }
    auto command = connection.CreateCommand();
    command->SetCommandText(*sql);
    auto reader = command->ExecuteReader(token);
    while (reader->Read(token)) {
        DbObjectInfo info;
        const DbValue schema = reader->GetValue(0);
        if (!schema.IsNull()) {
            info.Schema = schema.ToString();
        }
        info.Name = reader->GetValue(1).ToString();
        info.Type = type;
        list.push_back(std::move(info));
    }
    reader->Close();
    return list;
}

std::vector<DbObjectInfo> DbProviderBase::GetColumnsAsync(DbConnection& connection, const DbObjectInfo& table,
                                                          std::stop_token token) const {
    std::vector<DbObjectInfo> list;
    auto command = connection.CreateCommand();
    command->SetCommandText(ColumnsSql(table));
    const std::string& sql = command->CommandText();
    if (sql.find("@s") != std::string::npos) {
        AddParam(*command, "@s", table.Schema ? DbValue(*table.Schema) : DbValue());
    }
    if (sql.find("@t") != std::string::npos) {
        AddParam(*command, "@t", DbValue(table.Name));
    }
    auto reader = command->ExecuteReader(token);
    const std::string owner = table.QualifiedName();
    while (reader->Read(token)) {
        DbObjectInfo info;
        info.Schema = owner;
        ReadColumnRow(*reader, info);
        list.push_back(std::move(info));
    }
    reader->Close();
    return list;
}

} // namespace dorvane::core::data
