#include "shell/uimain.h"

#include <memory>

#include "base/data_directory.h"
#include "base/device_info_texts.h"
#include "base/logging.h"
#include "base/settings.h"
#include "peer/video_window_factory.h"
#include "platform/engine/clipboard_facility.h"
#include "platform/engine/sciter_engine.h"
#include "platform/engine/sciter_om.h"
#include "platform/gcd_service.h"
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

}  // namespace

int uimain(std::function<int()> run_loop, const UiMainParts& parts) {
  AppInterface* app = parts.app ? parts.app : &App::Shared();

  // 1. Data folders; nothing is logged when they fail.
  if (int ret = InitDataDirectory(nullptr); ret != 0)
    return ret;

  // 2-5. Logging switches and the rotating log file (error lines only, unless the
  // settings ask for more).
  std::unique_ptr<ScopedFileLogging> logging =
      StartFileLogging(GetLogDirectory(), Settings::Get().log_severity);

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
  main_window->set_parameters(std::move(start_parameters));

  // 12. The document, then its load-time script and the native calls it made.
  main_window->load_file(MainWindowDocumentAddress(GetBaseDirectory()));
  if (!main_window->wait_document_ready(parts.document_timeout))
    RTC_LOG(LS_WARNING) << __FUNCTION__ << ", main document not ready";

  // 13. Copied once: later changes are not picked up.
  DeviceInfoTexts texts;
  texts.user_name = sciter::utf16_to_utf8(main_window->user_name());
  texts.machine_name = sciter::utf16_to_utf8(main_window->machine_name());
  texts.domain_name = sciter::utf16_to_utf8(main_window->domain_name());
  texts.language = sciter::utf16_to_utf8(main_window->language());
  DeviceInfoTexts::Set(std::move(texts));

  // 14.
  main_window->expand();
  if (parts.on_main_window_shown)
    parts.on_main_window_shown(*main_window);

  // A call's video window, made ahead in the main window's web process: an accepted
  // call then only shows it.
  auto spare = std::make_unique<VideoWindowSpare>(VideoWindowDocument, main_window.get(),
                                                  kSpareVideoWindowRefillDelay);
  spare->FillAfter(kSpareVideoWindowDelay);
  SetVideoWindowSpare(spare.get());

  // 15-17.
  app->set_id(main_window->id());
  app->run(main_window.get());
  if (parts.check_update)
    parts.check_update();
  else
    UpdateCheck(Updater::Shared()).check_update();

  // 18-19.
  int ret = run_loop();
  RTC_LOG(LS_INFO) << __FUNCTION__ << ", run finish, ret=" << ret;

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
