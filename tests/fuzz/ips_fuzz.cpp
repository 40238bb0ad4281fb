// IPS patches of the mod loaders on a fixed image, in both builds: a patch
// applies without growing the image, or fails with one of the build's texts
// and leaves the image as it was.
#include <cstring>

#include "fuzz_support.h"
#include "modloader/loader.h"

namespace {

const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> img = [] {
        std::vector<uint8_t> v(1024);
        for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 5 + 1);
        return v;
    }();
    return img;
}

bool is_ips_failure(const modloader_texts& t, const std::string& error) {
    return error == t.invalid_ips_header || error == t.truncated_ips || error == t.size_changed;
}

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    const std::vector<uint8_t> head = {'P', 'A', 'T', 'C', 'H'};
    fuzz_input record = head, run = head, both = head;
    record.insert(record.end(), {0x00, 0x01, 0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC, 'E', 'O', 'F'});
    run.insert(run.end(), {0x00, 0x03, 0xF0, 0x00, 0x00, 0x00, 0x10, 0x77, 'E', 'O', 'F'});
    both.insert(both.end(), {0x00, 0x00, 0x10, 0x00, 0x01, 0x42, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x55, 'E',
                             'O', 'F', 0x00, 0x00, 0x00});
    return {record, run, both};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> patch(data, data + size);
    for (const modloader_build* build : {&modloader_basic_build, &modloader_full_build}) {
        std::vector<uint8_t> img = image();
        std::string error;
        if (ips_apply(*build, patch, &img, &error)) {
            FUZZ_CHECK(img.size() == image().size());
            FUZZ_CHECK(size >= 8 && std::memcmp(data, "PATCH", 5) == 0);
        } else {
            FUZZ_CHECK(img == image());
            FUZZ_CHECK(is_ips_failure(build->texts, error));
        }
    }
    return 0;
}
