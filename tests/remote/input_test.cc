// The key-name table, the facade's forwarders, and the injector's event building, against
// a recording platform (no window system).
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/x11/cursor_visibility.h"
#include "platform/x11/input_injector.h"
#include "platform/x11/mac_keycodes.h"
#include "platform/x11/pointer_state.h"
#include "remote/controlled.h"
#include "remote/controlled_input.h"
#include "remote/input_tracker.h"
#include "remote/mac_controlled.h"
#include "remote/virtual_key_code.h"

namespace quorvale {
namespace {

// Puts the key code in the low 32 bits and the state in the high 32. Code 0 with state 2 gives
// 0x200000000, which is 8589934592.
uint64_t PackKeyForTest(uint32_t code, uint32_t state) {
  return code | (uint64_t{state} << 32);
}

// ---- ControlledInput ---------------------------------------------------------------

struct RecordingControlled : Controlled {
  // Each forwarded call is recorded as one line of text, so a whole sequence can be compared in
  // order.
  std::vector<std::string> calls;
  int32_t init() override {
    calls.push_back("init");
    return 0;
  }
  void uninit() override { calls.push_back("uninit"); }
  void mouse_move(int32_t x, int32_t y) override {
    calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
  }
  void mouse_move_relative(int32_t, int32_t) override { calls.push_back("relative"); }
  void mouse_down(int32_t b) override { calls.push_back("down " + std::to_string(b)); }
  void mouse_up(int32_t b) override { calls.push_back("up " + std::to_string(b)); }
  void wheel_horizontal(int32_t d) override { calls.push_back("hwheel " + std::to_string(d)); }
  void wheel_vertical(int32_t d) override { calls.push_back("wheel " + std::to_string(d)); }
  void reset_cursor() override { calls.push_back("reset"); }
  void key_down(uint64_t v) override { calls.push_back("kdown " + std::to_string(v)); }
  void key_up(uint64_t v) override { calls.push_back("kup " + std::to_string(v)); }
  void key_press(uint64_t v) override { calls.push_back("kpress " + std::to_string(v)); }
  // Records the query and answers "down" only for 94, which the tracker cases below use as Shift.
  bool key_state(uint64_t v) override {
    calls.push_back("kstate " + std::to_string(v));
    return v == 94;
  }
  // enable, disable and suspend_local_input are not recorded, so they never show up in an expected
  // list.
  void enable() override {}
  void disable() override {}
  void resume_local_input() override { calls.push_back("resume"); }
  void suspend_local_input() override {}
};

// Counts the prepare hook's calls. The -1 the hook returns does not stop a forwarder: its call
// still appears in the expected list.
int prepare_count = 0;
int CountPrepare() {
  ++prepare_count;
  return -1;
}

// get_key_code matches names exactly and is case-sensitive. "vk_a", a trailing space and unknown
// names all give -1. There are 166 names over the codes 0..166, and only 144 has none, so
// kVirtualKeyCodeCount is 167.
TEST(ControlledInputTest, KeyNameTable) {
  // The table is constant data: no injector needed.
  EXPECT_EQ(ControlledInput::key_name_count(), 166u);
  struct {
    const char* name;
    int32_t code;
  } cases[] = {
      {"VK_A", 0},           {"VK_Z", 25},
      {"VK_0", 26},          {"VK_9", 35},
      {"VK_F1", 73},         {"VK_F12", 84},
      {"VK_NUMPAD0", 134},   {"VK_NUMPAD9", 143},
      {"VK_SHORTCUT", 145},  {"LOCK_SCREEN", 166},
      {"CTRL_ALT_DEL", 165}, {"VK_SEPARATOR", 133},
      {"vk_a", -1},          {"", -1},
      {"VK_F13", -1},        {"VK_A ", -1},
  };
  // Each named case must give its code. Unknown names must give -1.
  for (const auto& c : cases)
    EXPECT_EQ(ControlledInput::get_key_code(c.name), c.code) << c.name;
  // Every number but 144 has exactly one name.
  std::vector<int> seen(kVirtualKeyCodeCount, 0);
  // Each entry of the table must look itself up again, and each code it uses is counted once here.
  for (const VirtualKeyName& key : VirtualKeyNames()) {
    EXPECT_EQ(ControlledInput::get_key_code(key.name), key.code);
    ++seen[key.code];
  }
  // Every code except 144 must have exactly one name, and 144 must have none.
  for (int code = 0; code < kVirtualKeyCodeCount; ++code)
    EXPECT_EQ(seen[code], code == 144 ? 0 : 1) << code;
}

TEST(ControlledInputTest, WithoutInjectorNothingHappens) {
  // With no injector, initialized() is false and each call does nothing. key_state reads false
  // even for 94.
  auto input = ControlledInput::CreateWith(nullptr);
  EXPECT_FALSE(input->initialized());
  input->uninit();
  input->mouse_move(1, 2);
  input->key_down(3);
  EXPECT_FALSE(input->key_state(94));
}

struct FailingControlled : RecordingControlled {
  // init returns -1 here, so the facade built on it reports that it is not initialized.
  int32_t init() override { return -1; }
};

TEST(ControlledInputTest, InitResultOfTheInjector) {
  EXPECT_TRUE(ControlledInput::CreateWith(std::make_unique<RecordingControlled>())->initialized());
  EXPECT_FALSE(ControlledInput::CreateWith(std::make_unique<FailingControlled>())->initialized());
}

TEST(ControlledInputTest, ForwardersAndPrepareHook) {
  auto injector = std::make_unique<RecordingControlled>();
  RecordingControlled* recording = injector.get();
  auto input = ControlledInput::CreateWith(std::move(injector), &CountPrepare);
  ASSERT_TRUE(input->initialized());
  // CreateWith runs init, which records "init". Clearing the list leaves only the forwarded calls
  // to compare.
  recording->calls.clear();
  prepare_count = 0;
  input->mouse_move(10, 20);
  input->mouse_down(2);
  input->mouse_up(2);
  // The packed value, state bits included, reaches the injector unchanged.
  input->key_down(0x200000000ull);
  input->key_up(1);
  input->key_press(2);
  // Six calls ran the prepare hook: the move, both mouse buttons, and the key down, up and press.
  EXPECT_EQ(prepare_count, 6);
  // The wheel, the cursor reset, the key state and resuming do not prepare.
  input->wheel_vertical(-120);
  input->reset_cursor();
  EXPECT_TRUE(input->key_state(94));
  input->resume_local_input();
  input->uninit();
  EXPECT_EQ(prepare_count, 6);
  const std::vector<std::string> expected = {
      "move 10,20", "down 2", "up 2",      "kdown 8589934592", "kup 1",  "kpress 2",
      "wheel -120", "reset",  "kstate 94", "resume",           "uninit",
  };
  EXPECT_EQ(recording->calls, expected);
}

// ---- InputTracker -------------------------------------------------------------------

struct TrackerFixture {
  // Builds a facade over a recording injector and clears the "init" that its construction
  // recorded.
  TrackerFixture() {
    auto injector = std::make_unique<RecordingControlled>();
    recording = injector.get();
    input = ControlledInput::CreateWith(std::move(injector));
    recording->calls.clear();
  }
  RecordingControlled* recording = nullptr;
  std::unique_ptr<ControlledInput> input;
};

TEST(InputTrackerTest, ReleasesWhatIsStillDownOnce) {
  TrackerFixture f;
  InputTracker tracker(f.input.get());
  // Shift (94) and A (0) down with flags, A up again; left (0) and right (2) down, right up.
  tracker.key_down(PackKeyForTest(94, 0));
  // Keys are tracked by code. An up for code 0 clears the down for code 0, and a press (26) is
  // never held.
  tracker.key_down(PackKeyForTest(0, 2));
  tracker.key_up(PackKeyForTest(0, 2));
  tracker.key_press(PackKeyForTest(26, 0));
  tracker.mouse_down(0);
  tracker.mouse_down(2);
  tracker.mouse_up(2);
  tracker.mouse_move(5, 6);
  EXPECT_TRUE(tracker.IsKeyDown(94));
  EXPECT_FALSE(tracker.IsKeyDown(0));
  EXPECT_FALSE(tracker.IsKeyDown(26));
  EXPECT_TRUE(tracker.IsButtonDown(0));
  EXPECT_FALSE(tracker.IsButtonDown(2));
  f.recording->calls.clear();
  // Release sends an up for each held key, with the state bits dropped (plain 94), and then an up
  // for each held button.
  tracker.Release();
  // An up without flags for the one held key, then the one held button.
  EXPECT_EQ(f.recording->calls, (std::vector<std::string>{"kup 94", "up 0"}));
  EXPECT_FALSE(tracker.IsKeyDown(94));
  EXPECT_FALSE(tracker.IsButtonDown(0));
  // After the release nothing more reaches the injector, and a second release is silent.
  f.recording->calls.clear();
  // After Release, downs, moves and a second Release all stop at the tracker and reach no
  // injector.
  tracker.key_down(PackKeyForTest(1, 0));
  tracker.mouse_down(1);
  tracker.mouse_move(1, 1);
  tracker.Release();
  EXPECT_TRUE(f.recording->calls.empty());
}

TEST(InputTrackerTest, DestructionReleasesAndOddButtonsPassUntracked) {
  TrackerFixture f;
  {
    InputTracker tracker(f.input.get());
    tracker.key_down(PackKeyForTest(97, 0));
    // A repeated down for 97 is held only once, so only one "kup 97" comes back.
    tracker.key_down(PackKeyForTest(97, 0));  // a repeat holds it once
    // Indexes outside 0..2 go to the injector but are nothing to release.
    tracker.mouse_down(7);
    tracker.mouse_down(-1);
    tracker.mouse_down(1);
    // Clearing the list drops the downs. Only what the destructor sends is left to compare.
    f.recording->calls.clear();
  }
  EXPECT_EQ(f.recording->calls, (std::vector<std::string>{"kup 97", "up 1"}));
}

TEST(InputTrackerTest, NothingHeldNothingSentAndNullInjector) {
  TrackerFixture f;
  { InputTracker tracker(f.input.get()); }
  EXPECT_TRUE(f.recording->calls.empty());
  // A tracker with a null facade accepts calls, tracks nothing, and releases without failing.
  InputTracker none(nullptr);
  none.key_down(PackKeyForTest(3, 0));
  none.mouse_down(0);
  EXPECT_FALSE(none.IsKeyDown(3));
  none.Release();
}

// Input from the channel's worker while the call ends on another thread: every key that
// went down is either released or never injected.
TEST(InputTrackerTest, ReleaseRacingInput) {
  // Counts downs and ups in atomics, because the worker thread and the releasing thread both reach
  // it.
  struct Counting : Controlled {
    std::atomic<int> downs{0}, ups{0};
    int32_t init() override { return 0; }
    void uninit() override {}
    void mouse_move(int32_t, int32_t) override {}
    void mouse_move_relative(int32_t, int32_t) override {}
    void mouse_down(int32_t) override { ++downs; }
    void mouse_up(int32_t) override { ++ups; }
    void wheel_horizontal(int32_t) override {}
    void wheel_vertical(int32_t) override {}
    void reset_cursor() override {}
    void key_down(uint64_t) override { ++downs; }
    void key_up(uint64_t) override { ++ups; }
    void key_press(uint64_t) override {}
    bool key_state(uint64_t) override { return false; }
    void enable() override {}
    void disable() override {}
    void resume_local_input() override {}
    void suspend_local_input() override {}
  };
  auto counting = std::make_unique<Counting>();
  Counting* counts = counting.get();
  auto input = ControlledInput::CreateWith(std::move(counting));
  InputTracker tracker(input.get());
  // The worker sends 2000 key downs over 160 codes, about 12 each, then button 0, while Release
  // runs on this thread.
  std::thread worker([&] {
    for (uint32_t i = 0; i < 2000; ++i)
      tracker.key_down(PackKeyForTest(i % 160, 0));
    tracker.mouse_down(0);
  });
  tracker.Release();
  worker.join();
  // Runs after join, to release whatever the worker managed to hold once the first Release was
  // done.
  tracker.Release();
  // Every distinct key down before the release got its up; none after it was injected.
  EXPECT_LE(counts->ups.load(), 161);
  EXPECT_GE(counts->downs.load(), counts->ups.load());
  for (uint32_t code = 0; code < 160; ++code)
    EXPECT_FALSE(tracker.IsKeyDown(code)) << code;
  EXPECT_FALSE(tracker.IsButtonDown(0));
}

// ---- MacControlled over a recording platform --------------------------------------

struct Posted {
  // kind tells which fields count: mouse for "mouse", the two deltas for "wheel", and key, down
  // and flags for "key".
  std::string kind;  // "mouse", "wheel", "key"
  SyntheticMouseEvent mouse;
  int32_t vertical = 0, horizontal = 0;
  uint16_t key = 0;
  bool down = false;
  uint64_t flags = 0;
};

struct RecordingInjector : InputInjector {
  // Guards events because several threads post at once, and Drain takes the list from the main
  // thread.
  std::mutex mutex;
  std::vector<Posted> events;
  void PostMouseEvent(const SyntheticMouseEvent& e) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back({"mouse", e});
  }
  void PostScrollWheel(int32_t v, int32_t h) override {
    std::lock_guard<std::mutex> lock(mutex);
    Posted p{"wheel"};
    p.vertical = v;
    p.horizontal = h;
    events.push_back(p);
  }
  void PostKeyEvent(uint16_t key, bool down, uint64_t flags) override {
    std::lock_guard<std::mutex> lock(mutex);
    Posted p{"key"};
    p.key = key;
    p.down = down;
    p.flags = flags;
    events.push_back(p);
  }
};

struct RecordingKeyState : KeyState {
  std::vector<uint16_t> asked;
  // Records each macOS key code asked about and always answers that it is down.
  bool IsKeyDown(uint16_t mac) override {
    asked.push_back(mac);
    return true;
  }
};

struct FakePointer : PointerState {
  // An empty location means the pointer's place cannot be read.
  std::optional<PointerLocation> location;
  // The double-click interval in ms that the click counting below is measured against.
  int interval = 500;
  std::optional<PointerLocation> Location() override { return location; }
  uint32_t PressedButtons() override { return 0; }
  int DoubleClickIntervalMs() const override { return interval; }
};

// Only the position and size are set. The other fields keep their defaults.
std::shared_ptr<DisplayDevice::Display> MakeDisplay(int x, int y, unsigned w, unsigned h) {
  auto d = std::make_shared<DisplayDevice::Display>();
  d->x = x;
  d->y = y;
  d->width = w;
  d->height = h;
  return d;
}

class MacControlledTest : public ::testing::Test {
 protected:
  MacControlledTest() {
    auto injector = std::make_shared<RecordingInjector>();
    // The raw pointers are for inspection only. controlled_ owns the key state and the pointer,
    // and shares the injector.
    injector_ = injector.get();
    auto key_state = std::make_unique<RecordingKeyState>();
    key_state_ = key_state.get();
    auto pointer = std::make_unique<FakePointer>();
    pointer_ = pointer.get();
    MacControlled::Platform p;
    p.injector = injector;
    p.key_state = std::move(key_state);
    p.pointer = std::move(pointer);
    // Captures this, so a later change to displays_, such as the clear in the relative-move case,
    // is seen on the next call.
    p.displays = [this] { return displays_; };
    // The main queue, run when the test says so.
    p.submit_to_main = [this](std::function<void()> block) {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      queue_.push_back(std::move(block));
    };
    p.now_ms = [this] { return now_.load(); };
    controlled_ = std::make_unique<MacControlled>(std::move(p));
    // Set before init. The first display covers 0..1919 x 0..1079, the second 1920..3199 x 0..719.
    displays_ = {MakeDisplay(0, 0, 1920, 1080), MakeDisplay(1920, 0, 1280, 720)};
    controlled_->init();
  }

  std::vector<Posted> Drain() {
    std::deque<std::function<void()>> blocks;
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      // The queue is swapped out under its lock and the blocks are run after it is released, so a
      // block never runs with the queue locked.
      blocks.swap(queue_);
    }
    for (auto& b : blocks)
      b();
    std::lock_guard<std::mutex> lock(injector_->mutex);
    std::vector<Posted> out;
    out.swap(injector_->events);
    return out;
  }

  RecordingInjector* injector_;
  RecordingKeyState* key_state_;
  FakePointer* pointer_;
  DisplayDevice::DisplayList displays_;
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  // Starts far from zero, so the first click is never within an interval of some earlier one.
  std::atomic<int64_t> now_{100000};
  std::unique_ptr<MacControlled> controlled_;
};

TEST_F(MacControlledTest, ClickCountsFollowTheInterval) {
  // Each step gives down, move and up, so 3 events. The count comes from the time since the last
  // down: 200 ms after it is 2, another 200 ms on is 3 even with a different button, and 600 ms
  // after that is 1 again.
  struct Step {
    int64_t at_ms;
    int32_t button;
    int64_t clicks;
  } steps[] = {
      {100000, 0, 1},  // long after the start
      {100200, 0, 2},  // 200 ms later, interval 500
      {100400, 2, 3},  // another button still counts, no upper bound
      {101000, 0, 1},  // after the interval
  };
  for (const Step& s : steps) {
    now_ = s.at_ms;
    controlled_->mouse_down(s.button);
    controlled_->mouse_move(5, 5);  // a move in between resets nothing
    controlled_->mouse_up(s.button);
    auto events = Drain();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].mouse.click_state, s.clicks) << s.at_ms;
    EXPECT_EQ(events[2].mouse.click_state, s.clicks) << "the up carries its down's count";
  }
}

TEST_F(MacControlledTest, ButtonsAndDragTypes) {
  controlled_->mouse_move(10, 20);
  controlled_->mouse_down(2);
  // Right is held, so the move becomes a right drag.
  controlled_->mouse_move(11, 20);  // right held: right drag
  controlled_->mouse_down(0);
  // Left and right are held together, so the move becomes a left drag.
  controlled_->mouse_move(12, 20);  // left and right: left drag
  controlled_->mouse_up(0);
  controlled_->mouse_up(2);
  controlled_->mouse_down(1);
  // Only middle is held, so the move stays a plain move.
  controlled_->mouse_move(13, 20);  // middle alone: a plain move
  controlled_->mouse_up(1);
  auto e = Drain();
  ASSERT_EQ(e.size(), 10u);
  const int32_t types[] = {kMouseMoved,       kRightMouseDown, kRightMouseDragged, kLeftMouseDown,
                           kLeftMouseDragged, kLeftMouseUp,    kRightMouseUp,      kOtherMouseDown,
                           kMouseMoved,       kOtherMouseUp};
  // -1 marks a move, whose button is not checked.
  const int32_t buttons[] = {-1,           kButtonRight,  -1, kButtonLeft,  -1, kButtonLeft,
                             kButtonRight, kButtonCenter, -1, kButtonCenter};
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].mouse.type, types[i]) << i;
    if (buttons[i] >= 0) {
      EXPECT_EQ(e[i].mouse.button, buttons[i]) << i;
    }
    EXPECT_EQ(e[i].mouse.y, 20);
  }
  EXPECT_EQ(e[4].mouse.x, 12);
}

TEST_F(MacControlledTest, DragRightAfterTheDownIsADrag) {
  // The down is not posted yet when the move comes: the injector's own state says held.
  controlled_->mouse_down(0);
  // The down is still queued, yet pressed_buttons already reads left, so the move is posted as a
  // left drag.
  controlled_->mouse_move(50, 50);
  EXPECT_EQ(controlled_->pressed_buttons(), kPressedLeft);
  auto e = Drain();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].mouse.type, kLeftMouseDragged);
}

TEST_F(MacControlledTest, BadButtonsAreDropped) {
  // Only 0..2 are buttons. Any other index posts nothing and sets no pressed bit.
  for (int32_t button : {-1, 3, 100, INT32_MIN}) {
    controlled_->mouse_down(button);
    controlled_->mouse_up(button);
  }
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(controlled_->pressed_buttons(), 0u);
}

TEST_F(MacControlledTest, PositionsAreClampedToTheDisplays) {
  // (2500,900) lies in the second display's columns, so y stops at its last row, 719. INT32_MAX
  // stops at 1920+1280-1 = 3199, and INT32_MIN at row 0.
  struct {
    int32_t x, y, want_x, want_y;
  } cases[] = {
      {100, 100, 100, 100},    // inside the first
      {2000, 700, 2000, 700},  // inside the second
      {-50, 5000, 0, 1079},    // below-left of everything
      {2500, 900, 2500, 719},  // under the shorter second display
      {INT32_MAX, INT32_MIN, 3199, 0},
  };
  for (const auto& c : cases) {
    controlled_->mouse_move(c.x, c.y);
    auto e = Drain();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].mouse.x, c.want_x) << c.x << "," << c.y;
    EXPECT_EQ(e[0].mouse.y, c.want_y) << c.x << "," << c.y;
  }
}

TEST_F(MacControlledTest, RelativeMoveStaysOnTheMainDisplay) {
  // (2000,100) is on the second display, and relative moves count only on the first record's
  // display, so nothing is posted.
  pointer_->location = PointerLocation{2000, 100};  // on the second display
  controlled_->mouse_move_relative(0, 0);
  EXPECT_TRUE(Drain().empty());
  pointer_->location = PointerLocation{300, 400};
  controlled_->reset_cursor();               // re-posts a move where the pointer is
  // The deltas are added to x and taken from y: (300,400) becomes (310,390).
  controlled_->mouse_move_relative(10, 10);  // dy counts upwards
  auto e = Drain();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].mouse.x, 300);
  EXPECT_EQ(e[0].mouse.y, 400);
  EXPECT_EQ(e[1].mouse.x, 310);
  EXPECT_EQ(e[1].mouse.y, 390);
  // An unreadable location posts nothing, and so does an empty display list.
  pointer_->location = std::nullopt;
  controlled_->mouse_move_relative(0, 0);
  displays_.clear();
  pointer_->location = PointerLocation{1, 1};
  controlled_->mouse_move_relative(0, 0);  // no display: no first record to read
  EXPECT_TRUE(Drain().empty());
}

TEST_F(MacControlledTest, WheelDeltasPassUnchanged) {
  // Each wheel call posts one event, and the other axis is 0.
  controlled_->wheel_vertical(-120);
  controlled_->wheel_horizontal(7);
  auto e = Drain();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].vertical, -120);
  EXPECT_EQ(e[0].horizontal, 0);
  EXPECT_EQ(e[1].vertical, 0);
  EXPECT_EQ(e[1].horizontal, 7);
}

uint64_t Packed(int32_t code, uint32_t state) {
  // The code is cast to unsigned first, so a negative code cannot sign-extend into the state half.
  return static_cast<uint32_t>(code) | (uint64_t{state} << 32);
}

TEST_F(MacControlledTest, KeyFlagsFromState) {
  // From the state bits: 0x02 is Shift, 0x08 is Caps Lock, 0x01 and 0x10 are Command, and 0x04 is
  // Option. Shift with Caps Lock (0x0A) gives no flag. A press posts a down and an up, both with
  // the same flags.
  struct {
    uint32_t state;
    uint64_t flags;
  } cases[] = {
      {0x00, 0},
      {0x02, kFlagShift},
      {0x0A, 0},  // Shift and Caps Lock cancel out
      {0x08, kFlagAlphaShift},
      {0x01, kFlagCommand},
      {0x10, kFlagCommand},
      {0x04, kFlagOption},
      {0x07, kFlagCommand | kFlagOption | kFlagShift},
  };
  for (const auto& c : cases) {
    controlled_->key_press(Packed(VK_A, c.state));
    auto e = Drain();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].key, 0);
    EXPECT_TRUE(e[0].down);
    EXPECT_FALSE(e[1].down);
    EXPECT_EQ(e[0].flags, c.flags) << c.state;
    EXPECT_EQ(e[1].flags, c.flags) << c.state;
  }
  // Control posts the Control key; no state bit ever makes a Control flag.
  controlled_->key_down(Packed(VK_CONTROL, 0xFF));
  auto e = Drain();
  ASSERT_EQ(e.size(), 1u);
  // Control is posted as macOS key 59, even with every state bit set.
  EXPECT_EQ(e[0].key, 59);
  EXPECT_FALSE(e[0].flags & kFlagControl);
}

TEST_F(MacControlledTest, KeyTableRows) {
  // -1 marks a code with no macOS key. 144 has no name but maps to 74, and 167 and 0xFFFFFFFF are
  // past the table.
  struct {
    int64_t vk;
    int mac;  // -1: dropped
  } cases[] = {
      {VK_A, 0},
      {VK_C, 8},
      {VK_9, 25},
      {VK_EXCLAM, 18},
      {VK_BRACE_LEFT, 33},
      {VK_F1, 122},
      {VK_F12, 111},
      {VK_ENTER, 36},
      {VK_ALT, 55},
      {VK_WIN_R, 61},
      {VK_SHIFT_R, 60},
      {VK_CONTROL_R, 62},
      {VK_PAGE_UP, 116},
      {VK_PAGE_DOWN, 121},
      {144, 74},
      {VK_CANCEL, -1},
      {VK_PAUSE, -1},
      {VK_KANA, -1},
      {VK_NUMPAD_ENTER, -1},
      {VK_APPS, -1},
      {CTRL_ALT_DEL, -1},
      {LOCK_SCREEN, -1},
      {-1, -1},
      {167, -1},
      {0xFFFFFFFFll, -1},
      // The keys the controller sends under names the macOS table dropped.
      {VK_SHORTCUT, 55},
      {VK_INSERT, 63},
      {VK_NUM_LOCK, 71},
      {VK_SUBTRACT, 78},
      {VK_DECIMAL, 65},
      {VK_PRIOR, 116},
      {VK_NEXT, 121},
      {VK_SEPARATOR, 81},
      {VK_SUPER_L, 58},
      {VK_HYPER_L, 58},
      {VK_META_L, 58},
  };
  for (const auto& c : cases) {
    auto mac = MacControlled::MacKeyCode(c.vk);
    EXPECT_EQ(mac ? int{*mac} : -1, c.mac) << c.vk;
  }
  // Dropped and out-of-range codes post nothing.
  controlled_->key_press(Packed(VK_CANCEL, 0));
  // All low 32 bits are set, so the code is past the table and nothing is posted.
  controlled_->key_down(0xFFFFFFFFull);
  controlled_->key_up(Packed(1000, 2));
  EXPECT_TRUE(Drain().empty());
}

TEST_F(MacControlledTest, KeyStateAsksTheMappedKey) {
  // key_state maps the code first: VK_ALT asks for 55 and VK_SHIFT for 56. Codes with no mapping
  // never reach KeyState and read false.
  EXPECT_TRUE(controlled_->key_state(VK_ALT));    // Command
  EXPECT_TRUE(controlled_->key_state(VK_SHIFT));  // the left Shift only
  EXPECT_FALSE(controlled_->key_state(VK_CANCEL));
  EXPECT_FALSE(controlled_->key_state(5000));
  EXPECT_EQ(key_state_->asked, (std::vector<uint16_t>{55, 56}));
}

// The controller's key map (native macOS key code -> name), against the host's rows:
// every key that both sides know comes back as the key it left.
TEST(KeyTableTest, RoundTripWithTheControllerMap) {
  // 97 rows of a native macOS key code and the name the controller sends for it.
  struct {
    uint16_t mac;
    const char* name;
  } controller[] = {
      {0, "VK_A"},          {1, "VK_S"},          {2, "VK_D"},        {3, "VK_F"},
      {4, "VK_H"},          {5, "VK_G"},          {6, "VK_Z"},        {7, "VK_X"},
      {8, "VK_C"},          {9, "VK_V"},          {11, "VK_B"},       {12, "VK_Q"},
      {13, "VK_W"},         {14, "VK_E"},         {15, "VK_R"},       {16, "VK_Y"},
      {17, "VK_T"},         {18, "VK_1"},         {19, "VK_2"},       {20, "VK_3"},
      {21, "VK_4"},         {22, "VK_6"},         {23, "VK_5"},       {24, "VK_PLUS"},
      {25, "VK_9"},         {26, "VK_7"},         {27, "VK_MINUS"},   {28, "VK_8"},
      {29, "VK_0"},         {30, "VK_RBRACKET"},  {31, "VK_O"},       {32, "VK_U"},
      {33, "VK_LBRACKET"},  {34, "VK_I"},         {35, "VK_P"},       {36, "VK_RETURN"},
      {37, "VK_L"},         {38, "VK_J"},         {39, "VK_QUOTE"},   {40, "VK_K"},
      {41, "VK_SEMICOLON"}, {42, "VK_BACKSLASH"}, {43, "VK_COMMA"},   {44, "VK_SLASH"},
      {45, "VK_N"},         {46, "VK_M"},         {47, "VK_PERIOD"},  {48, "VK_TAB"},
      {49, "VK_SPACE"},     {50, "VK_GRAVE"},     {51, "VK_BACK"},    {53, "VK_ESCAPE"},
      {55, "VK_SHORTCUT"},  {56, "VK_SHIFT"},     {57, "VK_CAPITAL"}, {58, "VK_MENU"},
      {59, "VK_CONTROL"},   {63, "VK_INSERT"},    {65, "VK_DECIMAL"}, {67, "VK_MULTIPLY"},
      {69, "VK_ADD"},       {71, "VK_NUM_LOCK"},  {75, "VK_DIVIDE"},  {76, "VK_ENTER"},
      {78, "VK_SUBTRACT"},  {81, "VK_SEPARATOR"}, {82, "VK_NUMPAD0"}, {83, "VK_NUMPAD1"},
      {84, "VK_NUMPAD2"},   {85, "VK_NUMPAD3"},   {86, "VK_NUMPAD4"}, {87, "VK_NUMPAD5"},
      {88, "VK_NUMPAD6"},   {89, "VK_NUMPAD7"},   {91, "VK_NUMPAD8"}, {92, "VK_NUMPAD9"},
      {96, "VK_F5"},        {97, "VK_F6"},        {98, "VK_F7"},      {99, "VK_F3"},
      {100, "VK_F8"},       {101, "VK_F9"},       {103, "VK_F11"},    {109, "VK_F10"},
      {111, "VK_F12"},      {115, "VK_HOME"},     {116, "VK_PRIOR"},  {117, "VK_DELETE"},
      {118, "VK_F4"},       {119, "VK_END"},      {120, "VK_F2"},     {121, "VK_NEXT"},
      {122, "VK_F1"},       {123, "VK_LEFT"},     {124, "VK_RIGHT"},  {125, "VK_DOWN"},
      {126, "VK_UP"},
  };
  ASSERT_EQ(std::size(controller), 97u);
  for (const auto& c : controller) {
    // The name becomes a code through the facade's table, and the code becomes a macOS key through
    // the host's table.
    const int32_t vk = ControlledInput::get_key_code(c.name);
    ASSERT_GE(vk, 0) << c.name;
    auto mac = MacControlled::MacKeyCode(vk);
    ASSERT_TRUE(mac.has_value()) << c.name << " is dropped by the host";
    // Keypad Enter travels as VK_ENTER, which the host types as Return.
    EXPECT_EQ(*mac, c.mac == 76 ? 36 : c.mac) << c.name;
  }
}

TEST(KeyTableTest, EveryHostKeyHasAnXKey) {
  // Every host key except 63 must have a nonzero X keycode that maps back to the same macOS key.
  for (int vk = 0; vk < kVirtualKeyCodeCount; ++vk) {
    auto mac = MacControlled::MacKeyCode(vk);
    if (!mac || *mac == 63)  // fn never reaches X
      continue;
    const uint8_t x = MacToXKeycode(*mac);
    EXPECT_NE(x, 0) << "VK " << vk << " mac " << *mac;
    EXPECT_EQ(XKeycodeToMac(x), *mac) << "VK " << vk;
  }
  // And the X table is one-to-one.
  for (const MacXKeycode& k : MacXKeycodes()) {
    EXPECT_EQ(MacToXKeycode(k.mac), k.x);
    EXPECT_EQ(XKeycodeToMac(k.x), k.mac);
  }
  // Keys with no X keycode give 0, and X keycode 0 gives -1.
  EXPECT_EQ(MacToXKeycode(63), 0);
  EXPECT_EQ(MacToXKeycode(60000), 0);
  EXPECT_EQ(XKeycodeToMac(0), -1);
}

// Two threads drive the injector at once (the "mouse-keyboard" worker and the capture
// thread's cursor reset): every posted event carries one caller's values, never a mix.
TEST_F(MacControlledTest, TwoThreadsNeverMixAnEvent) {
  std::atomic<bool> go{false};
  // Both threads spin until go is set, so their calls overlap rather than run one after the other.
  auto worker = [&](int32_t v) {
    while (!go)
      std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) {
      controlled_->mouse_move(v, v);
      controlled_->mouse_down(v == 100 ? 0 : 2);
      controlled_->mouse_up(v == 100 ? 0 : 2);
    }
  };
  std::thread a(worker, 100), b(worker, 200);
  go = true;
  a.join();
  b.join();
  auto events = Drain();
  // 2 threads times 2000 rounds times 3 events (move, down, up) make 12000.
  ASSERT_EQ(events.size(), 12000u);
  for (const Posted& p : events) {
    // Each thread moves to (v,v), so an event whose x differs from its y would mix the two
    // callers.
    ASSERT_EQ(p.mouse.x, p.mouse.y);
    if (p.mouse.type == kLeftMouseDown || p.mouse.type == kLeftMouseUp) {
      EXPECT_EQ(p.mouse.button, kButtonLeft);
    }
    if (p.mouse.type == kRightMouseDown || p.mouse.type == kRightMouseUp) {
      EXPECT_EQ(p.mouse.button, kButtonRight);
    }
  }
}

}  // namespace
}  // namespace quorvale
