// A host cursor shape made ready for the video window's script: checked, scaled to the
// picture and encoded as an RGBA PNG.
#ifndef REMOTE_CURSOR_IMAGE_H_
#define REMOTE_CURSOR_IMAGE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvale {

// No desktop shows a larger cursor; larger images from a peer are refused, and a scaled
// image never grows beyond it either.
inline constexpr uint32_t kMaxCursorImageSide = 1024;

struct CursorPng {
  int32_t hot_x = 0;
  int32_t hot_y = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> png;
};

// `pixels` are width x height pixels of the capture's B, G, R, A bytes, rows top to bottom.
// Nullopt (with a log line) when a side is 0 or above the cap, when the byte count is not
// exactly width x height x 4, or when encoding fails. A scaled side below one pixel is
// drawn as one pixel.
std::optional<CursorPng> MakeCursorPng(const std::string& pixels,
                                       uint32_t width,
                                       uint32_t height,
                                       int32_t hot_x,
                                       int32_t hot_y,
                                       float scale,
                                       uint8_t os,
                                       int32_t multiple);

// Cursor message bodies by id, holding at most `capacity` shapes: a new id beyond that
// pushes out the one stored longest ago. Not thread-safe.
class CursorCache {
 public:
  static constexpr size_t kDefaultCapacity = 64;
  explicit CursorCache(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  void Put(uint32_t id, std::string body);
  bool Contains(uint32_t id) const { return entries_.count(id) != 0; }
  void Clear() { entries_.clear(); }
  size_t size() const { return entries_.size(); }
  // The bytes of the bodies held.
  size_t bytes() const;
  // The bodies in ascending id order.
  std::vector<std::string> Bodies() const;

 private:
  struct Entry {
    uint64_t stored = 0;
    std::string body;
  };
  size_t capacity_;
  uint64_t next_ = 0;
  std::map<uint32_t, Entry> entries_;
};

}  // namespace quorvale

#endif  // REMOTE_CURSOR_IMAGE_H_
