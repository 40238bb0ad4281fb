// LAN discovery: while it is on, a thread broadcasts a 76-byte UDP beacon
// every 3 seconds with this installation's identity and the TCP port its
// link cable would listen on, listens for the beacons of others and keeps a
// table of up to 32 recently heard peers. The identity (a random version-4
// UUID text and a nickname) is kept in the front end's settings through a
// pair of functions it installs. Log lines go to standard error with the
// tag "[LAN] ".
//
// BSD sockets: one IPv4 datagram socket with SO_REUSEADDR and SO_BROADCAST,
// bound to all addresses at UDP 8766, with a 250 ms receive timeout that
// bounds each pass of the thread's loop.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t LAN_BEACON_BYTES = 76;
constexpr size_t LAN_UUID_CHARS = 36;
constexpr size_t LAN_NICKNAME_CHARS = 32;
constexpr int32_t LAN_MAX_PEERS = 32;
constexpr uint16_t LAN_UDP_PORT = 8766;
constexpr int64_t LAN_BEACON_INTERVAL_MS = 3000;
constexpr int64_t LAN_PEER_EXPIRY_MS = 10000;

// The beacon as it travels (integers little-endian).
struct lan_beacon {
    char magic[4];                       // "PG1!"
    uint16_t version;                    // 1
    uint16_t port;                       // the sender's advertised link TCP port
    char uuid[LAN_UUID_CHARS];           // not terminated
    char nickname[LAN_NICKNAME_CHARS];   // padded with zero bytes, not necessarily terminated
};
static_assert(sizeof(lan_beacon) == LAN_BEACON_BYTES);

struct lan_peer {
    char uuid[LAN_UUID_CHARS + 1];
    char nickname[LAN_NICKNAME_CHARS + 1];
    char address[46];  // the sender's IPv4 address, dotted
    uint16_t port;     // from the beacon, as received
    uint8_t reserved[2];
    uint64_t last_seen_ms;
};
static_assert(sizeof(lan_peer) == 128);

// The identity's store: `get` copies the stored text (false for another key
// or an empty text); `set` stores it. Keys: "lan.uuid", "lan.nickname".
struct lan_settings_io {
    bool (*get)(const char* key, char* buffer, size_t size);
    void (*set)(const char* key, const char* text);
};

// The beacon's bytes for an identity (each text filled up with zero bytes).
void lan_beacon_encode(const char* uuid, const char* nickname, uint16_t port, uint8_t out[LAN_BEACON_BYTES]);
// A received datagram of `length` bytes (its real length, also when it was
// longer than the buffer): true when it is exactly a beacon of version 1
// whose UUID bytes are all printable (0x20-0x7E) or 0. The texts come out
// terminated after 36 and 32 characters.
bool lan_beacon_accept(const uint8_t* data, size_t length, char uuid[LAN_UUID_CHARS + 1],
                       char nickname[LAN_NICKNAME_CHARS + 1], uint16_t* port);

// The peer table, on its own so that it can be driven with any clock.
struct lan_peer_table {
    lan_peer peers[LAN_MAX_PEERS];
    int32_t count;
};
// A beacon heard at `now_ms`; one carrying `own_uuid` is ignored. A new
// peer with the table full takes the place of the least recently heard one
// (whose slot the last entry moves into).
void lan_table_heard(lan_peer_table* table, const char* own_uuid, const char* uuid, const char* nickname,
                     const char* address, uint16_t port, uint64_t now_ms);
// Drops entries heard more than 10,000 ms before `now_ms`; the others keep
// their order.
void lan_table_expire(lan_peer_table* table, uint64_t now_ms);

void lan_set_settings_io(const lan_settings_io* io);
// Loads the identity through the installed pair, or makes and stores a new
// one, and logs it.
void lan_init_identity();
void lan_set_port(uint16_t port);
uint16_t lan_port();
// On: opens the socket and starts the thread (a failure is logged and
// leaves discovery off). Off: stops and joins the thread, closes the
// socket and empties the table.
void lan_set_enabled(bool on);
bool lan_enabled();
const char* lan_uuid();
const char* lan_nickname();
// Keeps the first 32 characters, stores them and, while discovery is on,
// sends a beacon at once.
void lan_set_nickname(const char* text);
// Copies up to `max` peers in table order; returns how many.
int32_t lan_copy_peers(lan_peer* out, int32_t max);
void lan_shutdown();
uint64_t lan_monotonic_ms();

// Internal settings: the program binds all addresses at UDP 8766 and sends
// to the limited broadcast address; tests bind 127.0.0.1 port 0 and send to
// a socket of their own.
struct lan_net_settings {
    char bind_address[46];
    uint16_t bind_port;
    char beacon_address[46];
    uint16_t beacon_port;
};
lan_net_settings lan_default_net_settings();
void lan_set_net_settings(const lan_net_settings& settings);
// The UDP port the discovery socket is bound to (0 while off).
uint16_t lan_bound_port();
