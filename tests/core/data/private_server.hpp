#pragma once
// One server of tests/servers/ started for a single test, on ports beside the
// shared set (the shared port offset plus the test's own), so that a test may
// kill or restart it while the shared servers stay up. Stopped, with its
// folder removed, when the object goes.

#include "tests/core/data/live_servers.hpp"
#include "tests/core/secrets/probe_process.hpp"
#include "tests/support/test_support.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace dorvane::tests::live {

// A shell command's exit code and its standard output and error.
inline ProcessResult RunShell(const std::string& command) {
    return RunProcess({"/bin/sh", "-c", command + " 2>&1"});
}

// The processes whose parent is pid.
inline std::vector<int> Children(int pid) {
    std::vector<int> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (comm) state ppid ...": comm may hold blanks, so read after ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == pid) {
            children.push_back(std::stoi(name));
        }
    }
    return children;
}

class PrivateServer {
public:
    // script: "postgres", "mariadb"...; port_offset: added to the shared
    // offset, different for each test that runs servers of its own.
    PrivateServer(const std::string& script, int port_offset) {
        const char* shared = std::getenv("DORVANE_TEST_PORT_OFFSET");
        const int offset = (shared != nullptr ? std::atoi(shared) : 0) + port_offset;
        const auto r =
            RunShell("DORVANE_TEST_PORT_OFFSET=" + std::to_string(offset) +
                     " " DORVANE_SOURCE_DIR "/tests/servers/" + script + ".sh '" + env_.string() + "'");
        if (r.ExitCode != 0) {
            ADD_FAILURE() << script << " did not start:\n" << r.Out;
        }
        ReadEnv();
    }
    ~PrivateServer() {
        // With a clean environment: stop.sh would otherwise also stop every
        // server whose variables the test run itself was given.
        (void)RunShell("env -i PATH=\"$PATH\" " DORVANE_SOURCE_DIR "/tests/servers/stop.sh '" +
                       env_.string() + "'");
    }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    std::string Var(const std::string& name) const {
        const auto it = vars_.find(name);
        return it == vars_.end() ? std::string() : it->second;
    }
    // The server's process and its children (PostgreSQL's backends would
    // otherwise finish a running statement), killed without a chance to say
    // goodbye.
    void Kill(const std::string& pid_var) const {
        const int pid = std::atoi(Var(pid_var).c_str());
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        for (const int child : Children(pid)) {
            ::kill(child, SIGKILL);
        }
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(Eventually([&] { return ::kill(pid, 0) != 0; }, milliseconds(10000)));
    }
    // A PostgreSQL server restarted as an administrator does it (a fast
    // shutdown: every session is told "terminating connection due to
    // administrator command"), on the same port and data. The env file
    // follows the new process, so the server is still stopped at the end.
    void RestartPostgres() {
        const std::string dir = Var("DORVANE_TEST_PG_DIR");
        ASSERT_FALSE(dir.empty());
        const auto r = RunShell("runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D '" + dir +
                                "/data' -l '" + dir + "/server.log' -w -t 30 -m fast restart");
        ASSERT_EQ(r.ExitCode, 0) << r.Out;
        std::ifstream pid_file(dir + "/data/postmaster.pid");
        std::string pid;
        std::getline(pid_file, pid);
        ASSERT_FALSE(pid.empty());
        std::ifstream in(env_);
        std::stringstream text;
        for (std::string line; std::getline(in, line);) {
            text << (line.rfind("export DORVANE_TEST_PG_PID=", 0) == 0 ? "export DORVANE_TEST_PG_PID=" + pid
                                                                       : line)
                 << '\n';
        }
        in.close();
        WriteFile(env_, text.str());
        vars_["DORVANE_TEST_PG_PID"] = pid;
    }

private:
    void ReadEnv() {
        std::ifstream in(env_);
        std::string line;
        while (std::getline(in, line)) {
            const auto eq = line.find('=');
            if (line.rfind("export ", 0) != 0 || eq == std::string::npos) {
                continue;
            }
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
                value = value.substr(1, value.size() - 2);
            }
            vars_[line.substr(7, eq - 7)] = value;
        }
    }

    TempDir dir_;
    std::filesystem::path env_ = dir_ / "env";
    std::map<std::string, std::string> vars_;
};

} // namespace dorvane::tests::live
