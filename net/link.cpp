// The link cable: packets, the receive ring, the environment's request, the
// sockets, the receive thread and the main thread's poll. See net/link.h.
//
// Threads: the main thread starts and stops the link, polls and sends; the
// receive thread accepts (when listening), reads and queues. The ring and
// the hand-over of an accepted peer socket are guarded by `lock`; the flag
// bytes are atomics written by one thread and read by the other. A peer
// socket stays open until link_shutdown, so no descriptor is reused while
// the other thread may still use it.
#include "net/link.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/gb.h"
#include "core/gb_context.h"
#include "net/net_util.h"

namespace {

enum : int32_t { MODE_NONE = 0, MODE_LISTENING = 1, MODE_CLIENT = 2 };

struct link_state {
    std::atomic<int32_t> mode{MODE_NONE};
    int listen_socket = -1;
    std::atomic<int> peer_socket{-1};  // set by the receive thread after an accept
    char peer_name[64] = {};
    std::atomic<uint8_t> connected{0};
    std::atomic<uint8_t> version_confirmed{0};
    std::atomic<uint8_t> peer_running{0};
    std::atomic<uint8_t> stop{0};
    std::atomic<uint8_t> send_failed{0};  // the main thread dropped the peer
    pthread_t thread{};
    bool thread_started = false;
    std::mutex lock;
    link_queue queue{};
    bool master_pending = false;
    bool hello_sent = false;
};

link_state S;

link_net_settings g_settings = link_default_net_settings();

void link_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void link_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    net_vlog("[LINK]", format, args);
    va_end(args);
}

int64_t monotonic_ms() { return int64_t(net_monotonic_ms()); }

uint32_t timestamp_of(const gb_context* ctx) { return ctx ? ctx->cycles / 2 : 0; }

link_packet make(uint8_t command, uint8_t b2, uint8_t b3, uint32_t timestamp) {
    return link_packet{command, b2, b3, 0, timestamp};
}

// The number the text starts with, for the invalid-port line.
uint32_t leading_number(const char* text) {
    uint64_t value = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + uint64_t(*p - '0');
        if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    return uint32_t(value);
}

bool is_set(const char* text) { return text && *text; }

void close_fd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

void reset_link_fields() {
    S.connected = 0;
    S.version_confirmed = 0;
    S.peer_running = 0;
    S.send_failed = 0;
    S.master_pending = false;
    S.hello_sent = false;
    S.peer_name[0] = 0;
    std::lock_guard<std::mutex> guard(S.lock);
    S.queue.read = S.queue.write = 0;
}

// The main thread gives up on a peer that does not take what it is sent:
// the socket is shut down, so the receive thread ends too.
void drop_stalled_peer(int fd) {
    if (S.send_failed.exchange(1)) return;
    link_log("Peer did not take a packet within %d ms, disconnecting", g_settings.send_bound_ms);
    S.connected = 0;
    shutdown(fd, SHUT_RDWR);
}

// Writes the whole packet, repeating partial writes and writes interrupted
// by a signal. With `wait` false a full send buffer fails at once.
bool send_packet(const link_packet& packet, bool wait = true) {
    const int fd = S.peer_socket;
    if (fd < 0 || S.send_failed) return false;
    uint8_t bytes[LINK_PACKET_BYTES];
    link_packet_encode(packet, bytes);
    size_t sent = 0;
    const int64_t deadline = monotonic_ms() + g_settings.send_bound_ms;
    while (sent < LINK_PACKET_BYTES) {
        const ssize_t n = send(fd, bytes + sent, LINK_PACKET_BYTES - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int64_t left = deadline - monotonic_ms();
            if (wait && left > 0) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, int(left));
                continue;
            }
            if (wait || sent > 0) drop_stalled_peer(fd);
            return false;
        }
        return false;
    }
    return true;
}

void say_hello_once(const gb_context* ctx) {
    if (S.hello_sent || !S.connected) return;
    S.hello_sent = true;
    send_packet(link_version_packet());
    send_packet(link_status_packet(timestamp_of(ctx)));
}

enum read_result { READ_PACKET, READ_END, READ_UNFINISHED };

// Reads exactly one packet. Waiting for a packet to begin has no bound (a
// peer may be idle); once its first byte is in, the rest must follow
// within the read bound.
read_result read_packet(int fd, uint8_t bytes[LINK_PACKET_BYTES]) {
    size_t got = 0;
    int64_t deadline = 0;
    while (got < LINK_PACKET_BYTES) {
        if (got > 0) {
            const int64_t left = deadline - monotonic_ms();
            if (left <= 0) return READ_UNFINISHED;
            pollfd p{fd, POLLIN, 0};
            const int r = poll(&p, 1, int(left));
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) return READ_UNFINISHED;
            if (r < 0) return READ_END;
        }
        const ssize_t n = recv(fd, bytes + got, LINK_PACKET_BYTES - got, 0);
        if (n > 0) {
            if (got == 0) deadline = monotonic_ms() + g_settings.packet_read_bound_ms;
            got += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return READ_END;
    }
    return READ_PACKET;
}

void queue_packet(const link_packet& packet) {
    std::lock_guard<std::mutex> guard(S.lock);
    link_queue_push(&S.queue, packet);
}

// Listening: the one peer this listener ever takes. False when the thread
// is to end.
bool accept_peer() {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    int fd;
    do {
        fd = accept4(S.listen_socket, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR && !S.stop);
    if (fd < 0) {
        if (!S.stop) link_log("accept() failed: %d", errno);
        return false;
    }
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
    {
        std::lock_guard<std::mutex> guard(S.lock);
        if (S.stop) {  // link_shutdown is under way and did not see this socket
            close(fd);
            return false;
        }
        std::snprintf(S.peer_name, sizeof S.peer_name, "%s", address);
        S.peer_socket = fd;
    }
    link_log("Peer connected from %s:%d", address, int(ntohs(from.sin_port)));
    return true;
}

void* receive_thread(void*) {
    if (S.mode == MODE_LISTENING && !accept_peer()) return nullptr;
    const int fd = S.peer_socket;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Packets are 8 bytes and a peer reads them as they come: a small send
    // buffer holds thousands, and a peer that stops reading fills it within
    // seconds instead of minutes, so the send bound notices it.
    const int send_buffer = 16 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    S.connected = 1;
    bool version_seen = false;
    while (!S.stop) {
        uint8_t bytes[LINK_PACKET_BYTES];
        const read_result r = read_packet(fd, bytes);
        if (r != READ_PACKET) {
            if (!S.stop && !S.send_failed)
                link_log(r == READ_END ? "Peer disconnected" : "Peer left a packet unfinished, disconnecting");
            break;
        }
        const link_packet p = link_packet_decode(bytes);
        if (!version_seen && p.command != LINK_CMD_VERSION) {
            link_log("Peer sent 0x%02X before the version packet, disconnecting", p.command);
            break;
        }
        bool leave = false;
        switch (p.command) {
            case LINK_CMD_VERSION:
                version_seen = true;
                if (p.b2 == 1 && p.b3 == 4) {
                    S.version_confirmed = 1;
                    link_log("BGB protocol version %d.%d confirmed", p.b2, p.b3);
                } else {
                    link_log("Unsupported peer version %d.%d (need %d.%d), disconnecting", p.b2, p.b3, 1, 4);
                    leave = true;
                }
                break;
            case LINK_CMD_DISCONNECT:
                link_log("Peer requested disconnect");
                leave = true;
                break;
            case LINK_CMD_STATUS:
                S.peer_running = p.b2 & 1;
                queue_packet(p);
                break;
            case LINK_CMD_SYNC1:
            case LINK_CMD_SYNC2:
            case LINK_CMD_SYNC3:
                queue_packet(p);
                break;
            default:
                break;
        }
        if (leave) break;
    }
    S.connected = 0;
    // The peer sees the end at once; the descriptor itself is closed by
    // link_shutdown.
    if (!S.stop) shutdown(fd, SHUT_RDWR);
    return nullptr;
}

bool start_thread() {
    S.stop = 0;
    const int rc = pthread_create(&S.thread, nullptr, receive_thread, nullptr);
    if (rc != 0) {
        link_log("pthread_create failed: %s", std::strerror(rc));
        S.thread_started = false;
        return false;
    }
    S.thread_started = true;
    return true;
}

// A connect that gives up after the connect bound; `err` gets the reason.
bool connect_bounded(int fd, const sockaddr* address, socklen_t length, int* err) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc;
    do {
        rc = connect(fd, address, length);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EINPROGRESS) {
        *err = errno;
        return false;
    }
    if (rc != 0) {
        const int64_t deadline = monotonic_ms() + g_settings.connect_timeout_ms;
        for (;;) {
            const int64_t left = deadline - monotonic_ms();
            if (left <= 0) {
                *err = ETIMEDOUT;
                return false;
            }
            pollfd p{fd, POLLOUT, 0};
            const int r = poll(&p, 1, int(left));
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) {
                *err = ETIMEDOUT;
                return false;
            }
            if (r < 0) {
                *err = errno;
                return false;
            }
            int so_error = 0;
            socklen_t so_length = sizeof so_error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &so_length);
            if (so_error != 0) {
                *err = so_error;
                return false;
            }
            break;
        }
    }
    fcntl(fd, F_SETFL, flags);
    return true;
}

}  // namespace

void link_packet_encode(const link_packet& packet, uint8_t out[LINK_PACKET_BYTES]) {
    out[0] = packet.command;
    out[1] = packet.b2;
    out[2] = packet.b3;
    out[3] = packet.b4;
    for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(packet.timestamp >> (8 * i));
}

link_packet link_packet_decode(const uint8_t in[LINK_PACKET_BYTES]) {
    link_packet p{in[0], in[1], in[2], in[3], 0};
    for (int i = 0; i < 4; ++i) p.timestamp |= uint32_t(in[4 + i]) << (8 * i);
    return p;
}

link_packet link_version_packet() { return make(LINK_CMD_VERSION, 1, 4, 0); }
link_packet link_sync1_packet(uint8_t data, uint32_t timestamp) { return make(LINK_CMD_SYNC1, data, 0x81, timestamp); }
link_packet link_sync2_packet(uint8_t data, uint32_t timestamp) { return make(LINK_CMD_SYNC2, data, 0, timestamp); }
link_packet link_sync3_packet(uint32_t timestamp) { return make(LINK_CMD_SYNC3, 1, 0, timestamp); }
link_packet link_status_packet(uint32_t timestamp) { return make(LINK_CMD_STATUS, 1, 0, timestamp); }
link_packet link_disconnect_packet() { return make(LINK_CMD_DISCONNECT, 0, 0, 0); }

void link_queue_push(link_queue* queue, const link_packet& packet) {
    const int32_t next = (queue->write + 1) % LINK_QUEUE_SLOTS;
    if (next == queue->read) queue->read = (next + 1) % LINK_QUEUE_SLOTS;
    queue->slots[queue->write] = packet;
    queue->write = next;
}

bool link_queue_pop(link_queue* queue, link_packet* out) {
    if (queue->read == queue->write) return false;
    *out = queue->slots[queue->read];
    queue->read = (queue->read + 1) % LINK_QUEUE_SLOTS;
    return true;
}

int32_t link_queue_count(const link_queue* queue) {
    return (queue->write - queue->read + LINK_QUEUE_SLOTS) % LINK_QUEUE_SLOTS;
}

link_env_plan link_plan_from_env(const char* listen, const char* connect, const char* port_text,
                                 uint16_t default_port) {
    link_env_plan plan{};
    plan.action = LINK_ENV_NOTHING;
    uint32_t number = 0;
    if (is_set(listen)) {
        if (net_whole_number(listen, &number) && number >= 1 && number <= 65535) {
            plan.action = LINK_ENV_LISTEN;
            plan.port = uint16_t(number);
        } else {
            plan.action = LINK_ENV_INVALID;
            std::snprintf(plan.message, sizeof plan.message, "GB_LINK_LISTEN: invalid port '%.255s'", listen);
        }
        return plan;
    }
    if (!is_set(connect)) return plan;
    std::snprintf(plan.host, sizeof plan.host, "%s", connect);
    char* colon = std::strrchr(plan.host, ':');
    const char* port_part = nullptr;
    if (colon) {
        *colon = 0;
        port_part = colon + 1;
    } else if (is_set(port_text)) {
        port_part = port_text;
    }
    if (!port_part) {
        plan.action = LINK_ENV_CONNECT;
        plan.port = default_port;
        return plan;
    }
    if (net_whole_number(port_part, &number) && number >= 1 && number <= 65535) {
        plan.action = LINK_ENV_CONNECT;
        plan.port = uint16_t(number);
        return plan;
    }
    plan.action = LINK_ENV_INVALID;
    plan.host[0] = 0;
    std::snprintf(plan.message, sizeof plan.message, "GB_LINK_CONNECT: invalid port (%u)",
                  net_whole_number(port_part, &number) ? number : leading_number(port_part));
    return plan;
}

void link_init_from_env(uint16_t default_port) {
    const link_env_plan plan = link_plan_from_env(std::getenv("GB_LINK_LISTEN"), std::getenv("GB_LINK_CONNECT"),
                                                  std::getenv("GB_LINK_PORT"), default_port);
    switch (plan.action) {
        case LINK_ENV_LISTEN: link_listen(plan.port); break;
        case LINK_ENV_CONNECT: link_connect(plan.host, plan.port); break;
        case LINK_ENV_INVALID: link_log("%s", plan.message); break;
        case LINK_ENV_NOTHING: break;
    }
}

bool link_connect(const char* host, int32_t port) {
    if (S.mode != MODE_NONE) return false;
    if (!host) host = "";
    char service[16];
    std::snprintf(service, sizeof service, "%d", port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host, service, &hints, &found);
    if (rc != 0) {
        link_log("getaddrinfo(%s:%d) failed: %s", host, port, gai_strerror(rc));
        return false;
    }
    int fd = -1, err = 0;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        if (connect_bounded(fd, a->ai_addr, a->ai_addrlen, &err)) break;
        close_fd(&fd);
    }
    freeaddrinfo(found);
    if (fd < 0) {
        link_log("connect(%s:%d) failed: %d", host, port, err);
        return false;
    }
    reset_link_fields();
    S.peer_socket = fd;
    S.mode = MODE_CLIENT;
    S.connected = 1;  // the socket is there and the thread is about to read it
    std::snprintf(S.peer_name, sizeof S.peer_name, "%s", host);
    link_log("Connected to %s:%d (BGB protocol)", host, port);
    if (!start_thread()) {
        close(fd);
        S.peer_socket = -1;
        S.connected = 0;
        S.peer_name[0] = 0;
        S.mode = MODE_NONE;
        return false;
    }
    return true;
}

bool link_listen(int32_t port) {
    if (S.mode != MODE_NONE) return false;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        link_log("socket() failed: %d", errno);
        return false;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, g_settings.listen_address, &address.sin_addr) != 1) address.sin_addr.s_addr = INADDR_ANY;
    if (port < 1 || port > 65535) {
        close(fd);
        link_log("bind(:%d) failed: %d", port, EINVAL);
        return false;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int err = errno;
        close(fd);
        link_log("bind(:%d) failed: %d", port, err);
        return false;
    }
    if (listen(fd, 1) != 0) {
        const int err = errno;
        close(fd);
        link_log("listen() failed: %d", err);
        return false;
    }
    reset_link_fields();
    S.listen_socket = fd;
    S.mode = MODE_LISTENING;
    link_log("Listening on TCP :%d (BGB protocol)", port);
    if (!start_thread()) {
        close_fd(&S.listen_socket);
        S.mode = MODE_NONE;
        return false;
    }
    return true;
}

void link_shutdown() {
    if (S.mode == MODE_NONE) return;
    int peer;
    {
        std::lock_guard<std::mutex> guard(S.lock);
        S.stop = 1;
        peer = S.peer_socket;
    }
    // A courtesy only: a peer that does not read is not waited for.
    if (peer >= 0 && S.connected) send_packet(link_disconnect_packet(), false);
    // On Linux closing a socket does not wake a thread blocked in accept or
    // recv; shutting it down does.
    if (peer >= 0) shutdown(peer, SHUT_RDWR);
    if (S.listen_socket >= 0) shutdown(S.listen_socket, SHUT_RDWR);
    if (S.thread_started) pthread_join(S.thread, nullptr);
    S.thread_started = false;
    int fd = S.peer_socket;
    close_fd(&fd);
    S.peer_socket = -1;
    close_fd(&S.listen_socket);
    reset_link_fields();
    S.mode = MODE_NONE;
}

bool link_active() { return S.mode != MODE_NONE; }

bool link_ready() { return S.mode != MODE_NONE && S.connected && S.version_confirmed; }

bool link_connected() { return S.mode != MODE_NONE && S.connected; }

const char* link_peer_name() {
    // The receive thread writes the name when it accepts a peer: the main
    // thread reads a copy taken under the lock.
    static char copy[sizeof S.peer_name];
    std::lock_guard<std::mutex> guard(S.lock);
    std::memcpy(copy, S.peer_name, sizeof copy);
    return copy;
}

bool link_send_master(gb_context* ctx, uint8_t byte) {
    if (!ctx || !link_ready()) return false;
    say_hello_once(ctx);
    if (!send_packet(link_sync1_packet(byte, timestamp_of(ctx)))) return false;
    ctx->serial_transfer.deferred = 1;
    S.master_pending = true;
    return true;
}

bool link_slave_byte(const gb_context* ctx, uint8_t* out) {
    if (!ctx || !ctx->serial_transfer.slave_armed) return false;
    *out = ctx->serial_transfer.slave_outgoing;
    return true;
}

void link_poll(gb_context* ctx) {
    if (S.mode == MODE_NONE) return;
    say_hello_once(ctx);
    // Read before the count: every packet of a peer that has left is queued
    // by then, and is handled before its waiting transfer gives up.
    const bool peer_gone = !S.connected;
    int32_t budget;
    {
        std::lock_guard<std::mutex> guard(S.lock);
        budget = link_queue_count(&S.queue);
    }
    // Only what was queued when the poll began: a peer that floods cannot
    // hold the main thread here.
    for (; budget > 0; --budget) {
        link_packet p;
        {
            std::lock_guard<std::mutex> guard(S.lock);
            if (!link_queue_pop(&S.queue, &p)) break;
        }
        switch (p.command) {
            case LINK_CMD_SYNC1: {
                uint8_t answer = 0xFF;
                const bool armed = link_slave_byte(ctx, &answer);
                send_packet(link_sync2_packet(answer, timestamp_of(ctx)));
                if (armed) gb_serial_complete(ctx, p.b2);
                break;
            }
            case LINK_CMD_SYNC2:
                if (S.master_pending) {
                    S.master_pending = false;
                    gb_serial_complete(ctx, p.b2);
                }
                break;
            case LINK_CMD_SYNC3:
                send_packet(link_sync3_packet(timestamp_of(ctx)));
                // b2 = 1: the peer has no transfer armed and will send no
                // sync2; the transfer ends as one without a partner does.
                if (p.b2 == 1 && S.master_pending) {
                    S.master_pending = false;
                    gb_serial_complete(ctx, 0xFF);
                }
                break;
            case LINK_CMD_STATUS:
                send_packet(link_status_packet(timestamp_of(ctx)));
                break;
            default:
                break;
        }
    }
    // A transfer left waiting by a peer that went away ends as one without
    // a partner does.
    if (S.master_pending && peer_gone) {
        S.master_pending = false;
        gb_serial_complete(ctx, 0xFF);
    }
}

link_net_settings link_default_net_settings() {
    link_net_settings s{};
    std::snprintf(s.listen_address, sizeof s.listen_address, "0.0.0.0");
    s.connect_timeout_ms = 3000;
    s.packet_read_bound_ms = 2000;
    s.send_bound_ms = 2000;
    return s;
}

void link_set_net_settings(const link_net_settings& settings) { g_settings = settings; }
