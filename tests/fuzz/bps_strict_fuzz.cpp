// The three-category loader's strict BPS reader on a fixed image: a patch
// gives an image of the same size whose CRC its footer promised, or fails
// with one of the reader's nine texts and leaves the image as it was.
#include "frontend/shared/bps_patch.h"
#include "fuzz_support.h"
#include "modloader/bps_strict.h"
#include "startup/bps_encoder.h"

namespace {

const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> img = [] {
        std::vector<uint8_t> v(512);
        for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 3 + (i >> 4));
        return v;
    }();
    return img;
}

uint32_t u32le(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool is_reader_text(const std::string& e) {
    static const char* const texts[] = {
        "Invalid BPS header",
        "BPS patch is corrupt (CRC mismatch)",
        "Truncated BPS file",
        "BPS patch does not match this ROM (source mismatch)",
        "BPS target too large",
        "Out of memory",
        "BPS patch is corrupt or does not match this ROM",
        "BPS result CRC mismatch",
        "The patch changes the ROM size (not supported)",
    };
    for (const char* t : texts)
        if (e == t) return true;
    return false;
}

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    const std::vector<uint8_t>& src = image();
    std::vector<uint8_t> target = src;
    target[10] = 0xEE;
    for (size_t i = 300; i < 310; ++i) target[i] = target[i - 1];
    bps_writer w(src.size(), target.size(), "meta");
    w.source_read(10);
    w.target_read({0xEE});
    w.source_copy(289, 11);
    w.target_copy(10, 299);  // distance 1: repeats the byte before
    w.source_copy(202, 10);
    return {w.finish(src, target), bps_writer::replace_all(src, std::vector<uint8_t>(src.rbegin(), src.rend()))};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> patch(data, data + size);
    std::vector<uint8_t> img = image();
    std::string error;
    if (bps_strict::apply(patch, &img, &error)) {
        FUZZ_CHECK(size >= 19 && img.size() == image().size());
        FUZZ_CHECK(bps_crc32(img.data(), img.size()) == u32le(data + size - 8));
    } else {
        FUZZ_CHECK(img == image());
        FUZZ_CHECK(is_reader_text(error));
    }
    return 0;
}
