// The ROM bytes each region was translated from, and the table of their
// fingerprints that the generated code carries instead of the bytes: the
// program compares it with the image it is started on and runs every region
// whose bytes that image changed in the interpreter.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "guest/code_fingerprints.h"
#include "tools/translator/translator.h"

namespace translator {

namespace {

// The file offset of a code location (the window of its bank).
uint32_t file_offset(location at) {
    if (at.addr < 0x4000) return at.addr;
    return static_cast<uint32_t>(at.bank) * 0x4000 + (at.addr - 0x4000u);
}

}  // namespace

std::vector<std::vector<code_span>> region_spans(const translation& t) {
    std::vector<std::vector<code_span>> out(t.regions.size());
    for (size_t i = 0; i < t.regions.size(); ++i) {
        const region& r = t.regions[i];
        std::vector<code_span> ranges;
        for (uint16_t a : r.addrs) {
            const decoded& d = t.code.at({r.bank, a});
            // An untranslated site runs the interpreter whatever its bytes are.
            if (!d.translated) continue;
            ranges.push_back({file_offset({r.bank, a}), d.ins.length});
        }
        // Instructions decoded from the operands of others overlap them:
        // the ranges are merged where they overlap or touch.
        std::sort(ranges.begin(), ranges.end(),
                  [](const code_span& x, const code_span& y) { return x.offset < y.offset; });
        for (const code_span& s : ranges) {
            if (!out[i].empty() && s.offset <= out[i].back().offset + out[i].back().length) {
                code_span& last = out[i].back();
                last.length = std::max(last.length, s.offset + s.length - last.offset);
            } else {
                out[i].push_back(s);
            }
        }
    }
    return out;
}

uint64_t region_fingerprint(const image& img, const std::vector<code_span>& spans) {
    uint64_t h = gb_code_hash_begin(gb_code_cart_type(img.bytes.data(), img.bytes.size()));
    for (const code_span& s : spans) h = gb_code_hash_bytes(h, img.bytes.data() + s.offset, s.length);
    return h;
}

std::string region_guard(const translation& t, size_t index) {
    char buf[320];
    const unsigned bank = t.regions[index].bank;
    std::snprintf(buf, sizeof buf,
                  "    if (kt_region_changed(ctx, &code_fingerprints, %zu)) {\n"
                  "        gb_dispatch_fallback(ctx, 0x%02X, ctx->pc);\n"
                  "        gb_interpret(ctx, ctx->pc);\n"
                  "        return;\n"
                  "    }\n",
                  index, bank);
    return buf;
}

std::string fingerprints_file(const translation& t, const std::string& header, const std::string& ns) {
    const auto spans = region_spans(t);
    std::string out = header + "#include \"guest/guest_runtime.h\"\n#include \"guest/code_fingerprints.h\"\n\n";
    out += "namespace " + ns + " {\n\n";
    out += "extern const gb_page_table page_table;\n\n";
    out += "// For every region function, by its index: the ROM byte ranges its\n"
           "// instructions were decoded from and the hash of those bytes.\n";
    char buf[96];
    size_t total = 0;
    for (const auto& s : spans) total += s.size();
    if (total) {
        out += "static const gb_code_span spans[] = {\n";
        for (const auto& list : spans)
            for (const code_span& s : list) {
                std::snprintf(buf, sizeof buf, "    {0x%06X, %u},\n", s.offset, s.length);
                out += buf;
            }
        out += "};\n\n";
    }
    out += "static const gb_code_region regions[] = {\n";
    size_t first = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        std::snprintf(buf, sizeof buf, "    {%zu, %zu, 0x%016" PRIX64 "ull},  // %s\n", first, spans[i].size(),
                      region_fingerprint(*t.img, spans[i]), t.regions[i].name().c_str());
        out += buf;
        first += spans[i].size();
    }
    std::snprintf(buf, sizeof buf, "    {%zu, 0, 0x%016" PRIX64 "ull},  // end\n};\n\n", total,
                  GB_CODE_FINGERPRINT_END);
    out += buf;
    std::snprintf(buf, sizeof buf, "extern const gb_code_fingerprints code_fingerprints = {\n    %u, %zu, %zu, %zu,\n",
                  GB_CODE_FINGERPRINT_REVISION, spans.size(), total, t.img->bytes.size());
    out += buf;
    out += "    \"" + sha256_hex(t.img->bytes) + "\",\n    &page_table,\n    " +
           std::string(total ? "spans" : "nullptr") + ",\n    regions,\n};\n\n";
    return out + "}  // namespace " + ns + "\n";
}

}  // namespace translator
