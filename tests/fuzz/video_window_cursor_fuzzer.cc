// The host's cursor messages (2014-2017) and resolution changes as the controller's real
// video window takes them, against the host's displays as its device information named
// them, and the window's own size. Every shape the window hands its document must be a PNG
// of the size it states.
#include <cstdint>
#include <string>
#include <vector>

#include "lodepng.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/remote/video_window_fakes.h"

namespace {

using quorvale::testing::FakeVideoPeer;
using quorvale::testing::FakeVideoView;
using quorvale::testing::ManualQueue;
using quorvale::testing::ScriptCall;

void CheckShapes(FakeVideoView& view, size_t* checked) {
  const std::vector<ScriptCall> shapes = view.CallsNamed("setCursorData");
  for (; *checked < shapes.size(); ++*checked) {
    const ScriptCall& call = shapes[*checked];
    if (call.args.size() != 6 || !call.args[5].is_bytes())
      quorvale::fuzz::Fail("setCursorData without its six values");
    const auto& png = call.args[5].get_bytes();
    std::vector<unsigned char> pixels;
    unsigned width = 0, height = 0;
    if (lodepng::decode(pixels, width, height, png.data(), png.size()) != 0)
      quorvale::fuzz::Fail("cursor shape is no PNG");
    if (static_cast<int>(width) != call.args[3].to_int() ||
        static_cast<int>(height) != call.args[4].to_int())
      quorvale::fuzz::Fail("cursor PNG differs from its stated size");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvale::fuzz::QuietLogs();
  quorvale::fuzz::InputReader input(data, size);
  ManualQueue queue;
  auto peer = FakeVideoPeer::Make();
  // One to three displays of the host, of any place, size, system and scale.
  const int displays = 1 + input.Byte().value_or(0) % 3;
  for (int i = 0; i < displays; ++i) {
    const int32_t x = static_cast<int16_t>(input.U16());
    const int32_t y = static_cast<int16_t>(input.U16());
    const uint32_t width = input.U16();
    const uint32_t height = input.U16();
    const uint8_t os = input.Byte().value_or(3);
    const int32_t multiple = static_cast<int16_t>(input.U16());
    peer->AddDisplay(x, y, width, height, os, multiple);
  }
  FakeVideoView view;
  auto window = quorvale::VideoWindow::Make(queue.Poster());
  peer->current_window = window.get();
  window->AttachView(&view);
  window->SetPeer(peer);
  window->Create("123");
  queue.RunAll();

  size_t checked = 0;
  while (!input.empty()) {
    const uint8_t op = input.Byte().value_or(0);
    const std::string_view chunk = op % 8 < 3 ? input.Chunk() : std::string_view();
    const auto* bytes = reinterpret_cast<const uint8_t*>(chunk.data());
    switch (op % 8) {
      case 0:
        window->SetCursorData(bytes, chunk.size());
        break;
      case 1:
        window->SetCursorId(bytes, chunk.size());
        break;
      case 2:
        window->SetCursorPos(bytes, chunk.size());
        break;
      case 3:
        window->ClearCursors();
        break;
      case 4:
        window->SetResolution(input.Byte().value_or(0) % 4);
        break;
      case 5:
        window->on_size(static_cast<int16_t>(input.U16()), static_cast<int16_t>(input.U16()));
        break;
      case 6:
        window->ScriptSetRenderMode(input.Byte().value_or(0));
        break;
      case 7:  // the main queue runs what was posted
        queue.RunAll();
        CheckShapes(view, &checked);
        break;
    }
  }
  queue.RunAll();
  CheckShapes(view, &checked);
  window->Destory();
  queue.RunAll();
  return 0;
}
