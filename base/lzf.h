// LZF compression in the liblzf stream format (no header, no framing).
#ifndef BASE_LZF_H_
#define BASE_LZF_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvale {

// Compresses `input`; the result decompresses to exactly `input`. Incompressible data
// comes out somewhat larger (one control byte per 32 literals).
std::vector<uint8_t> LzfCompress(std::span<const uint8_t> input);

// Decompresses `input`, which must produce exactly `output_size` bytes. Returns false for
// malformed input (a truncated run, a back reference before the start, output that would
// be longer or shorter than `output_size`); `output` is then left empty.
bool LzfDecompress(std::span<const uint8_t> input,
                   size_t output_size,
                   std::vector<uint8_t>* output);

}  // namespace quorvale

#endif  // BASE_LZF_H_
