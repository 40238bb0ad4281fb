// The link cable: its packets, the environment's request and the receive
// ring as pure tables; then real links on the loopback interface with a raw
// socket playing the peer, driving the serial port of a real machine.
#include "net/link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/gb.h"
#include "tests/support/cart_builder.h"
#include "tests/support/context_ptr.h"
#include "tests/support/link_peer.h"

using namespace link_test;

namespace {

std::vector<uint8_t> bytes_of(const link_packet& p) {
    uint8_t b[LINK_PACKET_BYTES];
    link_packet_encode(p, b);
    return std::vector<uint8_t>(b, b + LINK_PACKET_BYTES);
}

TEST(LinkPackets, BytesOfEveryPacketThisProgramSends) {
    struct row {
        const char* name;
        link_packet packet;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"version 1.4, timestamp 0", link_version_packet(), {0x01, 0x01, 0x04, 0x00, 0, 0, 0, 0}},
        {"sync1 carries the byte and 0x81", link_sync1_packet(0x5A, 0x12345678),
         {0x68, 0x5A, 0x81, 0x00, 0x78, 0x56, 0x34, 0x12}},
        {"sync2 carries the answer", link_sync2_packet(0xA5, 0xCAFE), {0x69, 0xA5, 0x00, 0x00, 0xFE, 0xCA, 0, 0}},
        {"sync3", link_sync3_packet(7), {0x6A, 0x01, 0x00, 0x00, 7, 0, 0, 0}},
        {"status: running", link_status_packet(0x01020304), {0x6C, 0x01, 0x00, 0x00, 4, 3, 2, 1}},
        {"disconnect, timestamp 0", link_disconnect_packet(), {0x6D, 0x00, 0x00, 0x00, 0, 0, 0, 0}},
    };
    for (const row& r : rows) {
        EXPECT_EQ(bytes_of(r.packet), r.bytes) << r.name;
        const link_packet back = link_packet_decode(r.bytes.data());
        EXPECT_EQ(bytes_of(back), r.bytes) << r.name << " (decoded again)";
    }
}

TEST(LinkEnvironment, WhatEachSettingStarts) {
    const std::string long_host(300, 'h');
    struct row {
        const char* name;
        const char *listen, *connect, *port;
        uint16_t default_port;
        link_env_action action;
        uint16_t want_port;
        std::string host, message;
    } rows[] = {
        {"nothing set", nullptr, nullptr, nullptr, 1989, LINK_ENV_NOTHING, 0, "", ""},
        {"empty texts count as unset", "", "", "", 1989, LINK_ENV_NOTHING, 0, "", ""},
        {"listen on a port", "9000", "peer:1", nullptr, 1989, LINK_ENV_LISTEN, 9000, "", ""},
        {"listen 0", "0", nullptr, nullptr, 1989, LINK_ENV_INVALID, 0, "", "GB_LINK_LISTEN: invalid port '0'"},
        {"listen 70000", "70000", nullptr, nullptr, 1989, LINK_ENV_INVALID, 0, "",
         "GB_LINK_LISTEN: invalid port '70000'"},
        {"listen 12x is not a whole number (and connect is not looked at)", "12x", "peer:9000", nullptr, 1989,
         LINK_ENV_INVALID, 0, "", "GB_LINK_LISTEN: invalid port '12x'"},
        {"name:9000 splits at the colon", nullptr, "name:9000", "1234", 1989, LINK_ENV_CONNECT, 9000, "name", ""},
        {"the last colon splits", nullptr, "a:b:9000", nullptr, 1989, LINK_ENV_CONNECT, 9000, "a:b", ""},
        {"no colon: GB_LINK_PORT", nullptr, "name", "7000", 1989, LINK_ENV_CONNECT, 7000, "name", ""},
        {"no colon, no GB_LINK_PORT: the link.port preference", nullptr, "name", nullptr, 4321, LINK_ENV_CONNECT,
         4321, "name", ""},
        {"no colon, no GB_LINK_PORT: default 1989", nullptr, "name", "", LINK_DEFAULT_PORT, LINK_ENV_CONNECT,
         1989, "name", ""},
        {"port 0", nullptr, "name:0", nullptr, 1989, LINK_ENV_INVALID, 0, "", "GB_LINK_CONNECT: invalid port (0)"},
        {"port 70000", nullptr, "name:70000", nullptr, 1989, LINK_ENV_INVALID, 0, "",
         "GB_LINK_CONNECT: invalid port (70000)"},
        {"GB_LINK_PORT 70000", nullptr, "name", "70000", 1989, LINK_ENV_INVALID, 0, "",
         "GB_LINK_CONNECT: invalid port (70000)"},
        {"300 characters are cut to 255", nullptr, long_host.c_str(), nullptr, 1989, LINK_ENV_CONNECT, 1989,
         std::string(255, 'h'), ""},
    };
    for (const row& r : rows) {
        const link_env_plan plan = link_plan_from_env(r.listen, r.connect, r.port, r.default_port);
        EXPECT_EQ(plan.action, r.action) << r.name;
        if (r.action == LINK_ENV_LISTEN || r.action == LINK_ENV_CONNECT) {
            EXPECT_EQ(plan.port, r.want_port) << r.name;
        }
        if (r.action == LINK_ENV_CONNECT) {
            EXPECT_EQ(plan.host, r.host) << r.name;
        }
        if (r.action == LINK_ENV_INVALID) {
            EXPECT_EQ(plan.message, r.message) << r.name;
        }
    }
}

TEST(LinkQueue, SixtyFourPacketsKeepTheLastSixtyThreeInOrder) {
    link_queue q{};
    for (int i = 0; i < 64; ++i) link_queue_push(&q, link_sync1_packet(uint8_t(i), 0));
    EXPECT_EQ(link_queue_count(&q), 63);
    link_packet p;
    for (int i = 1; i < 64; ++i) {
        ASSERT_TRUE(link_queue_pop(&q, &p));
        EXPECT_EQ(p.b2, i);
    }
    EXPECT_FALSE(link_queue_pop(&q, &p));
}

}  // namespace

namespace {

// Sends every internal-clock byte to the link first, as the front end's
// serial hook does; nothing else takes it here.
void link_first_hook(gb_context* ctx, uint8_t sent) { link_send_master(ctx, sent); }

enum : uint16_t { SB = 0xFF01, SC = 0xFF02, IF = 0xFF0F };

class Link : public ::testing::Test {
protected:
    void SetUp() override {
        link_net_settings s = link_default_net_settings();
        std::snprintf(s.listen_address, sizeof s.listen_address, "127.0.0.1");
        s.connect_timeout_ms = 300;
        s.packet_read_bound_ms = 300;
        s.send_bound_ms = 300;
        link_set_net_settings(s);
        gb_config cfg{};
        cfg.reserved1 = 1;
        cfg.serial_enabled = 1;
        cfg.reserved2 = 100;
        ctx = boot_context(cart::builder().build(), cfg);
        ASSERT_NE(ctx, nullptr);
        static const platform_callbacks callbacks = {nullptr, nullptr, nullptr, link_first_hook,
                                                     nullptr, nullptr, nullptr, nullptr};
        gb_set_platform_callbacks(ctx.get(), &callbacks);
        testing::internal::CaptureStderr();
    }
    void TearDown() override {
        link_shutdown();
        log();
        link_set_net_settings(link_default_net_settings());
    }
    // What the link logged since the last call.
    const std::string& log() {
        if (capturing) {
            logged += testing::internal::GetCapturedStderr();
            capturing = false;
        }
        return logged;
    }
    void poll() { link_poll(ctx.get()); }

    // This program connects to the raw peer, which then has its hello.
    void connect_to_peer() {
        ASSERT_TRUE(link_connect("127.0.0.1", host.port));
        peer_side.fd = host.accept_one();
        ASSERT_GE(peer_side.fd, 0);
    }
    // ... and is ready after the peer's version.
    void link_up() {
        connect_to_peer();
        poll();
        ASSERT_TRUE(peer_side.read_command(0x01));
        ASSERT_TRUE(peer_side.send_version());
        ASSERT_TRUE(wait_until(link_ready));
    }
    // The game clocks a byte out with the internal clock; the transfer's time
    // runs out and the serial hook offers it.
    void start_internal(uint8_t byte) {
        gb_write8(ctx.get(), SB, byte);
        ctx->io[0x0F] = 0;
        gb_write8(ctx.get(), SC, 0x81);
        for (int i = 0; i < 1100 && !ctx->serial_transfer.deferred && (ctx->io[0x02] & 0x80); ++i)
            gb_tick(ctx.get(), 4);
    }
    void arm_external(uint8_t byte) {
        gb_write8(ctx.get(), SB, byte);
        ctx->io[0x0F] = 0;
        gb_write8(ctx.get(), SC, 0x80);
    }
    bool transfer_done() const { return (ctx->io[0x02] & 0x80) == 0 && (ctx->io[0x0F] & 0x08) != 0; }
    // The link listening on a port that was free a moment ago (another
    // program may take one between the look and the bind): the port, or 0.
    uint16_t listen_on_free_port() {
        for (int attempt = 0; attempt < 10; ++attempt) {
            const uint16_t port = free_tcp_port();
            if (link_listen(port)) return port;
        }
        return 0;
    }

    ctx_ptr ctx;
    listener host;
    peer peer_side;
    std::string logged;
    bool capturing = true;
};

std::vector<uint8_t> head(const std::optional<packet_bytes>& p) {
    if (!p) return {};
    return {(*p)[0], (*p)[1], (*p)[2], (*p)[3]};
}

TEST_F(Link, FirstPollSaysHelloAndVersionOneFourMakesItReady) {
    connect_to_peer();
    EXPECT_TRUE(link_active());
    EXPECT_FALSE(link_ready());
    EXPECT_STREQ(link_peer_name(), "127.0.0.1");
    poll();
    EXPECT_EQ(head(peer_side.read_packet()), (std::vector<uint8_t>{0x01, 0x01, 0x04, 0x00}));
    EXPECT_EQ(head(peer_side.read_packet()), (std::vector<uint8_t>{0x6C, 0x01, 0x00, 0x00}));
    poll();  // said once per connection
    EXPECT_FALSE(peer_side.read_packet(100));
    ASSERT_TRUE(peer_side.send_version());
    EXPECT_TRUE(wait_until(link_ready));
    // The peer's status is answered with ours, once per poll.
    ASSERT_TRUE(peer_side.send_packet(0x6C, 0x01));
    EXPECT_TRUE(wait_until([&] { return peer_side.read_command(0x6C, 20).has_value(); }, [&] { poll(); }));
    const std::string& text = log();
    EXPECT_NE(text.find("[LINK] Connected to 127.0.0.1:" + std::to_string(host.port) + " (BGB protocol)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[LINK] BGB protocol version 1.4 confirmed\n"), std::string::npos) << text;
}

// Every way a connection can end: one line, the socket shut down so the
// peer sees it, the link still there (active, not ready) until shutdown.
TEST_F(Link, ConnectionEndsWithALineAndThePeerSeesIt) {
    struct row {
        const char* name;
        std::vector<uint8_t> sent;  // after this, the peer stays silent
        bool close_after;
        const char* line;
    } rows[] = {
        {"version 1.3", {0x01, 0x01, 0x03, 0x00, 0, 0, 0, 0}, false,
         "[LINK] Unsupported peer version 1.3 (need 1.4), disconnecting\n"},
        {"a sync before the version", {0x68, 0x42, 0x81, 0x00, 0, 0, 0, 0}, false,
         "[LINK] Peer sent 0x68 before the version packet, disconnecting\n"},
        {"an unknown command before the version", {0x99, 0, 0, 0, 0, 0, 0, 0}, false,
         "[LINK] Peer sent 0x99 before the version packet, disconnecting\n"},
        {"a disconnect packet",
         {0x01, 0x01, 0x04, 0x00, 0, 0, 0, 0, 0x6D, 0x00, 0x00, 0x00, 0, 0, 0, 0},
         false,
         "[LINK] Peer requested disconnect\n"},
        {"end of stream", {}, true, "[LINK] Peer disconnected\n"},
        {"end of stream in the middle of a packet", {0x01, 0x01, 0x04}, true, "[LINK] Peer disconnected\n"},
        {"half a packet, then silence", {0x01, 0x01, 0x04, 0x00}, false,
         "[LINK] Peer left a packet unfinished, disconnecting\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        connect_to_peer();
        ASSERT_TRUE(peer_side.send_bytes(r.sent) || r.sent.empty());
        if (r.close_after) peer_side.close_now();
        EXPECT_TRUE(wait_until([] { return !link_connected(); }));
        if (!r.close_after) {
            EXPECT_TRUE(peer_side.sees_end());
        }
        EXPECT_TRUE(link_active());
        EXPECT_FALSE(link_ready());
        link_shutdown();
        EXPECT_FALSE(link_active());
        peer_side.close_now();
        const std::string text = log();
        EXPECT_NE(text.find(r.line), std::string::npos) << text;
        logged.clear();
        testing::internal::CaptureStderr();
        capturing = true;
    }
}

TEST_F(Link, PeersSync1IsAnsweredWithTheArmedByteOrFF) {
    link_up();
    // Nothing armed: the answer is 0xFF and the game's serial port is left alone.
    ASSERT_TRUE(peer_side.send_packet(0x68, 0x42, 0x81));
    std::optional<packet_bytes> answer;
    EXPECT_TRUE(wait_until([&] { return (answer = peer_side.read_command(0x69, 20)).has_value(); }, [&] { poll(); }));
    EXPECT_EQ(head(answer), (std::vector<uint8_t>{0x69, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(ctx->io[0x0F] & 0x08, 0);
    // An external-clock transfer armed with 0x5A: answered with it and
    // completed with the peer's byte.
    arm_external(0x5A);
    ASSERT_TRUE(peer_side.send_packet(0x68, 0x42, 0x81));
    EXPECT_TRUE(wait_until([&] { return (answer = peer_side.read_command(0x69, 20)).has_value(); }, [&] { poll(); }));
    EXPECT_EQ(head(answer), (std::vector<uint8_t>{0x69, 0x5A, 0x00, 0x00}));
    EXPECT_TRUE(transfer_done());
    EXPECT_EQ(gb_read8(ctx.get(), SB), 0x42);
}

TEST_F(Link, GamesTransferGoesOutAsSync1AndEndsWithThePeersSync2) {
    link_up();
    start_internal(0x33);
    std::optional<packet_bytes> sync1 = peer_side.read_command(0x68);
    EXPECT_EQ(head(sync1), (std::vector<uint8_t>{0x68, 0x33, 0x81, 0x00}));
    // No sync2 yet: the transfer waits, without an interrupt.
    for (int i = 0; i < 20; ++i) {
        poll();
        gb_tick(ctx.get(), 4096);
    }
    EXPECT_NE(ctx->io[0x02] & 0x80, 0);
    EXPECT_EQ(ctx->io[0x0F] & 0x08, 0);
    ASSERT_TRUE(peer_side.send_packet(0x69, 0x77));
    EXPECT_TRUE(wait_until([&] { return transfer_done(); }, [&] { poll(); }));
    EXPECT_EQ(gb_read8(ctx.get(), SB), 0x77);
}

// The game may clock a byte out after the peer's version arrived but before
// the first poll said hello: the version still goes first, or a peer of
// this program would drop the link for a sync1 before the version.
TEST_F(Link, VersionGoesOutBeforeTheFirstSync1) {
    connect_to_peer();
    ASSERT_TRUE(peer_side.send_version());
    ASSERT_TRUE(wait_until(link_ready));
    start_internal(0x33);
    EXPECT_EQ(head(peer_side.read_packet()), (std::vector<uint8_t>{0x01, 0x01, 0x04, 0x00}));
    EXPECT_EQ(head(peer_side.read_packet()), (std::vector<uint8_t>{0x6C, 0x01, 0x00, 0x00}));
    EXPECT_EQ(head(peer_side.read_packet()), (std::vector<uint8_t>{0x68, 0x33, 0x81, 0x00}));
}

// A waiting transfer that no sync2 will answer ends with 0xFF at the next
// poll, as one without a partner does.
TEST_F(Link, WaitingTransferEndsWithFFWhenNoAnswerCanCome) {
    struct row {
        const char* name;
        bool peer_leaves;
    } rows[] = {{"the peer leaves", true}, {"the peer answers sync3: no transfer armed", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        link_up();
        start_internal(0x33);
        ASSERT_TRUE(peer_side.read_command(0x68));
        if (r.peer_leaves) {
            peer_side.close_now();
            EXPECT_TRUE(wait_until([] { return !link_connected(); }));
        } else {
            ASSERT_TRUE(peer_side.send_packet(0x6A, 0x01));
        }
        EXPECT_TRUE(wait_until([&] { return transfer_done(); }, [&] { poll(); }));
        EXPECT_EQ(gb_read8(ctx.get(), SB), 0xFF);
        if (!r.peer_leaves) {
            EXPECT_EQ(head(peer_side.read_command(0x6A)), (std::vector<uint8_t>{0x6A, 1, 0, 0}));
        }
        link_shutdown();
        peer_side.close_now();
    }
}

// A peer that floods packets and reads nothing: polls keep returning (each
// handles only what was queued when it began, and a send the peer does not
// take within its bound ends the link).
//
// Such a peer can also wedge the connection by itself, whatever the link
// does: once its overfull receive buffer drops a packet of the link, every
// later packet of the link lies beyond its window and is dropped unread,
// acknowledgements included, so its own flood stalls for many seconds and
// leaves the link nothing to answer. A round whose flood stops moving
// before the link dropped the peer is set up again on a new connection.
TEST_F(Link, FloodingPeerThatNeverReadsIsDropped) {
    bool dropped = false;
    double longest_ms = 0;
    int rounds = 0;
    for (; rounds < 8 && !dropped; ++rounds) {
        SCOPED_TRACE(rounds);
        peer flooder;
        const uint16_t port = listen_on_free_port();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(flooder.connect_to(port, 4096));
        ASSERT_TRUE(flooder.send_version());
        ASSERT_TRUE(wait_until(link_ready));
        std::atomic<bool> flooding{true};
        std::atomic<uint64_t> bursts{0};
        std::thread flood([&] {
            std::vector<uint8_t> burst;
            for (int i = 0; i < 64; ++i) burst.insert(burst.end(), {0x6C, 0x01, 0, 0, 0, 0, 0, 0});
            while (flooding && flooder.send_bytes(burst)) ++bursts;
        });
        uint64_t seen = 0;
        auto moved = std::chrono::steady_clock::now();
        bool wedged = false;
        while (link_connected() && !wedged) {
            const auto t0 = std::chrono::steady_clock::now();
            poll();
            const auto t1 = std::chrono::steady_clock::now();
            longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(t1 - t0).count());
            if (bursts != seen) {
                seen = bursts;
                moved = t1;
            }
            wedged = t1 - moved > std::chrono::seconds(3);
            // Not a spin: the receive thread needs the lock too.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        dropped = !link_connected();
        flooding = false;
        shutdown(flooder.fd, SHUT_RDWR);
        flood.join();
        link_shutdown();
    }
    EXPECT_TRUE(dropped) << "in " << rounds << " rounds";
    EXPECT_LT(longest_ms, 5000.0) << "a poll was held by the peer";
    EXPECT_NE(log().find("[LINK] Peer did not take a packet within 300 ms, disconnecting\n"), std::string::npos)
        << log();
}

TEST_F(Link, SecondLinkIsRefusedAndANewOneWorksAfterShutdown) {
    const uint16_t port = listen_on_free_port();
    ASSERT_NE(port, 0);
    EXPECT_FALSE(link_listen(free_tcp_port()));
    EXPECT_FALSE(link_connect("127.0.0.1", host.port));
    const std::string first = log();
    const std::string listening = "[LINK] Listening on TCP :" + std::to_string(port) + " (BGB protocol)\n";
    ASSERT_NE(first.find(listening), std::string::npos) << first;
    EXPECT_EQ(first.substr(first.find(listening)), listening) << "refusals log nothing";
    testing::internal::CaptureStderr();
    capturing = true;
    // A listening link takes its one peer; after shutdown a new link works as
    // the first one did.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            ASSERT_TRUE(link_listen(port));
        }
        peer p;
        ASSERT_TRUE(p.connect_to(port));
        ASSERT_TRUE(wait_until(link_connected));
        poll();
        EXPECT_TRUE(p.read_command(0x01));
        ASSERT_TRUE(p.send_version());
        EXPECT_TRUE(wait_until(link_ready));
        EXPECT_STREQ(link_peer_name(), "127.0.0.1");
        link_shutdown();
        EXPECT_EQ(head(p.read_command(0x6D)), (std::vector<uint8_t>{0x6D, 0, 0, 0})) << "the peer is told";
        EXPECT_TRUE(p.sees_end());
    }
}

TEST_F(Link, ShutdownReturnsAtOnceWhileWaiting) {
    struct row {
        const char* name;
        bool listen;
    } rows[] = {{"hosting alone, the thread in accept", true}, {"a silent peer, the thread in recv", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.listen) {
            ASSERT_NE(listen_on_free_port(), 0);
        } else {
            connect_to_peer();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the thread is blocked by now
        const auto t0 = std::chrono::steady_clock::now();
        link_shutdown();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        EXPECT_FALSE(link_active());
        if (!r.listen) {
            EXPECT_TRUE(peer_side.sees_end());
        }
        peer_side.close_now();
    }
}

TEST_F(Link, ConnectToAnUnreachableHostGivesUp) {
    // A listener whose backlog is full drops the next handshake, as an
    // unreachable host would.
    listener full(0);
    std::vector<std::unique_ptr<peer>> fillers;
    for (int i = 0; i < 4; ++i) {
        auto p = std::make_unique<peer>();
        p->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a = loopback(full.port);
        connect(p->fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(std::move(p));
    }
    // Full once the first handshake is in its queue.
    pollfd queued{full.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&queued, 1, 10000), 1);
    EXPECT_FALSE(link_connect("127.0.0.1", full.port));
    EXPECT_FALSE(link_active());
    EXPECT_NE(log().find("[LINK] connect(127.0.0.1:" + std::to_string(full.port) + ") failed: 110\n"),
              std::string::npos)
        << log();
}

TEST_F(Link, PeerNameKeepsAtMostSixtyThreeCharactersOfTheHost) {
    // 251 characters that still name 127.0.0.1 (the last part in octal).
    const std::string host_text = "127.0.0." + std::string(242, '0') + "1";
    ASSERT_TRUE(link_connect(host_text.c_str(), host.port));
    EXPECT_EQ(std::string(link_peer_name()), host_text.substr(0, 63));
}

TEST_F(Link, InvalidListenPortFromTheEnvironmentStartsNothing) {
    setenv("GB_LINK_LISTEN", "70000", 1);
    setenv("GB_LINK_CONNECT", ("127.0.0.1:" + std::to_string(host.port)).c_str(), 1);
    link_init_from_env();
    unsetenv("GB_LINK_LISTEN");
    unsetenv("GB_LINK_CONNECT");
    EXPECT_FALSE(link_active());
    EXPECT_LT(host.accept_one(100), 0);
    EXPECT_EQ(log(), "[LINK] GB_LINK_LISTEN: invalid port '70000'\n");
}

}  // namespace
