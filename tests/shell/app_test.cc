// The application object with the real engine, the real signaling object and peers, and
// the npm server on loopback: script callbacks reach a real document on the main thread,
// the search result without its caller waiting, and shutdown never waits on a script call.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/data_directory.h"
#include "net/callbacks.h"
#include "peer/call/peer_object.h"
#include "peer/signaling/signaling.h"
#include "platform/gcd_service.h"
#include "rtc_base/ref_counted_object.h"
#include "shell/app.h"
#include "shell/frame.h"
#include "shell/server_secret.h"
#include "shell/uimain.h"
#include "sio/sio_client.h"
#include "tests/peer/fake_peer.h"
#include "tests/platform/engine_test_support.h"
#include "tests/shell/scoped_temp_dir.h"
#include "tests/sio/signaling_server_process.h"

namespace quorvale {
namespace {

using namespace std::chrono_literals;
using test::SignalingServerProcess;
using test::TestCerts;

TestCerts* g_certs = nullptr;
SignalingServerProcess* g_server = nullptr;

// The engine, the main queue, and one server whose address the settings carry (they are
// read once per process).
class AppEnvironment : public testing::EngineEnvironment {
 public:
  void SetUp() override {
    EngineEnvironment::SetUp();
    ASSERT_TRUE(GCDService::Shared().BindMainThread());
    config_ = std::make_unique<ScopedTempDir>("app-test");
    setenv("XDG_CONFIG_HOME", config_->path().c_str(), 1);
    g_certs = new TestCerts();
    std::string error;
    ASSERT_TRUE(g_certs->Make({}, &error)) << error;
    g_server = new SignalingServerProcess();
    SignalingServerProcess::Options options;
    options.cert_dir = g_certs->dir();
    ASSERT_TRUE(g_server->Start(options, &error)) << error;
    setenv("QUORVALE_SIGNALING_URL", g_server->url().c_str(), 1);
    setenv("QUORVALE_CA_FILE", g_certs->ca_file().c_str(), 1);
  }
  void TearDown() override {
    delete g_server;
    delete g_certs;
    config_.reset();
    EngineEnvironment::TearDown();
  }

 private:
  std::unique_ptr<ScopedTempDir> config_;
};
::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment());

constexpr char kDocument[] = R"(
  var calls = [];
  function onConnect(id, state) { calls.push('onConnect ' + id + ' ' + state); }
  function onDeviceInfo(info) { calls.push('onDeviceInfo ' + info); }
  function onRequestVerifyPassword(id, pw) { calls.push('onRequestVerifyPassword ' + id); }
  function onClipboardData(type, data) { calls.push('onClipboardData ' + type + ' ' + data.length); }
  function onSearchDeviceInfo(arg) { calls.push('onSearchDeviceInfo ' + arg.info); }
  function seen() { return calls.join('|'); }
  async function call(id) { return await Window.this.frame.start(id); }
  function verify(id, pw) { return Window.this.frame.verifyPassword(id, pw); }
  function openVideo(id) { return Window.this.frame.createVideoWindow(0, 0, 0, 0, id); }
)";

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    docs_.Put("main.htm",
              std::string("<!doctype html><meta charset=utf-8><script>") + kDocument + "</script>");
    window_ = sciter::om::hasset<frame>(new frame());
    ASSERT_TRUE(window_->load_file("this://test/main.htm"));
    ASSERT_TRUE(window_->wait_document_ready(20s));
    // The real signaling object, kept here too so that a test can act as its search client;
    // its peers come from peer_factory_ (the real ones unless a test sets it).
    app_ = rtc::scoped_refptr<App>(new rtc::RefCountedObject<App>(
        [this] {
          made_ =
              rtc::scoped_refptr<signaling>(new rtc::RefCountedObject<signaling>(peer_factory_));
          return rtc::scoped_refptr<SignalingInterface>(made_);
        },
        [this] { return secret_; }));
  }
  void TearDown() override {
    app_->uninit();
    made_ = nullptr;
    window_->request_close();
  }

  std::string Seen() { return window_->CallFunction("seen").to_string(); }
  // Serves the main queue until the document has seen `text`.
  bool WaitSeen(const std::string& text, std::chrono::milliseconds limit = 20s) {
    return GCDService::Shared().WaitServingMainQueue(
        [&] { return Seen().find(text) != std::string::npos; }, limit);
  }

  testing::MemoryDocuments docs_;
  sciter::om::hasset<frame> window_;
  PeerFactory peer_factory_;
  std::string secret_;  // the installation secret run() sends; none by default
  rtc::scoped_refptr<signaling> made_;
  rtc::scoped_refptr<App> app_;
};

TEST_F(AppTest, InitRunAndUninitInOrder) {
  EXPECT_EQ(app_->init(), 0);
  SignalingInterface* first = app_->signaling_object();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(app_->init(), 0);  // a second init creates nothing
  EXPECT_EQ(app_->signaling_object(), first);
  app_->set_id("3001");
  EXPECT_EQ(app_->run(window_.get()), 0);
  EXPECT_NE(first->find_peer("3001"), nullptr);
  app_->uninit();
  EXPECT_EQ(app_->signaling_object(), nullptr);
  app_->uninit();  // harmless twice
  // A new init after uninit makes a fresh signaling object.
  EXPECT_EQ(app_->init(), 0);
  EXPECT_NE(app_->signaling_object(), nullptr);
}

TEST_F(AppTest, PeerStatesReachTheDocument) {
  ASSERT_EQ(app_->init(), 0);
  app_->set_id("3002");
  ASSERT_EQ(app_->run(window_.get()), 0);
  // The document's frame.start goes through the registry; the offline id comes back as -1
  // from the peer, on the socket.io thread, into the document.
  EXPECT_EQ(window_->CallFunction("call", sciter::value("9999")), sciter::value(0));
  EXPECT_TRUE(WaitSeen("onConnect 9999 -1")) << Seen();
  // Calling the own id is refused.
  EXPECT_EQ(window_->CallFunction("call", sciter::value("3002")), sciter::value(-1));
}

TEST_F(AppTest, LosingTheServerShowsMinusTwoThenMinusThree) {
  ASSERT_EQ(app_->init(), 0);
  app_->set_id("3003");
  ASSERT_EQ(app_->run(window_.get()), 0);
  g_server->Kill();
  EXPECT_TRUE(WaitSeen("onConnect 3003 -2")) << Seen();
  std::string error;
  ASSERT_TRUE(g_server->Restart(&error)) << error;
  EXPECT_TRUE(WaitSeen("onConnect 3003 -3")) << Seen();
}

TEST_F(AppTest, SearchResultsAreQueuedWithoutTheCallerWaiting) {
  ASSERT_EQ(app_->init(), 0);
  app_->set_id("3004");
  ASSERT_EQ(app_->run(window_.get()), 0);
  std::atomic<bool> returned{false};
  std::thread search([&] {
    static_cast<ISearchCallback*>(made_.get())->OnSearchDeviceInfo("4242", 4);
    returned = true;
  });
  search.join();  // the main thread served nothing meanwhile
  EXPECT_TRUE(returned);
  EXPECT_TRUE(WaitSeen("onSearchDeviceInfo 4242")) << Seen();
}

TEST_F(AppTest, UninitFinishesWhileAListenerWaitsForTheMainQueue) {
  ASSERT_EQ(app_->init(), 0);
  app_->set_id("3005");
  ASSERT_EQ(app_->run(window_.get()), 0);
  g_server->Kill();
  // Without serving: the reconnect listener is now waiting for the main queue.
  std::this_thread::sleep_for(300ms);
  const auto begin = std::chrono::steady_clock::now();
  app_->uninit();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  std::string error;
  ASSERT_TRUE(g_server->Restart(&error)) << error;
}

// The document's verifyPassword through the program's own connection methods: 1 when the
// peer sent the password, 0 when it could not, -1 for an id without a peer.
TEST_F(AppTest, VerifyPasswordReportsWhetherThePasswordWentOut) {
  peer_factory_ = FakePeer::Factory();
  ASSERT_EQ(app_->init(), 0);
  app_->set_id("3006");
  ASSERT_EQ(app_->run(window_.get()), 0);
  ASSERT_EQ(window_->CallFunction("call", sciter::value("3106")), sciter::value(0));
  FakePeer* peer = FakePeer::From(app_->signaling_object()->find_peer("3106"));
  ASSERT_NE(peer, nullptr);
  struct Case {
    int send_result;
    int expected;
  };
  for (const Case& c : {Case{0, 1}, Case{-1, 0}}) {
    peer->set_send_result(c.send_result);
    EXPECT_EQ(window_->CallFunction("verify", sciter::value("3106"), sciter::value("pw")),
              sciter::value(c.expected))
        << "send result " << c.send_result;
  }
  EXPECT_EQ(peer->count("Call"), 2u);
  EXPECT_EQ(window_->CallFunction("verify", sciter::value("no-such-id"), sciter::value("pw")),
            sciter::value(-1));
}

// With the real peer: a controlling peer whose call has no channel yet cannot send the
// password, and its video window cannot be made (this test has no video window document):
// the script hears -1 and the peer's call is ended.
TEST_F(AppTest, ARealControllingPeerWithoutACall) {
  ASSERT_EQ(app_->init(), 0);
  app_->set_id("3007");
  ASSERT_EQ(app_->run(window_.get()), 0);
  ASSERT_EQ(window_->CallFunction("call", sciter::value("9998")), sciter::value(0));
  EXPECT_EQ(window_->CallFunction("verify", sciter::value("9998"), sciter::value("pw")),
            sciter::value(0));
  EXPECT_EQ(window_->CallFunction("openVideo", sciter::value("9998")), sciter::value(-1));
  auto* peer = dynamic_cast<peer_object*>(app_->signaling_object()->find_peer("9998"));
  ASSERT_NE(peer, nullptr);
  EXPECT_TRUE(GCDService::Shared().WaitServingMainQueue([&] { return peer->exiting(); }, 5s));
  EXPECT_EQ(window_->CallFunction("openVideo", sciter::value("no-such-id")), sciter::value(-1));
}

// What the server answers one connection that sends "status" and "login" for an id.
class RawLogin {
 public:
  RawLogin(const std::string& id, const std::string& secret) : id_(id) {
    client_.set_ca_file(g_certs->ca_file());
    client_.set_reconnect_attempts(0);
    for (const char* event : {"status", "logined"}) {
      client_.socket()->on(event, [this](sio::event& ev) {
        const auto& map = ev.get_message()->get_map();
        std::lock_guard<std::mutex> lock(mutex_);
        if (ev.get_name() == "status")
          online_ = map.count("online") && map.at("online")->get_bool();
        else
          ret_ = map.count("ret") ? static_cast<int>(map.at("ret")->get_int()) : 99;
      });
    }
    client_.connect(g_server->url(), {}, {{"device_id", id}, {"device_secret", secret}});
  }
  ~RawLogin() { client_.sync_close(); }
  // Once the id is online: the reply to a login under it, 99 when none came.
  int LoginOnceOnline() {
    const auto online = [&] {
      client_.socket()->emit("status", sio::message::list(sio::string_message::create(id_)));
      std::this_thread::sleep_for(100ms);
      std::lock_guard<std::mutex> lock(mutex_);
      return online_;
    };
    for (int i = 0; i < 100 && !online(); ++i) {
    }
    client_.socket()->emit("login", sio::message::list(sio::string_message::create(id_)));
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(50ms);
      std::lock_guard<std::mutex> lock(mutex_);
      if (ret_ != 99)
        return ret_;
    }
    return 99;
  }

 private:
  const std::string id_;
  sio::client client_;
  std::mutex mutex_;
  bool online_ = false;
  int ret_ = 99;
};

// run() sends the installation's secret with the login: the id is bound to it, and a login
// under the id with another secret is refused.
TEST_F(AppTest, TheLoginCarriesTheInstallationSecret) {
  secret_ = std::string(42, 'S') + "A";
  ASSERT_EQ(app_->init(), 0);
  app_->set_id("3011");
  ASSERT_EQ(app_->run(window_.get()), 0);
  RawLogin rival("3011", std::string(42, 'R') + "A");
  EXPECT_EQ(rival.LoginOnceOnline(), -4);
  // What the server keeps is this server's value, not the secret: a hostile server that
  // had it learned nothing that logs in here.
  RawLogin with_the_secret("3011", secret_);
  EXPECT_EQ(with_the_secret.LoginOnceOnline(), -4);
  RawLogin with_the_value("3011", ServerSecret(secret_, g_server->url()));
  EXPECT_NE(with_the_value.LoginOnceOnline(), -4);
}

// The whole start-up with the real application object and server: a main document still
// busy when start-up's wait for it ends gives its id later, and the installation logs in
// with that id. Last in this binary: uimain stops the shared main queue when it returns.
TEST_F(AppTest, AMainDocumentLateForStartUpLogsInWithTheIdItGivesLater) {
  ASSERT_EQ(InitDataDirectory(nullptr), 0);
  const std::vector<uint8_t> zip = testing::MakeZip({{"index.htm", R"(<!doctype html>
    <body>late</body>
    <script>
      // Busy well past start-up's wait before it gets to its id.
      const until = Date.now() + 2000;
      while (Date.now() < until) {}
      Window.this.frame.get_id('3008');
    </script>)"}},
                                                    true);
  const std::string ui_zip = GetBaseDirectory() + "/ui.zip";
  std::ofstream(ui_zip, std::ios::binary)
      .write(reinterpret_cast<const char*>(zip.data()), zip.size());

  UiMainParts parts;
  parts.app = app_.get();
  parts.check_update = [] {};
  parts.document_timeout = 300ms;
  frame* shown = nullptr;
  parts.on_main_window_shown = [&](frame& w) { shown = &w; };
  bool logged_in = false;
  const int ret = uimain(
      [&] {
        if (!shown)
          return -5;
        logged_in = sciter::application::serve_until(
            [&] {
              SignalingInterface* s = app_->signaling_object();
              return s && made_ && made_->connected() && s->find_peer("3008");
            },
            30s);
        shown->request_close();
        return sciter::application::run();
      },
      parts);
  std::remove(ui_zip.c_str());
  EXPECT_EQ(ret, 0);
  EXPECT_TRUE(logged_in);
  EXPECT_EQ(app_->id(), "3008");
}

}  // namespace
}  // namespace quorvale
