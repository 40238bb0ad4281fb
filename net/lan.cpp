// LAN discovery: the beacon, the peer table, the identity and the discovery
// thread. See net/lan.h.
//
// Threads: the main thread turns discovery on and off, changes the nickname
// (and then sends a beacon itself) and copies the table; the discovery
// thread sends beacons, receives and keeps the table. The table and the
// identity texts are guarded by `lock`: the thread builds each beacon from a
// copy made under it, so a nickname change never goes out half written.
#include "net/lan.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "net/link.h"
#include "net/net_util.h"

namespace {

// Plain arrays with room for the terminator, so the whole identity can be copied by value under
// the lock.
struct lan_identity {
    char uuid[LAN_UUID_CHARS + 1];
    char nickname[LAN_NICKNAME_CHARS + 1];
    uint16_t port;
};

// `lock` covers `identity` and `table`. The atomics are shared between the threads without it,
// while `thread` and `thread_started` belong to `lan_set_enabled` alone.
struct lan_state {
    lan_identity identity{{}, {}, LINK_DEFAULT_PORT};
    lan_settings_io io{};
    bool settings_installed = false;
    std::atomic<bool> enabled{false};
    std::atomic<bool> stop{false};
    pthread_t thread{};
    bool thread_started = false;
    std::atomic<int> socket{-1};
    std::atomic<uint16_t> bound_port{0};
    std::mutex lock;
    lan_peer_table table{};
};

lan_state L;
// Set this while discovery is off: the bind address is used only when discovery is turned on, and
// the beacon address is read for each beacon without the lock.
lan_net_settings g_settings = lan_default_net_settings();

constexpr char MAGIC[4] = {'P', 'G', '1', '!'};
constexpr uint16_t BEACON_VERSION = 1;
// Bounds how long the thread can sit in recvfrom, and with it the delay of stopping, of a due
// beacon and of expiry.
constexpr int RECEIVE_TIMEOUT_MS = 250;

void lan_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void lan_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    net_vlog("[LAN]", format, args);
    va_end(args);
}

// Copies at most `max` characters of `text` and terminates.
void copy_text(char* out, const char* text, size_t max) {
    size_t n = 0;
    if (text)
        while (n < max && text[n]) {
            out[n] = text[n];
            ++n;
        }
    out[n] = 0;
}

// False unless `text` is a dotted IPv4 address. Family and port are filled in either way, which
// the fallback in `lan_set_enabled` relies on.
bool address_of(const char* text, uint16_t port, sockaddr_in* out) {
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    return inet_pton(AF_INET, text, &out->sin_addr) == 1;
}

// Holds the lock just for the copy, so no send or settings call happens under it. The mutex isn't
// recursive: don't call this with `lock` held.
lan_identity identity_copy() {
    std::lock_guard<std::mutex> guard(L.lock);
    return L.identity;
}

// Runs on both the discovery thread and the thread that changes the nickname.
void send_beacon(int fd) {
    if (fd < 0) return;
    const lan_identity id = identity_copy();
    uint8_t bytes[LAN_BEACON_BYTES];
    lan_beacon_encode(id.uuid, id.nickname, id.port, bytes);
    sockaddr_in to;
    if (!address_of(g_settings.beacon_address, g_settings.beacon_port, &to)) return;
    // A failed send is left alone: the next beacon comes 3 seconds later.
    sendto(fd, bytes, sizeof bytes, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void* discovery_thread(void*) {
    // One read is enough: the socket is stored before the thread starts and closed only after it
    // was joined.
    const int fd = L.socket;
    bool first = true;
    uint64_t last_beacon = 0;
    while (!L.stop) {
        const uint64_t now = lan_monotonic_ms();
        // `first` sends a beacon right at the start, whatever the clock says. Later ones are
        // checked once per pass, so a beacon can go out up to one receive timeout late.
        if (first || now - last_beacon >= uint64_t(LAN_BEACON_INTERVAL_MS)) {
            send_beacon(fd);
            last_beacon = now;
            first = false;
        }
        uint8_t bytes[LAN_BEACON_BYTES];
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        // MSG_TRUNC: the datagram's real length, so a longer one is seen as
        // longer and not taken cut to size.
        const ssize_t n =
            recvfrom(fd, bytes, sizeof bytes, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_length);
        char uuid[LAN_UUID_CHARS + 1], nickname[LAN_NICKNAME_CHARS + 1];
        uint16_t port = 0;
        // A timeout gives n = -1 and ends the test here, before the cast to size_t. The texts are
        // set only when the beacon was accepted, so they may be read only if `heard`.
        const bool heard = n >= 0 && from.sin_family == AF_INET &&
                           lan_beacon_accept(bytes, size_t(n), uuid, nickname, &port);
        char address[INET_ADDRSTRLEN] = "";
        if (heard) inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        // Taken after the blocking receive, so the main thread never waits for the network to copy
        // the table.
        std::lock_guard<std::mutex> guard(L.lock);
        // Read again because recvfrom may have slept since `now` was taken.
        const uint64_t after = lan_monotonic_ms();
        if (heard) lan_table_heard(&L.table, L.identity.uuid, uuid, nickname, address, port, after);
        // Runs after timeouts as well, so silent peers disappear even when no datagram arrives.
        lan_table_expire(&L.table, after);
    }
    return nullptr;
}

// The 16 random bytes of a new UUID: /dev/urandom, or when that gives
// fewer, a 64-bit LCG seeded from the real-time clock and the process id.
void random_bytes(uint8_t out[16]) {
    if (std::FILE* f = std::fopen("/dev/urandom", "rb")) {
        const size_t got = std::fread(out, 1, 16, f);
        std::fclose(f);
        if (got == 16) return;
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The process id goes into the upper half, so two programs started at the same instant still
    // get different seeds.
    uint64_t d = (uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec)) ^ (uint64_t(getpid()) << 32);
    for (int i = 0; i < 16; ++i) {
        d = d * 6364136223846793005ull + 1442695040888963407ull;
        // Takes the top byte, since the low bits of such a generator repeat after short periods.
        out[i] = uint8_t(d >> 56);
    }
}

void new_uuid(char out[LAN_UUID_CHARS + 1]) {
    uint8_t b[16];
    random_bytes(b);
    // Marks a version 4 (random) UUID: the high half of byte 6 becomes 4, so 0xAB turns into 0x4B.
    b[6] = uint8_t((b[6] & 0x0F) | 0x40);
    // Sets the top two bits to 10, the standard variant: 0xFF becomes 0xBF, and the digit printed
    // here is 8, 9, a or b.
    b[8] = uint8_t((b[8] & 0x3F) | 0x80);
    std::snprintf(out, LAN_UUID_CHARS + 1,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3],
                  b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

}  // namespace

// Layout: magic at 0, version at 4, port at 6, UUID at 8, nickname at 44. Numbers go low byte
// first, so port 5000 (0x1388) is sent as 88 13. Short texts are padded with zeros, and one that
// fills its field has no terminator.
void lan_beacon_encode(const char* uuid, const char* nickname, uint16_t port, uint8_t out[LAN_BEACON_BYTES]) {
    std::memset(out, 0, LAN_BEACON_BYTES);
    std::memcpy(out, MAGIC, 4);
    out[4] = uint8_t(BEACON_VERSION);
    out[5] = uint8_t(BEACON_VERSION >> 8);
    out[6] = uint8_t(port);
    out[7] = uint8_t(port >> 8);
    for (size_t i = 0; uuid && i < LAN_UUID_CHARS && uuid[i]; ++i) out[8 + i] = uint8_t(uuid[i]);
    for (size_t i = 0; nickname && i < LAN_NICKNAME_CHARS && nickname[i]; ++i) out[44 + i] = uint8_t(nickname[i]);
}

// Requires the exact length, magic and version. The outputs are written only after the checks have
// passed, so a refused datagram leaves them alone.
bool lan_beacon_accept(const uint8_t* data, size_t length, char uuid[LAN_UUID_CHARS + 1],
                       char nickname[LAN_NICKNAME_CHARS + 1], uint16_t* port) {
    if (!data || length != LAN_BEACON_BYTES || std::memcmp(data, MAGIC, 4) != 0) return false;
    if ((data[4] | data[5] << 8) != BEACON_VERSION) return false;
    for (size_t i = 0; i < LAN_UUID_CHARS; ++i) {
        const uint8_t c = data[8 + i];
        // Zero is allowed as padding; other bytes must be printable ASCII.
        if (c != 0 && (c < 0x20 || c > 0x7E)) return false;
    }
    std::memcpy(uuid, data + 8, LAN_UUID_CHARS);
    // A full field carries no terminator on the wire, so one is added here and for the nickname.
    uuid[LAN_UUID_CHARS] = 0;
    std::memcpy(nickname, data + 44, LAN_NICKNAME_CHARS);
    nickname[LAN_NICKNAME_CHARS] = 0;
    *port = uint16_t(data[6] | data[7] << 8);
    return true;
}

// The caller holds the lock. Peers are matched by UUID, so one that changes its name, address or
// port updates its entry instead of adding a second.
void lan_table_heard(lan_peer_table* table, const char* own_uuid, const char* uuid, const char* nickname,
                     const char* address, uint16_t port, uint64_t now_ms) {
    if (std::strcmp(uuid, own_uuid) == 0) return;  // our own beacon
    lan_peer* entry = nullptr;
    for (int32_t i = 0; i < table->count && !entry; ++i)
        if (std::strcmp(table->peers[i].uuid, uuid) == 0) entry = &table->peers[i];
    if (!entry) {
        // A full table gives up the peer heard longest ago, the lower index on a tie. The last
        // entry moves into its place and the newcomer takes the freed last slot, so the order of
        // the table isn't kept.
        if (table->count >= LAN_MAX_PEERS) {
            int32_t oldest = 0;
            for (int32_t i = 1; i < table->count; ++i)
                if (table->peers[i].last_seen_ms < table->peers[oldest].last_seen_ms) oldest = i;
            table->peers[oldest] = table->peers[LAN_MAX_PEERS - 1];
            table->count = LAN_MAX_PEERS - 1;
        }
        entry = &table->peers[table->count++];
        *entry = lan_peer{};
        copy_text(entry->uuid, uuid, LAN_UUID_CHARS);
    }
    copy_text(entry->nickname, nickname, LAN_NICKNAME_CHARS);
    copy_text(entry->address, address, sizeof entry->address - 1);
    entry->port = port;
    entry->last_seen_ms = now_ms;
}

// Closes the gaps in place and keeps the order: with A, B, C and B expired, C moves to index 1 and
// the count becomes 2. A peer exactly LAN_PEER_EXPIRY_MS old still stays.
void lan_table_expire(lan_peer_table* table, uint64_t now_ms) {
    int32_t kept = 0;
    for (int32_t i = 0; i < table->count; ++i) {
        const lan_peer& p = table->peers[i];
        // The first test protects the unsigned subtraction: a time seen of 1000 against a now of
        // 900 would wrap to a huge age and drop the peer.
        if (now_ms > p.last_seen_ms && now_ms - p.last_seen_ms > uint64_t(LAN_PEER_EXPIRY_MS)) continue;
        if (kept != i) table->peers[kept] = p;
        ++kept;
    }
    table->count = kept;
}

// Call this before `lan_init_identity`, which reads the stored values. Null, or a missing
// callback, means nothing is loaded or saved.
void lan_set_settings_io(const lan_settings_io* io) {
    if (io) L.io = *io;
    L.settings_installed = io && io->get && io->set;
}

// Reuses a stored UUID only when its length is right; otherwise it makes one and stores it. The
// settings callbacks run on a copy, outside the lock.
void lan_init_identity() {
    lan_identity id = identity_copy();
    char stored[256];
    if (L.settings_installed && L.io.get("lan.uuid", stored, sizeof stored) &&
        std::strlen(stored) == LAN_UUID_CHARS) {
        copy_text(id.uuid, stored, LAN_UUID_CHARS);
    } else {
        new_uuid(id.uuid);
        if (L.settings_installed) L.io.set("lan.uuid", id.uuid);
    }
    if (L.settings_installed && L.io.get("lan.nickname", stored, sizeof stored) && stored[0]) {
        copy_text(id.nickname, stored, LAN_NICKNAME_CHARS);
    } else {
        // The UUID must be settled first, since the default name uses its first four characters:
        // 3f2a... gives Player-3f2a.
        std::snprintf(id.nickname, sizeof id.nickname, "Player-%c%c%c%c", id.uuid[0], id.uuid[1], id.uuid[2],
                      id.uuid[3]);
        if (L.settings_installed) L.io.set("lan.nickname", id.nickname);
    }
    {
        std::lock_guard<std::mutex> guard(L.lock);
        // Only the texts are written back; copying the whole identity could undo a `lan_set_port`
        // made meanwhile.
        std::memcpy(L.identity.uuid, id.uuid, sizeof id.uuid);
        std::memcpy(L.identity.nickname, id.nickname, sizeof id.nickname);
    }
    lan_log("identity: %s [%s]", id.nickname, id.uuid);
}

void lan_set_port(uint16_t port) {
    std::lock_guard<std::mutex> guard(L.lock);
    L.identity.port = port;
}

uint16_t lan_port() {
    std::lock_guard<std::mutex> guard(L.lock);
    return L.identity.port;
}

// Asking for the current state does nothing. Turning on sets `enabled` last, so a failure on the
// way leaves discovery off and a later call can try again.
void lan_set_enabled(bool on) {
    if (on == L.enabled) return;
    if (!on) {
        L.stop = true;
        if (L.thread_started) pthread_join(L.thread, nullptr);  // within one receive timeout
        L.thread_started = false;
        // Closed after the join, because the thread uses this descriptor until it ends.
        if (L.socket >= 0) close(L.socket);
        L.socket = -1;
        L.bound_port = 0;
        L.enabled = false;
        {
            std::lock_guard<std::mutex> guard(L.lock);
            L.table.count = 0;
        }
        lan_log("discovery disabled");
        return;
    }
    // Still true from the last stop; left so, the new thread would end at once.
    L.stop = false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        lan_log("socket() failed: %d", errno);
        return;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Without this option the system refuses sends to a broadcast address.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in address;
    if (!address_of(g_settings.bind_address, g_settings.bind_port, &address)) address.sin_addr.s_addr = INADDR_ANY;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, as close may overwrite errno.
        const int err = errno;
        close(fd);
        lan_log("bind(:%d) failed: %d", g_settings.bind_port, err);
        return;
    }
    timeval timeout{0, RECEIVE_TIMEOUT_MS * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in bound{};
    socklen_t bound_length = sizeof bound;
    // Asks for the port really bound, which differs from the setting when that is 0 and the system
    // picks one.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
    L.socket = fd;
    const int rc = pthread_create(&L.thread, nullptr, discovery_thread, nullptr);
    if (rc != 0) {
        close(fd);
        L.socket = -1;
        // pthread_create returns its error code instead of setting errno.
        lan_log("pthread_create failed: %s", std::strerror(rc));
        return;
    }
    L.bound_port = ntohs(bound.sin_port);
    L.thread_started = true;
    L.enabled = true;
    lan_log("discovery enabled on UDP :%d", int(L.bound_port));
}

bool lan_enabled() { return L.enabled; }

const char* lan_uuid() { return L.identity.uuid; }

// Points into the live identity without copying, so a later `lan_set_nickname` changes the text
// behind it.
const char* lan_nickname() { return L.identity.nickname; }

void lan_set_nickname(const char* text) {
    if (!text) return;
    char nickname[LAN_NICKNAME_CHARS + 1];
    copy_text(nickname, text, LAN_NICKNAME_CHARS);
    {
        std::lock_guard<std::mutex> guard(L.lock);
        std::memcpy(L.identity.nickname, nickname, sizeof nickname);
    }
    if (L.settings_installed) L.io.set("lan.nickname", nickname);
    // Peers get the new name at once instead of at the next interval. The lock must be free by
    // now, since `send_beacon` takes it to copy the identity.
    if (L.enabled) send_beacon(L.socket);
}

// Returns how many entries were copied, at most `max`; a negative `max` copies nothing and gives
// 0.
int32_t lan_copy_peers(lan_peer* out, int32_t max) {
    std::lock_guard<std::mutex> guard(L.lock);
    const int32_t n = max < L.table.count ? max : L.table.count;
    for (int32_t i = 0; i < n; ++i) out[i] = L.table.peers[i];
    return n < 0 ? 0 : n;
}

void lan_shutdown() { lan_set_enabled(false); }

uint64_t lan_monotonic_ms() { return net_monotonic_ms(); }

// Listens on all interfaces and sends to the local network's broadcast address, both on the same
// port.
lan_net_settings lan_default_net_settings() {
    lan_net_settings s{};
    std::snprintf(s.bind_address, sizeof s.bind_address, "0.0.0.0");
    s.bind_port = LAN_UDP_PORT;
    std::snprintf(s.beacon_address, sizeof s.beacon_address, "255.255.255.255");
    s.beacon_port = LAN_UDP_PORT;
    return s;
}

void lan_set_net_settings(const lan_net_settings& settings) { g_settings = settings; }

// 0 while discovery is off.
uint16_t lan_bound_port() { return L.bound_port; }
