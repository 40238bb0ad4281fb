// LAN discovery: the beacon and its accept rule, the identity through a fake
// settings pair, the peer table under a clock of the test's own, and the
// discovery thread on the loopback interface beaconing to a test socket.
#include "net/lan.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// The beacon, identity and table tests call the lan_ functions directly with bytes, stores and
// times of their own, so they need neither a network nor a real clock. The discovery tests then
// start the real thread and talk to it through a UDP socket. Identity, settings pair and network
// settings belong to the whole process: a test that installs a pair or addresses takes them out
// again at its end. Addresses, identity and port are set before lan_set_enabled(true), and what
// the thread does is waited for, not expected at once.
const char* const UUID_A = "3f2a0c4e-1111-4222-8333-444455556666";
const char* const UUID_B = "0b0b0b0b-2222-4333-8444-555566667777";

std::vector<uint8_t> beacon(const char* uuid, const char* nickname, uint16_t port) {
    std::vector<uint8_t> b(LAN_BEACON_BYTES);
    lan_beacon_encode(uuid, nickname, port, b.data());
    return b;
}

TEST(LanBeacon, Layout) {
    // The 76 bytes are 4 of magic, a version, a zero, 2 of port, 36 of UUID text and 32 of
    // nickname. The port 0x1234 is stored low byte first, so 0x34 stands at offset 6 and 0x12 at
    // offset 7.
    const std::vector<uint8_t> b = beacon(UUID_A, "Ann", 0x1234);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "PG1!");
    EXPECT_EQ(b[4], 1);
    EXPECT_EQ(b[5], 0);
    EXPECT_EQ(b[6], 0x34);
    EXPECT_EQ(b[7], 0x12);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 44), UUID_A);
    EXPECT_EQ(std::string(b.begin() + 44, b.begin() + 47), "Ann");
    // "Ann" takes 3 of the 32 nickname bytes, which leaves 29 zeros.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 47, b.end()), std::vector<uint8_t>(29, 0)) << "padded with zeros";
    // A nickname of 40 characters keeps 32, without a terminator in the beacon.
    const std::vector<uint8_t> long_name = beacon(UUID_A, std::string(40, 'n').c_str(), 1);
    EXPECT_EQ(std::string(long_name.begin() + 44, long_name.end()), std::string(32, 'n'));
}

TEST(LanBeacon, AcceptRule) {
    struct row {
        const char* name;
        std::vector<uint8_t> datagram;
        size_t length;  // the datagram's real length
        bool accepted;
    };
    std::vector<row> rows;
    // Every other row differs from this beacon in one point only, its length or a single byte, so
    // a wrong verdict points at one rule.
    const std::vector<uint8_t> good = beacon(UUID_A, "Ann", 1989);
    rows.push_back({"a beacon", good, 76, true});
    rows.push_back({"75 bytes", good, 75, false});
    rows.push_back({"77 bytes (longer, never taken cut)", good, 77, false});
    std::vector<uint8_t> b = good;
    b[3] = '?';
    rows.push_back({"wrong magic", b, 76, false});
    b = good;
    b[4] = 2;
    rows.push_back({"version 2", b, 76, false});
    b = good;
    // The UUID text starts at offset 8, so this is its character 10, a hex digit. 0x7F and 0x1F
    // lie just outside the printable ASCII range of 0x20 to 0x7E on either side.
    b[8 + 10] = 0x7F;
    rows.push_back({"a UUID byte 0x7F", b, 76, false});
    b = good;
    b[8 + 10] = 0x1F;
    rows.push_back({"a UUID byte 0x1F", b, 76, false});
    b = good;
    // Offset 43 is the last byte of the UUID field. Zero is below the printable range too, yet it
    // is let through.
    b[8 + 35] = 0;
    rows.push_back({"a UUID byte 0", b, 76, true});
    for (const row& r : rows) {
        char uuid[37] = "x", nickname[33] = "x";
        uint16_t port = 0;
        std::vector<uint8_t> data = r.datagram;
        // The buffer grows to 77 bytes so that the longest length claimed by a row still lies
        // inside it; the accept rule sees only r.length.
        data.resize(std::max<size_t>(data.size(), 77), 0);
        EXPECT_EQ(lan_beacon_accept(data.data(), r.length, uuid, nickname, &port), r.accepted) << r.name;
    }
    // What an accepted beacon gives: texts terminated after 36 and 32.
    std::vector<uint8_t> full = beacon(UUID_A, std::string(32, 'z').c_str(), 4321);
    char uuid[37], nickname[33];
    uint16_t port = 0;
    ASSERT_TRUE(lan_beacon_accept(full.data(), full.size(), uuid, nickname, &port));
    EXPECT_STREQ(uuid, UUID_A);
    EXPECT_EQ(std::string(nickname), std::string(32, 'z'));
    EXPECT_EQ(port, 4321);
}

// A settings pair of the test: a map, with every set recorded.
std::map<std::string, std::string> g_store;
// Holds one key per write, repeats included, so its size is the number of writes since the last
// clear.
std::vector<std::string> g_sets;
// A missing key and an empty text both count as not stored, and the buffer is then left untouched.
// A longer text is cut to size - 1 characters and terminated.
bool fake_get(const char* key, char* buffer, size_t size) {
    auto it = g_store.find(key);
    if (it == g_store.end() || it->second.empty()) return false;
    std::snprintf(buffer, size, "%s", it->second.c_str());
    return true;
}
void fake_set(const char* key, const char* text) {
    g_store[key] = text;
    g_sets.push_back(key);
}

bool looks_like_v4_uuid(const std::string& u) {
    if (u.size() != 36) return false;
    for (size_t i = 0; i < u.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // One comparison catches both errors: a dash missing from its place and a dash anywhere
        // else.
        if (dash != (u[i] == '-')) return false;
        if (!dash && !std::isxdigit(static_cast<unsigned char>(u[i]))) return false;
        if (!dash && std::isupper(static_cast<unsigned char>(u[i]))) return false;
    }
    // Character 14 is the version digit and character 19 carries the variant, which is 8, 9, a or
    // b when its top two bits are 10. strchr would also match a zero character, but the loop has
    // already ruled that out.
    return u[14] == '4' && std::strchr("89ab", u[19]) != nullptr;
}

TEST(LanIdentity, ThroughTheSettingsPair) {
    // Static, because the library is handed its address and may go on using it after the call; the
    // last line of the test takes it out again.
    static const lan_settings_io io = {fake_get, fake_set};
    lan_set_settings_io(&io);
    struct row {
        const char* name;
        std::map<std::string, std::string> stored;
        bool uuid_kept, nickname_kept;
    } rows[] = {
        {"a stored identity stays, nothing is written", {{"lan.uuid", UUID_A}, {"lan.nickname", "Ann"}}, true, true},
        {"a UUID of 35 characters is replaced and written back",
         {{"lan.uuid", std::string(UUID_A).substr(0, 35)}, {"lan.nickname", "Ann"}},
         false,
         true},
        {"nothing stored: a new UUID and Player-xxxx, both written", {}, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        g_store = r.stored;
        g_sets.clear();
        // Capturing starts afresh for each row, so the log compared below is that of a single
        // lan_init_identity call.
        testing::internal::CaptureStderr();
        lan_init_identity();
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string uuid = lan_uuid(), nickname = lan_nickname();
        EXPECT_TRUE(looks_like_v4_uuid(uuid)) << uuid;
        if (r.uuid_kept) {
            EXPECT_EQ(uuid, UUID_A);
        } else {
            // The stored UUID must be the one in use, or the next start would come up with a
            // different identity.
            EXPECT_EQ(g_store["lan.uuid"], uuid);
        }
        if (r.nickname_kept) {
            EXPECT_EQ(nickname, "Ann");
        } else {
            // A UUID that begins with 3f2a gives Player-3f2a.
            EXPECT_EQ(nickname, "Player-" + uuid.substr(0, 4));
            EXPECT_EQ(g_store["lan.nickname"], nickname);
        }
        // The three rows give 0, 1 and 2 writes: a part that was kept is not written again.
        const size_t writes = (r.uuid_kept ? 0 : 1) + (r.nickname_kept ? 0 : 1);
        EXPECT_EQ(g_sets.size(), writes);
        EXPECT_EQ(log, "[LAN] identity: " + nickname + " [" + uuid + "]\n");
    }
    // Two new identities differ.
    g_store.clear();
    lan_init_identity();
    // Copied into a string, so the comparison below is between two texts even if lan_uuid returns
    // the same storage both times.
    const std::string first = lan_uuid();
    g_store.clear();
    lan_init_identity();
    EXPECT_NE(first, lan_uuid());
    // The nickname setter keeps 32 characters and stores them.
    g_sets.clear();
    lan_set_nickname(std::string(40, 'q').c_str());
    EXPECT_EQ(std::string(lan_nickname()), std::string(32, 'q'));
    EXPECT_EQ(g_store["lan.nickname"], std::string(32, 'q'));
    lan_set_settings_io(nullptr);
}

std::string uuid_number(int i) {
    char text[37];
    // The number is padded to 12 digits, so 5 ends in 000000000005. The fixed part has 24
    // characters, which makes 36 and fills the buffer with its terminator.
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", i);
    return text;
}

TEST(LanTable, OwnBeaconsReplacementAndExpiry) {
    // The last argument of each call is the time in milliseconds, so the test decides what time it
    // is.
    lan_peer_table t{};
    const char* own = UUID_A;
    // The second argument is our own UUID and the third the one heard; when they are equal the
    // beacon is ignored, whatever its name or address.
    lan_table_heard(&t, own, UUID_A, "me", "10.0.0.1", 1989, 0);
    EXPECT_EQ(t.count, 0) << "our own beacon never enters";
    lan_table_heard(&t, own, UUID_B, "Bob", "10.0.0.2", 1989, 100);
    lan_table_heard(&t, own, UUID_B, "Bobby", "10.0.0.3", 2000, 200);
    ASSERT_EQ(t.count, 1) << "a known UUID is updated in place";
    EXPECT_STREQ(t.peers[0].nickname, "Bobby");
    EXPECT_STREQ(t.peers[0].address, "10.0.0.3");
    EXPECT_EQ(t.peers[0].port, 2000);
    EXPECT_EQ(t.peers[0].last_seen_ms, 200u);

    // 32 peers, heard at 1000 + i except peer 5, heard first.
    t = lan_peer_table{};
    for (int i = 0; i < 32; ++i)
        lan_table_heard(&t, own, uuid_number(i).c_str(), "p", "10.0.0.9", 1, i == 5 ? 10 : 1000 + uint64_t(i));
    ASSERT_EQ(t.count, 32);
    // The table is full, so the peer silent for longest gives way: peer 5, seen at 10, while the
    // others were seen at 1000 or later. Peer 31 moves into place 5 and the newcomer takes place
    // 31, so a replacement does not keep the order.
    lan_table_heard(&t, own, uuid_number(99).c_str(), "new", "10.0.0.9", 1, 5000);
    ASSERT_EQ(t.count, 32);
    EXPECT_EQ(t.peers[5].uuid, uuid_number(31)) << "the last entry takes the freed place";
    EXPECT_EQ(t.peers[31].uuid, uuid_number(99));
    for (int i = 0; i < 32; ++i) EXPECT_NE(t.peers[i].uuid, uuid_number(5));

    // Silent for 10,001 ms: gone; heard every 3 s: stays; the rest keep order.
    t = lan_peer_table{};
    lan_table_heard(&t, own, uuid_number(1).c_str(), "quiet", "10.0.0.1", 1, 0);
    lan_table_heard(&t, own, uuid_number(2).c_str(), "chatty", "10.0.0.2", 1, 0);
    lan_table_heard(&t, own, uuid_number(3).c_str(), "late", "10.0.0.3", 1, 5000);
    // Only "chatty" is heard again, at 3000, 6000 and 9000. "quiet" was last heard at 0, so none
    // of these passes is late enough to drop it.
    for (uint64_t now = 3000; now <= 9000; now += 3000) {
        lan_table_heard(&t, own, uuid_number(2).c_str(), "chatty", "10.0.0.2", 1, now);
        lan_table_expire(&t, now);
    }
    lan_table_expire(&t, 10000);
    EXPECT_EQ(t.count, 3) << "10,000 ms is not yet more than 10,000";
    // Now "quiet" has been silent for 10,001 ms, "late" for 5,001 and "chatty" for 1,001. Unlike a
    // replacement, expiry moves the remaining entries up in order.
    lan_table_expire(&t, 10001);
    ASSERT_EQ(t.count, 2);
    EXPECT_EQ(t.peers[0].uuid, uuid_number(2));
    EXPECT_EQ(t.peers[1].uuid, uuid_number(3));
}

// A UDP socket of the test on 127.0.0.1.
struct udp_socket {
    int fd;
    uint16_t port;
    explicit udp_socket(bool reuse = false) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero here, so the system picks a free one; getsockname then tells
        // which.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~udp_socket() { close(fd); }
    void send_to(uint16_t to, const std::vector<uint8_t>& bytes) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(to);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next datagram within `timeout_ms`.
    std::optional<std::vector<uint8_t>> receive(int timeout_ms) const {
        pollfd p{fd, POLLIN, 0};
        // A timeout gives 0 and an error -1; both come back as no datagram. With a timeout of 0
        // only what is already waiting is taken.
        if (poll(&p, 1, timeout_ms) != 1) return std::nullopt;
        // Far larger than a beacon, so a datagram a few bytes too long keeps its real length
        // instead of being cut to a valid one.
        std::vector<uint8_t> b(512);
        const ssize_t n = recv(fd, b.data(), b.size(), 0);
        if (n < 0) return std::nullopt;
        b.resize(size_t(n));
        return b;
    }
};

// Both addresses are the loopback one, so nothing leaves this machine. A bind_port of 0 leaves the
// choice to the system, and lan_bound_port then reports it.
lan_net_settings loopback_settings(uint16_t bind_port, uint16_t beacon_port) {
    lan_net_settings s{};
    std::snprintf(s.bind_address, sizeof s.bind_address, "127.0.0.1");
    s.bind_port = bind_port;
    std::snprintf(s.beacon_address, sizeof s.beacon_address, "127.0.0.1");
    s.beacon_port = beacon_port;
    return s;
}

std::vector<std::string> listed_nicknames() {
    lan_peer peers[16];
    const int32_t n = lan_copy_peers(peers, 16);
    std::vector<std::string> names;
    for (int32_t i = 0; i < n; ++i) names.push_back(peers[i].nickname);
    return names;
}

bool eventually(const std::function<bool()>& done, int timeout_ms = 3000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before the first sleep, so one that already holds costs no time. The
    // steady clock keeps the limit right when the system time is changed.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        usleep(5000);
    }
    return true;
}

TEST(LanDiscovery, ThreadBeaconsListsPeersAndStopsWithinALoopPass) {
    // Made first, because its port is where the thread is told to send its beacons.
    udp_socket test_side;
    lan_set_net_settings(loopback_settings(0, test_side.port));
    lan_set_settings_io(nullptr);
    lan_init_identity();
    lan_set_nickname("Me");
    lan_set_port(4000);
    // The capture runs until discovery is off again, since both the enabled and the disabled line
    // are looked for in it.
    testing::internal::CaptureStderr();
    lan_set_enabled(true);
    ASSERT_TRUE(lan_enabled());
    const uint16_t bound = lan_bound_port();
    ASSERT_NE(bound, 0);
    // The first pass beacons at once.
    auto first = test_side.receive(1000);
    ASSERT_TRUE(first);
    char uuid[37], nickname[33];
    uint16_t port = 0;
    ASSERT_TRUE(lan_beacon_accept(first->data(), first->size(), uuid, nickname, &port));
    EXPECT_STREQ(uuid, lan_uuid());
    EXPECT_STREQ(nickname, "Me");
    EXPECT_EQ(port, 4000);

    // Two fake peers, our own beacon and a short one: two are listed.
    test_side.send_to(bound, beacon(UUID_A, "Ann", 1111));
    // Datagrams from one socket arrive in order on the loopback interface, so our own beacon has
    // gone through the thread before Bob, sent last, is listed.
    test_side.send_to(bound, beacon(lan_uuid(), "echo", 1));
    std::vector<uint8_t> short_one = beacon(UUID_B, "short", 2);
    // Leaves 75 bytes, one less than a beacon.
    short_one.pop_back();
    test_side.send_to(bound, short_one);
    test_side.send_to(bound, beacon(UUID_B, "Bob", 2222));
    EXPECT_TRUE(eventually([] { return listed_nicknames().size() == 2; }));
    EXPECT_EQ(listed_nicknames(), (std::vector<std::string>{"Ann", "Bob"}));
    lan_peer peers[16];
    ASSERT_EQ(lan_copy_peers(peers, 1), 1) << "at most the number asked for";
    // A beacon carries no address, so this one comes from the datagram's source. The port is the
    // one the beacon announces, not the one it was sent from.
    EXPECT_STREQ(peers[0].address, "127.0.0.1");
    EXPECT_EQ(peers[0].port, 1111);

    // A nickname change goes out at once, well before the next periodic beacon.
    while (test_side.receive(0)) {
    }
    const auto t0 = std::chrono::steady_clock::now();
    lan_set_nickname("Renamed");
    auto renamed = test_side.receive(1000);
    ASSERT_TRUE(renamed);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    ASSERT_TRUE(lan_beacon_accept(renamed->data(), renamed->size(), uuid, nickname, &port));
    EXPECT_STREQ(nickname, "Renamed");

    // Off: joined within about one receive timeout, the table emptied.
    const auto t1 = std::chrono::steady_clock::now();
    lan_set_enabled(false);
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(1500));
    EXPECT_FALSE(lan_enabled());
    EXPECT_EQ(lan_copy_peers(peers, 16), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[LAN] discovery enabled on UDP :" + std::to_string(bound) + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[LAN] discovery disabled\n"), std::string::npos) << log;
    lan_set_net_settings(lan_default_net_settings());
}

TEST(LanDiscovery, BindFailureLeavesItOff) {
    udp_socket taken;  // bound without SO_REUSEADDR: nobody else may bind the port
    // The thread is told to bind the very port that the test socket holds, so its bind must fail.
    lan_set_net_settings(loopback_settings(taken.port, taken.port));
    testing::internal::CaptureStderr();
    lan_set_enabled(true);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(lan_enabled());
    EXPECT_EQ(lan_bound_port(), 0);
    // On Linux 98 is EADDRINUSE. A failed start is reported by this one line and leaves no port
    // behind.
    EXPECT_EQ(log, "[LAN] bind(:" + std::to_string(taken.port) + ") failed: 98\n");
    lan_set_net_settings(lan_default_net_settings());
}

}  // namespace
