// Screen colour model, monochrome palettes and colour correction.
#include "frontend/screen_color.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Each row follows lcd_primaries order: x and y of red, green, blue, then white. All four rows
// share one white point, so any panel and target pair from here takes the short branch of
// lcd_conversion. A row with another white would switch on the adaptation branch.
const lcd_primaries k_panel_reflective = {0.4925, 0.31, 0.315, 0.4825, 0.1625, 0.1925, 0.3127, 0.329};
const lcd_primaries k_panel_backlit = {0.6191, 0.3454, 0.3269, 0.6003, 0.1436, 0.0893, 0.3127, 0.329};
const lcd_primaries k_target_srgb = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329};
const lcd_primaries k_target_p3 = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329};

// Bradford cone response.
const double k_bradford[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};

// The four shades the picture processor produces for monochrome games,
// lightest first.
const uint32_t k_dmg_shades[4] = {0xFFE6F6CD, 0xFF73BD62, 0xFF319C52, 0xFF081010};

// A replacement for k_dmg_shades, matched by position, so shades must also run from lightest to
// darkest.
struct palette_row {
    const char* name;
    uint32_t shades[4];
};
// The row index is the palette number. Row 0 stands for unchanged colours: video_convert_pixels
// remaps from 1 upwards, so its zeros are never drawn.
const palette_row k_palettes[SCREEN_PALETTE_COUNT] = {
    {"DMG", {0, 0, 0, 0}},
    {"Game Boy Pocket", {0xFFC9D2D5, 0xFF8B95A0, 0xFF4C5562, 0xFF181C20}},
    {"Game Boy Light", {0xFFCFE07A, 0xFF8AA34A, 0xFF45612A, 0xFF131D11}},
    {"Black & White", {0xFFFFFFFF, 0xFFAAAAAA, 0xFF555555, 0xFF000000}},
    {"Amber (Phosphor)", {0xFFFFB000, 0xFFCB4F0E, 0xFF800000, 0xFF330000}},
};

struct correction_row {
    const char* name;
    int16_t m[9];  // 1/1024 units, rows give output R, G, B
};
// The row index is the correction number. Each matrix row sums to 1024, which keeps greys neutral
// and white at full level: GBA red output for white is (860 + 169 - 5) * 255 >> 10 = 255. Keep
// that sum when changing a coefficient.
const correction_row k_corrections[SCREEN_CORRECTION_COUNT] = {
    {"Off", {1024, 0, 0, 0, 1024, 0, 0, 0, 1024}},
    {"GBC", {893, 123, 8, 102, 840, 82, 102, 133, 789}},
    {"GBA", {860, 169, -5, 92, 676, 256, 92, 261, 671}},
};

// out must not overlap a or b, because it is written while they are still being read.
void cross(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Linear light to the sRGB curve, for v from 0 to 1. The straight part near black meets the power
// part at about 0.0404.
double srgb_encode(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 0.4166666666666667) - 0.055; }

// The casts drop higher bits, so callers pass values already within 0 to 255.
void store_entry(screen_color_lut* lut, int i, int r, int g, int b) {
    lut->bytes[i * 3 + 0] = (uint8_t)r;
    lut->bytes[i * 3 + 1] = (uint8_t)g;
    lut->bytes[i * 3 + 2] = (uint8_t)b;
}

void build_identity(screen_color_lut* lut) {
    for (int i = 0; i < (int)SCREEN_LUT_ENTRIES; ++i) {
        int c[3] = {i & 31, (i >> 5) & 31, (i >> 10) & 31};
        // Repeating the top three bits at the bottom stretches 5 bits over the full byte range: 31
        // becomes 248 | 7 = 255, 16 becomes 128 | 4 = 132, and 0 stays 0.
        for (int& v : c) v = (v << 3) | (v >> 2);
        store_entry(lut, i, c[0], c[1], c[2]);
    }
    // The flag lets video_convert_pixels skip the lookup, which would otherwise drop the low three
    // bits of every channel.
    lut->bytes[SCREEN_LUT_FLAGS_OFFSET] |= SCREEN_LUT_FLAG_IDENTITY;
}

// Raises the channels to the fourth power, mixes them in that space and encodes with 1/2.2. The
// rows do not sum to 255, so white takes a tint: 305/255, 270/255 and 280/255 end as bytes 252,
// 238 and 242.
void build_classic(screen_color_lut* lut) {
    for (int i = 0; i < (int)SCREEN_LUT_ENTRIES; ++i) {
        double R = std::pow((i & 31) / 31.0, 4), G = std::pow(((i >> 5) & 31) / 31.0, 4),
               B = std::pow((i >> 10) / 31.0, 4);
        double out[3] = {(255 * R + 50 * G + 0 * B) / 255, (10 * R + 230 * G + 30 * B) / 255,
                         (50 * R + 10 * G + 220 * B) / 255};
        int bytes[3];
        for (int k = 0; k < 3; ++k)
            bytes[k] = video_unit_to_byte(std::pow(out[k], 0.45454545454545453) * 0.9107142857142857);
        store_entry(lut, i, bytes[0], bytes[1], bytes[2]);
    }
}

// Panel RGB to target RGB, adapting the white point when the two differ.
void lcd_conversion(const lcd_primaries& panel, const lcd_primaries& target, double C[9]) {
    double P[9], T[9], Ti[9];
    video_rgb_to_xyz_matrix(P, &panel);
    video_rgb_to_xyz_matrix(T, &target);
    // Matrices act from right to left: P takes panel RGB to XYZ, then Ti takes XYZ to target RGB.
    video_mat3_inverse(Ti, T);
    // Exact comparison works because equal white points come from identical literals in the tables
    // above.
    if (panel.wx == target.wx && panel.wy == target.wy) {
        video_mat3_multiply(C, Ti, P);
        return;
    }
    double ws[3], wd[3], cs[3], cd[3];
    video_xy_to_xyz(panel.wx, panel.wy, ws);
    video_xy_to_xyz(target.wx, target.wy, wd);
    video_mat3_apply(k_bradford, ws, cs);
    video_mat3_apply(k_bradford, wd, cd);
    // White adaptation scales each cone response by target white over panel white. A wraps that
    // scaling between the change into cone space and the change back, so it can sit between P and
    // Ti.
    double D[9] = {cd[0] / cs[0], 0, 0, 0, cd[1] / cs[1], 0, 0, 0, cd[2] / cs[2]};
    double Bi[9], DB[9], A[9], AP[9];
    video_mat3_inverse(Bi, k_bradford);
    video_mat3_multiply(DB, D, k_bradford);
    video_mat3_multiply(A, Bi, DB);
    video_mat3_multiply(AP, A, P);
    video_mat3_multiply(C, Ti, AP);
}

// Every entry passes through the panel's gamma and gain, the primaries conversion, a clamp, a
// raised black level and sRGB encoding, in that order. The conversion needs linear light, so
// encoding must stay last.
void build_lcd(screen_color_lut* lut, const screen_model_config& config) {
    const bool backlit = config.mode == SCREEN_MODE_BACKLIT;
    const double default_darken = config.mode == SCREEN_MODE_UNLIT ? 0.7 : config.mode == SCREEN_MODE_FRONTLIT ? 0.15 : 0.0;
    // Zero is a real setting; a negative value selects the mode's default.
    const double darken = config.darken >= 0 ? config.darken : default_darken;
    // More darkening means a steeper curve: the unlit default 0.7 gives 2.2 + 1.6 * 0.7 = 3.32.
    // The cap holds gamma at 3.8 or less, and backlit ignores darken.
    const double gamma = backlit ? 2.2 : 2.2 + 1.6 * std::fmin(1.0, darken);
    const double gain = backlit ? 0.935 : 0.91;
    const double floor = backlit ? 0.002 : config.mode == SCREEN_MODE_UNLIT ? 0.055 : 0.03;
    double C[9];
    lcd_conversion(backlit ? k_panel_backlit : k_panel_reflective,
                   config.target == SCREEN_TARGET_P3 ? k_target_p3 : k_target_srgb, C);
    // The 32 channel levels need only 32 pow calls each way.
    double linear[32];
    for (int c = 0; c < 32; ++c) linear[c] = std::fmin(1.0, std::pow(c / 31.0, gamma) * gain);
    for (int i = 0; i < (int)SCREEN_LUT_ENTRIES; ++i) {
        double in[3] = {linear[i & 31], linear[(i >> 5) & 31], linear[(i >> 10) & 31]};
        double out[3];
        video_mat3_apply(C, in, out);
        int bytes[3];
        for (int k = 0; k < 3; ++k) {
            // Mixing primaries can push a component below 0 or above 1 when the panel colour lies
            // outside the target's range.
            double v = std::fmin(1.0, std::fmax(0.0, out[k]));
            // Maps 0..1 onto floor..1, so black is never fully dark. Unlit black becomes 0.055,
            // which encodes to byte 66.
            v = (1 - floor) * v + floor;
            bytes[k] = video_unit_to_byte(srgb_encode(v));
        }
        store_entry(lut, i, bytes[0], bytes[1], bytes[2]);
    }
}

// 0xFF112233 becomes 0xFF332211, which a little-endian machine stores as the bytes R, G, B, A.
inline uint32_t swap_red_blue(uint32_t p) { return (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16); }

}  // namespace

bool video_screen_mode_from_name(const char* text, int32_t* mode) {
    if (!text) return false;
    // The position is the mode value, so this list must keep the order of the SCREEN_MODE
    // constants.
    static const char* const names[] = {"raw", "unlit", "frontlit", "backlit", "classic"};
    for (int32_t i = 0; i < 5; ++i) {
        if (std::strcmp(text, names[i]) == 0) {
            // mode may be null when only the check matters, and it is left untouched when no name
            // matches.
            if (mode) *mode = i;
            return true;
        }
    }
    return false;
}

// Null means no table, whether the mode is unset, unknown or raw, or allocation failed. Otherwise
// the caller owns the result.
screen_color_lut* video_screen_lut_from_env() {
    int32_t mode = 0;
    if (!video_screen_mode_from_name(std::getenv("KESTRELC_SCREEN"), &mode) || mode == SCREEN_MODE_RAW)
        return nullptr;
    screen_model_config config{};
    config.mode = mode;
    const char* darken = std::getenv("KESTRELC_SCREEN_DARKEN");
    // Text that is not a number reads as 0, which build_lcd takes as no darkening, not as the
    // default.
    config.darken = darken ? std::atof(darken) : -1.0;
    const char* target = std::getenv("KESTRELC_SCREEN_TARGET");
    config.target = (target && std::strcmp(target, "p3") == 0) ? SCREEN_TARGET_P3 : SCREEN_TARGET_SRGB;
    return video_build_screen_lut(&config);
}

screen_color_lut* video_build_screen_lut(const screen_model_config* config) {
    // Zeroed memory matters: the flag byte must start clear, because only build_identity sets it.
    // Release the table with video_free_screen_lut.
    auto* lut = static_cast<screen_color_lut*>(std::calloc(1, sizeof(screen_color_lut)));
    if (!lut) return nullptr;
    const screen_model_config c = config ? *config : screen_model_config{SCREEN_MODE_RAW, -1, SCREEN_TARGET_SRGB};
    switch (c.mode) {
        case SCREEN_MODE_UNLIT:
        case SCREEN_MODE_FRONTLIT:
        case SCREEN_MODE_BACKLIT: build_lcd(lut, c); break;
        case SCREEN_MODE_CLASSIC: build_classic(lut); break;
        default: build_identity(lut); break;
    }
    return lut;
}

bool video_screen_lut_is_identity(const screen_color_lut* lut) {
    return lut && (lut->bytes[SCREEN_LUT_FLAGS_OFFSET] & SCREEN_LUT_FLAG_IDENTITY) != 0;
}

void video_apply_screen_lut(const screen_color_lut* lut, const uint32_t* src, uint32_t* dst, int width,
                            int height) {
    if (!lut || !src || !dst || width <= 0 || height <= 0) return;
    const size_t n = (size_t)width * (size_t)height;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t p = src[i];
        // Keeps the top five bits of each channel, red lowest: pure red 0xFFFF0000 gives index 31
        // and pure blue 0xFF0000FF gives 31744. Alpha bypasses the table.
        const uint32_t index = ((p >> 19) & 31) | (((p >> 11) & 31) << 5) | (((p >> 3) & 31) << 10);
        const uint8_t* e = &lut->bytes[index * 3];
        dst[i] = (p & 0xFF000000u) | ((uint32_t)e[0] << 16) | ((uint32_t)e[1] << 8) | e[2];
    }
}

void video_free_screen_lut(screen_color_lut* lut) { std::free(lut); }

void video_mat3_apply(const double m[9], const double v[3], double out[3]) {
    // The temporary lets out be the same array as v.
    double r[3];
    for (int i = 0; i < 3; ++i) r[i] = m[i * 3] * v[0] + m[i * 3 + 1] * v[1] + m[i * 3 + 2] * v[2];
    for (int i = 0; i < 3; ++i) out[i] = r[i];
}

// Column j of the inverse is the cross product of the other two rows divided by the determinant,
// so m must be invertible. out may be m itself, since everything is computed before the first
// write.
void video_mat3_inverse(double out[9], const double m[9]) {
    const double* row[3] = {m, m + 3, m + 6};
    double cols[3][3];
    for (int j = 0; j < 3; ++j) cross(row[(j + 1) % 3], row[(j + 2) % 3], cols[j]);
    const double det = row[0][0] * cols[0][0] + row[0][1] * cols[0][1] + row[0][2] * cols[0][2];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) out[i * 3 + j] = cols[j][i] / det;
}

void video_mat3_multiply(double out[9], const double a[9], const double b[9]) {
    // The temporary lets out be the same array as a or b.
    double r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    std::memcpy(out, r, sizeof r);
}

// Fixes Y at 1, so y must not be zero. White at 0.3127, 0.329 gives about 0.9505, 1, 1.0891.
void video_xy_to_xyz(double x, double y, double out[3]) {
    out[0] = x / y;
    out[1] = 1.0;
    out[2] = (1 - x - y) / y;
}

void video_rgb_to_xyz_matrix(double out[9], const lcd_primaries* p) {
    double r[3], g[3], b[3], w[3];
    video_xy_to_xyz(p->rx, p->ry, r);
    video_xy_to_xyz(p->gx, p->gy, g);
    video_xy_to_xyz(p->bx, p->by, b);
    video_xy_to_xyz(p->wx, p->wy, w);
    const double M[9] = {r[0], g[0], b[0], r[1], g[1], b[1], r[2], g[2], b[2]};
    double Mi[9], S[3];
    video_mat3_inverse(Mi, M);
    // S holds how much of each primary adds up to white. Scaling the columns of M by it makes RGB
    // (1, 1, 1) land exactly on the white point.
    video_mat3_apply(Mi, w, S);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i * 3 + j] = M[i * 3 + j] * S[j];
}

int video_unit_to_byte(double v) {
    // Written as a negated test so that NaN also becomes 0.
    if (!(v > 0)) v = 0;
    if (v > 1) v = 1;
    return (int)(v * 255 + 0.5);
}

const char* video_palette_name(int palette) {
    return (palette >= 0 && palette < SCREEN_PALETTE_COUNT) ? k_palettes[palette].name : "";
}

const char* video_correction_name(int correction) {
    return (correction >= 0 && correction < SCREEN_CORRECTION_COUNT) ? k_corrections[correction].name : "";
}

void video_convert_pixels(const screen_color_lut* lut, const uint32_t* src, int width, int height, int palette,
                          int correction, std::vector<uint32_t>& upload, std::vector<uint32_t>& lut_buffer) {
    if (!src || width <= 0 || height <= 0) return;
    const size_t n = (size_t)width * (size_t)height;
    // The buffer grows but never shrinks, so after a smaller frame only its first n pixels are
    // current.
    if (upload.size() < n) upload.resize(n);
    if (lut && !video_screen_lut_is_identity(lut)) {
        if (lut_buffer.size() < n) lut_buffer.resize(n);
        video_apply_screen_lut(lut, src, lut_buffer.data(), width, height);
        // The later stages read the table's output from here on.
        src = lut_buffer.data();
    }
    uint32_t* dst = upload.data();
    // Zero and out-of-range numbers switch a stage off.
    const bool remap = palette >= 1 && palette < SCREEN_PALETTE_COUNT;
    const bool correct = correction >= 1 && correction < SCREEN_CORRECTION_COUNT;
    if (!remap && !correct) {
        size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            dst[i] = swap_red_blue(src[i]);
            dst[i + 1] = swap_red_blue(src[i + 1]);
            dst[i + 2] = swap_red_blue(src[i + 2]);
            dst[i + 3] = swap_red_blue(src[i + 3]);
        }
        for (; i < n; ++i) dst[i] = swap_red_blue(src[i]);
        return;
    }
    const int16_t* m = k_corrections[correct ? correction : 0].m;
    for (size_t i = 0; i < n; ++i) {
        uint32_t p = src[i];
        if (remap) {
            for (int s = 0; s < 4; ++s) {
                // The match is exact, alpha included, and other colours pass unchanged. The break
                // keeps a replaced shade from being compared again.
                if (p == k_dmg_shades[s]) {
                    p = k_palettes[palette].shades[s];
                    break;
                }
            }
        }
        int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (correct) {
            int out[3];
            for (int k = 0; k < 3; ++k) {
                // The shift divides by 1024. Pure blue under GBA gives red -5 * 255 >> 10 = -2,
                // hence the clamp.
                int v = (m[k * 3] * r + m[k * 3 + 1] * g + m[k * 3 + 2] * b) >> 10;
                out[k] = v < 0 ? 0 : v > 255 ? 255 : v;
            }
            r = out[0], g = out[1], b = out[2];
        }
        // Red and blue change places here, as swap_red_blue does on the fast path.
        dst[i] = (p & 0xFF000000u) | ((uint32_t)b << 16) | ((uint32_t)g << 8) | (uint32_t)r;
    }
}

const uint32_t* video_convert_frame(const uint32_t* src, int width, int height, int palette, int correction,
                                    std::vector<uint32_t>& upload, std::vector<uint32_t>& lut_buffer) {
    // A separate flag is needed because null is a valid outcome; testing lut alone would read the
    // environment again on each frame. Nothing guards these statics, so the first call must not
    // run on two threads at once.
    static bool built = false;
    static screen_color_lut* lut = nullptr;
    if (!built) {
        lut = video_screen_lut_from_env();
        built = true;
    }
    video_convert_pixels(lut, src, width, height, palette, correction, upload, lut_buffer);
    // The pointer belongs to upload and lasts until that vector is next reallocated.
    return upload.data();
}
