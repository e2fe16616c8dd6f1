// libvpx's allocation family (vpx_malloc, vpx_calloc, vpx_memalign, vpx_free), given to
// the static libvpx at link time (-Wl,--wrap) so that its blocks come from the program.
// What it changes: a large zeroed block is fresh mapped memory that is not written, so its
// pages become resident only where libvpx writes them. A VP9 encoder zeroes a token buffer
// for the worst case of every block (100 MB at 1920x1080) of which a screen's pictures use
// a fraction; libvpx's own vpx_calloc writes all of it. Each block is the caller's alone:
// any number of encoders may live at once, on any threads.
#ifndef BASE_VPX_MEMORY_H_
#define BASE_VPX_MEMORY_H_

#include <cstddef>

extern "C" {
void* __wrap_vpx_memalign(size_t align, size_t size);
void* __wrap_vpx_malloc(size_t size);
void* __wrap_vpx_calloc(size_t count, size_t size);
void __wrap_vpx_free(void* block);
}

namespace quorvale {

// Zeroed blocks at least this long are mapped on their own.
inline constexpr size_t kVpxMappedBlock = size_t{1} << 20;

}  // namespace quorvale

#endif  // BASE_VPX_MEMORY_H_
