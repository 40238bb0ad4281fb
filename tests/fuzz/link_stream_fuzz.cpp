// The link cable's packet reader: the input is what a peer sends on a real
// loopback connection, read by the receive thread up to the end of the
// stream, then acted on by one poll while the game has an external-clock
// transfer armed. A small model of the reader says which packets it keeps
// (nothing before a version packet, nothing after a wrong version or a
// disconnect, at most the last 63); the poll must complete the transfer
// with the byte of the first kept sync1, and the link must still exist,
// not ready, until it is shut down.
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "core/gb.h"
#include "fuzz_support.h"
#include "net/link.h"
#include "support/cart_builder.h"
#include "support/context_ptr.h"
#include "support/link_peer.h"

namespace {

link_test::listener& host() {
    static link_test::listener l;
    return l;
}

gb_context* machine() {
    static ctx_ptr ctx = [] {
        gb_config cfg{};
        cfg.reserved1 = 1;
        cfg.serial_enabled = 1;
        cfg.reserved2 = 100;
        return boot_context(cart::builder().build(), cfg);
    }();
    return ctx.get();
}

// The packets the reader queues, in order, and whether it reads on to the
// end of the stream.
std::vector<link_packet> kept_packets(const uint8_t* data, size_t size) {
    std::vector<link_packet> kept;
    bool version_seen = false;
    for (size_t at = 0; at + LINK_PACKET_BYTES <= size; at += LINK_PACKET_BYTES) {
        const link_packet p = link_packet_decode(data + at);
        if (!version_seen && p.command != LINK_CMD_VERSION) break;
        if (p.command == LINK_CMD_VERSION) {
            version_seen = true;
            if (p.b2 != 1 || p.b3 != 4) break;
        } else if (p.command == LINK_CMD_DISCONNECT) {
            break;
        } else if (p.command == LINK_CMD_SYNC1 || p.command == LINK_CMD_SYNC2 || p.command == LINK_CMD_SYNC3 ||
                   p.command == LINK_CMD_STATUS) {
            kept.push_back(p);
        }
    }
    if (kept.size() > LINK_QUEUE_SLOTS - 1) kept.erase(kept.begin(), kept.end() - (LINK_QUEUE_SLOTS - 1));
    return kept;
}

void add(fuzz_input& in, const link_packet& p) {
    uint8_t b[LINK_PACKET_BYTES];
    link_packet_encode(p, b);
    in.insert(in.end(), b, b + LINK_PACKET_BYTES);
}

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    std::vector<fuzz_input> seeds;
    fuzz_input talk;
    add(talk, link_version_packet());
    add(talk, link_status_packet(10));
    add(talk, link_sync2_packet(0x11, 20));
    add(talk, link_sync1_packet(0x42, 30));
    add(talk, link_sync3_packet(40));
    add(talk, link_sync1_packet(0x43, 50));
    seeds.push_back(talk);
    fuzz_input flood;
    add(flood, link_version_packet());
    for (int i = 0; i < 70; ++i) add(flood, link_sync1_packet(uint8_t(i), uint32_t(i)));
    flood.push_back(0x68);  // a packet cut short by the end of the stream
    seeds.push_back(flood);
    fuzz_input leaving;
    add(leaving, link_version_packet());
    add(leaving, link_disconnect_packet());
    add(leaving, link_sync1_packet(0x99, 0));
    seeds.push_back(leaving);
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gb_context* ctx = machine();
    FUZZ_CHECK(link_connect("127.0.0.1", host().port));
    const int peer = host().accept_one(5000);
    FUZZ_CHECK(peer >= 0);
    // The reader may shut the connection down before the end (a disconnect
    // packet): what it does not take is lost, as from a real peer.
    for (size_t sent = 0; sent < size;) {
        const ssize_t n = send(peer, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
    }
    shutdown(peer, SHUT_WR);
    for (int i = 0; i < 50000 && link_connected(); ++i) usleep(100);  // up to 5 s
    FUZZ_CHECK(!link_connected());
    FUZZ_CHECK(link_active());
    FUZZ_CHECK(!link_ready());

    gb_write8(ctx, 0xFF01, 0x5A);
    gb_write8(ctx, 0xFF02, 0x80);  // armed: waits for the other side's clock
    ctx->io[0x0F] = 0;
    link_poll(ctx);
    const std::vector<link_packet> kept = kept_packets(data, size);
    const link_packet* first_sync1 = nullptr;
    for (const link_packet& p : kept)
        if (!first_sync1 && p.command == LINK_CMD_SYNC1) first_sync1 = &p;
    if (first_sync1) {
        FUZZ_CHECK(ctx->serial_transfer.slave_armed == 0 && (ctx->io[0x0F] & 0x08) != 0);
        FUZZ_CHECK(gb_read8(ctx, 0xFF01) == first_sync1->b2);
    } else {
        FUZZ_CHECK(ctx->serial_transfer.slave_armed == 1 && (ctx->io[0x0F] & 0x08) == 0);
    }
    close(peer);
    link_shutdown();
    FUZZ_CHECK(!link_active());
    return 0;
}
