// IPS records and both BPS readers, each failure with the text of each
// build; the image is never changed by a patch that fails.
#include <unistd.h>

#include "modloader/bps_strict.h"
#include "package.h"
#include "startup/bps_encoder.h"

namespace {

// The image is 1024 bytes of a pattern that steps by 3 modulo 256. Neighbouring bytes differ, so
// data written or copied one place off shows up in a comparison, though the pattern does repeat
// after 256 bytes.
std::vector<uint8_t> small_image() {
    std::vector<uint8_t> img(0x400);
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 3);
    return img;
}

// The two texts are null together or set together, since a patch that one build takes the other
// must take too. For a failing case changed stays empty, because the test then expects the
// untouched image.
struct ips_case {
    const char* what;
    std::vector<uint8_t> patch;
    const char* basic_error;  // null: applies
    const char* full_error;
    std::vector<std::pair<size_t, uint8_t>> changed;  // bytes the patch writes
};

TEST(ModPatch, IpsRecords) {
    const std::vector<uint8_t> H = {'P', 'A', 'T', 'C', 'H'};
    auto with = [&](std::initializer_list<uint8_t> body) {
        std::vector<uint8_t> p = H;
        p.insert(p.end(), body);
        return p;
    };
    // A record is a three-byte big-endian offset, a two-byte length and the data; length 0 marks a
    // run, followed by a two-byte count and one value. In the first case 00 01 00, 00 02, AA BB
    // writes 0x100 and 0x101, then 00 03 FE, 00 00, 00 02, 77 fills 0x3FE and 0x3FF. The size
    // cases sit on the edge of the 0x400 bytes: one byte at 0x3FF fits, two do not, and a run of
    // one at 0x400 is already outside.
    const ips_case cases[] = {
        {"a record and a run", with({0x00, 0x01, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0x00, 0x03, 0xFE, 0x00, 0x00, 0x00,
                                     0x02, 0x77, 'E', 'O', 'F'}),
         nullptr, nullptr, {{0x100, 0xAA}, {0x101, 0xBB}, {0x3FE, 0x77}, {0x3FF, 0x77}}},
        {"a run of length 0 changes nothing and the patch goes on",
         with({0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x55, 0x00, 0x00, 0x20, 0x00, 0x01, 0x66, 'E', 'O', 'F'}),
         nullptr, nullptr, {{0x20, 0x66}}},
        {"bytes after EOF are ignored", with({'E', 'O', 'F', 0x00, 0x00, 0x00, 0xFF, 0xFF}), nullptr, nullptr, {}},
        {"a record that ends at the image's end", with({0x00, 0x03, 0xFF, 0x00, 0x01, 0x12, 'E', 'O', 'F'}), nullptr,
         nullptr, {{0x3FF, 0x12}}},
        {"a record past the image's end", with({0x00, 0x03, 0xFF, 0x00, 0x02, 0x12, 0x34, 'E', 'O', 'F'}),
         "the patch changes the ROM size (not supported)", "The patch changes the ROM size (not supported)", {}},
        {"a run past the image's end", with({0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x01, 0x12, 'E', 'O', 'F'}),
         "the patch changes the ROM size (not supported)", "The patch changes the ROM size (not supported)", {}},
        {"no EOF after the last record", with({0x00, 0x00, 0x10, 0x00, 0x01, 0x12}), "truncated IPS file",
         "Truncated IPS file", {}},
        {"a record head cut short", with({0x00, 0x00, 0x10, 0x00, 0x01, 0x12, 0x00, 0x00, 0x11, 0x00}),
         "truncated IPS file", "Truncated IPS file", {}},
        {"record data cut short", with({0x00, 0x00, 0x10, 0x00, 0x08, 0x12, 0x13}), "truncated IPS file",
         "Truncated IPS file", {}},
        {"a run cut short", with({0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x05}), "truncated IPS file",
         "Truncated IPS file", {}},
        {"no header", {'P', 'A', 'T', 'C', 'X', 'E', 'O', 'F'}, "invalid IPS header", "Invalid IPS header", {}},
        {"shorter than 8 bytes", {'P', 'A', 'T', 'C', 'H', 'E', 'O'}, "invalid IPS header", "Invalid IPS header", {}},
    };
    for (const modloader_build* build : {&modloader_basic_build, &modloader_full_build}) {
        for (const ips_case& c : cases) {
            SCOPED_TRACE(std::string(build->program_name) + ": " + c.what);
            // The image is built anew for each case, so that one patch's writes cannot hide or
            // cause a difference in the next.
            std::vector<uint8_t> image = small_image();
            std::string error;
            const char* want = build == &modloader_basic_build ? c.basic_error : c.full_error;
            EXPECT_EQ(ips_apply(*build, c.patch, &image, &error), want == nullptr);
            // The expected image starts untouched and stays so for a failing case. That matters
            // where an early record is whole: with the EOF missing, the record for 0x10 could be
            // written before the end is missed, and the comparison below would catch it.
            std::vector<uint8_t> expected = small_image();
            if (!want) {
                for (const auto& [at, v] : c.changed) expected[at] = v;
            } else {
                EXPECT_EQ(error, want);
            }
            EXPECT_EQ(image, expected);
        }
    }
}

// The target of good_bps: two bytes changed, then a tail that repeats the
// output from 0x11 on (a TargetCopy reading what it has just written).
std::vector<uint8_t> target_of(const std::vector<uint8_t>& img) {
    std::vector<uint8_t> out = img;
    // Flipping all bits is certain to change the byte whatever the source holds; in small_image
    // 0x30 becomes 0xCF. The source must be longer than 0x201 bytes for the tail below to exist.
    out[0x10] ^= 0xFF;
    out[0x200] = 0x42;
    // The loop must run upwards, as its end reads what its beginning wrote. For 1024 bytes the
    // tail is 511 long but starts only 496 after 0x11, so the last 15 bytes come from 0x201 to
    // 0x20F, inside the tail itself.
    for (size_t i = 0x201; i < out.size(); ++i) out[i] = out[i - 0x201 + 0x11];
    return out;
}

// All four actions.
std::vector<uint8_t> good_bps(const std::vector<uint8_t>& from) {
    // The actions fill the output from front to back without a gap, so their order and lengths are
    // tied to target_of: 0x10 + 1 + 0x1EF + 1 bytes reach 0x201, and the last copy supplies the
    // rest. Change an offset in one function and the other must follow.
    const std::vector<uint8_t> to = target_of(from);
    bps_writer w(from.size(), to.size());
    w.source_read(0x10);
    w.target_read({to[0x10]});
    w.source_copy(0x200 - 0x11, 0x11);
    w.target_read({to[0x200]});
    w.target_copy(to.size() - 0x201, 0x11);
    return w.finish(from, to);
}

// Appends the lowest byte first, the order of a BPS footer: 0x12345678 goes out as 78 56 34 12.
void put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

TEST(ModPatch, BothBpsReadersWithEveryText) {
    const std::vector<uint8_t> img = small_image();
    const std::vector<uint8_t> target = target_of(img);

    // The flip hits literal data and leaves the actions and lengths intact, so the output still
    // gets its full size and just the checksums can tell. One build reports the target's checksum,
    // the other the patch's own.
    auto flipped = good_bps(img);
    flipped[11] ^= 0x01;  // the first TargetRead's byte: "BPS1", four header bytes, two action bytes
    // This patch is consistent in itself and yields 1025 bytes; it is refused just because a patch
    // may not change the image's size.
    bps_writer larger(img.size(), img.size() + 1);
    larger.source_read(img.size());
    larger.target_read({0x99});
    std::vector<uint8_t> grown = img;
    grown.push_back(0x99);
    // The patch claims a huge target but holds one action for a single byte. The expected text is
    // about the size, so the claim has to be judged before memory is taken for the target or
    // missing output is noticed. As no such target exists to be summed, the footer is given by
    // hand with 0 for its checksum.
    auto huge = [&](uint64_t size) {
        bps_writer w(img.size(), size);
        w.source_read(1);
        return w.finish_with(bps_crc32(img.data(), img.size()), 0);
    };
    // "BPS1", the source size 1024, then a target size whose nine bytes
    // lack the end bit (a tenth ends it), no metadata, a footer with a wrong
    // source CRC and the right patch CRC.
    std::vector<uint8_t> nine_bytes = {'B', 'P', 'S', '1', 0x00, 0x87, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x80};
    // These two zeros are the source and the target checksum.
    put32(&nine_bytes, 0);
    put32(&nine_bytes, 0);
    // The patch checksum covers everything before it, so it has to come last; it is computed
    // before put32 appends its first byte. Being right, it rules out a mere corrupt-patch answer:
    // one reader gets past the long number to the wrong source checksum, the other stops at the
    // number.
    put32(&nine_bytes, bps_crc32(nine_bytes.data(), nine_bytes.size()));
    // A target copy may overlap its own output, as good_bps does, but it must start behind the
    // write position. Here four bytes are written and the copy starts at 4, where nothing has been
    // produced yet.
    bps_writer at_output(img.size(), img.size());
    at_output.source_read(4);
    at_output.target_copy(img.size() - 4, 4);  // its first byte is the one being written
    // The actions end after 1023 of the promised 1024 bytes.
    bps_writer short_out(img.size(), img.size());
    short_out.source_read(img.size() - 1);
    // The output is an exact copy of the source, so nothing but the 0 given below as target
    // checksum can make this patch fail.
    bps_writer wrong_target(img.size(), img.size());
    wrong_target.source_read(img.size());
    const std::vector<uint8_t> good = good_bps(img);

    struct Case {
        const char* what;
        std::vector<uint8_t> patch;
        const char* basic_error;  // null: applies
        const char* full_error;
    };
    // Eighteen bytes is one less than the smallest possible patch: four of magic, three one-byte
    // numbers and twelve of footer. Changing the magic also spoils the patch checksum, and the
    // expected header text shows that the magic is looked at first.
    const Case cases[] = {
        {"a valid patch", good, nullptr, nullptr},
        {"18 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 18), "truncated patch", "Invalid BPS header"},
        {"no magic", [&] { auto p = good; p[3] = '2'; return p; }(), "not a BPS patch", "Invalid BPS header"},
        {"one byte flipped", flipped, "target CRC mismatch after apply", "BPS patch is corrupt (CRC mismatch)"},
        {"made for another image", good_bps(other_rom()),
         "source ROM size mismatch (expected 65536, got 1024)", "BPS patch does not match this ROM (source mismatch)"},
        {"target above 64 MiB", huge(0x4000001), "target size too large (67108865 bytes, at most 67108864)",
         "BPS target too large"},
        {"a target no allocation could hold", huge(uint64_t(1) << 50),
         "target size too large (1125899906842624 bytes, at most 67108864)", "BPS target too large"},
        {"a nine-byte number without its end bit", nine_bytes, "source ROM CRC mismatch (wrong ROM for this patch)",
         "Truncated BPS file"},
        {"a target copy at the output position", at_output.finish(img, img), "TargetCopy OOB",
         "BPS patch is corrupt or does not match this ROM"},
        {"output left short", short_out.finish(img, img), "incomplete patch output",
         "BPS patch is corrupt or does not match this ROM"},
        {"a wrong target CRC", wrong_target.finish_with(bps_crc32(img.data(), img.size()), 0),
         "target CRC mismatch after apply", "BPS result CRC mismatch"},
        {"a larger target", larger.finish(img, grown), "the patch changes the ROM size (not supported)",
         "The patch changes the ROM size (not supported)"},
    };
    for (const modloader_build* build : {&modloader_basic_build, &modloader_full_build}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(build->program_name) + ": " + c.what);
            std::vector<uint8_t> image = img;
            std::string error;
            const char* want = build == &modloader_basic_build ? c.basic_error : c.full_error;
            EXPECT_EQ(build->apply_bps(*build, c.patch, &image, &error), want == nullptr) << error;
            // A case without an error is compared with target, so a new case that applies must
            // produce that same image or bring its own expected one.
            if (want) {
                EXPECT_EQ(error, want);
                EXPECT_EQ(image, img);
            } else {
                EXPECT_EQ(image, target);
            }
        }
    }
}

TEST(ModPatch, StrictNumbersHaveAtMostNineBytes) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool ok;
        uint64_t value;
        size_t end_pos;
    };
    // A byte carries seven bits and its high bit ends the number; each further byte also adds 128
    // to the power of its index. So 00 80 is 0 + 128, 7F 80 is 127 + 128, and nine bytes ending in
    // 80 give the sum of 2^7, 2^14 and so on up to 2^56.
    const Case cases[] = {
        {{0x80}, true, 0, 1},
        {{0x00, 0x80}, true, 128, 2},
        {{0x7F, 0x80}, true, 255, 2},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0x80}, true, 0x0102040810204080, 9},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0x00}, false, 0, 9},
        {{0x00, 0x00}, false, 0, 2},
        {{}, false, 0, 0},
    };
    for (const Case& c : cases) {
        size_t pos = 0;
        uint64_t v = 0;
        EXPECT_EQ(bps_strict::bps_read_number(c.bytes.data(), c.bytes.size(), &pos, &v), c.ok);
        // The position is checked after a failure too: it stands behind the bytes read, which is 9
        // when the ninth lacks the end bit and 0 for empty input.
        EXPECT_EQ(pos, c.end_pos);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

using ModPatchFiles = loader_test;

TEST_F(ModPatchFiles, PatchFilesByExtension) {
    const std::vector<uint8_t> img = small_image();
    // The same valid IPS data goes into the .ups file, so that one is refused for its extension
    // and not for its contents.
    const std::vector<uint8_t> ips = ips_patch({{0x20, {0x99}}});
    const std::string upper = pkg.put("p/UP.IPS", ips);
    const std::string bps = pkg.put("p/b.Bps", good_bps(img));
    const std::string other = pkg.put("p/x.ups", ips);
    fs::create_directories(pkg / "p/dir.ips");
    // Made a link out of the folder after the scan.
    fs::create_symlink(pkg.put("elsewhere/out.ips", ips), pkg / "p/out.ips");
    // The file is one byte over the size limit, and the expected text is the one for a missing
    // file.
    const std::string big = (pkg / "p/big.ips").string();
    {
        FILE* f = std::fopen(big.c_str(), "wb");
        ASSERT_EQ(ftruncate(fileno(f), off_t(MODLOADER_FILE_MAX) + 1), 0);  // sparse: costs no disk
        std::fclose(f);
    }
    struct Case {
        std::string path;
        const char* error;
    };
    const Case cases[] = {
        {upper, nullptr},
        {bps, nullptr},
        {other, "unknown patch format (use .ips or .bps)"},
        {(pkg / "p/none.ips").string(), "patch not found"},
        {(pkg / "p/dir.ips").string(), "patch not found"},
        {big, "patch not found"},
        {(pkg / "p/out.ips").string(), "patch not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<uint8_t> image = img;
        std::string error;
        // The folder p is passed as the one the patch must lie in. The link p/out.ips leads to a
        // readable patch, yet it is reported as not found because its target is elsewhere.
        EXPECT_EQ(apply_patch(modloader_basic_build, (pkg / "p").string(), c.path, &image, &error), c.error == nullptr);
        if (c.error) {
            EXPECT_EQ(error, c.error);
        }
    }
}

}  // namespace
