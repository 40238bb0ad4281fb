/*
 * Holds the one shared statistics record and returns it to its starting state field by field with
 * relaxed stores, so a thread that counts during the reset can leave a counter other than zero.
 */
#include "devices/audio_stats.h"

audio_stats g_audio_stats;

void audio_stats_reset(void) {
    constexpr auto r = std::memory_order_relaxed;
    audio_stats& s = g_audio_stats;
    s.generated.store(0, r);
    s.queued.store(0, r);
    s.dropped.store(0, r);
    s.fill.store(0, r);
    s.capacity.store(0, r);
    s.max_fill.store(0, r);
    s.buffer_ms.store(0.0f, r);
    s.device_rate.store(0, r);
    s.window_start_ms.store(0, r);
    s.measured_rate.store(0.0f, r);
    s.last_generated.store(0, r);
    s.last_queued.store(0, r);
    s.last_dropped.store(0, r);
    s.underruns.store(0, r);
    s.total_queued.store(0, r);
    s.total_dropped.store(0, r);
    s.total_underruns.store(0, r);
    s.report.store(false, r);
    s.enabled.store(true, r);
}
