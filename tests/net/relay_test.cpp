// The relay client of this build: every operation fails at once with its
// message and nothing goes over the network.
#include "net/relay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "tests/support/link_peer.h"

namespace {

template <typename Record>
void expect_zero_but_the_message(const Record& r) {
    Record want{};
    std::snprintf(want.message, sizeof want.message, "netplay disabled in this build");
    EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0);
    EXPECT_STREQ(r.message, "netplay disabled in this build");
    EXPECT_EQ(r.ok, 0);
}

TEST(Relay, EveryOperationFailsAtOnceWithoutTouchingTheNetwork) {
    link_test::listener server;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/";
    const relay_client* client = relay_builtin_client();
    relay_room rooms[4];
    std::memset(rooms, 0xAB, sizeof rooms);
    // Records made from garbage: the operations fill them completely.
    const relay_list_result list = client->list_rooms(url.c_str(), rooms, 4);
    expect_zero_but_the_message(list);
    EXPECT_EQ(list.count, 0);
    for (const relay_room& room : rooms)
        for (size_t i = 0; i < sizeof room; ++i) ASSERT_EQ(reinterpret_cast<const uint8_t*>(&room)[i], 0xAB);
    const relay_result reg = client->register_room(url.c_str(), "room", "host", 1989, "Me", "uuid");
    expect_zero_but_the_message(reg);
    EXPECT_EQ(reg.peer_found, 0);
    expect_zero_but_the_message(client->lookup(url.c_str(), "room", "join"));
    client->unregister(url.c_str(), "room", "host");
    EXPECT_LT(server.accept_one(200), 0) << "nothing connected to the relay's address";
}

}  // namespace
