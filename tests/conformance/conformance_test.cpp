// Public test ROMs run headless, one row of results.tsv each: the ROM, how it
// runs, how it reports, the frame budget, and whether it is expected to pass.
// A known failure that passes is reported (XPASS) without failing, so that
// the table can be brought up to date; a run that reports nothing within its
// budget is "timed out", apart from a reported failure.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/rom_runner.h"
#include "support/screenshot.h"
#include "support/testroms.h"

namespace {

struct row {
    std::string path;      // under the test ROM folder
    std::string mode;      // interp-dmg: no translation, monochrome hardware; interp-cgb: colour
                           // hardware; interp-compat: colour hardware running a monochrome cartridge
    std::string criterion; // serial, fibonacci, cartram or screen; or screenshot:<reference PNG>,
                           // compared after the whole frame budget
    int frames = 0;        // budget
    std::string expected;  // pass or known-fail
    std::string reason;
};

void PrintTo(const row& r, std::ostream* os) { *os << r.path; }

std::vector<row> load_table() {
    std::vector<row> rows;
    std::ifstream in(KESTREL_CONFORMANCE_TABLE);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        row r;
        std::string frames;
        std::getline(fields, r.path, '\t');
        std::getline(fields, r.mode, '\t');
        std::getline(fields, r.criterion, '\t');
        std::getline(fields, frames, '\t');
        std::getline(fields, r.expected, '\t');
        std::getline(fields, r.reason, '\t');
        r.frames = std::atoi(frames.c_str());
        rows.push_back(r);
    }
    return rows;
}

rom_runner::verdict judge(const rom_runner& run, const std::string& criterion) {
    if (criterion == "serial") return run.serial_verdict();
    if (criterion == "fibonacci") return run.fibonacci_verdict();
    if (criterion == "screen") return run.screen_verdict();
    return run.cart_ram_verdict();
}

const std::string kScreenshot = "screenshot:";

bool is_screenshot(const std::string& criterion) { return criterion.rfind(kScreenshot, 0) == 0; }

// Loads the cartridge on the hardware the mode names.
bool load_for_mode(rom_runner& run, const std::filesystem::path& path, const std::string& mode) {
    if (mode == "interp-dmg") return run.load(path);
    gb_config config{};
    config.model = 1;
    config.cgb_supported = mode == "interp-cgb";
    config.reserved1 = 1;
    config.reserved2 = 100;
    if (!run.load(path, &config)) return false;
    if (mode == "interp-compat") {
        run.ctx()->config.model = 1;
        run.ctx()->config.cgb_compatibility_mode = 1;
        gb_reset(run.ctx(), true);
    }
    return true;
}

class Conformance : public ::testing::TestWithParam<row> {};

TEST_P(Conformance, RomReportsExpectedResult) {
    const row& r = GetParam();
    KESTREL_REQUIRE_TESTROM(path, r.path);
    ASSERT_TRUE(r.mode == "interp-dmg" || r.mode == "interp-cgb" || r.mode == "interp-compat") << "unknown mode";
    ASSERT_TRUE(r.expected == "pass" || (r.expected == "known-fail" && !r.reason.empty()))
        << "a known failure needs its reason";

    gb_set_page_table(nullptr);
    rom_runner run;
    ASSERT_TRUE(load_for_mode(run, path, r.mode));
    if (is_screenshot(r.criterion)) {
        KESTREL_REQUIRE_TESTROM(reference, r.criterion.substr(kScreenshot.size()));
        for (int i = 0; i < r.frames; ++i) run.run_frame();
        std::string first;
        const int bad = screenshot::mismatches(run.ctx(), reference, first);
        ASSERT_GE(bad, 0) << first;
        if (r.expected == "pass") {
            EXPECT_EQ(bad, 0) << "pixels differing from " << reference << "; " << first;
        } else if (bad == 0) {
            std::printf("XPASS %s (listed as known failure: %s)\n", r.path.c_str(), r.reason.c_str());
        }
        return;
    }
    run.run_until([&](const rom_runner& x) { return judge(x, r.criterion) != rom_runner::verdict::running; },
                  r.frames);
    const auto v = judge(run, r.criterion);
    const std::string detail = r.criterion == "cartram"  ? run.cart_ram_text()
                               : r.criterion == "screen" ? run.screen_text()
                                                         : run.serial();
    if (r.expected == "pass") {
        EXPECT_NE(v, rom_runner::verdict::running) << "timed out after " << r.frames << " frames: " << detail;
        EXPECT_EQ(v, rom_runner::verdict::passed) << detail;
    } else if (v == rom_runner::verdict::passed) {
        std::printf("XPASS %s (listed as known failure: %s)\n", r.path.c_str(), r.reason.c_str());
    }
}

std::string row_name(const ::testing::TestParamInfo<row>& info) {
    std::string name;
    for (char c : info.param.path) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    // One cartridge may run on several kinds of hardware.
    if (info.param.mode != "interp-dmg") name += '_';
    if (info.param.mode != "interp-dmg")
        for (char c : info.param.mode) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(TestRoms, Conformance, ::testing::ValuesIn(load_table()), row_name);

}  // namespace
