// Synthetic input through the debug server, read back from SDL's own event
// queue (events only, no window): the events each command builds, the
// replies, the refusals, and the UTF-8-safe cutting of typed text.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug/sdl_input.h"
#include "frontend/frame_driver.h"
#include "frontend/platform.h"
#include "server_fixture.h"

namespace {

// Sends input commands through the debug server and compares both the JSON reply and the SDL
// events that come out of them. The fixture adds SDL's event subsystem to the server fixture; ask
// returns the reply, then queued drains the queue, so each drain shows only what was pushed since
// the one before. A successful push also raises the global runtime_event_injected flag, which
// outlives a test and is therefore cleared in SetUp. The rule for cutting text is also tested
// directly, without server or SDL.
class DebugSdlInput : public debug_server_fixture {
protected:
    void SetUp() override {
        debug_server_fixture::SetUp();
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        // SDL may queue events of its own while starting; they are dropped so that the first drain
        // holds injected events only.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        runtime_event_injected = false;
    }
    void TearDown() override {
        // Teardown runs in the reverse order of SetUp. SDL_Quit may be called even when a test has
        // already closed the event subsystem itself.
        SDL_Quit();
        debug_server_fixture::TearDown();
    }
    // The events that reached the queue, oldest first (only those of the
    // kinds the commands make).
    static std::vector<SDL_Event> queued() {
        std::vector<SDL_Event> out;
        SDL_Event ev;
        // Polling removes every event, including those the filter leaves out. The two ranges run
        // from key down to text input and from mouse motion to the wheel.
        while (SDL_PollEvent(&ev))
            if ((ev.type >= SDL_KEYDOWN && ev.type <= SDL_TEXTINPUT) ||
                (ev.type >= SDL_MOUSEMOTION && ev.type <= SDL_MOUSEWHEEL))
                out.push_back(ev);
        return out;
    }
};

TEST_F(DebugSdlInput, KeyDownThenUp) {
    EXPECT_EQ(ask(R"({"cmd":"key","key":"Return","id":3})"),
              R"({"id":3,"ok":true,"type":"key","scancode":40,"key":"Return","down":1,"repeat":0,"pushed":1,"frame":0})");
    EXPECT_TRUE(runtime_event_injected);
    // The general sdl_event command with type key gives the same reply form as the key shorthand.
    // A missing id is answered as 0, and mod 1 is SDL's bit for left shift.
    EXPECT_EQ(ask(R"({"cmd":"sdl_event","type":"key","key":"Return","down":0,"mod":1})"),
              R"({"id":0,"ok":true,"type":"key","scancode":40,"key":"Return","down":0,"repeat":0,"pushed":1,"frame":0})");
    const std::vector<SDL_Event> ev = queued();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].type, SDL_KEYDOWN);
    EXPECT_EQ(ev[0].key.keysym.scancode, SDL_SCANCODE_RETURN);
    EXPECT_EQ(ev[0].key.keysym.sym, SDLK_RETURN);
    EXPECT_EQ(ev[0].key.state, SDL_PRESSED);
    EXPECT_EQ(ev[0].key.repeat, 0);
    EXPECT_EQ(ev[0].key.windowID, 0u);  // no window exists
    EXPECT_EQ(ev[1].type, SDL_KEYUP);
    EXPECT_EQ(ev[1].key.state, SDL_RELEASED);
    EXPECT_EQ(ev[1].key.keysym.mod, KMOD_LSHIFT);
}

TEST_F(DebugSdlInput, RepeatOnlyOnKeyDown) {
    // Scancode 4 is the A key, and the third row shows that it may also arrive as a string. The
    // second row asks for a repeat on a release and gets 0 in both reply and event.
    struct row {
        const char* request;
        Uint32 type;
        int repeat;
    } rows[] = {
        {R"({"cmd":"key","scancode":4,"repeat":1})", SDL_KEYDOWN, 1},
        {R"({"cmd":"key","scancode":4,"repeat":1,"down":0})", SDL_KEYUP, 0},
        {R"({"cmd":"key","scancode":"4","repeat":0})", SDL_KEYDOWN, 0},
    };
    for (const row& r : rows) {
        const std::string reply = ask(r.request);
        EXPECT_EQ(json_member(reply, "repeat"), std::to_string(r.repeat)) << r.request;
        const std::vector<SDL_Event> ev = queued();
        ASSERT_EQ(ev.size(), 1u) << r.request;
        EXPECT_EQ(ev[0].type, r.type) << r.request;
        EXPECT_EQ(ev[0].key.repeat, r.repeat) << r.request;
        EXPECT_EQ(ev[0].key.keysym.scancode, SDL_SCANCODE_A) << r.request;
    }
}

TEST_F(DebugSdlInput, ArgumentErrors) {
    // 600 lies beyond SDL's table of 512 scancodes, and 0 is its unknown key. An unknown name, an
    // empty name and no key at all end in the same error.
    const char* key_error = R"({"id":0,"ok":false,"error":"sdl_event: need scancode:N or a valid key name"})";
    for (const char* request : {R"({"cmd":"key","scancode":600})", R"({"cmd":"key","scancode":0})",
                                R"({"cmd":"key","key":"NoSuchKey"})", R"({"cmd":"key","key":""})", R"({"cmd":"key"})"})
        EXPECT_EQ(ask(request), key_error) << request;
    EXPECT_EQ(ask(R"({"cmd":"mouse","button":"side"})"),
              R"({"id":0,"ok":false,"error":"sdl_event: button must be left/middle/right/x1/x2"})");
    EXPECT_EQ(ask(R"({"cmd":"sdl_event","type":"text"})"),
              R"({"id":0,"ok":false,"error":"sdl_event: text requires a text argument"})");
    EXPECT_EQ(ask(R"({"cmd":"sdl_event","type":"joystick"})"),
              R"({"id":0,"ok":false,"error":"sdl_event: type must be key/mouse_move/mouse_button/mouse_wheel/text"})");
    // One drain at the end covers all the requests above: a refused command must not leave a
    // partial event behind.
    EXPECT_TRUE(queued().empty());
}

TEST_F(DebugSdlInput, MouseMotionClicksAndWheel) {
    EXPECT_EQ(ask(R"({"cmd":"mouse","x":10,"y":20,"buttons_held":4})"),
              R"({"id":0,"ok":true,"type":"mouse_move","x":10,"y":20,"pushed":1,"frame":0})");
    std::vector<SDL_Event> ev = queued();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, SDL_MOUSEMOTION);
    // The tag travels in the event's device field, so a reader of the queue can tell these motions
    // apart; warp:1 in the next request leaves it off.
    EXPECT_EQ(ev[0].motion.which, (Uint32)DEBUG_NO_WARP_TAG);
    EXPECT_EQ(ev[0].motion.x, 10);
    EXPECT_EQ(ev[0].motion.y, 20);
    EXPECT_EQ(ev[0].motion.state, 4u);
    ask(R"({"cmd":"mouse","x":1,"y":2,"warp":1})");
    ev = queued();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_NE(ev[0].motion.which, (Uint32)DEBUG_NO_WARP_TAG);

    // A click with a position is two events, so pushed is 2. The motion comes first, so the
    // pointer is already at 5,5 when the button goes down.
    EXPECT_EQ(ask(R"({"cmd":"mouse","button":"right","x":5,"y":5})"),
              R"({"id":0,"ok":true,"type":"mouse_button","button":3,"down":1,"x":5,"y":5,"pushed":2,"frame":0})");
    ev = queued();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].type, SDL_MOUSEMOTION);
    EXPECT_EQ(ev[0].motion.x, 5);
    EXPECT_EQ(ev[1].type, SDL_MOUSEBUTTONDOWN);
    EXPECT_EQ(ev[1].button.button, SDL_BUTTON_RIGHT);
    EXPECT_EQ(ev[1].button.state, SDL_PRESSED);
    EXPECT_EQ(ev[1].button.clicks, 1);
    EXPECT_EQ(ev[1].button.x, 5);

    // Without a position: only the button, at 0,0; clicks at least 1.
    EXPECT_EQ(ask(R"({"cmd":"sdl_event","type":"mouse","button":"x1","down":0,"clicks":0})"),
              R"({"id":0,"ok":true,"type":"mouse_button","button":4,"down":0,"x":-1,"y":-1,"pushed":1,"frame":0})");
    ev = queued();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, SDL_MOUSEBUTTONUP);
    EXPECT_EQ(ev[0].button.state, SDL_RELEASED);
    EXPECT_EQ(ev[0].button.clicks, 1);
    // The reply reports a missing position as -1,-1, but the event itself carries 0,0.
    EXPECT_EQ(ev[0].button.x, 0);
    EXPECT_EQ(ev[0].button.y, 0);

    EXPECT_EQ(ask(R"({"cmd":"sdl_event","type":"mouse_wheel","x":1,"y":-2})"),
              R"({"id":0,"ok":true,"type":"mouse_wheel","x":1,"y":-2,"pushed":1,"frame":0})");
    ev = queued();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].wheel.y, -2);
    // The wheel event holds the amounts twice, as integers and as floats; both must be filled for
    // readers of either pair.
    EXPECT_FLOAT_EQ(ev[0].wheel.preciseX, 1.0f);
    EXPECT_FLOAT_EQ(ev[0].wheel.preciseY, -2.0f);
}

TEST_F(DebugSdlInput, TextArrivesInPiecesOfAtMost31Bytes) {
    // SDL's text field has 32 bytes including the terminator, which leaves 31 for text: 40 bytes
    // become 31 and 9. In the reply events counts the pieces, while pushed stays 1 for the whole
    // text.
    const std::string forty(40, 'k');
    EXPECT_EQ(ask(R"({"cmd":"sdl_event","type":"text","text":")" + forty + "\"}"),
              R"({"id":0,"ok":true,"type":"text","text":")" + forty + R"(","events":2,"pushed":1,"frame":0})");
    std::vector<SDL_Event> ev = queued();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(std::string(ev[0].text.text), forty.substr(0, 31));
    EXPECT_EQ(std::string(ev[1].text.text), forty.substr(31));
    // A two-byte character across the 31-byte cut goes whole into the next piece.
    const std::string split = std::string(30, 'a') + "\xC3\xA9" + "z";
    // The text is 30 + 2 + 1 = 33 bytes. A cut at 31 would part C3 from A9, so the first piece
    // stops at 30 and the second takes the remaining 3.
    EXPECT_EQ(json_member(ask(R"({"cmd":"sdl_event","type":"text","text":")" + split + "\"}"), "events"), "2");
    ev = queued();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(std::string(ev[0].text.text), std::string(30, 'a'));
    EXPECT_EQ(std::string(ev[1].text.text), "\xC3\xA9z");
    // An empty text is one empty event; typed text is echoed escaped.
    EXPECT_EQ(ask(R"({"cmd":"sdl_event","type":"text","text":"","id":2})"),
              R"({"id":2,"ok":true,"type":"text","text":"","events":1,"pushed":1,"frame":0})");
    EXPECT_EQ(json_member(ask(R"({"cmd":"sdl_event","type":"text","text":"a\"b"})"), "text"), "a\"b");
    ev = queued();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_STREQ(ev[0].text.text, "");
    EXPECT_STREQ(ev[1].text.text, "a\"b");
}

TEST(DebugTextPieces, CutsBeforeAContinuationByte) {
    // The length is at most 31 and moves back when the cut would fall inside a character: four
    // bytes starting after 29 would end at 33, so the piece is 29. With continuation bytes only
    // there is no character start to move back to, and the full 31 is used; a length of 0 would
    // bring a caller no further through the text.
    struct row {
        const char* name;
        std::string text;
        size_t piece;
    } rows[] = {
        {"short text whole", "hello", 5},
        {"exactly 31 bytes whole", std::string(31, 'x'), 31},
        {"32 ASCII bytes: 31", std::string(32, 'x'), 31},
        {"a two-byte character starting at byte 32 stays whole", std::string(31, 'x') + "\xC3\xA9", 31},
        {"a two-byte character across the cut", std::string(30, 'x') + "\xC3\xA9", 30},
        {"a four-byte character across the cut", std::string(29, 'x') + "\xF0\x9F\x98\x80", 29},
        {"nothing but continuation bytes", std::string(40, '\x80'), 31},
    };
    for (const row& r : rows) EXPECT_EQ(debug_text_piece_length(r.text.c_str(), r.text.size()), r.piece) << r.name;
}

TEST_F(DebugSdlInput, TheBackslashKeyReplyIsJson) {
    // The request's two backslashes decode to a single one as the key name, which the reply has to
    // escape again to remain valid JSON.
    const std::string reply = ask(R"({"cmd":"key","key":"\\"})");
    ASSERT_TRUE(debug_json_valid(reply.c_str())) << reply;
    EXPECT_EQ(json_member(reply, "key"), "\\");
    EXPECT_EQ(json_member(reply, "scancode"), std::to_string(SDL_SCANCODE_BACKSLASH));
}

TEST_F(DebugSdlInput, ARefusedPushIsReportedAndLogged) {
    // With the event subsystem closed SDL refuses each push, while the debug server goes on
    // answering.
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    testing::internal::CaptureStderr();
    const std::string reply = ask(R"({"cmd":"mouse","button":"left","x":1,"y":1})");
    const std::string log = testing::internal::GetCapturedStderr();
    // The same kind of request pushes two events when SDL accepts them; here ok is false and
    // pushed is 0, with the arguments still echoed.
    EXPECT_EQ(reply, R"({"id":0,"ok":false,"type":"mouse_button","button":1,"down":1,"x":1,"y":1,"pushed":0,"frame":0})");
    EXPECT_NE(log.find("[SDL] inject failed: "), std::string::npos) << log;
    // The flag marks events that really reached the queue, so a refused push leaves it as SetUp
    // set it.
    EXPECT_FALSE(runtime_event_injected);
    EXPECT_EQ(json_member(ask(R"({"cmd":"sdl_event","type":"text","text":"hi"})"), "pushed"), "0");
    // A null event gives 0, the same result as a refused push.
    EXPECT_EQ(platform_inject_event(nullptr), 0);
}

}  // namespace
