#include "peer/vpx_token_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace webrtc {

namespace {

struct Range {
  uintptr_t start, end;
};

// Private anonymous read-write mappings at least `bytes` long: where glibc puts a block
// of that size, alone in a mapping of its own (possibly merged with its neighbours).
std::vector<Range> AnonymousMappings(size_t bytes) {
  std::vector<Range> ranges;
  FILE* maps = fopen("/proc/self/maps", "re");
  if (!maps)
    return ranges;
  char line[512];
  while (fgets(line, sizeof(line), maps)) {
    uintptr_t start = 0, end = 0;
    char perms[5] = {};
    unsigned long long offset = 0, inode = 0;
    int path = 0;
    if (sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %llx %*s %llu %n", &start, &end, perms, &offset,
               &inode, &path) < 5)
      continue;
    const bool named = path > 0 && line[path] != '\n' && line[path] != '\0';
    if (strcmp(perms, "rw-p") == 0 && inode == 0 && !named && end - start >= bytes)
      ranges.push_back({start, end});
  }
  fclose(maps);
  return ranges;
}

bool AllZero(const unsigned char* p, size_t bytes) {
  static const unsigned char kZeros[4096] = {};
  for (size_t done = 0; done < bytes; done += sizeof(kZeros)) {
    const size_t n = bytes - done < sizeof(kZeros) ? bytes - done : sizeof(kZeros);
    if (memcmp(p + done, kZeros, n) != 0)
      return false;
  }
  return true;
}

struct TokenBuffer {
  uintptr_t first, last;  // its whole pages
};

// The token buffers of VP9 encoders made for `width` x `height` that the process holds.
std::vector<TokenBuffer> FindTokenBuffers(int width, int height) {
  std::vector<TokenBuffer> found;
  if (width <= 0 || height <= 0)
    return found;
  // libvpx 1.12: mode-info units of 8 pixels, two to a 16x16 block; each block may hold
  // 16*16*3+4 tokens of 16 bytes (a pointer and two 16-bit values).
  const size_t mb_cols = ((static_cast<size_t>(width) + 7) / 8 + 1) / 2;
  const size_t mb_rows = ((static_cast<size_t>(height) + 7) / 8 + 1) / 2;
  const size_t bytes = mb_rows * mb_cols * (16 * 16 * 3 + 4) * 16;
  // vpx_calloc: malloc of the size plus an alignment's slack and a pointer, the pointer
  // to the malloc'd block stored just before the aligned address it returns.
  const size_t request = bytes + 15 + sizeof(size_t);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // glibc maps a block this large on its own: a 16-byte header at the start of its
  // pages (prev_size 0, the mapping's length with IS_MMAPPED), the block after it.
  constexpr uintptr_t kIsMmapped = 2, kFlags = 7;
  const size_t least = request + 2 * sizeof(size_t);
  // Only resident pages are read: the engine reserves gigabytes of read-write address
  // space, and reading it page by page would fill it in.
  constexpr size_t kPagesAtOnce = 4096;
  unsigned char resident[kPagesAtOnce];
  uintptr_t known_from = 0, known_to = 0;
  for (const Range& range : AnonymousMappings(least)) {
    for (uintptr_t chunk = range.start; chunk + least <= range.end; chunk += page) {
      if (chunk < known_from || chunk >= known_to) {
        known_from = chunk;
        known_to = std::min<uintptr_t>(range.end, chunk + kPagesAtOnce * page);
        if (mincore(reinterpret_cast<void*>(known_from), known_to - known_from, resident) != 0)
          break;
      }
      if (!(resident[(chunk - known_from) / page] & 1)) {
        size_t i = (chunk - known_from) / page;
        const size_t n = (known_to - known_from) / page;
        while (i < n && !(resident[i] & 1))
          ++i;
        chunk = known_from + (i - 1) * page;  // the loop's step lands on page i
        continue;
      }
      const auto* header = reinterpret_cast<const uintptr_t*>(chunk);
      const uintptr_t size = header[1];
      if ((size & kFlags) != kIsMmapped || header[0] != 0)
        continue;
      const uintptr_t length = size & ~kFlags;
      if (length < least || length > least + 2 * page || length % page != 0 ||
          chunk + length > range.end)
        continue;
      const uintptr_t block = chunk + 2 * sizeof(size_t);
      const uintptr_t aligned = (block + sizeof(size_t) + 15) & ~uintptr_t{15};
      if (reinterpret_cast<const uintptr_t*>(aligned)[-1] != block)
        continue;
      const uintptr_t first = (aligned + page - 1) & ~(page - 1);
      const uintptr_t last = (aligned + bytes) & ~(page - 1);
      if (last > first)
        found.push_back({first, last});
      chunk += length - page;
    }
  }
  return found;
}

}  // namespace

Vp9TokenBuffers::Vp9TokenBuffers(int width, int height) : width_(width), height_(height) {
  for (const TokenBuffer& buffer : FindTokenBuffers(width, height))
    before_.push_back(buffer.first);
}

size_t Vp9TokenBuffers::ReleaseNew() const {
  size_t released = 0;
  for (const TokenBuffer& buffer : FindTokenBuffers(width_, height_)) {
    if (std::find(before_.begin(), before_.end(), buffer.first) != before_.end())
      continue;
    // Checked, not assumed: only pages that read as zeros may be given back.
    const size_t bytes = buffer.last - buffer.first;
    if (!AllZero(reinterpret_cast<const unsigned char*>(buffer.first), bytes) ||
        madvise(reinterpret_cast<void*>(buffer.first), bytes, MADV_DONTNEED) != 0)
      continue;
    released += bytes;
  }
  return released;
}

}  // namespace webrtc
