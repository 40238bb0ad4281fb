// Finding the public test ROMs. The folder comes from KESTREL_TESTROMS.
// Without it a test skips with a clear message; under CI (CI=true) a missing
// folder is a failure, so CI can never pass by skipping everything.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testroms {

inline bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// The folder, or empty when it is not configured or missing.
inline std::filesystem::path root() {
    const char* dir = std::getenv("KESTREL_TESTROMS");
    if (!dir || !*dir) return {};
    std::filesystem::path p(dir);
    if (!std::filesystem::is_directory(p)) return {};
    return p;
}

inline std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testroms

// Resolves `rel` under the test ROM folder into `var`, or skips (fails under CI).
#define KESTREL_REQUIRE_TESTROM(var, rel)                                                        \
    std::filesystem::path var;                                                                   \
    do {                                                                                         \
        auto _root = testroms::root();                                                           \
        if (_root.empty()) {                                                                     \
            if (testroms::under_ci()) FAIL() << "KESTREL_TESTROMS is not set or missing under CI"; \
            GTEST_SKIP() << "test ROMs not available: set KESTREL_TESTROMS to the testroms folder"; \
        }                                                                                        \
        var = _root / (rel);                                                                     \
        if (!std::filesystem::exists(var)) {                                                     \
            if (testroms::under_ci()) FAIL() << "missing test ROM " << var;                       \
            GTEST_SKIP() << "missing test ROM " << var;                                           \
        }                                                                                        \
    } while (0)
