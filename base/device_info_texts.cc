/*
 * Keeps one process-wide DeviceInfoTexts behind a mutex. Get returns a copy and Set replaces all
 * four texts at once; both objects are allocated once and never deleted.
 */
#include "base/device_info_texts.h"

#include <mutex>

namespace quorvale {

namespace {
std::mutex& Mutex() {
  static auto* m = new std::mutex();
  return *m;
}
DeviceInfoTexts& Texts() {
  static auto* t = new DeviceInfoTexts();
  return *t;
}
}  // namespace

DeviceInfoTexts DeviceInfoTexts::Get() {
  std::lock_guard<std::mutex> lock(Mutex());
  return Texts();
}

void DeviceInfoTexts::Set(DeviceInfoTexts texts) {
  std::lock_guard<std::mutex> lock(Mutex());
  Texts() = std::move(texts);
}

}  // namespace quorvale
