#include "peer/media/vpx_token_buffer.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace webrtc {

namespace {

using Range = std::pair<uintptr_t, uintptr_t>;  // start, end

// Private anonymous read-write mappings at least `bytes` long: where glibc puts a block
// of that size, alone in a mapping of its own (possibly merged with its neighbours);
// with `all`, every mapping.
std::vector<Range> AnonymousMappings(size_t bytes, bool all = false) {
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
    if (all || (strcmp(perms, "rw-p") == 0 && inode == 0 && !named && end - start >= bytes))
      ranges.emplace_back(start, end);
  }
  fclose(maps);
  return ranges;
}

// The parts of `now` that no range of `before` covered: where blocks made since can be.
std::vector<Range> NewParts(const std::vector<Range>& now, const std::vector<Range>& before) {
  std::vector<Range> parts;
  for (Range part : now) {
    for (const Range& old : before) {  // both in address order, as the kernel lists them
      if (old.second <= part.first || old.first >= part.second)
        continue;
      if (old.first > part.first)
        parts.emplace_back(part.first, old.first);
      part.first = std::max(part.first, old.second);
      if (part.first >= part.second)
        break;
    }
    if (part.first < part.second)
      parts.push_back(part);
  }
  return parts;
}

// Reads memory of this process that another thread may unmap meanwhile: a failed read,
// not a crash.
bool ReadOwn(uintptr_t address, void* out, size_t bytes) {
  iovec local{out, bytes};
  iovec remote{reinterpret_cast<void*>(address), bytes};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(bytes);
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

struct Block {
  uintptr_t first, last;  // its whole pages
};

// Blocks of `bytes` that libvpx allocated with `align` (vpx_memalign: malloc of the size
// plus an alignment's slack and a pointer, the pointer to the malloc'd block stored just
// before the aligned address it returns) and glibc mapped on their own.
// Only in memory mapped since `before`: older blocks are another encoder's, and a scan of
// everything took 100 ms in a whole program.
std::vector<Block> FindVpxBlocks(size_t bytes, size_t align, const std::vector<Range>& before) {
  std::vector<Block> found;
  const size_t request = bytes + align - 1 + sizeof(size_t);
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
  for (const Range& range : NewParts(AnonymousMappings(least), before)) {
    for (uintptr_t chunk = range.first; chunk + least <= range.second; chunk += page) {
      if (chunk < known_from || chunk >= known_to) {
        known_from = chunk;
        known_to = std::min<uintptr_t>(range.second, chunk + kPagesAtOnce * page);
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
      // Memory mapped since the snapshot is not only libvpx's.
      uintptr_t header[2];
      if (!ReadOwn(chunk, header, sizeof(header)))
        continue;
      const uintptr_t size = header[1];
      if ((size & kFlags) != kIsMmapped || header[0] != 0)
        continue;
      const uintptr_t length = size & ~kFlags;
      if (length < least || length > least + 2 * page || length % page != 0 ||
          chunk + length > range.second)
        continue;
      const uintptr_t block = chunk + 2 * sizeof(size_t);
      const uintptr_t aligned = (block + sizeof(size_t) + align - 1) & ~uintptr_t{align - 1};
      uintptr_t back = 0;
      if (!ReadOwn(aligned - sizeof(back), &back, sizeof(back)) || back != block)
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

// libvpx 1.12: mode-info units of 8 pixels, two to a 16x16 block; each block may hold
// 16*16*3+4 tokens of 16 bytes (a pointer and two 16-bit values); vpx_calloc aligns to 16.
std::vector<Block> FindTokenBuffers(int width, int height, const std::vector<Range>& before) {
  if (width <= 0 || height <= 0)
    return {};
  const size_t mb_cols = ((static_cast<size_t>(width) + 7) / 8 + 1) / 2;
  const size_t mb_rows = ((static_cast<size_t>(height) + 7) / 8 + 1) / 2;
  return FindVpxBlocks(mb_rows * mb_cols * (16 * 16 * 3 + 4) * 16, 16, before);
}

// libvpx 1.12's encoder frames: 4:2:0, a 160-pixel border, rows 32-byte aligned, aligned
// to 32 (vpx_realloc_frame_buffer, which zeroes them).
std::vector<Block> FindFrameBuffers(int width, int height, const std::vector<Range>& before) {
  if (width <= 0 || height <= 0)
    return {};
  constexpr size_t kBorder = 160;
  const size_t w = (static_cast<size_t>(width) + 7) & ~size_t{7};
  const size_t h = (static_cast<size_t>(height) + 7) & ~size_t{7};
  const size_t y_stride = (w + 2 * kBorder + 31) & ~size_t{31};
  const size_t uv_size = (h / 2 + kBorder) * (y_stride / 2);
  return FindVpxBlocks((h + 2 * kBorder) * y_stride + 2 * uv_size, 32, before);
}

}  // namespace

Vp9NewBuffers::Vp9NewBuffers(int width, int height)
    : width_(width), height_(height), before_(AnonymousMappings(0, true)) {}

size_t Vp9TokenBuffers::ReleaseNew() const {
  size_t released = 0;
  for (const Block& buffer : FindTokenBuffers(width_, height_, before_)) {
    // Checked, not assumed: only pages that read as zeros may be given back.
    const size_t bytes = buffer.last - buffer.first;
    if (!AllZero(reinterpret_cast<const unsigned char*>(buffer.first), bytes) ||
        madvise(reinterpret_cast<void*>(buffer.first), bytes, MADV_DONTNEED) != 0)
      continue;
    released += bytes;
  }
  return released;
}

size_t Vp9FrameBuffers::ReleaseZeroPagesOfNew() const {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t released = 0;
  for (const Block& buffer : FindFrameBuffers(width_, height_, before_)) {
    // Runs of pages that read as zeros, given back a run at a time.
    uintptr_t run = 0;
    for (uintptr_t p = buffer.first; p <= buffer.last; p += page) {
      const bool zero = p < buffer.last && AllZero(reinterpret_cast<const unsigned char*>(p), page);
      if (zero && !run)
        run = p;
      if (!zero && run) {
        if (madvise(reinterpret_cast<void*>(run), p - run, MADV_DONTNEED) == 0)
          released += p - run;
        run = 0;
      }
    }
  }
  return released;
}

}  // namespace webrtc
