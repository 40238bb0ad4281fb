// Custom borders and the Super Game Boy border: loading, the textures and
// the per-game SGB border cache.
//
// Textures are made with the unsized GL_RGBA format: OpenGL ES 2.0 takes
// nothing else for 8-bit RGBA, so the borders show on the 2.0 fallback too.
#include "frontend/borders.h"

#include <GLES2/gl2.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "devices/sgb.h"
#include "frontend/frame_driver.h"
#include "frontend/paths.h"
#include "frontend/platform.h"
#include "frontend/prefs.h"
#include "frontend/shared/bounded_file.h"
#include "frontend/video.h"

namespace {

// The two halves are independent of each other. A texture name of 0 means none, and custom_name is
// set and cleared together with custom_texture.
struct border_state {
    // Custom border.
    GLuint custom_texture = 0;
    std::string custom_name;  // the file it was loaded from
    // Held until a load runs with borders enabled, a non-empty list and no custom texture; that
    // load consumes it whether or not the name is found.
    std::string pending;
    int selected = 0;
    // Super Game Boy border.
    GLuint sgb_texture = 0;
    // Filled by rendering and not by the cache loader, which uploads the decoded PNG directly.
    std::vector<uint32_t> sgb_pixels;  // 256 x 224, bytes R, G, B, A
    uint32_t sgb_revision = 0;        // last rendered
    // True while the texture shows the cache file. It makes the refresh render the cartridge's
    // border even at an equal revision, and keeps the texture while no such border is ready.
    bool cache_loaded = false;
};
border_state g_border;

constexpr size_t BORDER_PIXELS = size_t(BORDER_WIDTH) * BORDER_HEIGHT;
const uint8_t k_png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Has three outcomes: ok, failed with a reason, or neither flag set. The last means the header was
// readable but the picture has another size, which width and height then report.
struct decoded_png {
    bool ok = false;       // 256 x 224 pixels in `rgba`
    bool failed = false;   // no picture: `reason` says why
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    std::string reason;
};

decoded_png failure(const char* reason) {
    decoded_png out;
    out.failed = true;
    out.reason = reason && *reason ? reason : "unknown";
    return out;
}

// A PNG file as 4-channel pixels. The size is read from the header first, so
// a picture of another size is refused without decoding it.
decoded_png read_png(const std::string& path) {
    int size = 0;
    std::unique_ptr<uint8_t, decltype(&std::free)> data(platform_read_file(path.c_str(), &size, FILE_BOUND_IMAGE), &std::free);
    if (!data) return failure("can't read the file");
    // stb_image also decodes other formats, so the signature check is what limits borders to PNG.
    // The size is compared first so that memcmp can't read past a short file.
    if (size < int(sizeof k_png_signature) || std::memcmp(data.get(), k_png_signature, sizeof k_png_signature) != 0)
        return failure("not a PNG file");
    decoded_png out;
    int channels = 0;
    if (!stbi_info_from_memory(data.get(), size, &out.width, &out.height, &channels))
        return failure(stbi_failure_reason());
    if (out.width != BORDER_WIDTH || out.height != BORDER_HEIGHT) return out;
    int w = 0, h = 0;
    // The final 4 asks for four channels whatever the file holds, so the result is 256 x 224 x 4 =
    // 229376 bytes; `channels` merely receives the file's own count.
    stbi_uc* pixels = stbi_load_from_memory(data.get(), size, &w, &h, &channels, 4);
    if (!pixels) return failure(stbi_failure_reason());
    out.rgba.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
    stbi_image_free(pixels);
    out.ok = w == BORDER_WIDTH && h == BORDER_HEIGHT;
    return out;
}

// A null pointer allocates the storage without contents, for a later upload(). 224 is no power of
// two, and OpenGL ES 2.0 samples such a texture only with clamped edges and a filter without
// mipmaps; the default settings would leave it incomplete.
GLuint make_texture(const void* rgba) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, BORDER_WIDTH, BORDER_HEIGHT, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

void upload(GLuint texture, const void* rgba) {
    glBindTexture(GL_TEXTURE_2D, texture);
    // A row is 256 x 4 = 1024 bytes, so an alignment of 4 expects no padding between rows.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, BORDER_WIDTH, BORDER_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Without a GL context the name is dropped with no GL call. It becomes 0 in both cases, so a
// second release does nothing.
void delete_texture(GLuint& texture) {
    if (texture && platform_gl_context()) glDeleteTextures(1, &texture);
    texture = 0;
}

// The rendered border as the game's cache file, through a temporary file and
// a rename so that a reader never finds half a picture.
void write_cache(uint32_t revision) {
    const std::string path = video_border_cache_path();
    if (path.empty() || g_border.sgb_pixels.size() != BORDER_PIXELS) return;
    std::error_code ec;
    // With the error code overload a failure here doesn't throw; the write below then fails and no
    // line is printed.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (video_write_png_file(path.c_str(), g_border.sgb_pixels.data(), BORDER_WIDTH, BORDER_HEIGHT, 4))
        std::fprintf(stderr, "[SGB] Saved cart border cache (rev %u): %s\n", revision, path.c_str());
}

}  // namespace

// `rgba` may be null to just test a file. It is left untouched on failure, and on success takes
// over the decoded pixels without a copy.
bool video_read_custom_border(const std::string& path, std::vector<uint8_t>* rgba) {
    decoded_png png = read_png(path);
    if (png.failed) {
        std::fprintf(stderr, "[BORDER] stbi_load failed for %s: %s\n", path.c_str(), png.reason.c_str());
        return false;
    }
    if (!png.ok) {
        std::fprintf(stderr, "[BORDER] %s is %dx%d, expected %dx%d - skipping\n", path.c_str(), png.width,
                     png.height, int(BORDER_WIDTH), int(BORDER_HEIGHT));
        return false;
    }
    if (rgba) *rgba = std::move(png.rgba);
    return true;
}

int video_load_custom_border() {
    border_state& b = g_border;
    const std::vector<std::string>& list = platform_border_list();
    if (!g_prefs.border_enabled || list.empty()) {
        video_release_custom_border();
    } else {
        // A pending name that isn't in the list leaves the selection as it was. It is cleared
        // anyway, so it can't override a choice made later.
        if (!b.pending.empty() && !b.custom_texture) {
            for (size_t i = 0; i < list.size(); ++i)
                if (list[i] == b.pending) b.selected = int(i);
            b.pending.clear();
        }
        if (b.selected < 0 || b.selected >= int(list.size())) b.selected = 0;
        const std::string& name = list[size_t(b.selected)];
        // custom_name is set only after a successful load, so an entry that is already showing
        // isn't read again, while one that failed is tried again on the next call.
        if (name != b.custom_name) {
            // The old texture goes before the new file is read, so a bad file leaves no border
            // rather than the previous one under a new selection.
            video_release_custom_border();
            std::vector<uint8_t> rgba;
            if (platform_gl_context() && !platform_border_dir().empty() &&
                video_read_custom_border(platform_border_dir() + "/" + name, &rgba)) {
                b.custom_texture = make_texture(rgba.data());
                b.custom_name = name;
                g_prefs.border_file = name;
            }
        }
    }
    video_apply_window_scale();
    return b.custom_texture ? 1 : 0;
}

void video_release_custom_border() {
    delete_texture(g_border.custom_texture);
    g_border.custom_name.clear();
}

unsigned video_custom_border_texture() { return g_border.custom_texture; }
const std::string& video_custom_border_name() { return g_border.custom_name; }
void video_set_pending_border(const char* name) { g_border.pending = name ? name : ""; }
const std::string& video_pending_border() { return g_border.pending; }
int video_border_selected() { return g_border.selected; }

// The preference border_file isn't changed here but in the load, once the picture has proved good.
void video_select_border(int index) {
    if (index < 0 || index >= int(platform_border_list().size())) return;
    g_border.selected = index;
    video_load_custom_border();
}

std::string video_border_cache_path() {
    const char* id = prefs_game_identifier();
    if (!id || !*id) return {};
    char path[PLATFORM_DIR_MAX + 1];
    platform_state_path(("sgb_borders/" + platform_safe_file_name(id) + ".png").c_str(), path, sizeof path);
    return path;
}

void video_refresh_sgb_border() {
    if (!platform_gl_context()) return;
    border_state& b = g_border;
    gb_context* ctx = active_context;
    if (!ctx) {
        video_release_sgb_border();
        return;
    }
    if (ctx->sgb && sgb_border_ready(ctx->sgb)) {
        const uint32_t revision = sgb_border_revision(ctx->sgb);
        // The texture test covers the first render, when the stored revision may happen to equal
        // the cartridge's; the cache test lets the real border replace the cached picture.
        if (revision == b.sgb_revision && b.sgb_texture && !b.cache_loaded) return;
        b.sgb_pixels.assign(BORDER_PIXELS, 0);
        // A failed render leaves the texture and the stored revision alone, so the next frame
        // tries again.
        if (!sgb_render_border(ctx->sgb, b.sgb_pixels.data())) return;
        const bool created = !b.sgb_texture;
        if (created) b.sgb_texture = make_texture(nullptr);
        upload(b.sgb_texture, b.sgb_pixels.data());
        b.sgb_revision = revision;
        b.cache_loaded = false;
        write_cache(revision);
        // Later revisions reuse a texture of the same size, so the window is fitted only when the
        // border first appears.
        if (created && g_prefs.sgb_cart_border) video_apply_window_scale();  // the screen grows to 256 x 224
    } else if (b.sgb_texture && !b.cache_loaded) {
        // This texture was rendered from a border that is no longer ready. One from the cache is
        // spared by the condition above, since it is meant to show before the cartridge has sent
        // anything.
        video_release_sgb_border();
        video_apply_window_scale();
    }
}

// Resetting the revision and the flag along with the texture makes the next ready border render
// from scratch.
void video_release_sgb_border() {
    border_state& b = g_border;
    delete_texture(b.sgb_texture);
    b.cache_loaded = false;
    b.sgb_revision = 0;
    b.sgb_pixels.clear();
}

unsigned video_sgb_border_texture() { return g_border.sgb_texture; }
bool video_sgb_border_from_cache() { return g_border.cache_loaded; }

bool video_load_sgb_border_cache() {
    border_state& b = g_border;
    // Cleared before the early returns, so a texture already in place stops counting as cached
    // when this game has no usable file, and the next refresh may release it.
    b.cache_loaded = false;
    const std::string path = video_border_cache_path();
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return false;
    // A cache that is no good 256 x 224 PNG is passed over without a word:
    // the cartridge sends its border again.
    const decoded_png png = read_png(path);
    if (!png.ok || !platform_gl_context()) return false;
    // An existing texture is overwritten in place; its size is the same, so the window needs no
    // change then.
    const bool created = !b.sgb_texture;
    if (created) b.sgb_texture = make_texture(png.rgba.data());
    else upload(b.sgb_texture, png.rgba.data());
    b.cache_loaded = true;
    std::fprintf(stderr, "[SGB] Loaded cart border cache: %s\n", path.c_str());
    // As when the cartridge's border first arrives: the screen grows to
    // 256 x 224, so the window and the viewport follow.
    if (created && g_prefs.sgb_cart_border) video_apply_window_scale();
    return true;
}
