// The three-category build's own BPS reader. Stricter than the shared
// applier: the patch's own CRC is checked before any number is trusted,
// numbers have at most nine bytes, every number and literal must end before
// the footer, and the result must keep the image's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The shared applier exports bps_read_number too; this one keeps to its own
// namespace.
namespace bps_strict {

// Largest target a patch may declare; refused before anything is allocated.
enum : uint64_t { TARGET_MAX = 0x4000000 };

// One number at *pos, read no further than `end`; *pos moves past every byte
// read. False when `end` comes first or the ninth byte does not end it.
bool bps_read_number(const uint8_t* data, size_t end, size_t* pos, uint64_t* value);

// Applies the patch to the image (the source). False with one of the
// reader's texts in `error`; the image is then unchanged.
bool apply(const std::vector<uint8_t>& patch, std::vector<uint8_t>* image, std::string* error);

}  // namespace bps_strict
