// The transport's own state, shared by the files of the debug server (and
// read by its tests). Nothing outside debug/ includes this header.
#pragma once

#include <atomic>
#include <cstdint>

#include "debug/debug_server.h"

struct SDL_Thread;

struct debug_server_state {
    int listen_socket = -1;  // -1: not listening
    int client_socket = -1;  // -1: no client
    int32_t port = DEBUG_DEFAULT_PORT;
    gb_context* context = nullptr;  // null: launcher phase
    // Received text not yet run; always NUL-terminated.
    char line[DEBUG_LINE_BUFFER_SIZE] = {};
    int32_t line_length = 0;
    // After a line that filled the buffer without a LF: received bytes are
    // thrown away up to and including the next LF.
    bool discard_to_lf = false;
    // The connection's first line has not been run yet (it is checked for
    // an HTTP request line).
    bool first_line = false;
    // Send ring: indices always masked with DEBUG_SEND_RING_MASK.
    uint32_t ring_read = 0;
    uint32_t ring_write = 0;
    uint64_t dropped = 0;   // lines lost since the client connected
    uint64_t reported = 0;  // the dropped count last announced
    // Pre-boot phase: only the pre-boot commands run; the pump thread polls.
    std::atomic<bool> preboot_active{false};
    std::atomic<bool> preboot_stop{false};
    SDL_Thread* preboot_thread = nullptr;
};

extern debug_server_state debug_server;

// Bytes queued in the send ring and not yet sent.
uint32_t debug_send_pending();
// Runs one request line (without its LF) as the server does.
void debug_run_line(const char* line);
