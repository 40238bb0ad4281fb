// The float shadow render with its analyser, and the debug audio capture and
// trace.
//
// The captures are headerless little-endian streams written under their own
// names as they grow (no wrapper, no temporary file): a capture cut short by
// an exit keeps what was written. A file that cannot be opened is simply not
// written; debug_audio.raw is tried again at the next sample, the per-channel
// files at every sample. A failed write stops that file's capture with one
// "[AUDIO]" line instead of leaving a file with a hole in it.
#include "devices/apu_debug.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/gb_context.h"

// Renders the channel mix a second time in floating point and, apart from that, writes samples,
// levels and trace text to debug files. In the first path apu_psg_shadow_mix filters the float
// render, passes both versions to apu_psg_analyse and hands out the float one while the analyser
// counts it as proven. In the second, apu_debug_sample feeds capture_sample, which buffers until a
// limit, and trace_sample, which counts and reports. State is held in globals without locks, so
// calls must not overlap. apu_debug_close is the common restart for capture and trace and leaves
// their switches as set.
int8_t apu_psg_shadow_switch = -1;
// True while capture or trace is enabled; update_sampling keeps it in step with the two switches.
bool apu_debug_sampling = false;

namespace {

// Developer switch rule: set, not empty and not "0".
bool developer_switch(const char* name) {
    // The comparison is with the exact text "0", so values such as "00" or "false" count as on.
    const char* v = std::getenv(name);
    return v && *v && std::strcmp(v, "0") != 0;
}

// ---- shadow render -----------------------------------------------------------

constexpr float LEVEL_SMOOTHING = 0.0075f;
constexpr float HIGH_PASS_DECAY = 0.99609375f;  // 255/256, as the integer filter
constexpr double SILENT_MEAN = 0.002;           // canonical mean below this: no verdict
constexpr double FLAT_VARIANCE = 1e-10;         // a canonical window this flat correlates by definition
// Limit on a sum of squared deviations, not on a mean. At or below it a channel has no shape to
// compare, and the correlation would divide by a value near zero.
constexpr double FLAT_CHANNEL = 1e-12;
constexpr int32_t MAX_LAG = 56;  // shadow points L..L+967 against canonical 56..1023, L = 56, 54, ..., 0
// The overlap is the same for each lag: with 1024 points and a largest lag of 56, 968 pairs are
// compared and no index leaves the window.
constexpr int32_t LAG_POINTS = APU_PSG_WINDOW_POINTS - MAX_LAG;
// Bad windows a proven shadow may collect, less the good ones since, before it is dropped.
constexpr int32_t DEGRADE_AFTER_BAD = 3;
// After this many stored ratios the analyser stops trying to calibrate and judges such windows as
// they are.
constexpr int32_t MAX_CALIBRATION_TRIES = 6;

// One-pole filter memory for one side. Left and right need their own, or each side would be
// filtered against the other's last sample.
struct float_high_pass {
    float previous_in, previous_out;
};

float_high_pass g_high_pass_left, g_high_pass_right;
bool g_shadow_initialised = false;
// Remembers whether the "proven" line has been printed for the current run; the choice of output
// itself follows the analyser's `proven` field.
bool g_substituting = false;
apu_psg_analyser g_analyser;

// Removes a constant offset while letting changes through. An input that jumps from 0 to 256 and
// stays there gives 256, 255, then about 254.004, and so on toward 0.
float high_pass(float_high_pass& f, float in) {
    const float out = in - f.previous_in + f.previous_out * HIGH_PASS_DECAY;
    f.previous_in = in;
    f.previous_out = out;
    return out;
}

// The float render x gain as an output sample: clamped, then the nearest
// integer with halves to even.
int16_t substitute(float render, float gain) {
    float v = render * gain;
    // Written as a negated test so that NaN, which fails each comparison, also becomes -32768.
    // Both limits must be applied before the cast, as converting an out-of-range float to int16_t
    // is undefined.
    if (!(v >= -32768.0f)) v = -32768.0f;
    if (v > 32767.0f) v = 32767.0f;
    return int16_t(std::nearbyint(v));
}

// `ch` is 0 for left and 1 for right. `count` must be positive, because it is the divisor.
double channel_mean(const float (*points)[2], int32_t first, int32_t count, int ch) {
    double sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += points[first + i][ch];
    return sum / count;
}

// Pearson coefficient of one channel, canonical points 56.. against shadow
// points lag..; false when either side is flat.
bool channel_correlation(const apu_psg_analyser* a, int32_t lag, int ch, double* r) {
    // The canonical stretch is fixed and the shadow stretch moves with the lag, so its mean has to
    // be taken anew for each lag.
    const double mc = channel_mean(a->canon_points, MAX_LAG, LAG_POINTS, ch);
    const double ms = channel_mean(a->shadow_points, lag, LAG_POINTS, ch);
    double cs = 0, cc = 0, ss = 0;
    for (int32_t i = 0; i < LAG_POINTS; ++i) {
        const double dc = a->canon_points[MAX_LAG + i][ch] - mc;
        const double ds = a->shadow_points[lag + i][ch] - ms;
        cs += dc * ds;
        cc += dc * dc;
        ss += ds * ds;
    }
    // Tested before the division. On false `*r` keeps its old value, so the caller must look at
    // the result first.
    if (cc <= FLAT_CHANNEL || ss <= FLAT_CHANNEL) return false;
    *r = cs / std::sqrt(cc * ss);
    return true;
}

// The best mean correlation over the lags (the shadow may run a little
// ahead of or behind the canonical envelope).
double window_correlation(const apu_psg_analyser* a) {
    double variance = 0;
    for (int ch = 0; ch < 2; ++ch) {
        const double m = channel_mean(a->canon_points, 0, APU_PSG_WINDOW_POINTS, ch);
        for (int32_t i = 0; i < APU_PSG_WINDOW_POINTS; ++i) {
            const double d = a->canon_points[i][ch] - m;
            variance += d * d;
        }
    }
    // The variances of both sides are added before this test. A steady tone has no envelope shape
    // to match, and without this exit it would find no usable lag and score 0.
    if (variance / double(APU_PSG_WINDOW_POINTS) <= FLAT_VARIANCE) return 1.0;
    bool any = false;
    double best = 0;
    // Lag 56 pairs points of equal index; lag 0 pairs shadow point 0 with canonical point 56.
    // Steps of 2 give 29 lags.
    for (int32_t lag = MAX_LAG; lag >= 0; lag -= 2) {
        double sum = 0, r = 0;
        int counted = 0;
        for (int ch = 0; ch < 2; ++ch)
            if (channel_correlation(a, lag, ch, &r)) {
                sum += r;
                ++counted;
            }
        // If one side is flat the other decides alone; if both are, the lag gives no value and is
        // passed over.
        if (counted == 0) continue;
        const double value = sum / counted;
        if (!any || value > best) best = value;
        any = true;
    }
    // Reached without a value when the canonical window varies but the shadow is too flat to
    // compare, which then counts as no correlation.
    return any ? best : 0.0;
}

// Ratios of the calibration range: the shadow is off in level by a steady
// factor that the gain can take out.
bool calibratable(double t) { return (t >= 0.2 && t < 0.85) || (t > 1.15 && t <= 5.0); }

// Stores a calibration ratio; after three that agree within 10 % of their
// mean, the gain takes the mean out.
void calibrate(apu_psg_analyser* a, double t) {
    // A ring of three, so from the fourth ratio on the oldest one is replaced and a single outlier
    // drops out after three more windows.
    a->calibration_ratios[a->calibration_count % 3] = float(t);
    a->calibration_count += 1;
    if (a->calibration_count < 3) return;
    const double m = (double(a->calibration_ratios[0]) + a->calibration_ratios[1] + a->calibration_ratios[2]) / 3;
    // One ratio too far from the mean postpones calibration. 0.48, 0.50 and 0.52 have mean 0.50
    // and deviate by at most 4 %, so a gain of 1 becomes 2.
    for (float ratio : a->calibration_ratios)
        if (!(std::fabs(ratio / m - 1.0) < 0.1)) return;
    double gain = a->gain / m;
    // Keeps the correction between a quarter and four times, even though the accepted ratios reach
    // from 0.2 to 5.
    gain = gain < 0.25 ? 0.25 : (gain > 4.0 ? 4.0 : gain);
    a->gain = float(gain);
    a->calibrated = 1;
    a->bad_windows = 0;
}

// A proven shadow that fails three windows (net of good ones) drops back and
// must prove itself over twice as many windows as before.
void degrade(apu_psg_analyser* a, double r, double t) {
    // The text is only stored here. apu_psg_shadow_mix prints it and clears it, so the analyser
    // itself does no output.
    std::snprintf(a->pending_message, sizeof a->pending_message,
                  "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", r, t);
    // From the starting value of 1 the demand grows to 2, 4 and so on, and stays at the maximum
    // once doubling would pass it.
    a->required_good = a->required_good * 2 > APU_PSG_MAX_REQUIRED ? APU_PSG_MAX_REQUIRED : a->required_good * 2;
    a->good_streak = 0;
    a->bad_windows = 0;
    a->proven = 0;
    a->degradations += 1;
}

// ---- debug capture -----------------------------------------------------------

constexpr uint32_t CAPTURE_RATE = 44100;  // samples per captured "second"
// Ten captured seconds, 441,000 samples.
constexpr uint32_t DEFAULT_CAPTURE_SAMPLES = 10 * CAPTURE_RATE;
// Sets both buffer sizes: 4 bytes per stereo pair make 8,192 bytes, and 8 bytes for four channel
// levels make 16,384.
constexpr int BUFFERED_SAMPLES = 2048;

const char* const RAW_NAME = "debug_audio.raw";
const char* const CHANNELS_NAME = "debug_audio_pch.raw";
const char* const CHANNEL_STATE_NAME = "debug_audio_pchstate.raw";
const char* const TRACE_NAME = "debug_audio_trace.log";

// `file` is null both before the first open and after a close; `stopped` tells a failed write from
// a file that has simply not been opened yet.
struct capture_file {
    const char* name;
    FILE* file;
    bool stopped;  // a write failed: not written again until the next close
};

// The pair and level counts index the next free slot of their buffers and must return to 0 as soon
// as a buffer is full. `captured` counts samples taken, including those still in memory.
struct capture_state {
    bool enabled;
    bool per_channel;
    uint32_t limit = DEFAULT_CAPTURE_SAMPLES;
    capture_file raw{RAW_NAME, nullptr, false};
    capture_file channels{CHANNELS_NAME, nullptr, false};
    capture_file channel_state{CHANNEL_STATE_NAME, nullptr, false};
    uint8_t pairs[BUFFERED_SAMPLES * 4];
    int pair_count;
    uint8_t levels[BUFFERED_SAMPLES * 8];
    int level_count;
    uint32_t captured;
    bool complete;  // the limit was reached
};

// `samples` and `first_nonzero_seen` run from one apu_debug_close to the next, whereas the window
// fields and channel counts start again after each summary of 44,100 samples.
struct trace_state {
    bool enabled;
    FILE* log;
    uint64_t samples;
    uint32_t window_samples;
    uint32_t window_nonzero;
    int32_t window_peak;
    uint32_t channel_nonzero[4];
    bool first_nonzero_seen;
};

capture_state g_capture;
trace_state g_trace;

// Has to follow each change of either switch, since the combined flag is stored rather than
// computed on use.
void update_sampling() { apu_debug_sampling = g_capture.enabled || g_trace.enabled; }

// Low byte first whatever the host's byte order, which fixes the format of the capture files.
void put16(uint8_t* out, uint16_t v) {
    out[0] = uint8_t(v);
    out[1] = uint8_t(v >> 8);
}

bool open_once(capture_file& f) {
    // Opening with "wb" empties an existing file. The `stopped` test therefore protects what was
    // written before a failure from being wiped by a reopen at the next sample.
    if (!f.file && !f.stopped) f.file = std::fopen(f.name, "wb");
    return f.file != nullptr;
}

// True when the file took every byte.
bool close_file(capture_file& f) {
    // A file that was never opened has lost nothing and counts as success. For an open one, fclose
    // writes out the library's buffer, so its failure means missing bytes.
    if (!f.file) return true;
    const bool ok = std::fclose(f.file) == 0;
    f.file = nullptr;
    return ok;
}

void report_stopped(const capture_file& f) {
    std::fprintf(stderr, "[AUDIO] Debug capture to %s stopped: the write failed\n", f.name);
}

// Closes the file; bytes it could not take at the end are reported as a
// failed write. True when it took everything.
bool close_or_report(capture_file& f) {
    if (close_file(f)) return true;
    report_stopped(f);
    return false;
}

// Writes `n` bytes; a short write stops that file with its message.
void write_or_stop(capture_file& f, const uint8_t* bytes, size_t n, bool flush) {
    // Makes flushing a file that is not open harmless, so callers need no test of their own.
    if (!f.file) return;
    bool ok = std::fwrite(bytes, 1, n, f.file) == n;
    // fwrite may succeed by filling the library's buffer alone; the flush brings a full disk to
    // light now instead of at a later write.
    if (ok && flush) ok = std::fflush(f.file) == 0;
    if (ok) return;
    std::fclose(f.file);
    f.file = nullptr;
    // Stays set until apu_debug_close, which is what keeps open_once from starting the file again.
    f.stopped = true;
    report_stopped(f);
}

// The eight state words of one sample: per channel its enable << 8 | volume
// (channel 3: enable only), then per channel the length counter's low byte
// | length enable << 13 | DAC on << 12.
void channel_state_words(const apu_state* apu, uint8_t out[16]) {
    // Channel 1 enabled at volume 12 gives 0x010C. Its length 64 with length enable and DAC on
    // gives 0x3040. A channel 3 length of 256 shows as 0, because only the low byte is kept.
    const uint16_t words[8] = {
        uint16_t(apu->ch1_en << 8 | (apu->ch1_vol & 15)),
        uint16_t(apu->ch2_en << 8 | (apu->ch2_vol & 15)),
        uint16_t(apu->ch3_en << 8),
        uint16_t(apu->ch4_en << 8 | (apu->ch4_vol & 15)),
        uint16_t((apu->ch1_len & 0xFF) | apu->ch1_len_enable << 13 | (apu->nr12 > 7) << 12),
        uint16_t((apu->ch2_len & 0xFF) | apu->ch2_len_enable << 13 | (apu->nr22 > 7) << 12),
        uint16_t((apu->ch3_len & 0xFF) | apu->ch3_len_enable << 13 | ((apu->nr30 >> 7) & 1) << 12),
        uint16_t((apu->ch4_len & 0xFF) | apu->ch4_len_enable << 13 | (apu->nr42 > 7) << 12),
    };
    for (int i = 0; i < 8; ++i) put16(out + 2 * i, words[i]);
}

// Buffered data must be written before the files are closed, or the tail of the capture would be
// lost. Setting `complete` makes capture_sample return early until apu_debug_close clears it.
void finish_capture() {
    apu_capture_flush();
    apu_capture_flush_channels();
    close_or_report(g_capture.channels);
    close_or_report(g_capture.channel_state);
    // After a failed write the main file is already null, so no success line follows the error
    // line.
    if (g_capture.raw.file && close_or_report(g_capture.raw))
        std::printf("[AUDIO] Debug capture complete. Wrote %d samples to %s\n", int(g_capture.captured), RAW_NAME);
    g_capture.complete = true;
}

void capture_sample(const apu_state* apu, const int32_t levels[4], int16_t left, int16_t right) {
    capture_state& c = g_capture;
    // The main file leads: while it cannot be opened, nothing goes to the other files and the
    // sample is not counted, so the streams start at the same sample.
    if (c.complete || c.raw.stopped || !open_once(c.raw)) return;
    put16(c.pairs + c.pair_count * 4, uint16_t(left));
    put16(c.pairs + c.pair_count * 4 + 2, uint16_t(right));
    // The flush sets the count back to 0 before the next sample is stored, which keeps the index
    // inside the buffer. It may also set `stopped`, which is looked at further down once this
    // sample has reached the other files.
    if (++c.pair_count == BUFFERED_SAMPLES) apu_capture_flush();
    if (c.per_channel) {
        if (open_once(c.channels)) {
            for (int ch = 0; ch < 4; ++ch) put16(c.levels + c.level_count * 8 + ch * 2, uint16_t(int16_t(levels[ch])));
            if (++c.level_count == BUFFERED_SAMPLES) apu_capture_flush_channels();
        }
        if (open_once(c.channel_state)) {
            uint8_t words[16];
            channel_state_words(apu, words);
            // Written for each sample, without a buffer in this program and without a flush; the C
            // library collects the 16-byte pieces.
            write_or_stop(c.channel_state, words, sizeof words, false);
        }
    }
    c.captured += 1;
    if (c.raw.stopped) {
        // The main file failed: the capture ends here, the others keep what they hold.
        finish_capture();
        return;
    }
    // Compares with the limit as it is now, so lowering it during a capture ends that capture at
    // the next sample.
    if (c.captured >= c.limit) finish_capture();
}

void trace_sample(const gb_context* ctx, const apu_state* apu, const int32_t levels[4], int16_t left,
                  int16_t right) {
    trace_state& t = g_trace;
    const uint32_t cycles = ctx ? ctx->cycles : 0;
    t.samples += 1;
    t.window_samples += 1;
    // Widened before taking the magnitude, since -32768 becomes 32768, which an int16_t cannot
    // hold.
    const int32_t magnitude = std::abs(int32_t(left)) > std::abs(int32_t(right)) ? std::abs(int32_t(left))
                                                                                 : std::abs(int32_t(right));
    if (magnitude > t.window_peak) t.window_peak = magnitude;
    const bool nonzero = left != 0 || right != 0;
    if (nonzero) t.window_nonzero += 1;
    for (int ch = 0; ch < 4; ++ch)
        if (levels[ch] != 0) t.channel_nonzero[ch] += 1;
    if (nonzero && !t.first_nonzero_seen) {
        // The flag limits this report to the first audible sample after a close. The time comes
        // from the sample count: sample 441 is printed as 10.00 ms.
        t.first_nonzero_seen = true;
        apu_trace_printf("[FIRST-NONZERO] sample=%llu time_ms=%.2f cyc=%u left=%d right=%d ch=[%d,%d,%d,%d]\n",
                         (unsigned long long)t.samples, double(t.samples) * 1000.0 / CAPTURE_RATE, cycles, left,
                         right, int(levels[0]), int(levels[1]), int(levels[2]), int(levels[3]));
        apu_trace_state(ctx, apu, "first-nonzero");
    }
    // `samples` is not cleared here, so the printed second keeps rising, while the counts below
    // cover just the last 44,100 samples.
    if (t.samples % CAPTURE_RATE == 0) {
        apu_trace_printf("[SECOND %llu] cyc=%u nonzero=%u/%u peak=%d ch1=%u ch2=%u ch3=%u ch4=%u\n",
                         (unsigned long long)(t.samples / CAPTURE_RATE), cycles, t.window_nonzero, t.window_samples,
                         int(t.window_peak), t.channel_nonzero[0], t.channel_nonzero[1], t.channel_nonzero[2],
                         t.channel_nonzero[3]);
        apu_trace_state(ctx, apu, "second-summary");
        t.window_samples = t.window_nonzero = 0;
        t.window_peak = 0;
        std::memset(t.channel_nonzero, 0, sizeof t.channel_nonzero);
    }
}

}  // namespace

// ---- shadow render -----------------------------------------------------------

bool apu_psg_shadow_read_switch(void) {
    // Replaces the initial -1 with 0 or 1. The environment is read again on each call.
    apu_psg_shadow_switch = developer_switch("KESTRELC_PSG_SHADOW") ? 1 : 0;
    return apu_psg_shadow_switch != 0;
}

void apu_psg_analyser_reset(apu_psg_analyser* analyser) {
    if (!analyser) return;
    std::memset(analyser, 0, sizeof *analyser);
    // After the clearing, the two values that must not be 0: a zero gain would mute the
    // substitute, and a zero demand could not grow by doubling.
    analyser->gain = 1.0f;
    analyser->required_good = 1;
}

// Forgets filter history and verdicts together, since levels measured before a reset say nothing
// about the sound after it. The switch keeps its value.
void apu_psg_shadow_reset(void) {
    apu_psg_analyser_reset(&g_analyser);
    g_high_pass_left = g_high_pass_right = float_high_pass{};
    g_substituting = false;
    g_shadow_initialised = true;
}

apu_psg_analyser* apu_psg_shadow_analyser(void) { return &g_analyser; }

int apu_psg_analyse(apu_psg_analyser* a, float canon_left, float canon_right, float shadow_left, float shadow_right) {
    if (!a) return 0;
    // Each call moves the level by 0.75 % of its distance to the rectified sample: from 0 toward
    // 0.5 the first step is 0.00375. This tracks loudness, so the phase of single waves hardly
    // matters.
    a->canon_left_level += (std::fabs(canon_left) - a->canon_left_level) * LEVEL_SMOOTHING;
    a->canon_right_level += (std::fabs(canon_right) - a->canon_right_level) * LEVEL_SMOOTHING;
    a->shadow_left_level += (std::fabs(shadow_left) - a->shadow_left_level) * LEVEL_SMOOTHING;
    a->shadow_right_level += (std::fabs(shadow_right) - a->shadow_right_level) * LEVEL_SMOOTHING;
    if (++a->decimation < APU_PSG_DECIMATION) return 0;
    a->decimation = 0;
    // Brings an index outside the window back to the start before it is used for writing.
    if (a->points < 0 || a->points >= APU_PSG_WINDOW_POINTS) a->points = 0;
    a->canon_points[a->points][0] = a->canon_left_level;
    a->canon_points[a->points][1] = a->canon_right_level;
    a->shadow_points[a->points][0] = a->shadow_left_level;
    a->shadow_points[a->points][1] = a->shadow_right_level;
    if (++a->points < APU_PSG_WINDOW_POINTS) return 0;
    // The window starts empty again, so successive windows share no points. The old values stay in
    // the arrays for the calculations below until later calls overwrite them.
    a->points = 0;

    const double c = (channel_mean(a->canon_points, 0, APU_PSG_WINDOW_POINTS, 0) +
                      channel_mean(a->canon_points, 0, APU_PSG_WINDOW_POINTS, 1)) / 2;
    // Leaves streak and counters untouched, so silence neither proves nor disproves the shadow. It
    // also keeps the division by `c` below away from zero.
    if (c < SILENT_MEAN) return 0;
    const double t = (channel_mean(a->shadow_points, 0, APU_PSG_WINDOW_POINTS, 0) +
                      channel_mean(a->shadow_points, 0, APU_PSG_WINDOW_POINTS, 1)) / 2 / c;
    const double r = window_correlation(a);
    a->last_correlation = float(r);
    a->last_level_ratio = float(t);

    // A window spent on calibration returns no verdict and does not touch the streak. It asks for
    // 0.7, more than the 0.5 of a good window, because a gain should be drawn from clearly
    // matching shapes.
    if (!a->calibrated && r >= 0.7 && calibratable(t) && a->calibration_count < MAX_CALIBRATION_TRIES) {
        calibrate(a, t);
        return 0;
    }
    const bool level_good = t >= 0.55 && t <= 1.6;
    const bool good = r >= 0.5 && level_good;
    if (!a->proven) {
        if (!good) {
            // While unproven, the good windows must follow one another; a single bad one starts
            // the count again.
            a->good_streak = 0;
        } else if (++a->good_streak >= a->required_good) {
            a->proven = 1;
            a->bad_windows = 0;
        }
    } else if (good) {
        // Each good window cancels one bad one. Bad, bad, good, bad leaves 2 and the shadow stays
        // proven; one more bad window makes 3 and degrades it.
        if (a->bad_windows > 0) a->bad_windows -= 1;
    } else if (++a->bad_windows >= DEGRADE_AFTER_BAD) {
        degrade(a, r, t);
    }
    // Marks a window that failed on shape alone, with its level in range.
    a->last_low_correlation = !good && level_good && r < 0.5;
    // 1 is a good window and 2 a bad one; 0, returned earlier, means no verdict on this call.
    return good ? 1 : 2;
}

void apu_psg_shadow_mix(const apu_mix_info* info, int16_t left, int16_t right, int16_t* left_out,
                        int16_t* right_out) {
    // The integer samples are the default, so a null record or a disabled shadow passes them
    // through unchanged.
    int16_t out_left = left, out_right = right;
    if (info && apu_psg_shadow_enabled()) {
        // Covers a first mix without an earlier reset; the zeroed global analyser would have gain
        // 0.
        if (!g_shadow_initialised) apu_psg_shadow_reset();
        float left_sum = 0, right_sum = 0;
        for (int ch = 0; ch < 4; ++ch) {
            if (info->route[ch * 2]) left_sum += info->level[ch];
            if (info->route[ch * 2 + 1]) right_sum += info->level[ch];
        }
        // The factor 64 keeps the loudest mix in 16-bit range before filtering: four channels at
        // 15 with volume 7 give 8 * 60 * 64 = 30,720.
        const float render_left = high_pass(g_high_pass_left, float(info->left_volume + 1) * left_sum * 64.0f);
        const float render_right = high_pass(g_high_pass_right, float(info->right_volume + 1) * right_sum * 64.0f);
        apu_psg_analyse(&g_analyser, left / 32768.0f, right / 32768.0f, render_left / 32768.0f,
                        render_right / 32768.0f);
        // Handled right after the analysis so that a degraded shadow is dropped on this same
        // sample. Clearing the first character makes the message appear once.
        if (g_analyser.pending_message[0]) {
            std::fprintf(stderr, "[PSG-SHADOW][DEGRADED] reverting to canon APU mix: %s\n", g_analyser.pending_message);
            g_analyser.pending_message[0] = 0;
            g_substituting = false;
        }
        if (g_analyser.proven) {
            if (!g_substituting)
                std::fprintf(stderr, "[PSG-SHADOW] proven; substituting float PSG render (gain %.3f)\n",
                             double(g_analyser.gain));
            g_substituting = true;
            // The gain is applied after the filter, so a change of gain does not disturb the
            // filter's memory.
            out_left = substitute(render_left, g_analyser.gain);
            out_right = substitute(render_right, g_analyser.gain);
        } else {
            g_substituting = false;
        }
    }
    if (left_out) *left_out = out_left;
    if (right_out) *right_out = out_right;
}

// ---- debug capture and trace -------------------------------------------------

void apu_capture_flush(void) {
    capture_state& c = g_capture;
    if (c.pair_count > 0) write_or_stop(c.raw, c.pairs, size_t(c.pair_count) * 4, true);
    // Cleared even if the write failed or no file is open; otherwise the next sample would land
    // behind the end of the buffer.
    c.pair_count = 0;
}

void apu_capture_flush_channels(void) {
    capture_state& c = g_capture;
    if (c.level_count > 0) write_or_stop(c.channels, c.levels, size_t(c.level_count) * 8, true);
    c.level_count = 0;
}

// Starts capture and trace over without changing their switches, the limit or the per-channel
// choice. If they are still enabled, the next sample or trace line opens the files again and
// empties them.
void apu_debug_close(void) {
    apu_capture_flush();
    apu_capture_flush_channels();
    for (capture_file* f : {&g_capture.raw, &g_capture.channels, &g_capture.channel_state}) {
        close_or_report(*f);
        // Cleared after the close, giving a file that failed earlier a new chance.
        f->stopped = false;
    }
    g_capture.captured = 0;
    g_capture.complete = false;
    if (g_trace.log) std::fclose(g_trace.log);
    g_trace.log = nullptr;
    g_trace.samples = 0;
    g_trace.window_samples = g_trace.window_nonzero = 0;
    g_trace.window_peak = 0;
    std::memset(g_trace.channel_nonzero, 0, sizeof g_trace.channel_nonzero);
    g_trace.first_nonzero_seen = false;
}

void apu_trace_printf(const char* format, ...) {
    if (!g_trace.enabled) return;
    // Opened at the first line after a close and emptied then. If opening fails, the line is
    // dropped and the next one tries again.
    if (!g_trace.log) g_trace.log = std::fopen(TRACE_NAME, "w");
    if (!g_trace.log) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(g_trace.log, format, args);
    va_end(args);
    // Flushed line by line so that the log is complete up to the last event if the program ends
    // abruptly.
    std::fflush(g_trace.log);
}

void apu_trace_state(const gb_context* ctx, const apu_state* apu, const char* reason) {
    // Leaves before the arguments are built, so callers may call this unconditionally and with a
    // null record. A null context is accepted and prints cycle 0.
    if (!g_trace.enabled || !apu) return;
    apu_trace_printf(
        "[STATE] cyc=%u reason=%s nr50=%02X nr51=%02X nr52=%02X | ch1 en=%d len=%d vol=%d duty=%d freq=%u pos=%d | "
        "ch2 en=%d len=%d vol=%d duty=%d freq=%u pos=%d | ch3 en=%d len=%d level=%u freq=%u pos=%d | ch4 en=%d "
        "len=%d vol=%d poly=%02X lfsr=%04X\n",
        ctx ? ctx->cycles : 0u, reason ? reason : "", apu->nr50, apu->nr51, apu->nr52, apu->ch1_en, int(apu->ch1_len),
        int(apu->ch1_vol), apu->nr11 >> 6, unsigned((apu->nr14 & 7u) << 8 | apu->nr13), int(apu->ch1_pos),
        apu->ch2_en, int(apu->ch2_len), int(apu->ch2_vol), apu->nr21 >> 6, unsigned((apu->nr24 & 7u) << 8 | apu->nr23),
        int(apu->ch2_pos), apu->ch3_en, int(apu->ch3_len), unsigned((apu->nr32 >> 5) & 3u),
        unsigned((apu->nr34 & 7u) << 8 | apu->nr33), int(apu->ch3_pos), apu->ch4_en, int(apu->ch4_len),
        int(apu->ch4_vol), apu->nr43, unsigned(apu->ch4_lfsr));
}

void apu_debug_sample(const gb_context* ctx, const apu_state* apu, const int32_t levels[4], int16_t left,
                      int16_t right) {
    if (!apu || !levels) return;
    if (g_capture.enabled) capture_sample(apu, levels, left, right);
    if (g_trace.enabled) trace_sample(ctx, apu, levels, left, right);
}

void apu_debug_capture_enable(bool on) {
    // Only a real change restarts the files; enabling twice lets a running capture go on. The
    // close covers the trace as well, so switching the capture also starts a new log.
    if (on != g_capture.enabled) apu_debug_close();
    g_capture.enabled = on;
    update_sampling();
    if (!on) return;
    // Read only when capture is switched on, so a later change of the environment has no effect on
    // a running capture.
    g_capture.per_channel = developer_switch("KSRT_AUDIO_PCH");
    std::printf("[AUDIO] Debug audio capture enabled%s\n",
                g_capture.per_channel ? " (+ per-channel debug_audio_pch.raw)" : "");
}

void apu_debug_capture_seconds(uint32_t seconds) {
    // In 64 bits before the cap, so seconds x 44,100 cannot wrap.
    const uint64_t samples = uint64_t(seconds) * CAPTURE_RATE;
    // Zero selects the default of 441,000 samples. From 48,696 seconds on the product passes
    // INT32_MAX and is held there, which keeps the count printable as an int.
    g_capture.limit = seconds == 0 ? DEFAULT_CAPTURE_SAMPLES : (samples > INT32_MAX ? uint32_t(INT32_MAX) : uint32_t(samples));
}

uint32_t apu_debug_capture_limit(void) { return g_capture.limit; }

void apu_debug_trace_enable(bool on) {
    // As with the capture switch, a change closes both kinds of output, so a running capture
    // begins its files again.
    if (on != g_trace.enabled) apu_debug_close();
    g_trace.enabled = on;
    update_sampling();
    if (on) std::printf("[AUDIO] Debug audio trace enabled\n");
}
