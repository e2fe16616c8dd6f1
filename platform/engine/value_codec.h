// Script values as tagged JSON text, the form they cross to the page in.
#ifndef PLATFORM_ENGINE_VALUE_CODEC_H_
#define PLATFORM_ENGINE_VALUE_CODEC_H_

#include <cstdint>
#include <map>
#include <string>

#include "base/json_text.h"
#include "platform/engine/sciter_om.h"
#include "platform/engine/sciter_value.h"

namespace sciter::engine {

// The native objects one document can name, by handle. Handles are never
// reused within a window; a handle is dropped when the page has released every
// copy of it that was issued (the page sends back how many it saw).
class AssetTable {
 public:
  // A handle the page holds for the whole document (the window's own object,
  // the global objects); never released by the page.
  void AddFixed(int64_t handle, om::iasset* asset);
  // The handle of `asset`, made or reused; counts one more issue.
  int64_t Issue(om::iasset* asset);
  // A handle held (with a reference) for the whole document, as AddFixed.
  int64_t IssueFixed(om::iasset* asset);
  bool IsFixed(int64_t handle) const;
  // Null when unknown.
  om::iasset* Find(int64_t handle) const;
  void Release(int64_t handle, int64_t issued_seen);
  // Drops everything but the fixed handles.
  void Clear();
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    value ref;  // holds the reference (empty for the window's own object)
    om::iasset* asset = nullptr;
    int64_t issued = 0;
    bool fixed = false;
  };
  std::map<int64_t, Entry> entries_;
  std::map<om::iasset*, int64_t> by_asset_;
  int64_t next_ = 1000;
};

// The descriptor of an asset for the page: handle, class, members.
Json::Value DescribeAsset(int64_t handle, om::iasset* asset, bool fixed);

Json::Value Encode(const value& v, AssetTable& table);
// As Encode, but the assets get fixed handles (IssueFixed).
Json::Value EncodeFixed(const value& v, AssetTable& table);
// Unknown handles and malformed tags become undefined; depth is bounded.
value Decode(const Json::Value& j, const AssetTable& table);

// Text between the native side and the page is JSON.stringify's: its root may be any value.
inline constexpr quorvale::JsonReadOptions kPageJson{.strict = false};

}  // namespace sciter::engine

#endif  // PLATFORM_ENGINE_VALUE_CODEC_H_
