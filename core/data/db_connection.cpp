#include "core/data/db_connection.hpp"

#include "core/util/errors.hpp"

namespace dorvane::core::data {

std::shared_ptr<DataTable>
DbConnection::GetSchema(const std::string& collection,
                        const std::vector<std::optional<std::string>>& restrictions) {
    (void)restrictions;
    throw util::NotSupportedError("The schema collection '" + collection +
                                  "' is not supported by this engine.");
}

} // namespace dorvane::core::data
