// Clipboard synchronisation in the real engine over the real X clipboard: the
// synchroniser module on the engine's Clipboard facility, with another X client
// (xclip) as the other program on the same display.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/engine/clipboard_facility.h"
#include "platform/engine/sciter_engine.h"
#include "platform/engine/sciter_window.h"
#include "tests/platform/engine_test_support.h"
#include "tests/ui/ui_documents.h"

// Last, and without its None: gtest has a type of that name.
#include <X11/Xlib.h>
#undef None

namespace quorvale {
namespace {

using namespace std::chrono_literals;
using sciter::value;
using Bytes = std::vector<uint8_t>;

class Environment : public testing::EngineEnvironment {
 public:
  void SetUp() override {
    EngineEnvironment::SetUp();
    sciter::SciterSetGlobalAsset(new sciter::ClipboardFacility());
  }
};
::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new Environment());

constexpr char kPage[] = R"(<!doctype html><meta charset=utf-8>
<script type=module>
import {MyClipboard} from './clipboard.js';
const cb = new MyClipboard(Clipboard);
window.check = async () => {
  const r = await cb.checkClipboard();
  if (!r.type)
    return {type: null};
  return {type: r.type, length: r.data.byteLength, data: r.data,
          text: r.type === 'text' ? new TextDecoder().decode(r.data) : undefined};
};
window.receive = (type, data) => { cb.updateClipboard(type, data); return true; };
window.markOwn = (text) => { cb.markOwn(text); return true; };
window.clear = async () => { await cb.clearSystemClipboard(); return true; };
window.ready = true;
</script>)";

Bytes Png(int width, int height, int seed) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* px = gdk_pixbuf_get_pixels(p);
  int stride = gdk_pixbuf_get_rowstride(p);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        px[y * stride + x * 3 + c] = static_cast<guchar>((x * 7 + y * 13 + c * 50 + seed) & 0xff);
  gchar* buf = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(p, &buf, &size, "png", nullptr, nullptr));
  Bytes out(buf, buf + size);
  g_free(buf);
  g_object_unref(p);
  return out;
}

// The RGB pixels of a picture, empty when it does not decode.
Bytes Pixels(const Bytes& png) {
  GdkPixbufLoader* l = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(l, png.data(), png.size(), nullptr);
  gdk_pixbuf_loader_close(l, nullptr);
  Bytes out;
  if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(l)) {
    int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p), n = gdk_pixbuf_get_n_channels(p);
    const guchar* px = gdk_pixbuf_get_pixels(p);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          out.push_back(px[y * gdk_pixbuf_get_rowstride(p) + x * n + c]);
  }
  g_object_unref(l);
  return out;
}

class ClipboardEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::PutUiFiles(docs_, {"clipboard.js"});
    docs_.Put("clip.htm", kPage);
    w_ = new sciter::window(sciter::SW_TITLEBAR | sciter::SW_CONTROLS);
    ASSERT_TRUE(w_->load_file("this://test/clip.htm"));
    ASSERT_TRUE(w_->wait_document_ready(20s));
    ASSERT_TRUE(sciter::application::serve_until(
        [&] { return Eval("window.ready === true") == value(true); }, 10s));
    dir_ = std::filesystem::temp_directory_path() / ("quorvale-clip-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    StopOwner();
    w_->request_close();
    std::filesystem::remove_all(dir_);
    if (x_)
      XCloseDisplay(x_);
  }

  value Eval(const std::string& js) {
    value arg(js), out;
    w_->call_function("eval", &arg, 1, &out);
    return out;
  }
  value Call(const char* fn, std::vector<value> args = {}) {
    value out;
    EXPECT_TRUE(w_->call_function(fn, args.data(), args.size(), &out)) << fn << out.to_string();
    return out;
  }

  // Another program owns the clipboard with `bytes` under `target` until stopped.
  void Own(const std::string& target, const Bytes& bytes) {
    StopOwner();
    std::string file = (dir_ / "owned").string();
    std::ofstream(file, std::ios::binary).write((const char*)bytes.data(), bytes.size());
    std::vector<std::string> argv = {"xclip", "-quiet", "-selection", "clipboard",
                                     "-t",    target,   "-i",         file};
    const Window before = ClipboardOwner();
    owner_ = Spawn(argv, nullptr);
    ASSERT_GT(owner_, 0);
    // Until xclip has taken the selection, a check still finds the previous owner's
    // item (an earlier case's, or this process's own from the last test).
    ASSERT_TRUE(sciter::application::serve_until(
        [&] {
          const Window now = ClipboardOwner();
          return now != 0 && now != before;
        },
        10s))
        << "xclip did not take the clipboard";
    owner_window_ = ClipboardOwner();
    // Seen on our own connection first: until GTK has handled its SelectionClear it
    // still answers a read from the item this process owned. A round trip on GTK's
    // connection brings that event in; serving a moment handles it.
    gdk_display_sync(gdk_display_get_default());
    sciter::application::serve_until([] { return false; }, 100ms);
  }
  void Own(const std::string& text) { Own("UTF8_STRING", Bytes(text.begin(), text.end())); }
  Window ClipboardOwner() {
    if (!x_)
      x_ = XOpenDisplay(nullptr);
    return x_ ? XGetSelectionOwner(x_, XInternAtom(x_, "CLIPBOARD", False)) : 0;
  }
  // The owner ends, and the X server has let its selection go: until then a copy made
  // next, or a read, may still meet the item it served.
  void StopOwner() {
    if (owner_ > 0) {
      kill(owner_, SIGTERM);
      waitpid(owner_, nullptr, 0);
      owner_ = -1;
      EXPECT_TRUE(
          sciter::application::serve_until([&] { return ClipboardOwner() != owner_window_; }, 5s))
          << "the stopped xclip still owns the clipboard";
      owner_window_ = 0;
    }
  }

  pid_t Spawn(const std::vector<std::string>& args, int* out_fd) {
    std::vector<char*> argv;
    for (const auto& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    gboolean ok =
        g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                 GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                             (out_fd ? 0 : G_SPAWN_STDOUT_TO_DEV_NULL)),
                                 nullptr, nullptr, &pid, nullptr, out_fd, nullptr, &error);
    EXPECT_TRUE(ok) << (error ? error->message : "");
    if (error)
      g_error_free(error);
    return ok ? pid : -1;
  }

  // What another program reads from the clipboard under `target`. The main loop keeps
  // running meanwhile, since this process may be the owner that answers.
  Bytes ReadOut(const std::string& target) {
    int fd = -1;
    pid_t pid = Spawn({"xclip", "-o", "-selection", "clipboard", "-t", target}, &fd);
    if (pid <= 0)
      return {};
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    Bytes out;
    bool eof = false, exited = false;
    sciter::application::serve_until(
        [&] {
          char buf[65536];
          for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
              out.insert(out.end(), buf, buf + n);
              continue;
            }
            if (n == 0)
              eof = true;
            break;
          }
          if (!exited && waitpid(pid, nullptr, WNOHANG) == pid)
            exited = true;
          return eof && exited;
        },
        10s);
    close(fd);
    if (!exited) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    return out;
  }
  std::string ReadText() {
    Bytes b = ReadOut("UTF8_STRING");
    return std::string(b.begin(), b.end());
  }

  // Checks every 100 ms (as the window's poll would, only faster) until one finds an
  // item; every item found is returned, in order, with `none_after` checks after it.
  value NextItem(std::chrono::milliseconds timeout = 10s) {
    value found;
    sciter::application::serve_until(
        [&] {
          value r = Call("check");
          if (!r.get_item("type").is_null()) {
            found = r;
            return true;
          }
          sciter::application::serve_until([] { return false; }, 100ms);
          return false;
        },
        timeout);
    return found;
  }
  // A second of checks that must all find nothing.
  void ExpectQuiet(const char* why) {
    for (int i = 0; i < 10; ++i) {
      value r = Call("check");
      EXPECT_TRUE(r.get_item("type").is_null()) << why << ": " << r.get_item("type").to_string();
      sciter::application::serve_until([] { return false; }, 100ms);
    }
  }

  testing::MemoryDocuments docs_;
  sciter::om::hasset<sciter::window> w_;
  std::filesystem::path dir_;
  pid_t owner_ = -1;
  Window owner_window_ = 0;  // the selection window of the xclip that owns the clipboard
  Display* x_ = nullptr;
};

TEST_F(ClipboardEngineTest, TextCopiedElsewhereIsFoundOnceButTheProgramsOwnCopyTextNever) {
  Own("外部文本 from another program");
  value item = NextItem();
  EXPECT_EQ(item.get_item("type"), value("text"));
  EXPECT_EQ(item.get_item("text"), value("外部文本 from another program"));
  ExpectQuiet("the same text again");

  const std::string own = "澄屿协助ID：123 456 789\n访问密码：Ab12Cd\n软件下载地址：x";
  Call("markOwn", {value(own)});
  Own(own);
  sciter::application::serve_until([] { return false; }, 600ms);
  Own("after the copy text");
  item = NextItem();
  EXPECT_EQ(item.get_item("text"), value("after the copy text"));
}

TEST_F(ClipboardEngineTest, ReceivedTextAndPictureReachTheClipboardAndAreNotSentBack) {
  Own("before");
  NextItem();
  const std::string text = "从对端来的文本 <b>&amp;</b>";
  Call("receive", {value("text"), value::make_bytes(text.data(), text.size())});
  EXPECT_TRUE(Call("check").get_item("type").is_null());
  StopOwner();
  EXPECT_EQ(ReadText(), text);
  ExpectQuiet("received text");

  Bytes png = Png(64, 48, 3);
  Call("receive", {value("image"), value::make_bytes(png)});
  EXPECT_TRUE(Call("check").get_item("type").is_null());
  Bytes served = ReadOut("image/png");
  EXPECT_EQ(Pixels(served), Pixels(png));
  EXPECT_FALSE(Pixels(png).empty());
  ExpectQuiet("received picture");
}

TEST_F(ClipboardEngineTest, PictureCopiedElsewhereIsSentWithItsOwnBytes) {
  Bytes png = Png(120, 80, 9);
  Own("image/png", png);
  value item = NextItem();
  ASSERT_EQ(item.get_item("type"), value("image"));
  EXPECT_EQ(item.get_item("data").get_bytes(), png);
  ExpectQuiet("the same picture");
  // Another picture of the same encoded length is a change.
  Bytes other = png;
  other[other.size() / 2] ^= 0x5a;
  Own("image/png", other);
  item = NextItem();
  ASSERT_EQ(item.get_item("type"), value("image"));
  EXPECT_EQ(item.get_item("data").get_bytes(), other);
}

TEST_F(ClipboardEngineTest, LimitsHoldAtTheirEdgesOnTheRealClipboard) {
  struct Case {
    const char* target;
    size_t size;
    bool sent;
  } cases[] = {
      {"UTF8_STRING", 1048576, true},
      {"UTF8_STRING", 1048577, false},
      {"image/png", 2097152, true},
      {"image/png", 2097153, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    Bytes b(c.size, c.target[0] == 'U' ? 'a' + n : 0x42);
    if (c.target[0] == 'i')
      b[0] = 0x89, b[1] = 'P', b[2] = 'N', b[3] = 'G', b[4] = static_cast<uint8_t>(n);
    Own(c.target, b);
    if (c.sent) {
      // A 2 MiB picture crosses X in many increments, each through both main loops: under a
      // sanitizer on two loaded cores that took over 10 s.
      value item = NextItem(30s);
      EXPECT_EQ(item.get_item("length"), value(static_cast<int>(c.size))) << c.target << c.size;
    } else {
      // Seen, not sent: the next copy is the next item.
      sciter::application::serve_until([] { return false; }, 800ms);
      for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(Call("check").get_item("type").is_null()) << c.target << c.size;
      std::string marker = "marker " + std::to_string(n);
      Own(marker);
      EXPECT_EQ(NextItem().get_item("text"), value(marker)) << c.target << c.size;
    }
    ++n;
  }
}

TEST_F(ClipboardEngineTest, ABadPictureIsDroppedAndTheStartItemHoldsNothingToSend) {
  Own("kept");
  NextItem();
  Bytes junk = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5};
  Call("receive", {value("image"), value::make_bytes(junk)});
  EXPECT_TRUE(Call("check").get_item("type").is_null());
  EXPECT_EQ(ReadText(), "kept");

  Call("clear");
  StopOwner();
  Bytes targets = ReadOut("TARGETS");
  EXPECT_NE(std::string(targets.begin(), targets.end()).find("text/html"), std::string::npos);
  EXPECT_EQ(ReadText(), "");
  ExpectQuiet("the empty HTML item");
}

}  // namespace
}  // namespace quorvale
