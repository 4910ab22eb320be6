#pragma once
// A fake SQL Server for the SQL Server client's tests: it answers the
// client's PRELOGIN with the encryption answer it was given and records the
// LOGIN7 that follows, decoding the user, password and database. Nothing
// else of TDS is spoken: after LOGIN7 (or anything else) it hangs up.
// Header-only: one test file uses it.

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dorvane::tests {

class FakeTdsServer {
public:
    // PRELOGIN encryption answers.
    static constexpr std::uint8_t kEncryptOff = 0x00;
    static constexpr std::uint8_t kEncryptOn = 0x01;
    static constexpr std::uint8_t kEncryptNotSupported = 0x02;

    struct Login {
        std::string User;
        std::string Password;
        std::string Database;
    };

    // What the client sent after PRELOGIN.
    struct Seen {
        bool PreLogin = false;
        std::optional<Login> Login7;
        // Type of the first packet after PRELOGIN, 0 when the client hung up.
        std::uint8_t NextPacketType = 0;
    };

    explicit FakeTdsServer(std::uint8_t encryption_answer);
    ~FakeTdsServer();
    FakeTdsServer(const FakeTdsServer&) = delete;
    FakeTdsServer& operator=(const FakeTdsServer&) = delete;

    int Port() const noexcept { return port_; }
    // Waits for the one client to be served.
    Seen Wait();

private:
    void Serve();

    std::uint8_t answer_;
    int listener_ = -1;
    int port_ = 0;
    Seen seen_;
    std::thread thread_;
};

namespace fake_tds_detail {

inline constexpr std::uint8_t kPreLogin = 0x12;
inline constexpr std::uint8_t kLogin7 = 0x10;
inline constexpr std::uint8_t kReply = 0x04;

inline bool ReadExactly(int fd, std::uint8_t* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) {
            return false;
        }
        const ssize_t n = ::recv(fd, data + got, size - got, 0);
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// One whole message (its packets joined); false when the client hung up.
inline bool ReadMessage(int fd, std::uint8_t& type, std::vector<std::uint8_t>& payload) {
    payload.clear();
    for (;;) {
        std::uint8_t header[8];
        if (!ReadExactly(fd, header, sizeof(header))) {
            return false;
        }
        type = header[0];
        const std::size_t length = (static_cast<std::size_t>(header[2]) << 8) | header[3];
        if (length < 8) {
            return false;
        }
        const std::size_t start = payload.size();
        payload.resize(start + length - 8);
        if (!ReadExactly(fd, payload.data() + start, length - 8)) {
            return false;
        }
        if ((header[1] & 0x01) != 0) {
            return true;
        }
    }
}

inline std::uint16_t Le16(const std::vector<std::uint8_t>& p, std::size_t at) {
    return static_cast<std::uint16_t>(p.at(at) | (p.at(at + 1) << 8));
}

// A LOGIN7 text field: UTF-16LE at (offset, characters); the password with
// its nibble swap and 0xA5 undone. Only ASCII and the BMP are expected.
inline std::string Field(const std::vector<std::uint8_t>& p, std::size_t pair_at, bool password) {
    const std::size_t offset = Le16(p, pair_at);
    const std::size_t chars = Le16(p, pair_at + 2);
    std::string out;
    for (std::size_t i = 0; i < chars; ++i) {
        std::uint8_t b[2] = {p.at(offset + 2 * i), p.at(offset + 2 * i + 1)};
        if (password) {
            for (auto& x : b) {
                x ^= 0xA5;
                x = static_cast<std::uint8_t>((x << 4) | (x >> 4));
            }
        }
        const char32_t cp = static_cast<char32_t>(b[0] | (b[1] << 8));
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace fake_tds_detail

inline FakeTdsServer::FakeTdsServer(std::uint8_t encryption_answer) : answer_(encryption_answer) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 4) != 0) {
        throw std::runtime_error("fake TDS server: cannot listen");
    }
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

inline FakeTdsServer::~FakeTdsServer() {
    if (thread_.joinable()) {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
    }
    ::close(listener_);
}

inline FakeTdsServer::Seen FakeTdsServer::Wait() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return seen_;
}

inline void FakeTdsServer::Serve() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) {
        return;
    }
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) {
        return;
    }
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;
    if (fake_tds_detail::ReadMessage(fd, type, payload) && type == fake_tds_detail::kPreLogin) {
        seen_.PreLogin = true;
        // VERSION (6 bytes at 11) and ENCRYPTION (1 byte at 17), then the end.
        const std::vector<std::uint8_t> body = {0x00, 0x00, 11,   0x00, 6,    0x01, 0x00, 17,   0x00,
                                                1,    0xFF, 0x0F, 0x00, 0x07, 0xD0, 0x00, 0x00, answer_};
        std::vector<std::uint8_t> packet = {fake_tds_detail::kReply,
                                            0x01,
                                            0x00,
                                            static_cast<std::uint8_t>(8 + body.size()),
                                            0x00,
                                            0x00,
                                            0x01,
                                            0x00};
        packet.insert(packet.end(), body.begin(), body.end());
        ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
        if (fake_tds_detail::ReadMessage(fd, type, payload)) {
            seen_.NextPacketType = type;
            if (type == fake_tds_detail::kLogin7 && payload.size() >= 72) {
                seen_.Login7 = Login{fake_tds_detail::Field(payload, 40, false),
                                     fake_tds_detail::Field(payload, 44, true),
                                     fake_tds_detail::Field(payload, 68, false)};
            }
        }
    }
    ::close(fd);
}

} // namespace dorvane::tests
