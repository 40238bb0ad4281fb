// Scripted input of the unattended runs: the --script file of "frame
// buttons" lines and the --input line of tokens. A script's entries each
// last until the next begins (nothing when the next begins earlier), the
// last for good; neither list outgrows its bound and no token lasts no time.
#include <cstring>

#include "fuzz_support.h"
#include "state/automation.h"

namespace {

std::string script_file() { return fuzz_scratch_dir() + "input.txt"; }

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    return {fuzz_bytes("0 A\n# comment\n60 B\n30 U\r\n\n120 DRST\n4294967295 L\n"),
            fuzz_bytes("F10:A:5, C70224:UB:1000,12:s:3,x:A:1,9:A:0"), fuzz_bytes("100 \n200 AB extra\n")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_file(script_file(), data, size);
    auto_load_script(script_file().c_str());
    const size_t count = auto_event_count();
    const input_event* ev = auto_event_list();
    FUZZ_CHECK(count <= AUTO_MAX_SCRIPT_EVENTS);
    for (size_t i = 0; i < count; ++i) {
        FUZZ_CHECK(ev[i].kind == INPUT_EVENT_FRAME);
        const uint64_t want = i + 1 == count ? 0xFFFFFFFFull
                              : ev[i + 1].start > ev[i].start ? ev[i + 1].start - ev[i].start
                                                              : 0;
        FUZZ_CHECK(ev[i].duration == want);
    }

    const std::string line(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    auto_parse_input_tokens(line.c_str());
    FUZZ_CHECK(auto_event_count() <= AUTO_MAX_EVENTS);
    for (size_t i = 0; i < auto_event_count(); ++i) FUZZ_CHECK(auto_event_list()[i].duration > 0);
    uint8_t directions = 0, buttons = 0;
    for (uint64_t frame : {uint64_t(0), uint64_t(60), uint64_t(1) << 40})
        auto_scripted_masks(frame * 70224, frame, &directions, &buttons);
    return 0;
}
