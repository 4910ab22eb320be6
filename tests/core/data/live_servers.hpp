#pragma once
// The private PostgreSQL and MariaDB servers of tests/servers/, as sessions
// and connections for the live tests. Credentials come only from the
// DORVANE_TEST_* variables; the PG* variables of the environment are cleared
// so that libpq cannot fall back to them.

#include "core/connections/connection_profile.hpp"
#include "core/connections/connection_secrets.hpp"
#include "core/data/db_session.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dorvane::tests::live {

namespace conn = core::connections;
namespace data = core::data;
namespace util = core::util;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ASan makes the clients' many small allocations far slower (libpq makes a
// result per row in single-row mode); time bounds meant for the normal build
// are scaled for it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr int kSlowdown = 4;
#else
inline constexpr int kSlowdown = 1;
#endif
#else
inline constexpr int kSlowdown = 1;
#endif

inline long long MillisSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Every PG* variable (PGHOST, PGPASSWORD, PGSERVICE...) out of the way.
inline void ClearPgEnvironment() {
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("PG", 0) == 0) {
            names.push_back(entry.substr(0, entry.find('=')));
        }
    }
    for (const auto& n : names) {
        ::unsetenv(n.c_str());
    }
}

inline int EnvPort(const char* name) {
    const std::string text = RequireEnv(name);
    return text.empty() ? 1 : std::atoi(text.c_str());
}

inline conn::ProfilePtr PostgresProfile(const std::string& database = "postgres") {
    ClearPgEnvironment();
    auto p = std::make_shared<conn::ConnectionProfile>();
    p->Kind = conn::DbKind::PostgreSql;
    p->Host = "127.0.0.1";
    p->Port = EnvPort("DORVANE_TEST_PG_PORT");
    p->User = RequireEnv("DORVANE_TEST_PG_USER");
    p->Database = database;
    return p;
}

inline conn::ConnectionSecrets PostgresSecrets() {
    conn::ConnectionSecrets s;
    s.Password = RequireEnv("DORVANE_TEST_PG_PASSWORD");
    return s;
}

inline conn::ProfilePtr MariaDbProfile() {
    auto p = std::make_shared<conn::ConnectionProfile>();
    p->Kind = conn::DbKind::MySql;
    p->Host = "127.0.0.1";
    p->Port = EnvPort("DORVANE_TEST_MARIADB_PORT");
    p->User = RequireEnv("DORVANE_TEST_MARIADB_USER");
    p->Database = RequireEnv("DORVANE_TEST_MARIADB_DATABASE");
    return p;
}

inline conn::ConnectionSecrets MariaDbSecrets() {
    conn::ConnectionSecrets s;
    s.Password = RequireEnv("DORVANE_TEST_MARIADB_PASSWORD");
    return s;
}

inline std::unique_ptr<data::DbCommand> Command(data::DbConnection& c, const std::string& sql) {
    auto cmd = c.CreateCommand();
    cmd->SetCommandText(sql);
    return cmd;
}

inline data::DbValue Scalar(data::DbConnection& c, const std::string& sql,
                            const std::vector<data::DbParameter>& parameters = {}) {
    auto cmd = Command(c, sql);
    for (const auto& p : parameters) {
        cmd->AddParameter(p.Name, p.Value);
    }
    return cmd->ExecuteScalar({});
}

inline std::int64_t Exec(data::DbConnection& c, const std::string& sql) {
    return Command(c, sql)->ExecuteNonQuery({});
}

// How a statement ended.
enum class Ending { Finished, Cancelled, DbError, InvalidOperation, Other };

inline const char* ToText(Ending e) {
    switch (e) {
    case Ending::Finished:
        return "finished";
    case Ending::Cancelled:
        return "cancelled";
    case Ending::DbError:
        return "database error";
    case Ending::InvalidOperation:
        return "invalid operation";
    default:
        return "other error";
    }
}

// Runs the command to its end; remembers the message of what ended it.
inline Ending RunToEnd(data::DbCommand& cmd, std::stop_token token = {}, std::string* message = nullptr) {
    try {
        cmd.ExecuteNonQuery(token);
        return Ending::Finished;
    } catch (const util::OperationCanceledError& e) {
        if (message != nullptr) {
            *message = e.what();
        }
        return Ending::Cancelled;
    } catch (const util::DbException& e) {
        if (message != nullptr) {
            *message = e.what();
        }
        return Ending::DbError;
    } catch (const util::InvalidOperationError& e) {
        if (message != nullptr) {
            *message = e.what();
        }
        return Ending::InvalidOperation;
    } catch (const std::exception& e) {
        if (message != nullptr) {
            *message = e.what();
        }
        return Ending::Other;
    }
}

// Polls until pred holds or the time is up; true when it held.
inline bool Eventually(const std::function<bool()>& pred, milliseconds limit = milliseconds(5000)) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    return pred();
}

} // namespace dorvane::tests::live
