/*
 * Runs a table of requests through video_fit_viewport and checks the position and size of the
 * rectangle it returns. No window is opened, so a failure here points at the arithmetic and not at
 * the display.
 */
#include <gtest/gtest.h>

#include "frontend/video.h"

TEST(Viewport, EachScalingModeInAWindow) {
    // `in` holds picture width and height, window width and height, the mode, a scale cap and a
    // fixed scale, where 0 leaves the last two unset. For 160x144 in 1000x600, the integer mode
    // takes min(1000/160, 600/144) = 4, giving 640x576 at ((1000-640)/2, (600-576)/2) = (180, 12).
    struct row {
        const char* what;
        video_fit_request in;
        video_viewport out;
    } rows[] = {
        {"integer fills an exact multiple", {160, 144, 800, 720, VIDEO_SCALE_INTEGER, 0, 0}, {0, 0, 800, 720}},
        {"integer takes the smaller axis", {160, 144, 1000, 600, VIDEO_SCALE_INTEGER, 0, 0}, {180, 12, 640, 576}},
        {"integer below the picture still draws at 1", {160, 144, 100, 100, VIDEO_SCALE_INTEGER, 0, 0},
         {-30, -22, 160, 144}},
        {"aspect fit letterboxes", {160, 144, 1000, 720, VIDEO_SCALE_ASPECT_FIT, 0, 0}, {100, 0, 800, 720}},
        {"aspect fill overflows and centres", {160, 144, 1000, 720, VIDEO_SCALE_ASPECT_FILL, 0, 0},
         {0, -90, 1000, 900}},
        {"stretch takes the window", {160, 144, 1000, 720, VIDEO_SCALE_STRETCH, 0, 0}, {0, 0, 1000, 720}},
        {"unknown mode stretches", {160, 144, 333, 222, 9, 0, 0}, {0, 0, 333, 222}},
        {"integer cap", {160, 144, 800, 720, VIDEO_SCALE_STRETCH, 2, 0}, {240, 216, 320, 288}},
        {"window size 0 counts as the base", {160, 144, 0, 0, VIDEO_SCALE_ASPECT_FIT, 0, 0}, {0, 0, 160, 144}},
        {"fixed view scale", {160, 144, 800, 720, VIDEO_SCALE_INTEGER, 0, 1.5}, {280, 252, 240, 216}},
        {"framed view on the 256x224 screen", {256, 224, 600, 500, VIDEO_SCALE_INTEGER, 0, 0},
         {44, 26, 512, 448}},
    };
    // EXPECT keeps the loop going after a mismatch, and `what` names the row that failed.
    for (const row& r : rows) {
        const video_viewport v = video_fit_viewport(r.in);
        EXPECT_EQ(v.game_x, r.out.game_x) << r.what;
        EXPECT_EQ(v.game_y, r.out.game_y) << r.what;
        EXPECT_EQ(v.game_width, r.out.game_width) << r.what;
        EXPECT_EQ(v.game_height, r.out.game_height) << r.what;
    }
}
