// Helpers of the real-window tests: PNG pictures of the window, golden
// pictures, a test frame and a platform start-up that rides out a busy
// virtual display.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "frontend/headless.h"
#include "frontend/pacing.h"
#include "frontend/platform.h"
#include "frontend/prefs.h"

namespace window_support {

namespace fs = std::filesystem;

struct image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return &rgba[((size_t)y * (size_t)w + (size_t)x) * 4]; }
};

inline image load_png(const fs::path& path) {
    image img;
    int n = 0;
    uint8_t* data = stbi_load(path.c_str(), &img.w, &img.h, &n, 4);
    if (data) {
        img.rgba.assign(data, data + (size_t)img.w * (size_t)img.h * 4);
        stbi_image_free(data);
    }
    return img;
}

// Flat 8x8 blocks of eight colours: small golden files, and every filter
// still shows at the block edges and on the pixel grid.
inline std::vector<uint32_t> block_frame() {
    static const uint32_t colours[8] = {0xFFE6F6CD, 0xFF73BD62, 0xFF319C52, 0xFF081010,
                                        0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    std::vector<uint32_t> f(160 * 144);
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 160; ++x) f[(size_t)y * 160 + (size_t)x] = colours[(x / 8 + (y / 8) * 3) % 8];
    return f;
}

inline bool same_rgb(const uint8_t* p, uint32_t argb, int tolerance = 0) {
    const int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
}

// A windowed run from default settings: neither headless nor benchmark.
inline void prepare_windowed_run() {
    unsetenv("KESTREL_HEADLESS");
    unsetenv("KESTREL_BENCHMARK");
    g_prefs = runtime_prefs{};
    pacing_reset();
    platform_set_headless(false);
    platform_set_benchmark(false);
}

// Platform start-up. A busy virtual display can refuse a connection for a
// moment (SDL then reports x11 as not available): try a few times.
inline bool start_platform() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (platform_init(2)) return true;
        SDL_Delay(200);
    }
    return false;
}

// Compares with a stored picture; KESTREL_UPDATE_GOLDEN=1 writes it instead.
inline void expect_golden(const image& shot, const char* name) {
    const fs::path golden = fs::path(KESTREL_GOLDEN_DIR) / name;
    if (platform_env_flag("KESTREL_UPDATE_GOLDEN")) {
        std::vector<uint8_t> copy = shot.rgba;
        stbi_write_png(golden.c_str(), shot.w, shot.h, 4, copy.data(), shot.w * 4);
        GTEST_SKIP() << "wrote " << golden;
    }
    const image want = load_png(golden);
    ASSERT_EQ(want.w, shot.w) << golden;
    ASSERT_EQ(want.h, shot.h) << golden;
    int bad = 0;
    for (size_t i = 0; i < want.rgba.size(); ++i)
        if (std::abs(want.rgba[i] - shot.rgba[i]) > 2) ++bad;
    EXPECT_EQ(bad, 0) << name;
}
}  // namespace window_support

using namespace window_support;
