// The rendezvous ("relay") client: a host registers a room name and its link
// port, a joiner lists the open rooms, registers as joiner and looks up the
// host's address, then links with link_connect. This build has no relay:
// every operation fails at once with "netplay disabled in this build" and
// nothing goes over the network. The Network page reaches the operations
// through `relay_client`, a table that a later relay (or a test's fake)
// replaces.
#pragma once

#include <cstddef>
#include <cstdint>

struct relay_list_result {
    uint8_t ok;
    char message[192];
    int32_t count;
};

// One open room; shown as "%s - %s (%ds ago)", or "%s (%ds ago)" without a
// detail.
struct relay_room {
    char name[33];
    char detail[67];
    int32_t age_s;  // seconds since the room was registered
};

struct relay_result {
    uint8_t ok;
    char message[192];
    uint8_t peer_found;
    char peer_host[67];
    uint16_t peer_port;
};

static_assert(offsetof(relay_list_result, message) == 1 && offsetof(relay_list_result, count) == 196 &&
              sizeof(relay_list_result) == 200);
static_assert(offsetof(relay_room, detail) == 33 && offsetof(relay_room, age_s) == 100 && sizeof(relay_room) == 104);
static_assert(offsetof(relay_result, message) == 1 && offsetof(relay_result, peer_found) == 193 &&
              offsetof(relay_result, peer_host) == 194 && offsetof(relay_result, peer_port) == 262 &&
              sizeof(relay_result) == 264);

// `url` is the relay.url setting; `role` is "host" or "join".
relay_list_result relay_list_rooms(const char* url, relay_room* rooms, int32_t max_rooms);
relay_result relay_register(const char* url, const char* room, const char* role, uint16_t link_port,
                            const char* nickname, const char* uuid);
relay_result relay_lookup(const char* url, const char* room, const char* role);
void relay_unregister(const char* url, const char* room, const char* role);

struct relay_client {
    relay_list_result (*list_rooms)(const char* url, relay_room* rooms, int32_t max_rooms);
    relay_result (*register_room)(const char* url, const char* room, const char* role, uint16_t link_port,
                                  const char* nickname, const char* uuid);
    relay_result (*lookup)(const char* url, const char* room, const char* role);
    void (*unregister)(const char* url, const char* room, const char* role);
};
// The operations above.
const relay_client* relay_builtin_client();
