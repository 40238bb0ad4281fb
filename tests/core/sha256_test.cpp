/*
 * Checks SHA-256 in several ways: against known digests, one compression path against the other,
 * and many small updates against a single one. A last test runs the file check on a temporary file
 * that it writes and then removes. The global gb_sha256_instructions selects the compression path,
 * and both tests that change it leave it true, so the other tests don't depend on running order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/shared/gb_sha256.h"

namespace {

std::string hex_of(const std::string& s) {
    // 64 hex digits plus the terminating NUL, which the conversion to std::string on return relies
    // on.
    char out[65];
    gb_sha256_hex(s.data(), s.size(), out);
    return out;
}

}  // namespace

// FIPS 180-4 example messages plus lengths around the padding boundary: 55
// bytes still fit the length in the same block, 56 need a second one.
TEST(Sha256, StandardVectors) {
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // With the processor's SHA instructions (where it has them) and without.
    for (bool instructions : {true, false}) {
        gb_sha256_instructions = instructions;
        for (const auto& c : cases)
            EXPECT_EQ(hex_of(c.message), c.digest) << "length " << c.message.size() << " instructions " << instructions;
    }
    // The loop ends with the flag false, and the global outlives this test.
    gb_sha256_instructions = true;
}

// Both compressions on the same bytes: every length up to a few blocks, and
// an image-sized buffer, of bytes that use every value.
TEST(Sha256, InstructionsAndPortableRoundsAgree) {
    std::string msg(1 << 20, '\0');
    uint32_t x = 12345;
    for (char& ch : msg) {
        // A fixed seed and wrapping 32-bit arithmetic give the same bytes on every run, so a
        // failing length can be reproduced.
        x = x * 1664525u + 1013904223u;
        ch = char(x >> 24);
    }
    std::vector<size_t> lengths;
    // 300 bytes is four full 64-byte blocks plus 44, so every remainder is tried both with and
    // without full blocks before it.
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    lengths.push_back(msg.size());
    for (size_t n : lengths) {
        const std::string part = msg.substr(0, n);
        gb_sha256_instructions = false;
        const std::string portable = hex_of(part);
        gb_sha256_instructions = true;
        ASSERT_EQ(hex_of(part), portable) << "length " << n;
    }
}

TEST(Sha256, UpdatesInPiecesEqualOneUpdate) {
    std::string msg(1000, '\0');
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = char(i * 7 + 3);
    uint8_t whole[32], pieces[32];
    gb_sha256_ctx ctx;
    gb_sha256_init(&ctx);
    gb_sha256_update(&ctx, msg.data(), msg.size());
    gb_sha256_final(&ctx, whole);
    // Starts a second hash in the same context; nothing of the finished one may carry over.
    gb_sha256_init(&ctx);
    // Odd chunk sizes cross block boundaries at every offset.
    size_t at = 0, step = 1;
    while (at < msg.size()) {
        // The last piece is clipped so that the pieces add up to exactly 1000 bytes.
        size_t n = std::min(step, msg.size() - at);
        gb_sha256_update(&ctx, msg.data() + at, n);
        at += n;
        // Gives 1, 4, 13, 40, 24, 73 and so on. The result stays within 1 to 97, so the loop can't
        // stall on a zero step.
        step = step * 3 % 97 + 1;
    }
    gb_sha256_final(&ctx, pieces);
    EXPECT_EQ(0, memcmp(whole, pieces, 32));
}

TEST(Sha256, VerifyFile) {
    auto path = std::filesystem::temp_directory_path() / "kestrel_sha256_verify.bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("abc", f);
    std::fclose(f);
    const char* abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const char* abc_upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

    EXPECT_EQ(gb_sha256_verify_file(path.c_str(), abc, "rom"), 0);
    // The mismatch below prints a warning, which is captured so its text can be checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(gb_sha256_verify_file(path.c_str(), abc_upper, "rom"), 2);  // case matters
    std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("[LAUNCH] WARNING: rom sha256 ba7816bf"), std::string::npos) << warning;
    // Without an expected digest the result is 1 even though the file exists, distinct from 0 for
    // a match and 2 for a mismatch.
    EXPECT_EQ(gb_sha256_verify_file(path.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(gb_sha256_verify_file(path.c_str(), "", nullptr), 1);
    // Removed here so that the last call finds no file at this path.
    std::filesystem::remove(path);

    testing::internal::CaptureStderr();
    EXPECT_EQ(gb_sha256_verify_file(path.c_str(), abc, nullptr), 1);  // missing: nothing to compare
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
