#include "windows-providers/effiproz_provider.hpp"

#include "core/data/connection_string_builder.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"

namespace dorvane::windows_providers {

namespace data = core::data;
namespace util = core::util;

std::string EffiProzProvider::BuildConnectionString(const core::connections::ConnectionProfile& profile,
                                                    const std::optional<std::string>& password) {
    data::ConnectionStringBuilder b;
    b.Set("Connection Type", "File");
    b.Set("Initial Catalog", profile.FilePath.value_or(""));
    b.Set("User", profile.User && !profile.User->empty() ? *profile.User : std::string("sa"));
    b.Set("Password", password.value_or(""));
    return AppendOptions(b.ToString(), profile.Options);
}

std::unique_ptr<data::DbConnection>
EffiProzProvider::CreateConnection(const core::connections::ConnectionProfile& profile,
                                   const std::optional<std::string>& password,
                                   const std::optional<std::string>& host, int port) const {
    (void)host;
    (void)port;
    if (!factory_) {
        throw util::NotSupportedError("No provider for EffiProz on this platform.");
    }
    return factory_(BuildConnectionString(profile, password));
}

std::string EffiProzProvider::QuoteIdentifier(std::string_view name) const {
    return DbProviderBase::QuoteIdentifier(name);
}

bool EffiProzProvider::Matches(const data::DataTable& table, const data::DbRow& row,
                               data::DbObjectType type) const {
    std::optional<std::string> found = Col(table, row, "TABLE_SCHEM");
    if (!found) {
        found = Col(table, row, "TABLE_SCHEMA");
    }
    const std::string schema = found.value_or("");
    if (util::StartsWithOrdinalIgnoreCase(schema, "INFORMATION_SCHEMA") ||
        util::StartsWithOrdinalIgnoreCase(schema, "SYSTEM")) {
        return false;
    }
    return SchemaCollectionProvider::Matches(table, row, type);
}

} // namespace dorvane::windows_providers
