// The controller's input capture: the key map, X keys to macOS key codes, the key
// handler's messages and modifier bits, and the mouse handler's cases.
#include <gtest/gtest.h>

#include <set>

#include "remote/video_key_map.h"
#include "remote/video_window.h"
#include "remote/virtual_key_code.h"
#include "tests/remote/video_window_fakes.h"

namespace quorvale {
namespace {

using testing::SentMouse;
using testing::WindowFixture;

struct KeyCase {
  int32_t mac;
  const char* name;
  uint32_t virtual_key_code;
};

// Every entry of the key map: the macOS key code, its name, and the number sent.
constexpr KeyCase kKeyMap[] = {
    {0, "VK_A", 0},          {1, "VK_S", 18},          {2, "VK_D", 3},
    {3, "VK_F", 5},          {4, "VK_H", 7},           {5, "VK_G", 6},
    {6, "VK_Z", 25},         {7, "VK_X", 23},          {8, "VK_C", 2},
    {9, "VK_V", 21},         {11, "VK_B", 1},          {12, "VK_Q", 16},
    {13, "VK_W", 22},        {14, "VK_E", 4},          {15, "VK_R", 17},
    {16, "VK_Y", 24},        {17, "VK_T", 19},         {18, "VK_1", 27},
    {19, "VK_2", 28},        {20, "VK_3", 29},         {21, "VK_4", 30},
    {22, "VK_6", 32},        {23, "VK_5", 31},         {24, "VK_PLUS", 50},
    {25, "VK_9", 35},        {26, "VK_7", 33},         {27, "VK_MINUS", 48},
    {28, "VK_8", 34},        {29, "VK_0", 26},         {30, "VK_RBRACKET", 55},
    {31, "VK_O", 14},        {32, "VK_U", 20},         {33, "VK_LBRACKET", 54},
    {34, "VK_I", 8},         {35, "VK_P", 15},         {36, "VK_RETURN", 90},
    {37, "VK_L", 11},        {38, "VK_J", 9},          {39, "VK_QUOTE", 60},
    {40, "VK_K", 10},        {41, "VK_SEMICOLON", 58}, {42, "VK_BACKSLASH", 57},
    {43, "VK_COMMA", 63},    {44, "VK_SLASH", 67},     {45, "VK_N", 13},
    {46, "VK_M", 12},        {47, "VK_PERIOD", 65},    {48, "VK_TAB", 88},
    {49, "VK_SPACE", 116},   {50, "VK_GRAVE", 36},     {51, "VK_BACK", 87},
    {53, "VK_ESCAPE", 114},  {55, "VK_SHORTCUT", 145}, {56, "VK_SHIFT", 94},
    {57, "VK_CAPITAL", 107}, {58, "VK_MENU", 103},     {59, "VK_CONTROL", 97},
    {63, "VK_INSERT", 129},  {65, "VK_DECIMAL", 72},   {67, "VK_MULTIPLY", 69},
    {69, "VK_ADD", 70},      {71, "VK_NUM_LOCK", 150}, {75, "VK_DIVIDE", 68},
    {76, "VK_ENTER", 85},    {78, "VK_SUBTRACT", 71},  {81, "VK_SEPARATOR", 133},
    {82, "VK_NUMPAD0", 134}, {83, "VK_NUMPAD1", 135},  {84, "VK_NUMPAD2", 136},
    {85, "VK_NUMPAD3", 137}, {86, "VK_NUMPAD4", 138},  {87, "VK_NUMPAD5", 139},
    {88, "VK_NUMPAD6", 140}, {89, "VK_NUMPAD7", 141},  {91, "VK_NUMPAD8", 142},
    {92, "VK_NUMPAD9", 143}, {96, "VK_F5", 77},        {97, "VK_F6", 78},
    {98, "VK_F7", 79},       {99, "VK_F3", 75},        {100, "VK_F8", 80},
    {101, "VK_F9", 81},      {103, "VK_F11", 83},      {109, "VK_F10", 82},
    {111, "VK_F12", 84},     {115, "VK_HOME", 120},    {116, "VK_PRIOR", 117},
    {117, "VK_DELETE", 130}, {118, "VK_F4", 76},       {119, "VK_END", 119},
    {120, "VK_F2", 74},      {121, "VK_NEXT", 118},    {122, "VK_F1", 73},
    {123, "VK_LEFT", 121},   {124, "VK_RIGHT", 123},   {125, "VK_DOWN", 124},
    {126, "VK_UP", 122},
};

TEST(VideoKeyMap, HoldsExactlyTheTable) {
  std::map<int32_t, std::string> map;
  FillVideoKeyMap(&map);
  ASSERT_EQ(map.size(), std::size(kKeyMap));
  EXPECT_EQ(map.size(), 97u);
  for (const KeyCase& k : kKeyMap)
    EXPECT_EQ(map[k.mac], k.name) << k.mac;
  for (int32_t missing :
       {10, 52, 54, 60, 61,  62,  64,  66,  68,  70,  72,  73,  74,  77,  79,  80,
        90, 93, 94, 95, 102, 104, 105, 106, 107, 108, 110, 112, 113, 114, 127, 200})
    EXPECT_EQ(map.count(missing), 0u) << missing;
}

TEST(VideoKeyMap, EveryKeySendsItsVirtualKeyCode) {
  WindowFixture f;
  f.peer->AddDisplay(0, 0, 1920, 1080);
  f.Open(1200, 760);
  for (const KeyCase& k : kKeyMap) {
    ASSERT_TRUE(f.window->HandleKey({kVideoKeyDown, k.mac, 0}));
    ASSERT_TRUE(f.window->HandleKey({kVideoKeyUp, k.mac, 0}));
  }
  auto keys = f.peer->Keys();
  ASSERT_EQ(keys.size(), 2 * std::size(kKeyMap));
  for (size_t i = 0; i < std::size(kKeyMap); ++i) {
    EXPECT_EQ(keys[2 * i].key_code(), kKeyMap[i].virtual_key_code) << kKeyMap[i].name;
    EXPECT_EQ(keys[2 * i].event(), 0u);
    EXPECT_EQ(keys[2 * i + 1].event(), 1u);
  }
}

// X keycodes of the evdev/pc105 keyboard to the macOS key code the key map is keyed by.
TEST(VideoKeyMap, XKeysToMacKeyCodes) {
  struct {
    uint32_t x;
    int32_t mac;
    const char* what;
  } cases[] = {
      {38, 0, "a"},          {56, 11, "b"},      {52, 6, "z"},        {24, 12, "q"},
      {10, 18, "1"},         {19, 29, "0"},      {15, 22, "6"},       {50, 56, "Shift"},
      {37, 59, "Control"},   {64, 55, "Alt"},    {66, 57, "Caps"},    {113, 123, "Left"},
      {114, 124, "Right"},   {116, 125, "Down"}, {111, 126, "Up"},    {36, 36, "Return"},
      {22, 51, "BackSpace"}, {9, 53, "Escape"},  {65, 49, "space"},   {23, 48, "Tab"},
      {0, -1, "none"},       {8, -1, "unused"},  {300, -1, "beyond"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NativeKeyCodeFromX(c.x), c.mac) << c.what;
}

TEST(VideoInput, KeyHandler) {
  WindowFixture f;
  f.peer->AddDisplay(0, 0, 1920, 1080);
  f.Open(1200, 760);

  // A character event and the sinking phase are not sent; a key out of the map neither,
  // and it leaves an empty entry.
  EXPECT_FALSE(f.window->HandleKey({kVideoKeyChar, 0, 0}));
  EXPECT_FALSE(f.window->HandleKey({kVideoSinking | kVideoKeyDown, 0, 0}));
  EXPECT_FALSE(f.window->HandleKey({kVideoKeyDown, 10, 0}));
  EXPECT_EQ(f.window->key_map().at(10), "");
  EXPECT_FALSE(f.window->HandleKey({kVideoKeyDown, 0, 0, false}));  // not the video element
  EXPECT_TRUE(f.peer->Keys().empty());

  // The modifiers are the event's own, as the engine read them from the key event: no
  // query of the local keyboard is made.
  struct {
    int32_t mac;
    uint32_t state_in;
    uint32_t code, state;
  } cases[] = {
      {59, 0x00, VK_CONTROL, 0x00},  // Control going down: not yet among the modifiers
      {0, 0x01, VK_A, 0x01},        {0, 0x04, VK_A, 0x04},
      {0, 0x02, VK_A, 0x02},        {0, 0x08, VK_A, 0x08},
      {0, 0x0F, VK_A, 0x0F},        {0, 0x10, VK_A, 0x10},  // the engine's own bits stay
      {55, 0, VK_SHORTCUT, 0},      {58, 0, VK_MENU, 0},
      {63, 0, VK_INSERT, 0},        {71, 0, VK_NUM_LOCK, 0},
      {81, 0, VK_SEPARATOR, 0},     {123, 0, VK_LEFT, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(f.window->HandleKey({kVideoKeyDown, c.mac, c.state_in}));
    auto k = f.peer->Keys().back();
    EXPECT_EQ(k.event(), 0u) << c.mac;
    EXPECT_EQ(k.key_code(), c.code) << c.mac;
    EXPECT_EQ(k.keyboard_state(), c.state) << c.mac;
    ASSERT_TRUE(f.window->HandleKey({kVideoKeyUp, c.mac, c.state_in}));
    EXPECT_EQ(f.peer->Keys().back().event(), 1u) << c.mac;
  }
  // The handler's result is the send's.
  f.peer->channel_open = false;
  EXPECT_FALSE(f.window->HandleKey({kVideoKeyDown, 0, 0}));
}

// Keys held on the picture when it loses the keyboard, or when the window closes, would
// never see their release: the window sends an up for each, once.
TEST(VideoInput, HeldKeysReleasedOnFocusLossAndClose) {
  WindowFixture f;
  f.peer->AddDisplay(0, 0, 1920, 1080);
  f.Open(1200, 760);
  auto codes = [&](size_t from) {
    std::vector<std::pair<uint32_t, uint32_t>> out;  // event, key code
    auto keys = f.peer->Keys();
    for (size_t i = from; i < keys.size(); ++i)
      out.push_back({keys[i].event(), keys[i].key_code()});
    return out;
  };
  // Shift (56) and A (0) down, A up, Left (123) down; shift-state on the A.
  ASSERT_TRUE(f.window->HandleKey({kVideoKeyDown, 56, 0}));
  ASSERT_TRUE(f.window->HandleKey({kVideoKeyDown, 0, 0x02}));
  ASSERT_TRUE(f.window->HandleKey({kVideoKeyUp, 0, 0x02}));
  ASSERT_TRUE(f.window->HandleKey({kVideoKeyDown, 123, 0x02}));
  size_t mark = f.peer->Keys().size();
  f.window->HandleFocusLost();
  using Sent = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(codes(mark), (Sent{{1, VK_SHIFT}, {1, VK_LEFT}}));
  for (const auto& k : f.peer->Keys()) {
    if (k.event() == 1 && k.key_code() == VK_LEFT) {
      EXPECT_EQ(k.keyboard_state(), 0u);
    }
  }
  // Nothing held any more: a second loss sends nothing.
  mark = f.peer->Keys().size();
  f.window->HandleFocusLost();
  EXPECT_TRUE(codes(mark).empty());

  // A key held when the window closes goes up before the hang-up.
  ASSERT_TRUE(f.window->HandleKey({kVideoKeyDown, 59, 0}));
  mark = f.peer->Keys().size();
  EXPECT_TRUE(f.window->OnCloseRequest());
  EXPECT_EQ(codes(mark), (Sent{{1, VK_CONTROL}}));
}

TEST(VideoInput, MouseCases) {
  WindowFixture f;
  // A second display right of a 1440-wide main one is shown.
  f.peer->AddDisplay(0, 0, 1440, 900);
  f.peer->AddDisplay(1440, 0, 1440, 900);
  f.Open(1200, 760);
  f.window->ScriptSetActiveScreen(1);
  f.window->on_size(-1, -1);
  ASSERT_FLOAT_EQ(f.window->scale(), 0.77f);

  struct {
    uint32_t cmd;
    int32_t x, y;
    uint32_t buttons;
    bool consumed;
    std::vector<SentMouse> sent;
  } cases[] = {
      // The worked example: 385 / 0.77 = 500.
      {kVideoSinking | kVideoMouseMove, 385, 231, 0, false, {{2, 1940, 300, 0, 0}}},
      {kVideoSinking | kVideoMouseMove, 0, 0, 0, false, {{2, 1440, 0, 0, 0}}},
      {kVideoSinking | kVideoMouseMove, -1, 10, 0, false, {}},
      {kVideoSinking | kVideoMouseMove, 10, -1, 0, false, {}},
      // Bubbling up is not sent; the sinking phase is.
      {kVideoMouseDown, 10, 10, 1, false, {}},
      {kVideoSinking | kVideoMouseDown, 77, 77, 1, false, {{4, 1540, 100, 1, 0}}},
      {kVideoSinking | kVideoMouseUp, 77, 77, 1, false, {{3, 1540, 100, 1, 0}}},
      // A double click: a down first, both at the host's position.
      {kVideoSinking | kVideoMouseDoubleClick,
       77,
       77,
       1,
       false,
       {{4, 1540, 100, 1, 0}, {5, 1540, 100, 1, 0}}},
      // The wheel is consumed and carries its delta.
      {kVideoSinking | kVideoMouseWheel, 77, 77, 120, true, {{6, 1540, 100, 120, 0}}},
      // Enter and leave are forwarded too; codes at 0xFFF and above are not.
      {kVideoSinking | 0, 1, 1, 0, false, {{0, 1441, 1, 0, 0}}},
      {kVideoSinking | 0xFFF, 1, 1, 0, false, {}},
  };
  for (const auto& c : cases) {
    const size_t before = f.peer->Mouse().size();
    EXPECT_EQ(f.window->HandleMouse({c.cmd, c.x, c.y, c.buttons, 0}), c.consumed) << c.cmd;
    auto all = f.peer->Mouse();
    std::vector<SentMouse> sent(all.begin() + before, all.end());
    EXPECT_EQ(sent, c.sent) << "cmd " << c.cmd << " at " << c.x << "," << c.y;
  }
  // Local moves reach the document as kind 0.
  auto positions = f.view.CallsNamed("setCursorPosition");
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions[0].args[2].to_int(), 0);

  // The wheel is consumed even when the channel is closed.
  f.peer->channel_open = false;
  EXPECT_TRUE(f.window->HandleMouse({kVideoSinking | kVideoMouseWheel, 1, 1, 120, 0}));
  // Not over the video element: nothing.
  const size_t before = f.peer->Mouse().size();
  EXPECT_FALSE(f.window->HandleMouse({kVideoSinking | kVideoMouseMove, 1, 1, 0, 0, false}));
  EXPECT_EQ(f.peer->Mouse().size(), before);
}

TEST(VideoInput, NoMouseWithoutAPicture) {
  WindowFixture f;
  f.peer->AddDisplay(0, 0, 1440, 900);
  f.Open(1200, 760);
  // The selected display is beyond the host's list: no mouse, not even a double click's down;
  // keys still go.
  f.window->ScriptSetActiveScreen(3);
  EXPECT_FALSE(f.window->HandleMouse({kVideoSinking | kVideoMouseDoubleClick, 5, 5, 1, 0}));
  EXPECT_TRUE(f.peer->Mouse().empty());
  EXPECT_TRUE(f.window->HandleKey({kVideoKeyDown, 0, 0}));

  // A host display of no area: no input at all, no division by zero.
  WindowFixture g;
  g.peer->AddDisplay(0, 0, 0, 1080);
  g.Open(1200, 760);
  EXPECT_FALSE(g.window->has_picture());
  EXPECT_FALSE(g.window->HandleMouse({kVideoSinking | kVideoMouseMove, 5, 5, 0, 0}));
  EXPECT_TRUE(g.peer->Mouse().empty());

  // No element with the id in the document: no input.
  WindowFixture h;
  h.view.has_element = false;
  h.peer->AddDisplay(0, 0, 1440, 900);
  h.Open(1200, 760);
  EXPECT_FALSE(h.window->HandleMouse({kVideoSinking | kVideoMouseMove, 5, 5, 0, 0}));
  EXPECT_FALSE(h.window->HandleKey({kVideoKeyDown, 0, 0}));
  EXPECT_TRUE(h.peer->Mouse().empty());
  EXPECT_TRUE(h.view.sizes.empty());
}

}  // namespace
}  // namespace quorvale
