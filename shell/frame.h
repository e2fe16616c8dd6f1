// The main window: the native side of the main window's documents, seen by
// them as Window.this.frame with four text properties and 21 methods.
#ifndef SHELL_FRAME_H_
#define SHELL_FRAME_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/engine/sciter_om.h"
#include "platform/engine/sciter_value.h"
#include "shell/frame_backend.h"
#include "shell/window.h"

namespace quorvale {

// The permission and appearance operations the main window reports.
class SystemQueries {
 public:
  virtual ~SystemQueries() = default;
  virtual bool IsScreenRecordingAuthorized() = 0;
  virtual bool IsForAccessibilityAccess() = 0;
  virtual void OpenPrivacySettingPane(const std::string& pane) = 0;
  virtual void RequestScreenRecordingAccess() = 0;
  virtual bool IsDarkMode() = 0;
};

// The platform's permission checks and appearance, owned by the returned object.
std::unique_ptr<SystemQueries> CreateHostSystemQueries();

class frame : public Window {
 public:
  static constexpr unsigned kFlags = 146;  // main window, controls, title bar

  explicit frame(std::shared_ptr<FrameBackend> backend = std::make_shared<NoPeerFrameBackend>(),
                 std::unique_ptr<SystemQueries> queries = CreateHostSystemQueries());
  ~frame() override;

  // The signaling issue hands in the real backend once signaling exists.
  void set_backend(std::shared_ptr<FrameBackend> backend);

  // The four properties, as the script set them (UTF-16).
  const std::u16string& user_name() const { return user_name_; }
  const std::u16string& machine_name() const { return machine_name_; }
  const std::u16string& domain_name() const { return domain_name_; }
  const std::u16string& language() const { return language_; }
  // The id that get_id returned last; empty before.
  const std::string& id() const { return id_; }
  // Told each id that get_id returns, once the method has it; empty: nobody.
  void set_id_listener(std::function<void(const std::string&)> listener) {
    id_listener_ = std::move(listener);
  }

  const sciter::om::passport_t* asset_get_passport() const override;

  // Script methods. Every one returns the text of a runtime error raised by
  // the work it hands on as the engine's error value.
  sciter::value start(std::string user, std::string password, int type, int direction);
  sciter::value stop(std::string user);
  sciter::value get_id(std::string id);
  sciter::value createVideoWindow(int x, int y, int width, int height, std::string name);
  sciter::value destoryVideoWindow(std::string name);
  sciter::value verifyPassword(std::string user, std::string password);
  // The third argument, when given, names the caller whose request is answered.
  sciter::value acceptConnect(std::string user, int value, std::string caller);
  sciter::value rejectConnect(std::string user, int reason, std::string caller);
  sciter::value changeEncoder(std::string value);
  sciter::value showRemoteCursor(std::string user, bool on);
  sciter::value setQuality(std::string user, bool quality);
  sciter::value sendClipboardData(std::string type, sciter::value::bytes_type data);
  sciter::value hangup(std::string user, int action);
  sciter::value get_password();
  sciter::value startSearch(int interval_ms);
  sciter::value stopSearch();
  sciter::value isScreenRecordingAuthorized();
  sciter::value isForAccessibilityAccess();
  sciter::value openPrivacySettingPane(std::string pane);
  sciter::value requestScreenRecordingAccess();
  sciter::value isDarkMode();

  std::u16string get_userName() const { return user_name_; }
  void set_userName(std::u16string v) { user_name_ = std::move(v); }
  std::u16string get_machineName() const { return machine_name_; }
  void set_machineName(std::u16string v) { machine_name_ = std::move(v); }
  std::u16string get_domainName() const { return domain_name_; }
  void set_domainName(std::u16string v) { domain_name_ = std::move(v); }
  std::u16string get_language() const { return language_; }
  void set_language(std::u16string v) { language_ = std::move(v); }

 private:
  std::u16string user_name_, machine_name_, domain_name_, language_;
  std::string id_;
  std::function<void(const std::string&)> id_listener_;
  std::shared_ptr<FrameBackend> backend_;
  std::unique_ptr<SystemQueries> queries_;
};

}  // namespace quorvale

#endif  // SHELL_FRAME_H_
