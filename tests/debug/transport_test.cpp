// The transport against a real TCP client on 127.0.0.1: request framing,
// dispatch, one client at a time, the two kinds of client loss, the send
// ring's losses, overlong lines and refused HTTP requests.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "debug/commands.h"
#include "server_fixture.h"

namespace {

using DebugTransport = debug_server_fixture;

TEST_F(DebugTransport, RequestsAndTheirReplies) {
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {"ping", "{\"id\":0,\"ok\":true,\"frame\":0}"},
        {"ping \r", "{\"id\":0,\"ok\":true,\"frame\":0}"},
        {"{\"cmd\":\"ping\",\"id\":3}", "{\"id\":3,\"ok\":true,\"frame\":0}"},
        {"  {\"id\":\"4\", \"cmd\" : \"ping\"}", "{\"id\":4,\"ok\":true,\"frame\":0}"},
        {"{\"id\":5,\"x\":1}", "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}"},
        {"{\"cmd\":\"ping\",\"id\":1,\"id\":2}", "{\"id\":0,\"ok\":false,\"error\":\"invalid JSON\"}"},
        {"{\"cmd\":\"ping\"", "{\"id\":0,\"ok\":false,\"error\":\"invalid JSON\"}"},
        {" ping", "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}"},
        {"PING", "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}"},
        {"{\"cmd\":\"frobnicate\",\"id\":-7}", "{\"id\":-7,\"ok\":false,\"error\":\"unknown command\"}"},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(c.request), c.reply) << c.request;
}

TEST_F(DebugTransport, LinesAreFramedByLf) {
    test_client& c = the_client();
    // Three lines in one send, one with CR LF, run in order in one poll.
    const std::string three = "ping\r\n{\"cmd\":\"ping\",\"id\":2}\n\n{\"cmd\":\"ping\",\"id\":3}\n";
    c.send_text(three);
    ASSERT_TRUE(client_bytes_arrived(int(three.size())));
    serve();
    EXPECT_EQ(c.line(nullptr), "{\"id\":0,\"ok\":true,\"frame\":0}");
    EXPECT_EQ(c.line(nullptr), "{\"id\":2,\"ok\":true,\"frame\":0}");
    EXPECT_EQ(c.line(nullptr), "{\"id\":3,\"ok\":true,\"frame\":0}");
    // A line split over two sends runs once it is complete.
    c.send_text("{\"cmd\":\"pi");
    EXPECT_TRUE(c.silent(serve));
    c.send_text("ng\",\"id\":9}\n");
    EXPECT_EQ(c.line(serve), "{\"id\":9,\"ok\":true,\"frame\":0}");
}

TEST_F(DebugTransport, ListensOnLoopbackOnly) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(debug_server.listen_socket, (sockaddr*)&a, &len), 0);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(a.sin_port), port);
}

TEST_F(DebugTransport, ASecondClientWaitsForTheFirst) {
    auto first = connect_client();
    test_client second(port);
    ASSERT_TRUE(second.connected());  // queued by the backlog, not accepted
    second.send_line("{\"cmd\":\"ping\",\"id\":2}");
    EXPECT_TRUE(second.silent(serve));
    first->send_line("{\"cmd\":\"ping\",\"id\":1}");
    EXPECT_EQ(first->line(serve), "{\"id\":1,\"ok\":true,\"frame\":0}");
    first->close_now();
    EXPECT_EQ(second.line(serve), "{\"id\":2,\"ok\":true,\"frame\":0}");
}

// A paused game with an override and a pending run-to target.
void take_controls(test_client& c) {
    c.send_line("{\"cmd\":\"run_to_frame\",\"frame\":50}");
    c.send_line("{\"cmd\":\"set_input\",\"buttons\":\"A\"}");
    c.send_line("pause");
    EXPECT_NE(c.line_with("\"paused\":true", debug_server_fixture::serve), "");
    ASSERT_EQ(debug_control.paused, 1);
    ASSERT_EQ(debug_input_override(), DEBUG_BUTTON_A);
    ASSERT_EQ(debug_control.run_to_target, 50u);
}

TEST_F(DebugTransport, LosingTheClientOnTheReceiveSideHandsBackTheGame) {
    testing::internal::CaptureStderr();
    take_controls(the_client());
    client->close_now();
    serve_until([] { return !debug_client_connected(); });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(debug_client_connected());
    EXPECT_NE(log.find("[debug] Client disconnected\n"), std::string::npos) << log;
    EXPECT_EQ(debug_input_override(), -1);
    EXPECT_EQ(debug_control.override_frames, 0);
    EXPECT_EQ(debug_control.paused, 0);
    EXPECT_EQ(debug_control.run_to_target, 50u);  // a pending target stays
}

TEST_F(DebugTransport, LosingTheClientOnASendErrorKeepsTheControls) {
    testing::internal::CaptureStderr();
    take_controls(the_client());
    client->reset();
    ASSERT_TRUE(client_reset_arrived());
    debug_sendf("{\"event\":\"step_done\",\"frame\":1}");  // something to send into the reset connection
    serve();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(debug_client_connected());
    EXPECT_NE(log.find("[debug] send error "), std::string::npos) << log;
    EXPECT_EQ(debug_control.paused, 1);
    EXPECT_EQ(debug_input_override(), DEBUG_BUTTON_A);
    EXPECT_EQ(debug_control.run_to_target, 50u);
}

TEST_F(DebugTransport, AClientThatDoesNotReadLosesLinesAndIsTold) {
    const int requests = 6000;  // far more replies than the ring and the socket buffers hold
    client = std::make_unique<test_client>(port, 0, 4096);
    ASSERT_TRUE(serve_until([] { return debug_client_connected(); }));
    std::string burst;
    for (int i = 0; i < requests; ++i) burst += "help\n";
    client->send_text(burst);
    ASSERT_TRUE(serve_until([] { return debug_server.dropped > 0; }));
    // Read everything that got through, then one more request. A loss is
    // announced after the first line that fits once it happened, so events
    // may come between the replies; each carries the running total.
    const std::string dropped = "{\"event\":\"dropped\",\"messages\":";
    int replies = 0;
    long long announced = 0;
    while (debug_send_pending() != 0 || !client->silent(serve, 50)) {
        const std::string l = client->line(serve);
        ASSERT_NE(l, "");
        if (l.rfind(dropped, 0) == 0) {
            announced = std::stoll(l.substr(dropped.size()));
            continue;
        }
        ASSERT_EQ(l.rfind("{\"id\":0,\"ok\":true,\"commands\":[", 0), 0u) << l.substr(0, 80);
        ++replies;
    }
    EXPECT_EQ(ask("{\"cmd\":\"ping\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"frame\":0}");
    if (announced != requests - replies) {
        const std::string event = client->line(serve);
        EXPECT_EQ(event, dropped + std::to_string(requests - replies) + "}");
    }
    // Announced once: the next reply comes alone.
    EXPECT_EQ(ask("ping"), "{\"id\":0,\"ok\":true,\"frame\":0}");
    EXPECT_TRUE(client->silent(serve));
}

TEST_F(DebugTransport, AnOverlongLineIsRefusedAndServingGoesOn) {
    test_client& c = the_client();
    // 8190 bytes and a LF still make a line (a name no command has).
    c.send_line(std::string(8190, 'a'));
    EXPECT_EQ(c.line(serve), "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}");
    // 8191 bytes without a LF fill the buffer: refused once, the rest up to
    // the LF thrown away, and the next line runs.
    c.send_text(std::string(20000, 'b') + "\n" + "{\"cmd\":\"ping\",\"id\":6}\n");
    EXPECT_EQ(c.line(serve), "{\"id\":0,\"ok\":false,\"error\":\"line too long\"}");
    EXPECT_EQ(c.line(serve), "{\"id\":6,\"ok\":true,\"frame\":0}");
    EXPECT_TRUE(c.silent(serve));
}

TEST_F(DebugTransport, HttpRequestsAreRefusedBeforeAnythingRuns) {
    const char* first_lines[] = {
        "POST / HTTP/1.1", "GET /", "OPTIONS * HTTP/1.1", "HEAD / HTTP/1.0", "PUT x", "BREW /pot HTTP/1.1",
    };
    for (const char* first : first_lines) {
        testing::internal::CaptureStderr();
        auto c = connect_client();
        c->send_text(std::string(first) +
                     "\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: 15\r\n\r\n"
                     "{\"cmd\":\"pause\"}\n");
        EXPECT_TRUE(c->ended(serve)) << first;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("[debug] HTTP request refused, dropping client\n"), std::string::npos) << first;
        EXPECT_EQ(debug_control.paused, 0) << first;
        EXPECT_FALSE(debug_client_connected());
    }
    // Only a connection's first line is looked at.
    EXPECT_EQ(ask("ping"), "{\"id\":0,\"ok\":true,\"frame\":0}");
    EXPECT_EQ(ask("GET / HTTP/1.1"), "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}");
    EXPECT_TRUE(debug_client_connected());
}

TEST_F(DebugTransport, SurvivesAClientThatVanishesMidReply) {
    testing::internal::CaptureStderr();
    // The client asks for megabytes of replies and goes: once reading them
    // (a reset), once at once with an orderly close, so that the replies run
    // into a connection that the peer has already closed.
    for (bool orderly : {false, true}) {
        auto c = connect_client();
        std::string burst;
        for (int i = 0; i < 2000; ++i) burst += "help\n";
        c->send_text(burst);
        if (orderly) {
            c->close_now();
        } else {
            for (int i = 0; i < 3; ++i) serve();
            c->reset();
        }
        serve_until([] { return !debug_client_connected(); });
        EXPECT_FALSE(debug_client_connected());
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("dropping client"), std::string::npos) << log;
    // Still serving.
    EXPECT_EQ(ask("ping"), "{\"id\":0,\"ok\":true,\"frame\":0}");
}

TEST(DebugServerLife, PortChoiceAndBindFailure) {
    testing::internal::CaptureStderr();
    const int first = free_port();
    debug_server_start(first);
    debug_server_shutdown();
    // An environment port that is not a whole number in 1-65535 is ignored:
    // the port stays the one set before.
    for (const char* bad : {"70000", "0", "12a", "-5", " 80", ""}) {
        setenv("KESTREL_DEBUG_PORT", bad, 1);
        debug_server_start(0);
        EXPECT_EQ(debug_server.port, first) << bad;
        debug_server_shutdown();
    }
    const int second = free_port();
    setenv("KESTREL_DEBUG_PORT", std::to_string(second).c_str(), 1);
    debug_server_start(0);
    EXPECT_EQ(debug_server.port, second);
    // A taken port: the bind failure is logged and polls do nothing.
    const int fd = debug_server.listen_socket;
    debug_server.listen_socket = -1;
    debug_server_start(second);
    EXPECT_LT(debug_server.listen_socket, 0);
    debug_server_poll();
    close(fd);
    debug_server_shutdown();
    unsetenv("KESTREL_DEBUG_PORT");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[debug] TCP server listening on 127.0.0.1:" + std::to_string(first) + "\n"), std::string::npos);
    EXPECT_NE(log.find("[debug] Failed to bind port " + std::to_string(second) + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[debug] Server shut down\n"), std::string::npos);
}

}  // namespace
