// Process-wide settings of the UI engine: options, global objects, the
// document provider for "this://" addresses, and the main loop.
#ifndef PLATFORM_ENGINE_SCITER_ENGINE_H_
#define PLATFORM_ENGINE_SCITER_ENGINE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/sciter_om.h"

namespace sciter {

// Options for SciterSetOption.
enum SCITER_RT_OPTIONS : unsigned {
  SCITER_SET_SCRIPT_RUNTIME_FEATURES = 8,
  SCITER_SET_GFX_LAYER = 9,
};
// Bits of SCITER_SET_SCRIPT_RUNTIME_FEATURES.
enum SCRIPT_RUNTIME_FEATURES : unsigned {
  ALLOW_FILE_IO = 1,
  ALLOW_SOCKET_IO = 2,
  ALLOW_EVAL = 4,
  ALLOW_SYSINFO = 8,  // the user and machine facts of "@env"
};
enum GFX_LAYER : unsigned { GFX_LAYER_SKIA_OPENGL = 5 };

// Options apply to windows created afterwards; `hwnd` null means every window.
// Graphics layers are the WebKit's own here: the option is kept, not acted on.
bool SciterSetOption(void* hwnd, unsigned option, uintptr_t value);
uintptr_t SciterGetOption(unsigned option);

// Registers an object that every document sees as a global under its passport
// name (for example `SQLite`). Register before the windows are created; the
// engine keeps a reference for the process's life. A refused asset (no name, or
// a name already taken) is released, so one handed in fresh is freed.
bool SciterSetGlobalAsset(om::iasset* asset);

// A document, style sheet, script or picture for a "this://" address.
struct Resource {
  std::vector<uint8_t> bytes;
  // Empty: chosen from the address's extension (see MimeTypeForPath).
  std::string mime_type;
};
// Called on the main thread with the whole address ("this://app/index.htm");
// nullopt: no such resource (the page sees a failed load).
using ResourceLoader = std::function<std::optional<Resource>(std::string_view url)>;
// Replaces the provider. The engine's own modules ("this://engine/...") are
// answered before it is asked.
void SetResourceLoader(ResourceLoader loader);

// "text/javascript" for .js and .mjs, "text/html" for .htm/.html, and so on;
// "application/octet-stream" when unknown.
std::string MimeTypeForPath(std::string_view path);

// The main loop of the process, on the main thread.
namespace application {
// Prepares GTK; false when there is no display.
bool init();
// Runs until quit(); returns at once when quit() came first. 0 as result.
int run();
// Ends run() (or the next one). Safe from the main thread only.
void quit();
bool quit_requested();
// Serves the main loop (every GLib source of the default context) until `done`
// returns true or `timeout` passes; returns `done`'s last answer. Main thread.
bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
}  // namespace application

}  // namespace sciter

#endif  // PLATFORM_ENGINE_SCITER_ENGINE_H_
