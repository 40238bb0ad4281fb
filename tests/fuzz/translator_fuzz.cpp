// The translator's code discovery, region forming and self-check on an image
// of any content: whatever code it finds, the translation it forms passes
// its own consistency checks.
#include "support/cart_builder.h"
#include "fuzz_support.h"
#include "tools/translator/translator.h"

std::vector<fuzz_input> fuzz_seeds() {
    std::vector<fuzz_input> seeds = {
        // Calls, conditional jumps, RST and a bank switch into banked code.
        cart::builder(0x10000)
            .type(0x01)
            .number_banks()
            .code(0x150, {0xCD, 0x60, 0x01, 0x20, 0xFB, 0xC7, 0x3E, 0x02, 0xEA, 0x00, 0x20, 0xC3, 0x00, 0x40})
            .code(0x160, {0x3C, 0xFE, 0x10, 0xC0, 0xC9})
            .code(0x8000, {0x00, 0x18, 0xFD})
            .build(),
        // A jump table through JP (HL) and code that runs off into data.
        cart::builder()
            .code(0x150, {0x21, 0x58, 0x01, 0x7E, 0x23, 0x66, 0x6F, 0xE9, 0x5A, 0x01, 0xD3, 0xFC, 0xCB, 0x37})
            .build(),
    };
    fuzz_add_file_seed(seeds, KESTREL_DEMO_CART);
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 0x150) return 0;  // the translator refuses images without a header
    translator::image img;
    img.bytes.assign(data, data + size);
    translator::translation t;
    t.img = &img;
    translator::discover(t);
    translator::form_regions(t);
    const std::vector<std::string> problems = translator::self_check(t);
    for (const std::string& p : problems) std::fprintf(stderr, "translator: %s\n", p.c_str());
    FUZZ_CHECK(problems.empty());
    return 0;
}
