// Built-in screen shaders. Only OpenGL ES 2.0 calls are used, so the set
// works on the 2.0 fallback context as well as on 3.x.
#include "frontend/shaders_builtin.h"

#include <GLES2/gl2.h>
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/paths.h"
#include "frontend/shared/bounded_file.h"

namespace {

// Positions arrive in pixels with y pointing down, so clip.y is negated to suit GL's upward axis.
// In a 640x480 viewport the point (320, 0) first gives (0, -1), then (0, 1), the middle of the top
// edge.
const char* const k_vertex_source = R"(#version 100
attribute vec2 a_pos;
attribute vec2 a_uv;
uniform vec2 u_viewport;
varying vec2 v_uv;
void main() {
    vec2 clip = (a_pos / u_viewport) * 2.0 - 1.0;
    clip.y = -clip.y;
    v_uv = a_uv;
    gl_Position = vec4(clip, 0.0, 1.0);
}
)";

const char* const k_sharp_source = R"(#version 100
precision mediump float;
uniform sampler2D u_tex;
varying vec2 v_uv;
void main() {
    gl_FragColor = texture2D(u_tex, v_uv);
}
)";

const char* const k_smooth_source = R"(#version 100
precision mediump float;
// Same code as "sharp": the only difference is the linear texture filter.
uniform sampler2D u_tex;
varying vec2 v_uv;
void main() {
    gl_FragColor = texture2D(u_tex, v_uv);
}
)";

const char* const k_lcd_source = R"(#version 100
precision mediump float;
uniform sampler2D u_tex;
uniform vec2 u_src_size;
uniform vec2 u_dst_size;
varying vec2 v_uv;
void main() {
    vec3 c = texture2D(u_tex, v_uv).rgb;
    vec2 cell = fract(v_uv * u_src_size);
    vec2 scale = u_dst_size / u_src_size;
    vec2 edge = min(cell, 1.0 - cell) * scale;
    float line = smoothstep(0.0, 1.0, min(edge.x, edge.y));
    c *= mix(0.78, 1.0, line);
    c = mix(c, c * vec3(0.96, 1.00, 0.92), 0.18);
    gl_FragColor = vec4(c, 1.0);
}
)";

// The first three members are filled by position in video_shaders_create, so their order matters.
// A location of -1 means the linked program has no such active variable, and drawing skips it.
struct builtin_shader {
    const char* name;
    const char* source;
    bool nearest;
    GLuint program = 0;
    GLint a_pos = -1, a_uv = -1, u_tex = -1, u_viewport = -1, u_src_size = -1, u_dst_size = -1, u_time = -1;
    // Set by the first build attempt whether it worked or not, so a broken shader is not
    // recompiled on each draw; a reload clears it.
    bool tried = false;
};

std::string info_log(GLuint object, bool is_program) {
    GLint length = 0;
    if (is_program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // GL counts the terminating null in the length and reports 0 when there is no log, so at least
    // one byte is kept to hold an empty string.
    std::string log(length > 0 ? (size_t)length : 1, '\0');
    if (is_program)
        glGetProgramInfoLog(object, (GLsizei)log.size(), nullptr, log.data());
    else
        glGetShaderInfoLog(object, (GLsizei)log.size(), nullptr, log.data());
    log.resize(std::char_traits<char>::length(log.c_str()));
    return log;
}

// Returns 0 on failure with the compiler's message in `log`; the failed shader object is already
// deleted, so the caller has nothing to release.
GLuint compile(GLenum kind, const char* source, std::string& log) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        log = info_log(shader, false);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

struct builtin_shader_set {
    std::vector<builtin_shader> entries;
    int current = -1;
    GLuint vertex_buffer = 0;
    std::string override_dir;
};

namespace {

// Compiles and links an entry on first need and afterwards returns the remembered outcome. Needs a
// current GL context, and so do video_shaders_select, video_shaders_reload and video_shaders_draw,
// which call it.
bool build(builtin_shader_set* set, builtin_shader& e) {
    if (e.tried) return e.program != 0;
    e.tried = true;
    std::string text;
    if (!set->override_dir.empty()) {
        const std::string path = set->override_dir + "/" + e.name + ".frag.glsl";
        int size = 0;
        if (uint8_t* data = platform_read_file(path.c_str(), &size, FILE_BOUND_TEXT)) {
            std::fprintf(stderr, "[shader] loaded %s from %s\n", e.name, path.c_str());
            text.assign(reinterpret_cast<const char*>(data), size_t(size));
            std::free(data);
        }
    }
    // With no override data, or an empty file, the built-in source is used. An override that has
    // text but does not compile fails the entry; the built-in source is not tried in its place.
    const char* fragment_source = text.empty() ? e.source : text.c_str();
    std::string log;
    GLuint vs = compile(GL_VERTEX_SHADER, k_vertex_source, log);
    GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, fragment_source, log) : 0;
    if (!vs || !fs) {
        std::fprintf(stderr, "[shader] compile failed (%s): %s\n", e.name, log.c_str());
        if (vs) glDeleteShader(vs);
        e.program = 0;
        return false;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // A deleted shader that is still attached lives on until its program goes, so both can be
    // released here, before the link result is known.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        std::fprintf(stderr, "[shader] link failed (%s): %s\n", e.name, info_log(program, true).c_str());
        glDeleteProgram(program);
        e.program = 0;
        return false;
    }
    e.program = program;
    e.a_pos = glGetAttribLocation(program, "a_pos");
    e.a_uv = glGetAttribLocation(program, "a_uv");
    e.u_tex = glGetUniformLocation(program, "u_tex");
    e.u_viewport = glGetUniformLocation(program, "u_viewport");
    e.u_src_size = glGetUniformLocation(program, "u_src_size");
    e.u_dst_size = glGetUniformLocation(program, "u_dst_size");
    e.u_time = glGetUniformLocation(program, "u_time");
    return true;
}

}  // namespace

builtin_shader_set* video_shaders_create() {
    auto* set = new builtin_shader_set;
    set->entries.push_back({"sharp", k_sharp_source, true});
    set->entries.push_back({"smooth", k_smooth_source, false});
    set->entries.push_back({"lcd", k_lcd_source, false});
    // The first entry becomes current without being compiled; its build waits for the first draw
    // or selection.
    set->current = 0;
    glGenBuffers(1, &set->vertex_buffer);
    return set;
}

void video_shaders_free(builtin_shader_set* set) {
    if (!set) return;
    for (builtin_shader& e : set->entries)
        if (e.program) glDeleteProgram(e.program);
    if (set->vertex_buffer) glDeleteBuffers(1, &set->vertex_buffer);
    delete set;
}

int video_shaders_count(const builtin_shader_set* set) { return set ? (int)set->entries.size() : 0; }

const char* video_shaders_name(const builtin_shader_set* set, int index) {
    if (!set || index < 0 || index >= (int)set->entries.size()) return "";
    return set->entries[(size_t)index].name;
}

int video_shaders_current(const builtin_shader_set* set) { return set ? set->current : -1; }

bool video_shaders_select(builtin_shader_set* set, int index) {
    if (!set || index < 0 || index >= (int)set->entries.size()) return false;
    // Builds before switching, so a shader that fails leaves the previous choice in place.
    if (!build(set, set->entries[(size_t)index])) return false;
    set->current = index;
    return true;
}

bool video_shaders_select_name(builtin_shader_set* set, const char* name) {
    if (!set || !name) return false;
    for (size_t i = 0; i < set->entries.size(); ++i)
        if (std::string(set->entries[i].name) == name) return video_shaders_select(set, (int)i);
    return false;
}

void video_shaders_set_dir(builtin_shader_set* set, const char* folder) {
    // Only stores the folder; entries already tried keep their program until video_shaders_reload.
    if (set) set->override_dir = folder ? folder : "";
}

void video_shaders_reload(builtin_shader_set* set) {
    if (!set) return;
    for (builtin_shader& e : set->entries) {
        if (e.program) glDeleteProgram(e.program);
        e.program = 0;
        e.tried = false;
    }
    // Rebuilds the current entry at once; the others wait until they are selected. If this build
    // fails, `current` keeps its index and drawing does nothing until another selection or a
    // reload succeeds.
    video_shaders_select(set, set->current);
}

void video_shaders_draw(builtin_shader_set* set, unsigned texture, int src_w, int src_h, int x, int y, int w, int h,
                        int viewport_w, int viewport_h) {
    if (!set || set->current < 0 || set->current >= (int)set->entries.size()) return;
    builtin_shader& e = set->entries[(size_t)set->current];
    if (!build(set, e)) return;
    glUseProgram(e.program);
    const float fx = (float)x, fy = (float)y, fw = (float)w, fh = (float)h;
    // Two triangles, each vertex being x, y, u, v: four floats, hence the stride of 16 bytes and
    // the offset of 8 for the texture coordinates. v = 0 lies at the top edge, so the texture's
    // first row is drawn uppermost.
    const float quad[24] = {fx,      fy,      0, 0, fx + fw, fy,      1, 0, fx,      fy + fh, 0, 1,
                            fx + fw, fy,      1, 0, fx + fw, fy + fh, 1, 1, fx,      fy + fh, 0, 1};
    glBindBuffer(GL_ARRAY_BUFFER, set->vertex_buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    if (e.a_pos >= 0) {
        glEnableVertexAttribArray((GLuint)e.a_pos);
        glVertexAttribPointer((GLuint)e.a_pos, 2, GL_FLOAT, GL_FALSE, 16, (const void*)0);
    }
    if (e.a_uv >= 0) {
        glEnableVertexAttribArray((GLuint)e.a_uv);
        glVertexAttribPointer((GLuint)e.a_uv, 2, GL_FLOAT, GL_FALSE, 16, (const void*)8);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Filter and wrap are stored in the texture object, so they are set on every draw in case
    // another shader used the same texture with a different filter. Core ES 2.0 samples textures
    // of non-power-of-two size only with clamped edges and without mipmaps.
    const GLint filter = e.nearest ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (e.u_tex >= 0) glUniform1i(e.u_tex, 0);
    if (e.u_viewport >= 0) glUniform2f(e.u_viewport, (float)viewport_w, (float)viewport_h);
    if (e.u_src_size >= 0) glUniform2f(e.u_src_size, (float)src_w, (float)src_h);
    if (e.u_dst_size >= 0) glUniform2f(e.u_dst_size, fw, fh);
    // Seconds since SDL started, for override sources that use u_time; no built-in source does.
    if (e.u_time >= 0) glUniform1f(e.u_time, (float)(SDL_GetTicks() * 0.001));
    glDrawArrays(GL_TRIANGLES, 0, 6);
    // Leaves these attribute arrays disabled and no array buffer bound for whatever draws next;
    // the program and texture stay bound.
    if (e.a_pos >= 0) glDisableVertexAttribArray((GLuint)e.a_pos);
    if (e.a_uv >= 0) glDisableVertexAttribArray((GLuint)e.a_uv);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}
