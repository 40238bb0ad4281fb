/*
 * Checks how screen colour tables are built and how frame pixels are turned into upload bytes. A
 * test builds a table for one mode, then reads its bytes at an index packed from three 5-bit
 * channels, three bytes per entry, or sends pixels through the conversion and compares the bytes
 * that come out. Source pixels carry red in bits 16 to 23, while the upload word carries it in the
 * lowest byte. Tables are held in `lut_ptr`, so an assertion that ends a test early still frees
 * them.
 */
#include "frontend/screen_color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct lut_deleter {
    void operator()(screen_color_lut* l) const { video_free_screen_lut(l); }
};
using lut_ptr = std::unique_ptr<screen_color_lut, lut_deleter>;

lut_ptr build(int32_t mode, double darken = -1, int32_t target = SCREEN_TARGET_SRGB) {
    screen_model_config c{mode, darken, target};
    return lut_ptr(video_build_screen_lut(&c));
}

// Bytes R, G, B, A of one converted pixel.
struct rgba {
    int r, g, b, a;
};
// Example: 0x80563412 unpacks to {0x12, 0x34, 0x56, 0x80}. The top byte needs no mask because the
// word is unsigned and the shift fills with zeros.
rgba unpack(uint32_t upload_word) {
    return {int(upload_word & 0xFF), int((upload_word >> 8) & 0xFF), int((upload_word >> 16) & 0xFF),
            int(upload_word >> 24)};
}

rgba convert_one(uint32_t pixel, int palette, int correction, const screen_color_lut* lut = nullptr) {
    std::vector<uint32_t> up, buf;
    video_convert_pixels(lut, &pixel, 1, 1, palette, correction, up, buf);
    return unpack(up[0]);
}

}  // namespace

TEST(ScreenColor, ModeNamesAreExactAndEnvironmentChoosesTheTable) {
    struct row {
        const char* text;
        bool ok;
        int32_t mode;
    } rows[] = {{"raw", true, 0},       {"unlit", true, 1}, {"frontlit", true, 2}, {"backlit", true, 3},
                {"classic", true, 4},   {"Raw", false, 0},  {"lcd", false, 0},     {"", false, 0}};
    for (const row& r : rows) {
        // Starts at -1, so a 0 for raw proves that the function wrote the mode.
        int32_t mode = -1;
        EXPECT_EQ(video_screen_mode_from_name(r.text, &mode), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(mode, r.mode) << r.text;
        }
    }
    EXPECT_FALSE(video_screen_mode_from_name(nullptr, nullptr));

    // raw and unknown words give no table at all, so colours pass unchanged.
    for (const char* word : {"raw", "sepia"}) {
        setenv("KESTRELC_SCREEN", word, 1);
        EXPECT_EQ(video_screen_lut_from_env(), nullptr) << word;
    }
    setenv("KESTRELC_SCREEN", "backlit", 1);
    lut_ptr lut(video_screen_lut_from_env());
    ASSERT_TRUE(lut);
    EXPECT_FALSE(video_screen_lut_is_identity(lut.get()));
    unsetenv("KESTRELC_SCREEN");
}

TEST(ScreenColor, RawTableIsTheIdentityOnFiveBitChannels) {
    lut_ptr lut = build(SCREEN_MODE_RAW);
    ASSERT_TRUE(lut);
    EXPECT_TRUE(video_screen_lut_is_identity(lut.get()));
    EXPECT_FALSE(video_screen_lut_is_identity(nullptr));
    // Index r + 32 g + 1024 b; channel c becomes (c << 3) | (c >> 2).
    const int index = 31 + 32 * 16 + 1024 * 1;
    // The index is 31 + 512 + 1024 = 1567, so the entry starts at byte 4701. Channel 31 widens to
    // 248 | 7 = 255, 16 to 128 | 4 = 132 and 1 to 8 | 0 = 8.
    EXPECT_EQ(lut->bytes[index * 3 + 0], 255);
    EXPECT_EQ(lut->bytes[index * 3 + 1], (16 << 3) | 4);
    EXPECT_EQ(lut->bytes[index * 3 + 2], 8);
    // Applying it keeps alpha and reads the 5-bit index from the 8-bit channels.
    uint32_t src = 0x80FF8408, dst = 0;
    video_apply_screen_lut(lut.get(), &src, &dst, 1, 1);
    // 0xFF, 0x84 and 0x08 shifted right by three give 31, 16 and 1, the entry checked above, whose
    // bytes are the same three again.
    EXPECT_EQ(dst, 0x80FF8408u);
}

TEST(ScreenColor, MatrixHelpersReproduceTheStandardSrgbMatrix) {
    const lcd_primaries srgb = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329};
    double m[9];
    video_rgb_to_xyz_matrix(m, &srgb);
    const double expected[9] = {0.4124, 0.3576, 0.1805, 0.2126, 0.7152, 0.0722, 0.0193, 0.1192, 0.9505};
    // The expected figures are rounded to four places, so the tolerance is loose. Rows are X, Y
    // and Z, and columns are red, green and blue.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], expected[i], 2e-3) << i;
    double inv[9], id[9];
    video_mat3_inverse(inv, m);
    video_mat3_multiply(id, m, inv);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(id[i], (i % 4 == 0) ? 1.0 : 0.0, 1e-12) << i;
    struct row {
        double in;
        int out;
    } bytes[] = {{-0.5, 0}, {0.0, 0}, {0.5, 128}, {1.0, 255}, {3.0, 255}};
    // 0.5 * 255 is 127.5 and rounds up to 128; inputs outside 0 to 1 clamp to 0 or 255.
    for (const row& r : bytes) EXPECT_EQ(video_unit_to_byte(r.in), r.out) << r.in;
}

TEST(ScreenColor, LcdModelsKeepGreysNeutralAndCapDarkenInTheGamma) {
    for (int32_t mode : {SCREEN_MODE_UNLIT, SCREEN_MODE_FRONTLIT, SCREEN_MODE_BACKLIT}) {
        lut_ptr lut = build(mode);
        ASSERT_TRUE(lut);
        // Same white point on panel and target: a grey stays grey, and the
        // floor lifts black above 0.
        for (int level : {0, 12, 31}) {
            // A grey has the same level in each channel, so the index is level * 1057; level 12 is
            // entry 12684.
            const int i = level + 32 * level + 1024 * level;
            const uint8_t* e = &lut->bytes[i * 3];
            EXPECT_NEAR(e[0], e[1], 1) << "mode " << mode << " level " << level;
            EXPECT_NEAR(e[2], e[1], 1) << "mode " << mode << " level " << level;
        }
        EXPECT_GT(lut->bytes[0], 0) << mode;
        // Pure red is desaturated by the panel: green and blue rise above the floor.
        EXPECT_GT(lut->bytes[31 * 3 + 1], lut->bytes[1]) << mode;
    }
    // darken 2 gives gamma 3.8 like darken 1; darken 0.5 gives a brighter table.
    lut_ptr capped = build(SCREEN_MODE_UNLIT, 2.0), one = build(SCREEN_MODE_UNLIT, 1.0),
            half = build(SCREEN_MODE_UNLIT, 0.5);
    EXPECT_EQ(std::memcmp(capped->bytes, one->bytes, SCREEN_LUT_BYTES), 0);
    const int mid = 16 + 32 * 16 + 1024 * 16;
    // A larger gamma darkens a mid grey, while black and white would show little of it, so entry
    // 16912 is compared.
    EXPECT_LT(one->bytes[mid * 3 + 1], half->bytes[mid * 3 + 1]);
    // Display P3 target: pure green maps to a less saturated P3 green.
    lut_ptr p3 = build(SCREEN_MODE_BACKLIT, -1, SCREEN_TARGET_P3), srgb = build(SCREEN_MODE_BACKLIT);
    const int green = 32 * 31;
    EXPECT_NE(std::memcmp(&p3->bytes[green * 3], &srgb->bytes[green * 3], 3), 0);
}

// One row per LCD mode, values computed apart from this code from the
// model's description. White is the gain and the floor; the blue-green
// colour's red channel clamps to 0 in the unlit and frontlit panels and so
// reads the floor alone; its other channels carry the gamma and the matrix.
TEST(ScreenColor, LcdModesGiveTheirExactTableValues) {
    struct row {
        int32_t mode;
        uint8_t white[3];      // (31, 31, 31)
        uint8_t blue_green[3]; // (5, 20, 28)
    } rows[] = {
        {SCREEN_MODE_UNLIT, {245, 245, 245}, {66, 157, 190}},
        {SCREEN_MODE_FRONTLIT, {245, 245, 245}, {48, 170, 197}},
        {SCREEN_MODE_BACKLIT, {248, 248, 248}, {16, 165, 226}},
    };
    for (const row& r : rows) {
        lut_ptr lut = build(r.mode);
        ASSERT_TRUE(lut);
        // White is 31 * 1057 = 32767 and blue-green is 5 + 640 + 28672 = 29317.
        const int white = 32767, blue_green = 5 + 32 * 20 + 1024 * 28;
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(lut->bytes[white * 3 + c], r.white[c]) << "mode " << r.mode << " channel " << c;
            EXPECT_EQ(lut->bytes[blue_green * 3 + c], r.blue_green[c]) << "mode " << r.mode << " channel " << c;
        }
    }
}

TEST(ScreenColor, ClassicModeFollowsItsMixingFormula) {
    lut_ptr lut = build(SCREEN_MODE_CLASSIC);
    ASSERT_TRUE(lut);
    // White mixes above 1 before the 1/2.2 power and the 0.9107 gain.
    const int white = 32767;
    // Red comes to 1.196 before the power, 1.085 after it and 0.988 after the gain, which is byte
    // 252. Clamping to 1 before the power would give 232 instead.
    const double r = std::pow(305.0 / 255, 1 / 2.2) * 0.9107142857142857;
    const double g = std::pow(270.0 / 255, 1 / 2.2) * 0.9107142857142857;
    const double b = std::pow(280.0 / 255, 1 / 2.2) * 0.9107142857142857;
    EXPECT_EQ(lut->bytes[white * 3 + 0], video_unit_to_byte(r));
    EXPECT_EQ(lut->bytes[white * 3 + 1], video_unit_to_byte(g));
    EXPECT_EQ(lut->bytes[white * 3 + 2], video_unit_to_byte(b));
    // Black stays at 0 here, unlike in the LCD modes, whose floor lifts it.
    EXPECT_EQ(lut->bytes[0], 0);
}

// Each row sends one pixel through palette and correction with no table. The GBA row starts from
// pure blue 255: red is -5 * 255 >> 10 = -2, clamped to 0, green is 256 * 255 >> 10 = 63 and blue
// is 671 * 255 >> 10 = 167. In the palette-then-correction row the shade becomes 0x55 grey and
// stays 85, as each set of weights sums to 1024; correcting the source pixel directly would give
// red 66.
TEST(ScreenColor, UploadConversionStages) {
    struct row {
        const char* fault;
        uint32_t pixel;
        int palette, correction;
        rgba expected;
    } rows[] = {
        {"plain path swaps red and blue into R,G,B,A bytes", 0x80123456, 0, 0, {0x12, 0x34, 0x56, 0x80}},
        {"GBA correction clamps a negative red", 0xFF0000FF, 0, 2, {0, 63, 167, 255}},
        {"GBC correction of white", 0xFFFFFFFF, 0, 1, {255, 255, 255, 255}},
        {"palette replaces the lightest shade", 0xFFE6F6CD, 3, 0, {255, 255, 255, 255}},
        {"palette replaces the darkest shade", 0xFF081010, 4, 0, {0x33, 0, 0, 255}},
        {"palette leaves other colours alone", 0xFF102030, 1, 0, {0x10, 0x20, 0x30, 255}},
        {"palette then correction", 0xFF319C52, 3, 2, {(0x55 * 860 + 0x55 * 169 - 0x55 * 5) >> 10,
                                                       (0x55 * 92 + 0x55 * 676 + 0x55 * 256) >> 10,
                                                       (0x55 * 92 + 0x55 * 261 + 0x55 * 671) >> 10, 255}},
        {"palette value out of range is no palette", 0xFFE6F6CD, 7, 0, {0xE6, 0xF6, 0xCD, 255}},
    };
    for (const row& r : rows) {
        rgba got = convert_one(r.pixel, r.palette, r.correction);
        EXPECT_EQ(got.r, r.expected.r) << r.fault;
        EXPECT_EQ(got.g, r.expected.g) << r.fault;
        EXPECT_EQ(got.b, r.expected.b) << r.fault;
        EXPECT_EQ(got.a, r.expected.a) << r.fault;
    }
}

TEST(ScreenColor, ScreenModelRunsBeforeThePaletteSoShadesNoLongerMatch) {
    lut_ptr lut = build(SCREEN_MODE_BACKLIT);
    const uint32_t shade = 0xFFE6F6CD;
    rgba modelled = convert_one(shade, 0, 0, lut.get());
    rgba with_palette = convert_one(shade, 3, 0, lut.get());
    EXPECT_EQ(modelled.r, with_palette.r);
    EXPECT_EQ(modelled.g, with_palette.g);
    EXPECT_EQ(modelled.b, with_palette.b);
    // The conversion rows above show palette 3 turning this shade into 255 when no model runs, so
    // another value here means that the palette found nothing to replace.
    EXPECT_NE(with_palette.r, 255);
}

TEST(ScreenColor, FastPathHandlesWidthsThatAreNotAMultipleOfFour) {
    // Width 7 is one group of four and three pixels over, on each of three rows.
    std::vector<uint32_t> src(7 * 3);
    // Red becomes i, green 2i and blue 3i, at most 20, 40 and 60, so no channel carries into the
    // next and a missed swap shows from i = 1 on.
    for (size_t i = 0; i < src.size(); ++i) src[i] = 0xFF000000u | (uint32_t)(i * 0x010203);
    std::vector<uint32_t> up, buf;
    video_convert_pixels(nullptr, src.data(), 7, 3, 0, 0, up, buf);
    ASSERT_GE(up.size(), src.size());
    for (size_t i = 0; i < src.size(); ++i) {
        rgba p = unpack(up[i]);
        EXPECT_EQ(p.r, int((src[i] >> 16) & 0xFF)) << i;
        EXPECT_EQ(p.b, int(src[i] & 0xFF)) << i;
    }
}
