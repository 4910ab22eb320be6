#include "desktop/app/automation.hpp"

#include "desktop/viewmodels/version.hpp"

#include "core/connections/connection_profile.hpp"
#include "core/data/database_file_factory.hpp"
#include "core/data/db_session.hpp"
#include "core/data/provider_registry.hpp"
#include "core/data/sqlite/sqlite_connection.hpp"
#include "core/export/result_exporter.hpp"
#include "core/query/query_executor.hpp"
#include "core/util/errors.hpp"
#include "core/util/file_io.hpp"
#include "core/util/guid.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <ostream>
#include <unistd.h>

namespace dorvane::desktop {

const std::string& Automation::VersionText() {
    static const std::string text = [] {
        const std::string version = DORVANE_INFORMATIONAL_VERSION;
        return "Dorvane " + (version.empty() ? std::string("?") : version) + " (" DORVANE_RUNTIME_ID ", " +
               std::string(DORVANE_BUILD_FLAVOUR) + ")";
    }();
    return text;
}

namespace {

namespace util = core::util;
namespace fs = std::filesystem;
using core::connections::ConnectionProfile;
using core::connections::DbKind;
using core::query::QueryResult;

std::string NewHex() { return util::Guid::NewGuid().ToStringN(); }

// The user's temporary folder. An unusable TMPDIR (missing, or naming a file)
// is reported in words: the library's own error would only say
// "temp_directory_path".
fs::path TempFolder() {
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    if (ec) {
        std::string named = "/tmp";
        for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
            if (const char* value = std::getenv(name)) {
                named = (*value != '\0' ? std::string(value) : std::string("\"\"")) + " (" + name + ")";
                break;
            }
        }
        throw util::IoError("The temporary folder " + named + " cannot be used: " + ec.message() +
                                ". Point TMPDIR at an existing folder.",
                            ec.value());
    }
    return folder;
}

std::shared_ptr<ConnectionProfile> SelfTestProfile(DbKind kind, const fs::path& file) {
    auto profile = std::make_shared<ConnectionProfile>();
    profile->Kind = kind;
    profile->Name = "selftest";
    profile->FilePath = file.string();
    return profile;
}

// The file a test on a given database runs on: it must exist, and SQLite
// opens it without creating it, so a mistyped name never leaves a new
// database behind.
std::shared_ptr<ConnectionProfile> ExistingFileProfile(DbKind kind, const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        throw util::IoError("The database file does not exist: " + file.string(), ENOENT);
    }
    auto profile = SelfTestProfile(kind, file);
    if (kind == DbKind::Sqlite) {
        profile->Options = "Mode=ReadWrite";
    }
    return profile;
}

// Exports one result to CSV and counts the lines of the file read back.
std::size_t ExportAndCountLines(const QueryResult& result, const fs::path& csv) {
    const core::exporting::ExportTable table{result.Columns, result.Rows};
    core::exporting::ResultExporter::Export(table, csv, core::exporting::ResultExporter::FromExtension(csv.string()),
                                            "exported");
    return Automation::CountLines(util::ReadAllText(csv));
}

// The session is closed whatever happens to the steps that use it.
struct SessionCloser {
    std::unique_ptr<core::data::DbSession>& session;
    ~SessionCloser() {
        if (session) {
            session->Dispose();
        }
    }
};

} // namespace

std::size_t Automation::CountLines(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::size_t lines = 0;
    std::size_t i = 0;
    bool open_line = false;
    while (i < text.size()) {
        const char c = text[i++];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i < text.size() && text[i] == '\n') {
                ++i;
            }
            ++lines;
            open_line = false;
        } else {
            open_line = true;
        }
    }
    return lines + (open_line ? 1 : 0);
}

int Automation::SelfTestAsync(std::ostream& out) {
    fs::path folder;
    std::error_code ec;
    try {
        folder = TempFolder() / ("dorvane-selftest-" + NewHex());
    } catch (const util::IoError& e) {
        out << "self-test FAILED: " << e.what() << std::endl;
        return 1;
    }
    fs::create_directories(folder, ec);
    if (ec) {
        out << "self-test FAILED: cannot create " << folder.string() << ": " << ec.message() << std::endl;
        return 1;
    }
    int code = 1;
    try {
        code = [&] {
            const fs::path db = folder / "t.db";
            const int fd = ::open(db.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                util::ThrowErrno("Cannot create " + db.string(), errno);
            }
            ::close(fd);
            std::unique_ptr<core::data::DbSession> session = core::data::DbSession::OpenAsync(
                SelfTestProfile(DbKind::Sqlite, db), core::connections::ConnectionSecrets{}, {});
            SessionCloser closer{session};
            const std::string script =
                "create table t(id integer primary key, name text, v real);\n"
                "with recursive n(i) as (select 1 union all select i+1 from n where i < 1000) "
                "insert into t(name, v) select 'n' || i, i * 0.5 from n;\n"
                "select * from t order by id;";
            const std::vector<QueryResult> results =
                core::query::QueryExecutor::ExecuteAsync(*session, script, 100000, 30, {});
            if (results.empty()) {
                throw util::InvalidOperationError("The script gave no results.");
            }
            for (const QueryResult& r : results) {
                if (r.Error) {
                    out << "self-test FAILED: " << *r.Error << std::endl;
                    return 2;
                }
            }
            const QueryResult& last = results.back();
            const std::size_t lines = ExportAndCountLines(last, folder / "t.csv");
            const bool ok = lines == 1001 && last.Rows.size() == 1000;
            out << "self-test " << (ok ? "OK" : "FAILED") << ": rows=" << last.Rows.size()
                << " csvLines=" << lines << " " << VersionText() << std::endl;
            return ok ? 0 : 3;
        }();
    } catch (const std::exception& e) {
        out << "self-test FAILED: " << util::CompleteText(e) << std::endl;
        code = 1;
    }
    fs::remove_all(folder, ec); // an I/O error of the clean-up is ignored
    return code;
}

int Automation::SelfTestDbAsync(const fs::path& db, std::ostream& out) {
    const DbKind kind = core::data::DatabaseFileFactory::KindFromPath(db.string());
    const std::string kind_text = core::connections::ToText(kind);
    // Random hex only: nothing of the outside reaches the statements.
    const std::string table = "st_" + NewHex().substr(0, 8);
    fs::path csv;
    int code = 1;
    try {
        if (!core::data::ProviderRegistry::IsAvailable(kind)) {
            out << "self-test FAILED: no " << kind_text << " provider on this platform" << std::endl;
            code = 4;
        } else {
            // Before the session opens, so an unusable temporary folder
            // leaves the database untouched.
            csv = TempFolder() / ("dorvane-selftest-" + NewHex() + ".csv");
            code = [&] {
                std::unique_ptr<core::data::DbSession> session;
                try {
                    session = core::data::DbSession::OpenAsync(ExistingFileProfile(kind, db),
                                                               core::connections::ConnectionSecrets{}, {});
                } catch (const util::DbException& e) {
                    // SQLite reads the file's header as it opens, so a file
                    // that is not a database fails here rather than at the
                    // script's first statement: still the engine refusing
                    // the script, which is result 2.
                    if (kind != DbKind::Sqlite || !core::data::SqliteConnection::IsNotADatabase(e)) {
                        throw;
                    }
                    out << "self-test FAILED (" << kind_text << "): " << e.what() << std::endl;
                    return 2;
                }
                SessionCloser closer{session};
                const std::string script = "create table " + table + " (id int, name nvarchar(50));\n"
                                           "insert into " + table + " (id, name) values (1, 'a');\n"
                                           "insert into " + table + " (id, name) values (2, 'b');\n"
                                           "insert into " + table + " (id, name) values (3, 'c');\n"
                                           "select id, name from " + table + " order by id;\n"
                                           "drop table " + table + ";";
                const std::vector<QueryResult> results =
                    core::query::QueryExecutor::ExecuteAsync(*session, script, 1000, 60, {});
                const QueryResult* failed = nullptr;
                const QueryResult* sel = nullptr;
                for (const QueryResult& r : results) {
                    if (r.Error && !failed) {
                        failed = &r;
                    }
                    if (!sel && !r.Columns.empty()) {
                        sel = &r;
                    }
                }
                if (failed) {
                    out << "self-test FAILED (" << kind_text << "): " << *failed->Error << std::endl;
                    return 2;
                }
                // Without a result set there is nothing to export: the count
                // then fails with an empty row count.
                const std::size_t lines = sel ? ExportAndCountLines(*sel, csv) : 0;
                const bool ok = sel && sel->Rows.size() == 3 && lines == 4;
                out << "self-test " << (ok ? "OK" : "FAILED") << " (" << kind_text << ", "
                    << session->ServerVersion().value_or("") << "): rows="
                    << (sel ? std::to_string(sel->Rows.size()) : std::string()) << " csvLines=" << lines << " "
                    << VersionText() << std::endl;
                return ok ? 0 : 3;
            }();
        }
    } catch (const std::exception& e) {
        out << "self-test FAILED (" << kind_text << "): " << util::InnermostMessage(e) << std::endl;
        code = 1;
    }
    std::error_code ec;
    if (!csv.empty()) {
        fs::remove(csv, ec);
    }
    return code;
}

} // namespace dorvane::desktop
