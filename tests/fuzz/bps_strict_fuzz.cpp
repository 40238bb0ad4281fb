// The three-category mod loader's own BPS reader on a fixed image. It is the
// stricter of the two: whatever it applies, the shared applier applies to
// the same image too and gives the same bytes; whatever it refuses leaves
// the image as it was, with a text.
#include <cstring>

#include "frontend/shared/bps_patch.h"
#include "fuzz_support.h"
#include "modloader/bps_strict.h"
#include "startup/bps_encoder.h"

namespace {

const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> v = [] {
        std::vector<uint8_t> s(1024);
        for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(i * 13 + (i >> 6));
        return s;
    }();
    return v;
}

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    // The image keeps its size: the strict reader refuses any other.
    const std::vector<uint8_t>& src = image();
    std::vector<uint8_t> target = src;
    target[10] = 0x55;
    target[11] = 0x55;
    target[12] = 0x55;
    std::memcpy(target.data() + 600, src.data() + 100, 50);
    bps_writer w(src.size(), target.size(), "meta");
    w.source_read(10);
    w.target_read({0x55});
    w.target_copy(2, 10);
    w.source_read(587);
    w.source_copy(50, 100);
    w.source_copy(374, 500);  // from 150 on to 650, where the output stands
    return {w.finish(src, target), bps_writer::replace_all(src, std::vector<uint8_t>(src.rbegin(), src.rend()))};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> patch(data, data + size);
    std::vector<uint8_t> strict = image();
    std::string error;
    if (bps_strict::apply(patch, &strict, &error)) {
        FUZZ_CHECK(strict.size() == image().size());
        uint8_t* shared = nullptr;
        size_t shared_size = 0;
        char text[160];
        FUZZ_CHECK(gb_bps_apply(data, size, image().data(), image().size(), &shared, &shared_size, text,
                                sizeof text) == 0);
        FUZZ_CHECK(shared_size == strict.size() && std::memcmp(shared, strict.data(), shared_size) == 0);
        std::free(shared);
    } else {
        FUZZ_CHECK(!error.empty() && strict == image());
    }
    return 0;
}
