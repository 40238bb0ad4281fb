/*
 * Checks how command lines are read, from single options up to the exit code of the whole entry
 * point. Each test builds an argument vector by hand, passes it to one of the option functions or
 * to runtime_main, and compares the returned values, the captured output or both. Most results
 * land in a fresh runtime_options, but the instruction limit and the scripted input live in
 * process-wide state, so the test that checks them resets them before and after.
 */
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/gb.h"
#include "frontend/options.h"
#include "frontend/runtime_main.h"
#include "guest/game_hooks.h"
#include "state/automation.h"

namespace {

// Runs the parser over `args` (the program name is added).
runtime_options parse(std::vector<std::string> args) {
    // The vector holds bare pointers into the strings of args and prog, so neither may be resized
    // or destroyed before the parser returns. Taking args by value gives this function writable
    // strings of its own.
    std::vector<char*> argv;
    static std::string prog = "Quorvell";
    argv.push_back(prog.data());
    for (auto& a : args) argv.push_back(a.data());
    runtime_options o;
    // Both streams are swallowed so that parser messages stay out of the test log. Googletest
    // allows one active capture per stream, so a caller must not be capturing either stream when
    // it calls this.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    options_parse(int(argv.size()), argv.data(), &o);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return o;
}

// Runs the whole entry point and returns its exit code, with stderr replacing whatever err held.
// Stdout is left alone so that a caller can capture it around this call, as the help test does.
int run_main(std::vector<std::string> args, std::string* err) {
    std::vector<char*> argv;
    static std::string prog = "Quorvell";
    argv.push_back(prog.data());
    for (auto& a : args) argv.push_back(a.data());
    testing::internal::CaptureStderr();
    int code = runtime_main(int(argv.size()), argv.data());
    *err = testing::internal::GetCapturedStderr();
    return code;
}

// Each case is parsed into a new runtime_options, so no case sees values set by an earlier one.
// Cases with several options also show that a value is consumed by its own option and reading
// resumes at the right place.
TEST(Options, EachOptionReachesItsValue) {
    struct Case {
        std::vector<std::string> args;
        // The generic lambdas below receive a const reference, so a check can only read the
        // result.
        std::function<bool(const runtime_options&)> check;
    } cases[] = {
        {{"--limit-frames", "120"}, [](auto& o) { return o.frame_limit == 120; }},
        {{"--model", "dmg"}, [](auto& o) { return o.model == "dmg"; }},
        {{"--log-slow-frames", "2.5", "--log-slow-vsync", "0.25"},
         [](auto& o) { return o.slow_frame_ms == 2.5 && o.slow_vsync_ms == 0.25; }},
        {{"--log-frame-fallbacks", "--log-lcd-transitions"},
         [](auto& o) { return o.log_frame_fallbacks && o.log_lcd_transitions; }},
        {{"--report-interpreter-hotspots", "--interpreter-hotspot-limit", "3"},
         [](auto& o) { return o.report_hotspots && o.hotspot_rows == 3; }},
        {{"--smooth-lcd-transitions"}, [](auto& o) { return o.smooth_lcd == 1; }},
        {{"--smooth-lcd-transitions", "--no-smooth-lcd-transitions"}, [](auto& o) { return o.smooth_lcd == 0; }},
        {{"--differential"}, [](auto& o) { return o.differential && !o.differential_steps_given; }},
        {{"--differential", "200", "--differential-frames", "5"},
         [](auto& o) { return o.differential_steps == 200 && o.differential_steps_given && o.differential_frames == 5; }},
        {{"--differential", "--differential-no-memory"},
         [](auto& o) { return o.differential && !o.differential_steps_given && !o.differential_memory; }},
        {{"--differential-log", "50", "--differential-log-fallbacks", "--differential-fail-on-fallback"},
         [](auto& o) {
             // The last condition pins that these three options only tune a differential run;
             // without --differential itself the mode stays off.
             return o.differential_log == 50 && o.differential_log_fallbacks && o.differential_fail_on_fallback &&
                    !o.differential;
         }},
        {{"--cosim", "--cosim-stride", "100", "--cosim-frames", "2", "--cosim-checkpoints", "3", "--cosim-audit", "4",
          "--cosim-log", "5", "--cosim-inject-at", "6"},
         [](auto& o) {
             // The numbers all differ, so a value stored in the wrong field fails the check.
             return o.cosim && o.cosim_stride == 100 && o.cosim_frames == 2 && o.cosim_checkpoints == 3 &&
                    o.cosim_audit == 4 && o.cosim_log == 5 && o.cosim_inject_at == 6;
         }},
        {{"--cosim-pair", "bb", "--cosim-inject", "timer"}, [](auto& o) { return o.cosim_pair == 2 && o.cosim_inject == 5; }},
        {{"--cosim-pair", "ab", "--cosim-inject", "disk"}, [](auto& o) { return o.cosim_pair == 0 && o.cosim_inject == 0; }},
        {{"--boot-rom", "boot.bin", "--boot-gate"}, [](auto& o) { return o.boot_gate && o.boot_rom == "boot.bin"; }},
        {{"--oracle-selfcheck"}, [](auto& o) { return o.oracle_selfcheck; }},
        {{"--cosim-oracle"}, [](auto& o) { return o.cosim_oracle; }},
        {{"--benchmark"}, [](auto& o) { return o.benchmark; }},
        {{"--debug-performance"}, [](auto& o) { return o.debug_performance; }},
        {{"--debug-audio", "--debug-audio-seconds", "3", "--debug-audio-trace", "--audio-stats"},
         [](auto& o) { return o.debug_audio && o.debug_audio_seconds == 3 && o.debug_audio_trace && o.audio_stats; }},
        {{"--input", "1:A:2"}, [](auto& o) { return o.have_input && o.input == "1:A:2"; }},
        {{"--limit-frames", "abc"}, [](auto& o) { return o.frame_limit == 0; }},
        {{"--model"}, [](auto& o) { return o.model == "auto"; }},  // a value option standing last is ignored
        {{"--unknown", "--limit-frames", "7"}, [](auto& o) { return o.frame_limit == 7; }},
        {{"--log-file", "a.log", "--limit-frames", "2"}, [](auto& o) { return o.log_file == "a.log" && o.frame_limit == 2; }},
    };
    for (auto& c : cases) {
        // Only labels a failure with the command line that caused it.
        std::string joined;
        for (auto& a : c.args) joined += a + " ";
        EXPECT_TRUE(c.check(parse(c.args))) << joined;
    }
}

// Some options act during parsing rather than through the returned struct: the instruction limit,
// the input events and the screenshot prefix are read back here from global state.
TEST(Options, ImmediateEffectsHappenWhileReading) {
    // Input parsed by an earlier test could still be queued, and the count below needs an empty
    // start.
    auto_reset_for_tests();
    uint64_t saved_limit = instruction_limit;
    std::vector<std::string> args = {"--limit", "99", "--input", "F1:A:2,C5:B:3", "--dump-cycle-frames", "3",
                                     "--screenshot-prefix", "out/shot"};
    std::vector<char*> argv{const_cast<char*>("Quorvell")};
    for (auto& a : args) argv.push_back(a.data());
    runtime_options o;
    testing::internal::CaptureStdout();
    options_parse(int(argv.size()), argv.data(), &o);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(instruction_limit, 99u);
    EXPECT_NE(out.find("Instruction limit: 99"), std::string::npos);
    // The script has two comma-separated entries, F1:A:2 and C5:B:3, hence two events.
    EXPECT_EQ(auto_event_count(), 2u);
    EXPECT_EQ(auto_screenshot_prefix(), "out/shot");
    // The checks above are EXPECT rather than ASSERT, so this restore is reached even when one
    // fails. Without it, later tests in the process would run with a limit of 99.
    instruction_limit = saved_limit;
    auto_reset_for_tests();
}

TEST(Options, LogFileScanTakesTheLastPathWithAValue) {
    auto scan = [](std::vector<std::string> args) {
        std::vector<char*> argv{const_cast<char*>("Quorvell")};
        for (auto& a : args) argv.push_back(a.data());
        return options_log_file(int(argv.size()), argv.data());
    };
    EXPECT_EQ(scan({"--log-file", "a", "--log-file", "b"}), "b");
    // The trailing --log-file has no value, so it does not erase the path found before it.
    EXPECT_EQ(scan({"--log-file", "a", "--log-file"}), "a");
    EXPECT_EQ(scan({"--log-file"}), "");
}

// Precedence is fixed and does not follow the command line: in the first three cases the winner is
// named last. Differential beats cosim, cosim beats the boot gate, and the boot gate beats the
// oracle self-check. The last case shows that a tuning option alone selects no mode.
TEST(Options, RunModeFirstMatchWins) {
    EXPECT_EQ(options_run_mode(parse({"--cosim", "--differential"})), run_mode::differential);
    EXPECT_EQ(options_run_mode(parse({"--boot-gate", "--cosim"})), run_mode::cosim);
    EXPECT_EQ(options_run_mode(parse({"--oracle-selfcheck", "--boot-gate"})), run_mode::boot_gate);
    EXPECT_EQ(options_run_mode(parse({"--cosim-oracle"})), run_mode::oracle_refused);
    EXPECT_EQ(options_run_mode(parse({"--differential-frames", "5"})), run_mode::normal);
}

TEST(RuntimeMain, RefusesBadModelsAndOracleOptions) {
    std::string err;
    // Model names are case-sensitive: the upper-case form is refused although cgb is accepted.
    EXPECT_EQ(run_main({"--model", "CGB"}, &err), 1);
    EXPECT_NE(err.find("Unknown model 'CGB' (expected auto, dmg, or cgb)"), std::string::npos);
    EXPECT_EQ(run_main({"--oracle-selfcheck"}, &err), 1);
    EXPECT_NE(err.find("[SBORACLE]"), std::string::npos);
}

}  // namespace

// --help and --version answer before anything starts (no SDL, no ROM search)
// and exit 0; the help lists every option the parser takes, one line each,
// since both come from one table. A value that happens to read "--help"
// belongs to its option.
TEST(RuntimeMain, HelpAndVersionAnswerWithoutStarting) {
    // The first request from the left wins, so --version before --help gives version. Only whole
    // words count, which is why --helpme requests nothing.
    struct Case {
        std::vector<std::string> args;
        options_request want;
    } cases[] = {
        {{"--help"}, options_request::help},
        {{"--model", "cgb", "-h"}, options_request::help},
        {{"--version", "--help"}, options_request::version},
        {{"--screenshot-prefix", "--help"}, options_request::none},
        {{"--log-file", "-h"}, options_request::none},
        {{"--helpme"}, options_request::none},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        static std::string prog = "Quorvell";
        argv.push_back(prog.data());
        // The case is const, while argv needs writable characters, so the strings are copied
        // first.
        std::vector<std::string> args = c.args;
        for (auto& a : args) argv.push_back(a.data());
        EXPECT_EQ(options_info_request(int(argv.size()), argv.data()), c.want) << c.args[0];
    }

    std::string err;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_main({"--help"}, &err), 0);
    const std::string help = testing::internal::GetCapturedStdout();
    // With 0 as its argument, SDL_WasInit returns the mask of all initialised subsystems, so zero
    // means none is running. This also relies on no earlier test leaving SDL started.
    EXPECT_EQ(SDL_WasInit(0), 0u) << "help never starts SDL";
    // The newline, two spaces and trailing space tie the match to a whole name at the start of a
    // line. Otherwise the line for --cosim-stride would hide a missing --cosim.
    for (const std::string& name : options_names())
        EXPECT_NE(help.find("\n  " + name + " "), std::string::npos) << name << " missing from:\n" << help;
    EXPECT_NE(help.find("  --limit-frames N "), std::string::npos) << "a value option shows its value";

    testing::internal::CaptureStdout();
    EXPECT_EQ(run_main({"--version"}, &err), 0);
    const std::string version = testing::internal::GetCapturedStdout();
    EXPECT_NE(version.find("translated image: KESTRELDEMO"), std::string::npos) << version;
    EXPECT_NE(version.find(std::string("sha256: ") + game_expected_sha256()), std::string::npos) << version;
    EXPECT_EQ(SDL_WasInit(0), 0u);
}
