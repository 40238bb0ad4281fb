// The host side of the machine's save callbacks: battery RAM in
// "<save name>.sav" and the clock record in "<save name>.rtc" in the state
// directory (platform_save_path).
#pragma once

#include <cstddef>
#include <cstdint>

struct gb_context;

// Load: true only when the file holds at least `length` bytes; the first
// `length` go to the buffer. Save: replaces the file whole (never torn);
// true only when it was written completely.
bool platform_load_battery_file(gb_context* ctx, const char* save_name, uint8_t* buffer, size_t length);
bool platform_save_battery_file(gb_context* ctx, const char* save_name, const uint8_t* data, size_t length);
bool platform_load_rtc_file(gb_context* ctx, const char* save_name, uint8_t* buffer, size_t length);
bool platform_save_rtc_file(gb_context* ctx, const char* save_name, const uint8_t* data, size_t length);
