#include "platform/x11/mac_keycodes.h"

namespace quorvale {

std::span<const MacXKeycode> MacXKeycodes() {
  static constexpr MacXKeycode kTable[] = {
      {0, 38},     // A
      {1, 39},     // S
      {2, 40},     // D
      {3, 41},     // F
      {4, 43},     // H
      {5, 42},     // G
      {6, 52},     // Z
      {7, 53},     // X
      {8, 54},     // C
      {9, 55},     // V
      {10, 94},    // ISO section key (PC's extra key by the left Shift)
      {11, 56},    // B
      {12, 24},    // Q
      {13, 25},    // W
      {14, 26},    // E
      {15, 27},    // R
      {16, 29},    // Y
      {17, 28},    // T
      {18, 10},    // 1
      {19, 11},    // 2
      {20, 12},    // 3
      {21, 13},    // 4
      {22, 15},    // 6
      {23, 14},    // 5
      {24, 21},    // equals
      {25, 18},    // 9
      {26, 16},    // 7
      {27, 20},    // minus
      {28, 17},    // 8
      {29, 19},    // 0
      {30, 35},    // right bracket
      {31, 32},    // O
      {32, 30},    // U
      {33, 34},    // left bracket
      {34, 31},    // I
      {35, 33},    // P
      {36, 36},    // Return
      {37, 46},    // L
      {38, 44},    // J
      {39, 48},    // quote
      {40, 45},    // K
      {41, 47},    // semicolon
      {42, 51},    // backslash
      {43, 59},    // comma
      {44, 61},    // slash
      {45, 57},    // N
      {46, 58},    // M
      {47, 60},    // period
      {48, 23},    // Tab
      {49, 65},    // Space
      {50, 49},    // grave accent
      {51, 22},    // Delete (backspace)
      {53, 9},     // Escape
      {54, 108},   // right Command: right Alt
      {55, 64},    // Command: left Alt
      {56, 50},    // Shift
      {57, 66},    // Caps Lock
      {58, 133},   // Option: left Super
      {59, 37},    // Control
      {60, 62},    // right Shift
      {61, 134},   // right Option: right Super
      {62, 105},   // right Control
      {64, 195},   // F17
      {65, 91},    // keypad decimal
      {67, 63},    // keypad multiply
      {69, 86},    // keypad plus
      {71, 77},    // keypad Clear: Num Lock's place
      {72, 123},   // volume up
      {73, 122},   // volume down
      {74, 121},   // mute
      {75, 106},   // keypad divide
      {76, 104},   // keypad Enter
      {78, 82},    // keypad minus
      {79, 196},   // F18
      {80, 197},   // F19
      {81, 125},   // keypad equals
      {82, 90},    // keypad 0
      {83, 87},    // keypad 1
      {84, 88},    // keypad 2
      {85, 89},    // keypad 3
      {86, 83},    // keypad 4
      {87, 84},    // keypad 5
      {88, 85},    // keypad 6
      {89, 79},    // keypad 7
      {91, 80},    // keypad 8
      {92, 81},    // keypad 9
      {96, 71},    // F5
      {97, 72},    // F6
      {98, 73},    // F7
      {99, 69},    // F3
      {100, 74},   // F8
      {101, 75},   // F9
      {103, 95},   // F11
      {105, 191},  // F13
      {106, 194},  // F16
      {107, 192},  // F14
      {109, 76},   // F10
      {111, 96},   // F12
      {113, 193},  // F15
      {114, 118},  // Help: Insert's place
      {115, 110},  // Home
      {116, 112},  // Page Up
      {117, 119},  // forward Delete
      {118, 70},   // F4
      {119, 115},  // End
      {120, 68},   // F2
      {121, 117},  // Page Down
      {122, 67},   // F1
      {123, 113},  // left arrow
      {124, 114},  // right arrow
      {125, 116},  // down arrow
      {126, 111},  // up arrow
  };
  return kTable;
}

namespace {

struct Lookup {
  uint8_t to_x[128] = {};
  int16_t to_mac[256];
  Lookup() {
    for (int16_t& m : to_mac)
      m = -1;
    for (const MacXKeycode& k : MacXKeycodes()) {
      to_x[k.mac] = k.x;
      to_mac[k.x] = static_cast<int16_t>(k.mac);
    }
  }
};

const Lookup& Tables() {
  static const Lookup lookup;
  return lookup;
}

}  // namespace

uint8_t MacToXKeycode(uint16_t mac) {
  return mac < 128 ? Tables().to_x[mac] : 0;
}

int XKeycodeToMac(uint8_t x) {
  return Tables().to_mac[x];
}

}  // namespace quorvale
