// Fetching 1,000,000 rows from PostgreSQL with our client, next to
// `psql --csv -c` of the same query in the same run. Goal: at most 1.5 times
// psql's wall time. Every cell is converted to its value, as the result grid
// needs it; psql only copies text.
//
// Needs the private server of tests/servers/ (DORVANE_TEST_PG_* variables).
// Run: build/bench/bench/dorvane_pg_fetch_bench [rounds]
// (The query-and-export path next to psql --csv is dorvane_engine_export_bench,
// run by bench/run_all.py.)
#include "core/data/postgresql/postgresql_client.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using dorvane::core::data::DbValue;

constexpr const char* kQuery = "SELECT g AS id, 'row number ' || g AS label, g * 1.25 AS amount, "
                               "timestamp '2024-01-01' + g * interval '1 second' AS stamp "
                               "FROM generate_series(1, 1000000) g";
constexpr long kRows = 1'000'000;
constexpr double kTarget = 1.5;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') {
        std::fprintf(stderr, "%s is not set (start tests/servers/start.sh and source its env file)\n", name);
        std::exit(2);
    }
    return v;
}

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// psql --csv with its output thrown away; PGPASSWORD only in the child.
double RunPsql(const std::string& port, const std::string& user, const std::string& password) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("PG", 0) != 0) {
            env_text.emplace_back(*e);
        }
    }
    env_text.push_back("PGPASSWORD=" + password);
    std::vector<char*> envp;
    for (auto& s : env_text) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = {"psql", "--csv", "-X", "-q",       "-h", "127.0.0.1", "-p", port,
                                     "-U",   user,    "-d", "postgres", "-c", kQuery,      "-o", "/dev/null"};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, "/usr/lib/postgresql/15/bin/psql", nullptr, nullptr, argv.data(), envp.data()) !=
        0) {
        std::perror("posix_spawn psql");
        std::exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double took = Seconds(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "psql failed\n");
        std::exit(2);
    }
    return took;
}

double RunClient(const std::string& connection_string) {
    const auto start = Clock::now();
    auto c = dorvane::core::data::CreatePostgreSqlConnection(connection_string);
    c->Open({});
    auto cmd = c->CreateCommand();
    cmd->SetCommandText(kQuery);
    auto reader = cmd->ExecuteReader({});
    const int n = reader->FieldCount();
    long rows = 0;
    std::size_t check = 0;
    while (reader->Read({})) {
        for (int i = 0; i < n; ++i) {
            const DbValue v = reader->GetValue(i);
            check += v.Value().index();
        }
        ++rows;
    }
    reader->Close();
    c->Close();
    const double took = Seconds(start);
    if (rows != kRows || check == 0) {
        std::fprintf(stderr, "read %ld rows\n", rows);
        std::exit(2);
    }
    return took;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string port = Env("DORVANE_TEST_PG_PORT");
    const std::string user = Env("DORVANE_TEST_PG_USER");
    const std::string password = Env("DORVANE_TEST_PG_PASSWORD");
    for (char** e = environ; *e != nullptr;) {
        const std::string entry = *e;
        if (entry.rfind("PG", 0) == 0) {
            unsetenv(entry.substr(0, entry.find('=')).c_str());
        } else {
            ++e;
        }
    }
    std::string password_value = "\"";
    for (const char ch : password) {
        password_value += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    }
    password_value += "\"";
    const std::string cs = "Host=127.0.0.1;Port=" + port + ";Username=" + user +
                           ";Password=" + password_value + ";Database=postgres";
    std::vector<double> psql;
    std::vector<double> ours;
    // Alternating, so that a busy neighbour on the machine hits both alike.
    for (int r = 0; r < rounds; ++r) {
        psql.push_back(RunPsql(port, user, password));
        ours.push_back(RunClient(cs));
        std::printf("round %d: psql --csv %.3f s, client %.3f s\n", r + 1, psql.back(), ours.back());
    }
    const double best_psql = *std::min_element(psql.begin(), psql.end());
    const double best_ours = *std::min_element(ours.begin(), ours.end());
    const double ratio = best_ours / best_psql;
    std::printf(
        "1,000,000 rows, best of %d: psql --csv %.3f s, client %.3f s (%.0f rows/s), ratio %.2f (target "
        "at most %.1f): %s\n",
        rounds, best_psql, best_ours, kRows / best_ours, ratio, kTarget, ratio <= kTarget ? "met" : "MISSED");
    return ratio <= kTarget ? 0 : 1;
}
