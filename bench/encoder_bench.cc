// VP9 on 1920x1080 screen content, as WebRTC builds the encoder and as this program does
// (adaptive quantisation off): wall and CPU time per frame, bytes per frame, for scrolling
// text and for an unchanged picture. The ticker mode runs only this program's encoder on a
// still screen where a 300x40 strip of text moves each frame, the frame saying where. By
// hand; the load average is printed beside it.
//
//   bench_encoder [FRAMES] [KBPS] [CORES]     (CORES: what the encoder is told, 8 by default)
//   bench_encoder ticker [FRAMES] [KBPS] [CORES]
//   bench_encoder ours [FRAMES] [KBPS] [CORES]     (this program's encoder only)
//
// Under `valgrind --tool=callgrind --collect-atstart=no` only the steady frames of the
// ticker, or of the scrolling text, are counted: instructions, which the machine's load
// does not change.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"
#include "media/engine/internal_encoder_factory.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "peer/media/video_codec_factory.h"
#include "tests/peer/screen_encoder.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT \
  do {                           \
  } while (0)
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;

double Now(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Luma of a busy desktop: blocks, gradients and rows of noisy "text", twice the height so
// that it can scroll.
std::vector<uint8_t> Picture() {
  std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight * 2);
  uint32_t seed = 12345;
  for (int y = 0; y < kHeight * 2; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int block = ((x / 64) * 7 + (y / 48) * 13) % 9;
      uint8_t v = static_cast<uint8_t>(x * 255 / kWidth + block * 20);
      if (block == 3) {
        seed = seed * 1103515245 + 12345;
        v = ((seed >> 16) & 7) == 0 && (y % 12) < 9 ? 30 : 240;
      }
      p[static_cast<size_t>(y) * kWidth + x] = v;
    }
  }
  return p;
}

// What the process holds with the encoder in it, after its frames: most of it is the
// encoder's (its token buffer, frame buffers and the threads' data).
void PrintMemory(const char* name) {
  FILE* f = std::fopen("/proc/self/smaps_rollup", "r");
  if (!f)
    return;
  char line[256];
  long pss = -1, anon = -1;
  while (std::fgets(line, sizeof(line), f)) {
    std::sscanf(line, "Pss: %ld kB", &pss);
    std::sscanf(line, "Pss_Anon: %ld kB", &anon);
  }
  std::fclose(f);
  std::printf("%-28s memory after the frames: PSS %.0f MB, of it anonymous %.0f MB\n", name,
              pss / 1024.0, anon / 1024.0);
}

void Run(const char* name, webrtc::VideoEncoder& encoder, int frames, int kbps, int cores) {
  screen_encoder::EncodedCount out;
  const double init0 = Now(CLOCK_MONOTONIC);
  const bool started = screen_encoder::StartScreenEncoder(
      encoder,
      {.width = kWidth, .height = kHeight, .layer_fps = kFps, .start_kbps = kbps, .max_kbps = kbps},
      cores, &out);
  if (!started) {
    std::printf("%s: InitEncode failed\n", name);
    return;
  }
  std::printf("%-28s InitEncode: %.1f ms\n", name, Now(CLOCK_MONOTONIC) - init0);
  static const std::vector<uint8_t> picture = Picture();
  // Scrolling, then the last picture again and again.
  for (const bool scroll : {true, false}) {
    double wall = 0, cpu = 0;
    const size_t bytes_before = out.bytes;
    const int frames_before = out.frames;
    for (int i = 0; i < frames; ++i) {
      const int n = scroll ? i : frames;
      auto buffer = webrtc::I420Buffer::Create(kWidth, kHeight);
      for (int y = 0; y < kHeight; ++y)
        memcpy(buffer->MutableDataY() + y * buffer->StrideY(),
               &picture[static_cast<size_t>((y + n * 8) % kHeight) * kWidth], kWidth);
      memset(buffer->MutableDataU(), 128, buffer->StrideU() * ((kHeight + 1) / 2));
      memset(buffer->MutableDataV(), 128, buffer->StrideV() * ((kHeight + 1) / 2));
      const int64_t ms = int64_t{i + (scroll ? 0 : frames)} * 1000 / kFps;
      const std::vector<webrtc::VideoFrameType> types = {
          i == 0 && scroll ? webrtc::VideoFrameType::kVideoFrameKey
                           : webrtc::VideoFrameType::kVideoFrameDelta};
      // As the capture source sends them: a scrolled screen changed all over, a repeat
      // of the still one changed nothing.
      webrtc::VideoFrame frame = webrtc::VideoFrame::Builder()
                                     .set_video_frame_buffer(buffer)
                                     .set_timestamp_rtp(static_cast<uint32_t>(ms * 90))
                                     .set_timestamp_ms(ms)
                                     .build();
      frame.set_update_rect(scroll ? webrtc::VideoFrame::UpdateRect{0, 0, kWidth, kHeight}
                                   : webrtc::VideoFrame::UpdateRect{0, 0, 0, 0});
      const bool counted = scroll && i > 0;
      const double w0 = Now(CLOCK_MONOTONIC), c0 = Now(CLOCK_PROCESS_CPUTIME_ID);
      if (counted)
        CALLGRIND_TOGGLE_COLLECT;
      encoder.Encode(frame, &types);
      if (counted)
        CALLGRIND_TOGGLE_COLLECT;
      // The first (key) frame is counted apart from the steady ones.
      if (scroll && i == 0) {
        std::printf("%-28s key frame: %.1f ms, %zu KB\n", name, Now(CLOCK_MONOTONIC) - w0,
                    (out.bytes - bytes_before) / 1024);
        continue;
      }
      wall += Now(CLOCK_MONOTONIC) - w0;
      cpu += Now(CLOCK_PROCESS_CPUTIME_ID) - c0;
    }
    const int counted = frames - (scroll ? 1 : 0);
    const int encoded = out.frames - frames_before;
    std::printf("%-28s %-9s wall %5.1f ms  cpu %5.1f ms  %6.1f KB a frame  (%d of %d encoded)\n",
                name, scroll ? "scrolling" : "unchanged", wall / counted, cpu / counted,
                encoded ? (out.bytes - bytes_before) / 1024.0 / encoded : 0, encoded, frames);
  }
  PrintMemory(name);
  encoder.Release();
}

// A still desktop with a ticker: frame n shows the strip's text moved n * 4 pixels left.
void RunTicker(webrtc::VideoEncoder& encoder, int frames, int kbps, int cores) {
  constexpr int kX = 810, kY = 1000, kW = 300, kH = 40, kStep = 4;
  screen_encoder::EncodedCount out;
  if (!screen_encoder::StartScreenEncoder(encoder,
                                          {.width = kWidth,
                                           .height = kHeight,
                                           .layer_fps = kFps,
                                           .start_kbps = kbps,
                                           .max_kbps = kbps},
                                          cores, &out)) {
    std::printf("ticker: InitEncode failed\n");
    return;
  }
  const std::vector<uint8_t> picture = Picture();
  double wall = 0, cpu = 0;
  size_t key_bytes = 0;
  for (int i = 0; i <= frames; ++i) {
    auto buffer = webrtc::I420Buffer::Create(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
      memcpy(buffer->MutableDataY() + y * buffer->StrideY(),
             &picture[static_cast<size_t>(y) * kWidth], kWidth);
    // The strip's text comes from the picture's rows below the screen, moving left.
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        buffer->MutableDataY()[(kY + y) * buffer->StrideY() + kX + x] =
            picture[static_cast<size_t>(kHeight + 200 + y) * kWidth + (x + i * kStep) % kWidth];
      }
    }
    memset(buffer->MutableDataU(), 128, buffer->StrideU() * ((kHeight + 1) / 2));
    memset(buffer->MutableDataV(), 128, buffer->StrideV() * ((kHeight + 1) / 2));
    // The steady frames come once the first seconds after the key frame are past, when
    // this program's encoder codes only what changed.
    const int64_t ms = i == 0 ? 0 : 2000 + int64_t{i} * 1000 / kFps;
    const std::vector<webrtc::VideoFrameType> types = {
        i == 0 ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta};
    webrtc::VideoFrame frame = webrtc::VideoFrame::Builder()
                                   .set_video_frame_buffer(buffer)
                                   .set_timestamp_rtp(static_cast<uint32_t>(ms * 90))
                                   .set_timestamp_ms(ms)
                                   .build();
    if (i > 0)
      frame.set_update_rect({kX, kY, kW, kH});
    const double w0 = Now(CLOCK_MONOTONIC), c0 = Now(CLOCK_PROCESS_CPUTIME_ID);
    if (i > 0)
      CALLGRIND_TOGGLE_COLLECT;
    encoder.Encode(frame, &types);
    if (i > 0)
      CALLGRIND_TOGGLE_COLLECT;
    if (i == 0) {
      key_bytes = out.bytes;
      continue;
    }
    wall += Now(CLOCK_MONOTONIC) - w0;
    cpu += Now(CLOCK_PROCESS_CPUTIME_ID) - c0;
  }
  const int encoded = out.frames - 1;
  std::printf(
      "ticker %dx%d at %d,%d: key frame %zu KB; then wall %5.2f ms  cpu %5.2f ms  %7.0f bytes "
      "a frame, %.2f Mbit/s at %d fps  (%d of %d encoded)\n",
      kW, kH, kX, kY, key_bytes / 1024, wall / frames, cpu / frames,
      encoded ? static_cast<double>(out.bytes - key_bytes) / encoded : 0,
      (out.bytes - key_bytes) * 8.0 / 1e6 / (frames / static_cast<double>(kFps)), kFps, encoded,
      frames);
  PrintMemory("ticker");
  encoder.Release();
}

}  // namespace

int main(int argc, char** argv) {
  const bool ticker = argc > 1 && std::strcmp(argv[1], "ticker") == 0;
  const bool only_ours = argc > 1 && std::strcmp(argv[1], "ours") == 0;
  if (ticker || only_ours) {
    --argc;
    ++argv;
  }
  const int frames = argc > 1 ? std::atoi(argv[1]) : 90;
  const int kbps = argc > 2 ? std::atoi(argv[2]) : 2700;
  const int cores = argc > 3 ? std::atoi(argv[3]) : 8;
  const webrtc::SdpVideoFormat vp9 = webrtc::QuorvaleVideoFormats().front();
  webrtc::InternalEncoderFactory internal;
  webrtc::MyEncoderFactory ours;
  double load[3] = {0, 0, 0};
  FILE* f = std::fopen("/proc/loadavg", "r");
  if (f) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3)
      load[0] = -1;
    std::fclose(f);
  }
  std::printf("VP9 1920x1080 screen content at %d kbps, %d frames each, %d cores; load %.1f\n",
              kbps, frames, cores, load[0]);
  if (ticker) {
    RunTicker(*ours.CreateVideoEncoder(vp9), frames, kbps, cores);
    return 0;
  }
  if (only_ours) {
    Run("quorvale (adaptive quant 0)", *ours.CreateVideoEncoder(vp9), frames, kbps, cores);
    return 0;
  }
  // Twice in turn, so that a change of the machine's load shows as a difference between
  // the two rounds rather than between the encoders.
  for (int round = 0; round < 2; ++round) {
    Run("webrtc (adaptive quant 3)", *internal.CreateVideoEncoder(vp9), frames, kbps, cores);
    Run("quorvale (adaptive quant 0)", *ours.CreateVideoEncoder(vp9), frames, kbps, cores);
  }
  return 0;
}
