/*
 * Forwards the signaling observer's reports to named global script functions through a ScriptHost.
 * Most reports call the host directly and wait for its answer. The search reply is instead posted
 * to the main queue, together with the shared Queued record. The destructor or OnSignalingFreed
 * clears that record's open flag, so a posted reply that runs later skips its script call.
 * CallScript turns a thrown exception or an error result into a logged false.
 */
#include "shell/script_callbacks.h"

#include <exception>
#include <utility>

#include "platform/gcd_service.h"
#include "rtc_base/logging.h"

namespace quorvale {

namespace {

// False when the script could not run or failed.
bool CallScript(ScriptHost* host, const std::string& function, std::vector<sciter::value> args) {
  // Without a host nothing runs, and the call counts as failed.
  if (!host)
    return false;
  try {
    sciter::value result = host->CallFunction(function, args);
    // An error value from the script counts as failure. Only OnRequestVerifyPassword passes the
    // outcome on.
    if (result.is_error_string()) {
      RTC_LOG(LS_WARNING) << "CallFunction"
                          << ", name=" << function << ", error=" << result.get_chars();
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    RTC_LOG(LS_WARNING) << "CallFunction"
                        << ", name=" << function << ", error=" << e.what();
    return false;
  }
}

}  // namespace

ScriptCallbacks::ScriptCallbacks(ScriptHost* host) : queued_(std::make_shared<Queued>(host)) {}

ScriptCallbacks::~ScriptCallbacks() {
  queued_->open.store(false);
}

void ScriptCallbacks::OnDeviceInfo(const std::string& info) {
  CallScript(queued_->host, "onDeviceInfo", {sciter::value(info)});
}

void ScriptCallbacks::OnConnect(const std::string& id, int state) {
  CallScript(queued_->host, "onConnect", {sciter::value(id), sciter::value(state)});
}

bool ScriptCallbacks::OnRequestVerifyPassword(const std::string& id, const std::string& password) {
  return CallScript(queued_->host, "onRequestVerifyPassword",
                    {sciter::value(id), sciter::value(password)});
}

void ScriptCallbacks::OnClipboardData(const std::string& type, const uint8_t* data, size_t size) {
  CallScript(queued_->host, "onClipboardData",
             {sciter::value(type), sciter::value::make_bytes(data, size)});
}

void ScriptCallbacks::OnSearchDeviceInfo(const std::string& info) {
  // Checked here to skip building and posting once closed, and checked again inside the closure,
  // because the flag can clear between posting and running.
  if (!queued_->open.load())
    return;
  // The script reads the answering device id from the argument's "info" member.
  sciter::value arg = sciter::value::make_map({{"info", sciter::value(info)}});
  // Queued, never waited for: stop_search() on the main thread waits for this thread.
  if (!GCDService::Shared().SubmitToMainQueue([queued = queued_, arg] {
        if (queued->open.load())
          CallScript(queued->host, "onSearchDeviceInfo", {arg});
      })) {
    RTC_LOG(LS_WARNING) << "OnSearchDeviceInfo"
                        << ", main queue stopped";
  }
}

void ScriptCallbacks::OnSignalingFreed() {
  // Clears the same flag as the destructor, so replies still queued are dropped.
  queued_->open.store(false);
}

}  // namespace quorvale
