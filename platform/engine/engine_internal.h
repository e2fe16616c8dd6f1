// Pieces of the engine shared by its own files.
#ifndef PLATFORM_ENGINE_ENGINE_INTERNAL_H_
#define PLATFORM_ENGINE_ENGINE_INTERNAL_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/sciter_om.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace sciter::engine {

extern const char kBridgeJs[];
extern const char kEnvModuleJs[];
extern const char kSysModuleJs[];

// The one web context of the process, made on first use.
WebKitWebContext* Context();
// The objects registered with SciterSetGlobalAsset, in order.
const std::vector<om::iasset*>& GlobalAssets();
bool IsMainThread();

// The bytes a "this://" address is answered with (the engine's modules,
// local documents, the document provider); nullopt when there are none.
std::optional<std::vector<uint8_t>> FetchResource(const std::string& uri);

// Serves the main loop until `done` or the deadline; false on the deadline.
bool ServeMainLoopUntil(const std::function<bool()>& done,
                        std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace sciter::engine

#endif  // PLATFORM_ENGINE_ENGINE_INTERNAL_H_
