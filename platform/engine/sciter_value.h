// Script values of the UI engine: what native code passes to scripts and gets back.
#ifndef PLATFORM_ENGINE_SCITER_VALUE_H_
#define PLATFORM_ENGINE_SCITER_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sciter {

namespace om {
class iasset;
}

// UTF-8 <-> UTF-16. Malformed input becomes U+FFFD; nothing is dropped silently.
std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);

// One script value. Copies are deep, so a value can be built on one thread and
// read on another while the first waits; an asset is shared by reference count.
class value {
 public:
  enum class kind : uint8_t {
    undefined,
    null,
    boolean,
    integer,   // 32-bit signed
    floating,  // double
    string,    // UTF-8 inside
    array,
    map,  // string keys, in insertion order (as script objects keep them)
    bytes,
    error,  // the engine's error value: a text that the script sees thrown
    asset,  // a native object (om::iasset), counted
  };
  using array_type = std::vector<value>;
  using map_type = std::vector<std::pair<std::string, value>>;
  using bytes_type = std::vector<uint8_t>;

  value() = default;
  value(bool b) : data_(b) {}
  value(int i) : data_(i) {}
  value(double d) : data_(d) {}
  value(const char* utf8) : data_(str{utf8 ? utf8 : ""}) {}
  value(std::string_view utf8) : data_(str{std::string(utf8)}) {}
  value(std::string utf8) : data_(str{std::move(utf8)}) {}
  value(const std::u16string& utf16) : data_(str{utf16_to_utf8(utf16)}) {}
  value(const char16_t* utf16) : value(std::u16string(utf16 ? utf16 : u"")) {}
  // Any other pointer would silently turn into a bool.
  template <typename T>
  value(T*) = delete;

  value(const value& other);
  value(value&& other) noexcept;
  value& operator=(const value& other);
  value& operator=(value&& other) noexcept;
  ~value();

  static value null();
  static value make_error(std::string_view text);
  static value make_bytes(const void* data, size_t size);
  static value make_bytes(bytes_type bytes);
  static value make_array(array_type items = {});
  static value make_map(map_type entries = {});
  // The value takes a reference of its own on the asset (null gives undefined).
  static value wrap_asset(om::iasset* asset);

  kind type() const { return static_cast<kind>(data_.index()); }
  bool is_undefined() const { return type() == kind::undefined; }
  bool is_null() const { return type() == kind::null; }
  bool is_bool() const { return type() == kind::boolean; }
  bool is_int() const { return type() == kind::integer; }
  bool is_float() const { return type() == kind::floating; }
  bool is_number() const { return is_int() || is_float(); }
  bool is_string() const { return type() == kind::string; }
  bool is_array() const { return type() == kind::array; }
  bool is_map() const { return type() == kind::map; }
  bool is_bytes() const { return type() == kind::bytes; }
  bool is_error_string() const { return type() == kind::error; }
  bool is_asset() const { return type() == kind::asset; }

  // The engine's plain conversions. An integer is read from an integer or a
  // boolean; anything else gives `def`.
  int to_int(int def = 0) const;
  // From a float or an integer; `def` otherwise.
  double to_float(double def = 0.0) const;
  // A boolean, or an integer other than 0; `def` for anything else.
  bool to_bool(bool def = false) const;
  // The plain text form: a string or an error text as it is, a number in
  // decimal, true/false, an array's items joined by ",", a map as JSON-like
  // text; undefined, null and bytes give "".
  std::string to_string() const;
  std::u16string to_u16string() const { return utf8_to_utf16(to_string()); }
  // The text of a string or error value; empty for every other kind.
  const std::string& get_chars() const;
  // The bytes of a bytes value; empty for every other kind.
  const bytes_type& get_bytes() const;
  // The asset of an asset value (no reference taken), else null.
  om::iasset* get_asset() const;

  // Items of an array, entries of a map, bytes of a bytes value; 0 otherwise.
  int length() const;
  // Undefined when out of range or not an array.
  value get_item(int index) const;
  // Undefined when missing or not a map.
  value get_item(std::string_view key) const;
  // Turns an undefined value into an array; grows it with undefined items.
  void set_item(int index, value v);
  // Turns an undefined value into a map; replaces an existing key in place.
  void set_item(std::string_view key, value v);
  // Turns an undefined value into an array.
  void append(value v);
  const array_type& items() const;
  const map_type& entries() const;

  bool operator==(const value& other) const;
  bool operator!=(const value& other) const { return !(*this == other); }

 private:
  struct null_t {
    bool operator==(const null_t&) const { return true; }
  };
  struct str {
    std::string text;
    bool operator==(const str&) const = default;
  };
  struct err {
    std::string text;
    bool operator==(const err&) const = default;
  };
  struct counted {
    om::iasset* ptr = nullptr;
    bool operator==(const counted& o) const { return ptr == o.ptr; }
  };
  using storage = std::variant<std::monostate,
                               null_t,
                               bool,
                               int,
                               double,
                               str,
                               array_type,
                               map_type,
                               bytes_type,
                               err,
                               counted>;
  void add_ref();
  void release();

  storage data_;
};

}  // namespace sciter

#endif  // PLATFORM_ENGINE_SCITER_VALUE_H_
