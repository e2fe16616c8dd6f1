// libvpx's allocation family as the program gives it: aligned, zeroed where asked, large
// zeroed blocks not made resident, and real VP9 encoders, several at once on their own
// threads, coding as they should with their token buffers left unwritten.
#include "base/vpx_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "vpx/vp8cx.h"
#include "vpx/vpx_encoder.h"

// libvpx's internal family, as its own units call it (the link wraps these calls too).
extern "C" {
void* vpx_memalign(size_t align, size_t size);
void* vpx_malloc(size_t size);
void* vpx_calloc(size_t count, size_t size);
void vpx_free(void* block);
}

namespace {

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// Resident pages of [block, block + bytes).
size_t ResidentPages(const void* block, size_t bytes) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(block) & ~(kPage - 1);
  const size_t pages = (reinterpret_cast<uintptr_t>(block) + bytes - start + kPage - 1) / kPage;
  std::vector<unsigned char> in(pages);
  if (mincore(reinterpret_cast<void*>(start), pages * kPage, in.data()) != 0)
    return pages;
  size_t resident = 0;
  for (unsigned char page : in)
    resident += page & 1;
  return resident;
}

// The process's resident memory in bytes.
size_t Resident() {
  FILE* statm = fopen("/proc/self/statm", "re");
  unsigned long size = 0, resident = 0;
  if (statm) {
    if (fscanf(statm, "%lu %lu", &size, &resident) != 2)
      resident = 0;
    fclose(statm);
  }
  return resident * kPage;
}

TEST(VpxMemory, BlocksAreAlignedWritableAndZeroedWhereAsked) {
  struct Case {
    size_t align, size;
  };
  for (const Case& c : {Case{1, 1}, Case{16, 0}, Case{16, 100}, Case{32, 4097}, Case{64, 1 << 16},
                        Case{4096, 3 << 20}, Case{32, quorvale::kVpxMappedBlock + 1}}) {
    SCOPED_TRACE(testing::Message() << "align " << c.align << " size " << c.size);
    auto* aligned = static_cast<unsigned char*>(vpx_memalign(c.align, c.size));
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % c.align, 0u);
    std::fill(aligned, aligned + c.size, 0xa5);
    vpx_free(aligned);
    auto* zeroed = static_cast<unsigned char*>(vpx_calloc(1, c.size));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed) % (2 * sizeof(void*)), 0u);
    EXPECT_EQ(std::count(zeroed, zeroed + c.size, 0), static_cast<std::ptrdiff_t>(c.size));
    std::fill(zeroed, zeroed + c.size, 0x5a);
    vpx_free(zeroed);
    auto* plain = static_cast<unsigned char*>(vpx_malloc(c.size));
    ASSERT_NE(plain, nullptr);
    std::fill(plain, plain + c.size, 0x11);
    vpx_free(plain);
  }
  vpx_free(nullptr);
}

TEST(VpxMemory, ImpossibleSizesAreRefused) {
  EXPECT_EQ(vpx_calloc(SIZE_MAX / 2, 4), nullptr);
  EXPECT_EQ(vpx_malloc(SIZE_MAX - 8), nullptr);
  EXPECT_EQ(vpx_memalign(3, 16), nullptr);
}

TEST(VpxMemory, ALargeZeroedBlockIsNotMadeResident) {
  const size_t bytes = 64 << 20;
  auto* block = static_cast<unsigned char*>(vpx_calloc(bytes / 16, 16));
  ASSERT_NE(block, nullptr);
  EXPECT_LE(ResidentPages(block, bytes), 1u);
  block[bytes / 2] = 1;  // a write makes only its own page resident
  EXPECT_LE(ResidentPages(block, bytes), 2u);
  EXPECT_EQ(block[bytes / 2 + kPage], 0);
  vpx_free(block);
}

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 6;

struct Encoder {
  vpx_codec_ctx_t ctx{};
  bool ok = false;
  Encoder() {
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK)
      return;
    cfg.g_w = kWidth;
    cfg.g_h = kHeight;
    cfg.g_threads = 2;
    cfg.g_lag_in_frames = 0;
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = 1500;
    cfg.g_timebase = {1, 30};
    ok = vpx_codec_enc_init(&ctx, vpx_codec_vp9_cx(), &cfg, 0) == VPX_CODEC_OK &&
         vpx_codec_control(&ctx, VP8E_SET_CPUUSED, 9) == VPX_CODEC_OK &&
         vpx_codec_control(&ctx, VP9E_SET_TUNE_CONTENT, VP9E_CONTENT_SCREEN) == VPX_CODEC_OK;
  }
  ~Encoder() {
    if (ok)
      vpx_codec_destroy(&ctx);
  }
  // Frame n of a screen of "text" that moves down n rows; the packets' bytes.
  std::vector<uint8_t> Encode(int n) {
    std::vector<uint8_t> pixels(kWidth * kHeight * 3 / 2, 128);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        pixels[y * kWidth + x] = ((x / 3 + (y + n) / 5) * 2654435761u >> 28) & 1 ? 20 : 235;
    vpx_image_t img;
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, kWidth, kHeight, 1, pixels.data());
    std::vector<uint8_t> out;
    if (vpx_codec_encode(&ctx, &img, n, 1, 0, VPX_DL_REALTIME) != VPX_CODEC_OK)
      return out;
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&ctx, &iter)) {
      if (packet->kind != VPX_CODEC_CX_FRAME_PKT)
        continue;
      const auto* data = static_cast<const uint8_t*>(packet->data.frame.buf);
      out.insert(out.end(), data, data + packet->data.frame.sz);
    }
    return out;
  }
};

// A 1080p encoder zeroes 100 MB of tokens when it is made; with libvpx's own family all of
// it would be resident. Three made at once hold well under one such buffer.
TEST(VpxMemory, EncodersMadeAtOnceLeaveTheirTokenBuffersUnwritten) {
  const size_t before = Resident();
  std::vector<std::unique_ptr<Encoder>> encoders(3);
  {
    std::vector<std::thread> makers;
    for (auto& encoder : encoders)
      makers.emplace_back([&encoder] { encoder = std::make_unique<Encoder>(); });
    for (auto& maker : makers)
      maker.join();
  }
  for (const auto& encoder : encoders)
    ASSERT_TRUE(encoder->ok);
#if !defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer the resident memory is mostly its shadow: nothing of the allocator.
  EXPECT_LT(Resident() - before, size_t{60} << 20);
#else
  (void)before;
#endif
  // Each codes on its own thread what the others code.
  std::vector<std::vector<std::vector<uint8_t>>> out(encoders.size());
  std::vector<std::thread> coders;
  for (size_t i = 0; i < encoders.size(); ++i) {
    coders.emplace_back([&, i] {
      for (int n = 0; n < kFrames; ++n)
        out[i].push_back(encoders[i]->Encode(n));
    });
  }
  for (auto& coder : coders)
    coder.join();
  for (int n = 0; n < kFrames; ++n) {
    EXPECT_FALSE(out[0][n].empty()) << "frame " << n;
    for (size_t i = 1; i < encoders.size(); ++i)
      EXPECT_EQ(out[i][n], out[0][n]) << "encoder " << i << " frame " << n;
  }
}

}  // namespace
