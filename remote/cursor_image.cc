/*
 * Turns a captured cursor image into a PNG for the video window, and keeps recent cursor bodies by
 * id. MakeCursorPng checks the size and byte count, then takes the scaled size and hotspot from
 * ScaleCursorGeometry. It box-filters the pixels to that size, swaps B and R, and encodes the
 * result with lodepng. CursorCache evicts the entry with the oldest store stamp when a new id
 * would exceed its capacity.
 */
#include "remote/cursor_image.h"

#include <lodepng.h>

#include <algorithm>
#include <cstdlib>

#include "libyuv/convert_from_argb.h"
#include "libyuv/scale_argb.h"
#include "remote/video_geometry.h"
#include "rtc_base/logging.h"

namespace quorvale {

std::optional<CursorPng> MakeCursorPng(const std::string& pixels,
                                       uint32_t width,
                                       uint32_t height,
                                       int32_t hot_x,
                                       int32_t hot_y,
                                       float scale,
                                       uint8_t os,
                                       int32_t multiple) {
  if (width == 0 || height == 0 || width > kMaxCursorImageSide || height > kMaxCursorImageSide) {
    RTC_LOG(LS_WARNING) << "MakeCursorPng, size refused: " << width << "x" << height;
    return std::nullopt;
  }
  // The product is taken in 64 bits so it cannot overflow; a 32x32 image must be exactly 4096
  // bytes.
  if (static_cast<uint64_t>(pixels.size()) != uint64_t{width} * uint64_t{height} * 4) {
    RTC_LOG(LS_WARNING) << "MakeCursorPng, pixel bytes do not match the size, bytes="
                        << pixels.size() << ", size=" << width << "x" << height;
    return std::nullopt;
  }
  const CursorGeometry g = ScaleCursorGeometry(hot_x, hot_y, width, height, scale, os, multiple);
  CursorPng out;
  out.hot_x = g.hot_x;
  out.hot_y = g.hot_y;
  // The scaled geometry may come back as 0 or beyond the cap. Clamping keeps the buffer non-empty
  // and at most 1024 per side, while the hotspot stays as computed.
  out.width = std::clamp<int32_t>(g.width, 1, kMaxCursorImageSide);
  out.height = std::clamp<int32_t>(g.height, 1, kMaxCursorImageSide);

  const auto* src = reinterpret_cast<const uint8_t*>(pixels.data());
  std::vector<uint8_t> scaled(static_cast<size_t>(out.width) * out.height * 4);
  // The source stride is width*4 because the size check above proves the rows are packed with no
  // padding.
  if (libyuv::ARGBScale(src, static_cast<int>(width) * 4, static_cast<int>(width),
                        static_cast<int>(height), scaled.data(), out.width * 4, out.width,
                        out.height, libyuv::kFilterBox) != 0) {
    RTC_LOG(LS_WARNING) << "MakeCursorPng, scaling failed";
    return std::nullopt;
  }
  // The capture's bytes are B, G, R, A; the PNG wants R, G, B, A.
  std::vector<uint8_t> rgba(scaled.size());
  libyuv::ARGBToABGR(scaled.data(), out.width * 4, rgba.data(), out.width * 4, out.width,
                     out.height);

  unsigned char* png = nullptr;
  size_t png_size = 0;
  const unsigned err =
      lodepng_encode32(&png, &png_size, rgba.data(), static_cast<unsigned>(out.width),
                       static_cast<unsigned>(out.height));
  if (err != 0 || png == nullptr) {
    RTC_LOG(LS_WARNING) << "MakeCursorPng, encoding failed: " << lodepng_error_text(err);
    // lodepng allocates with malloc, so its buffer is released with free on both the failure and
    // the success path.
    free(png);
    return std::nullopt;
  }
  out.png.assign(png, png + png_size);
  free(png);
  return out;
}

void CursorCache::Put(uint32_t id, std::string body) {
  auto it = entries_.find(id);
  // Only a new id evicts; re-putting an existing id reuses its slot. A capacity of 0 means no
  // limit.
  if (it == entries_.end() && capacity_ > 0 && entries_.size() >= capacity_) {
    auto oldest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.stored < b.second.stored; });
    entries_.erase(oldest);
  }
  Entry& e = entries_[id];
  // Stamps rise with every Put, so a re-put id counts as newest. With capacity 2, Put(1), Put(2),
  // Put(1), Put(3) evicts id 2.
  e.stored = next_++;
  e.body = std::move(body);
}

size_t CursorCache::bytes() const {
  size_t total = 0;
  for (const auto& [id, e] : entries_)
    total += e.body.size();
  return total;
}

std::vector<std::string> CursorCache::Bodies() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  // std::map iterates in key order, so the bodies come out by id, not by age.
  for (const auto& [id, e] : entries_)
    out.push_back(e.body);
  return out;
}

}  // namespace quorvale
