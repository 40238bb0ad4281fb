// A real TCP client of the debug server for tests, and the loop that serves
// the in-process server while the client waits for its answer.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_server.h"

// The value of a member of a reply or event line, as text ("" when absent).
inline std::string json_member(const std::string& line, const char* key) {
    std::vector<char> text(line.size() + 1);
    return debug_json_get(line.c_str(), key, text.data(), text.size()) ? text.data() : "";
}

// A port that was free a moment ago (the kernel's choice for port 0).
inline int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0) port = ntohs(a.sin_port);
    close(fd);
    return port;
}

class test_client {
public:
    // Connects to 127.0.0.1:port, retrying for up to `wait_ms` (a starting
    // program may not listen yet). A receive buffer size above 0 is set
    // before connecting, which keeps the kernel from buffering much.
    explicit test_client(int port, int wait_ms = 0, int receive_buffer = 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        for (;;) {
            fd_ = socket(AF_INET, SOCK_STREAM, 0);
            if (receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd_, (sockaddr*)&a, sizeof a) == 0) return;
            close(fd_);
            fd_ = -1;
            if (std::chrono::steady_clock::now() >= until) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~test_client() { close_now(); }
    test_client(const test_client&) = delete;
    test_client& operator=(const test_client&) = delete;

    bool connected() const { return fd_ >= 0; }

    void send_text(const std::string& text) {
        size_t done = 0;
        while (fd_ >= 0 && done < text.size()) {
            const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += (size_t)n;
        }
    }
    void send_line(const std::string& line) { send_text(line + "\n"); }

    // The next line; between attempts `serve` runs (the in-process server's
    // poll, or nothing when a separate program serves). "" on timeout or
    // when the connection ended.
    std::string line(const std::function<void()>& serve, int timeout_ms = 10000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const size_t lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                std::string out = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                return out;
            }
            if (!read_some()) {
                if (ended_ || std::chrono::steady_clock::now() >= until) return "";
                if (serve) serve();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }

    // The next line that contains `text`, skipping others.
    std::string line_with(const std::string& text, const std::function<void()>& serve, int timeout_ms = 10000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < until) {
            const int left =
                (int)std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                    .count();
            std::string l = line(serve, left > 0 ? left : 1);
            if (l.empty() && ended_) return "";
            if (l.find(text) != std::string::npos) return l;
        }
        return "";
    }

    // True once the server closed the connection (within the timeout).
    bool ended(const std::function<void()>& serve, int timeout_ms = 10000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!ended_ && std::chrono::steady_clock::now() < until) {
            if (!read_some()) {
                if (serve) serve();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        return ended_;
    }

    // Nothing arrives for `ms` while `serve` runs.
    bool silent(const std::function<void()>& serve, int ms = 100) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            read_some();
            if (!buffer_.empty()) return false;
            if (serve) serve();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return buffer_.empty();
    }

    // Closes with a reset instead of an orderly end.
    void reset() {
        if (fd_ < 0) return;
        linger l{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close_now();
    }
    void close_now() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    bool read_some() {
        if (fd_ < 0) {
            ended_ = true;
            return false;
        }
        char chunk[65536];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            buffer_.append(chunk, (size_t)n);
            return true;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ended_ = true;
        return false;
    }

    int fd_ = -1;
    bool ended_ = false;
    std::string buffer_;
};
