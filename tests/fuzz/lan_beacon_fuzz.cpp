// LAN discovery's beacon reader: the input is a run of datagrams as the
// discovery socket receives them (each: a length byte pair, a time step in
// tenths of a second, then its bytes), each read with the beacon accept
// rule and, when taken, entered into the peer table at its time, followed
// by the expiry pass. The accept rule must match its definition, the texts
// must come out terminated within their sizes, and the table must stay a
// table: at most 32 peers, each UUID once, never our own, none older than
// the expiry.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "net/lan.h"

namespace {

const char* const OWN = "3f2a0c4e-1111-4222-8333-444455556666";

bool should_accept(const uint8_t* d, size_t n) {
    if (n != LAN_BEACON_BYTES || std::memcmp(d, "PG1!", 4) != 0 || d[4] != 1 || d[5] != 0) return false;
    for (size_t i = 8; i < 44; ++i)
        if (d[i] != 0 && (d[i] < 0x20 || d[i] > 0x7E)) return false;
    return true;
}

void add(fuzz_input& in, uint16_t step, const uint8_t* bytes, size_t n) {
    in.push_back(uint8_t(n));
    in.push_back(uint8_t(n >> 8));
    in.push_back(uint8_t(step));
    in.insert(in.end(), bytes, bytes + n);
}

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    std::vector<fuzz_input> seeds;
    uint8_t b[LAN_BEACON_BYTES];
    fuzz_input in;
    lan_beacon_encode("0b0b0b0b-2222-4333-8444-555566667777", "Ann", 1989, b);
    add(in, 0, b, sizeof b);
    lan_beacon_encode(OWN, "me", 1989, b);
    add(in, 30, b, sizeof b);
    lan_beacon_encode("0c0c0c0c-2222-4333-8444-555566667777", std::string(40, 'z').c_str(), 4000, b);
    add(in, 30, b, sizeof b);
    add(in, 120, b, 75);
    seeds.push_back(in);
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lan_peer_table table{};
    uint64_t now = 0;
    size_t at = 0;
    while (at + 3 <= size) {
        const size_t length = size_t(data[at] | data[at + 1] << 8);
        now += uint64_t(data[at + 2]) * 100;
        at += 3;
        const size_t n = std::min(length, size - at);
        const uint8_t* datagram = data + at;
        at += n;
        char uuid[LAN_UUID_CHARS + 1], nickname[LAN_NICKNAME_CHARS + 1];
        std::memset(uuid, 'x', sizeof uuid);
        std::memset(nickname, 'x', sizeof nickname);
        uint16_t port = 0;
        const bool taken = lan_beacon_accept(datagram, n, uuid, nickname, &port);
        FUZZ_CHECK(taken == should_accept(datagram, n));
        if (!taken) continue;
        FUZZ_CHECK(std::memchr(uuid, 0, sizeof uuid) && std::memchr(nickname, 0, sizeof nickname));
        FUZZ_CHECK(port == uint16_t(datagram[6] | datagram[7] << 8));
        lan_table_heard(&table, OWN, uuid, nickname, "192.168.1.2", port, now);
        lan_table_expire(&table, now);
        FUZZ_CHECK(table.count >= 0 && table.count <= LAN_MAX_PEERS);
        for (int32_t i = 0; i < table.count; ++i) {
            const lan_peer& p = table.peers[i];
            FUZZ_CHECK(std::strcmp(p.uuid, OWN) != 0);
            FUZZ_CHECK(now - p.last_seen_ms <= uint64_t(LAN_PEER_EXPIRY_MS));
            FUZZ_CHECK(std::memchr(p.nickname, 0, sizeof p.nickname) && std::memchr(p.uuid, 0, sizeof p.uuid));
            for (int32_t j = i + 1; j < table.count; ++j) FUZZ_CHECK(std::strcmp(p.uuid, table.peers[j].uuid) != 0);
        }
    }
    return 0;
}
