// The link cable over TCP: one connection to one other machine, speaking the
// 8-byte packets of link protocol 1.4. One side listens, the other connects;
// a receive thread reads packets into a small ring and the main thread
// drains it once per input update (`link_poll`), completing the emulated
// serial transfers. Everything here except the receive thread runs on the
// main thread. Log lines go to standard error with the tag "[LINK] ".
//
// BSD sockets: the listener binds all IPv4 addresses (LAN peers must reach
// it) with SO_REUSEADDR and a backlog of 1; the peer socket has TCP_NODELAY so
// every packet leaves at once; every send passes MSG_NOSIGNAL. A connect
// gives up after a few seconds per address, a packet that a peer starts must
// be finished within a bound, and a send of the main thread that the peer
// does not take within a bound ends the link, so a stuck or hostile peer
// never holds the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct gb_context;

// The TCP port of a link when no other is given: the link.port preference's
// default, so two copies on default settings meet.
constexpr uint16_t LINK_DEFAULT_PORT = 1989;

enum link_command : uint8_t {
    LINK_CMD_VERSION = 0x01,
    LINK_CMD_SYNC1 = 0x68,       // the sender's internal-clock transfer of b2
    LINK_CMD_SYNC2 = 0x69,       // the answer to a sync1: the answering side's byte in b2
    LINK_CMD_SYNC3 = 0x6A,       // b2 = 1: the sender has no transfer armed
    LINK_CMD_STATUS = 0x6C,      // b2 bit 0: the sender is running
    LINK_CMD_DISCONNECT = 0x6D,  // the sender leaves
};

// One packet as it travels: command, b2, b3, b4, then the sender's
// timestamp (machine cycles / 2, truncated) little-endian. Received
// timestamps are never used.
struct link_packet {
    uint8_t command;
    uint8_t b2;
    uint8_t b3;
    uint8_t b4;
    uint32_t timestamp;
};
static_assert(sizeof(link_packet) == 8);

constexpr size_t LINK_PACKET_BYTES = 8;
void link_packet_encode(const link_packet& packet, uint8_t out[LINK_PACKET_BYTES]);
link_packet link_packet_decode(const uint8_t in[LINK_PACKET_BYTES]);

// The packets this program sends. Version and disconnect carry timestamp 0.
link_packet link_version_packet();
link_packet link_sync1_packet(uint8_t data, uint32_t timestamp);
link_packet link_sync2_packet(uint8_t data, uint32_t timestamp);
link_packet link_sync3_packet(uint32_t timestamp);
link_packet link_status_packet(uint32_t timestamp);
link_packet link_disconnect_packet();

// The ring of received packets: 64 slots, at most 63 held; a packet that
// arrives while it is full pushes the oldest out.
constexpr int32_t LINK_QUEUE_SLOTS = 64;
struct link_queue {
    link_packet slots[LINK_QUEUE_SLOTS];
    int32_t read;
    int32_t write;
};
void link_queue_push(link_queue* queue, const link_packet& packet);
bool link_queue_pop(link_queue* queue, link_packet* out);
int32_t link_queue_count(const link_queue* queue);

// What the environment asks for at attach time.
enum link_env_action { LINK_ENV_NOTHING, LINK_ENV_LISTEN, LINK_ENV_CONNECT, LINK_ENV_INVALID };
constexpr size_t LINK_HOST_TEXT_MAX = 255;
struct link_env_plan {
    link_env_action action;
    uint16_t port;
    char host[LINK_HOST_TEXT_MAX + 1];
    char message[320];  // the line logged for LINK_ENV_INVALID (without the tag)
};
// GB_LINK_LISTEN (a whole number 1-65535) wins over GB_LINK_CONNECT; null
// or empty texts count as unset. GB_LINK_CONNECT is cut to 255 characters;
// its port follows the last ":", else comes from GB_LINK_PORT, else is
// `default_port`.
link_env_plan link_plan_from_env(const char* listen, const char* connect, const char* port_text,
                                 uint16_t default_port);

// Reads GB_LINK_LISTEN, GB_LINK_CONNECT and GB_LINK_PORT and starts what they
// ask for; `default_port` is the link.port preference.
void link_init_from_env(uint16_t default_port = LINK_DEFAULT_PORT);
// False while a link exists, and on every failure (logged).
bool link_connect(const char* host, int32_t port);
bool link_listen(int32_t port);
// Ends the link: tells a connected peer, shuts both sockets down so the
// receive thread wakes, joins it, then closes them. Nothing without a link.
void link_shutdown();
// A link exists (also before a peer arrives and after it left).
bool link_active();
// A peer is connected and its version packet said 1.4.
bool link_ready();
// The receive thread has a peer socket and is reading it.
bool link_connected();
// The host text given to link_connect, or the accepted peer's address.
const char* link_peer_name();

// The serial hook's first step: sends an internal-clock byte to a ready peer
// as a sync1 and marks the context's transfer deferred (true); false without
// a ready peer.
bool link_send_master(gb_context* ctx, uint8_t byte);
// The byte of an external-clock transfer the game has armed.
bool link_slave_byte(const gb_context* ctx, uint8_t* out);
// Main thread, once per input update: says hello on a new connection and
// acts on the packets that were queued when it began.
void link_poll(gb_context* ctx);

// Internal settings: the program listens on all addresses; tests use the
// loopback address and short bounds.
struct link_net_settings {
    char listen_address[46];       // IPv4 dotted text; "0.0.0.0": all addresses
    int32_t connect_timeout_ms;    // per address
    int32_t packet_read_bound_ms;  // a started packet must be complete within this
    int32_t send_bound_ms;         // a send the peer does not take within this ends the link
};
link_net_settings link_default_net_settings();
void link_set_net_settings(const link_net_settings& settings);
