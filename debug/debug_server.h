// The debug server: a line-based JSON service on TCP 127.0.0.1 that serves
// one client at a time from the main thread. The frame driver polls it; the
// sockets never block, and replies go through a large send ring so that a
// client that reads slowly loses lines (counted and announced) instead of
// stalling the game.
//
// This header holds the server's life, the sending and reply operations and
// the JSON reader that every command uses. The command table is in
// debug/commands.h, the per-frame state (history, watchpoints, input
// override, pause and step) in debug/frame_history.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/gb_context.h"

enum : int32_t {
    DEBUG_DEFAULT_PORT = 4370,
    DEBUG_LINE_BUFFER_SIZE = 8192,  // holds at most 8191 received bytes and a terminator
    DEBUG_SENDF_SIZE = 16384,       // one formatted line, cut at 16383 characters
    DEBUG_JSON_ESCAPE_SIZE = 1100,  // destination of debug_json_escape
};
enum : uint32_t {
    DEBUG_SEND_RING_SIZE = 0x800000,  // 8 MiB; one byte always stays free
    DEBUG_SEND_RING_MASK = DEBUG_SEND_RING_SIZE - 1,
};

// ---- server life -------------------------------------------------------------

// The machine that commands read and steer; null is the launcher phase, in
// which commands that need a machine answer "no context".
void debug_set_context(gb_context* ctx);
gb_context* debug_context();
// A port above 0 is taken; otherwise KESTREL_DEBUG_PORT when it is a whole
// number in 1-65535; otherwise the port stays (4370 unless set before).
// Empties the frame history and the watchpoints, then listens, or adopts the
// listener (and its client) left by the pre-boot phase.
void debug_server_start(int32_t port);
// Serves the connection once: accept, or flush, receive, run every complete
// line, flush. Never waits.
void debug_server_poll();
// Flushes what is pending (for at most about 200 ms), closes the client and
// the listener.
void debug_server_shutdown();
bool debug_client_connected();

// The pre-boot listener of a launcher phase that runs before the machine
// exists: with KESTREL_DEBUG_PORT set it listens and serves from its own
// thread, running only the pre-boot commands. The hand-over stops the
// thread and leaves the listener and its client to debug_server_start.
void debug_preboot_start();
void debug_preboot_handover();
bool debug_preboot_active();

// Run the load_state, save_state or screenshot command as if `line` had
// arrived ("{}" for null), so a host can bind them to its own controls.
// They return true.
bool debug_run_load_state(int32_t id, const char* line);
bool debug_run_save_state(int32_t id, const char* line);
bool debug_run_screenshot(int32_t id, const char* line);

// ---- sending -------------------------------------------------------------------

// One line of at most 16383 characters, queued with debug_send_line.
void debug_sendf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Queues the text and a LF for the connected client. A line that does not fit
// the ring is dropped and counted; the first line that fits afterwards is
// followed by {"event":"dropped","messages":N}, N the total lost since the
// client connected. Nothing happens without a client or with an empty text.
void debug_send_line(const char* text);
void debug_reply_ok(int32_t id);
// The message is one of the commands' fixed texts and is not escaped.
void debug_reply_error(int32_t id, const char* message);

// ---- reading requests ------------------------------------------------------------
// Pure functions over NUL-terminated bytes; none reads past the terminator.

// The text is one JSON object: members with unique keys of at most 127 bytes
// (after unescaping), at most 64 members per object, nesting at most 32 deep
// counting the object itself, only whitespace after the closing brace.
bool debug_json_valid(const char* line);
// True when the line is valid, has the top-level key and the key's value is a
// string (copied unescaped, at most size - 1 bytes) or a number, true, false
// or null (copied as its text, shorter than size). False means absent.
bool debug_json_get(const char* line, const char* key, char* buffer, size_t size);
// The buffer, or null when debug_json_get fails.
char* debug_json_get_string(const char* line, const char* key, char* buffer, size_t size);
// The value when its whole text is a decimal integer (optional sign) within
// 32 bits; a string holding such digits counts. Anything else: the default.
int32_t debug_json_get_int(const char* line, const char* key, int32_t default_value);
// Optional "0x"/"0X", then hexadecimal digits up to the first other
// character; no digits give 0. Callers cut the value to 16 or 8 bits.
int32_t debug_parse_hex(const char* text);
// Escapes text for a reply into a DEBUG_JSON_ESCAPE_SIZE-byte destination:
// quote and backslash get a backslash, bytes below 0x20 become \u00XX.
// Copying stops before the first byte whose escaped form would not fit, so an
// escape is never split. A null source gives "".
void debug_json_escape(const char* source, char* destination);
