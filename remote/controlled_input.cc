#include "remote/controlled_input.h"

#include <atomic>
#include <map>
#include <mutex>

#include "base/settings.h"
#include "platform/gcd_service.h"
#include "platform/x11/appearance.h"
#include "platform/x11/cursor_visibility.h"
#include "platform/x11/input_injector.h"
#include "platform/x11/permissions.h"
#include "platform/x11/pointer_state.h"
#include "platform/x11/updater.h"
#include "remote/controlled.h"
#include "remote/display_device.h"
#include "remote/mac_controlled.h"
#include "remote/virtual_key_code.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace quorvale {
namespace {

// Written once by init on the main thread before any reader exists; then only read.
std::map<std::string, int32_t>& KeyNames() {
  static auto* names = new std::map<std::string, int32_t>();
  return *names;
}

std::once_flag init_once;
std::atomic<Controlled*> controlled{nullptr};
bool init_result = false;
std::atomic<ControlledInput::PrepareInputHook> prepare_input{nullptr};

void PrepareInput() {
  if (auto hook = prepare_input.load())
    hook();
}

Controlled* Injector() {
  return controlled.load(std::memory_order_acquire);
}

Permissions& HostPermissions() {
  static Permissions* permissions =
      Permissions::Create(Settings::Get().force_permissions_denied).release();
  return *permissions;
}

MacControlled::Platform X11Platform() {
  MacControlled::Platform platform;
  platform.injector = InputInjector::Create();
  platform.key_state = KeyState::Create();
  platform.cursor = CursorVisibility::Create();
  platform.pointer = PointerState::Create();
  platform.displays = &DisplayDevice::GetDisplayList;
  platform.submit_to_main = [](std::function<void()> block) {
    GCDService::Shared().SubmitToMainQueue(std::move(block));
  };
  platform.now_ms = [] { return rtc::TimeMillis(); };
  platform.accessibility_trusted = [] { return HostPermissions().IsAccessibilityTrusted(); };
  return platform;
}

}  // namespace

ControlledInput& ControlledInput::instance() {
  static ControlledInput input;
  return input;
}

bool ControlledInput::init() {
  std::call_once(init_once, [] {
    for (const VirtualKeyName& key : VirtualKeyNames())
      KeyNames()[key.name] = key.code;
    // Kept for the rest of the process, like the table.
    auto* injector = new MacControlled(X11Platform());
    controlled.store(injector, std::memory_order_release);
    init_result = injector->init() == 0;
  });
  return init_result;
}

bool ControlledInput::init(std::unique_ptr<Controlled> injector) {
  std::call_once(init_once, [&] {
    for (const VirtualKeyName& key : VirtualKeyNames())
      KeyNames()[key.name] = key.code;
    Controlled* raw = injector.release();
    controlled.store(raw, std::memory_order_release);
    init_result = raw && raw->init() == 0;
  });
  return init_result;
}

void ControlledInput::uninit() {
  if (Controlled* c = Injector())
    c->uninit();
}

void ControlledInput::set_prepare_input(PrepareInputHook hook) {
  prepare_input.store(hook);
}

void ControlledInput::set_peer(void* peer) {
  if (Controlled* c = Injector())
    c->set_peer(peer);
}

void ControlledInput::mouse_move(int32_t x, int32_t y) {
  PrepareInput();
  if (Controlled* c = Injector())
    c->mouse_move(x, y);
}

void ControlledInput::mouse_move_relative(int32_t dx, int32_t dy) {
  if (Controlled* c = Injector())
    c->mouse_move_relative(dx, dy);
}

void ControlledInput::mouse_down(int32_t button) {
  PrepareInput();
  if (Controlled* c = Injector())
    c->mouse_down(button);
}

void ControlledInput::mouse_up(int32_t button) {
  PrepareInput();
  if (Controlled* c = Injector())
    c->mouse_up(button);
}

void ControlledInput::wheel_vertical(int32_t delta) {
  if (Controlled* c = Injector())
    c->wheel_vertical(delta);
}

void ControlledInput::wheel_horizontal(int32_t delta) {
  if (Controlled* c = Injector())
    c->wheel_horizontal(delta);
}

void ControlledInput::key_down(uint64_t packed) {
  PrepareInput();
  if (Controlled* c = Injector())
    c->key_down(packed);
}

void ControlledInput::key_up(uint64_t packed) {
  PrepareInput();
  if (Controlled* c = Injector())
    c->key_up(packed);
}

void ControlledInput::key_press(uint64_t packed) {
  PrepareInput();
  if (Controlled* c = Injector())
    c->key_press(packed);
}

void ControlledInput::reset_cursor() {
  if (Controlled* c = Injector())
    c->reset_cursor();
}

void ControlledInput::resume_local_input() {
  if (Controlled* c = Injector())
    c->resume_local_input();
}

void ControlledInput::suspend_local_input() {
  if (Controlled* c = Injector())
    c->suspend_local_input();
}

void ControlledInput::enable() {
  if (Controlled* c = Injector())
    c->enable();
}

void ControlledInput::disable() {
  if (Controlled* c = Injector())
    c->disable();
}

bool ControlledInput::key_state(uint64_t code) {
  Controlled* c = Injector();
  return c && c->key_state(code);
}

int32_t ControlledInput::get_key_code(const std::string& name) {
  const auto& names = KeyNames();
  auto it = names.find(name);
  return it == names.end() ? -1 : it->second;
}

size_t ControlledInput::key_name_count() {
  return KeyNames().size();
}

bool ControlledInput::is_screen_recording_authorized() {
  return HostPermissions().IsScreenRecordingAuthorized();
}

bool ControlledInput::is_for_accessibility_access() {
  return HostPermissions().IsAccessibilityTrusted();
}

void ControlledInput::request_screen_recording_access() {
  if (!HostPermissions().IsScreenRecordingAuthorized())
    HostPermissions().RequestScreenRecordingAccess();
}

void ControlledInput::open_privacy_setting_pane(std::string pane) {
  if (pane == "Privacy_ScreenCapture") {
    // As on current macOS: ask for the permission rather than open the settings.
    request_screen_recording_access();
    return;
  }
  if (pane != "Privacy_Accessibility") {
    RTC_LOG(LS_WARNING) << "open_privacy_setting_pane"
                        << ", unknown pane ignored, size=" << pane.size();
    return;
  }
  static PrivacyPaneOpener* opener = PrivacyPaneOpener::Create().release();
  opener->Open(PrivacyPane::kAccessibility);
}

bool ControlledInput::is_dark_mode() {
  static Appearance* appearance = Appearance::Create().release();
  return appearance->IsDark();
}

void ControlledInput::check_update() {
  Updater& updater = Updater::Shared();
  updater.SetAutomaticallyChecksForUpdates(true);
  updater.SetSendsSystemProfile(true);
  updater.CheckForUpdatesInBackground();
  updater.SetSendsSystemProfile(true);
}

}  // namespace quorvale
