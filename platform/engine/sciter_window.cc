/*
 * Forwards each window operation to its engine::WindowHost, which owns the GTK window and web
 * view. Several calls into the host first take a counted reference on the window, so the window
 * outlives the call even if the last other reference is dropped meanwhile. Main-thread use is
 * asserted on loading, waiting and calls.
 */
#include "platform/engine/sciter_window.h"

#include <gtk/gtk.h>

#include "platform/engine/engine_internal.h"
#include "platform/engine/window_host.h"
#include "platform/engine/zip_documents.h"
#include "rtc_base/checks.h"

namespace sciter {

// A given share_process_with passes that window's web view to the new host; null passes none.
window::window(unsigned flags, RECT frame, const window* share_process_with)
    : host_(std::make_unique<engine::WindowHost>(
          this,
          flags,
          frame,
          share_process_with ? share_process_with->host_->view() : nullptr)),
      flags_(flags) {}

window::~window() = default;

// Keeps the address even when loading later fails. A file: URI is decoded to a path, any address
// with "://" or about: goes as is, and anything else is a path that GIO makes absolute against the
// current directory. Paths then become local addresses, and a path with none fails.
bool window::load_file(std::string_view address) {
  RTC_DCHECK(engine::IsMainThread());
  if (address.empty())
    return false;
  address_ = std::string(address);
  std::string uri;
  std::string path;  // the local file, for a path or a file: address
  if (address.rfind("file:", 0) == 0) {
    char* p = g_filename_from_uri(address_.c_str(), nullptr, nullptr);
    if (!p)
      return false;
    path = p;
    g_free(p);
  } else if (address.find("://") != std::string_view::npos || address.rfind("about:", 0) == 0) {
    uri = address_;
  } else {
    GFile* file = g_file_new_for_path(address_.c_str());
    char* p = g_file_get_path(file);
    path = p ? p : "";
    g_free(p);
    g_object_unref(file);
  }
  if (!path.empty()) {
    // Local documents load through our scheme: ES modules and the engine's own
    // modules work there as for the built-in documents; a zip (ui.zip) or a
    // folder opens at its index.htm.
    std::optional<std::string> local = engine::LocalAddressForPath(path);
    if (!local)
      return false;
    uri = *local;
  }
  return !uri.empty() && host_->Load(uri);
}

bool window::wait_document_ready(std::chrono::milliseconds timeout) {
  RTC_DCHECK(engine::IsMainThread());
  om::hasset<window> keep(this);
  return host_->WaitReady(timeout);
}

void window::set_parameters(value parameters) {
  // Anything but a map is replaced by an empty map.
  host_->SetParameters(parameters.is_map() ? std::move(parameters) : value::make_map());
}

void window::expand() {
  host_->Expand();
}

void window::set_frame(RECT frame) {
  host_->SetFrame(frame);
}

void window::lay_out_hidden() {
  host_->LayOutHidden();
}

// False while the host has no GTK window.
bool window::is_shown() const {
  GtkWindow* w = host_->gtk_window();
  return w && gtk_widget_get_visible(GTK_WIDGET(w));
}

void window::request_close() {
  om::hasset<window> keep(this);
  host_->RequestClose(std::nullopt, true);
}

bool window::call_function(std::string_view name, const value* argv, size_t argc, value* result) {
  RTC_DCHECK(engine::IsMainThread());
  om::hasset<window> keep(this);
  return host_->CallFunction(name, argv, argc, result);
}

void window::set_call_timeout(std::chrono::milliseconds timeout) {
  host_->SetCallTimeout(timeout);
}

// Lists only hosts that currently have a GTK window; each handle holds a reference on its owner
// window.
std::vector<om::hasset<window>> window::open_windows() {
  std::vector<om::hasset<window>> out;
  for (engine::WindowHost* h : engine::WindowHost::All()) {
    if (h->gtk_window())
      out.emplace_back(h->owner());
  }
  return out;
}

int window::state() const {
  return host_->State();
}

void window::set_state(int state) {
  om::hasset<window> keep(this);
  host_->SetState(state);
}

int window::screen_index() const {
  return host_->ScreenIndex();
}

GtkWindow* window::get_hwnd() const {
  return host_->gtk_window();
}

WebKitWebView* window::get_web_view() const {
  return host_->view();
}

}  // namespace sciter
