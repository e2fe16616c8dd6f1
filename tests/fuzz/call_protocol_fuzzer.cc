// The call protocol's messages from a peer, fed through the real dispatcher (CallProtocol)
// of one side of a call, mixed with that side's own operations (the host's answer, the
// controller's call, hang-ups, a new connection). Built twice: as the host
// (fuzz.call_host) and, with QUORVALE_FUZZ_CONTROLLER, as the controller
// (fuzz.call_controller).
#include <cstdint>
#include <memory>
#include <string>

#include "api/make_ref_counted.h"
#include "base/framing.h"
#include "google/protobuf/stubs/logging.h"
#include "peer/call/call_protocol.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/peer/fake_call_peer.h"
#include "tests/peer/recording_controlled.h"

namespace {

#ifdef QUORVALE_FUZZ_CONTROLLER
constexpr bool kControlling = true;
#else
constexpr bool kControlling = false;
#endif

// Every code either channel carries; a byte picks one, so that the fuzzer needs no luck
// to reach a handler.
constexpr MessageType kCodes[] = {
    MSG_GET_DEVICE_INFO,    MSG_GET_DEVICE_INFO_ACK,
    MSG_REQUEST_CONNECT,    MSG_CALL,
    MSG_CALL_ACK,           MSG_END_CALL,
    MSG_SET_RESOLUTION,     MSG_SET_BITRATE,
    MSG_SET_ACTIVE_SCREEN,  MSG_SET_SHOW_REMOTE_CURSOR,
    MSG_SET_CLIPBOARD_DATA, MSG_CUSTOM_MOUSE_DATA,
    MSG_MOUSE_DATA,         MSG_KEYBOARD_DATA,
    MSG_SET_CURSOR_ID,      MSG_SET_CURSOR_DATA,
    MSG_SET_CURSOR_POS,     MSG_CLEAR_CURSORS,
};

std::shared_ptr<quorvale::DisplayDevice::Display> Display(int32_t x, uint32_t width, bool main) {
  auto display = std::make_shared<quorvale::DisplayDevice::Display>();
  display->x = x;
  display->width = width;
  display->height = 1080;
  display->multiple = 100;
  display->is_main = main;
  display->is_online = true;
  display->name = "屏幕";
  return display;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvale::fuzz::QuietLogs();
  google::protobuf::SetLogHandler(nullptr);
  quorvale::fuzz::InputReader input(data, size);

  FakeCallPeer peer;
  RecordingInput& injector = peer.recorded;
  peer.controlling_side = kControlling;
  peer.password = kControlling ? "secret" : "";
  peer.displays = {Display(0, 1920, true), Display(1920, 1280, false)};
  peer.texts = {"用户", "机器", "local", "zh-CN"};
  if (kControlling)
    peer.SetWindow(rtc::make_ref_counted<FakeVideoWindow>());
  std::unique_ptr<CallProtocol> protocol = peer.NewCall();

  while (!input.empty()) {
    const uint8_t op = input.Byte().value_or(0);
    switch (op % 9) {
      case 0: {  // a known code on "custom-message"
        const MessageType code = kCodes[input.Byte().value_or(0) % std::size(kCodes)];
        protocol->OnCustomMessage(MakeMessage(code, input.Chunk()));
        break;
      }
      case 1:  // any bytes on "custom-message"
        protocol->OnCustomMessage(std::string(input.Chunk()));
        break;
      case 2: {  // a known code on "mouse-keyboard"
        const MessageType code = kCodes[input.Byte().value_or(0) % std::size(kCodes)];
        protocol->OnMouseKeyboardMessage(MakeMessage(code, input.Chunk()));
        break;
      }
      case 3:  // any bytes on "mouse-keyboard"
        protocol->OnMouseKeyboardMessage(std::string(input.Chunk()));
        break;
      case 4:  // the main queue runs what the handlers posted
        peer.RunMainTasks();
        break;
      case 5:  // the own side answers or calls
        if (kControlling)
          protocol->control().Call(std::string(input.Chunk()));
        else
          protocol->control().AcceptConnect(input.U32());
        break;
      case 6:
        if (kControlling)
          protocol->control().RequestConnect();
        else
          protocol->control().RejectConnect(input.U32());
        break;
      case 7:
        protocol->control().HangUp(input.Byte().value_or(0));
        break;
      case 8:  // the connection goes and a new one comes
        protocol.reset();
        peer.SetRemoteId(input.Byte().value_or(0) & 1 ? "200002" : "300003");
        protocol = peer.NewCall();
        break;
    }
    // What was sent and injected is not kept between steps.
    peer.TakeSent();
    injector.Take();
  }
  peer.RunMainTasks();
  protocol.reset();
  return 0;
}
