// Audio output: the APU's samples go through a resampler into a lock-free
// ring that SDL's audio thread drains, applying mute and volume and fading
// to silence when the ring runs dry.
//
// Threads: the main thread alone moves the write index (audio_ring_push,
// the sink), the audio thread alone the read index (audio_device_callback).
// Clearing the ring, which writes both, takes SDL's audio device lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/gb_context.h"

enum : uint32_t {
    AUDIO_RING_FRAMES = 16384,   // stereo frames; one slot stays free
    AUDIO_REQUEST_RATE = 44100,  // the device rate asked for
    AUDIO_REQUEST_BUFFER = 2048,
    AUDIO_MAX_TARGET_FILL = 8192,
};

enum : int32_t { AUDIO_FF_MUTE = 0, AUDIO_FF_NORMAL_PITCH = 1, AUDIO_FF_SPED_UP = 2 };

// ---- sample path ------------------------------------------------------------
// The `audio_sample` host callback.
void audio_sample_sink(gb_context* ctx, int16_t left, int16_t right);
// SDL's audio callback (audio thread): `length` bytes of interleaved S16.
void audio_device_callback(void* userdata, uint8_t* stream, int length);
bool audio_output_active();
uint32_t audio_ring_fill();
void audio_ring_push(int16_t left, int16_t right);
bool audio_playback_started();
uint32_t audio_target_fill();
uint32_t audio_low_mark();

// ---- device -------------------------------------------------------------------
bool audio_open_device(const char* name, bool keep_counters);
void audio_close_device();
void audio_reopen_device(bool keep_counters);
void audio_list_devices();
const std::vector<std::string>& audio_device_names();
void audio_clear_device_names();
void audio_update_queue_sizes();
const std::string& audio_device_label();
// SDL's id of the open device (0 = none), to recognise its removal event.
uint32_t audio_device_id();
int audio_obtained_rate();
int audio_obtained_buffer_frames();
// A device without SDL behind it, for tests: output counts as open at
// this rate and buffer size, and nobody drains the ring but the caller.
void audio_attach_virtual_device(int rate, int buffer_frames);

// ---- ring, pause, rate ----------------------------------------------------------
void audio_clear_buffer(bool keep_counters);
void audio_apply_pause();
void audio_resync(bool was_active);
void audio_rate_update(uint32_t cycles);
void audio_rate_reset();
// The speed estimate that drives the resampler (input frames per output frame).
double audio_rate_step();

// ---- settings -------------------------------------------------------------------
int16_t audio_apply_volume(int16_t sample);
void audio_reset_settings();
// Publishes audio.muted and audio.volume_percent of the preferences to the
// audio thread; call after changing them (opening a device and resetting
// the settings do it themselves).
void audio_settings_changed();

// ---- counters and statistics ---------------------------------------------------
uint32_t audio_underrun_events();
uint32_t audio_pushed_frames();
void audio_set_stats_report(bool on);
void audio_count_overrun();
void audio_count_underrun();
void audio_stats_queue(uint32_t fill, uint32_t capacity, uint32_t rate);
void audio_update_stats();
void audio_stats_tick(uint64_t now_ms);
void audio_stats_report();
std::string audio_stats_text();
