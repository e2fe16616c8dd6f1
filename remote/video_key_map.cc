#include "remote/video_key_map.h"

#include "platform/x11/mac_keycodes.h"

namespace quorvale {

std::span<const VideoKeyMapEntry> VideoKeyMapEntries() {
  static constexpr VideoKeyMapEntry kEntries[] = {
      {0, "VK_A"},           // A
      {1, "VK_S"},           // S
      {2, "VK_D"},           // D
      {3, "VK_F"},           // F
      {4, "VK_H"},           // H
      {5, "VK_G"},           // G
      {6, "VK_Z"},           // Z
      {7, "VK_X"},           // X
      {8, "VK_C"},           // C
      {9, "VK_V"},           // V
      {11, "VK_B"},          // B
      {12, "VK_Q"},          // Q
      {13, "VK_W"},          // W
      {14, "VK_E"},          // E
      {15, "VK_R"},          // R
      {16, "VK_Y"},          // Y
      {17, "VK_T"},          // T
      {18, "VK_1"},          // 1
      {19, "VK_2"},          // 2
      {20, "VK_3"},          // 3
      {21, "VK_4"},          // 4
      {22, "VK_6"},          // 6
      {23, "VK_5"},          // 5
      {24, "VK_PLUS"},       // equal sign
      {25, "VK_9"},          // 9
      {26, "VK_7"},          // 7
      {27, "VK_MINUS"},      // minus
      {28, "VK_8"},          // 8
      {29, "VK_0"},          // 0
      {30, "VK_RBRACKET"},   // right bracket
      {31, "VK_O"},          // O
      {32, "VK_U"},          // U
      {33, "VK_LBRACKET"},   // left bracket
      {34, "VK_I"},          // I
      {35, "VK_P"},          // P
      {36, "VK_RETURN"},     // Return
      {37, "VK_L"},          // L
      {38, "VK_J"},          // J
      {39, "VK_QUOTE"},      // quote
      {40, "VK_K"},          // K
      {41, "VK_SEMICOLON"},  // semicolon
      {42, "VK_BACKSLASH"},  // backslash
      {43, "VK_COMMA"},      // comma
      {44, "VK_SLASH"},      // slash
      {45, "VK_N"},          // N
      {46, "VK_M"},          // M
      {47, "VK_PERIOD"},     // period
      {48, "VK_TAB"},        // Tab
      {49, "VK_SPACE"},      // Space
      {50, "VK_GRAVE"},      // grave accent
      {51, "VK_BACK"},       // Delete (backspace)
      {53, "VK_ESCAPE"},     // Escape
      {55, "VK_SHORTCUT"},   // Command
      {56, "VK_SHIFT"},      // Shift
      {57, "VK_CAPITAL"},    // Caps Lock
      {58, "VK_MENU"},       // Option
      {59, "VK_CONTROL"},    // Control
      {63, "VK_INSERT"},     // fn (Function)
      {65, "VK_DECIMAL"},    // keypad .
      {67, "VK_MULTIPLY"},   // keypad *
      {69, "VK_ADD"},        // keypad +
      {71, "VK_NUM_LOCK"},   // keypad Clear
      {75, "VK_DIVIDE"},     // keypad /
      {76, "VK_ENTER"},      // keypad Enter
      {78, "VK_SUBTRACT"},   // keypad -
      {81, "VK_SEPARATOR"},  // keypad =
      {82, "VK_NUMPAD0"},    // keypad 0
      {83, "VK_NUMPAD1"},    // keypad 1
      {84, "VK_NUMPAD2"},    // keypad 2
      {85, "VK_NUMPAD3"},    // keypad 3
      {86, "VK_NUMPAD4"},    // keypad 4
      {87, "VK_NUMPAD5"},    // keypad 5
      {88, "VK_NUMPAD6"},    // keypad 6
      {89, "VK_NUMPAD7"},    // keypad 7
      {91, "VK_NUMPAD8"},    // keypad 8
      {92, "VK_NUMPAD9"},    // keypad 9
      {96, "VK_F5"},         // F5
      {97, "VK_F6"},         // F6
      {98, "VK_F7"},         // F7
      {99, "VK_F3"},         // F3
      {100, "VK_F8"},        // F8
      {101, "VK_F9"},        // F9
      {103, "VK_F11"},       // F11
      {109, "VK_F10"},       // F10
      {111, "VK_F12"},       // F12
      {115, "VK_HOME"},      // Home
      {116, "VK_PRIOR"},     // Page Up
      {117, "VK_DELETE"},    // Forward Delete
      {118, "VK_F4"},        // F4
      {119, "VK_END"},       // End
      {120, "VK_F2"},        // F2
      {121, "VK_NEXT"},      // Page Down
      {122, "VK_F1"},        // F1
      {123, "VK_LEFT"},      // Left Arrow
      {124, "VK_RIGHT"},     // Right Arrow
      {125, "VK_DOWN"},      // Down Arrow
      {126, "VK_UP"},        // Up Arrow
  };
  return kEntries;
}

void FillVideoKeyMap(std::map<int32_t, std::string>* key_map) {
  for (const VideoKeyMapEntry& e : VideoKeyMapEntries())
    (*key_map)[e.mac_key_code] = e.name;
}

int32_t NativeKeyCodeFromX(uint32_t x_keycode) {
  return x_keycode > 255 ? -1 : XKeycodeToMac(static_cast<uint8_t>(x_keycode));
}

}  // namespace quorvale
