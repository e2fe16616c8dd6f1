/*
 * Implements the main window's script object. The passport publishes its methods and properties to
 * the documents; each call is logged where useful and handed to the FrameBackend, while permission
 * and appearance questions go to a SystemQueries object. Calls into the backend run inside Guard,
 * so a runtime error raised there comes back to the script as an error value. The backend can be
 * swapped with set_backend at any time, and the next call uses the new one. get_id also remembers
 * the id and tells an optional listener.
 */
#include "shell/frame.h"

#include <stdexcept>
#include <utility>

#include "base/device_identity.h"
#include "platform/x11/appearance.h"
#include "remote/host_permissions.h"
#include "rtc_base/logging.h"

namespace quorvale {

namespace {

constexpr size_t kPasswordLength = 6;

// The work a method hands on may call back into a script; a script error
// raised there goes back to the calling script as this method's error value.
template <class F>
sciter::value Guard(F&& work) {
  // Only std::runtime_error and its subclasses become error values; any other exception leaves the
  // method.
  try {
    return work();
  } catch (const std::runtime_error& e) {
    return sciter::value::make_error(e.what());
  }
}

// The main window's own permission and appearance objects, made with it on the main
// thread.
class HostSystemQueries : public SystemQueries {
 public:
  bool IsScreenRecordingAuthorized() override {
    return permissions_->is_screen_recording_authorized();
  }
  bool IsForAccessibilityAccess() override { return permissions_->is_for_accessibility_access(); }
  void OpenPrivacySettingPane(const std::string& pane) override {
    permissions_->open_privacy_setting_pane(pane);
  }
  void RequestScreenRecordingAccess() override { permissions_->request_screen_recording_access(); }
  bool IsDarkMode() override { return appearance_->IsDark(); }

 private:
  // Each instance holds its own pair of objects, and the query methods forward to them with no
  // caching.
  const std::unique_ptr<HostPermissions> permissions_ = HostPermissions::Create();
  const std::unique_ptr<Appearance> appearance_ = Appearance::Create();
};

}  // namespace

std::unique_ptr<SystemQueries> CreateHostSystemQueries() {
  return std::make_unique<HostSystemQueries>();
}

frame::frame(std::shared_ptr<FrameBackend> backend, std::unique_ptr<SystemQueries> queries)
    : Window(kFlags), backend_(std::move(backend)), queries_(std::move(queries)) {}

frame::~frame() = default;

void frame::set_backend(std::shared_ptr<FrameBackend> backend) {
  // The previous backend is released here unless another holder shares it; each method looks up
  // backend_ when it is called.
  backend_ = std::move(backend);
}

const sciter::om::passport_t* frame::asset_get_passport() const {
  // Built once, on the first call, as a function-local static shared by every frame; the names
  // here are what scripts call, so renaming one changes the interface the documents see.
  static const sciter::om::passport_t p =
      sciter::om::passport_builder<frame>("frame")
          .method("start", &frame::start)
          .method("stop", &frame::stop)
          .method("get_id", &frame::get_id)
          .method("createVideoWindow", &frame::createVideoWindow)
          .method("destoryVideoWindow", &frame::destoryVideoWindow)
          .method("verifyPassword", &frame::verifyPassword)
          .method("acceptConnect", &frame::acceptConnect)
          .method("rejectConnect", &frame::rejectConnect)
          .method("changeEncoder", &frame::changeEncoder)
          .method("showRemoteCursor", &frame::showRemoteCursor)
          .method("setQuality", &frame::setQuality)
          .method("sendClipboardData", &frame::sendClipboardData)
          .method("hangup", &frame::hangup)
          .method("get_password", &frame::get_password)
          .method("startSearch", &frame::startSearch)
          .method("stopSearch", &frame::stopSearch)
          .method("isScreenRecordingAuthorized", &frame::isScreenRecordingAuthorized)
          .method("isForAccessibilityAccess", &frame::isForAccessibilityAccess)
          .method("openPrivacySettingPane", &frame::openPrivacySettingPane)
          .method("requestScreenRecordingAccess", &frame::requestScreenRecordingAccess)
          .method("isDarkMode", &frame::isDarkMode)
          .property("userName", &frame::get_userName, &frame::set_userName)
          .property("machineName", &frame::get_machineName, &frame::set_machineName)
          .property("domainName", &frame::get_domainName, &frame::set_domainName)
          .property("language", &frame::get_language, &frame::set_language)
          .build();
  return &p;
}

sciter::value frame::start(std::string user, std::string password, int type, int direction) {
  // The password is kept out of the log; only the user, type and direction are written.
  RTC_LOG(LS_VERBOSE) << "start"
                      << ", user=" << user << ", type=" << type << ", direction=" << direction;
  // The backend receives the user, password and type; its integer result, -1 for an unknown peer,
  // goes back to the script as a number.
  return Guard([&] { return sciter::value(backend_->Start(user, password, type)); });
}

sciter::value frame::stop(std::string user) {
  RTC_LOG(LS_VERBOSE) << "stop"
                      << ", user=" << user;
  return Guard([&] { return sciter::value(backend_->Stop(user)); });
}

sciter::value frame::get_id(std::string id) {
  return Guard([&] {
    // An empty id from the script becomes a null pointer for GetDeviceId; id_ is replaced even
    // when the result is empty, but the listener hears only non-empty ids.
    id_ = GetDeviceId(id.empty() ? nullptr : id.c_str());
    if (id_listener_ && !id_.empty())
      id_listener_(id_);
    return sciter::value(id_);
  });
}

sciter::value frame::createVideoWindow(int x, int y, int width, int height, std::string name) {
  RTC_LOG(LS_VERBOSE) << "createVideoWindow"
                      << ", name=" << name;
  return Guard([&] {
    // The backend takes the name first, unlike the script's argument order.
    const int ret = backend_->CreateVideoWindow(name, x, y, width, height);
    if (ret != 0)
      RTC_LOG(LS_WARNING) << "createVideoWindow"
                          << ", no video window, name=" << name << ", ret=" << ret;
    // A non-zero result is logged as a warning but still returned unchanged.
    return sciter::value(ret);
  });
}

sciter::value frame::destoryVideoWindow(std::string name) {
  RTC_LOG(LS_VERBOSE) << "destoryVideoWindow"
                      << ", name=" << name;
  return Guard([&] { return sciter::value(backend_->DestoryVideoWindow(name)); });
}

sciter::value frame::verifyPassword(std::string user, std::string password) {
  RTC_LOG(LS_VERBOSE) << "verifyPassword"
                      << ", user=" << user;
  // As in start, only the user is logged; the backend's 1, 0 or -1 reaches the script as given.
  return Guard([&] { return sciter::value(backend_->VerifyPassword(user, password)); });
}

sciter::value frame::acceptConnect(std::string user, int value, std::string caller) {
  RTC_LOG(LS_VERBOSE) << "acceptConnect"
                      << ", user=" << user << ", caller=" << caller;
  return Guard([&] { return sciter::value(backend_->AcceptConnect(user, value, caller)); });
}

sciter::value frame::rejectConnect(std::string user, int reason, std::string caller) {
  RTC_LOG(LS_VERBOSE) << "rejectConnect"
                      << ", user=" << user << ", caller=" << caller;
  // The reason is handed to the backend as given; the caller name selects which request is
  // refused, as for acceptConnect.
  return Guard([&] { return sciter::value(backend_->RejectConnect(user, reason, caller)); });
}

sciter::value frame::changeEncoder(std::string) {
  return sciter::value(0);
}

sciter::value frame::showRemoteCursor(std::string user, bool on) {
  return Guard([&] {
    backend_->ShowRemoteCursor(user, on);
    return sciter::value();
  });
}

sciter::value frame::setQuality(std::string user, bool quality) {
  // 0 AUTO or 1 SPEED: QUALITY cannot be chosen here.
  return Guard([&] {
    backend_->SetQuality(user, quality ? 1 : 0);
    return sciter::value();
  });
}

sciter::value frame::sendClipboardData(std::string type, sciter::value::bytes_type data) {
  return Guard([&] {
    backend_->SendClipboardData(type, data);
    return sciter::value(0);
  });
}

sciter::value frame::hangup(std::string user, int action) {
  RTC_LOG(LS_VERBOSE) << "hangup"
                      << ", user=" << user << ", action=" << action;
  return Guard([&] {
    backend_->Hangup(user, action);
    return sciter::value();
  });
}

sciter::value frame::get_password() {
  // Each call draws a new random string of kPasswordLength (6) characters; nothing here stores it.
  return sciter::value(GetRandomString(kPasswordLength));
}

sciter::value frame::startSearch(int interval_ms) {
  return Guard([&] {
    backend_->StartSearch(interval_ms);
    return sciter::value();
  });
}

sciter::value frame::stopSearch() {
  return Guard([&] {
    backend_->StopSearch();
    return sciter::value();
  });
}

sciter::value frame::isScreenRecordingAuthorized() {
  // The query methods run outside Guard, so an exception from SystemQueries is not turned into an
  // error value.
  return sciter::value(queries_->IsScreenRecordingAuthorized());
}

sciter::value frame::isForAccessibilityAccess() {
  return sciter::value(queries_->IsForAccessibilityAccess());
}

sciter::value frame::openPrivacySettingPane(std::string pane) {
  queries_->OpenPrivacySettingPane(pane);
  return sciter::value();
}

sciter::value frame::requestScreenRecordingAccess() {
  queries_->RequestScreenRecordingAccess();
  return sciter::value();
}

sciter::value frame::isDarkMode() {
  return sciter::value(queries_->IsDarkMode());
}

}  // namespace quorvale
