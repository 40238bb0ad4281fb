// The float shadow render on synthetic samples (silence, a louder shadow that
// calibrates and proves, degradation), the debug capture's files and limits,
// and the trace log of a real register program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apu_fixture.h"
#include "devices/apu_debug.h"
#include "tests/support/temp_cwd.h"

namespace fs = std::filesystem;

namespace {

constexpr int WINDOW_SAMPLES = APU_PSG_WINDOW_POINTS * APU_PSG_DECIMATION;

// The shadow forced on (or off) for one test, whatever the environment says.
struct shadow_switch_guard {
    int8_t saved = apu_psg_shadow_switch;
    explicit shadow_switch_guard(bool on) {
        apu_psg_shadow_switch = on ? 1 : 0;
        apu_psg_shadow_reset();
    }
    ~shadow_switch_guard() {
        apu_psg_shadow_switch = saved;
        apu_psg_shadow_reset();
    }
};

// The float render of the shadow, worked out here the way the mixer's
// high-pass runs, for channel 1 routed to both sides at volume 7.
struct render_model {
    float previous_in = 0, previous_out = 0;
    float next(float level) {
        const float in = 8.0f * level * 64.0f;
        const float out = in - previous_in + previous_out * 0.99609375f;
        previous_in = in;
        previous_out = out;
        return out;
    }
};

apu_mix_info channel1_info(float level) {
    apu_mix_info info{};
    info.level[0] = level;
    info.route[0] = info.route[1] = 1;
    info.left_volume = info.right_volume = 7;
    return info;
}

// A square wave of period 100 samples on channel 1 whose loudness steps
// every 7,000 samples, so the window's envelope has a shape to follow.
float square_level(int n) { return (n / 50) % 2 ? float(8 + (n / 7000) % 8) : 0.0f; }

TEST(PsgShadow, SilentGameNeverGetsAVerdict) {
    shadow_switch_guard on(true);
    testing::internal::CaptureStderr();
    int changed = 0;
    for (int n = 0; n < 6 * WINDOW_SAMPLES; ++n) {
        const apu_mix_info info = channel1_info(square_level(n));
        int16_t l = 1, r = 1;
        apu_psg_shadow_mix(&info, 0, 0, &l, &r);
        changed += (l != 0 || r != 0);
    }
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const apu_psg_analyser* a = apu_psg_shadow_analyser();
    EXPECT_FALSE(a->proven);
    EXPECT_FALSE(a->calibrated);
    EXPECT_EQ(a->calibration_count, 0);
}

TEST(PsgShadow, SwitchedOffPassesThePairThrough) {
    shadow_switch_guard off(false);
    for (int n = 0; n < 2 * WINDOW_SAMPLES; ++n) {
        const apu_mix_info info = channel1_info(square_level(n));
        int16_t l = 0, r = 0;
        apu_psg_shadow_mix(&info, int16_t(n), int16_t(-n), &l, &r);
        ASSERT_EQ(l, int16_t(n));
        ASSERT_EQ(r, int16_t(-n));
    }
    EXPECT_EQ(apu_psg_shadow_analyser()->points, 0) << "the analyser does not run while off";
}

// A shadow 1.3 times louder than the canonical mix: three windows calibrate
// the gain to about 1 / 1.3, the fourth proves it, and from then on the
// output is the float render x gain. A canonical mix that then drops far
// below the shadow fails three windows: one degraded line, the canonical mix
// again, and twice the good windows needed to prove it again.
TEST(PsgShadow, LouderShadowCalibratesProvesAndDegrades) {
    shadow_switch_guard on(true);
    const apu_psg_analyser* a = apu_psg_shadow_analyser();
    render_model model;
    testing::internal::CaptureStderr();
    int n = 0;
    int first_proven = -1, wrong = 0;
    // Sample n through the shadow with a canonical mix of render / `divisor`.
    struct mixed {
        float render;
        int16_t canon, left, right;
    };
    auto mix = [&](float divisor) {
        const float level = square_level(n);
        mixed m{model.next(level), 0, 0, 0};
        m.canon = int16_t(std::lrint(m.render / divisor));
        const apu_mix_info info = channel1_info(level);
        apu_psg_shadow_mix(&info, m.canon, m.canon, &m.left, &m.right);
        return m;
    };
    for (; n < 5 * WINDOW_SAMPLES; ++n) {
        const mixed m = mix(1.3f);
        if (a->proven && first_proven < 0) first_proven = n;
        const int16_t expected = a->proven ? int16_t(std::nearbyint(m.render * a->gain)) : m.canon;
        wrong += (m.left != expected || m.right != expected);
        if (n == 3 * WINDOW_SAMPLES - 2) {
            EXPECT_FALSE(a->calibrated);
        } else if (n == 3 * WINDOW_SAMPLES - 1) {
            EXPECT_TRUE(a->calibrated);
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(first_proven, 4 * WINDOW_SAMPLES - 1);
    EXPECT_NEAR(a->gain, 1 / 1.3, 0.01);
    EXPECT_NEAR(a->last_level_ratio, 1.3, 0.01);
    char proven_line[96];
    std::snprintf(proven_line, sizeof proven_line, "[PSG-SHADOW] proven; substituting float PSG render (gain %.3f)\n",
                  double(a->gain));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), proven_line);

    testing::internal::CaptureStderr();
    int reverted_at = -1;
    wrong = 0;
    for (; n < 9 * WINDOW_SAMPLES; ++n) {
        const mixed m = mix(13.0f);
        if (!a->proven && reverted_at < 0) reverted_at = n;
        if (reverted_at >= 0) wrong += (m.left != m.canon || m.right != m.canon);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(reverted_at, 8 * WINDOW_SAMPLES - 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind("[PSG-SHADOW][DEGRADED] reverting to canon APU mix: shadow/canon correlation ", 0), 0u) << log;
    const size_t ratio_at = log.find(", level ratio ");
    ASSERT_NE(ratio_at, std::string::npos) << log;
    EXPECT_NEAR(std::strtod(log.c_str() + ratio_at + 14, nullptr), 13.0, 0.1) << log;
    EXPECT_EQ(log.find('\n'), log.size() - 1) << "exactly one line: " << log;
    EXPECT_EQ(a->required_good, 2);
    EXPECT_EQ(a->degradations, 1u);
}

// Feeds one window of a slowly swelling canonical magnitude and a shadow
// `scale` times as loud; the window's verdict.
int feed_window(apu_psg_analyser* a, float scale) {
    static int n = 0;
    int verdict = 0;
    for (int i = 0; i < WINDOW_SAMPLES; ++i, ++n) {
        const float canon = 0.25f + 0.1f * std::sin(float(n) * 6.2831853f / 30000.0f);
        verdict = apu_psg_analyse(a, canon, -canon, canon * scale, -canon * scale);
    }
    return verdict;
}

TEST(PsgAnalyser, EveryDegradationDoublesTheGoodWindowsNeeded) {
    apu_psg_analyser a;
    apu_psg_analyser_reset(&a);
    const int32_t required[] = {1, 2, 4, 8, 16, 16};
    for (int cycle = 0; cycle < 6; ++cycle) {
        ASSERT_EQ(a.required_good, required[cycle]) << "cycle " << cycle;
        for (int w = 0; w < required[cycle]; ++w) {
            EXPECT_EQ(feed_window(&a, 1.0f), 1);
            EXPECT_EQ(a.proven, w + 1 == required[cycle]) << "cycle " << cycle << " window " << w;
        }
        for (int w = 0; w < 3; ++w) {
            EXPECT_EQ(feed_window(&a, 0.1f), 2);
            EXPECT_EQ(a.pending_message[0] != 0, w == 2);
        }
        EXPECT_STREQ(a.pending_message,
                     "shadow/canon correlation 1.00, level ratio 0.10 (driver variant or unsupported feature)");
        a.pending_message[0] = 0;
        EXPECT_FALSE(a.proven);
        EXPECT_EQ(a.degradations, uint64_t(cycle + 1));
    }
    // A good window while proven takes one bad window back.
    for (int w = 0; w < 16; ++w) feed_window(&a, 1.0f);
    ASSERT_TRUE(a.proven);
    for (float scale : {0.1f, 0.1f, 1.0f, 0.1f}) feed_window(&a, scale);
    EXPECT_TRUE(a.proven);
    EXPECT_EQ(a.bad_windows, 2);
}

// ---- debug capture -------------------------------------------------------------

// A fresh working folder for one test; capture and trace off on the way out.
class DebugCapture : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("KSRT_AUDIO_PCH"); }
    void TearDown() override {
        apu_debug_capture_enable(false);
        apu_debug_trace_enable(false);
        apu_debug_capture_seconds(0);
        unsetenv("KSRT_AUDIO_PCH");
    }
    static std::string read(const char* name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Sample n of a made-up stream: its pair and channel levels.
    static void feed(const apu_state* apu, int from, int count) {
        for (int n = from; n < from + count; ++n) {
            const int32_t levels[4] = {n & 15, (n >> 4) & 15, 0, 15};
            apu_debug_sample(nullptr, apu, levels, int16_t(n * 3), int16_t(-n));
        }
    }

    temp_cwd cwd{"kestrel-audio"};
    const fs::path& dir = cwd.dir();
};

TEST_F(DebugCapture, LimitIsComputedIn64Bits) {
    struct Case {
        uint32_t seconds;
        uint32_t limit;
    } cases[] = {
        {0, 441000},                  // the default ten seconds
        {1, 44100},
        {48695, 2147449500},          // the largest whole-second count below the cap
        {48696, 2147483647},          // capped
        {97400, 2147483647},          // 32-bit arithmetic would wrap to 372,704
        {4294967295u, 2147483647},
    };
    for (const Case& c : cases) {
        apu_debug_capture_seconds(c.seconds);
        EXPECT_EQ(apu_debug_capture_limit(), c.limit) << c.seconds;
    }
}

TEST_F(DebugCapture, OneSecondIsExactly44100Pairs) {
    struct Case {
        const char* pch;
        std::vector<const char*> files;
    } cases[] = {
        {"0", {"debug_audio.raw"}},
        {"1", {"debug_audio.raw", "debug_audio_pch.raw", "debug_audio_pchstate.raw"}},
    };
    apu_machine m;
    apu_state* apu = m.apu();
    apu->ch1_en = 1;
    apu->ch1_vol = 9;
    apu->ch1_len = 0x1A5;
    apu->ch1_len_enable = 1;
    apu->nr30 = 0x80;
    apu->ch3_en = 1;
    for (const Case& c : cases) {
        for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
        setenv("KSRT_AUDIO_PCH", c.pch, 1);
        apu_debug_capture_seconds(1);
        testing::internal::CaptureStdout();
        apu_debug_capture_enable(true);
        feed(apu, 0, 50000);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("[AUDIO] Debug capture complete. Wrote 44100 samples to debug_audio.raw\n"),
                  std::string::npos)
            << out;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, std::vector<std::string>(c.files.begin(), c.files.end())) << c.pch;

        const std::string raw = read("debug_audio.raw");
        ASSERT_EQ(raw.size(), 176400u);
        // Pair n: left n x 3, right -n, little-endian.
        EXPECT_EQ(uint8_t(raw[4 * 1000]), uint8_t(3000 & 0xFF));
        EXPECT_EQ(uint8_t(raw[4 * 1000 + 1]), uint8_t(3000 >> 8));
        EXPECT_EQ(uint8_t(raw[4 * 1000 + 2]), uint8_t(-1000 & 0xFF));
        EXPECT_EQ(uint8_t(raw[4 * 1000 + 3]), uint8_t((-1000 >> 8) & 0xFF));
        if (c.files.size() == 3) {
            const std::string pch = read("debug_audio_pch.raw");
            ASSERT_EQ(pch.size(), 44100u * 8);
            EXPECT_EQ(uint8_t(pch[8 * 37]), 37 & 15);
            EXPECT_EQ(uint8_t(pch[8 * 37 + 2]), (37 >> 4) & 15);
            EXPECT_EQ(uint8_t(pch[8 * 37 + 6]), 15);
            const std::string state = read("debug_audio_pchstate.raw");
            ASSERT_EQ(state.size(), 44100u * 16);
            auto word = [&](int i) { return uint16_t(uint8_t(state[2 * i]) | uint8_t(state[2 * i + 1]) << 8); };
            EXPECT_EQ(word(0), 0x0109);  // ch1 enabled, volume 9
            EXPECT_EQ(word(2), 0x0100);  // ch3 enabled, no volume field
            EXPECT_EQ(word(4), 0x20A5 | (apu->nr12 > 7) << 12);  // length low byte, length enable, DAC
            EXPECT_EQ(word(6), 0x1000);  // ch3 DAC from NR30 bit 7
        }
        apu_debug_capture_enable(false);
    }
}

TEST_F(DebugCapture, FileThatCannotBeOpenedIsTriedAgainAtTheNextSample) {
    apu_machine m;
    fs::create_directory("debug_audio.raw");  // fopen fails while this is here
    apu_debug_capture_enable(true);
    feed(m.apu(), 0, 100);
    fs::remove("debug_audio.raw");
    feed(m.apu(), 100, 50);
    apu_debug_close();
    const std::string raw = read("debug_audio.raw");
    ASSERT_EQ(raw.size(), 50u * 4);
    EXPECT_EQ(uint8_t(raw[0]), uint8_t(300 & 0xFF)) << "the first pair written is sample 100";
}

TEST_F(DebugCapture, ShortWriteStopsTheCaptureWithOneLine) {
    apu_machine m;
    fs::create_symlink("/dev/full", "debug_audio.raw");
    apu_debug_capture_enable(true);
    testing::internal::CaptureStderr();
    feed(m.apu(), 0, 20000);
    apu_debug_close();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[AUDIO] Debug capture to debug_audio.raw stopped: the write failed\n");
}

TEST_F(DebugCapture, TraceLogsWritesStatesAndSeconds) {
    apu_debug_trace_enable(true);
    {
        apu_machine m;  // its reset starts the log
        m.program({{0xFF26, 0x80}, {0xFF24, 0x77}, {0xFF25, 0x11}, {0xFF12, 0xF0}, {0xFF11, 0x80}, {0xFF13, 0x00},
                   {0xFF14, 0x87}});
        m.run(4300000);  // just over 44,100 samples
    }
    std::ifstream in("debug_audio_trace.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(lines[0],
              "[STATE] cyc=0 reason=reset nr50=77 nr51=F3 nr52=F1 | ch1 en=0 len=0 vol=0 duty=2 freq=1792 pos=0 | ch2 "
              "en=0 len=0 vol=0 duty=0 freq=1792 pos=0 | ch3 en=0 len=0 level=0 freq=1792 pos=0 | ch4 en=0 len=0 vol=0 "
              "poly=00 lfsr=0000");
    EXPECT_EQ(lines[1], "[WRITE] cyc=0 addr=FF26 NR52 <= 80");
    EXPECT_EQ(lines[2].rfind("[STATE] cyc=0 reason=nr52-power-on ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[8], "[WRITE] cyc=0 addr=FF14 NR14 <= 87");
    EXPECT_EQ(lines[9].rfind("[STATE] cyc=0 reason=trigger-ch1 ", 0), 0u) << lines[9];
    EXPECT_NE(lines[9].find("ch1 en=1 len=64 vol=15 duty=2 freq=1792 "), std::string::npos) << lines[9];
    EXPECT_EQ(lines[10].rfind("[FIRST-NONZERO] sample=", 0), 0u) << lines[10];
    EXPECT_NE(lines[10].find(" ch=[15,0,0,0]"), std::string::npos) << lines[10];
    EXPECT_EQ(lines[11].rfind("[STATE] cyc=0 reason=first-nonzero ", 0), 0u) << lines[11];
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[12].rfind("[SECOND 1] cyc=0 nonzero=", 0), 0u) << lines[12];
    EXPECT_NE(lines[12].find("/44100 peak="), std::string::npos) << lines[12];
    EXPECT_NE(lines[12].find(" ch2=0 ch3=0 ch4=0"), std::string::npos) << lines[12];
    EXPECT_EQ(lines[13].rfind("[STATE] cyc=0 reason=second-summary ", 0), 0u) << lines[13];

    // A machine reset starts the log afresh.
    apu_machine again;
    std::ifstream fresh("debug_audio_trace.log");
    std::string first;
    std::getline(fresh, first);
    EXPECT_EQ(first.rfind("[STATE] cyc=0 reason=reset ", 0), 0u);
    EXPECT_FALSE(std::getline(fresh, first)) << "only the new reset line";
}

}  // namespace
