// BPS patches applied to a fixed source image: every action kind, relative
// positions and footers of any shape. A patch either gives exactly the image
// its footer promises or fails with a message and no buffer.
#include <cstring>

#include "startup/bps_encoder.h"
#include "frontend/shared/bps_patch.h"
#include "fuzz_support.h"

namespace {

const std::vector<uint8_t>& source() {
    static const std::vector<uint8_t> s = [] {
        std::vector<uint8_t> v(512);
        for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 7 + (i >> 5));
        return v;
    }();
    return s;
}

uint32_t footer_u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    const std::vector<uint8_t>& src = source();
    std::vector<uint8_t> target(src.begin(), src.begin() + 256);
    target.insert(target.end(), {1, 2, 3, 3, 3, 3, 3, 3});
    target.insert(target.end(), src.begin() + 100, src.begin() + 140);
    bps_writer w(src.size(), target.size(), "seed");
    w.source_read(256);
    w.target_read({1, 2, 3});
    w.target_copy(5, 258);  // distance 1: repeats the 3
    w.source_copy(40, 100);
    std::vector<uint8_t> back(src.rbegin(), src.rend());
    bps_writer reverse(src.size(), 64);
    for (int i = 0; i < 64; ++i) reverse.source_copy(1, i == 0 ? 511 : -2);
    return {w.finish(src, target), bps_writer::replace_all(src, {9, 8, 7}),
            reverse.finish(src, std::vector<uint8_t>(back.begin(), back.begin() + 64))};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    size_t out_size = 1;
    char error[160];
    std::memset(error, 'x', sizeof error);
    const int rc = gb_bps_apply(data, size, source().data(), source().size(), &out, &out_size, error, sizeof error);
    if (rc == 0) {
        FUZZ_CHECK(out != nullptr);
        FUZZ_CHECK(size >= 16 && bps_crc32(out, out_size) == footer_u32(data + size - 8));
    } else {
        FUZZ_CHECK(rc == 1 && out == nullptr && out_size == 0);
        FUZZ_CHECK(std::memchr(error, 0, sizeof error) != nullptr && error[0] != 0);
    }
    std::free(out);
    return 0;
}
