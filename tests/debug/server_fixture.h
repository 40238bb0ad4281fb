// The debug server in this process, listening on a free port, with a real
// client; the fixture serves the server while the client waits for answers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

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
        port = free_port();
        ASSERT_GT(port, 0);
        debug_server_start(port);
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
        for (int i = 0; i < 1000 && !debug_client_connected(); ++i) serve();
        EXPECT_TRUE(debug_client_connected());
        return c;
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
