// cartfix <in> <out>: copies a cartridge image and writes its header and
// global checksums.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/cartfix/cart_header.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cartfix <in> <out>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cartfix: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), {});
    // An image shorter than cart::HDR_END is refused before the output is opened, so a failed run
    // of this kind leaves an existing output file as it was.
    if (rom.size() < cart::HDR_END) {
        std::fprintf(stderr, "cartfix: %s is too short for a cartridge header (%zu bytes)\n", argv[1], rom.size());
        return 1;
    }
    cart::fix_checksums(rom.data(), rom.size());
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(rom.data()), std::streamsize(rom.size()));
    // close() flushes what is still buffered and sets the stream's fail state if that fails, so
    // testing `out` before it would miss a late write error.
    out.close();
    if (!out) {
        std::fprintf(stderr, "cartfix: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
