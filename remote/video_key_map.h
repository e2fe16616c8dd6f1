// The controller's key map: macOS key codes (the numbering the host injects with) to
// the names of the key-name table, and the X key of this computer to its macOS code.
#ifndef REMOTE_VIDEO_KEY_MAP_H_
#define REMOTE_VIDEO_KEY_MAP_H_

#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace quorvale {

struct VideoKeyMapEntry {
  int32_t mac_key_code;
  const char* name;
};

// The 97 keys the video window forwards, in key-code order.
std::span<const VideoKeyMapEntry> VideoKeyMapEntries();

// Adds every entry to `key_map` (entries already there are overwritten).
void FillVideoKeyMap(std::map<int32_t, std::string>* key_map);

// The macOS key code of an X keycode of this keyboard, -1 when the key has none.
int32_t NativeKeyCodeFromX(uint32_t x_keycode);

}  // namespace quorvale

#endif  // REMOTE_VIDEO_KEY_MAP_H_
