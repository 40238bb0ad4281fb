// The other end of a link cable in tests: a raw loopback TCP socket that
// sends and reads 8-byte packets by hand, a loopback listener for the link
// to connect to, and a free port for the link to listen on. Nothing here
// binds anything but 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace link_test {

using packet_bytes = std::array<uint8_t, 8>;

inline sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline uint16_t port_of(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// A TCP port on 127.0.0.1 that nothing listens on right now, for the link
// to listen on. Never connect to one expecting a refusal (another test may
// be listening there by then): use closed_port.
inline uint16_t free_tcp_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const uint16_t port = port_of(fd);
    close(fd);
    return port;
}

// A TCP port on 127.0.0.1 that stays closed while this lives: bound by a
// socket that never listens, so a connect to it is refused and no other
// test (in this process or another) can start listening on it meanwhile.
struct closed_port {
    int fd;
    uint16_t port;
    closed_port() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        port = port_of(fd);
    }
    ~closed_port() { close(fd); }
    closed_port(const closed_port&) = delete;
    closed_port& operator=(const closed_port&) = delete;
};

// A loopback listener; `backlog` 0 leaves room for a single pending peer.
struct listener {
    int fd = -1;
    uint16_t port = 0;
    explicit listener(int backlog = 1) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, backlog);
        port = port_of(fd);
    }
    ~listener() {
        if (fd >= 0) close(fd);
    }
    listener(const listener&) = delete;
    listener& operator=(const listener&) = delete;
    // The next connection within `timeout_ms`, or -1.
    int accept_one(int timeout_ms = 10000) const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) return -1;
        return accept(fd, nullptr, nullptr);
    }
};

// One side of a connection, driven by hand.
struct peer {
    int fd = -1;
    peer() = default;
    explicit peer(int socket) : fd(socket) {}
    ~peer() { close_now(); }
    peer(const peer&) = delete;
    peer& operator=(const peer&) = delete;

    // Connects to 127.0.0.1:port; `receive_buffer` above 0 shrinks the
    // receive buffer first (a peer that floods and never reads fills it).
    bool connect_to(uint16_t port, int receive_buffer = 0) {
        close_now();
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in a = loopback(port);
        return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void close_now() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    bool send_bytes(const std::vector<uint8_t>& bytes) const {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    bool send_packet(uint8_t command, uint8_t b2, uint8_t b3 = 0, uint8_t b4 = 0) const {
        return send_bytes({command, b2, b3, b4, 0, 0, 0, 0});
    }
    bool send_version(uint8_t major = 1, uint8_t minor = 4) const { return send_packet(0x01, major, minor); }
    // The next whole packet within `timeout_ms`.
    std::optional<packet_bytes> read_packet(int timeout_ms = 10000) const {
        packet_bytes p{};
        size_t got = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got < p.size()) {
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     until - std::chrono::steady_clock::now())
                                     .count());
            pollfd pf{fd, POLLIN, 0};
            if (left <= 0 || poll(&pf, 1, left) != 1) return std::nullopt;
            const ssize_t n = recv(fd, p.data() + got, p.size() - got, 0);
            if (n <= 0) return std::nullopt;
            got += size_t(n);
        }
        return p;
    }
    // Packets until the next one whose command is `command` (others are
    // skipped, such as the status answers two sides trade).
    std::optional<packet_bytes> read_command(uint8_t command, int timeout_ms = 10000) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < until) {
            auto p = read_packet(50);
            if (p && (*p)[0] == command) return p;
        }
        return std::nullopt;
    }
    // The other side shut the connection down within `timeout_ms`: reads
    // come to the end of the stream (what was sent before is skipped).
    bool sees_end(int timeout_ms = 10000) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        uint8_t buf[256];
        while (std::chrono::steady_clock::now() < until) {
            pollfd pf{fd, POLLIN, 0};
            if (poll(&pf, 1, 20) != 1) continue;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
        }
        return false;
    }
};

// Calls `step` until `done` holds or `timeout_ms` passes; true when it held.
inline bool wait_until(const std::function<bool()>& done, const std::function<void()>& step = [] {},
                       int timeout_ms = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        step();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    step();
    return done();
}

}  // namespace link_test
