// The built-in screen shaders: "sharp" (nearest), "smooth" (linear) and
// "lcd" (linear with a faint pixel grid and warm tint), GLSL ES 1.00
// programs that draw a texture as a screen-aligned quad. A program's
// fragment source can be replaced by <folder>/<name>.frag.glsl.
#pragma once

#include <cstdint>

struct builtin_shader_set;

builtin_shader_set* video_shaders_create();
void video_shaders_free(builtin_shader_set* set);
int video_shaders_count(const builtin_shader_set* set);
const char* video_shaders_name(const builtin_shader_set* set, int index);
int video_shaders_current(const builtin_shader_set* set);
bool video_shaders_select(builtin_shader_set* set, int index);
bool video_shaders_select_name(builtin_shader_set* set, const char* name);
void video_shaders_set_dir(builtin_shader_set* set, const char* folder);
void video_shaders_reload(builtin_shader_set* set);
void video_shaders_draw(builtin_shader_set* set, unsigned texture, int src_w, int src_h, int x, int y, int w, int h,
                        int viewport_w, int viewport_h);
