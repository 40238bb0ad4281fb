// Unattended runs: scripted joypad input (--input, --script), recording live
// input as a replayable token line (--record-input), the recording file
// header (--record), PPM frame dumps with hash lines and the benchmark exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct gb_context;

// One scripted input entry; also the entry of the lockstep scripts.
struct input_event {
    uint32_t kind;      // 0 frame-anchored, 1 cycle-anchored
    uint64_t start;     // first frame (or machine cycle) it is active
    uint64_t duration;  // frames (or cycles) it stays active
    uint8_t dpad;       // active low: bit 0 right, 1 left, 2 up, 3 down
    uint8_t buttons;    // active low: bit 0 A, 1 B, 2 Select, 3 Start
};

enum : uint32_t { INPUT_EVENT_FRAME = 0, INPUT_EVENT_CYCLE = 1 };
enum : size_t { AUTO_MAX_EVENTS = 4096, AUTO_MAX_SCRIPT_EVENTS = 4095, AUTO_MAX_DUMPS = 100 };
// Bytes of a --script line without its ending; a longer line is dropped.
enum : size_t { AUTO_SCRIPT_LINE_MAX = 254 };

// Button letters: U D L R clear direction bits 2 3 1 0; A B T S clear button
// bits 0 1 2 3 (T is Select, S is Start). Other characters are ignored.
void input_parse_buttons(const char* letters, uint8_t* out_direction, uint8_t* out_buttons);

// Parses one token "[C|F]start:letters:duration" (white space around pieces
// ignored). `max_letters` letters count. False for an invalid token.
bool auto_parse_token(const std::string& token, size_t max_letters, input_event* out, std::string* letters_out);

void auto_parse_input_tokens(const char* text);
void auto_load_script(const char* path);
size_t auto_event_count();
const input_event* auto_event_list();
// The AND of the active entries' bytes (0xFF when none is active).
void auto_scripted_masks(uint64_t cycles, uint64_t frame, uint8_t* directions, uint8_t* buttons);

void auto_record_live_input(const char* path);
void input_log_update(uint64_t cycles);
void input_log_write_run();
void input_log_close();

void auto_open_recording(const char* path);
void auto_close_recording();

void auto_parse_dump_frames(const char* list);
void auto_parse_present_frames(const char* list);
void auto_parse_cycle_frames(const char* list);
bool auto_dump_frame_listed(uint32_t frame);
bool auto_present_frame_listed(uint32_t frame);

// The machine's cycle counter widened to 64 bits. The context's counter is
// 32 bits and wraps about every 17 minutes of emulated time; cycle anchors
// and recordings compare against this instead, so they never alias. It must
// be asked at least once per wrap (the frame driver asks after every slice).
uint64_t auto_cycles64(const gb_context* ctx);

// After every run slice: writes the cycle-anchored dumps that are due and,
// in benchmark mode, ends the process once the last one is written.
void auto_dump_cycle_frames(gb_context* ctx);
// The same with the 64-bit cycle count given (tests).
void auto_dump_cycle_frames_at(gb_context* ctx, uint64_t cycles64);

// Closes the live input recording (platform shutdown).
void input_close_recording();

uint32_t auto_frame_hash(const uint32_t* pixels, int width, int height);
void auto_save_screenshot(const char* path, const uint32_t* pixels, int width, int height, int frame);

void auto_set_screenshot_prefix(const char* text);
const std::string& auto_screenshot_prefix();
void auto_set_benchmark(bool on);
bool auto_benchmark();

// Called before an immediate exit ends the process (saves battery RAM).
// Installed by the program entry.
extern void (*auto_before_exit_hook)();

// Ends the process at once with `code`, without the shutdown sequence, after
// the exit hook, closing the input log and flushing both streams. Used by the
// benchmark exit and the other immediate exits. `after_hook`, when given,
// runs right after the exit hook (once battery RAM is written).
[[noreturn]] void auto_immediate_exit(int code, void (*after_hook)() = nullptr);

// Test seam: resets every list and the recorder.
void auto_reset_for_tests();
