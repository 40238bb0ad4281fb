// Writes the synthetic test cartridge and its seed list: make_synthetic_image IMAGE SEEDS
#include <cstdio>

#include "synthetic_image.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    auto rom = synth::build_image();
    auto seeds = synth::build_seeds();
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(rom.data(), 1, rom.size(), f) != rom.size() || std::fclose(f) != 0) return 1;
    f = std::fopen(argv[2], "wb");
    if (!f || std::fwrite(seeds.data(), 1, seeds.size(), f) != seeds.size() || std::fclose(f) != 0) return 1;
    return 0;
}
