#include "desktop/app/program.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The command line is parsed before any Qt object exists: Qt's constructor
    // would strip words such as -platform from argv.
    std::vector<std::string> args;
    args.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return dorvane::desktop::Program::Main(args);
}
