#pragma once
// The common base of the SQL engines: double-quote quoting, a LIMIT first-rows
// statement and catalogue listings from two SQL hooks.

#include "core/data/db_data_reader.hpp"
#include "core/data/i_db_provider.hpp"

namespace dorvane::core::data {

class DbProviderBase : public IDbProvider {
public:
    bool IsFileBased() const override { return false; }
    int DefaultPort() const override { return 0; }
    // Server engines allow a tunnel, file engines do not.
    bool SupportsSsh() const final { return !IsFileBased(); }
    std::optional<std::string> BatchSeparator() const override { return std::nullopt; }
    // "name" with inner double quotes doubled.
    std::string QuoteIdentifier(std::string_view name) const override;
    // "SELECT * FROM " + Qualified(obj) + " LIMIT " + n.
    std::string SelectTopSql(const DbObjectInfo& obj, int n) const override;

    // The catalogue query of (schema, name) rows for a type; nullopt when the
    // engine has no objects of that type.
    virtual std::optional<std::string> ObjectsSql(DbObjectType type) const = 0;
    // The query of (name, type) rows for a table's columns; "@s" and "@t" in
    // it are bound to the table's schema and name. A query may add four more
    // columns: nullable (1/0), default expression (null for none), primary
    // key (1/0) and identity (1/0), and then the kept clauses (null for none).
    virtual std::string ColumnsSql(const DbObjectInfo& table) const = 0;

    std::vector<DbObjectInfo> GetObjectsAsync(DbConnection& connection, DbObjectType type,
                                              std::stop_token token) const override;
    std::vector<DbObjectInfo> GetColumnsAsync(DbConnection& connection, const DbObjectInfo& table,
                                              std::stop_token token) const override;

    // QuoteIdentifier(Name), or QuoteIdentifier(Schema) + "." +
    // QuoteIdentifier(Name) when the schema is not empty.
    std::string Qualified(const DbObjectInfo& obj) const;

    // The connection string, then ";" and the profile's free-form options
    // (trimmed, leading ";" dropped); unchanged for blank options.
    static std::string AppendOptions(std::string_view connection_string,
                                     const std::optional<std::string>& options);
    static void AddParam(DbCommand& command, std::string name, DbValue value);
    // Reads the columns of one row of a column listing into info: name and
    // type, then the column facts and the kept clauses when the row has them.
    static void ReadColumnRow(DbDataReader& reader, DbObjectInfo& info);
};

} // namespace dorvane::core::data
