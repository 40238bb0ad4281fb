// SHA-256 of a whole image, for the digest a translated program expects.
#include "frontend/shared/gb_sha256.h"
#include "tools/translator/translator.h"

namespace translator {

std::string sha256_hex(const std::vector<uint8_t>& data) {
    char hex[65];
    gb_sha256_hex(data.data(), data.size(), hex);
    return hex;
}

}  // namespace translator
