// Public test ROMs run headless, one row of results.tsv per CTest test: the
// ROM, how it runs, how it reports, the frame budget, and whether it is
// expected to pass.
//
//   <program> run <table> <rom path> <mode> <outcome folder>
//     Runs the row. A row listed as passing that fails is a failure (exit 1);
//     a known failure that passes is reported as XPASS without failing, so
//     that the table can be brought up to date. A run that reports nothing
//     within its budget is "timed out". Missing test ROMs skip (exit 77),
//     and fail under CI=true. Each run leaves one outcome line in the folder.
//   <program> summary <outcome folder> <summary file>
//     Prints passed / total per suite and engine from the outcome lines, and
//     writes the same text to the summary file.
//   <program> diff <table> <steps>
//     For every translation this program carries whose translated rows are
//     listed as passing: steps one context through the generated code and
//     another through the interpreter in lockstep for <steps> instructions
//     and compares the whole machine after every step. Fails on the first
//     difference.
//
// Modes: interp-* runs every instruction in the interpreter (no page table);
// trans-* runs the ROM's translation from this program's registry. The
// hardware: dmg monochrome, cgb colour, compat colour hardware running a
// monochrome cartridge.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/rom_runner.h"
#include "state/diff.h"
#include "support/screenshot.h"
#include "translations.h"

namespace {

constexpr int kSkip = 77;

struct row {
    std::string path;      // under the test ROM folder
    std::string mode;      // engine-hardware, e.g. interp-dmg, trans-cgb
    std::string criterion; // serial, fibonacci, fibonacci-any (the first LD B,B ends the run), cartram,
                           // hram or screen; or screenshot:<reference PNG>,
                           // compared after the whole frame budget
    int frames = 0;        // budget
    std::string expected;  // pass or known-fail
    std::string reason;
};

// Every row of the table, in order (comments and blank lines skipped).
std::vector<row> read_table(const std::string& table) {
    std::vector<row> rows;
    std::ifstream in(table);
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

bool load_row(const std::string& table, const std::string& path, const std::string& mode, row* out) {
    for (const row& r : read_table(table))
        if (r.path == path && r.mode == mode) {
            *out = r;
            return true;
        }
    return false;
}

bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// Missing inputs skip, or fail under CI so that CI cannot pass by skipping.
int missing(const std::string& what) {
    std::printf("%s\n", what.c_str());
    return under_ci() ? 1 : kSkip;
}

// A path under KESTREL_TESTROMS, or under the build tree's unpacked copy of
// the packed suites.
std::filesystem::path find_testrom(const std::string& rel) {
    const char* dir = std::getenv("KESTREL_TESTROMS");
    if (dir && *dir && std::filesystem::exists(std::filesystem::path(dir) / rel))
        return std::filesystem::path(dir) / rel;
    const std::filesystem::path unpacked = std::filesystem::path(KESTREL_UNPACKED_TESTROMS) / rel;
    if (std::filesystem::exists(unpacked)) return unpacked;
    return {};
}

const gb_page_table* find_translation(const std::string& path) {
    for (size_t i = 0; i < conformance_translation_count; ++i)
        if (path == conformance_translations[i].path) return conformance_translations[i].table;
    return nullptr;
}

std::string hardware_of(const std::string& mode) {
    const size_t dash = mode.find('-');
    return dash == std::string::npos ? std::string() : mode.substr(dash + 1);
}

std::string engine_of(const std::string& mode) { return mode.substr(0, mode.find('-')); }

// Loads the cartridge on the hardware the mode names.
bool load_for_hardware(rom_runner& run, const std::filesystem::path& path, const std::string& hardware) {
    if (hardware == "dmg") return run.load(path);
    // The built-in defaults (serial port on and the rest), on colour hardware.
    gb_context* probe = gb_create(nullptr);
    if (!probe) return false;
    gb_config config = probe->config;
    gb_destroy(probe);
    config.model = 1;
    config.cgb_supported = hardware == "cgb";
    if (!run.load(path, &config)) return false;
    if (hardware == "compat") {
        run.ctx()->config.model = 1;
        run.ctx()->config.cgb_compatibility_mode = 1;
        gb_reset(run.ctx(), true);
    }
    return true;
}

rom_runner::verdict judge(const rom_runner& run, const std::string& criterion) {
    if (criterion == "serial") return run.serial_verdict();
    if (criterion == "fibonacci") return run.fibonacci_verdict();
    if (criterion == "fibonacci-any") return run.fibonacci_any_verdict();
    if (criterion == "screen") return run.screen_verdict();
    if (criterion == "hram") return run.hram_verdict();
    return run.cart_ram_verdict();
}

std::string detail_of(const rom_runner& run, const std::string& criterion) {
    if (criterion == "cartram") return run.cart_ram_text();
    if (criterion == "screen") return run.screen_text();
    if (criterion == "hram") return run.hram_text();
    if (criterion == "fibonacci" || criterion == "fibonacci-any") return run.registers_text();
    return run.serial();
}

const std::string kScreenshot = "screenshot:";

std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\t' || c == '\r') c = ' ';
    return text;
}

std::string file_name_of(const std::string& path, const std::string& mode) {
    std::string name;
    for (char c : path + "." + mode) name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' ? c : '_';
    return name + ".tsv";
}

void record(const std::string& folder, const row& r, const std::string& outcome, const std::string& detail) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream out(std::filesystem::path(folder) / file_name_of(r.path, r.mode), std::ios::trunc);
    out << r.path.substr(0, r.path.find('/')) << '\t' << r.path << '\t' << r.mode << '\t' << r.expected << '\t'
        << outcome << '\t' << one_line(detail) << '\n';
}

int run_row(const std::string& table, const std::string& path, const std::string& mode, const std::string& folder) {
    row r;
    if (!load_row(table, path, mode, &r)) {
        std::printf("no row for %s in mode %s\n", path.c_str(), mode.c_str());
        return 1;
    }
    const std::string engine = engine_of(r.mode), hardware = hardware_of(r.mode);
    if ((engine != "interp" && engine != "trans") ||
        (hardware != "dmg" && hardware != "cgb" && hardware != "compat")) {
        std::printf("unknown mode %s\n", r.mode.c_str());
        return 1;
    }
    if (r.expected != "pass" && !(r.expected == "known-fail" && !r.reason.empty())) {
        std::printf("expected must be pass, or known-fail with its reason\n");
        return 1;
    }
    auto skip = [&](const std::string& why) {
        record(folder, r, "skipped", why);
        return missing(why);
    };
    const std::filesystem::path rom = find_testrom(r.path);
    if (rom.empty()) return skip("test ROM not available (set KESTREL_TESTROMS): " + r.path);
    const gb_page_table* table_for_rom = nullptr;
    if (engine == "trans") {
        table_for_rom = find_translation(r.path);
        if (!table_for_rom)
            return skip("no translation of " + r.path + " in this build (configure with KESTREL_TESTROMS set)");
    }
    gb_set_page_table(table_for_rom);

    rom_runner run;
    if (!load_for_hardware(run, rom, hardware)) {
        record(folder, r, "failed", "cartridge did not load");
        std::printf("cartridge did not load: %s\n", rom.c_str());
        return 1;
    }
    std::string outcome, detail;
    if (r.criterion.rfind(kScreenshot, 0) == 0) {
        const std::filesystem::path reference = find_testrom(r.criterion.substr(kScreenshot.size()));
        if (reference.empty()) return skip("reference image not available: " + r.criterion);
        for (int i = 0; i < r.frames; ++i) run.run_frame();
        std::string first;
        const int bad = screenshot::mismatches(run.ctx(), reference, first);
        if (bad < 0) {
            record(folder, r, "failed", first);
            std::printf("%s\n", first.c_str());
            return 1;
        }
        outcome = bad == 0 ? "passed" : "failed";
        detail = bad == 0 ? "" : std::to_string(bad) + " pixels differ from the reference; " + first;
    } else {
        run.run_until([&](const rom_runner& x) { return judge(x, r.criterion) != rom_runner::verdict::running; },
                      r.frames);
        const auto v = judge(run, r.criterion);
        outcome = v == rom_runner::verdict::passed ? "passed" : v == rom_runner::verdict::failed ? "failed" : "timed-out";
        detail = detail_of(run, r.criterion);
        if (v == rom_runner::verdict::running)
            detail = "timed out after " + std::to_string(r.frames) + " frames; " + detail;
    }
    gb_set_page_table(nullptr);
    if (engine == "trans")
        detail += " [" + std::to_string(run.ctx()->total_fallbacks) + " entries into the interpreter]";
    record(folder, r, outcome, detail);

    if (r.expected == "pass") {
        if (outcome == "passed") return 0;
        std::printf("%s (%s) %s: %s\n", r.path.c_str(), r.mode.c_str(), outcome.c_str(), detail.c_str());
        return 1;
    }
    if (outcome == "passed")
        std::printf("XPASS %s (%s), listed as known failure: %s\n", r.path.c_str(), r.mode.c_str(), r.reason.c_str());
    else
        std::printf("known failure %s (%s): %s\n", r.path.c_str(), r.mode.c_str(), detail.c_str());
    return 0;
}

int diff_rows(const std::string& table, uint64_t steps) {
    int checked = 0, failed = 0;
    for (const row& r : read_table(table)) {
        if (engine_of(r.mode) != "trans" || r.expected != "pass") continue;
        const gb_page_table* translation = find_translation(r.path);
        if (!translation) continue;  // carried by another program
        const std::filesystem::path rom = find_testrom(r.path);
        if (rom.empty()) return missing("test ROM not available (set KESTREL_TESTROMS): " + r.path);
        gb_set_page_table(translation);
        rom_runner generated, interpreted;
        const std::string hardware = hardware_of(r.mode);
        if (!load_for_hardware(generated, rom, hardware) || !load_for_hardware(interpreted, rom, hardware)) {
            std::printf("%s (%s): cartridge did not load\n", r.path.c_str(), r.mode.c_str());
            ++failed;
            continue;
        }
        diff_options opt;
        opt.steps = steps;
        opt.log = 0;
        opt.quiet = 1;
        diff_result result;
        ++checked;
        if (!diff_run(generated.ctx(), interpreted.ctx(), &opt, &result)) {
            std::printf("%s (%s): step %llu at %03X:%04X: %s\n", r.path.c_str(), r.mode.c_str(),
                        (unsigned long long)result.failed_step, result.bank, result.pc, result.message);
            ++failed;
        }
    }
    gb_set_page_table(nullptr);
    std::printf("differential: %d of %d translated ROMs matched the interpreter for %llu steps\n",
                checked - failed, checked, (unsigned long long)steps);
    return failed ? 1 : 0;
}

struct tally {
    int passed = 0, total = 0, unexpected = 0, skipped = 0;
};

int summarise(const std::string& folder, const std::string& file) {
    // suite -> engine -> counts
    std::map<std::string, std::map<std::string, tally>> suites;
    std::map<std::string, tally> totals;
    std::vector<std::string> xpass, unexpected;
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            std::ifstream in(entry.path());
            std::string line;
            if (!std::getline(in, line)) continue;
            std::istringstream fields(line);
            std::string suite, path, mode, expected, outcome, detail;
            std::getline(fields, suite, '\t');
            std::getline(fields, path, '\t');
            std::getline(fields, mode, '\t');
            std::getline(fields, expected, '\t');
            std::getline(fields, outcome, '\t');
            std::getline(fields, detail, '\t');
            const std::string engine = engine_of(mode);
            for (tally* t : {&suites[suite][engine], &totals[engine]}) {
                if (outcome == "skipped") {
                    ++t->skipped;
                    continue;
                }
                ++t->total;
                if (outcome == "passed") ++t->passed;
                if (expected == "pass" && outcome != "passed") ++t->unexpected;
            }
            if (outcome == "passed" && expected == "known-fail") xpass.push_back(path + " (" + mode + ")");
            if (outcome != "passed" && outcome != "skipped" && expected == "pass")
                unexpected.push_back(path + " (" + mode + "): " + outcome);
        }

    std::sort(unexpected.begin(), unexpected.end());
    std::sort(xpass.begin(), xpass.end());
    std::string text = "Conformance: test ROMs passed / run, per suite and engine\n";
    char line[256];
    auto cell = [](const tally& t) {
        char c[64];
        if (t.total == 0 && t.skipped == 0) return std::string("-");
        std::snprintf(c, sizeof c, "%d / %d", t.passed, t.total);
        std::string s = c;
        if (t.unexpected) s += " (" + std::to_string(t.unexpected) + " unexpected)";
        if (t.skipped) s += " (" + std::to_string(t.skipped) + " skipped)";
        return s;
    };
    std::snprintf(line, sizeof line, "  %-14s %-28s %-28s\n", "suite", "interpreter", "translated");
    text += line;
    for (const auto& [suite, by_engine] : suites) {
        const auto& engines = by_engine;  // Clang 14 cannot capture a structured binding in a lambda
        auto at = [&](const char* e) {
            auto it = engines.find(e);
            return it == engines.end() ? tally{} : it->second;
        };
        std::snprintf(line, sizeof line, "  %-14s %-28s %-28s\n", suite.c_str(), cell(at("interp")).c_str(),
                      cell(at("trans")).c_str());
        text += line;
    }
    std::snprintf(line, sizeof line, "  %-14s %-28s %-28s\n", "all", cell(totals["interp"]).c_str(),
                  cell(totals["trans"]).c_str());
    text += line;
    if (!unexpected.empty()) {
        text += "Listed as passing but did not pass:\n";
        for (const auto& u : unexpected) text += "  " + u + "\n";
    }
    if (!xpass.empty()) {
        text += "Known failures that now pass (update results.tsv):\n";
        for (const auto& x : xpass) text += "  " + x + "\n";
    }
    // The rows that did not pass are the known failures: every one is listed
    // in results.tsv with the reason it fails. The tests fail only when a row
    // leaves its recorded result.
    if (unexpected.empty())
        text += "Every ROM gave its recorded result: the ROMs not counted as passed are known failures,\n"
                "each listed with its reason in tests/conformance/results.tsv.\n";
    else
        text += "Some ROMs left their recorded result (above); the other failures are known ones,\n"
                "listed with their reasons in tests/conformance/results.tsv.\n";
    std::fputs(text.c_str(), stdout);
    std::ofstream out(file, std::ios::trunc);
    out << text;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    interp_log_enabled = false;
    if (argc == 6 && std::strcmp(argv[1], "run") == 0) return run_row(argv[2], argv[3], argv[4], argv[5]);
    if (argc == 4 && std::strcmp(argv[1], "summary") == 0) return summarise(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "diff") == 0) return diff_rows(argv[2], std::strtoull(argv[3], nullptr, 10));
    std::fprintf(stderr,
                 "usage: %s run <table> <rom path> <mode> <outcome folder>\n"
                 "       %s summary <outcome folder> <summary file>\n"
                 "       %s diff <table> <steps>\n",
                 argv[0], argv[0], argv[0]);
    return 2;
}
