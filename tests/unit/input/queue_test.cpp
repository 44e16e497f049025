// queue_test.cpp: what the input layer reads from SDL reaches the engine's
// event queue as key and character events, in order, with the character's
// text as a block the queue owns. Runs on SDL's dummy video driver.
#include "br_test.h"

#include "sys/sdl_input.h"

#include <string>
#include <vector>

namespace {

class InputQueue : public testing::Test {
 protected:
  void SetUp() override {
    // Must be set before SDL_Init, which reads it to pick the video driver.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_NE(SDL_SetVideoMode(64, 64, 0, SDL_SWSURFACE), nullptr);
    cl_consoleKeys = Cvar_Get("cl_consoleKeys", "~ ` 0x7e 0x60", CVF_ARCHIVED);
    IN_Init();
    memset(keys, 0, sizeof(keys));
    // Discards whatever startup left in the queue, so that a test sees only the events it pushes
    // itself.
    Drain();
  }
  void TearDown() override {
    IN_Shutdown();
    SDL_Quit();
  }

  // Every queued event as text, up to the SE_NONE that ends them.
  static std::vector<std::string> Drain() {
    std::vector<std::string> out;
    for (;;) {
      sysEvent_t ev = Com_GetSystemEvent();
      if (ev.evType == SE_NONE) return out;
      std::string s = std::to_string(ev.evType) + " " + std::to_string(ev.evValue) + " " +
                      std::to_string(ev.evValue2);
      if (ev.evPtr) {
        s += " [" + std::string((const char *)ev.evPtr) + "]";
        // Whoever takes an event from the queue must free its block. The text is copied into s
        // first, since it is gone after this call.
        Z_Free(ev.evPtr);
      }
      out.push_back(s);
    }
  }

  static void PushKey(Uint8 type, SDLKey sym, Uint16 unicode) {
    // SDL_PushEvent copies the event, so a local is enough. It waits in SDL's queue until IN_Frame
    // moves it to the engine's.
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = type;
    e.key.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.unicode = unicode;
    SDL_PushEvent(&e);
  }

  static void PushButton(Uint8 type, Uint8 button) {
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = type;
    e.button.type = type;
    e.button.button = button;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&e);
  }
};

// Builds the same text as Drain does for an event without a block; the two formats must change
// together.
std::string Key(int key, int down) {
  return std::to_string(SE_KEY) + " " + std::to_string(key) + " " + std::to_string(down);
}

TEST_F(InputQueue, KeysAndCharactersBecomeQueuedEventsInOrder) {
  int before = mainzone->used;
  PushKey(SDL_KEYDOWN, SDLK_a, 'a');
  PushKey(SDL_KEYUP, SDLK_a, 0);
  PushKey(SDL_KEYDOWN, SDLK_RETURN, '\r');
  PushButton(SDL_MOUSEBUTTONDOWN, 1);
  PushButton(SDL_MOUSEBUTTONUP, 3);
  IN_Frame();
  // A press with a character queues the character before the key. The release of 'a' and both
  // mouse buttons queue no text, and SDL button 3 arrives as K_MOUSE2.
  std::vector<std::string> expected = {
      std::to_string(SE_CHAR) + " " + std::to_string(SE_CHAR_TEXT_SIZE) + " 0 [a]",
      Key('a', 1),
      Key('a', 0),
      std::to_string(SE_CHAR) + " " + std::to_string(SE_CHAR_TEXT_SIZE) + " 0 [\r]",
      Key(K_ENTER, 1),
      Key(K_MOUSE1, 1),
      Key(K_MOUSE2, 0),
  };
  EXPECT_EQ(Drain(), expected);
  // Holds only after Drain, which frees the two character blocks.
  EXPECT_EQ(mainzone->used, before);  // the character blocks came back
}

TEST_F(InputQueue, TheEventLoopHandsInputToTheClient) {
  // Static, because the recorders are lambdas without captures and could not reach an automatic
  // local.
  static std::vector<std::string> seen;
  static const comEventSinks_t recorders = {
      [](int key, brboolean down, unsigned) { seen.push_back(Key(key, down)); },
      [](const char *text) { seen.push_back(std::string("char ") + text); },
      [](int, int, int) {},
      [](int, int, int) {},
      [](netadr_t, msg_t *) {},
      [](netadr_t, msg_t *) {},
  };
  Com_SetEventSinks(&recorders);
  PushKey(SDL_KEYDOWN, SDLK_b, 'b');
  IN_Frame();
  Com_EventLoop();
  // Removes the recorders so that later tests do not run with them.
  Com_SetEventSinks(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"char b", Key('b', 1)}));
}

}  // namespace
