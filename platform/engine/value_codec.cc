/*
 * Converts engine values to JSON and back for the page bridge, exchanging native objects as
 * numbered handles kept in an AssetTable. Scalars map directly; undefined, non-finite numbers,
 * bytes, errors, maps and assets become objects tagged by a "$q" member, and decoding reverses
 * that, giving undefined for unknown tags or shapes. Each handle the table issues holds a
 * reference to its asset until the page releases it with the issue count it has seen, or until
 * Clear drops every entry not marked fixed. Nesting is cut off at kMaxDepth in both directions.
 */
#include "platform/engine/value_codec.h"

#include <glib.h>
#include <json/json.h>

#include <cmath>
#include <memory>

namespace sciter::engine {

namespace {

// Deeper nesting encodes and decodes as undefined, which bounds the recursion on deeply nested
// input.
constexpr int kMaxDepth = 64;

Json::Value Tag(const char* t) {
  Json::Value j(Json::objectValue);
  j["$q"] = t;
  return j;
}

std::string Base64(const value::bytes_type& b) {
  gchar* s = g_base64_encode(b.data(), b.size());
  std::string out(s);
  g_free(s);
  return out;
}

value FromBase64(const std::string& s) {
  gsize n = 0;
  guchar* d = g_base64_decode(s.c_str(), &n);
  value v = value::make_bytes(d, n);
  g_free(d);
  return v;
}

// `fixed` makes every asset in the value a fixed entry, which Release and Clear never drop.
Json::Value EncodeAt(const value& v, AssetTable& table, int depth, bool fixed) {
  if (depth > kMaxDepth)
    return Tag("u");
  switch (v.type()) {
    case value::kind::undefined:
      return Tag("u");
    case value::kind::null:
      return Json::Value(Json::nullValue);
    case value::kind::boolean:
      return Json::Value(v.to_bool());
    case value::kind::integer:
      return Json::Value(v.to_int());
    case value::kind::floating: {
      double d = v.to_float();
      if (std::isfinite(d))
        return Json::Value(d);
      Json::Value j = Tag("n");
      // JSON has no non-finite numbers, so they travel as tagged names.
      j["v"] = std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
      return j;
    }
    case value::kind::string:
      return Json::Value(v.get_chars());
    case value::kind::bytes: {
      Json::Value j = Tag("b");
      j["d"] = Base64(v.get_bytes());
      return j;
    }
    case value::kind::error: {
      Json::Value j = Tag("e");
      j["m"] = v.get_chars();
      return j;
    }
    case value::kind::array: {
      Json::Value j(Json::arrayValue);
      for (const auto& item : v.items())
        j.append(EncodeAt(item, table, depth + 1, fixed));
      return j;
    }
    case value::kind::map: {
      // Pairs, not a JSON object: the order of the entries is kept.
      Json::Value m(Json::arrayValue);
      // Each entry becomes a [key, value] pair.
      for (const auto& [k, item] : v.entries()) {
        Json::Value pair(Json::arrayValue);
        pair.append(k);
        pair.append(EncodeAt(item, table, depth + 1, fixed));
        m.append(std::move(pair));
      }
      Json::Value j = Tag("m");
      j["v"] = std::move(m);
      return j;
    }
    case value::kind::asset: {
      // Issuing an asset that already has a handle returns that handle and, for Issue, raises its
      // issue count.
      int64_t h = fixed ? table.IssueFixed(v.get_asset()) : table.Issue(v.get_asset());
      return DescribeAsset(h, v.get_asset(), table.IsFixed(h));
    }
  }
  return Tag("u");
}

value DecodeAt(const Json::Value& j, const AssetTable& table, int depth) {
  if (depth > kMaxDepth)
    return value();
  switch (j.type()) {
    case Json::nullValue:
      return value::null();
    case Json::booleanValue:
      return value(j.asBool());
    case Json::intValue:
    case Json::uintValue:
      // Integers outside the int range become doubles: 3000000000 decodes as a float.
      if (j.isInt())
        return value(j.asInt());
      return value(j.asDouble());
    case Json::realValue: {
      double d = j.asDouble();
      // Whole reals within int range decode as ints: 2.0 gives 2, while 2.5 stays a float.
      if (d == std::floor(d) && d >= -2147483648.0 && d <= 2147483647.0)
        return value(static_cast<int>(d));
      return value(d);
    }
    case Json::stringValue:
      return value(j.asString());
    case Json::arrayValue: {
      value::array_type items;
      items.reserve(j.size());
      for (const auto& item : j)
        items.push_back(DecodeAt(item, table, depth + 1));
      return value::make_array(std::move(items));
    }
    case Json::objectValue:
      break;
  }
  // A plain JSON object without a "$q" string decodes as undefined, not as a map.
  const Json::Value& tag = j["$q"];
  if (!tag.isString())
    return value();
  const std::string t = tag.asString();
  if (t == "u")
    return value();
  if (t == "n") {
    // Anything but "Infinity" or "-Infinity", a missing value included, decodes as NaN.
    std::string s = j["v"].isString() ? j["v"].asString() : "NaN";
    if (s == "Infinity")
      return value(HUGE_VAL);
    if (s == "-Infinity")
      return value(-HUGE_VAL);
    return value(std::nan(""));
  }
  // A missing "d" gives empty bytes.
  if (t == "b")
    return j["d"].isString() ? FromBase64(j["d"].asString()) : value::make_bytes({});
  if (t == "e")
    return value::make_error(j["m"].isString() ? j["m"].asString() : std::string());
  if (t == "a") {
    // isIntegral holds for handles beyond int64 too, and asInt64 throws on them.
    if (!j["h"].isInt64())
      return value();
    // Find gives null for a handle this table never issued or already released.
    return value::wrap_asset(table.Find(j["h"].asInt64()));
  }
  if (t == "m") {
    const Json::Value& m = j["v"];
    value out = value::make_map();
    if (m.isArray()) {
      // Pairs that are not a two-element array with a string key are skipped.
      for (const auto& pair : m) {
        if (pair.isArray() && pair.size() == 2 && pair[0].isString())
          out.set_item(pair[0].asString(), DecodeAt(pair[1], table, depth + 1));
      }
    }
    return out;
  }
  return value();
}

}  // namespace

// Puts `asset` under a handle chosen by the caller; unlike IssueFixed it stores no reference and
// does not advance next_.
void AssetTable::AddFixed(int64_t handle, om::iasset* asset) {
  Entry& e = entries_[handle];
  e.asset = asset;
  e.fixed = true;
  by_asset_[asset] = handle;
}

// A new asset gets the next handle and a reference that keeps it alive; each later issue of the
// same asset raises `issued`, which Release compares against.
int64_t AssetTable::Issue(om::iasset* asset) {
  auto it = by_asset_.find(asset);
  if (it != by_asset_.end()) {
    ++entries_[it->second].issued;
    return it->second;
  }
  int64_t h = next_++;
  Entry& e = entries_[h];
  e.ref = value::wrap_asset(asset);
  e.asset = asset;
  e.issued = 1;
  by_asset_[asset] = h;
  return h;
}

// An entry made here holds a reference but has an issue count of 0; a fixed entry is never
// released.
int64_t AssetTable::IssueFixed(om::iasset* asset) {
  auto it = by_asset_.find(asset);
  if (it != by_asset_.end()) {
    entries_[it->second].fixed = true;  // an issued entry holds its reference already
    return it->second;
  }
  int64_t h = next_++;
  Entry& e = entries_[h];
  e.ref = value::wrap_asset(asset);
  e.asset = asset;
  e.fixed = true;
  by_asset_[asset] = h;
  return h;
}

bool AssetTable::IsFixed(int64_t handle) const {
  auto it = entries_.find(handle);
  return it != entries_.end() && it->second.fixed;
}

om::iasset* AssetTable::Find(int64_t handle) const {
  auto it = entries_.find(handle);
  return it == entries_.end() ? nullptr : it->second.asset;
}

// Example: a handle issued three times while the page reports seeing two keeps its entry, since
// the third is still in flight; a report of three removes it and drops the table's reference.
void AssetTable::Release(int64_t handle, int64_t issued_seen) {
  auto it = entries_.find(handle);
  // A handle issued again after the page let go of it is still in use.
  if (it == entries_.end() || it->second.fixed || issued_seen < it->second.issued)
    return;
  by_asset_.erase(it->second.asset);
  entries_.erase(it);
}

// Drops every entry not marked fixed, with its reference; fixed entries and their handles stay.
void AssetTable::Clear() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.fixed) {
      ++it;
    } else {
      by_asset_.erase(it->second.asset);
      it = entries_.erase(it);
    }
  }
}

// Gives the page what it needs to stand in for the object: its handle, class name ("object"
// without a passport), method and property names, which properties are read-only, whether it has
// an item accessor, and "f" when fixed.
Json::Value DescribeAsset(int64_t handle, om::iasset* asset, bool fixed) {
  Json::Value j = Tag("a");
  j["h"] = static_cast<Json::Int64>(handle);
  const om::passport_t* p = asset ? asset->asset_get_passport() : nullptr;
  j["c"] = p ? p->name : std::string("object");
  Json::Value methods(Json::arrayValue), props(Json::arrayValue), read_only(Json::arrayValue);
  if (p) {
    for (const auto& m : p->methods)
      methods.append(m.name);
    for (const auto& pr : p->properties) {
      props.append(pr.name);
      if (!pr.set)
        read_only.append(pr.name);
    }
  }
  j["m"] = std::move(methods);
  j["p"] = std::move(props);
  j["r"] = std::move(read_only);
  j["i"] = p && p->item != nullptr;
  if (fixed)
    j["f"] = true;
  return j;
}

Json::Value Encode(const value& v, AssetTable& table) {
  return EncodeAt(v, table, 0, false);
}

// Same as Encode, but every asset reached becomes a fixed entry.
Json::Value EncodeFixed(const value& v, AssetTable& table) {
  return EncodeAt(v, table, 0, true);
}

value Decode(const Json::Value& j, const AssetTable& table) {
  return DecodeAt(j, table, 0);
}

}  // namespace sciter::engine
