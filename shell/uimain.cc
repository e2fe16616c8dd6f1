#include "shell/uimain.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "base/data_directory.h"
#include "base/device_info_texts.h"
#include "base/logging.h"
#include "base/settings.h"
#include "peer/call/video_window_factory.h"
#include "platform/engine/clipboard_facility.h"
#include "platform/engine/sciter_engine.h"
#include "platform/engine/sciter_om.h"
#include "platform/gcd_service.h"
#include "platform/single_instance.h"
#include "platform/x11/updater.h"
#include "remote/host_permissions.h"
#include "remote/remote_video.h"
#include "remote/video_generator.h"
#include "remote/video_window_spare.h"
#include "rtc_base/logging.h"
#include "shell/app.h"
#include "shell/app_archive_loader.h"
#include "shell/app_resource.h"
#include "shell/frame.h"
#include "shell/keychain_script.h"
#include "shell/program_arguments.h"
#include "shell/sqlite_script.h"

namespace quorvale {

namespace {

constexpr uintptr_t kAllRuntimeFeatures =
    sciter::ALLOW_FILE_IO | sciter::ALLOW_SOCKET_IO | sciter::ALLOW_EVAL | sciter::ALLOW_SYSINFO;

// The spare video window is made once the main window has settled, and again a while
// after a call took it, away from the call's first seconds.
constexpr std::chrono::milliseconds kSpareVideoWindowDelay{1000};
constexpr std::chrono::milliseconds kSpareVideoWindowRefillDelay{5000};

// Copied once the document has set them: later changes are not picked up.
void CopyDeviceInfoTexts(const frame& main_window) {
  DeviceInfoTexts texts;
  texts.user_name = sciter::utf16_to_utf8(main_window.user_name());
  texts.machine_name = sciter::utf16_to_utf8(main_window.machine_name());
  texts.domain_name = sciter::utf16_to_utf8(main_window.domain_name());
  texts.language = sciter::utf16_to_utf8(main_window.language());
  DeviceInfoTexts::Set(std::move(texts));
}

// A main document that was not ready in time has not asked for the id yet. Logging in
// with the empty id would leave the installation unreachable for the whole run, so the
// login (and the device texts, which the document sets before it asks) waits for the id.
class LateLogin {
 public:
  LateLogin(AppInterface* app, frame* main_window) : app_(app), window_(main_window) {
    window_->set_id_listener([this](const std::string&) {
      // Once the script's call has returned: the login serves no window events until
      // the connection's first outcome.
      if (!idle_ && !done_)
        idle_ = g_idle_add(&LateLogin::Run, this);
    });
  }
  ~LateLogin() {
    window_->set_id_listener(nullptr);
    if (idle_)
      g_source_remove(idle_);
  }
  LateLogin(const LateLogin&) = delete;
  LateLogin& operator=(const LateLogin&) = delete;

 private:
  static gboolean Run(gpointer data) {
    auto* self = static_cast<LateLogin*>(data);
    self->idle_ = 0;
    self->done_ = true;
    self->window_->set_id_listener(nullptr);
    RTC_LOG(LS_INFO) << "uimain, the main document gave the id late, login now, id="
                     << self->window_->id();
    CopyDeviceInfoTexts(*self->window_);
    self->app_->set_id(self->window_->id());
    self->app_->run(self->window_);
    return G_SOURCE_REMOVE;
  }

  AppInterface* const app_;
  frame* const window_;
  guint idle_ = 0;
  bool done_ = false;
};

// A start that finds another running for this home folder ends here; one that cannot
// tell goes on as it always did.
std::optional<int> ClaimInstallation(SingleInstance& instance) {
  switch (instance.Claim()) {
    case SingleInstance::Role::kFirst:
      return std::nullopt;
    case SingleInstance::Role::kHandedOver:
      fprintf(stderr, "quorvale: already running for this user; its window is in front\n");
      return 0;
    case SingleInstance::Role::kUnanswered:
      fprintf(stderr,
              "quorvale: another quorvale (process %d) runs for this home folder but did not "
              "answer; end it, or wait until it does\n",
              static_cast<int>(instance.holder()));
      return 1;
    case SingleInstance::Role::kFailed:
      fprintf(stderr, "quorvale: cannot tell whether quorvale runs already (lock in %s)\n",
              SingleInstance::InstanceFolder(GetDataDirectory(), RuntimeDirectory()).c_str());
      return std::nullopt;
  }
  return std::nullopt;
}

// config.db has its own folder in the user's data folder; an older version kept it in
// the data folder itself. Before any document opens it, and only in the start that runs.
void BringOldConfigDatabase() {
  const std::string user_data = g_get_user_data_dir();
  const std::string folder = AppDataDirectory(user_data);
  switch (MoveOldConfigDatabase(user_data, folder)) {
    case ConfigDatabaseMove::kNothingToMove:
      break;
    case ConfigDatabaseMove::kMoved:
      RTC_LOG(LS_WARNING) << __FUNCTION__ << ", config.db moved from " << user_data << " to "
                          << folder;
      break;
    case ConfigDatabaseMove::kNewerKept:
      RTC_LOG(LS_INFO) << __FUNCTION__ << ", an older config.db stays in " << user_data
                       << ", the one in " << folder << " is used";
      break;
    case ConfigDatabaseMove::kFailed:
      RTC_LOG(LS_ERROR) << __FUNCTION__ << ", cannot move config.db from " << user_data << " to "
                        << folder << ", err=" << strerror(errno);
      break;
  }
}

}  // namespace

int uimain(std::function<int()> run_loop, const UiMainParts& parts) {
  AppInterface* app = parts.app ? parts.app : &App::Shared();

  // 1. Data folders; nothing is logged when they fail.
  if (int ret = InitDataDirectory(nullptr); ret != 0)
    return ret;

  // Before the log is opened: a second start would delete the running one's file.
  std::unique_ptr<SingleInstance> instance = SingleInstance::Create(GetDataDirectory());
  if (std::optional<int> ret = ClaimInstallation(*instance))
    return *ret;

  // 2-5. Logging switches and the rotating log file (error lines only, unless the
  // settings ask for more).
  std::unique_ptr<ScopedFileLogging> logging =
      StartFileLogging(GetLogDirectory(), Settings::Get().log_severity);
  BringOldConfigDatabase();

  // At error level, the one the log file holds by default.
  if (!parts.session.notice.empty()) {
    fprintf(stderr, "%s\n", parts.session.notice.c_str());
    RTC_LOG(LS_ERROR) << __FUNCTION__ << ", " << parts.session.notice;
  }
  if (parts.session.kind == DesktopSession::Kind::kWaylandOnly) {
    if (parts.refuse_session)
      parts.refuse_session(parts.session);
    return 1;
  }

  // 6.
  const auto& args = ProgramArguments();
  if (args.size() > 1)
    RTC_LOG(LS_INFO) << __FUNCTION__ << ", app running, " << sciter::utf16_to_utf8(args[1]);
  else
    RTC_LOG(LS_INFO) << __FUNCTION__ << ", app running";

  // 7. Its result is not looked at.
  app->init();

  // 8-10.
  sciter::SciterSetOption(nullptr, sciter::SCITER_SET_SCRIPT_RUNTIME_FEATURES, kAllRuntimeFeatures);
  sciter::SciterSetGlobalAsset(new sqlite::SQLite());
  // The settings store's passwords, reached from script like SQLite.
  sciter::SciterSetGlobalAsset(new Keychain(CredentialStore::Create()));
  sciter::SciterSetGlobalAsset(new sciter::ClipboardFacility());
  // The element behaviours, known by name before any document loads.
  sciter::remote_video_factory::instance();
  sciter::video_generated_stream_full_factory::instance();
  // A failed open is not reported: every "this://app/" request then finds nothing.
  InstallAppArchive();

  // 11. The engine reference that start-up holds until step 23.
  sciter::om::hasset<frame> main_window(new frame());
  sciter::value start_parameters = sciter::value::make_map();
  start_parameters.set_item("downloadUrl", sciter::value(Settings::Get().download_url));
  // The main window says it where the user looks, in the user's language.
  if (parts.session.kind == DesktopSession::Kind::kXwayland)
    start_parameters.set_item("sessionNotice", sciter::value(std::string("xwayland")));
  main_window->set_parameters(std::move(start_parameters));

  // 12. The document, then its load-time script and the native calls it made.
  main_window->load_file(MainWindowDocumentAddress(GetBaseDirectory()));
  const bool document_ready = main_window->wait_document_ready(parts.document_timeout);
  // A ready document that asked for no id logs in with the empty one, as it chose.
  const bool id_known = document_ready || !main_window->id().empty();
  if (!document_ready)
    RTC_LOG(LS_WARNING) << __FUNCTION__ << ", main document not ready"
                        << (id_known ? "" : ", the login waits for its id");

  // 13.
  if (id_known)
    CopyDeviceInfoTexts(*main_window);

  // 14.
  main_window->expand();
  instance->SetActivateHandler([window = main_window.get()] { window->expand(); });
  if (parts.on_main_window_shown)
    parts.on_main_window_shown(*main_window);

  // A call's video window, made ahead in the main window's web process: an accepted
  // call then only shows it.
  auto spare = std::make_unique<VideoWindowSpare>(VideoWindowDocument, main_window.get(),
                                                  kSpareVideoWindowRefillDelay);
  spare->FillAfter(kSpareVideoWindowDelay);
  SetVideoWindowSpare(spare.get());

  // 15-17.
  std::unique_ptr<LateLogin> late_login;
  if (id_known) {
    app->set_id(main_window->id());
    app->run(main_window.get());
  } else {
    late_login = std::make_unique<LateLogin>(app, main_window.get());
  }
  if (parts.check_update)
    parts.check_update();
  else
    UpdateCheck(Updater::Shared()).check_update();

  // 18-19.
  int ret = run_loop();
  RTC_LOG(LS_INFO) << __FUNCTION__ << ", run finish, ret=" << ret;
  instance->SetActivateHandler(nullptr);
  late_login.reset();

  SetVideoWindowSpare(nullptr);
  spare.reset();

  // 20. As its close button would; the loop has ended already.
  if (main_window->get_hwnd())
    main_window->request_close();

  // 21-22.
  app->uninit();
  RTC_LOG(LS_VERBOSE) << __FUNCTION__ << ", app exit";

  // 23. Nothing may wait for a main loop that no longer runs.
  main_window.reset();
  logging.reset();
  GCDService::Shared().StopMainQueue();
  return ret;
}

}  // namespace quorvale
