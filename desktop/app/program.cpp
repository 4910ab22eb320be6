#include "desktop/app/program.hpp"

#include "core/connections/db_kind.hpp"
#include "core/data/database_file_factory.hpp"
#include "core/util/errors.hpp"
#include "desktop/app/app.hpp"
#include "desktop/app/automation.hpp"
#include "providers/extra_providers.hpp"
#include "windows-providers/windows_providers.hpp"

#include <iostream>

namespace dorvane::desktop {

namespace util = core::util;

std::optional<CliOptions> Program::Options;

int Program::Main(std::span<const std::string> args) {
    return Main(args, std::cout, std::cerr);
}

int Program::Main(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    CliOptions options;
    try {
        options = CliOptions::Parse(args);
    } catch (const util::ArgumentError& e) {
        err << e.what() << std::endl;
        return 64; // before anything else, no provider registered either
    }
    providers::ExtraProviders::RegisterAll();
    windows_providers::WindowsProviders::RegisterAll();

    if (options.CreateDb) {
        try {
            const auto kind = core::data::DatabaseFileFactory::Create(options.CreateDb->string());
            out << "created " << core::connections::ToText(kind) << ": " << options.CreateDb->string()
                << std::endl;
            return 0;
        } catch (const std::exception& e) {
            // Deliberately on standard output: callers parse this line.
            out << "create-db FAILED: " << util::InnermostMessage(e) << std::endl;
            return 1;
        }
    }
    if (options.Version) {
        out << Automation::VersionText() << std::endl;
        return 0;
    }

    if (options.SelfTest) {
        const int code = options.Db ? Automation::SelfTestDbAsync(*options.Db, out) : Automation::SelfTestAsync(out);
        out.flush();
        return code;
    }

    Options = options;
    return App::Run(options, err);
}

} // namespace dorvane::desktop
