/*
 * Implements the script value as a std::variant whose alternative index is its kind, and the
 * UTF-8/UTF-16 conversions that strings pass through. Every copy, move, assignment and destruction
 * goes through add_ref and release, so each value holding an asset owns one reference to it.
 * Accessors never throw on the wrong kind; they return a default, an empty static or undefined.
 */
#include "platform/engine/sciter_value.h"

#include <charconv>
#include <cmath>

#include "platform/engine/sciter_om.h"

namespace sciter {

namespace {

// One to four bytes per code point: U+00E9 becomes 0xC3 0xA9 (0xC0|3, 0x80|0x29). The only caller
// never passes more than U+10FFFF.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string number_text(double d) {
  if (std::isnan(d))
    return "NaN";
  if (std::isinf(d))
    return d > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// Escapes only the quote, backslash and newline; every other byte, control characters included, is
// copied unchanged.
void quote_into(std::string& out, const std::string& s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  out += '"';
}

}  // namespace

// The lead byte gives the length n and its payload bits; each continuation byte adds six more. Any
// malformed sequence emits one U+FFFD and advances a single byte, so the next bytes are decoded
// afresh: "\xC0\x80" gives two U+FFFD. No sequence yields more units than it has bytes, so the
// reserve suffices.
std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t c;
    size_t n;
    if (b < 0x80) {
      c = b;
      n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      n = 4;
    } else {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    bool ok = i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      unsigned char cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80)
        ok = false;
      else
        c = (c << 6) | (cb & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed too.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin[n] is the least value needing n bytes: "\xC1\xBF" decodes to 0x7F, below kMin[2] =
    // 0x80, so it is rejected.
    if (ok && (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
      ok = false;
    if (!ok) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    // U+1F600 minus 0x10000 is 0xF600, giving the pair 0xD800+0x3D = 0xD83D and 0xDC00+0x200 =
    // 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += n;
  }
  return out;
}

// A high surrogate joins a following low one; any surrogate left alone becomes U+FFFD, so the
// output is always well-formed UTF-8.
std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

value::value(const value& other) : data_(other.data_) {
  add_ref();
}

// The moved variant leaves the source holding the same pointer; making it undefined keeps its
// destructor from releasing the reference now owned here.
value::value(value&& other) noexcept : data_(std::move(other.data_)) {
  other.data_ = std::monostate();
}

// Copying before replacing takes the new reference before the old content is released, which
// matters when other lives inside the value being replaced.
value& value::operator=(const value& other) {
  if (this != &other) {
    value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

value& value::operator=(value&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::move(other.data_);
    other.data_ = std::monostate();
  }
  return *this;
}

value::~value() {
  release();
}

void value::add_ref() {
  if (auto* c = std::get_if<counted>(&data_); c && c->ptr)
    c->ptr->asset_add_ref();
}

// The pointer is cleared first, so this value never refers to an asset that the release may
// delete.
void value::release() {
  if (auto* c = std::get_if<counted>(&data_); c && c->ptr) {
    om::iasset* p = std::exchange(c->ptr, nullptr);
    p->asset_release();
  }
}

value value::null() {
  value v;
  v.data_ = null_t{};
  return v;
}

value value::make_error(std::string_view text) {
  value v;
  v.data_ = err{std::string(text)};
  return v;
}

value value::make_bytes(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return make_bytes(bytes_type(p, p + size));
}

value value::make_bytes(bytes_type bytes) {
  value v;
  v.data_ = std::move(bytes);
  return v;
}

value value::make_array(array_type items) {
  value v;
  v.data_ = std::move(items);
  return v;
}

value value::make_map(map_type entries) {
  value v;
  v.data_ = std::move(entries);
  return v;
}

value value::wrap_asset(om::iasset* asset) {
  value v;
  if (asset) {
    v.data_ = counted{asset};
    asset->asset_add_ref();
  }
  return v;
}

// A double is not narrowed: value(2.5).to_int() and value("3").to_int() both return def.
int value::to_int(int def) const {
  if (auto* i = std::get_if<int>(&data_))
    return *i;
  if (auto* b = std::get_if<bool>(&data_))
    return *b ? 1 : 0;
  return def;
}

double value::to_float(double def) const {
  if (auto* d = std::get_if<double>(&data_))
    return *d;
  if (auto* i = std::get_if<int>(&data_))
    return *i;
  return def;
}

bool value::to_bool(bool def) const {
  if (auto* b = std::get_if<bool>(&data_))
    return *b;
  if (auto* i = std::get_if<int>(&data_))
    return *i != 0;
  return def;
}

// type() maps the variant's alternative index to kind, so storage's alternatives must stay in the
// kind enum's order.
std::string value::to_string() const {
  switch (type()) {
    case kind::undefined:
    case kind::null:
    case kind::bytes:
    case kind::asset:
      return std::string();
    case kind::boolean:
      return std::get<bool>(data_) ? "true" : "false";
    case kind::integer:
      return std::to_string(std::get<int>(data_));
    case kind::floating:
      return number_text(std::get<double>(data_));
    case kind::string:
      return std::get<str>(data_).text;
    case kind::error:
      return std::get<err>(data_).text;
    case kind::array: {
      std::string out;
      const auto& a = std::get<array_type>(data_);
      for (size_t i = 0; i < a.size(); ++i) {
        if (i)
          out += ',';
        out += a[i].to_string();
      }
      return out;
    }
    // Keys and string members are quoted: {"a": 1, "b": "x"} becomes {"a":1,"b":"x"}.
    case kind::map: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : std::get<map_type>(data_)) {
        if (!first)
          out += ',';
        first = false;
        quote_into(out, k);
        out += ':';
        if (v.is_string())
          quote_into(out, v.get_chars());
        else
          out += v.to_string();
      }
      return out + "}";
    }
  }
  return std::string();
}

const std::string& value::get_chars() const {
  static const std::string empty;
  if (auto* s = std::get_if<str>(&data_))
    return s->text;
  if (auto* e = std::get_if<err>(&data_))
    return e->text;
  return empty;
}

const value::bytes_type& value::get_bytes() const {
  static const bytes_type empty;
  if (auto* b = std::get_if<bytes_type>(&data_))
    return *b;
  return empty;
}

om::iasset* value::get_asset() const {
  if (auto* c = std::get_if<counted>(&data_))
    return c->ptr;
  return nullptr;
}

int value::length() const {
  if (auto* a = std::get_if<array_type>(&data_))
    return static_cast<int>(a->size());
  if (auto* m = std::get_if<map_type>(&data_))
    return static_cast<int>(m->size());
  if (auto* b = std::get_if<bytes_type>(&data_))
    return static_cast<int>(b->size());
  return 0;
}

value value::get_item(int index) const {
  if (auto* a = std::get_if<array_type>(&data_);
      a && index >= 0 && static_cast<size_t>(index) < a->size())
    return (*a)[index];
  return value();
}

value value::get_item(std::string_view key) const {
  if (auto* m = std::get_if<map_type>(&data_)) {
    for (const auto& [k, v] : *m) {
      if (k == key)
        return v;
    }
  }
  return value();
}

// Negative indexes, and kinds other than undefined or array, are ignored. Index 3 into an empty
// array resizes it to 4, leaving items 0 to 2 undefined.
void value::set_item(int index, value v) {
  if (index < 0)
    return;
  if (is_undefined())
    data_ = array_type();
  if (auto* a = std::get_if<array_type>(&data_)) {
    if (static_cast<size_t>(index) >= a->size())
      a->resize(index + 1);
    (*a)[index] = std::move(v);
  }
}

// An existing key is overwritten in place and a new one goes last, keeping keys unique and in
// insertion order.
void value::set_item(std::string_view key, value v) {
  if (is_undefined())
    data_ = map_type();
  if (auto* m = std::get_if<map_type>(&data_)) {
    for (auto& [k, old] : *m) {
      if (k == key) {
        old = std::move(v);
        return;
      }
    }
    m->emplace_back(std::string(key), std::move(v));
  }
}

void value::append(value v) {
  if (is_undefined())
    data_ = array_type();
  if (auto* a = std::get_if<array_type>(&data_))
    a->push_back(std::move(v));
}

const value::array_type& value::items() const {
  static const array_type empty;
  if (auto* a = std::get_if<array_type>(&data_))
    return *a;
  return empty;
}

const value::map_type& value::entries() const {
  static const map_type empty;
  if (auto* m = std::get_if<map_type>(&data_))
    return *m;
  return empty;
}

// Different kinds never match, so value(1) != value(1.0); assets match by pointer, containers item
// by item, and a NaN never equals itself.
bool value::operator==(const value& other) const {
  return data_ == other.data_;
}

}  // namespace sciter
