#include "base/vpx_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Just before every block handed out: where its memory starts and, for a block mapped on
// its own, the length of the mapping (0: it came from malloc).
struct Header {
  void* base;
  size_t mapped;
};

// libvpx's default alignment, twice a pointer.
constexpr size_t kDefaultAlign = 2 * sizeof(void*);

bool Valid(size_t align) {
  return align != 0 && (align & (align - 1)) == 0;
}

// The room for the header and the alignment in front of `size` bytes; false on overflow.
bool Total(size_t align, size_t size, size_t* total) {
  return !__builtin_add_overflow(size, sizeof(Header) + align - 1, total);
}

void* Place(void* base, size_t mapped, size_t align) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(base) + sizeof(Header);
  const uintptr_t user = (start + align - 1) & ~(uintptr_t{align} - 1);
  Header* header = reinterpret_cast<Header*>(user) - 1;
  header->base = base;
  header->mapped = mapped;
  return reinterpret_cast<void*>(user);
}

void* FromMalloc(size_t align, size_t size, bool zero) {
  if (!Valid(align))
    return nullptr;
  if (align < kDefaultAlign)
    align = kDefaultAlign;
  size_t total = 0;
  if (!Total(align, size, &total))
    return nullptr;
  void* base = zero ? calloc(1, total) : malloc(total);
  return base ? Place(base, 0, align) : nullptr;
}

// Anonymous memory reads as zeros until written: nothing here writes beyond the header's
// page.
void* Mapped(size_t size) {
  size_t total = 0;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (!Total(kDefaultAlign, size, &total) || __builtin_add_overflow(total, page - 1, &total))
    return nullptr;
  total &= ~(page - 1);
  void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return base == MAP_FAILED ? nullptr : Place(base, total, kDefaultAlign);
}

}  // namespace

extern "C" {

void* __wrap_vpx_memalign(size_t align, size_t size) {
  return FromMalloc(align, size, false);
}

void* __wrap_vpx_malloc(size_t size) {
  return FromMalloc(kDefaultAlign, size, false);
}

void* __wrap_vpx_calloc(size_t count, size_t size) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes))
    return nullptr;
  return bytes >= quorvale::kVpxMappedBlock ? Mapped(bytes)
                                            : FromMalloc(kDefaultAlign, bytes, true);
}

void __wrap_vpx_free(void* block) {
  if (!block)
    return;
  const Header header = *(static_cast<Header*>(block) - 1);
  if (header.mapped)
    munmap(header.base, header.mapped);
  else
    free(header.base);
}

}  // extern "C"
