// A console probe of the file-table engine for the console tests: opens a
// session on a file or folder as the program does and prints what a script
// answers, one tab-separated line per row.
//   dorvane_file_tables_probe <file or folder> <sql>
// Exit codes: 0 answered, 1 the open failed, 2 a statement failed, 64 usage.
#include "core/connections/connection_profile.hpp"
#include "core/data/db_session.hpp"
#include "core/query/query_executor.hpp"
#include "core/util/errors.hpp"
#include "providers/extra_providers.hpp"

#include <cstdio>
#include <iostream>
#include <memory>

int main(int argc, char** argv) {
    namespace util = dorvane::core::util;
    if (argc != 3) {
        std::cerr << "usage: dorvane_file_tables_probe <file or folder> <sql>\n";
        return 64;
    }
    dorvane::providers::ExtraProviders::RegisterAll();
    auto profile = std::make_shared<dorvane::core::connections::ConnectionProfile>();
    profile->Kind = dorvane::core::connections::DbKind::FileTables;
    profile->FilePath = argv[1];
    std::unique_ptr<dorvane::core::data::DbSession> session;
    try {
        session = dorvane::core::data::DbSession::OpenAsync(profile, std::nullopt, {});
    } catch (const std::exception& e) {
        std::cout << "open failed: " << util::InnermostMessage(e) << "\n";
        return 1;
    }
    for (const auto& result : dorvane::core::query::QueryExecutor::ExecuteAsync(*session, argv[2], 0, 30, {})) {
        if (result.Error) {
            std::cout << "error: " << *result.Error << "\n";
            return 2;
        }
        for (const auto& row : result.Rows) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i) {
                line += (i == 0 ? "" : "\t") + row[i].ToString();
            }
            std::cout << line << "\n";
        }
    }
    return 0;
}
