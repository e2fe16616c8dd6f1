#include "remote/video_window.h"

#include <sstream>
#include <stdexcept>
#include <utility>

#include "quorvale.protobuf.pb.h"
#include "remote/video_geometry.h"
#include "remote/video_key_map.h"
#include "remote/virtual_key_code.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

namespace quorvale {

namespace {

constexpr uint32_t kEndCallByUser = 2;

int32_t VirtualKeyCodeOf(const std::string& name) {
  static const std::map<std::string, int32_t> names = [] {
    std::map<std::string, int32_t> m;
    for (const VirtualKeyName& k : VirtualKeyNames())
      m.emplace(k.name, k.code);
    return m;
  }();
  auto it = names.find(name);
  return it == names.end() ? -1 : it->second;
}

bool ParseCursorBody(const std::string& body, protobuf::SetCursorData* msg) {
  if (!msg->ParseFromString(body)) {
    RTC_LOG(LS_WARNING) << "VideoWindow, cursor message does not parse, size=" << body.size();
    return false;
  }
  return true;
}

// The displays as the caption reads them, in the device information's form.
std::string DisplaysJson(const DisplayDevice::DisplayList& displays) {
  std::ostringstream out;
  out << "{\"display\":[";
  const char* comma = "";
  for (const auto& d : displays) {
    if (!d)
      continue;
    out << comma << "{\"x\":" << d->x << ",\"y\":" << d->y << ",\"width\":" << d->width
        << ",\"height\":" << d->height << "}";
    comma = ",";
  }
  out << "]}";
  return out.str();
}

}  // namespace

rtc::scoped_refptr<VideoWindow> VideoWindow::Make(PostToMain post_to_main) {
  return rtc::scoped_refptr<VideoWindow>(
      new rtc::RefCountedObject<VideoWindow>(std::move(post_to_main)));
}

VideoWindow::VideoWindow(PostToMain post_to_main) : post_to_main_(std::move(post_to_main)) {}

VideoWindow::~VideoWindow() {
  // No Clear here: while the peer holds its window the window lives, so a window that
  // goes belongs to a call the peer has already left (a new call may be running).
  RTC_LOG(LS_INFO) << "~VideoWindow";
}

void VideoWindow::AttachView(VideoWindowView* view) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  view_ = view;
}

void VideoWindow::DetachView() {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  view_ = nullptr;
  has_video_element_ = false;
}

void VideoWindow::SetPeer(rtc::scoped_refptr<VideoWindowPeer> peer) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  peer_ = std::move(peer);
}

sciter::value VideoWindow::Call(const char* name, const std::vector<sciter::value>& args) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (!view_)
    throw std::runtime_error(std::string("no document for ") + name);
  return view_->CallFunction(name, args);
}

std::shared_ptr<DisplayDevice::Display> VideoWindow::SelectedDisplay() const {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (!peer_)
    return nullptr;
  DisplayDevice::DisplayList displays = peer_->RemoteDisplays();
  if (selected_display_ < 0 || static_cast<size_t>(selected_display_) >= displays.size())
    return nullptr;
  return displays[selected_display_];
}

void VideoWindow::ShowDisplay(const DisplayDevice::Display& d) {
  Call("setDisplay",
       {sciter::value(d.x), sciter::value(d.y), sciter::value(static_cast<int>(d.width)),
        sciter::value(static_cast<int>(d.height))});
}

int VideoWindow::Create(const std::string& peer_id) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (!peer_)
    return -1;
  closed_.store(false);
  destory_posted_.store(false);
  cursor_cache_.Clear();
  last_cursor_pos_.reset();
  known_displays_ = peer_->RemoteDisplays().size();
  Call("init", {sciter::value(peer_id), sciter::value(peer_->RemoteDeviceInfoJson())});
  if (auto d = SelectedDisplay()) {
    image_width_ = static_cast<int32_t>(d->width);
    image_height_ = static_cast<int32_t>(d->height);
    ShowDisplay(*d);
  }
  const std::string element_id = peer_id + "-remote";
  Call("startRemoteRender", {sciter::value(element_id)});
  has_video_element_ = view_ && view_->FindVideoElement(element_id);
  if (!has_video_element_)
    RTC_LOG(LS_WARNING) << "Create, the document has no element " << element_id;
  on_size(-1, -1);
  RTC_LOG(LS_VERBOSE) << "Create, key_map size=" << key_map_.size();
  peer_->SetShowRemoteCursor(false);
  FillVideoKeyMap(&key_map_);
  return 0;
}

void VideoWindow::on_size(int32_t width, int32_t height) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (!peer_)
    return;
  auto d = SelectedDisplay();
  if (!d) {
    RTC_LOG(LS_ERROR) << "on_size, display info is empty";
    return;
  }
  image_width_ = static_cast<int32_t>(std::min<uint32_t>(d->width, INT32_MAX));
  image_height_ = static_cast<int32_t>(std::min<uint32_t>(d->height, INT32_MAX));
  if (!(width < 0 && height < 0)) {
    view_width_ = width;
    view_height_ = height - kHeaderHeight;
  }
  RTC_LOG(LS_INFO) << "on_size, image size:[" << image_width_ << ":" << image_height_
                   << "], view size:[" << view_width_ << ":" << view_height_
                   << "], render mode=" << static_cast<int>(render_mode_);
  const PictureFit fit =
      FitPicture(render_mode_, view_width_, view_height_, image_width_, image_height_);
  scale_ = fit.scale;
  vertical_ratio_ = fit.vertical_ratio;
  has_picture_ = fit.has_picture;
  // The picture's size goes first: each script call below serves the engine's loop, where
  // a newer size may be handled; that one then finishes the work and this one stops.
  const uint64_t generation = ++size_generation_;
  if (has_video_element_ && view_)
    view_->SetVideoElementSize(fit.width, fit.height);
  for (const std::string& body : cursor_cache_.Bodies()) {
    if (generation != size_generation_)
      return;
    DoSetCursorData(body);
  }
  if (generation != size_generation_)
    return;
  if (!last_cursor_message_.empty())
    DoSetCursorData(last_cursor_message_);
  if (generation != size_generation_)
    return;
  // The drawn cursor follows a new scale or display at once, not at the host's next move
  // (after a switch it would stay where the other display had it).
  PlaceCursor();
}

bool VideoWindow::ScriptSendData(const std::string& text) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  return peer_ && peer_->SendMouseKeyboardData(text);
}

sciter::value VideoWindow::ScriptSendClipboardData(const std::string& type,
                                                   const std::string& data) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (!peer_)
    return sciter::value(false);
  return sciter::value(peer_->SetClipboardData(type, data));
}

void VideoWindow::ScriptSetRenderMode(int32_t mode) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  render_mode_ = static_cast<uint8_t>(mode & 0xFF);
  on_size(-1, -1);
}

void VideoWindow::ScriptShowRemoteCursor(bool on) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  // Switched off, the host's last position is stale: a new layout must not draw the cursor
  // there again. The host's next position does.
  if (!on)
    last_cursor_pos_.reset();
  if (peer_)
    peer_->SetShowRemoteCursor(on);
}

void VideoWindow::ScriptSetQuality(int32_t level) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (peer_)
    peer_->SetBitrate(static_cast<uint8_t>(level));
}

void VideoWindow::ScriptSetFullScreen(int32_t screen, bool on) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (view_)
    view_->SetFullScreen(screen, on);
  on_size(-1, -1);
}

void VideoWindow::ScriptSetActiveScreen(int32_t index) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (!peer_)
    return;
  peer_->GetDeviceInfo();
  selected_display_ = index;
  peer_->SetActiveScreen(index);
}

bool VideoWindow::HandleMouse(const VideoMouseEvent& event) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (closed_.load() || !event.on_video_element || !has_video_element_)
    return false;
  if (event.x < 0 || event.y < 0 || !(event.cmd & kVideoSinking))
    return false;
  const uint32_t code = event.cmd & ~static_cast<uint32_t>(kVideoSinking);
  if (code >= 0xFFF)
    return false;
  // The host hears of a move before the page, which only draws the local cursor: the
  // script call waits for the page, the host should not.
  auto d = SelectedDisplay();
  // No input while there is no picture: the position would be meaningless.
  const bool send = d && has_picture_;
  if (send) {
    const DesktopPoint p = PictureToDesktop(event.x, event.y, scale_, d->x, d->y);
    // The host acts on downs, not on double clicks: a down at the same place goes first.
    if (code == kVideoMouseDoubleClick)
      peer_->SendMouseData(kVideoMouseDown, p.x, p.y, event.button_state, event.keyboard_state);
    const bool sent =
        peer_->SendMouseData(code, p.x, p.y, event.button_state, event.keyboard_state);
    RTC_LOG(LS_VERBOSE) << "handle_mouse, cmd=" << code << ", pos=[" << p.x << ":" << p.y
                        << "], primary=" << d->is_main << ", origin=[" << d->x << ":" << d->y
                        << "], size=[" << selected_display_ << ":" << d->width << ":" << d->height
                        << "], scale=[" << scale_ << ":" << vertical_ratio_ << "], send=" << sent;
  }
  if (code == kVideoMouseMove) {
    try {
      Call("setCursorPosition", {sciter::value(event.x), sciter::value(event.y), sciter::value(0)});
    } catch (const std::exception& e) {
      RTC_LOG(LS_WARNING) << "handle_mouse, setCursorPosition failed: " << e.what();
    }
  }
  return send && code == kVideoMouseWheel;
}

bool VideoWindow::HandleKey(const VideoKeyEvent& event) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (closed_.load() || !event.on_video_element || !has_video_element_ || !peer_)
    return false;
  if (event.cmd != kVideoKeyDown && event.cmd != kVideoKeyUp)
    return false;
  const std::string& name = key_map_[event.native_key_code];
  if (name.empty()) {
    RTC_LOG(LS_VERBOSE) << "handle_key, not found key name, event_type=" << event.cmd;
    return false;
  }
  const uint16_t code = static_cast<uint16_t>(VirtualKeyCodeOf(name));
  // The event carries the modifiers as they were when it happened; asking the X server
  // again would cost round trips and could see a later state.
  const uint32_t state = event.keyboard_state;
  // Which key was typed stays out of the log: it would record passwords typed remotely.
  RTC_LOG(LS_VERBOSE) << "handle_key, event_type=" << event.cmd;
  if (event.cmd == kVideoKeyDown)
    held_keys_.insert(code);
  else
    held_keys_.erase(code);
  return peer_->SendKeyboardData(event.cmd, code, state);
}

void VideoWindow::HandleFocusLost() {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  RTC_LOG(LS_VERBOSE) << "handle_focus_lost, held=" << held_keys_.size();
  ReleaseHeldKeys();
}

void VideoWindow::ReleaseHeldKeys() {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  std::set<uint16_t> held;
  held.swap(held_keys_);
  if (!peer_)
    return;
  for (uint16_t code : held)
    peer_->SendKeyboardData(kVideoKeyUp, code, 0);
}

bool VideoWindow::OnCloseRequest() {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  RTC_LOG(LS_INFO) << "OnCloseRequest, document close request";
  closed_.store(true);
  if (has_video_element_ && view_)
    view_->DetachVideoElement();
  has_video_element_ = false;
  if (peer_) {
    ReleaseHeldKeys();
    peer_->EndCall(kEndCallByUser);
    // Later, on the peer's thread: the hang-up goes out first, and the main thread does
    // not sleep.
    peer_->ClearIfVideoWindow(this, kCloseClearDelayMs);
  }
  return true;
}

void VideoWindow::PostGuarded(const char* what, std::function<void()> task) {
  rtc::scoped_refptr<VideoWindow> self(this);
  post_to_main_([self, what, task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      RTC_LOG(LS_WARNING) << "VideoWindow, " << what << " failed: " << e.what();
    }
  });
}

void VideoWindow::Destory() {
  if (closed_.load() || destory_posted_.exchange(true))
    return;
  PostGuarded("Destory", [this] { DoDestory(); });
}

void VideoWindow::DoDestory() {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (closed_.load())
    return;
  if (has_video_element_ && view_)
    view_->DetachVideoElement();
  has_video_element_ = false;
  closed_.store(true);
  Call("onRequestClose", {});
}

void VideoWindow::SetResolution(uint32_t index) {
  PostGuarded("SetResolution", [this, index] { DoSetResolution(index); });
}

void VideoWindow::DoSetResolution(uint32_t index) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (!peer_ || index >= peer_->RemoteDisplays().size())
    return;
  auto d = SelectedDisplay();
  if (!d)
    return;
  ShowDisplay(*d);
  on_size(-1, -1);
  Call("clearCursors", {});
}

void VideoWindow::OnDeviceInfo() {
  PostGuarded("OnDeviceInfo", [this] { DoDeviceInfo(); });
}

void VideoWindow::DoDeviceInfo() {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (!peer_ || closed_.load())
    return;
  const DisplayDevice::DisplayList displays = peer_->RemoteDisplays();
  // The host keeps capturing the display it had when others come or go, under a new
  // index, and falls back to its first display when that one went; an index it does not
  // have it ignores. Told this side's choice whenever the list changed, it shows what
  // this side's input and cursor are placed for.
  bool tell = displays.size() != known_displays_;
  known_displays_ = displays.size();
  if (selected_display_ < 0 || static_cast<size_t>(selected_display_) >= displays.size()) {
    tell = tell || selected_display_ != 0;
    selected_display_ = 0;
  }
  RTC_LOG(LS_INFO) << "OnDeviceInfo, displays=" << displays.size()
                   << ", selected=" << selected_display_ << ", tell=" << tell;
  if (tell && !displays.empty())
    peer_->SetActiveScreen(selected_display_);
  Call("setDisplays", {sciter::value(DisplaysJson(displays)), sciter::value(selected_display_)});
  auto d = SelectedDisplay();
  if (!d)
    return;
  ShowDisplay(*d);
  on_size(-1, -1);
}

void VideoWindow::SetCursorData(const uint8_t* data, size_t size) {
  if (size == 0 || closed_.load())
    return;
  std::string body(reinterpret_cast<const char*>(data), size);
  PostGuarded("SetCursorData", [this, body = std::move(body)]() mutable {
    RTC_DCHECK_RUN_ON(&main_sequence_);
    if (closed_.load())
      return;
    last_cursor_message_ = body;
    DoSetCursorData(body);
  });
}

void VideoWindow::DoSetCursorData(const std::string& body) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (body.empty() || closed_.load())
    return;
  protobuf::SetCursorData msg;
  if (!ParseCursorBody(body, &msg) || msg.data().empty())
    return;
  auto d = SelectedDisplay();
  if (!d)
    return;
  std::optional<CursorPng> png = MakeCursorPng(msg.data(), msg.width(), msg.height(), msg.x(),
                                               msg.y(), scale_, d->os, d->multiple);
  if (!png)
    return;
  // Kept as parsed: padding a host adds (unknown or repeated fields) would otherwise stay
  // in the cache with each shape.
  msg.DiscardUnknownFields();
  cursor_cache_.Put(msg.id(), msg.SerializeAsString());
  RTC_LOG(LS_VERBOSE) << "do_set_cursor_data, id: " << msg.id() << ", pos: [" << png->hot_x << ":"
                      << png->hot_y << "] , size: [" << png->width << ":" << png->height
                      << "], data size=" << body.size() << ", multiple=" << d->multiple;
  Call("setCursorData",
       {sciter::value(static_cast<int>(msg.id())), sciter::value(png->hot_x),
        sciter::value(png->hot_y), sciter::value(png->width), sciter::value(png->height),
        sciter::value::make_bytes(std::move(png->png))});
}

void VideoWindow::SetCursorId(const uint8_t* data, size_t size) {
  if (closed_.load())
    return;
  std::string body(reinterpret_cast<const char*>(data), size);
  PostGuarded("SetCursorId", [this, body = std::move(body)] {
    RTC_DCHECK_RUN_ON(&main_sequence_);
    if (closed_.load())
      return;
    protobuf::SetCursorData msg;
    if (!ParseCursorBody(body, &msg) || !cursor_cache_.Contains(msg.id()))
      return;
    RTC_LOG(LS_VERBOSE) << "SetCursorId, id: " << msg.id();
    Call("setCursorId", {sciter::value(static_cast<int>(msg.id()))});
  });
}

void VideoWindow::SetCursorPos(const uint8_t* data, size_t size) {
  if (closed_.load())
    return;
  std::string body(reinterpret_cast<const char*>(data), size);
  PostGuarded("SetCursorPos", [this, body = std::move(body)] {
    RTC_DCHECK_RUN_ON(&main_sequence_);
    if (closed_.load())
      return;
    protobuf::SetCursorData msg;
    if (!ParseCursorBody(body, &msg))
      return;
    last_cursor_pos_.emplace(msg.x(), msg.y());
    PlaceCursor();
  });
}

void VideoWindow::PlaceCursor() {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (!last_cursor_pos_ || closed_.load())
    return;
  auto d = SelectedDisplay();
  if (!d)
    return;
  const DesktopPoint p =
      DesktopToPicture(last_cursor_pos_->first, last_cursor_pos_->second, scale_, d->x, d->y);
  RTC_LOG(LS_VERBOSE) << "SetCursorPos, pos: [" << p.x << ":" << p.y << "]";
  Call("setCursorPosition", {sciter::value(p.x), sciter::value(p.y), sciter::value(1)});
}

void VideoWindow::ClearCursors() {
  // The native cache goes too: the host has forgotten these ids and will send new shapes.
  PostGuarded("ClearCursors", [this] {
    RTC_DCHECK_RUN_ON(&main_sequence_);
    cursor_cache_.Clear();
    last_cursor_message_.clear();
    Call("clearCursors", {});
  });
}

}  // namespace quorvale
