// Pictures of real windows compared with stored golden PNGs. With
// KESTREL_UPDATE_GOLDEN=1 the picture is written as the new golden file and
// the test is skipped; on a mismatch this run's picture is written to the
// temporary folder, named after the golden file with "actual_" before it.
#pragma once

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace golden {

// Channel values may differ by `tolerance` (drivers round differently).
inline void expect_matches(int w, int h, const std::vector<uint8_t>& rgba, const std::filesystem::path& file,
                           int tolerance = 2) {
    const char* update = std::getenv("KESTREL_UPDATE_GOLDEN");
    if (update && std::strcmp(update, "1") == 0) {
        std::vector<uint8_t> copy = rgba;
        stbi_write_png(file.c_str(), w, h, 4, copy.data(), w * 4);
        GTEST_SKIP() << "wrote " << file;
    }
    int gw = 0, gh = 0, n = 0;
    uint8_t* want = stbi_load(file.c_str(), &gw, &gh, &n, 4);
    ASSERT_NE(want, nullptr) << file;
    const bool same_size = gw == w && gh == h;
    int bad = 0;
    for (size_t i = 0; same_size && i < rgba.size(); ++i)
        if (std::abs(int(want[i]) - int(rgba[i])) > tolerance) ++bad;
    stbi_image_free(want);
    if (!same_size || bad) {
        const std::filesystem::path actual =
            std::filesystem::temp_directory_path() / ("actual_" + file.filename().string());
        std::vector<uint8_t> copy = rgba;
        stbi_write_png(actual.c_str(), w, h, 4, copy.data(), w * 4);
        ADD_FAILURE() << (same_size ? std::to_string(bad) + " channel values differ from "
                                    : "another size (" + std::to_string(gw) + "x" + std::to_string(gh) + ") than ")
                      << file << "; this run's picture: " << actual;
    }
}

}  // namespace golden
