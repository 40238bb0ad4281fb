// Audio statistics: counted by the APU (generated samples), the front end's
// audio sink (queued and dropped frames) and the audio device thread
// (underruns); read by the periodic report and the overlay. Counters are
// atomics with relaxed order: they are diagnostics, each a value of its own,
// and never guard other data.
#pragma once

#include <atomic>
#include <cstdint>

struct audio_stats {
    std::atomic<uint32_t> generated;  // window counters
    std::atomic<uint32_t> queued;
    std::atomic<uint32_t> dropped;
    std::atomic<uint32_t> fill;
    std::atomic<uint32_t> capacity;
    std::atomic<uint32_t> max_fill;
    std::atomic<float> buffer_ms;
    std::atomic<uint32_t> device_rate;
    std::atomic<uint64_t> window_start_ms;  // 0: no window yet
    std::atomic<float> measured_rate;
    std::atomic<uint32_t> last_generated;  // snapshots at the last window end
    std::atomic<uint32_t> last_queued;
    std::atomic<uint32_t> last_dropped;
    std::atomic<uint32_t> underruns;  // in the window (audio thread adds)
    std::atomic<uint64_t> total_queued;
    std::atomic<uint64_t> total_dropped;
    std::atomic<uint64_t> total_underruns;
    std::atomic<bool> enabled;
    std::atomic<bool> report;
};

extern audio_stats g_audio_stats;

// Zeroes the whole record (the report flag included) and enables counting.
void audio_stats_reset(void);

// Adds one to a counter that only one thread writes.
inline void audio_stats_bump(std::atomic<uint32_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
inline void audio_stats_bump(std::atomic<uint64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// One generated sample, counted while statistics are enabled.
inline void audio_stats_count_generated(void) {
    if (g_audio_stats.enabled.load(std::memory_order_relaxed)) audio_stats_bump(g_audio_stats.generated);
}
