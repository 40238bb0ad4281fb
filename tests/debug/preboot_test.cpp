// The pre-boot listener: served from its own thread before the machine
// exists, then handed over to the game with its client still connected.
#include <gtest/gtest.h>

#include <string>

#include "core/gb.h"
#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "debug/server_state.h"
#include "debug_client.h"
#include "support/context_ptr.h"

namespace {

// Takes one debug connection through both of its owners over a real local socket. A pump thread
// first answers the client, so replies are read with no poll callback; after
// debug_preboot_handover, debug_set_context and debug_server_start, the same client is answered
// only while serve runs on the test's own thread. The port comes from the KESTREL_DEBUG_PORT
// environment variable, which the tests set before debug_preboot_start and unset afterwards
// because the whole process shares it.
void serve() { debug_server_poll(); }

TEST(DebugPreboot, ServesFromItsThreadThenHandsOver) {
    debug_control = debug_control_state{};
    const int port = free_port();
    setenv("KESTREL_DEBUG_PORT", std::to_string(port).c_str(), 1);
    // Capture has to begin before the start call, which already prints the first of the lines
    // checked at the end.
    testing::internal::CaptureStderr();
    debug_preboot_start();
    ASSERT_TRUE(debug_preboot_active());

    // No poll on this thread: the pump thread serves.
    test_client c(port);
    ASSERT_TRUE(c.connected());
    c.send_line("ping");
    EXPECT_EQ(c.line(nullptr), "{\"id\":0,\"ok\":true,\"frame\":0}");
    c.send_line("{\"cmd\":\"run_status\",\"id\":2}");
    EXPECT_EQ(c.line(nullptr),
              "{\"id\":2,\"ok\":true,\"running\":false,\"paused\":false,\"frame\":0,\"guest_frame\":0,"
              "\"preempt_replays\":0,\"boot_active\":false,\"boot\":\"HLE\"}");
    for (const char* refused : {"peek", "registers", "pause"}) {
        c.send_line(std::string("{\"cmd\":\"") + refused + "\",\"id\":3}");
        EXPECT_EQ(c.line(nullptr),
                  "{\"id\":3,\"ok\":false,\"error\":\"not available until the game boots (pre-boot launcher)\"}")
            << refused;
    }
    // The refused pause must leave no mark, or the game would come up already held after the
    // handover.
    EXPECT_EQ(debug_control.paused, 0);

    debug_preboot_handover();
    EXPECT_FALSE(debug_preboot_active());
    ctx_ptr ctx(gb_create(nullptr));
    debug_set_context(ctx.get());
    // The 0 does not choose the port here: the log below shows the server adopting the listener on
    // the port from the environment.
    debug_server_start(0);
    // The same client, now served by this thread's polls, with every command.
    c.send_line("{\"cmd\":\"capabilities\",\"id\":4}");
    const std::string caps = c.line(serve);
    EXPECT_NE(caps.find("\"id\":4,\"ok\":true"), std::string::npos) << caps;
    EXPECT_NE(caps.find("\"phase\":\"game\""), std::string::npos) << caps;
    c.send_line("{\"cmd\":\"pause\",\"id\":5}");
    EXPECT_EQ(c.line(serve), "{\"id\":5,\"ok\":true,\"paused\":true,\"frame\":0}");
    debug_server_shutdown();
    // The global context is cleared before ctx goes out of scope, so it never points at a
    // destroyed machine.
    debug_set_context(nullptr);
    unsetenv("KESTREL_DEBUG_PORT");

    const std::string log = testing::internal::GetCapturedStderr();
    const std::string p = std::to_string(port);
    for (const std::string& expected : {
             "[debug] pre-boot listener on 127.0.0.1:" + p + " (launcher phase)\n",
             std::string("[debug] Client connected\n"),
             std::string("[debug] pre-boot listener handed over to the game\n"),
             "[debug] TCP server adopted the pre-boot listener on 127.0.0.1:" + p + " (client connected)\n",
         })
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\nin:\n" << log;
}

TEST(DebugPreboot, NeedsAWholePortNumber) {
    // 65536 is one past the largest 16-bit port, and 4370x shows that leading digits are not
    // enough.
    for (const char* bad : {"", "0", "65536", "4370x", "x"}) {
        setenv("KESTREL_DEBUG_PORT", bad, 1);
        debug_preboot_start();
        EXPECT_FALSE(debug_preboot_active()) << bad;
        EXPECT_LT(debug_server.listen_socket, 0) << bad;
    }
    unsetenv("KESTREL_DEBUG_PORT");
    debug_preboot_start();
    // With the variable unset there is no fallback port: no pre-boot listener opens at all.
    EXPECT_LT(debug_server.listen_socket, 0);
    debug_preboot_handover();  // nothing to hand over
}

}  // namespace
