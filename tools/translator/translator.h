// The translator: finds the code of a cartridge image, forms regions and
// emits them as generated guest code (page dispatchers, entry and region
// functions, the page table) with a manifest of the dispatch relation.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/translator/opcodes.h"

namespace translator {

// A guest code location: the ROM bank that code was compiled for and the
// address. Bank 0 covers 0x0000-0x3FFF and the high-RAM routine.
struct location {
    uint8_t bank = 0;
    uint16_t addr = 0;
    friend auto operator<=>(const location&, const location&) = default;
};

struct image {
    std::vector<uint8_t> bytes;
    unsigned bank_count() const { return static_cast<unsigned>((bytes.size() + 0x3FFF) / 0x4000); }
    uint8_t cart_type() const { return bytes.size() > 0x147 ? bytes[0x147] : 0; }
    bool has_mapper() const { return cart_type() != 0x00 && cart_type() != 0x08 && cart_type() != 0x09; }
    bool is_mbc2() const { return cart_type() == 0x05 || cart_type() == 0x06; }
    bool is_mbc1() const { return cart_type() >= 0x01 && cart_type() <= 0x03; }
    bool is_mbc5() const { return cart_type() >= 0x19 && cart_type() <= 0x1E; }
    // Bytes of the window from `addr` to its end, for the bank mapped there.
    const uint8_t* window(location at, size_t* avail) const;
};

// Why an instruction start was not compiled.
enum class untranslated_reason : uint8_t { unused_opcode, crosses_window };

// Why translated code leaves for an address whose code the translation does
// not know, so that it runs in the interpreter unless a seed names it.
enum class exit_reason : uint8_t {
    computed_target,  // JP (HL), a pushed address or a routine's computed jump: no table or constant found
    ram_code,         // a jump or call into RAM (other than the high-RAM OAM-DMA routine)
    unknown_bank,     // bank-0 code enters the switchable window and the bank there is not known
    window_switched,  // banked code stores to the bank register and goes on in a bank not known
};
const char* exit_reason_name(exit_reason r);

struct decoded {
    instruction ins;
    bool translated = true;
    untranslated_reason reason = untranslated_reason::unused_opcode;
    // Banked code that stored to a fixed address of the mapper's bank
    // registers: the block ends after this instruction.
    bool ends_block_on_bank_write = false;
};

struct region {
    uint8_t bank = 0;
    std::vector<uint16_t> addrs;  // instruction starts, ascending; addrs[0] names the region
    std::string name() const;
};

struct options {
    std::string name = "game";           // translation name: C++ namespace kt_<name>
    std::vector<location> seeds;         // extra roots
    size_t region_instructions = 384;    // soft size of a region
    unsigned shards = 8;                 // generated source files for regions
    bool empty = false;                  // every page falls back
    bool header_config = false;          // game layer: configuration from the header
    bool install = false;                // make this translation the program's active one
    std::string game_sha256;             // digest of the game's own image (may be empty)
};

struct translation {
    const image* img = nullptr;
    options opts;
    std::map<location, decoded> code;    // every instruction start found
    std::set<location> labels;           // jump/call targets, vectors, return addresses, seeds
    std::set<location> return_addresses;
    std::vector<region> regions;
    std::map<location, size_t> region_of;  // instruction start -> index into regions
    std::map<location, location> relation; // dispatcher entry -> entry function location
    std::map<location, exit_reason> exits; // translated instructions that leave for code not found
    // Entries found by following tables, inline parameters and computed
    // jumps, each checked by decoding before it was accepted.
    std::set<location> found_by_dataflow;
};

// Reads "bank 0xADDR count" lines (comments start with '#'); bad lines are skipped.
std::vector<location> parse_seeds(const std::string& text);

// Finds code from the entry point, the RST and interrupt vectors and the
// seeds: direct transfers, constant bank switches, and the targets that
// jump tables, inline parameters after calls and computed jumps reach.
void discover(translation& t);
// Forms regions and the dispatch relation.
void form_regions(translation& t);
// Problems found by the consistency checks; empty when the translation is sound.
std::vector<std::string> self_check(const translation& t);

// Whether a transfer from code of `from_bank` to `target` has an entry fixed
// at translation time, and that entry's location.
bool fixed_target(const translation& t, uint8_t from_bank, uint16_t target, location* out);

// Generated files: name -> contents.
std::map<std::string, std::string> emit(const translation& t);

// The header title (0x134-0x142) up to its first byte outside 0x20-0x7E.
std::string header_title(const image& img);
// The save identifier of an image that is not the game's own: its header
// title with every byte but a letter or digit made '_', then '_' and the
// global checksum (0x14E-0x14F) in four hexadecimal digits. "game" stands in
// for an empty title. Always a safe file name.
std::string image_save_identifier(const image& img);

// SHA-256 of the image as 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::vector<uint8_t>& data);

// ROM bytes at a file offset of the image.
struct code_span {
    uint32_t offset = 0;
    uint32_t length = 0;
};

// For every region (by index), the byte ranges its translated instructions
// were decoded from, operands included, merged and ascending. Untranslated
// sites add nothing: they run the interpreter whatever their bytes are.
std::vector<std::vector<code_span>> region_spans(const translation& t);
// The fingerprint of a region's ranges in `img`, as the runtime computes it
// (guest/code_fingerprints.h).
uint64_t region_fingerprint(const image& img, const std::vector<code_span>& spans);
// The test at the head of region function `index`: when the loaded image
// changed the region's bytes, it runs as an untranslated site.
std::string region_guard(const translation& t, size_t index);
// The generated file with the fingerprint table `code_fingerprints`.
std::string fingerprints_file(const translation& t, const std::string& header, const std::string& ns);

std::string entry_name(location at);
std::string region_name(location at);

}  // namespace translator
