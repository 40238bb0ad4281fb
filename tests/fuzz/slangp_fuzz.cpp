// .slangp presets: the root file is the input, and it may reference a fixed
// base preset beside it (or itself, or anything else). A preset that loads
// is saved and the saved file read again; a failure always says why.
//
// The saved file does not always read back as the same preset yet (a name
// holding the ";" that separates the name lists, a key that the reader takes
// for a comment or a texture), so that is not checked here.
#include "fuzz_support.h"
#include "shaders/slang_preset.h"

namespace {

const std::string& folder() {
    static const std::string& dir = [] () -> const std::string& {
        const std::string base =
            "shaders = 2\nshader0 = ../shaders/first.slang\nfilter_linear0 = true\nshader1 = second.slang\n"
            "scale_type1 = viewport\nscale1 = 2.0\nwrap_mode1 = clamp_to_edge\ntextures = \"lut;mask\"\n"
            "lut = lut.png\nlut_linear = true\nmask = textures/mask.png\nmask_mipmap = false\n"
            "parameters = \"gamma;warp\"\ngamma = 2.2\nwarp = 0.1\n";
        fuzz_write_file(fuzz_scratch_dir() + "base.slangp", reinterpret_cast<const uint8_t*>(base.data()),
                        base.size());
        return fuzz_scratch_dir();
    }();
    return dir;
}

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    return {fuzz_bytes("#reference \"base.slangp\"\ngamma = 1.5\n"),
            fuzz_bytes("#reference base.slangp\nshaders = 1\nshader0 = b.slang\nfilter_linear0 = true\nwarp = 2\n"),
            fuzz_bytes("shaders = 3;\nshader0 = a.slang\nshader2 = \"c d.slang\"\nalias2 = Third\n"
                       "frame_count_mod2 = 4\nsrgb_framebuffer0 = true\nscale_type_x0 = absolute\nscale_x0 = 320\n"),
            fuzz_bytes("#reference root.slangp\nshaders = 1\nshader0 = loop.slang\n")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string root = folder() + "root.slangp", saved = folder() + "saved.slangp";
    fuzz_write_file(root, data, size);
    slang_preset preset;
    std::string error;
    if (!slang_preset_load(root, &preset, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    if (!slang_preset_save(saved, preset, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    slang_preset again;
    error.clear();
    FUZZ_CHECK(slang_preset_load(saved, &again, &error) || !error.empty());
    return 0;
}
