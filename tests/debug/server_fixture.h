// The debug server in this process, listening on a free port, with a real
// client; the fixture serves the server while the client waits for answers.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "debug/server_state.h"
#include "debug_client.h"

class debug_server_fixture : public ::testing::Test {
public:
    static void serve() { debug_server_poll(); }

protected:
    void SetUp() override {
        debug_control = debug_control_state{};
        debug_set_context(nullptr);
        // A port free a moment ago may have been taken since by another program.
        for (int attempt = 0; attempt < 10 && debug_server.listen_socket < 0; ++attempt) {
            port = free_port();
            ASSERT_GT(port, 0);
            debug_server_start(port);
        }
        ASSERT_GE(debug_server.listen_socket, 0);
    }
    void TearDown() override {
        client.reset();
        debug_server_shutdown();
        debug_set_context(nullptr);
    }

    // A client the server has accepted.
    std::unique_ptr<test_client> connect_client() {
        auto c = std::make_unique<test_client>(port);
        EXPECT_TRUE(c->connected());
        EXPECT_TRUE(serve_until([] { return debug_client_connected(); }));
        return c;
    }
    // Serves until `done` holds, for at most `timeout_ms`; true when it held.
    static bool serve_until(const std::function<bool()>& done, int timeout_ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            serve();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The accepted client's socket holds at least `bytes` unread bytes, or
    // the client has reset it (waited for up to ten seconds, not served).
    static bool client_bytes_arrived(int bytes) {
        return wait_on_client_socket([bytes](int fd) {
            int queued = 0;
            return ioctl(fd, FIONREAD, &queued) == 0 && queued >= bytes;
        });
    }
    static bool client_reset_arrived() {
        return wait_on_client_socket([](int fd) {
            pollfd p{fd, POLLIN, 0};
            return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
        });
    }
    static bool wait_on_client_socket(const std::function<bool(int)>& arrived) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (debug_server.client_socket >= 0 && !arrived(debug_server.client_socket)) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return debug_server.client_socket >= 0;
    }
    // The fixture's own client, connected on first use.
    test_client& the_client() {
        if (!client) client = connect_client();
        return *client;
    }
    // Sends one request line and returns the first line that comes back.
    std::string ask(const std::string& line) {
        the_client().send_line(line);
        return the_client().line(serve);
    }

    int port = 0;
    std::unique_ptr<test_client> client;
};
