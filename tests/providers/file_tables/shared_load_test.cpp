// Two opens of one file at once share its load: the later one joins the load
// under way and copies its database. An open stopped or closed at any step of
// that must end promptly, and so must the other open, its Close and any
// bystander open, each with the whole table. Every wait here is bounded: a
// hang fails the test instead of stopping the run.
#include "providers/file_tables/file_tables_connection.hpp"

#include "core/util/errors.hpp"
#include "tests/providers/file_tables/file_tables_test_support.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

using dorvane::providers::FileTablesConnection;
using dorvane::providers::SharedLoadStep;
using dorvane::tests::Column;
using dorvane::tests::TempDir;
using dorvane::tests::WriteFile;
using Strings = std::vector<std::string>;
namespace util = dorvane::core::util;

namespace {

// Far above what any step takes, even under ThreadSanitizer.
constexpr auto kBound = std::chrono::seconds(5);

// Work on a thread of its own that may be waited for with a bound. A thread
// that overruns is left behind with what it holds, so a hang cannot stop
// the test binary.
class Background {
public:
    explicit Background(std::function<void()> body) : state_(std::make_shared<State>()) {
        std::thread([state = state_, body = std::move(body)] {
            std::exception_ptr error;
            try {
                body();
            } catch (...) {
                error = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(state->mutex);
            state->error = error;
            state->done = true;
            state->changed.notify_all();
        }).detach();
    }

    // False when the work has not ended within the bound.
    bool Ended() const {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->changed.wait_for(lock, kBound, [&] { return state_->done; });
    }
    // The error the work ended with, as "" (none) or its message.
    std::string Error() const {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->error) {
            return "";
        }
        try {
            std::rethrow_exception(state_->error);
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
    }
    bool Canceled() const {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        try {
            if (state_->error) {
                std::rethrow_exception(state_->error);
            }
        } catch (const util::OperationCanceledError&) {
            return true;
        } catch (...) {
        }
        return false;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        std::exception_ptr error;
    };
    std::shared_ptr<State> state_;
};

enum class Who { Leader, Joiner, Bystander };

// The steps each open has reached, for the hook to wait on.
class Steps {
public:
    void Reach(Who who, SharedLoadStep step) {
        const std::lock_guard<std::mutex> lock(mutex_);
        reached_.insert({who, step});
        changed_.notify_all();
    }
    bool WaitFor(Who who, SharedLoadStep step) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kBound, [&] { return reached_.count({who, step}) > 0; });
    }
    bool Reached(Who who, SharedLoadStep step) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return reached_.count({who, step}) > 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::pair<Who, SharedLoadStep>> reached_;
};

// Resets the hook however the test ends.
struct HookScope {
    explicit HookScope(FileTablesConnection::SharedLoadHook hook) {
        FileTablesConnection::SetSharedLoadHook(std::move(hook));
    }
    ~HookScope() { FileTablesConnection::SetSharedLoadHook({}); }
};

// About 1.6 MiB of database in few rows: quick to load even under a sanitizer,
// and more than one step of the copy.
constexpr int kRows = 400;
const std::string kWhole = std::to_string(kRows) + " " + std::to_string(kRows * (kRows - 1) / 2) + " " +
                           std::to_string(kRows * 4000);

std::string WideRows() {
    std::string csv = "id,t\n";
    const std::string text(4000, 'x');
    for (int i = 0; i < kRows; ++i) {
        csv += std::to_string(i) + "," + text + "\n";
    }
    return csv;
}

std::string Totals(FileTablesConnection& c) {
    try {
        const auto rows = dorvane::tests::Query(c, "SELECT count(*), sum(id), sum(length(t)) FROM wide");
        return rows.at(0).at(0).ToString() + " " + rows[0][1].ToString() + " " + rows[0][2].ToString();
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

const char* Name(SharedLoadStep step) {
    switch (step) {
    case SharedLoadStep::Looking:
        return "Looking";
    case SharedLoadStep::Leading:
        return "Leading";
    case SharedLoadStep::Loaded:
        return "Loaded";
    case SharedLoadStep::Handing:
        return "Handing";
    case SharedLoadStep::Joined:
        return "Joined";
    case SharedLoadStep::Waiting:
        return "Waiting";
    case SharedLoadStep::Copying:
        return "Copying";
    }
    return "?";
}

// One open of the file on its own thread, with its own stop source.
struct Open {
    std::shared_ptr<FileTablesConnection> connection;
    std::stop_source stop;
    std::unique_ptr<Background> run;

    explicit Open(const std::string& path)
        : connection(std::make_shared<FileTablesConnection>("Data Source=:memory:", path)) {}
    void Start() {
        run = std::make_unique<Background>([c = connection, token = stop.get_token()] { c->Open(token); });
    }
};

// The first open (the leader) reads the file; a second (the joiner) joins its
// load, and a third (the bystander) opens alongside. The leader or the joiner
// is stopped, or closed from another thread, at one step. The leader holds
// back after its load until the joiner has reached that step, so that every
// step is met while the other open is in the middle of the shared load.
TEST(FileTablesSharedLoadTest, AnOpenStoppedOrClosedAtAnyStepLetsTheOthersEnd) {
    enum class Action { Stop, Close };
    const struct {
        Who who;
        SharedLoadStep step;
    } points[] = {
        {Who::Joiner, SharedLoadStep::Looking}, {Who::Joiner, SharedLoadStep::Joined},
        {Who::Joiner, SharedLoadStep::Waiting}, {Who::Joiner, SharedLoadStep::Copying},
        {Who::Leader, SharedLoadStep::Leading}, {Who::Leader, SharedLoadStep::Loaded},
        {Who::Leader, SharedLoadStep::Handing},
    };
    TempDir dir;
    WriteFile(dir / "wide.csv", WideRows());
    const std::string path = (dir / "wide.csv").string();

    for (const auto& point : points) {
        for (const Action action : {Action::Stop, Action::Close}) {
            const std::string where = std::string(point.who == Who::Leader ? "leader" : "joiner") + " " +
                                      (action == Action::Stop ? "stopped" : "closed") + " at " +
                                      Name(point.step);
            SCOPED_TRACE(where);
            // Left alive on purpose when something hangs: see Background.
            auto leader = std::make_shared<Open>(path);
            auto joiner = std::make_shared<Open>(path);
            auto bystander = std::make_shared<Open>(path);
            auto steps = std::make_shared<Steps>();
            std::shared_ptr<Background> closing;
            bool acted = false;
            bool hook_failed = false;

            const auto act = [&, steps](Open& open) {
                acted = true;
                if (action == Action::Stop) {
                    open.stop.request_stop();
                    return;
                }
                // Close must come from another thread; it has begun once the
                // connection no longer counts as open.
                closing = std::make_shared<Background>([c = open.connection] { c->Close(); });
                const auto until = std::chrono::steady_clock::now() + kBound;
                while (open.connection->State() == dorvane::core::data::ConnectionState::Open &&
                       std::chrono::steady_clock::now() < until) {
                    std::this_thread::yield();
                }
            };
            const HookScope hook([&, steps](SharedLoadStep step, FileTablesConnection& c) {
                const Who who = &c == leader->connection.get()   ? Who::Leader
                                : &c == joiner->connection.get() ? Who::Joiner
                                                                 : Who::Bystander;
                const bool first = !steps->Reached(who, step);
                if (who == Who::Leader && step == SharedLoadStep::Leading) {
                    steps->Reach(who, step); // the others start now
                    if (point.who == Who::Leader) {
                        hook_failed |= !steps->WaitFor(Who::Joiner, SharedLoadStep::Waiting);
                    }
                }
                if (who == Who::Leader && step == SharedLoadStep::Loaded) {
                    // Hold back until the joiner has joined and has been
                    // acted on, or is waiting for this load.
                    SharedLoadStep until = SharedLoadStep::Waiting;
                    if (point.who == Who::Joiner && point.step != SharedLoadStep::Copying) {
                        until = point.step == SharedLoadStep::Looking ? SharedLoadStep::Joined : point.step;
                    }
                    hook_failed |= !steps->WaitFor(Who::Joiner, until);
                }
                if (who == point.who && step == point.step && first) {
                    act(who == Who::Leader ? *leader : *joiner);
                }
                // Recorded after the action: a step reached is a step acted on.
                steps->Reach(who, step);
            });

            leader->Start();
            ASSERT_TRUE(steps->WaitFor(Who::Leader, SharedLoadStep::Leading));
            joiner->Start();
            bystander->Start();

            const bool leader_ended = leader->run->Ended();
            const bool joiner_ended = joiner->run->Ended();
            const bool bystander_ended = bystander->run->Ended();
            EXPECT_TRUE(leader_ended) << "the leader's open hangs";
            EXPECT_TRUE(joiner_ended) << "the joiner's open hangs";
            EXPECT_TRUE(bystander_ended) << "the bystander's open hangs";
            if (closing) {
                EXPECT_TRUE(closing->Ended()) << "the Close hangs";
            }
            if (!leader_ended || !joiner_ended || !bystander_ended || (closing && !closing->Ended())) {
                continue; // the hung threads keep what they use
            }
            EXPECT_TRUE(acted) << "the step was never reached";
            EXPECT_FALSE(hook_failed) << "the opens never met at the step";

            Open& acted_on = point.who == Who::Leader ? *leader : *joiner;
            Open& other = point.who == Who::Leader ? *joiner : *leader;
            if (point.who == Who::Joiner) {
                // Stopped or closed anywhere before its copy is done, the
                // joiner's open fails: with a stop, as cancelled.
                EXPECT_NE(acted_on.run->Error(), "");
                if (action == Action::Stop) {
                    EXPECT_TRUE(acted_on.run->Canceled()) << acted_on.run->Error();
                }
            }
            EXPECT_EQ(other.run->Error(), "");
            EXPECT_EQ(Totals(*other.connection), kWhole);
            EXPECT_EQ(bystander->run->Error(), "");
            EXPECT_EQ(Totals(*bystander->connection), kWhole);
            if (action == Action::Stop && acted_on.run->Error() == "") {
                EXPECT_EQ(Totals(*acted_on.connection), kWhole);
            }
            // Closing what is left ends at once.
            Background close_all([leader, joiner, bystander] {
                leader->connection->Close();
                joiner->connection->Close();
                bystander->connection->Close();
            });
            EXPECT_TRUE(close_all.Ended());
        }
    }
    // Nothing of those loads is left over: a new open reads the file again.
    WriteFile(dir / "wide.csv", "id,t\n1,x\n");
    EXPECT_EQ(Column(*dorvane::tests::OpenTables(dir / "wide.csv"), "SELECT count(*) FROM wide"), Strings{"1"});
}

} // namespace
