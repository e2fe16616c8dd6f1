/*
 * Runs the video window's engine side on the platform: VideoWindowHost is the engine window and
 * the VideoWindowView that the core VideoWindow drives, and it carries that core's script methods
 * and native events between them. Prepare can load the document into a hidden window ahead of
 * time, and Open reuses that window or makes a new one, hands the core its peer and starts the
 * document. The native video area gets the picture's rectangle, keyboard focus and the host's
 * cursor pictures, which are decoded from the core's own cursor calls as they pass through
 * CallFunction. The video binding lives from FindVideoElement to StopVideo, and on_destroyed drops
 * the binding, the area and the view, so that the destructor has nothing left to undo.
 */
#include "remote/video_window_host.h"

#include <gtk/gtk.h>
#include <lodepng.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "base/data_directory.h"
#include "base/document_address.h"
#include "platform/engine/element_access.h"
#include "platform/gcd_service.h"
#include "platform/menu_bar.h"
#include "remote/cursor_image.h"
#include "remote/remote_video.h"
#include "remote/video_key_map.h"
#include "rtc_base/logging.h"

namespace quorvale {

namespace {

// Runs a script-facing call and turns any std::exception, such as a script error thrown by
// CallFunction, into an engine error value, so the exception never unwinds through the engine's
// call into native code.
template <typename F>
sciter::value Guard(F&& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return sciter::value::make_error(e.what());
  }
}

// How long FindVideoElement waits for the video element to appear in the document before it
// reports that the document has none.
constexpr std::chrono::milliseconds kElementLookupTimeout{5000};

}  // namespace

std::string DefaultVideoWindowDocument() {
  // The base folder the main window's document came from, so both find the same ui.zip.
  return VideoWindowDocumentAddress(GetBaseDirectory());
}

// Builds the core with a PostToMain that submits to the platform's main queue, then attaches this
// window as the core's view before any native event can reach the core.
VideoWindowHost::VideoWindowHost(int x,
                                 int y,
                                 int width,
                                 int height,
                                 const sciter::window* share_process_with)
    : sciter::window(kFlags, sciter::RECT{x, y, x + width, y + height}, share_process_with),
      core_(VideoWindow::Make([](std::function<void()> task) {
        GCDService::Shared().SubmitToMainQueue(std::move(task));
      })) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  core_->AttachView(this);
  sciter::native_video_area::handlers handlers;
  handlers.mouse = [this](const sciter::native_mouse_event& e) {
    // Holds a reference to the window for the length of the event, so a handler that ends up
    // closing the window does not run on a freed object; the key and focus handlers do the same.
    sciter::om::hasset<window> keep(this);
    VideoMouseEvent m{e.cmd, e.x, e.y, e.buttons, e.keyboard_state, true};
    return core_->HandleMouse(m);
  };
  handlers.key = [this](const sciter::native_key_event& e) {
    sciter::om::hasset<window> keep(this);
    // The core reads macOS key codes, so the X key code is converted before the core sees it.
    VideoKeyEvent k{e.cmd, NativeKeyCodeFromX(e.x_keycode), e.keyboard_state, true};
    return core_->HandleKey(k);
  };
  handlers.focus_out = [this] {
    sciter::om::hasset<window> keep(this);
    core_->HandleFocusLost();
  };
  area_ = sciter::native_video_area::create(this, std::move(handlers));
}

// When on_destroyed has already run, the binding is gone and the view is detached, and calling
// into them again here could happen off the main thread.
VideoWindowHost::~VideoWindowHost() {
  // Once its native window went, on_destroyed has let go of the video and the core; the
  // last reference may then go on another thread (at shutdown, once the main queue has
  // stopped: see the call's handle).
  if (destroyed_ && !video_)
    return;
  StopVideo();
  core_->DetachView();
}

// Loads the document into a hidden window with no call, so a later Open can skip the load. An
// empty result means the document failed to load, and that window has already been asked to close.
sciter::om::hasset<VideoWindowHost> VideoWindowHost::Prepare(
    const std::string& document,
    const sciter::window* share_process_with) {
  // The factory instance is touched before the document loads, as in Open, so the document's
  // elements find it when they bind.
  sciter::remote_video_factory::instance();
  sciter::om::hasset<VideoWindowHost> host(new VideoWindowHost(0, 0, 0, 0, share_process_with));
  host->lay_out_hidden();
  if (!host->load_file(document)) {
    RTC_LOG(LS_ERROR) << "VideoWindowHost::Prepare, document did not load: " << document;
    host->request_close();
    return {};
  }
  return host;
}

VideoWindowHost::OpenResult VideoWindowHost::Open(rtc::scoped_refptr<VideoWindowPeer> peer,
                                                  int x,
                                                  int y,
                                                  int width,
                                                  int height,
                                                  const std::string& document,
                                                  std::chrono::milliseconds load_timeout,
                                                  sciter::om::hasset<VideoWindowHost> prepared) {
  // The factories must be known before the document binds its elements.
  sciter::remote_video_factory::instance();
  const auto start = std::chrono::steady_clock::now();
  auto ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  OpenResult out;
  // A prepared window that no call had, with this document, ready in time; else a new one.
  if (prepared && prepared->get_hwnd() && !prepared->is_shown() && !prepared->core_->peer() &&
      prepared->document_address() == document) {
    if (prepared->wait_document_ready(load_timeout)) {
      prepared->set_frame(sciter::RECT{x, y, x + width, y + height});
      out.host = std::move(prepared);
      RTC_LOG(LS_INFO) << "VideoWindowHost::Open, the prepared window, ready after ms=" << ms();
    } else {
      RTC_LOG(LS_INFO) << "VideoWindowHost::Open, the prepared window did not load";
      prepared->request_close();
    }
  }
  if (!out.host) {
    out.host = sciter::om::hasset<VideoWindowHost>(new VideoWindowHost(x, y, width, height));
    // A new window gets the same timeout. On failure, the result carries an error value and the
    // window is closed, and the caller still receives the host.
    if (!out.host->load_file(document) || !out.host->wait_document_ready(load_timeout)) {
      RTC_LOG(LS_ERROR) << "VideoWindowHost::Open, document did not load: " << document;
      out.host->request_close();
      out.result = sciter::value::make_error("video window document did not load");
      return out;
    }
    RTC_LOG(LS_INFO) << "VideoWindowHost::Open, a new window, ready after ms=" << ms();
  }
  VideoWindowHost& host = *out.host;
  RTC_DCHECK_RUN_ON(&host.main_sequence_);
  // The peer must be set before Create, because Create reads the remote id from it and returns -1
  // without one.
  host.core_->SetPeer(std::move(peer));
  // The document is started before the window shows: once shown, its web process is busy
  // with the first layout and paint, and each of Create's calls into the page waited
  // behind it (measured 3.5-5 s for Create at load 20-28, against 0.1-0.8 s hidden). The
  // window then shows complete, with the picture's place known; its document has its
  // size before.
  host.lay_out_hidden();
  // A script error thrown from Create becomes the error value in the result, and the window is
  // still shown.
  out.result =
      Guard([&] { return sciter::value(host.core_->Create(host.core_->peer()->RemoteId())); });
  host.expand();
  RTC_LOG(LS_INFO) << "VideoWindowHost::Open, created after ms=" << ms();
  if (host.area_)
    host.area_->focus();
  return out;
}

void VideoWindowHost::BringToFront() {
  expand();
}

const sciter::om::passport_t* VideoWindowHost::asset_get_passport() const {
  // Built once on first use: the names are the methods the document calls on its VideoWindow
  // object.
  static const sciter::om::passport_t p =
      sciter::om::passport_builder<VideoWindowHost>("VideoWindow")
          .method("size", &VideoWindowHost::size)
          .method("sendData", &VideoWindowHost::sendData)
          .method("sendClipboardData", &VideoWindowHost::sendClipboardData)
          .method("setRenderMode", &VideoWindowHost::setRenderMode)
          .method("showRemoteCursor", &VideoWindowHost::showRemoteCursor)
          .method("setQuality", &VideoWindowHost::setQuality)
          .method("setFullScreen", &VideoWindowHost::setFullScreen)
          .method("setActiveScreen", &VideoWindowHost::setActiveScreen)
          .method("videoRect", &VideoWindowHost::videoRect)
          .method("videoHole", &VideoWindowHost::videoHole)
          .method("videoCursor", &VideoWindowHost::videoCursor)
          .method("focusVideo", &VideoWindowHost::focusVideo)
          .build();
  return &p;
}

sciter::value VideoWindowHost::size(int width, int height) {
  return Guard([&] {
    core_->ScriptSize(width, height);
    return sciter::value();
  });
}

sciter::value VideoWindowHost::sendData(std::string data) {
  return Guard([&] { return sciter::value(core_->ScriptSendData(data)); });
}

sciter::value VideoWindowHost::sendClipboardData(std::string type, sciter::value::bytes_type data) {
  return Guard(
      [&] { return core_->ScriptSendClipboardData(type, std::string(data.begin(), data.end())); });
}

sciter::value VideoWindowHost::setRenderMode(int mode) {
  return Guard([&] {
    core_->ScriptSetRenderMode(mode);
    return sciter::value();
  });
}

sciter::value VideoWindowHost::showRemoteCursor(bool on) {
  return Guard([&] {
    RTC_DCHECK_RUN_ON(&main_sequence_);
    // The native cursor shows only while the option is on and the host has placed its cursor since
    // the last time the option was turned off.
    remote_cursor_on_ = on;
    // Off: the last picture stays hidden until the host places its cursor again.
    if (!on)
      cursor_placed_ = false;
    if (area_)
      area_->set_cursor_visible(on && cursor_placed_);
    core_->ScriptShowRemoteCursor(on);
    return sciter::value();
  });
}

sciter::value VideoWindowHost::setQuality(int level) {
  return Guard([&] {
    core_->ScriptSetQuality(level);
    return sciter::value();
  });
}

sciter::value VideoWindowHost::setFullScreen(int screen, bool on) {
  return Guard([&] {
    core_->ScriptSetFullScreen(screen, on);
    return sciter::value();
  });
}

sciter::value VideoWindowHost::setActiveScreen(int index) {
  return Guard([&] {
    core_->ScriptSetActiveScreen(index);
    return sciter::value();
  });
}

sciter::value VideoWindowHost::videoRect(int x,
                                         int y,
                                         int width,
                                         int height,
                                         int offset_x,
                                         int offset_y,
                                         int full_width,
                                         int full_height) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (area_) {
    area_->set_visible_part(offset_x, offset_y, full_width, full_height);
    area_->set_rect(x, y, width, height);
    // The keys go to the host once the picture first shows; later the keyboard stays
    // where the user put it (a click on the picture, Tab among the page's controls).
    if (!area_shown_ && width > 0 && height > 0) {
      area_shown_ = true;
      area_->focus();
    }
  }
  return sciter::value();
}

sciter::value VideoWindowHost::videoHole(int x, int y, int width, int height) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (area_)
    area_->set_hole(x, y, width, height);
  return sciter::value();
}

sciter::value VideoWindowHost::focusVideo() {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (area_)
    area_->focus();
  return sciter::value();
}

sciter::value VideoWindowHost::videoCursor(int id) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (!area_)
    return sciter::value();
  // An id that is not cached clears the pointer picture, by passing a zero-sized image.
  auto it = cursors_.find(id);
  if (it == cursors_.end())
    area_->set_pointer_image(0, 0, 0, 0, {});
  else
    area_->set_pointer_image(it->second.hot_x, it->second.hot_y, it->second.width,
                             it->second.height, it->second.rgba);
  return sciter::value();
}

sciter::value VideoWindowHost::CallFunction(const char* name,
                                            const std::vector<sciter::value>& args) {
  // Cursor calls are mirrored to the native area before the script sees them, so the native cursor
  // follows even when the script call then fails.
  OnCursorCall(name, args);
  sciter::value result;
  if (!call_function(name, args.data(), args.size(), &result))
    throw std::runtime_error(result.is_error_string()
                                 ? result.get_chars()
                                 : std::string("CallFunction failed, name=") + name);
  return result;
}

void VideoWindowHost::OnCursorCall(const char* name, const std::vector<sciter::value>& args) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (!area_)
    return;
  const std::string n = name;
  // The setCursorData arguments are read as the id, then the hotspot x and y, with the PNG in the
  // sixth. The decoded image is RGBA, 4 bytes per pixel, so a 32x32 cursor takes 4096 bytes.
  if (n == "setCursorData" && args.size() == 6) {
    const auto& png = args[5].get_bytes();
    unsigned char* rgba = nullptr;
    unsigned w = 0, h = 0;
    // A PNG that fails to decode, or that has a side above kMaxCursorImageSide, is dropped. The
    // buffer lodepng allocated is freed on every path.
    if (lodepng_decode32(&rgba, &w, &h, png.data(), png.size()) != 0 || !rgba ||
        w > kMaxCursorImageSide || h > kMaxCursorImageSide) {
      free(rgba);
      return;
    }
    CursorPicture c{args[1].to_int(), args[2].to_int(), static_cast<int>(w), static_cast<int>(h),
                    std::vector<uint8_t>(rgba, rgba + size_t{w} * h * 4)};
    free(rgba);
    area_->set_cursor_image(c.hot_x, c.hot_y, c.width, c.height, c.rgba);
    // The cache is kept at CursorCache::kDefaultCapacity pictures: a new id evicts the first
    // entry, while an id that is already present just replaces its picture.
    if (cursors_.size() >= CursorCache::kDefaultCapacity && !cursors_.count(args[0].to_int()))
      cursors_.erase(cursors_.begin());
    cursors_[args[0].to_int()] = std::move(c);
  } else if (n == "setCursorId" && args.size() == 1) {
    auto it = cursors_.find(args[0].to_int());
    if (it != cursors_.end())
      area_->set_cursor_image(it->second.hot_x, it->second.hot_y, it->second.width,
                              it->second.height, it->second.rgba);
  } else if (n == "setCursorPosition" && args.size() == 3 && args[2].to_int() == 1) {
    area_->set_cursor_position(args[0].to_int(), args[1].to_int());
    cursor_placed_ = true;
    area_->set_cursor_visible(true);
  } else if (n == "clearCursors") {
    cursors_.clear();
  }
}

bool VideoWindowHost::FindVideoElement(const std::string& id) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  // Any earlier binding is detached first, so a repeated lookup never leaves two videos bound to
  // the area.
  StopVideo();
  if (!sciter::element_exists(this, id, kElementLookupTimeout))
    return false;
  // The id is kept even without a native area, so that SetVideoElementSize and DetachVideoElement
  // still reach the element.
  video_id_ = id;
  if (area_) {
    sciter::element he(this, 0, {{"id", id}});
    video_ = sciter::om::hasset<sciter::remote_video>(
        static_cast<sciter::remote_video*>(sciter::remote_video_factory::instance().create(he)));
    video_->attached(he);
    sciter::behavior_event_params params;
    params.cmd = sciter::VIDEO_BIND_RQ;
    params.he = he;
    // The bind request carries the area's destination, so the video's frames are drawn into the
    // native area.
    params.reason = area_->destination();
    video_->on_event(he, params);
    // The host's screen is most often of this screen's size.
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display)
      monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle r{};
      gdk_monitor_get_geometry(monitor, &r);
      // Frames are expected at the monitor's size in device pixels: for example, a 1920x1080
      // monitor at scale 2 gives 3840x2160. A scale below 1 counts as 1. When there is no primary
      // monitor, the first monitor is used, and with no display at all, no size is given.
      const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
      video_->expect_frames(r.width * scale, r.height * scale);
    }
  }
  return true;
}

void VideoWindowHost::SetVideoElementSize(int32_t width, int32_t height) {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (video_id_.empty())
    return;
  sciter::set_element_style(this, video_id_, "width", std::to_string(width) + "px");
  sciter::set_element_style(this, video_id_, "height", std::to_string(height) + "px");
}

void VideoWindowHost::DetachVideoElement() {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  // The binding is stopped before the element goes, because StopVideo looks the element up by its
  // id. The zero rectangle hides the native area.
  StopVideo();
  if (!video_id_.empty())
    sciter::remove_element(this, video_id_);
  if (area_)
    area_->set_rect(0, 0, 0, 0);
}

void VideoWindowHost::StopVideo() {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  if (video_) {
    // The detach is given the element found by its id, which is the same lookup the binding used.
    sciter::element he(this, 0, {{"id", video_id_}});
    video_->detached(he);
    video_.reset();
  }
}

void VideoWindowHost::SetFullScreen(int32_t screen, bool on) {
  // There is no menu bar here to hide: its state is kept, for the window's screen only.
  // The window itself goes full screen through its state, which the document sets.
  ApplyFullScreenMenuBar(get_hwnd() ? screen_index() : -1, screen, on);
}

bool VideoWindowHost::on_close_request() {
  sciter::om::hasset<window> keep(this);
  // The video binding stops before the core decides, so it ends whether or not the close is
  // allowed.
  StopVideo();
  return core_->OnCloseRequest();
}

void VideoWindowHost::on_destroyed() {
  RTC_DCHECK_RUN_ON(&main_sequence_);
  StopVideo();
  area_.reset();
  core_->DetachView();
  // Marks the cleanup as done, so that the destructor returns early and does not touch the video
  // or the core again.
  destroyed_ = true;
}

}  // namespace quorvale
