#pragma once
// A loopback listener whose connections are carried through direct-tcpip
// channels of one SSH session. A single thread owns the session while the
// forward runs, because libssh handles must not be used from two threads.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

struct ssh_session_struct;

namespace dorvane::core::ssh {

class LocalForward {
public:
    // Listens on 127.0.0.1 at port, or at a port the system picks when port
    // is below 1. A port that cannot be bound throws IoError (or
    // AccessDeniedError) naming it.
    explicit LocalForward(int port);
    ~LocalForward();

    LocalForward(const LocalForward&) = delete;
    LocalForward& operator=(const LocalForward&) = delete;

    // The port actually listening.
    int Port() const noexcept { return port_; }

    // Starts the thread, which uses session from now until Stop returns:
    // each accepted connection gets its own channel to remote_host:remote_port
    // as seen from the server, and a keep-alive goes out every interval.
    // When the SSH connection drops, every forwarded connection and the
    // listener are closed, so clients see the loss at once.
    void Start(ssh_session_struct* session, std::string remote_host, int remote_port,
               std::chrono::milliseconds keepalive_interval);
    bool IsStarted() const noexcept { return thread_.joinable(); }

    // Ends the thread and closes the forwarded connections and the listener;
    // afterwards the session is the caller's again. Idempotent, never throws.
    void Stop() noexcept;

private:
    class Pump;

    void Run() noexcept;

    int listen_fd_ = -1;
    int wake_fd_ = -1;
    int port_ = 0;
    ssh_session_struct* session_ = nullptr;
    std::string remote_host_;
    int remote_port_ = 0;
    std::chrono::milliseconds keepalive_interval_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace dorvane::core::ssh
