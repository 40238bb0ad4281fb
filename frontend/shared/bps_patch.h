// Applying a BPS patch ("BPS1", variable-length numbers, the four actions
// SourceRead, TargetRead, SourceCopy and TargetCopy, a footer of three
// CRC-32 values) to a source image in memory. Pure function over buffers.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest target image a patch may declare; a larger declared size is
// refused before anything is allocated.
enum : uint64_t { BPS_TARGET_MAX = 64u << 20 };

// The IEEE 802.3 CRC-32 (reflected polynomial 0xEDB88320).
uint32_t bps_crc32(const uint8_t* data, size_t length);

// One variable-length number starting at *pos, not reading at or past `end`.
// False when it runs past the end or does not fit in 64 bits.
bool bps_read_number(const uint8_t* data, size_t end, size_t* pos, uint64_t* value);

// 0 on success: *out_target is a new malloc'd buffer of *out_size bytes (the
// caller frees it). 1 on failure: *out_target null, *out_size 0 and one
// message in `error` (cut to error_size). With a null out_target or
// out_size the result is 1 and nothing is written.
int gb_bps_apply(const uint8_t* patch, size_t patch_size, const uint8_t* source, size_t source_size,
                 uint8_t** out_target, size_t* out_size, char* error, size_t error_size);
