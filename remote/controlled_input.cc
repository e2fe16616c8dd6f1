/*
 * Builds the X11 input path and the thin front that callers go through. X11Platform fills a
 * MacControlled platform record: injector, key state, cursor visibility, pointer, display list,
 * main-queue posting, a millisecond clock and an accessibility check. Create wraps that record,
 * and the constructor initialises the injector once. Each forwarding method does nothing when the
 * injector is null, and mouse moves, buttons and key events first run the prepare hook. Key names
 * resolve through a table built once from VirtualKeyNames.
 */
#include "remote/controlled_input.h"

#include <map>

#include "base/settings.h"
#include "platform/gcd_service.h"
#include "platform/x11/cursor_visibility.h"
#include "platform/x11/input_injector.h"
#include "platform/x11/permissions.h"
#include "platform/x11/pointer_state.h"
#include "remote/controlled.h"
#include "remote/display_device.h"
#include "remote/mac_controlled.h"
#include "remote/virtual_key_code.h"
#include "rtc_base/time_utils.h"

namespace quorvale {
namespace {

// Built on first use from the constant table and only read afterwards.
const std::map<std::string, int32_t>& KeyNames() {
  // A function-local static is initialised exactly once even with concurrent first callers. The
  // map is heap-allocated and never deleted, so it outlives static destruction.
  static const auto* names = [] {
    auto* map = new std::map<std::string, int32_t>();
    for (const VirtualKeyName& key : VirtualKeyNames())
      (*map)[key.name] = key.code;
    return map;
  }();
  return *names;
}

MacControlled::Platform X11Platform(GCDService& main_queue) {
  MacControlled::Platform platform;
  platform.injector = InputInjector::Create();
  platform.key_state = KeyState::Create();
  platform.cursor = CursorVisibility::Create();
  platform.pointer = PointerState::Create();
  platform.displays = &DisplayDevice::GetDisplayList;
  // `main_queue` is captured by reference, so the GCDService must outlive every copy of this
  // function.
  platform.submit_to_main = [&main_queue](std::function<void()> block) {
    main_queue.SubmitToMainQueue(std::move(block));
  };
  platform.now_ms = [] { return rtc::TimeMillis(); };
  // The injector's own answer, read on whichever thread asks.
  std::shared_ptr<Permissions> permissions =
      Permissions::Create(Settings::Get().force_permissions_denied);
  // The lambda shares ownership of the permissions object, so the object lives as long as any copy
  // of the check.
  platform.accessibility_trusted = [permissions] { return permissions->IsAccessibilityTrusted(); };
  return platform;
}

}  // namespace

std::unique_ptr<ControlledInput> ControlledInput::Create(GCDService& main_queue,
                                                         PrepareInputHook prepare_input) {
  return CreateWith(std::make_unique<MacControlled>(X11Platform(main_queue)), prepare_input);
}

std::unique_ptr<ControlledInput> ControlledInput::CreateWith(std::unique_ptr<Controlled> controlled,
                                                             PrepareInputHook prepare_input) {
  return std::unique_ptr<ControlledInput>(
      new ControlledInput(std::move(controlled), prepare_input));
}

ControlledInput::ControlledInput(std::unique_ptr<Controlled> controlled,
                                 PrepareInputHook prepare_input)
    : controlled_(std::move(controlled)), prepare_input_(prepare_input) {
  // A null injector, or an init that returns nonzero, leaves initialized_ false, yet the object is
  // still handed out and its calls still reach a non-null injector.
  initialized_ = controlled_ && controlled_->init() == 0;
}

ControlledInput::~ControlledInput() = default;

void ControlledInput::PrepareInput() const {
  if (prepare_input_)
    prepare_input_();
}

void ControlledInput::uninit() {
  if (controlled_)
    controlled_->uninit();
}

void ControlledInput::set_peer(void* peer) {
  if (controlled_)
    controlled_->set_peer(peer);
}

void ControlledInput::mouse_move(int32_t x, int32_t y) {
  PrepareInput();
  if (controlled_)
    controlled_->mouse_move(x, y);
}

// Relative moves, wheel events and the non-input calls below skip the prepare hook.
void ControlledInput::mouse_move_relative(int32_t dx, int32_t dy) {
  if (controlled_)
    controlled_->mouse_move_relative(dx, dy);
}

void ControlledInput::mouse_down(int32_t button) {
  PrepareInput();
  if (controlled_)
    controlled_->mouse_down(button);
}

void ControlledInput::mouse_up(int32_t button) {
  PrepareInput();
  if (controlled_)
    controlled_->mouse_up(button);
}

void ControlledInput::wheel_vertical(int32_t delta) {
  if (controlled_)
    controlled_->wheel_vertical(delta);
}

void ControlledInput::wheel_horizontal(int32_t delta) {
  if (controlled_)
    controlled_->wheel_horizontal(delta);
}

void ControlledInput::key_down(uint64_t packed) {
  PrepareInput();
  if (controlled_)
    controlled_->key_down(packed);
}

void ControlledInput::key_up(uint64_t packed) {
  PrepareInput();
  if (controlled_)
    controlled_->key_up(packed);
}

void ControlledInput::key_press(uint64_t packed) {
  PrepareInput();
  if (controlled_)
    controlled_->key_press(packed);
}

void ControlledInput::reset_cursor() {
  if (controlled_)
    controlled_->reset_cursor();
}

void ControlledInput::resume_local_input() {
  if (controlled_)
    controlled_->resume_local_input();
}

void ControlledInput::suspend_local_input() {
  if (controlled_)
    controlled_->suspend_local_input();
}

void ControlledInput::enable() {
  if (controlled_)
    controlled_->enable();
}

void ControlledInput::disable() {
  if (controlled_)
    controlled_->disable();
}

bool ControlledInput::key_state(uint64_t code) {
  // False when there is no injector.
  return controlled_ && controlled_->key_state(code);
}

int32_t ControlledInput::get_key_code(const std::string& name) {
  const auto& names = KeyNames();
  auto it = names.find(name);
  // The lookup is exact, so "Shift" and "shift" are different keys.
  return it == names.end() ? -1 : it->second;
}

size_t ControlledInput::key_name_count() {
  // Counts distinct names, so a name repeated in the table counts once.
  return KeyNames().size();
}

}  // namespace quorvale
