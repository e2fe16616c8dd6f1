// Global events between every open window, in the real WebKitGTK under a
// private Xvfb: posted and sent, their data, documents still loading, and
// requests the engine drops.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/engine/sciter_engine.h"
#include "platform/engine/sciter_window.h"
#include "tests/platform/engine_test_support.h"

namespace sciter {
namespace {

using namespace std::chrono_literals;
using quorvale::testing::EngineEnvironment;
using quorvale::testing::MemoryDocuments;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

// Runs the document's global function `name` with `args` and returns the value it produced.
value Call(window& w, std::string_view name, std::vector<value> args = {}) {
  value r;
  w.call_function(name, args.data(), args.size(), &r);
  return r;
}

// Serves the main loop until `done` is true or the timeout runs out, and returns whether `done`
// was reached. Waiting this way lets windows process events while the test polls.
bool Settle(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  return application::serve_until(done, timeout);
}

// Every window records what it received; "slow" handlers keep the page busy.
constexpr char kReceiver[] = R"(<script>
  const got = [];
  let slowEnds = [];
  function record(e) {
    got.push(JSON.stringify([e.type, e instanceof CustomEvent, e.detail === undefined ? 'u' : e.detail,
                             e.data === undefined ? 'u' : e.data]));
  }
  document.addEventListener('note', record);
  document.addEventListener('slow', () => {
    const until = Date.now() + 150;
    while (Date.now() < until) {}
    slowEnds.push(Date.now());
  });
  function received() { return got.join('\n'); }
  function clear() { got.length = 0; slowEnds = []; return 1; }
  function ends() { return slowEnds; }
  async function sendSlow() { await Window.send('slow', {}); return Date.now(); }
  function postSlow() { Window.post('slow', {}); return Date.now(); }
  function postNote(text) { Window.post('note', JSON.parse(text)); return 1; }
  async function sendNote(text) { await Window.send('note', JSON.parse(text)); return received(); }
  function postBare() { Window.post('note'); return 1; }
  function raw(text) { window.webkit.messageHandlers.quorvale.postMessage(text); return 1; }
  function openOthers() {
    new Window({url: 'receiver.htm', width: 200, height: 150, alignment: 7});
    new Window({url: 'receiver.htm', width: 200, height: 150, alignment: 3});
    return 1;
  }
  function openLateAndPost() {
    new Window({url: 'late.htm', width: 200, height: 150, alignment: 1});
    Window.post('early', {n: 1});
    return 1;
  }
</script>)";

class EventsTest : public ::testing::Test {
 protected:
  // Every window loads the same receiver page. The main window then opens two more through
  // openOthers, and the test waits until all three documents are ready.
  void SetUp() override {
    docs_.Put("receiver.htm", std::string("<!doctype html><meta charset=utf-8>") + kReceiver);
    main_ = om::hasset<window>(new window(SW_TITLEBAR | SW_CONTROLS, RECT{300, 300, 700, 600}));
    ASSERT_TRUE(main_->load_file("this://test/receiver.htm"));
    ASSERT_TRUE(main_->wait_document_ready(20s));
    const size_t before = window::open_windows().size();
    Call(*main_, "openOthers");
    // Polls until at least two windows beyond the earlier count exist. Window creation happens on
    // the main loop, after openOthers has returned.
    ASSERT_TRUE(Settle([&] { return window::open_windows().size() >= before + 2; }));
    auto all = window::open_windows();
    // The two newest windows are taken from the end of open_windows(), which relies on that list
    // keeping opening order.
    others_.assign(all.end() - 2, all.end());
    for (auto& w : others_)
      ASSERT_TRUE(w->wait_document_ready(20s));
  }

  // Destroys the GTK window of every open window, not only this test's. The 100 ms of serving lets
  // those destroys be processed before the next test builds its windows.
  void TearDown() override {
    for (auto& w : window::open_windows()) {
      if (GtkWindow* g = w->get_hwnd())
        gtk_widget_destroy(GTK_WIDGET(g));
    }
    Settle([] { return false; }, 100ms);
  }

  // The main window first, then the two it opened. The order matters only for failure messages.
  std::vector<window*> Everyone() { return {main_.get(), others_[0].get(), others_[1].get()}; }

  MemoryDocuments docs_;
  om::hasset<window> main_;
  std::vector<om::hasset<window>> others_;
};

TEST_F(EventsTest, PostedEventsReachEveryWindowWithTheirData) {
  struct Case {
    const char* data;      // JSON of what the sender passes
    const char* expected;  // what every window records
  };
  // Every expected record has CustomEvent true, with the sender's payload in both detail and data.
  // Strings, numbers, booleans and null pass through as themselves.
  const Case cases[] = {
      {R"({"a":1,"b":[true,null,"中文"],"c":{"d":-2.5}})",
       R"(["note",true,{"a":1,"b":[true,null,"中文"],"c":{"d":-2.5}},{"a":1,"b":[true,null,"中文"],"c":{"d":-2.5}}])"},
      {"[1,2,3]", R"(["note",true,[1,2,3],[1,2,3]])"},
      {R"("text")", R"(["note",true,"text","text"])"},
      {"5.5", R"(["note",true,5.5,5.5])"},
      {"false", R"(["note",true,false,false])"},
      {"null", R"(["note",true,null,null])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    // Clearing first means received() holds only this case's event, so an exact comparison works.
    for (window* w : Everyone())
      Call(*w, "clear");
    EXPECT_EQ(Call(*others_[0], "postNote", {value(c.data)}), value(1));
    for (window* w : Everyone())  // the sender's own window included
      EXPECT_TRUE(Settle([&] { return Call(*w, "received") == value(c.expected); }))
          << Call(*w, "received").to_string();
  }
  // Without data: an event all the same.
  for (window* w : Everyone())
    Call(*w, "clear");
  // Posting with no data still delivers an event. detail reads null while data stays undefined,
  // which the page records as 'u'.
  Call(*main_, "postBare");
  for (window* w : Everyone())
    EXPECT_TRUE(Settle([&] { return Call(*w, "received") == value(R"(["note",true,null,"u"])"); }))
        << Call(*w, "received").to_string();
}

TEST_F(EventsTest, SendResolvesAfterEveryWindowsHandlersRan) {
  // Sent: every window's handler ended before the sender went on.
  const double sent_at = Call(*main_, "sendSlow").to_float();
  for (window* w : Everyone()) {
    value ends = Call(*w, "ends");
    ASSERT_EQ(ends.length(), 1) << ends.to_string();
    // Each window recorded exactly one end, at or before the sender's stamp. That shows the send
    // waited for all of them.
    EXPECT_LE(ends.get_item(0).to_float(), sent_at);
    // Clearing here leaves slowEnds empty for the posted round below.
    Call(*w, "clear");
  }
  // Posted: the sender goes on at once.
  const double posted_at = Call(*main_, "postSlow").to_float();
  for (window* w : Everyone()) {
    ASSERT_TRUE(Settle([&] { return Call(*w, "ends").length() == 1; }));
    // Every end lies after the post's stamp, so the sender did not wait for the handlers.
    EXPECT_GT(Call(*w, "ends").get_item(0).to_float(), posted_at);
  }
  // A sent event's data arrives as a posted one's does.
  EXPECT_EQ(Call(*others_[1], "sendNote", {value(R"({"k":"v"})")}),
            value(R"(["note",true,{"k":"v"},{"k":"v"}])"));
}

TEST_F(EventsTest, ADocumentStillLoadingGetsTheEventOnceItListens) {
  docs_.Put("late-helper.js", "export const ready = true;\n");
  // The page imports a helper module, so its 'early' listener is added only once the module graph
  // has loaded. That is after openLateAndPost has already posted the event.
  docs_.Put("late.htm", R"(<!doctype html><meta charset=utf-8><script type=module>
    import {ready} from './late-helper.js';
    const got = [];
    document.addEventListener('early', (e) => got.push(ready && e.detail.n));
    globalThis.early = () => got.join(',');
  </script>)");
  const size_t before = window::open_windows().size();
  Call(*main_, "openLateAndPost");
  // Exactly one new window: late.htm, opened by openLateAndPost.
  ASSERT_TRUE(Settle([&] { return window::open_windows().size() == before + 1; }));
  om::hasset<window> late = window::open_windows().back();
  ASSERT_TRUE(late->wait_document_ready(20s));
  // "1" means the handler ran once, after `ready` was imported, and saw n = 1. The posted event
  // was therefore held until the page listened.
  EXPECT_TRUE(Settle([&] { return Call(*late, "early") == value("1"); }))
      << Call(*late, "early").to_string();
}

TEST_F(EventsTest, MalformedEventRequestsAreDropped) {
  const std::string long_name(300, 'n');
  // Messages sent straight to the page's message handler, bypassing Window.post: an empty name,
  // data that is not JSON, a 300-character name, and a numeric name without data.
  for (const std::string& bad : {
           std::string(R"({"op":"broadcast","n":"","d":"1"})"),
           std::string(R"({"op":"broadcast","n":"note","d":"{not json"})"),
           std::string(R"({"op":"broadcast","n":")") + long_name + R"(","d":"1"})",
           std::string(R"({"op":"broadcast","n":7})"),
       }) {
    Call(*others_[0], "raw", {value(bad)});
  }
  // A valid post after the bad ones shows the channel still works once they were refused.
  Call(*others_[0], "postNote", {value("[\"after\"]")});
  for (window* w : Everyone()) {
    EXPECT_TRUE(Settle([&] { return Call(*w, "received") != value(""); }));
    // Each window holds only the valid event. None of the malformed requests produced a dispatch
    // anywhere.
    EXPECT_EQ(Call(*w, "received"), value(R"(["note",true,["after"],["after"]])"));
  }
}

}  // namespace
}  // namespace sciter
