// A peer's clipboard picture: any bytes through the decoder and encoder that the
// clipboard facility serves them with. What comes out must decode again, within the
// pixel bound.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/engine/clipboard_facility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small enough that a run stays fast, big enough for real pictures.
  constexpr int64_t kMaxPixels = 1 << 20;
  std::vector<uint8_t> bytes(data, data + size);
  std::optional<std::vector<uint8_t>> out = sciter::ReencodePicture(bytes, kMaxPixels);
  if (out && (out->empty() || !sciter::ReencodePicture(*out, kMaxPixels)))
    abort();  // a served picture that does not read back
  return 0;
}
