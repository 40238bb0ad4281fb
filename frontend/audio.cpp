// Audio output: sink and resampler (main thread), ring, device callback
// (audio thread), device management, speed estimate and statistics.
#include "frontend/audio.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frontend/pacing.h"
#include "frontend/platform.h"
#include "devices/audio_stats.h"
#include "frontend/headless.h"
#include "frontend/prefs.h"

namespace {

struct ring_frame {
    int16_t left;
    int16_t right;
};

// Enough for flags and counters that stand alone. The ring indices use acquire and release where
// they hand slots from one thread to the other.
constexpr auto relaxed = std::memory_order_relaxed;

// ---- ring: shared by the main thread (producer) and the audio thread ----
ring_frame g_ring[AUDIO_RING_FRAMES];
// Both indices run from 0 to 16383, and equal indices mean an empty ring.
std::atomic<uint32_t> g_write{0};  // written by the main thread only
std::atomic<uint32_t> g_read{0};   // written by the audio thread only
// Raised by the push that brings the fill up to the target, lowered by a ring reset or by closing
// the device. An underrun does not lower it.
std::atomic<bool> g_playback_started{false};
std::atomic<uint32_t> g_underrun_events{0};
std::atomic<uint32_t> g_pushed_frames{0};
std::atomic<bool> g_muted{false};
std::atomic<int32_t> g_volume{100};

// Audio thread only (reset under the device lock).
ring_frame g_held{0, 0};

// ---- main thread ----
SDL_AudioDeviceID g_device = 0;
bool g_virtual_device = false;
int g_obtained_rate = AUDIO_REQUEST_RATE;
int g_obtained_buffer = 0;
std::string g_label;
std::vector<std::string> g_device_names;
// In frames, 0 while no device is open. It is the fill at which playback starts, the limit for
// normal-pitch fast forward and the level the resampler steers toward.
uint32_t g_target_fill = 0;
uint32_t g_low_mark = 0;

// State carried from one input frame to the next. The sums and count hold input not yet output
// while averaging (step 1 or more); prev is the left end of the interpolation (step below 1).
struct resampler {
    double step = 1.0;  // speed estimate: input frames per output frame
    double phase = 0.0;
    int32_t sum_left = 0, sum_right = 0, count = 0;
    ring_frame prev{0, 0};
} g_rs;

// Smoothed emulated and real seconds per update; their quotient becomes the resampler's step.
struct speed_estimate {
    uint64_t last_counter = 0;  // 0: none
    double avg_emulated = 0.0;
    double avg_real = 0.0;
} g_speed;

bool device_present() { return g_device != 0 || g_virtual_device; }

// The subtraction may wrap below zero and still be right, because the ring size divides 2^32:
// write 2 and read 16380 give 6.
uint32_t fill_of(uint32_t write, uint32_t read) { return (write - read) % AUDIO_RING_FRAMES; }

int16_t saturate(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }

// The device rate relative to the APU's nominal 44,100 Hz: the resampler
// runs at speed x this ratio, 1 for the rate that is always asked for.
double device_rate_ratio() {
    const int rate = g_obtained_rate > 0 ? g_obtained_rate : int(AUDIO_REQUEST_RATE);
    // A 48,000 Hz device gives 0.91875, so less input is used per output frame and more frames
    // come out.
    return double(AUDIO_REQUEST_RATE) / double(rate);
}

// Fades `count` frames from `from` toward silence into `out`.
void fade(int16_t* out, int count, ring_frame from) {
    for (int i = 0; i < count; ++i) {
        // The gain falls in equal steps from 256/256: for 4 frames it is 256, 192, 128, 64. A
        // count of 0 never reaches the division.
        const int32_t k = (count - i) * 256 / count;
        out[2 * i] = int16_t((int32_t(from.left) * k) >> 8);
        out[2 * i + 1] = int16_t((int32_t(from.right) * k) >> 8);
    }
}

// Writes both indices and the held frame, so the callback must be kept out; audio_clear_buffer
// takes the device lock for this when an SDL device is open.
void reset_ring() {
    g_write.store(0, relaxed);
    g_read.store(0, relaxed);
    g_playback_started.store(false, relaxed);
    std::memset(g_ring, 0, sizeof g_ring);
    g_held = {0, 0};
    audio_update_stats();
}

void push_resampled(gb_context*, int16_t left, int16_t right, double step) {
    const ring_frame cur{left, right};
    // Averages input frames into fewer output frames. With step 1.5 from phase 0, the phase
    // reaches 1 (nothing), then 2 (push the mean of two, 0.5 left), then 1.5 (push one, 0 left):
    // two frames out for three in.
    if (step >= 1.0) {
        g_rs.phase += 1.0;
        g_rs.sum_left += left;
        g_rs.sum_right += right;
        g_rs.count += 1;
        if (g_rs.phase >= step) {
            g_rs.phase -= step;
            audio_ring_push(int16_t(g_rs.sum_left / g_rs.count), int16_t(g_rs.sum_right / g_rs.count));
            g_rs.sum_left = g_rs.sum_right = g_rs.count = 0;
        }
    } else {
        // Interpolates from the previous frame to this one. Step 0.5 from phase 0 pushes prev and
        // the midpoint, then carries phase 0 on. The step must be above 0 or the loop would not
        // end. A phase of 1 or more left by the averaging branch pushes nothing until the
        // subtraction below brings it under 1.
        while (g_rs.phase < 1.0) {
            const double p = g_rs.phase;
            audio_ring_push(int16_t(std::trunc(g_rs.prev.left + p * (cur.left - g_rs.prev.left))),
                            int16_t(std::trunc(g_rs.prev.right + p * (cur.right - g_rs.prev.right))));
            g_rs.phase += step;
        }
        g_rs.phase -= 1.0;
    }
    // Kept in both branches, so a change from averaging to interpolating starts from the latest
    // input.
    g_rs.prev = cur;
}

}  // namespace

// ---- sample path ----------------------------------------------------------------

bool audio_output_active() {
    // The single answer to whether sound should be heard: the sink drops samples by it and
    // audio_apply_pause stops the device by it. The mute mode silences every speed other than 100,
    // slower ones included.
    if (!device_present() || !g_prefs.audio_enabled) return false;
    if (platform_is_benchmark() || platform_background_paused()) return false;
    if (runtime_paused() || ui_menu_pauses_emulation()) return false;
    return runtime_effective_speed_percent() == 100 || g_prefs.audio_fast_forward != AUDIO_FF_MUTE;
}

void audio_sample_sink(gb_context* ctx, int16_t left, int16_t right) {
    if (!audio_output_active()) return;
    const int percent = runtime_effective_speed_percent();
    const double rate_ratio = device_rate_ratio();
    // At normal speed and the native rate samples pass unaltered, without the drift correction
    // below.
    if (percent == 100 && rate_ratio == 1.0) {
        audio_ring_push(left, right);
        return;
    }
    // Keeps the pitch by skipping sound: frames enter only while the ring is below its target, and
    // the rest count as dropped. Speeds below 100 go through the resampler in this mode too.
    if (percent > 100 && g_prefs.audio_fast_forward == AUDIO_FF_NORMAL_PITCH) {
        if (audio_ring_fill() < g_target_fill)
            audio_ring_push(left, right);
        else
            audio_count_overrun();
        return;
    }
    double step = g_rs.step * rate_ratio;
    // Steers the fill toward the target by at most 0.5 percent. With target 3528 and fill 5292,
    // dev is 0.5 and the step grows by 0.25 percent, so slightly fewer frames are pushed and the
    // queue shrinks.
    if (g_playback_started.load(relaxed) && g_target_fill != 0) {
        const double dev =
            std::clamp((double(audio_ring_fill()) - double(g_target_fill)) / double(g_target_fill), -1.0, 1.0);
        step *= 1.0 + 0.005 * dev;
    }
    push_resampled(ctx, left, right, step);
}

uint32_t audio_ring_fill() { return fill_of(g_write.load(relaxed), g_read.load(std::memory_order_acquire)); }

void audio_ring_push(int16_t left, int16_t right) {
    const uint32_t w = g_write.load(relaxed);
    // A full ring is one where the next write index would meet the read index; filling that last
    // slot would make it look empty. The new frame is dropped, the queued ones stay.
    const uint32_t next = (w + 1) % AUDIO_RING_FRAMES;
    if (next == g_read.load(std::memory_order_acquire)) {
        audio_count_overrun();
        return;
    }
    g_ring[w] = {left, right};
    g_write.store(next, std::memory_order_release);  // publishes the frame
    audio_stats_bump(g_pushed_frames);
    if (g_audio_stats.enabled.load(relaxed)) {
        audio_stats_bump(g_audio_stats.queued);
        audio_stats_bump(g_audio_stats.total_queued);
    }
    // The device stays paused until the ring holds the target fill, so playback starts with a
    // reserve. The flag keeps later pushes from repeating the pause call.
    if (!g_playback_started.load(relaxed) && audio_ring_fill() >= g_target_fill) {
        g_playback_started.store(true, relaxed);
        audio_apply_pause();
    }
}

void audio_device_callback(void*, uint8_t* stream, int length) {
    // Four bytes make one stereo frame: 8192 bytes are 2048 frames.
    const int n = length / 4;
    if (n <= 0 || !stream) return;
    int16_t* out = reinterpret_cast<int16_t*>(stream);
    uint32_t r = g_read.load(relaxed);
    const uint32_t fill = fill_of(g_write.load(std::memory_order_acquire), r);
    const int available = int(std::min<uint32_t>(fill, uint32_t(n)));
    for (int i = 0; i < available; ++i) {
        const ring_frame f = g_ring[r];
        out[2 * i] = audio_apply_volume(f.left);
        out[2 * i + 1] = audio_apply_volume(f.right);
        // Stored after volume is applied, so a fade starts from the level really played and needs
        // no second scaling.
        g_held = {out[2 * i], out[2 * i + 1]};
        r = (r + 1) % AUDIO_RING_FRAMES;
    }
    if (available < n) {
        fade(out + 2 * available, n - available, g_held);
        if (available == 0) g_held = {0, 0};
        // Counts short callbacks, not missing frames. The add is atomic because audio_clear_buffer
        // zeroes the counter from the main thread.
        g_underrun_events.fetch_add(1, relaxed);
        audio_count_underrun();
    }
    g_read.store(r, std::memory_order_release);  // hands the slots back
}

bool audio_playback_started() { return g_playback_started.load(relaxed); }
uint32_t audio_target_fill() { return g_target_fill; }
uint32_t audio_low_mark() { return g_low_mark; }

// ---- device -----------------------------------------------------------------------

void audio_update_queue_sizes() {
    const int64_t rate = g_obtained_rate > 0 ? int64_t(g_obtained_rate) : int64_t(AUDIO_REQUEST_RATE);
    const int64_t buffer = g_obtained_buffer > 0 ? g_obtained_buffer : 512;
    const int64_t latency = std::max<int64_t>(g_prefs.audio_latency_ms, 0);
    // Milliseconds to frames, rounded up: 80 ms at 44,100 Hz is 3528, and 10 ms at 11,025 Hz is
    // 111 rather than 110.
    const int64_t frames = (latency * rate + 999) / 1000;  // 64 bits: no overflow for any setting
    // At least one device buffer, since a callback asks for that much at once; then capped at half
    // the ring so that pushes keep room above the target.
    const int64_t uncapped = std::max(frames, buffer);
    g_target_fill = uint32_t(std::min<int64_t>(uncapped, AUDIO_MAX_TARGET_FILL));
    g_low_mark = g_target_fill / 2;
    // Halving a target of 1 would give 0.
    if (uncapped == 1) g_low_mark = 1;
}

bool audio_open_device(const char* name, bool keep_counters) {
    if (device_present()) audio_close_device();
    SDL_AudioSpec want{};
    want.freq = AUDIO_REQUEST_RATE;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = AUDIO_REQUEST_BUFFER;
    want.callback = audio_device_callback;
    SDL_AudioSpec have{};
    // Null asks SDL for the default device; an empty name is treated the same.
    const char* device_name = name && *name ? name : nullptr;
    // The last argument allows no changes, so SDL converts where the hardware differs and the
    // callback can rely on 16-bit stereo. SDL opens the device paused, which leaves time to set up
    // the ring before the callback runs.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(device_name, 0, &want, &have, 0);
    if (id == 0) return false;
    g_device = id;
    g_obtained_rate = have.freq;
    g_obtained_buffer = have.samples;
    g_label = device_name ? device_name : "System Default";
    // The order matters: the sizes need the obtained rate and buffer, and the ring is cleared once
    // the new target stands.
    audio_settings_changed();
    audio_update_queue_sizes();
    audio_clear_buffer(keep_counters);
    std::printf("[SDL] Audio initialized: %d Hz, %d channels, device '%s', buffer %d samples, target latency %u ms\n",
                have.freq, int(have.channels), g_label.c_str(), int(have.samples),
                unsigned(std::max<int32_t>(g_prefs.audio_latency_ms, 0)));
    std::fflush(stdout);
    return true;
}

void audio_attach_virtual_device(int rate, int buffer_frames) {
    if (device_present()) audio_close_device();
    // No SDL id is set, so clearing takes no lock and audio_apply_pause does nothing.
    g_virtual_device = true;
    g_obtained_rate = rate;
    g_obtained_buffer = buffer_frames;
    g_label = "Virtual";
    audio_settings_changed();
    audio_update_queue_sizes();
    audio_clear_buffer(false);
}

void audio_close_device() {
    // Closing ends the callback, so what follows needs no lock. The queued frames and counters
    // stay until the next open clears the ring.
    if (g_device != 0) SDL_CloseAudioDevice(g_device);
    g_device = 0;
    g_virtual_device = false;
    g_playback_started.store(false, relaxed);
    g_target_fill = g_low_mark = 0;
    g_label.clear();
    g_obtained_rate = AUDIO_REQUEST_RATE;
    g_obtained_buffer = 0;
}

void audio_reopen_device(bool keep_counters) {
    // Without SDL audio nothing changes; even an attached virtual device stays.
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return;
    audio_close_device();
    const std::string requested = g_prefs.audio_device_name;
    if (!requested.empty()) {
        if (audio_open_device(requested.c_str(), keep_counters)) return;
        std::fprintf(stderr,
                     "[SDL] Failed to open requested audio device '%s': %s. Falling back to default output.\n",
                     requested.c_str(), SDL_GetError());
    }
    // Reached with no name set or after the named device failed. The preference keeps its name, so
    // the next reopen tries that device again.
    if (!audio_open_device(nullptr, keep_counters)) std::fprintf(stderr, "[SDL] Failed to open audio: %s\n", SDL_GetError());
}

void audio_list_devices() {
    g_device_names.clear();
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return;
    // SDL may return -1 when it cannot tell the count; the loop then does not run and the list
    // stays empty.
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (name && *name) g_device_names.emplace_back(name);
    }
}

const std::vector<std::string>& audio_device_names() { return g_device_names; }
void audio_clear_device_names() { g_device_names.clear(); }
const std::string& audio_device_label() { return g_label; }
uint32_t audio_device_id() { return g_device; }
int audio_obtained_rate() { return g_obtained_rate; }
int audio_obtained_buffer_frames() { return g_obtained_buffer; }

// ---- ring, pause, rate ---------------------------------------------------------------

void audio_clear_buffer(bool keep_counters) {
    if (g_device != 0) {
        // Holds the callback off while its read index and held frame are rewritten. The pause call
        // then finds playback not started and stops the device until the ring has refilled.
        SDL_LockAudioDevice(g_device);
        reset_ring();
        audio_apply_pause();
        SDL_UnlockAudioDevice(g_device);
    } else {
        reset_ring();
    }
    if (!keep_counters) {
        g_underrun_events.store(0, relaxed);
        g_pushed_frames.store(0, relaxed);
    }
}

void audio_apply_pause() {
    if (g_device == 0) return;
    // Nothing watches these two conditions, so this must be called again whenever either may have
    // changed.
    const bool play = audio_output_active() && g_playback_started.load(relaxed);
    SDL_PauseAudioDevice(g_device, play ? 0 : 1);
}

// The caller takes was_active from audio_output_active before its change. If the answer differs
// afterwards, the queued sound is discarded but the counters are kept.
void audio_resync(bool was_active) {
    audio_rate_reset();
    if (audio_output_active() != was_active) audio_clear_buffer(true);
}

void audio_rate_update(uint32_t cycles) {
    if (runtime_effective_speed_percent() == 100 || !audio_output_active()) {
        // Forgets the last time stamp, so time spent paused or at normal speed is not measured as
        // one very long update.
        g_speed.last_counter = 0;
        return;
    }
    // Emulated seconds at 4,194,304 cycles per second; a count of 0 is taken as 70224, about 16.7
    // ms.
    const double emulated = double(cycles ? cycles : 70224u) / 4194304.0;
    const uint64_t now = SDL_GetPerformanceCounter();
    if (g_speed.last_counter == 0) {
        g_speed.avg_emulated = emulated;
        // The first update has no interval to measure, so the averages are seeded to make their
        // quotient the configured speed ratio.
        g_speed.avg_real = emulated / runtime_speed_ratio();
    } else {
        const uint64_t frequency = SDL_GetPerformanceFrequency();
        const double real = frequency ? double(now - g_speed.last_counter) / double(frequency) : 0.0;
        // The new value weighs one sixteenth, so a single late update barely moves the pitch.
        g_speed.avg_emulated = 0.9375 * g_speed.avg_emulated + 0.0625 * emulated;
        g_speed.avg_real = 0.9375 * g_speed.avg_real + 0.0625 * real;
    }
    g_speed.last_counter = now;
    // 16.7 ms emulated in 8.35 ms real gives step 2. The lower bound also keeps the interpolation
    // loop finite.
    g_rs.step = g_speed.avg_real > 0.0 ? std::clamp(g_speed.avg_emulated / g_speed.avg_real, 0.0625, 16.0) : 1.0;
}

void audio_rate_reset() {
    g_speed.last_counter = 0;
    g_rs.step = runtime_speed_ratio();
    // Drops input gathered for an unfinished output frame; the phase and the previous frame carry
    // over.
    g_rs.sum_left = g_rs.sum_right = g_rs.count = 0;
}

double audio_rate_step() { return g_rs.step; }

// ---- settings ------------------------------------------------------------------------

int16_t audio_apply_volume(int16_t sample) {
    const int32_t volume = g_volume.load(relaxed);
    if (g_muted.load(relaxed) || volume == 0) return 0;
    if (volume == 100) return sample;
    // Volumes above 100 can exceed 16 bits: 20000 at 200 percent is 40000 and is held at 32767.
    return saturate(int64_t(sample) * volume / 100);
}

void audio_settings_changed() {
    // The callback reads these atomics instead of the preferences, which the main thread may be
    // changing.
    g_muted.store(g_prefs.audio_muted, relaxed);
    g_volume.store(std::clamp<int32_t>(g_prefs.audio_volume_percent, 0, 200), relaxed);
}

void audio_reset_settings() {
    g_prefs.audio_enabled = true;
    g_prefs.audio_muted = false;
    g_prefs.audio_latency_ms = 80;
    g_prefs.audio_volume_percent = 100;
    g_prefs.audio_fast_forward = AUDIO_FF_NORMAL_PITCH;
    g_prefs.audio_device_name.clear();
    // Publishes mute and volume only. The latency takes effect at the next
    // audio_update_queue_sizes, the device name at the next audio_reopen_device.
    audio_settings_changed();
}

// ---- counters and statistics -----------------------------------------------------------

uint32_t audio_underrun_events() { return g_underrun_events.load(relaxed); }
uint32_t audio_pushed_frames() { return g_pushed_frames.load(relaxed); }

void audio_set_stats_report(bool on) { g_audio_stats.report.store(on, relaxed); }

void audio_count_overrun() {
    if (!g_audio_stats.enabled.load(relaxed)) return;
    audio_stats_bump(g_audio_stats.dropped);
    audio_stats_bump(g_audio_stats.total_dropped);
}

// Audio thread: the window counter is also zeroed by the main thread, so it
// takes an atomic add.
void audio_count_underrun() {
    if (!g_audio_stats.enabled.load(relaxed)) return;
    g_audio_stats.underruns.fetch_add(1, relaxed);
    g_audio_stats.total_underruns.fetch_add(1, relaxed);
}

void audio_stats_queue(uint32_t fill, uint32_t capacity, uint32_t rate) {
    audio_stats& s = g_audio_stats;
    s.fill.store(fill, relaxed);
    s.capacity.store(capacity, relaxed);
    s.device_rate.store(rate, relaxed);
    // A rate of 0 keeps the last figure and avoids the division. 3528 frames at 44,100 Hz are 80
    // ms.
    if (rate != 0) s.buffer_ms.store(float(double(fill) * 1000.0 / rate), relaxed);
    if (fill > s.max_fill.load(relaxed)) s.max_fill.store(fill, relaxed);
}

void audio_update_stats() {
    // Also republishes mute and volume, so a ring reset picks up changed preferences.
    audio_settings_changed();
    audio_stats_queue(audio_ring_fill(), AUDIO_RING_FRAMES, uint32_t(g_obtained_rate));
}

void audio_stats_tick(uint64_t now_ms) {
    audio_stats& s = g_audio_stats;
    if (!s.enabled.load(relaxed)) return;
    const uint64_t start = s.window_start_ms.load(relaxed);
    if (start == 0) {
        // A start of 0 means no window is open, so a clock reading of 0 is stored as 1.
        s.window_start_ms.store(now_ms ? now_ms : 1, relaxed);
        return;
    }
    const uint64_t elapsed = now_ms - start;
    // The difference is unsigned and would be huge if the clock went back, hence the separate
    // test. A window lasts at least 1000 ms, and the rate divides by its real length: 45000
    // samples in 1020 ms give about 44,118 Hz.
    if (now_ms < start || elapsed <= 999) return;
    const uint32_t generated = s.generated.load(relaxed);
    s.measured_rate.store(float(double(generated) * 1000.0 / double(elapsed)), relaxed);
    s.last_generated.store(generated, relaxed);
    s.last_queued.store(s.queued.load(relaxed), relaxed);
    s.last_dropped.store(s.dropped.load(relaxed), relaxed);
    // Must come before the zeroing, because the report reads the underruns from the running
    // counter.
    if (s.report.load(relaxed)) audio_stats_report();
    s.generated.store(0, relaxed);
    s.queued.store(0, relaxed);
    s.dropped.store(0, relaxed);
    s.underruns.store(0, relaxed);
    s.window_start_ms.store(now_ms, relaxed);
}

void audio_stats_report() {
    const audio_stats& s = g_audio_stats;
    const uint32_t generated = s.last_generated.load(relaxed);
    const uint32_t dropped = s.last_dropped.load(relaxed);
    const float buffer_ms = s.buffer_ms.load(relaxed);
    std::printf("[AUDIO] Rate: %.0f Hz (expected: 44100) | Generated: %u | Queued: %u | Dropped: %u | Buffer: %u/%u "
                "samples (%.1f ms) | Underruns: %u\n",
                double(s.measured_rate.load(relaxed)), generated, s.last_queued.load(relaxed), dropped,
                s.fill.load(relaxed), s.capacity.load(relaxed), double(buffer_ms), s.underruns.load(relaxed));
    // The added 1 keeps the division valid when frames were dropped but none were generated.
    if (dropped != 0)
        std::printf("[AUDIO] WARNING: %.1f%% samples dropped!\n", double(dropped) * 100.0 / (double(generated) + 1.0));
    if (buffer_ms < 10.0f) std::printf("[AUDIO] WARNING: Low buffer (%.1f ms) - risk of underrun!\n", double(buffer_ms));
}

std::string audio_stats_text() {
    const audio_stats& s = g_audio_stats;
    const uint32_t generated = s.last_generated.load(relaxed);
    const uint32_t dropped = s.last_dropped.load(relaxed);
    const float buffer_ms = s.buffer_ms.load(relaxed);
    // The first match wins, so drops hide underruns and both hide a low buffer. Drops come from
    // the last full window, underruns from the current one.
    const char* status = dropped != 0                          ? "DROPS!"
                         : s.underruns.load(relaxed) != 0      ? "XRUN"
                         : buffer_ms < 15.0f                   ? "LOW BUF"
                                                               : "OK";
    // Covers the last window only, while the dropped and underrun counts printed beside it are
    // running totals.
    const double drop_rate = generated ? double(dropped) * 100.0 / double(generated) : 0.0;
    char text[512];
    std::snprintf(text, sizeof text,
                  "Audio: %.0f Hz | Buf: %.0f ms | Fill: %u/%u | %s\nDropped: %llu | Underruns: %llu | Drop Rate: %.2f%%",
                  double(s.measured_rate.load(relaxed)), double(buffer_ms), s.fill.load(relaxed),
                  s.capacity.load(relaxed), status, (unsigned long long)s.total_dropped.load(relaxed),
                  (unsigned long long)s.total_underruns.load(relaxed), drop_rate);
    return text;
}
