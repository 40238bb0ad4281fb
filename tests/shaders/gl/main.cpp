// The GL tests of shader presets, and their probe child: this program
// started with KESTREL_SHADER_PROBE goes through platform start-up, which
// runs the probe and ends the process with its code, as the game does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "frontend/platform.h"

int main(int argc, char** argv) {
    if (std::getenv("KESTREL_SHADER_PROBE")) {
        platform_init(1);
        std::fprintf(stderr, "start-up came back from a probe\n");
        return 99;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
