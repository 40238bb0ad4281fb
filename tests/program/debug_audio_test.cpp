// End to end: the game program with --debug-audio writes its captures into
// the working folder, exactly the samples of the seconds asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

TEST(DebugAudioCapture, OneSecondOfTheDemo) {
    struct Case {
        const char* pch;
        std::vector<std::pair<std::string, uintmax_t>> files;  // every debug_audio* file and its size
        const char* enabled_line;
    } cases[] = {
        {"0", {{"debug_audio.raw", 176400}}, "[AUDIO] Debug audio capture enabled\n"},
        {"1",
         {{"debug_audio.raw", 176400}, {"debug_audio_pch.raw", 352800}, {"debug_audio_pchstate.raw", 705600}},
         "[AUDIO] Debug audio capture enabled (+ per-channel debug_audio_pch.raw)\n"},
    };
    for (const Case& c : cases) {
        program_run p;
        // 80 frames are about 1.34 emulated seconds: more than the capture takes.
        ASSERT_EQ(p.run(KESTREL_DEMO_PROGRAM, std::string("KESTREL_ROM_PATH='" KESTREL_DEMO_CART "' KSRT_AUDIO_PCH=") + c.pch,
                        "--debug-audio --debug-audio-seconds 1 --limit-frames 80"),
                  0)
            << p.read("err.txt");
        std::vector<std::pair<std::string, uintmax_t>> found;
        for (const auto& e : std::filesystem::directory_iterator(p.dir)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("debug_audio", 0) == 0) found.emplace_back(name, e.file_size());
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.files) << "KSRT_AUDIO_PCH=" << c.pch;
        const std::string out = p.read("out.txt");
        EXPECT_NE(out.find(c.enabled_line), std::string::npos) << out;
        EXPECT_NE(out.find("[AUDIO] Debug capture complete. Wrote 44100 samples to debug_audio.raw\n"),
                  std::string::npos)
            << out;
    }
}

// The benchmark exit ends the process at once, without the shutdown; the
// samples the capture still buffers are written first. 45 frames' worth of
// samples is about 33,224; whole 2,048-sample blocks alone would stop at
// 32,768.
TEST(DebugAudioCapture, BenchmarkExitKeepsTheBufferedSamples) {
    program_run p;
    ASSERT_EQ(p.run(KESTREL_DEMO_PROGRAM, "KESTREL_ROM_PATH='" KESTREL_DEMO_CART "'",
                    "--benchmark --dump-cycle-frames 45 --screenshot-prefix frame --debug-audio"),
              0)
        << p.read("err.txt");
    const double samples = double(std::filesystem::file_size(p.dir / "debug_audio.raw")) / 4;
    const double expected = 45.0 * 70224 * 65536 / 6233460;
    EXPECT_NEAR(samples, expected, expected * 0.01);
}

}  // namespace
