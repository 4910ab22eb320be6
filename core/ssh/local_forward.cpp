#include "core/ssh/local_forward.hpp"

#include "core/logging/app_log.hpp"
#include "core/util/errors.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <libssh/libssh.h>
#include <libssh/server.h> // ssh_send_keepalive
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace dorvane::core::ssh {

namespace util = dorvane::core::util;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPollMs = 200;
constexpr std::size_t kChunk = 32 * 1024;
// After an accept error other than "nothing waiting" (no descriptors left,
// say) the listener rests this long instead of spinning on it.
constexpr auto kAcceptPause = std::chrono::seconds(1);

std::shared_ptr<dorvane::core::logging::ILogger> Log() {
    return dorvane::core::logging::AppLog::Factory()->CreateLogger("Corvalis.Ssh.LocalForward");
}

void CloseFd(int& fd) noexcept {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// poll() results matter only as a wake-up: after each round every
// connection is serviced, so the fd callbacks just note what they saw.
int NoteEvent(socket_t, int, void* flag) {
    if (flag != nullptr) {
        *static_cast<bool*>(flag) = true;
    }
    return 0;
}

int DrainWake(socket_t fd, int, void*) {
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &value, sizeof value);
    return 0;
}

bool Dropped(ssh_session session) {
    return ssh_is_connected(session) == 0 || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

// One forwarded client connection and its channel.
struct Connection {
    int fd = -1;
    ssh_channel channel = nullptr;
    std::string to_client; // read from the channel, not yet written to fd
    std::size_t sent = 0;
    bool client_eof = false; // the client will send nothing more; EOF went to the channel
    bool remote_eof = false; // the far side will send nothing more
    bool client_shut = false;
    bool dead = false;
    short registered = 0; // poll events registered for fd
};

} // namespace

class LocalForward::Pump {
public:
    Pump(LocalForward& owner) : o_(owner), session_(owner.session_), buffer_(kChunk) {}
    ~Pump() { Shutdown(); }
    Pump(const Pump&) = delete;
    Pump& operator=(const Pump&) = delete;

    void Run() {
        event_ = ssh_event_new();
        if (event_ == nullptr) {
            Log()->LogError("Forwarding to {Host}:{Port} could not start", o_.remote_host_, o_.remote_port_);
            return;
        }
        ssh_event_add_session(event_, session_);
        ssh_event_add_fd(event_, o_.wake_fd_, POLLIN, &DrainWake, nullptr);
        auto next_keepalive = Clock::now() + o_.keepalive_interval_;
        while (!o_.stop_.load()) {
            RegisterFds();
            ssh_event_dopoll(event_, kPollMs);
            if (o_.stop_.load()) {
                break;
            }
            if (Dropped(session_)) {
                Log()->LogWarning("SSH connection dropped ({Error}); forwarding to {Host}:{Port} stopped",
                                  std::string(ssh_get_error(session_)), o_.remote_host_, o_.remote_port_);
                break;
            }
            if (listen_ready_) {
                listen_ready_ = false;
                AcceptAll();
            }
            for (auto& c : connections_) {
                Service(*c);
            }
            Sweep();
            const auto now = Clock::now();
            if (o_.keepalive_interval_.count() > 0 && now >= next_keepalive) {
                ssh_send_keepalive(session_);
                next_keepalive = now + o_.keepalive_interval_;
            }
        }
    }

private:
    void RegisterFds() {
        const bool listen = o_.listen_fd_ >= 0 && Clock::now() >= accept_resume_;
        if (listen != listen_registered_) {
            if (listen) {
                ssh_event_add_fd(event_, o_.listen_fd_, POLLIN, &NoteEvent, &listen_ready_);
            } else {
                ssh_event_remove_fd(event_, o_.listen_fd_);
            }
            listen_registered_ = listen;
        }
        for (auto& c : connections_) {
            short want = 0;
            if (!c->client_eof && ssh_channel_window_size(c->channel) > 0) {
                want |= POLLIN;
            }
            if (c->sent < c->to_client.size()) {
                want |= POLLOUT;
            }
            if (want != c->registered) {
                if (c->registered != 0) {
                    ssh_event_remove_fd(event_, c->fd);
                }
                if (want != 0) {
                    ssh_event_add_fd(event_, c->fd, want, &NoteEvent, nullptr);
                }
                c->registered = want;
            }
        }
    }

    void AcceptAll() {
        for (;;) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(o_.listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    Log()->LogWarning("Accepting a forwarded connection failed: {Error}",
                                      std::string(std::strerror(errno)));
                    accept_resume_ = Clock::now() + kAcceptPause;
                }
                return;
            }
            ssh_channel channel = ssh_channel_new(session_);
            if (channel == nullptr) {
                ::close(fd);
                return;
            }
            // Blocks for one round trip; other connections wait that long.
            if (ssh_channel_open_forward(channel, o_.remote_host_.c_str(), o_.remote_port_, "127.0.0.1",
                                         ntohs(peer.sin_port)) != SSH_OK) {
                Log()->LogWarning("The SSH server did not forward to {Host}:{Port}: {Error}", o_.remote_host_,
                                  o_.remote_port_, std::string(ssh_get_error(session_)));
                ssh_channel_free(channel);
                ::close(fd);
                if (Dropped(session_)) {
                    return;
                }
                continue;
            }
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            c->channel = channel;
            connections_.push_back(std::move(c));
        }
    }

    void Service(Connection& c) {
        ToClient(c);
        if (!c.dead) {
            FromClient(c);
        }
    }

    void ToClient(Connection& c) {
        while (!c.dead) {
            if (c.sent == c.to_client.size()) {
                c.to_client.clear();
                c.sent = 0;
                if (c.remote_eof) {
                    break;
                }
                const int n = ssh_channel_read_nonblocking(c.channel, buffer_.data(),
                                                           static_cast<std::uint32_t>(buffer_.size()), 0);
                if (n == SSH_EOF) {
                    c.remote_eof = true;
                    break;
                }
                if (n < 0) {
                    c.dead = true;
                    break;
                }
                if (n == 0) {
                    if (ssh_channel_is_closed(c.channel) != 0) {
                        c.remote_eof = true;
                    }
                    break;
                }
                c.to_client.assign(buffer_.data(), static_cast<std::size_t>(n));
            }
            const ssize_t w =
                ::send(c.fd, c.to_client.data() + c.sent, c.to_client.size() - c.sent, MSG_NOSIGNAL);
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    c.dead = true;
                }
                break;
            }
            c.sent += static_cast<std::size_t>(w);
        }
        if (!c.dead && c.remote_eof && c.to_client.empty() && !c.client_shut) {
            ::shutdown(c.fd, SHUT_WR);
            c.client_shut = true;
        }
    }

    void FromClient(Connection& c) {
        while (!c.client_eof && !c.dead) {
            // Never read more than the channel can take now: the rest waits
            // in the socket, which is what slows a fast client down.
            const std::uint32_t window = ssh_channel_window_size(c.channel);
            if (window == 0) {
                break;
            }
            const ssize_t n = ::recv(c.fd, buffer_.data(), std::min<std::size_t>(window, buffer_.size()), 0);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    c.dead = true;
                }
                break;
            }
            if (n == 0) {
                c.client_eof = true;
                if (ssh_channel_is_open(c.channel) != 0) {
                    ssh_channel_send_eof(c.channel);
                }
                break;
            }
            if (ssh_channel_write(c.channel, buffer_.data(), static_cast<std::uint32_t>(n)) == SSH_ERROR) {
                c.dead = true;
            }
        }
    }

    void Sweep() {
        std::erase_if(connections_, [&](const std::unique_ptr<Connection>& c) {
            const bool done = c->dead || (c->remote_eof && c->to_client.empty() &&
                                          (c->client_eof || ssh_channel_is_closed(c->channel) != 0));
            if (done) {
                Release(*c);
            }
            return done;
        });
    }

    void Release(Connection& c) noexcept {
        if (c.registered != 0) {
            ssh_event_remove_fd(event_, c.fd);
            c.registered = 0;
        }
        CloseFd(c.fd);
        if (c.channel != nullptr) {
            ssh_channel_free(c.channel);
            c.channel = nullptr;
        }
    }

    void Shutdown() noexcept {
        if (event_ == nullptr) {
            return;
        }
        for (auto& c : connections_) {
            Release(*c);
        }
        connections_.clear();
        if (listen_registered_) {
            ssh_event_remove_fd(event_, o_.listen_fd_);
            listen_registered_ = false;
        }
        // Clients that connect from now on are refused instead of waiting
        // on a forward that no longer runs.
        CloseFd(o_.listen_fd_);
        ssh_event_remove_fd(event_, o_.wake_fd_);
        ssh_event_remove_session(event_, session_);
        ssh_event_free(event_);
        event_ = nullptr;
    }

    LocalForward& o_;
    ssh_session session_;
    ssh_event event_ = nullptr;
    std::vector<char> buffer_;
    std::vector<std::unique_ptr<Connection>> connections_;
    bool listen_ready_ = false;
    bool listen_registered_ = false;
    Clock::time_point accept_resume_{};
};

LocalForward::LocalForward(int port) {
    if (port > 65535) {
        throw util::ArgumentError("The local port is invalid: " + std::to_string(port), "port");
    }
    const int requested = port < 1 ? 0 : port;
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        util::ThrowErrno("Cannot create a listening socket", errno);
    }
    try {
        // Lets a tunnel reopen on its fixed port while old connections of
        // the previous one linger in TIME_WAIT; a live listener still blocks it.
        const int on = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(requested));
        if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_fd_, SOMAXCONN) != 0) {
            util::ThrowErrno("Cannot listen on 127.0.0.1:" + std::to_string(requested), errno);
        }
        socklen_t length = sizeof address;
        if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            util::ThrowErrno("Cannot read the listening port", errno);
        }
        port_ = ntohs(address.sin_port);
        wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_fd_ < 0) {
            util::ThrowErrno("Cannot create the forwarder's wake-up event", errno);
        }
    } catch (...) {
        CloseFd(listen_fd_);
        throw;
    }
}

LocalForward::~LocalForward() {
    Stop();
}

void LocalForward::Start(ssh_session_struct* session, std::string remote_host, int remote_port,
                         std::chrono::milliseconds keepalive_interval) {
    if (thread_.joinable()) {
        throw util::InvalidOperationError("The forward is already running.");
    }
    session_ = session;
    remote_host_ = std::move(remote_host);
    remote_port_ = remote_port;
    keepalive_interval_ = keepalive_interval;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void LocalForward::Run() noexcept {
    try {
        Pump(*this).Run();
    } catch (const std::exception& e) {
        Log()->LogError(e, "Forwarding to {Host}:{Port} ended", remote_host_, remote_port_);
    } catch (...) {
    }
}

void LocalForward::Stop() noexcept {
    stop_ = true;
    if (wake_fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    CloseFd(listen_fd_);
    CloseFd(wake_fd_);
}

} // namespace dorvane::core::ssh
