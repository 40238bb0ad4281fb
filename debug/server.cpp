// The debug server's transport: the loopback listener, the one client, the
// request line buffer, the send ring, running a line as a command, and the
// pre-boot listener with its pump thread.
//
// BSD sockets: an IPv4 stream listener bound to 127.0.0.1 only, with
// SO_REUSEADDR (a restarted program can listen again at once while the old
// connection lingers) and a backlog of 1; every socket is non-blocking, so
// would-block (EAGAIN) means "nothing now"; EINTR is retried; every send
// passes MSG_NOSIGNAL, so a client that vanished cannot end the program.
#include <SDL2/SDL.h>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/commands.h"
#include "debug/frame_history.h"
#include "debug/server_state.h"
#include "guest/game_hooks.h"

debug_server_state debug_server;

namespace {

uint8_t g_ring[DEBUG_SEND_RING_SIZE];

debug_server_state& S = debug_server;

// A whole number in 1-65535, else 0.
int32_t port_from_text(const char* text) {
    if (!text || !*text) return 0;
    int32_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10 + (*p - '0');
        if (value > 65535) return 0;
    }
    return value;
}

void close_socket(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

void reset_ring() {
    S.ring_read = S.ring_write = 0;
    S.dropped = S.reported = 0;
}

uint32_t ring_free() { return (S.ring_read - S.ring_write - 1) & DEBUG_SEND_RING_MASK; }

void ring_put(const char* bytes, size_t length) {
    while (length > 0) {
        const size_t run = std::min<size_t>(length, DEBUG_SEND_RING_SIZE - S.ring_write);
        std::memcpy(g_ring + S.ring_write, bytes, run);
        S.ring_write = (S.ring_write + (uint32_t)run) & DEBUG_SEND_RING_MASK;
        bytes += run;
        length -= run;
    }
}

// The client goes; what was queued for it is discarded.
void close_client() {
    close_socket(&S.client_socket);
    reset_ring();
}

// Lost on the receive side: besides closing, the joypad goes back to the
// player and the game resumes.
void drop_client_receive_side() {
    close_client();
    debug_release_client_controls();
}

bool debug_listen(int32_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "[debug] Failed to create socket\n");
        return false;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (port < 1 || port > 65535 || bind(fd, (const sockaddr*)&address, sizeof address) != 0 || listen(fd, 1) != 0) {
        std::fprintf(stderr, "[debug] Failed to bind port %d\n", port);
        close(fd);
        S.listen_socket = -1;
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    S.listen_socket = fd;
    return true;
}

// A browser page may send to a loopback port; its request must not run as
// commands. Only the connection's first line is looked at.
bool looks_like_http_request(const char* line) {
    static const char* const methods[] = {"GET",   "POST",    "PUT",     "DELETE", "HEAD",
                                          "PATCH", "OPTIONS", "CONNECT", "TRACE"};
    for (const char* m : methods) {
        const size_t n = std::strlen(m);
        if (std::strncmp(line, m, n) == 0 && line[n] == ' ') return true;
    }
    const size_t n = std::strlen(line);
    return n >= 9 && std::memcmp(line + n - 9, " HTTP/1.", 8) == 0;
}

bool is_preboot_command(const char* name) {
    for (const char* const* p = DEBUG_PREBOOT_COMMANDS; *p; ++p)
        if (std::strcmp(*p, name) == 0) return true;
    return false;
}

// The first line of a connection, once complete: false when the client was
// refused (and dropped).
bool admit_first_line(const char* line) {
    if (!S.first_line) return true;
    S.first_line = false;
    if (!looks_like_http_request(line)) return true;
    std::fprintf(stderr, "[debug] HTTP request refused, dropping client\n");
    close_client();
    return false;
}

// Runs every complete line in the buffer, oldest first. A line that fills
// the buffer without a LF is answered "line too long" and thrown away up to
// its LF, so the client can go on.
void run_lines() {
    for (;;) {
        char* lf = (char*)std::memchr(S.line, '\n', (size_t)S.line_length);
        if (!lf) break;
        *lf = 0;
        if (lf > S.line && lf[-1] == '\r') lf[-1] = 0;
        if (!admit_first_line(S.line)) return;
        debug_run_line(S.line);
        if (S.client_socket < 0) return;
        const int32_t consumed = (int32_t)(lf - S.line) + 1;
        std::memmove(S.line, S.line + consumed, (size_t)(S.line_length - consumed) + 1);
        S.line_length -= consumed;
    }
    if (S.line_length >= DEBUG_LINE_BUFFER_SIZE - 1) {
        if (!admit_first_line(S.line)) return;
        debug_send_line("{\"id\":0,\"ok\":false,\"error\":\"line too long\"}");
        S.line_length = 0;
        S.line[0] = 0;
        S.discard_to_lf = true;
    }
}

// Received bytes of an overlong line up to its LF are thrown away.
void discard_overlong_rest() {
    if (!S.discard_to_lf) return;
    char* lf = (char*)std::memchr(S.line, '\n', (size_t)S.line_length);
    if (!lf) {
        S.line_length = 0;
        S.line[0] = 0;
        return;
    }
    const int32_t consumed = (int32_t)(lf - S.line) + 1;
    std::memmove(S.line, S.line + consumed, (size_t)(S.line_length - consumed) + 1);
    S.line_length -= consumed;
    S.discard_to_lf = false;
}

void accept_client() {
    int fd;
    do {
        fd = accept4(S.listen_socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    S.client_socket = fd;
    S.line_length = 0;
    S.line[0] = 0;
    S.discard_to_lf = false;
    S.first_line = true;
    reset_ring();
    std::fprintf(stderr, "[debug] Client connected\n");
}

void flush_send_ring() {
    while (S.client_socket >= 0 && S.ring_read != S.ring_write) {
        const uint32_t end = S.ring_write > S.ring_read ? S.ring_write : DEBUG_SEND_RING_SIZE;
        const ssize_t sent = send(S.client_socket, g_ring + S.ring_read, end - S.ring_read, MSG_NOSIGNAL);
        if (sent > 0) {
            S.ring_read = (S.ring_read + (uint32_t)sent) & DEBUG_SEND_RING_MASK;
            continue;
        }
        if (sent == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // Unlike a receive-side loss, pause, step, run-to and the override stay.
        std::fprintf(stderr, "[debug] send error %d, dropping client\n", errno);
        close_client();
    }
}

// False when the client is gone.
bool receive() {
    if (S.line_length >= DEBUG_LINE_BUFFER_SIZE - 1) return true;
    ssize_t n;
    do {
        n = recv(S.client_socket, S.line + S.line_length, (size_t)(DEBUG_LINE_BUFFER_SIZE - 1 - S.line_length), 0);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
        std::fprintf(stderr, "[debug] Client disconnected\n");
        drop_client_receive_side();
        return false;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        std::fprintf(stderr, "[debug] recv error %d, dropping client\n", errno);
        drop_client_receive_side();
        return false;
    }
    S.line_length += (int32_t)n;
    S.line[S.line_length] = 0;
    return true;
}

int preboot_pump(void*) {
    while (!S.preboot_stop.load()) {
        debug_server_poll();
        SDL_Delay(2);
    }
    return 0;
}

void stop_preboot_thread() {
    S.preboot_stop = true;
    if (S.preboot_thread) SDL_WaitThread(S.preboot_thread, nullptr);
    S.preboot_thread = nullptr;
    S.preboot_active = false;
}

}  // namespace

void debug_set_context(gb_context* ctx) { S.context = ctx; }
gb_context* debug_context() { return S.context; }
bool debug_client_connected() { return S.client_socket >= 0; }
bool debug_preboot_active() { return S.preboot_active.load(); }
uint32_t debug_send_pending() { return (S.ring_write - S.ring_read) & DEBUG_SEND_RING_MASK; }

void debug_server_start(int32_t port) {
    if (port > 0) {
        S.port = port;
    } else if (const int32_t from_env = port_from_text(std::getenv("KESTREL_DEBUG_PORT"))) {
        S.port = from_env;
    }
    debug_history_reset();
    // A launcher phase that did not hand over: its thread must not poll on.
    if (S.preboot_active) debug_preboot_handover();
    if (S.listen_socket >= 0) {
        std::fprintf(stderr, "[debug] TCP server adopted the pre-boot listener on 127.0.0.1:%d (client %s)\n", S.port,
                     S.client_socket >= 0 ? "connected" : "none");
        return;
    }
    if (debug_listen(S.port)) std::fprintf(stderr, "[debug] TCP server listening on 127.0.0.1:%d\n", S.port);
}

void debug_server_poll() {
    if (S.listen_socket < 0) return;
    if (S.client_socket < 0) {
        accept_client();
        return;
    }
    flush_send_ring();
    if (S.client_socket < 0) return;
    if (!receive()) return;
    discard_overlong_rest();
    run_lines();
    flush_send_ring();
}

void debug_server_shutdown() {
    if (S.preboot_thread) stop_preboot_thread();
    for (int i = 0; i < 200 && S.client_socket >= 0 && debug_send_pending() != 0; ++i) {
        flush_send_ring();
        if (debug_send_pending() == 0) break;
        SDL_Delay(1);
    }
    close_client();
    close_socket(&S.listen_socket);
    std::fprintf(stderr, "[debug] Server shut down\n");
}

void debug_preboot_start() {
    const char* text = std::getenv("KESTREL_DEBUG_PORT");
    if (!text || !*text || S.listen_socket >= 0) return;
    const int32_t port = port_from_text(text);
    if (!port) return;
    S.port = port;
    if (!debug_listen(port)) return;
    S.preboot_stop = false;
    S.preboot_active = true;
    std::fprintf(stderr, "[debug] pre-boot listener on 127.0.0.1:%d (launcher phase)\n", port);
    S.preboot_thread = SDL_CreateThread(preboot_pump, "gbdbg-preboot", nullptr);
    if (!S.preboot_thread) {
        std::fprintf(stderr, "[debug] pre-boot pump thread failed: %s\n", SDL_GetError());
        S.preboot_active = false;
    }
}

void debug_preboot_handover() {
    if (!S.preboot_active) return;
    stop_preboot_thread();
    std::fprintf(stderr, "[debug] pre-boot listener handed over to the game\n");
}

void debug_run_line(const char* line) {
    if (!line[0]) return;
    const char* first = line;
    while (*first == ' ' || *first == '\t') ++first;
    if (*first == '{' && !debug_json_valid(line)) {
        debug_send_line("{\"id\":0,\"ok\":false,\"error\":\"invalid JSON\"}");
        return;
    }
    char name[64];
    if (!debug_json_get(line, "cmd", name, sizeof name)) {
        std::strncpy(name, line, sizeof name - 1);
        name[sizeof name - 1] = 0;
        for (size_t n = std::strlen(name); n > 0 && (name[n - 1] == '\r' || name[n - 1] == ' '); --n) name[n - 1] = 0;
    }
    const int32_t id = debug_json_get_int(line, "id", 0);
    if (S.preboot_active && !is_preboot_command(name)) {
        debug_reply_error(id, "not available until the game boots (pre-boot launcher)");
        return;
    }
    for (const debug_command* c = DEBUG_COMMANDS; c->name; ++c) {
        if (std::strcmp(c->name, name) == 0) {
            c->handler(id, line);
            return;
        }
    }
    if (!game_handle_debug_cmd(name, id, line)) debug_reply_error(id, "unknown command");
}

void debug_send_line(const char* text) {
    if (S.client_socket < 0 || !text || !*text) return;
    const size_t length = std::strlen(text);
    const uint64_t dropped = S.dropped;
    if (ring_free() < length + 1) {
        ++S.dropped;
        return;
    }
    ring_put(text, length);
    ring_put("\n", 1);
    if (dropped != S.reported) {
        char event[96];
        const int n = std::snprintf(event, sizeof event, "{\"event\":\"dropped\",\"messages\":%llu}\n",
                                    (unsigned long long)dropped);
        if (n > 0 && (uint32_t)n <= ring_free()) {
            ring_put(event, (size_t)n);
            S.reported = S.dropped;
        }
    }
}

void debug_sendf(const char* format, ...) {
    char text[DEBUG_SENDF_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    debug_send_line(text);
}

void debug_reply_ok(int32_t id) { debug_sendf("{\"id\":%d,\"ok\":true}", id); }

void debug_reply_error(int32_t id, const char* message) {
    debug_sendf("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, message);
}
