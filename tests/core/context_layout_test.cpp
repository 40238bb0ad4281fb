/*
 * Pins the pair layout: c sits directly below b in memory.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/gb_context.h"

TEST(ContextLayout, RegisterPairsAreLittleEndian) {
    gb_context ctx{};
    ctx.b = 0x12;
    ctx.c = 0x34;
    uint16_t bc;
    std::memcpy(&bc, &ctx.c, 2);
    EXPECT_EQ(bc, 0x1234);
}
