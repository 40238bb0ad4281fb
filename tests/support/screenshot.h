// Comparing the machine's picture with a reference screenshot of the public
// test ROMs. The references use their own colour space: monochrome shades
// #FFFFFF, #AAAAAA, #555555, #000000 (lightest first) and colour channels
// widened from 5 to 8 bits as (x << 3) | (x >> 2). So the comparison maps our
// monochrome shade numbers, or our BGR555 colours on colour hardware, into
// that space instead of using the presented ARGB frame.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "core/gb_context.h"
#include "devices/ppu.h"

namespace screenshot {

struct rgb {
    uint8_t r, g, b;
    bool operator==(const rgb&) const = default;
};

inline rgb widen(uint16_t bgr555) {
    auto w = [](int x) { return uint8_t((x << 3) | (x >> 2)); };
    return {w(bgr555 & 31), w((bgr555 >> 5) & 31), w((bgr555 >> 10) & 31)};
}

inline rgb monochrome(uint8_t shade) {
    static const uint8_t levels[4] = {0xFF, 0xAA, 0x55, 0x00};
    const uint8_t v = levels[shade & 3];
    return {v, v, v};
}

// Pixels of the current picture that differ from the 160x144 PNG, or -1 when
// the PNG cannot be read; `first` describes the first difference.
inline int mismatches(const gb_context* ctx, const std::filesystem::path& png, std::string& first) {
    int w = 0, h = 0, n = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> img(stbi_load(png.c_str(), &w, &h, &n, 3), stbi_image_free);
    if (!img || w != 160 || h != 144 || !ctx || !ctx->ppu) {
        first = "reference image not readable: " + png.string();
        return -1;
    }
    const bool colour = ppu_is_cgb_mode(ctx) || ppu_is_compat_mode(ctx);
    const ppu_state* ppu = ctx->ppu;
    int bad = 0;
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 160; ++x) {
            const int i = y * ppu->line_width + ppu->margin_left + x;
            const rgb ours = colour ? widen(ppu->color_framebuffer[i]) : monochrome(ppu->framebuffer[i]);
            const uint8_t* p = img.get() + (y * 160 + x) * 3;
            const rgb ref{p[0], p[1], p[2]};
            if (ours == ref) continue;
            if (bad++ == 0) {
                char text[128];
                std::snprintf(text, sizeof text, "first at (%d,%d): ours %02X%02X%02X, reference %02X%02X%02X", x,
                              y, ours.r, ours.g, ours.b, ref.r, ref.g, ref.b);
                first = text;
            }
        }
    return bad;
}

}  // namespace screenshot
