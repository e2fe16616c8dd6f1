// The engine's clipboard facility: the global script object "Clipboard" over
// the GTK clipboard (the CLIPBOARD selection), pictures as PNG. Main thread.
//
// Reading never blocks the main loop: the facility keeps a snapshot of the
// clipboard, refreshed asynchronously when the clipboard's owner changes, so a
// read answers at once with the latest completed snapshot.
// Pictures this program writes are decoded (bounded in size) and served
// re-encoded, so reading them back gives exactly the served bytes.
#ifndef PLATFORM_ENGINE_CLIPBOARD_FACILITY_H_
#define PLATFORM_ENGINE_CLIPBOARD_FACILITY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/sciter_om.h"
#include "platform/engine/sciter_value.h"

namespace sciter {

class ClipboardFacility : public om::asset<ClipboardFacility> {
 public:
  // Pictures bigger than this are reported by their length only.
  static constexpr size_t kMaxImageBytes = 8 * 1024 * 1024;
  // Decoded pictures beyond this many pixels are refused.
  // A 5K screen; a small PNG of a huge blank picture would otherwise take gigabytes.
  static constexpr int64_t kMaxImagePixels = 5120LL * 2880LL;
  static constexpr size_t kMaxTextBytes = 16 * 1024 * 1024;

  ClipboardFacility();
  ~ClipboardFacility() override;
  ClipboardFacility(const ClipboardFacility&) = delete;
  ClipboardFacility& operator=(const ClipboardFacility&) = delete;

  const om::passport_t* asset_get_passport() const override;

  // {serial, text, image, imageLength}, or {serial, unchanged: true} when
  // `known` is the current serial.
  value read(value known);
  value writeText(value text);
  value writeHtml(value html);
  // The PNG bytes now served, or an error for bytes that are no picture.
  value writeImage(value png);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Decodes a whole PNG and encodes it again; nullopt for bytes that are no complete
// PNG or that hold more than `max_pixels`.
std::optional<std::vector<uint8_t>> ReencodePicture(const std::vector<uint8_t>& bytes,
                                                    int64_t max_pixels);

}  // namespace sciter

#endif  // PLATFORM_ENGINE_CLIPBOARD_FACILITY_H_
