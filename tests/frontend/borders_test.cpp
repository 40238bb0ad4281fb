// Reading custom border files without a window: which files give pixels and
// the one "[BORDER]" line each refused file prints. The textures, the SGB
// border and its cache are tested in a real window (window/border_test.cpp).
#include "frontend/borders.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <string>
#include <vector>

#include "startup/temp_state.h"

namespace {

// A w x h picture of `channels` channels whose pixels all differ.
std::vector<uint8_t> picture(int w, int h, int channels) {
    std::vector<uint8_t> p((size_t)w * (size_t)h * (size_t)channels);
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 7 + i / 251);
    return p;
}

void write_png(const std::filesystem::path& path, int w, int h, int channels) {
    const std::vector<uint8_t> p = picture(w, h, channels);
    ASSERT_TRUE(stbi_write_png(path.c_str(), w, h, channels, p.data(), w * channels));
}

}  // namespace

TEST(BorderFiles, OnlyA256By224PngGivesPixels) {
    temp_state dir;
    write_png(dir / "rgba.png", 256, 224, 4);
    write_png(dir / "rgb.png", 256, 224, 3);
    write_png(dir / "grey.png", 256, 224, 1);
    write_png(dir / "big.png", 320, 240, 4);
    const std::vector<uint8_t> whole = read_bytes(dir / "rgba.png");
    write_bytes(dir / "half.png", {whole.begin(), whole.begin() + (std::ptrdiff_t)whole.size() / 2});
    write_bytes(dir / "header_only.png", {whole.begin(), whole.begin() + 33});  // signature and IHDR
    // The same picture as a BMP under a .png name: decodable, but no PNG.
    const std::vector<uint8_t> p = picture(256, 224, 3);
    ASSERT_TRUE(stbi_write_bmp((dir / "bitmap.png").c_str(), 256, 224, 3, p.data()));
    write_text(dir / "text.png", "not a picture\n");

    // `line` follows the path: the size line, or the failed load's reason
    // (stb_image's own for a PNG it cannot decode).
    const std::string size_line = " is 320x240, expected 256x224 - skipping\n";
    struct row {
        const char* file;
        bool ok;
        std::string line;
    } rows[] = {
        {"rgba.png", true, ""},
        {"rgb.png", true, ""},
        {"grey.png", true, ""},
        {"big.png", false, size_line},
        {"half.png", false, ": "},
        {"header_only.png", false, ": "},
        {"bitmap.png", false, ": not a PNG file\n"},
        {"text.png", false, ": not a PNG file\n"},
        {"missing.png", false, ": can't read the file\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string path = (dir / r.file).string();
        std::vector<uint8_t> rgba;
        testing::internal::CaptureStderr();
        EXPECT_EQ(video_read_custom_border(path, &rgba), r.ok);
        const std::string log = testing::internal::GetCapturedStderr();
        if (r.ok) {
            EXPECT_EQ(log, "");
            ASSERT_EQ(rgba.size(), 256u * 224u * 4u);
            continue;
        }
        EXPECT_TRUE(rgba.empty());
        const std::string head = r.line == size_line ? "[BORDER] " : "[BORDER] stbi_load failed for ";
        EXPECT_EQ(log.rfind(head + path + r.line, 0), 0u) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "one line: " << log;
    }
    // Fewer channels are widened with an opaque alpha; four keep their bytes.
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(video_read_custom_border((dir / "rgb.png").string(), &rgba));
    EXPECT_EQ(rgba[3], 255);
    ASSERT_TRUE(video_read_custom_border((dir / "rgba.png").string(), &rgba));
    EXPECT_EQ(rgba, picture(256, 224, 4));
}
