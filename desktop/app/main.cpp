#include "core/data/odbc/free_tds_config.hpp"
#include "desktop/app/program.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // FreeTDS finds the SQL Server client's server sections through
    // FREETDSCONF. setenv is not thread-safe, so it is set here, before any
    // thread exists; the file itself is written when a connection needs it.
    dorvane::core::data::FreeTdsConfig::InstallEnvironment();
    // The command line is parsed before any Qt object exists: Qt's constructor
    // would strip words such as -platform from argv.
    std::vector<std::string> args;
    args.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return dorvane::desktop::Program::Main(args);
}
