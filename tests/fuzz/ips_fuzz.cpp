// IPS patches of the mod loaders on a fixed image: plain and run-length
// records, a truncating size after "EOF", records past the image's end. A
// patch either applies and keeps the image's size, or fails with a text and
// leaves the image as it was.
#include "fuzz_support.h"
#include "modloader/loader.h"

namespace {

const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> rom = [] {
        std::vector<uint8_t> v(0x8000);
        for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i ^ (i >> 8));
        return v;
    }();
    return rom;
}

void put24(fuzz_input& p, uint32_t v) { p.insert(p.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
void put16(fuzz_input& p, uint32_t v) { p.insert(p.end(), {uint8_t(v >> 8), uint8_t(v)}); }

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    fuzz_input plain = fuzz_bytes("PATCH");
    put24(plain, 0x200);
    put16(plain, 3);
    plain.insert(plain.end(), {1, 2, 3});
    put24(plain, 0x7FFE);
    put16(plain, 2);
    plain.insert(plain.end(), {9, 9});
    plain.insert(plain.end(), {'E', 'O', 'F'});
    fuzz_input rle = fuzz_bytes("PATCH");
    put24(rle, 0x1000);
    put16(rle, 0);  // run-length: a count and one byte
    put16(rle, 0x40);
    rle.push_back(0xAA);
    rle.insert(rle.end(), {'E', 'O', 'F'});
    put24(rle, 0x8000);  // the size after EOF
    return {plain, rle};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> patched = image();
    std::string error;
    const std::vector<uint8_t> patch(data, data + size);
    for (const modloader_build* build : {&modloader_basic_build, &modloader_full_build}) {
        if (ips_apply(*build, patch, &patched, &error)) {
            FUZZ_CHECK(patched.size() == image().size());
        } else {
            FUZZ_CHECK(!error.empty());
            FUZZ_CHECK(patched == image());
        }
        patched = image();
    }
    return 0;
}
