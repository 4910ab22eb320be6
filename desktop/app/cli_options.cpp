#include "desktop/app/cli_options.hpp"

#include "core/util/errors.hpp"
#include "core/util/file_io.hpp"
#include "core/util/path.hpp"

namespace dorvane::desktop {

namespace util = core::util;

namespace {

// A script becomes the editor's text; far past this size the editor is no
// place for it, and a pipe that never ends must not fill the memory.
constexpr std::size_t kMaxSqlFileBytes = std::size_t{64} << 20;

const std::string& Next(std::span<const std::string> args, std::size_t& i, const std::string& word) {
    if (i + 1 >= args.size()) {
        throw util::ArgumentError("missing value for " + word);
    }
    ++i;
    return args[i];
}

std::filesystem::path PathValue(const std::string& value, const std::string& word) {
    try {
        return util::GetFullPath(value);
    } catch (const util::ArgumentError&) {
        throw util::ArgumentError("invalid path for " + word);
    }
}

} // namespace

CliOptions CliOptions::Parse(std::span<const std::string> args) {
    CliOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--db") {
            o.Db = PathValue(Next(args, i, a), a);
        } else if (a == "--sql") {
            o.Sql = Next(args, i, a);
        } else if (a == "--sql-file") {
            const std::string& value = Next(args, i, a);
            try {
                o.Sql = util::DecodeText(util::ReadAllBytesOfAnyFile(util::GetFullPath(value), kMaxSqlFileBytes));
            } catch (const std::exception& e) {
                throw util::ArgumentError("cannot read --sql-file " + value + ": " + util::InnermostMessage(e));
            }
        } else if (a == "--export-to") {
            o.ExportTo = PathValue(Next(args, i, a), a);
        } else if (a == "--screenshot") {
            o.Screenshot = PathValue(Next(args, i, a), a);
        } else if (a == "--create-db") {
            o.CreateDb = PathValue(Next(args, i, a), a);
        } else if (a == "--version") {
            o.Version = true;
        } else if (a == "--self-test") {
            o.SelfTest = true;
        } else if (a == "--exit") {
            o.Exit = true;
        } else if (a == "--about") {
            o.About = true;
        } else if (!o.OpenPath && !a.empty() && a.front() != '-' && a.find('\0') == std::string::npos) {
            const std::filesystem::path full = util::GetFullPath(a);
            if (util::FileExists(full)) {
                o.OpenPath = full;
            }
        }
    }
    return o;
}

} // namespace dorvane::desktop
