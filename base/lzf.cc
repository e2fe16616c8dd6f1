/*
 * Implements LZF. The compressor keeps a hash table of the latest position of each 3-byte prefix
 * and emits literal runs and back references. The decompressor walks that control-byte stream,
 * checking every run against the input left and the output size claimed.
 */
#include "base/lzf.h"

#include <algorithm>
#include <cstring>

namespace quorvale {
namespace {

constexpr size_t kMaxLiteralRun = 32;
constexpr size_t kMaxOffset = 8192;  // 13 bits, stored minus one
constexpr size_t kMinMatch = 3;
// The longest length the long form encodes: field 7, plus an extra byte of up to 255, plus the 2
// subtracted when encoding.
constexpr size_t kMaxMatch = 7 + 255 + 2;
constexpr int kHashBits = 14;
constexpr uint32_t kNoPosition = UINT32_MAX;

uint32_t Hash3(const uint8_t* p) {
  uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  // Keeps the product's top kHashBits bits, an index below 16384.
  return (v * 2654435761u) >> (32 - kHashBits);
}

void FlushLiterals(std::span<const uint8_t> input,
                   size_t begin,
                   size_t end,
                   std::vector<uint8_t>* out) {
  while (begin < end) {
    size_t run = std::min(kMaxLiteralRun, end - begin);
    // A control byte of 0..31 means run + 1 literal bytes follow; e.g. 40 pending literals become
    // a 32-byte run, then an 8-byte run.
    out->push_back(static_cast<uint8_t>(run - 1));
    out->insert(out->end(), input.begin() + begin, input.begin() + begin + run);
    begin += run;
  }
}

}  // namespace

std::vector<uint8_t> LzfCompress(std::span<const uint8_t> input) {
  std::vector<uint8_t> out;
  // Room for the worst case, with no match at all.
  out.reserve(input.size() + input.size() / kMaxLiteralRun + 1);
  std::vector<uint32_t> table(size_t{1} << kHashBits, kNoPosition);
  const size_t n = input.size();
  size_t literal_start = 0;
  size_t ip = 0;
  while (ip + kMinMatch <= n) {
    const uint32_t h = Hash3(&input[ip]);
    const uint32_t ref = table[h];
    table[h] = static_cast<uint32_t>(ip);
    // Comparing the three bytes rules out hash collisions; the offset must fit the 13 bits.
    if (ref != kNoPosition && ip - ref <= kMaxOffset &&
        std::memcmp(&input[ref], &input[ip], kMinMatch) == 0) {
      const size_t limit = std::min(kMaxMatch, n - ip);
      size_t len = kMinMatch;
      while (len < limit && input[ref + len] == input[ip + len])
        ++len;
      FlushLiterals(input, literal_start, ip, &out);
      // Example: a 5-byte match 100 bytes back gives l = 3 and off = 99, written as (3 << 5) | 0
      // and then 99; a match of 9 or more bytes takes the extra length byte.
      const size_t l = len - 2;
      const size_t off = ip - ref - 1;
      if (l < 7) {
        out.push_back(static_cast<uint8_t>((l << 5) | (off >> 8)));
      } else {
        out.push_back(static_cast<uint8_t>((7 << 5) | (off >> 8)));
        out.push_back(static_cast<uint8_t>(l - 7));
      }
      out.push_back(static_cast<uint8_t>(off & 0xff));
      // Later matches may start inside this one.
      for (size_t p = ip + 1; p < ip + len && p + kMinMatch <= n; ++p)
        table[Hash3(&input[p])] = static_cast<uint32_t>(p);
      ip += len;
      literal_start = ip;
    } else {
      ++ip;
    }
  }
  FlushLiterals(input, literal_start, n, &out);
  return out;
}

namespace {
constexpr size_t kMaxExpansion = 88;
}  // namespace

bool LzfDecompress(std::span<const uint8_t> input,
                   size_t output_size,
                   std::vector<uint8_t>* output) {
  std::vector<uint8_t>& out = *output;
  // No run expands more than a 3-byte back reference of 264 bytes: a larger claim is
  // corrupt, and is refused before its buffer is allocated.
  if (output_size / kMaxExpansion > input.size()) {
    out.clear();
    return false;
  }
  out.assign(output_size, 0);
  const size_t in_size = input.size();
  size_t ip = 0;
  size_t op = 0;
  auto fail = [&out] {
    out.clear();
    return false;
  };
  while (ip < in_size) {
    const size_t c = input[ip++];
    if (c < 32) {
      const size_t len = c + 1;
      // These subtractions cannot wrap, since ip <= in_size and op <= output_size hold throughout.
      if (len > in_size - ip || len > output_size - op)
        return fail();
      std::memcpy(&out[op], &input[ip], len);
      ip += len;
      op += len;
      continue;
    }
    size_t len = c >> 5;
    if (len == 7) {
      if (ip >= in_size)
        return fail();
      len += input[ip++];
    }
    len += 2;
    if (ip >= in_size)
      return fail();
    // Offset 1 copies the previous byte; an offset above op would read before the output's start.
    const size_t offset = ((c & 31) << 8) + input[ip++] + 1;
    if (offset > op || len > output_size - op)
      return fail();
    // Byte by byte: the source may overlap the bytes being written.
    for (size_t i = 0; i < len; ++i, ++op)
      out[op] = out[op - offset];
  }
  // Input that ends before filling output_size is rejected too.
  if (op != output_size)
    return fail();
  return true;
}

}  // namespace quorvale
