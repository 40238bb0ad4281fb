// The colour path of a frame on its way to the screen texture: an optional
// screen colour model (a table over every RGB555 colour that imitates a
// handheld LCD), an optional four-shade palette for monochrome games, an
// optional colour-correction matrix, and the byte order GL wants (R, G, B, A).
#pragma once

#include <cstdint>
#include <vector>

enum : int32_t {
    SCREEN_MODE_RAW = 0,
    SCREEN_MODE_UNLIT = 1,
    SCREEN_MODE_FRONTLIT = 2,
    SCREEN_MODE_BACKLIT = 3,
    SCREEN_MODE_CLASSIC = 4,
};
enum : int32_t { SCREEN_TARGET_SRGB = 0, SCREEN_TARGET_P3 = 1 };

struct screen_model_config {
    int32_t mode;
    double darken;  // negative: the mode's default
    int32_t target;
};

enum : uint32_t {
    SCREEN_LUT_ENTRIES = 32768,
    SCREEN_LUT_FLAGS_OFFSET = 32768 * 3,
    SCREEN_LUT_BYTES = 32768 * 3 + 1,
    SCREEN_LUT_FLAG_IDENTITY = 1,
};

// 32768 entries of (R, G, B) indexed by r + 32 g + 1024 b (5-bit channels),
// then one flag byte.
struct screen_color_lut {
    uint8_t bytes[SCREEN_LUT_BYTES];
};

// xy chromaticities of the R, G, B primaries and the white point.
struct lcd_primaries {
    double rx, ry, gx, gy, bx, by, wx, wy;
};

bool video_screen_mode_from_name(const char* text, int32_t* mode);
screen_color_lut* video_screen_lut_from_env();
screen_color_lut* video_build_screen_lut(const screen_model_config* config);
bool video_screen_lut_is_identity(const screen_color_lut* lut);
void video_apply_screen_lut(const screen_color_lut* lut, const uint32_t* src, uint32_t* dst, int width,
                            int height);
void video_free_screen_lut(screen_color_lut* lut);

// 3x3 matrices of doubles, row by row.
void video_mat3_apply(const double m[9], const double v[3], double out[3]);
void video_mat3_inverse(double out[9], const double m[9]);
void video_mat3_multiply(double out[9], const double a[9], const double b[9]);
void video_xy_to_xyz(double x, double y, double out[3]);
void video_rgb_to_xyz_matrix(double out[9], const lcd_primaries* p);
int video_unit_to_byte(double v);

// Monochrome palettes (video.palette 0-4) and colour corrections
// (0 off, 1 GBC, 2 GBA).
enum : int { SCREEN_PALETTE_COUNT = 5, SCREEN_CORRECTION_COUNT = 3 };
const char* video_palette_name(int palette);
const char* video_correction_name(int correction);

// Converts width x height pixels 0xAARRGGBB from `src` into R, G, B, A bytes
// in `upload` (grown as needed). The screen colour table comes from the
// environment at the first call and is kept until exit; `lut_buffer` holds
// its output. Returns the converted pixels.
const uint32_t* video_convert_frame(const uint32_t* src, int width, int height, int palette, int correction,
                                    std::vector<uint32_t>& upload, std::vector<uint32_t>& lut_buffer);
// The same three stages with a table chosen by the caller (null: none).
void video_convert_pixels(const screen_color_lut* lut, const uint32_t* src, int width, int height, int palette,
                          int correction, std::vector<uint32_t>& upload, std::vector<uint32_t>& lut_buffer);
