// One side of the program's remote-view benchmark, each side in its own network namespace
// on its own Xvfb (bench/glass_to_glass.sh, bench/compare_vnc.sh run both):
//   bench_glass_node host        real capture and input injection on a WIDTHxHEIGHT screen;
//                                an X client on it records the mouse presses it gets
//   bench_glass_node controller  the real video window over a 1920x1080 screen
// Both write, once a second, one line of per-stage figures taken from the connection's
// statistics (host: capture, encode, send; controller: receive, decode, draw) to
// DIR/<side>-stages. The controller writes the connect time (call start until the first
// frame drawn) to DIR/connect-ms; on DIR/input-go it clicks into the picture with XTest
// and writes each click's time to DIR/input-sent; the host writes each press it sees to
// DIR/input-seen. Meanwhile both note the hops of each press from their logs: the
// controller when its video window has sent it (DIR/input-ctl-sent), the host when its
// channel has received it (DIR/input-host-received). DIR is $QUORVALE_NETNS_DIR; the
// call ends on DIR/bench-done.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "api/make_ref_counted.h"
#include "peer/call/connect_state.h"
#include "peer/call/peer_object.h"
#include "peer/call/video_window_factory.h"
#include "platform/engine/sciter_engine.h"
#include "platform/gcd_service.h"
#include "remote/controlled_input.h"
#include "remote/video_window_host.h"
#include "remote/video_window_spare.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "tests/peer/fake_call_peer.h"
#include "tests/peer/netns_support.h"
#include "tests/platform/xvfb_server.h"
// Xlib last: its macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace netns_support;

constexpr char kHostId[] = "host-id";
constexpr int kClicks = 40;

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

int EnvInt(const char* name, int fallback) {
  const char* v = getenv(name);
  return v && *v ? atoi(v) : fallback;
}

int Count(RecordingOwner& owner, int state) {
  std::lock_guard<std::mutex> lock(owner.mutex);
  int n = 0;
  for (const auto& s : owner.states)
    n += s.second == state;
  return n;
}

bool Exists(const std::string& name) {
  return access((Dir() + "/" + name).c_str(), F_OK) == 0;
}

void Append(const std::string& name, const std::string& line) {
  std::ofstream(Dir() + "/" + name, std::ios::app) << line << "\n";
}

// The stats report's objects of one type, by id.
std::map<std::string, Json::Value> OfType(const Json::Value& report, const std::string& type) {
  std::map<std::string, Json::Value> out;
  for (const Json::Value& s : report) {
    if (s.isObject() && s["type"].asString() == type)
      out[s["id"].asString()] = s;
  }
  return out;
}

// "video/VP8" and the like, for a stream's codec.
std::string Mime(const Json::Value& report, const Json::Value& stream) {
  for (const Json::Value& s : report) {
    if (s.isObject() && s["id"].asString() == stream["codecId"].asString())
      return s["mimeType"].asString();
  }
  return "?";
}

// Per-second stage figures, from the difference of two stats reports.
class StageOwner : public RecordingOwner {
 public:
  explicit StageOwner(std::string file) : file_(std::move(file)) {}
  void OnStatsInfo(const std::string& json) override {
    Json::Value report;
    if (!Json::Reader().parse(json, report) || !report.isArray())
      return;
    std::lock_guard<std::mutex> lock(stats_mutex_);
    if (!last_.isNull()) {
      const std::string line = Line(last_, report);
      if (!line.empty())
        Append(file_, line);
    }
    last_ = report;
  }
  // What the controller's picture area counted, added to its lines.
  void SetDrawn(int64_t received, int64_t drawn, int64_t draw_us) {
    std::lock_guard<std::mutex> lock(stats_mutex_);
    area_received_ = received;
    area_drawn_ = drawn;
    area_draw_us_ = draw_us;
  }

 private:
  static double D(const Json::Value& now, const Json::Value& before, const char* key) {
    return now[key].asDouble() - before[key].asDouble();
  }
  static double Seconds(const Json::Value& now, const Json::Value& before) {
    const double us = D(now, before, "timestamp");
    return us > 0 ? us / 1e6 : 1;
  }
  // The video stream that carries frames: the host's sent one, the controller's received one.
  std::string Line(const Json::Value& before, const Json::Value& now) {
    char text[768];
    for (auto& [id, out] : OfType(now, "outbound-rtp")) {
      if (out["kind"].asString() != "video" || out["framesEncoded"].asDouble() <= 0)
        continue;
      const Json::Value old = OfType(before, "outbound-rtp")[id];
      const double s = Seconds(out, old);
      const double frames = D(out, old, "framesEncoded");
      double capture_fps = 0, source_frames = 0;
      for (auto& [sid, src] : OfType(now, "media-source")) {
        if (src["kind"].asString() == "video") {
          capture_fps = src["framesPerSecond"].asDouble();
          source_frames = D(src, OfType(before, "media-source")[sid], "frames");
        }
      }
      double rtt = 0;
      for (auto& [rid, remote] : OfType(now, "remote-inbound-rtp")) {
        if (remote["kind"].asString() == "video")
          rtt = remote["roundTripTime"].asDouble();
      }
      double available = 0;
      for (auto& [pid, pair] : OfType(now, "candidate-pair")) {
        if (pair["nominated"].asBool() && pair.isMember("availableOutgoingBitrate"))
          available = pair["availableOutgoingBitrate"].asDouble();
      }
      // Where a frame may wait or vanish on the way out: frames the source gave that were
      // never encoded (the encoder's rate control or WebRTC's congestion window dropped
      // them), encoded ones not yet sent, and the pacer's mean hold of a packet.
      const double packets = D(out, old, "packetsSent");
      snprintf(
          text, sizeof(text),
          "source_fps=%.1f encoded_fps=%.1f encode_ms=%.1f qp=%.1f sent_kbps=%.0f "
          "target_kbps=%.0f available_kbps=%.0f pacer_ms=%.1f not_encoded=%.0f not_sent=%.0f "
          "key_frames=%.0f huge_frames=%.0f nacks=%.0f plis=%.0f resent_kbps=%.0f rtt_ms=%.1f "
          "size=%dx%d limit=%s codec=%s/%s",
          capture_fps, frames / s, frames > 0 ? D(out, old, "totalEncodeTime") * 1000 / frames : 0,
          frames > 0 ? D(out, old, "qpSum") / frames : 0, D(out, old, "bytesSent") * 8 / s / 1000,
          out["targetBitrate"].asDouble() / 1000, available / 1000,
          packets > 0 ? D(out, old, "totalPacketSendDelay") * 1000 / packets : 0,
          source_frames - frames, frames - D(out, old, "framesSent"),
          D(out, old, "keyFramesEncoded"), D(out, old, "hugeFramesSent"), D(out, old, "nackCount"),
          D(out, old, "pliCount"), D(out, old, "retransmittedBytesSent") * 8 / s / 1000, rtt * 1000,
          out["frameWidth"].asInt(), out["frameHeight"].asInt(),
          out["qualityLimitationReason"].asString().c_str(), Mime(now, out).c_str(),
          out["encoderImplementation"].asString().c_str());
      return text;
    }
    for (auto& [id, in] : OfType(now, "inbound-rtp")) {
      if (in["kind"].asString() != "video" || in["framesReceived"].asDouble() <= 0)
        continue;
      const Json::Value old = OfType(before, "inbound-rtp")[id];
      const double s = Seconds(in, old);
      const double decoded = D(in, old, "framesDecoded");
      const double emitted = D(in, old, "jitterBufferEmittedCount");
      const int64_t drawn = area_drawn_ - last_drawn_;
      const int64_t handed = area_received_ - last_received_;
      const int64_t draw_us = area_draw_us_ - last_draw_us_;
      last_drawn_ = area_drawn_;
      last_received_ = area_received_;
      last_draw_us_ = area_draw_us_;
      // A frame held back waits for a lost packet (nacks), for a key frame (plis), for
      // its last packet (assembly: first to last packet of a frame, the sender's pacing
      // shows here), or in the buffer before decoding (processing covers reception to
      // decoded).
      const double assembled = D(in, old, "framesAssembledFromMultiplePackets");
      snprintf(text, sizeof(text),
               "received_fps=%.1f decoded_fps=%.1f decode_ms=%.1f dropped=%.0f "
               "jitter_ms=%.1f processing_ms=%.1f assembly_ms=%.1f recv_kbps=%.0f handed_fps=%.1f "
               "drawn_fps=%.1f "
               "draw_ms=%.1f lost=%.0f "
               "nacks=%.0f plis=%.0f key_frames=%.0f freezes=%.0f freeze_ms=%.0f size=%dx%d "
               "codec=%s/%s",
               D(in, old, "framesReceived") / s, decoded / s,
               decoded > 0 ? D(in, old, "totalDecodeTime") * 1000 / decoded : 0,
               D(in, old, "framesDropped"),
               emitted > 0 ? D(in, old, "jitterBufferDelay") * 1000 / emitted : 0,
               decoded > 0 ? D(in, old, "totalProcessingDelay") * 1000 / decoded : 0,
               assembled > 0 ? D(in, old, "totalAssemblyTime") * 1000 / assembled : 0,
               D(in, old, "bytesReceived") * 8 / s / 1000, handed / s, drawn / s,
               drawn > 0 ? draw_us / 1000.0 / drawn : 0, D(in, old, "packetsLost"),
               D(in, old, "nackCount"), D(in, old, "pliCount"), D(in, old, "keyFramesDecoded"),
               D(in, old, "freezeCount"), D(in, old, "totalFreezesDuration") * 1000,
               in["frameWidth"].asInt(), in["frameHeight"].asInt(), Mime(now, in).c_str(),
               in["decoderImplementation"].asString().c_str());
      return text;
    }
    return "";
  }

  const std::string file_;
  std::mutex stats_mutex_;
  Json::Value last_;
  int64_t area_received_ = 0;
  int64_t area_drawn_ = 0;
  int64_t last_drawn_ = 0;
  int64_t last_received_ = 0;
  int64_t area_draw_us_ = 0;
  int64_t last_draw_us_ = 0;
};

// The host's screen: a black window over it that records the presses it gets.
class PressRecorder {
 public:
  PressRecorder(int width, int height) {
    display_ = XOpenDisplay(nullptr);
    if (!display_)
      return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0;
    a.event_mask = ButtonPressMask;
    Window w = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0,
                             CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(display_, w);
    XSync(display_, False);
    // Woken by the X connection, as a program's main loop is, so a press is noted when
    // it comes rather than at the next turn of the loop.
    watch_ = g_unix_fd_add(
        ConnectionNumber(display_), G_IO_IN,
        [](int, GIOCondition, gpointer self) -> gboolean {
          static_cast<PressRecorder*>(self)->Poll();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~PressRecorder() {
    if (watch_)
      g_source_remove(watch_);
    if (display_)
      XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  void Poll() {
    while (display_ && XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == ButtonPress)
        Append("input-seen", std::to_string(NowNs()));
    }
  }

 private:
  Display* display_ = nullptr;
  guint watch_ = 0;
};

// The capture source's figures and the encoder's settings, out of the log.
class CaptureLog : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message) override {
    for (const auto& [word, file] :
         {std::pair{"CaptureStats", "host-capture"}, std::pair{"InitEncode", "host-encoder"}}) {
      const size_t at = message.find(word);
      if (at != std::string::npos)
        Append(file, message.substr(at, message.find_last_not_of("\n") + 1 - at));
    }
  }
};

// The time a log line with `word` was written, one a line to `file`: where a mouse press
// passed a stage of the road. Verbose logging costs, so only while input is measured.
class HopLog : public rtc::LogSink {
 public:
  HopLog(std::string word, std::string file) : word_(std::move(word)), file_(std::move(file)) {}
  ~HopLog() override { Enable(false); }
  void Enable(bool on) {
    if (on == on_)
      return;
    on_ = on;
    if (on)
      rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE);
    else
      rtc::LogMessage::RemoveLogToStream(this);
  }
  void OnLogMessage(const std::string& message) override {
    if (message.find(word_) != std::string::npos)
      Append(file_, std::to_string(NowNs()));
  }

 private:
  const std::string word_;
  const std::string file_;
  bool on_ = false;
};

int RunHost() {
  CaptureLog capture_log;
  rtc::LogMessage::AddLogToStream(&capture_log, rtc::LS_INFO);
  quorvale::test::XvfbServer server;
  const int width = EnvInt("QUORVALE_HOST_WIDTH", 1920);
  const int height = EnvInt("QUORVALE_HOST_HEIGHT", 1080);
  if (!server.Start(width, height))
    return 1;
  Mark("host-display", server.display());
  PressRecorder presses(width, height);
  quorvale::GCDService& gcd = quorvale::GCDService::Shared();
  if (!presses.ok() || !gcd.BindMainThread())
    return 1;
  const std::unique_ptr<quorvale::ControlledInput> input = quorvale::ControlledInput::Create(gcd);
  if (!input->initialized())
    return 1;
  HopLog received("OnMouse, type=4,", "input-host-received");  // a press
  // The main loop the program runs (the main queue is one of its sources): nothing here
  // may wake the host more often than the program itself would.
  auto serve = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return sciter::application::serve_until(
        [&] {
          presses.Poll();
          received.Enable(Exists("input-go") && !Exists("input-done"));
          return done();
        },
        limit);
  };
  SocketSignaling relay;
  relay.input = input.get();
  if (!relay.Listen(Dir() + "/relay.sock"))
    return 1;
  StageOwner owner("host-stages");
  auto peer = rtc::make_ref_counted<peer_object>(&relay);
  peer->set_controlling(false);
  peer->set_own_id(kHostId);
  peer->SetCallback(&owner);
  peer->Bind();
  Mark("host-ready");
  if (!relay.Accept())
    return 1;
  relay.Start(peer.get());
  const auto limit = std::chrono::seconds(EnvInt("QUORVALE_BENCH_SECONDS", 120) + 60);
  if (!serve([&] { return Count(owner, CONNECT_STATE_PEER_REQ_CONN) >= 1; }, 60s))
    return 1;
  peer->AcceptConnect(0, "");
  serve([&] { return Exists("ctl-done"); }, limit);
  peer->UnBind();
  relay.Close();
  input->uninit();
  rtc::LogMessage::RemoveLogToStream(&capture_log);
  return 0;
}

int RunController() {
  quorvale::test::XvfbServer server;
  if (!server.Start(1920, 1080))
    return 1;
  Mark("ctl-display", server.display());
  if (!sciter::application::init() || !quorvale::GCDService::Shared().BindMainThread())
    return 1;
  const char* src = getenv("QUORVALE_SOURCE_DIR");
  SetVideoWindowDocumentForTesting(std::string(src ? src : ".") + "/ui/video_window.htm");
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return 1;
  auto serve = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return sciter::application::serve_until(done, limit);
  };
  SocketSignaling relay;
  if (!relay.Connect(Dir() + "/relay.sock"))
    return 1;
  StageOwner owner("ctl-stages");
  auto peer = rtc::make_ref_counted<peer_object>(&relay);
  peer->set_controlling(true);
  peer->set_remote_id(kHostId);
  peer->SetCallback(&owner);
  relay.Start(peer.get());

  // As the program has it once its main window is shown: a video window made ahead of the
  // call (QUORVALE_BENCH_NO_SPARE=1: none, each call makes its own).
  quorvale::VideoWindowSpare spare(VideoWindowDocument, {}, 5s);
  if (!getenv("QUORVALE_BENCH_NO_SPARE")) {
    spare.FillAfter(0ms);
    SetVideoWindowSpare(&spare);
    if (!serve([&] { return spare.spare() != nullptr; }, 10s) ||
        !spare.spare()->wait_document_ready(30s))
      return 1;
  }

  // From the call's start to the first frame drawn, as a user pressing connect sees it.
  const int64_t start = NowNs();
  Mark("call-start-utc-ns", std::to_string(rtc::TimeUTCMicros() * 1000));
  peer->Bind();
  if (!serve([&] { return Count(owner, CONNECT_STATE_AUTH_SUCCESS) >= 1; }, 60s))
    return 1;
  const int64_t accepted = NowNs();
  // What the main window does on acceptance.
  peer->CreateVideoWindow(0, 0, 1920, 1080);
  rtc::scoped_refptr<CallVideoWindow> window = peer->GetVideoWindow();
  quorvale::VideoWindowHost* host = window ? VideoWindowHostOf(window.get()) : nullptr;
  // Where the time goes: the window's picture area, the first frame handed to it, drawn.
  int64_t area_ready = 0, received = 0;
  auto drawn = [&] {
    if (!host || !host->area())
      return false;
    const int64_t now = NowNs();
    area_ready = area_ready ? area_ready : now;
    const auto stats = host->area()->get_stats();
    received = received || stats.frames_received == 0 ? received : now;
    return stats.frames_drawn > 0;
  };
  if (!serve(drawn, 30s))
    return 1;
  auto ms = [&](int64_t t) { return std::to_string((t - start) / 1000000); };
  Mark("connect-ms", ms(NowNs()) + " " + ms(accepted) + " " + ms(area_ready) + " " +
                         ms(received ? received : NowNs()));
  Mark("bench-ready");

  GdkRectangle area{};
  GtkWidget* widget = host->area()->widget();
  gtk_widget_get_allocation(widget, &area);
  gdk_window_get_origin(gtk_widget_get_window(widget), &area.x, &area.y);
  const auto limit = std::chrono::seconds(EnvInt("QUORVALE_BENCH_SECONDS", 120) + 60);
  const auto end = std::chrono::steady_clock::now() + limit;
  bool clicked = false;
  while (!Exists("bench-done") && std::chrono::steady_clock::now() < end) {
    serve([] { return false; }, 200ms);
    const auto stats = host->area()->get_stats();
    owner.SetDrawn(stats.frames_received, stats.frames_drawn, stats.frame_draw_us);
    if (clicked || !Exists("input-go"))
      continue;
    clicked = true;
    HopLog sent("handle_mouse, cmd=4,", "input-ctl-sent");  // a press
    sent.Enable(true);
    // Clicks into the middle of the picture, each followed by time for the round.
    XTestFakeMotionEvent(display, -1, area.x + area.width / 2, area.y + area.height / 2,
                         CurrentTime);
    XFlush(display);
    serve([] { return false; }, 300ms);
    for (int i = 0; i < kClicks; ++i) {
      Append("input-sent", std::to_string(NowNs()));
      XTestFakeButtonEvent(display, 1, True, CurrentTime);
      XTestFakeButtonEvent(display, 1, False, CurrentTime);
      XFlush(display);
      serve([] { return false; }, 150ms);
    }
    Mark("input-done");
  }
  host->request_close();
  serve([&] { return peer->exiting(); }, 20s);
  Mark("ctl-done");
  serve([] { return false; }, 500ms);
  peer->UnBind();
  relay.Close();
  SetVideoWindowSpare(nullptr);
  XCloseDisplay(display);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // QUORVALE_LOG_SEVERITY=info (or verbose): the stage lines of the call's start, with the
  // wall clock of the log's zero so that bench/call_stages.py can lay both sides together.
  const char* severity = getenv("QUORVALE_LOG_SEVERITY");
  const bool stages =
      severity && (std::string(severity) == "info" || std::string(severity) == "verbose");
  rtc::LogMessage::LogToDebug(getenv("QUORVALE_NETNS_VERBOSE") ||
                                      (stages && std::string(severity) == "verbose")
                                  ? rtc::LS_VERBOSE
                              : stages ? rtc::LS_INFO
                                       : rtc::LS_WARNING);
  rtc::LogMessage::LogTimestamps();
  if (stages) {
    RTC_LOG(LS_INFO) << "bench_glass_node, utc_ms_at_zero="
                     << rtc::TimeUTCMillis() - rtc::TimeSince(rtc::LogMessage::LogStartTime());
  }
  const std::string role = argc > 1 ? argv[1] : "";
  if (role == "host")
    return RunHost();
  if (role == "controller")
    return RunController();
  fprintf(stderr, "usage: %s host|controller\n", argv[0]);
  return 2;
}
