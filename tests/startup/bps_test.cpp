// The BPS applier: every action kind, and every refusal with its message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bps_encoder.h"
#include "frontend/shared/bps_patch.h"

namespace {

// Runs hand-built patches through gb_bps_apply and checks the output bytes or the exact refusal
// message. The tests assemble patches with bps_writer or from raw bytes, and run_patch applies
// them to a source and gathers the result code, output, error text and state of the out parameters
// in this struct. The target is filled only on success, and out_cleared says something only about
// a failure.
struct apply_result {
    int rc;
    std::vector<uint8_t> target;
    std::string error;
    bool out_cleared;
};

apply_result run_patch(const std::vector<uint8_t>& patch, const std::vector<uint8_t>& source) {
    // Starts as a junk pointer with a junk size, so a refusal that leaves them alone is noticed.
    // The pointer is never followed, because out is read only after success.
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    size_t size = 12345;
    char error[160] = "";
    int rc = gb_bps_apply(patch.data(), patch.size(), source.data(), source.size(), &out, &size, error, sizeof error);
    apply_result r{rc, {}, error, rc == 0 || (out == nullptr && size == 0)};
    if (rc == 0) {
        r.target.assign(out, out + size);
        // The applier hands over a buffer that the caller must free.
        std::free(out);
    }
    return r;
}

// Sixteen bytes, with the values 0 to 7 at offsets 8 to 15; the copy distances and limits in the
// tests below count on this.
const std::vector<uint8_t> kSource = {'K', 'E', 'S', 'T', 'R', 'E', 'L', '!', 0, 1, 2, 3, 4, 5, 6, 7};

TEST(Bps, Crc32OfKnownText) {
    const std::string text = "123456789";
    // The standard check value for CRC-32 over these nine digits.
    EXPECT_EQ(bps_crc32(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0xCBF43926u);
}

TEST(Bps, AllFourActions) {
    // target: "KEST" (SourceRead) + "ab" (TargetRead) + source[8..11] (SourceCopy)
    // + 3 3 3 3 (TargetCopy at distance 1 repeats the last byte) + "KES" (SourceCopy back)
    std::vector<uint8_t> target = {'K', 'E', 'S', 'T', 'a', 'b', 0, 1, 2, 3, 3, 3, 3, 3, 'K', 'E', 'S'};
    bps_writer w(kSource.size(), target.size(), "<meta/>");
    w.source_read(4);
    w.target_read({'a', 'b'});
    // The source copy position starts at 0 and is moved by the distance: to 8 here, and to 12
    // after the four bytes are copied.
    w.source_copy(4, 8);
    // Ten bytes are written by now, so position 9 holds the final 3. Copying must go byte by byte,
    // because the range reads bytes that this same action has just written.
    w.target_copy(4, 9);  // starts at the last byte written
    // From position 12 the distance -12 leads back to 0, where "KES" begins.
    w.source_copy(3, -12);
    apply_result r = run_patch(w.finish(kSource, target), kSource);
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.target, target);
}

TEST(Bps, WrongPatchChecksumStillApplies) {
    std::vector<uint8_t> target = {9, 9, 9};
    std::vector<uint8_t> patch = bps_writer::replace_all(kSource, target);
    // The last byte belongs to the patch's own CRC. The source and target CRCs still match, and
    // those decide.
    patch.back() ^= 0xFF;
    apply_result r = run_patch(patch, kSource);
    EXPECT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.target, target);
}

// Builds raw patches for header faults that the writer can't express. The zero padding lacks the
// 0x80 end mark, so a number running into it does not end there.
std::vector<uint8_t> with_header(std::initializer_list<uint8_t> header_bytes, size_t pad_to = 16) {
    std::vector<uint8_t> p = {'B', 'P', 'S', '1'};
    p.insert(p.end(), header_bytes);
    while (p.size() < pad_to) p.push_back(0);
    return p;
}

TEST(Bps, Refusals) {
    const std::vector<uint8_t> target = {1, 2, 3, 4};
    // Hands out a fresh writer with a valid action, so each case spoils only the CRC it is about.
    auto good = [&] {
        bps_writer w(kSource.size(), target.size());
        w.target_read(target);
        return w;
    };
    std::vector<uint8_t> corrupt_target_crc = good().finish_with(bps_crc32(kSource.data(), kSource.size()), 0xDEADBEEF);

    bps_writer short_output(kSource.size(), 8);
    short_output.target_read(target);

    bps_writer too_long(kSource.size(), 2);
    too_long.target_read(target);

    // The target is declared as 20 bytes too, so the 16-byte source is the limit that is broken,
    // not the output size.
    bps_writer source_read_oob(kSource.size(), 20);
    source_read_oob.source_read(20);

    bps_writer target_read_oob(kSource.size(), 100);
    target_read_oob.number(((100 - 1) << 2) | 1);  // claims 100 literal bytes, has none

    // Offset 14 plus 4 bytes reaches 18, past the 16 of the source.
    bps_writer source_copy_oob(kSource.size(), 4);
    source_copy_oob.source_copy(4, 14);

    bps_writer source_copy_negative(kSource.size(), 4);
    source_copy_negative.source_copy(4, -1);

    bps_writer target_copy_ahead(kSource.size(), 4);
    target_copy_ahead.target_read({1});
    target_copy_ahead.target_copy(3, 1);  // position 1 is not written yet

    // Position 0 is itself unwritten while the output is empty, so even distance 0 is refused.
    bps_writer target_copy_first(kSource.size(), 4);
    target_copy_first.target_copy(4, 0);

    bps_writer truncated_action(kSource.size(), 4);
    truncated_action.raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // a number wider than 64 bits

    bps_writer truncated_copy(kSource.size(), 4);
    truncated_copy.raw({0x8E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // SourceCopy of 4, then an unreadable distance

    bps_writer truncated_tcopy(kSource.size(), 4);
    truncated_tcopy.target_read({1});
    truncated_tcopy.raw({0x8B, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // TargetCopy of 3, then an unreadable distance

    // One byte over the limit. It needs no actions, as the size is refused before any are read.
    bps_writer too_large(kSource.size(), BPS_TARGET_MAX + 1);

    bps_writer wrong_size(kSource.size() + 1, 4);

    struct Case {
        const char* what;
        std::vector<uint8_t> patch;
        std::string error;
    };
    // The first row has the right magic and a complete header but only 15 bytes, one less than
    // magic and footer need together with nothing in between. The 16-byte rows get past that check
    // and fail at a later one.
    const Case cases[] = {
        {"too short", {'B', 'P', 'S', '1', 0x80, 0x80, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}, "not a BPS patch"},
        {"wrong magic", std::vector<uint8_t>(20, 'X'), "not a BPS patch"},
        {"truncated header number", std::vector<uint8_t>{'B', 'P', 'S', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "bad header"},
        {"16 bytes whose header reaches the footer", with_header({0x80, 0x80, 0x81}), "truncated patch"},
        {"metadata size that would wrap the position",
         with_header({0x80, 0x80, 0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x80}, 40), "truncated patch"},
        {"number wider than 64 bits",
         with_header({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, 40), "bad header"},
        {"source of the wrong size", wrong_size.finish(kSource, target), "source ROM size mismatch (expected 17, got 16)"},
        {"source of the wrong content", good().finish_with(0x12345678, bps_crc32(target.data(), 4)),
         "source ROM CRC mismatch (wrong ROM for this patch)"},
        {"declared target too large", too_large.finish(kSource, target),
         "target size too large (67108865 bytes, at most 67108864)"},
        {"unreadable action number", truncated_action.finish(kSource, target), "bad action"},
        {"output past the declared size", too_long.finish(kSource, target), "output overflow"},
        {"source read past the source", source_read_oob.finish(kSource, target), "source read OOB"},
        {"literal bytes past the actions", target_read_oob.finish(kSource, target), "target read OOB"},
        {"unreadable SourceCopy distance", truncated_copy.finish(kSource, target), "bad SourceCopy"},
        {"source copy past the end", source_copy_oob.finish(kSource, target), "SourceCopy OOB"},
        {"source copy before the start", source_copy_negative.finish(kSource, target), "SourceCopy OOB"},
        {"unreadable TargetCopy distance", truncated_tcopy.finish(kSource, target), "bad TargetCopy"},
        {"target copy of bytes not yet written", target_copy_ahead.finish(kSource, target), "TargetCopy OOB"},
        {"target copy with empty output", target_copy_first.finish(kSource, target), "TargetCopy OOB"},
        {"fewer bytes than declared", short_output.finish(kSource, target), "incomplete patch output"},
        {"corrupt target checksum", corrupt_target_crc, "target CRC mismatch after apply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        apply_result r = run_patch(c.patch, kSource);
        EXPECT_EQ(r.rc, 1);
        // Every refusal returns 1, so only the exact message shows that the intended check fired
        // and not an earlier one.
        EXPECT_EQ(r.error, c.error);
        EXPECT_TRUE(r.out_cleared);
    }
}

TEST(Bps, ActionNumbersAreBoundedByTheWholePatch) {
    // An action number may end in the footer: it is read, and the action
    // then finds its literal bytes missing rather than an unreadable number.
    std::vector<uint8_t> source = {0};
    while (!(bps_crc32(source.data(), 1) & 0x80)) ++source[0];
    // The footer opens with the low byte of the source CRC, and the loop above picked a source for
    // which that byte has the 0x80 end mark. The number is then at most 1 + 128 * 128 = 16385, a
    // length of 4097, so a target of 8192 keeps the output limit from firing first.
    bps_writer w(1, 8192);
    w.raw({0x01});  // a TargetRead whose number ends in the footer's first byte
    apply_result r = run_patch(w.finish(source, {}), source);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.error, "target read OOB");
}

TEST(Bps, MissingOutputsAndShortErrorBuffer) {
    std::vector<uint8_t> patch = bps_writer::replace_all(kSource, {1});
    size_t size = 0;
    uint8_t* out = nullptr;
    // Leaving out either out parameter is an error, and it must be reported without touching the
    // null error buffer.
    EXPECT_EQ(gb_bps_apply(patch.data(), patch.size(), kSource.data(), kSource.size(), nullptr, &size, nullptr, 0), 1);
    EXPECT_EQ(gb_bps_apply(patch.data(), patch.size(), kSource.data(), kSource.size(), &out, nullptr, nullptr, 0), 1);
    char tiny[4];
    std::vector<uint8_t> junk(20, 'X');
    EXPECT_EQ(gb_bps_apply(junk.data(), junk.size(), kSource.data(), kSource.size(), &out, &size, tiny, sizeof tiny), 1);
    // Four bytes hold three characters of "not a BPS patch" and the terminator, so the message is
    // cut short but still ends properly.
    EXPECT_STREQ(tiny, "not");
}

}  // namespace
