// Custom border pictures, the PNG files a player puts in the border folder,
// as the program reads them: a picture is taken only as 256 x 224 pixels of
// four bytes each, and a refused file leaves the caller's pixels as they were.
// The picture decoder itself is compiled in (border_png_decoder.cpp).
#include <stb/stb_image_write.h>

#include "frontend/borders.h"
#include "fuzz_support.h"

namespace {

std::string border_file() { return fuzz_scratch_dir() + "border.png"; }

// A w x h PNG of `channels` channels: a few bands of colour, so that the
// file stays small enough for the fuzzer to change much of it.
fuzz_input png(int w, int h, int channels) {
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * size_t(channels));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i / size_t(channels) / 997) * 40 + i % 3);
    fuzz_input out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* bytes = static_cast<const uint8_t*>(data);
            static_cast<fuzz_input*>(context)->insert(static_cast<fuzz_input*>(context)->end(), bytes, bytes + size);
        },
        &out, w, h, channels, pixels.data(), w * channels);
    return out;
}

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    return {png(BORDER_WIDTH, BORDER_HEIGHT, 4), png(BORDER_WIDTH, BORDER_HEIGHT, 3),
            png(BORDER_WIDTH, BORDER_HEIGHT, 1), png(BORDER_WIDTH, BORDER_HEIGHT, 2), png(8, 8, 4)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_file(border_file(), data, size);
    std::vector<uint8_t> rgba(3, 0xA5);
    if (video_read_custom_border(border_file(), &rgba)) {
        FUZZ_CHECK(rgba.size() == size_t(BORDER_WIDTH) * BORDER_HEIGHT * 4);
    } else {
        FUZZ_CHECK(rgba == std::vector<uint8_t>(3, 0xA5));
    }
    return 0;
}
