// LZF runs of the UI archive, which comes from a file: any bytes decompressed to any
// claimed size, and any bytes compressed and expanded back.
#include <cstdint>
#include <span>
#include <vector>

#include "base/lzf.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvale::fuzz::QuietLogs();
  quorvale::fuzz::InputReader input(data, size);
  const uint8_t mode = input.Byte().value_or(0);
  // Claimed sizes up to 64 KiB: beyond that only the zeroed allocation grows, and slows
  // every run.
  const size_t claimed = input.U32() % (1u << 16);
  const std::string_view rest = input.Rest();
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
  std::vector<uint8_t> out;
  if (mode & 1) {
    const std::vector<uint8_t> packed = quorvale::LzfCompress(bytes);
    if (!quorvale::LzfDecompress(packed, bytes.size(), &out) ||
        !std::equal(out.begin(), out.end(), bytes.begin(), bytes.end()))
      quorvale::fuzz::Fail("compressed bytes do not expand back");
    return 0;
  }
  const bool ok = quorvale::LzfDecompress(bytes, claimed, &out);
  if (ok ? out.size() != claimed : !out.empty())
    quorvale::fuzz::Fail("output size differs from the claim");
  return 0;
}
