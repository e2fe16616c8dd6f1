// The token buffer of a VP9 encoder just made is found and its pages given back, so are
// the zero pages of the frame buffers its first frame made, and the encoder codes exactly
// as one whose buffers were left alone; buffers of encoders made before are not touched. Real
// libvpx, as WebRTC configures it for a screen.
#include "peer/media/vpx_token_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "vpx/vp8cx.h"
#include "vpx/vpx_encoder.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFrames = 12;

struct Encoder {
  vpx_codec_ctx_t ctx{};
  bool ok = false;
  Encoder() {
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK)
      return;
    cfg.g_w = kWidth;
    cfg.g_h = kHeight;
    cfg.g_threads = 1;
    cfg.g_lag_in_frames = 0;
    cfg.g_error_resilient = 0;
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

TEST(Vp9TokenBuffer, ANewEncodersBufferIsGivenBackAndItCodesTheSame) {
  Encoder untouched;
  ASSERT_TRUE(untouched.ok);
  const webrtc::Vp9TokenBuffers tokens(kWidth, kHeight);
  Encoder released;
  ASSERT_TRUE(released.ok);
  EXPECT_GT(tokens.ReleaseNew(), 0u);
  for (int n = 0; n < kFrames; ++n) {
    const std::vector<uint8_t> expected = untouched.Encode(n);
    ASSERT_FALSE(expected.empty()) << "frame " << n;
    // Its frame buffers come with its first frame; the other encoder's are older.
    std::optional<webrtc::Vp9FrameBuffers> frames;
    if (n == 0)
      frames.emplace(kWidth, kHeight);
    EXPECT_EQ(released.Encode(n), expected) << "frame " << n;
    if (frames) {
      EXPECT_GT(frames->ReleaseZeroPagesOfNew(), 0u);
    }
  }
}

TEST(Vp9TokenBuffer, BuffersOfEarlierEncodersAreLeftAlone) {
  Encoder earlier;
  ASSERT_TRUE(earlier.ok);
  const webrtc::Vp9TokenBuffers tokens(kWidth, kHeight);
  EXPECT_EQ(tokens.ReleaseNew(), 0u);
  // Nor is a buffer of another frame size taken for this one's.
  const webrtc::Vp9TokenBuffers other_size(kWidth / 2, kHeight);
  Encoder made;
  ASSERT_TRUE(made.ok);
  EXPECT_EQ(other_size.ReleaseNew(), 0u);
}

}  // namespace
