// Native objects that scripts see: counted assets described by a passport.
#ifndef PLATFORM_ENGINE_SCITER_OM_H_
#define PLATFORM_ENGINE_SCITER_OM_H_

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/engine/sciter_value.h"

namespace sciter::om {

class iasset;

// What a script sees of an asset: its class name, methods, properties and,
// optionally, item access by key (`obj[key]`). Methods get exactly `arity`
// arguments: the ones the script left out are undefined, extra ones are dropped
// (an arity below 0 passes all of them).
struct passport_t {
  using method_fn = std::function<value(iasset& self, const std::vector<value>& argv)>;
  using getter_fn = std::function<value(iasset& self)>;
  using setter_fn = std::function<void(iasset& self, const value& v)>;
  // nullopt: the key is not handled, the script sees undefined.
  using item_fn = std::function<std::optional<value>(iasset& self, const value& key)>;

  struct method {
    std::string name;
    int arity = 0;
    method_fn call;
  };
  struct property {
    std::string name;
    getter_fn get;
    setter_fn set;  // empty: read-only
  };

  std::string name;
  std::vector<method> methods;
  std::vector<property> properties;
  item_fn item;

  const method* find_method(std::string_view n) const;
  const property* find_property(std::string_view n) const;
};

class iasset {
 public:
  virtual long asset_add_ref() = 0;
  virtual long asset_release() = 0;
  // Another interface of this object by name (for example "video_destination").
  virtual bool asset_get_interface(const char* name, void** out) { return false; }
  // Null: the object has nothing a script can call.
  virtual const passport_t* asset_get_passport() const { return nullptr; }

 protected:
  virtual ~iasset() = default;
};

// Aborts the process: releasing an asset whose count is already 0 breaks an
// invariant of its owner.
[[noreturn]] void fatal_over_release(const char* class_name);

// The reference count for class C. Created with count 0: the first holder (a
// value, an hasset) takes the first reference; the last release deletes it.
template <class C>
class asset : public iasset {
 public:
  long asset_add_ref() override { return ref_count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  long asset_release() override {
    long before = ref_count_.fetch_sub(1, std::memory_order_acq_rel);
    if (before <= 0)
      fatal_over_release(typeid(C).name());
    if (before == 1)
      asset_finalize();
    return before - 1;
  }
  long asset_ref_count() const { return ref_count_.load(std::memory_order_acquire); }

 protected:
  virtual void asset_finalize() { delete this; }

 private:
  std::atomic<long> ref_count_{0};
};

// A counted pointer to an asset.
template <class T>
class hasset {
 public:
  hasset() = default;
  hasset(T* p) : p_(p) {
    if (p_)
      p_->asset_add_ref();
  }
  hasset(const hasset& o) : hasset(o.p_) {}
  hasset(hasset&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  hasset& operator=(hasset o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~hasset() {
    if (p_)
      p_->asset_release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { hasset().swap(*this); }
  void swap(hasset& o) noexcept { std::swap(p_, o.p_); }

 private:
  T* p_ = nullptr;
};

// Conversions of method arguments and results, as the engine does them.
template <class T>
struct convert;
template <>
struct convert<value> {
  static value from(const value& v) { return v; }
  static value to(value v) { return v; }
};
template <>
struct convert<std::string> {
  static std::string from(const value& v) { return v.to_string(); }
  static value to(std::string s) { return value(std::move(s)); }
};
template <>
struct convert<std::u16string> {
  static std::u16string from(const value& v) { return v.to_u16string(); }
  static value to(const std::u16string& s) { return value(s); }
};
template <>
struct convert<int> {
  static int from(const value& v) { return v.to_int(); }
  static value to(int i) { return value(i); }
};
template <>
struct convert<bool> {
  // An integer as above, false when 0: so the script's true and 1 both count.
  static bool from(const value& v) { return v.to_int() != 0; }
  static value to(bool b) { return value(b); }
};
template <>
struct convert<double> {
  static double from(const value& v) { return v.to_float(); }
  static value to(double d) { return value(d); }
};
template <>
struct convert<value::bytes_type> {
  static value::bytes_type from(const value& v) { return v.get_bytes(); }
  static value to(value::bytes_type b) { return value::make_bytes(std::move(b)); }
};

// Builds the passport of class C from its member functions:
//   static const passport_t p = passport_builder<C>("DB")
//       .method("exec", &C::exec).method("close", &C::close)
//       .property("version", &C::get_version).build();
// Argument types: value, std::string, std::u16string, int, bool, double, bytes.
// Result types: the same, or void (undefined).
template <class C>
class passport_builder {
 public:
  explicit passport_builder(std::string name) { p_.name = std::move(name); }

  template <class R, class... A>
  passport_builder& method(std::string name, R (C::*fn)(A...)) {
    p_.methods.push_back({std::move(name), static_cast<int>(sizeof...(A)),
                          [fn](iasset& self, const std::vector<value>& argv) {
                            return invoke(static_cast<C&>(self), fn, argv,
                                          std::index_sequence_for<A...>{});
                          }});
    return *this;
  }
  template <class R, class... A>
  passport_builder& method(std::string name, R (C::*fn)(A...) const) {
    p_.methods.push_back({std::move(name), static_cast<int>(sizeof...(A)),
                          [fn](iasset& self, const std::vector<value>& argv) {
                            return invoke(static_cast<const C&>(self), fn, argv,
                                          std::index_sequence_for<A...>{});
                          }});
    return *this;
  }
  // Every argument the script passed, none padded.
  passport_builder& method_raw(std::string name, value (C::*fn)(const std::vector<value>&)) {
    p_.methods.push_back({std::move(name), -1, [fn](iasset& self, const std::vector<value>& argv) {
                            return (static_cast<C&>(self).*fn)(argv);
                          }});
    return *this;
  }
  // A read-only property.
  template <class R>
  passport_builder& property(std::string name, R (C::*get)() const) {
    p_.properties.push_back({std::move(name),
                             [get](iasset& self) {
                               return convert<std::decay_t<R>>::to(
                                   (static_cast<const C&>(self).*get)());
                             },
                             nullptr});
    return *this;
  }
  template <class R, class A>
  passport_builder& property(std::string name, R (C::*get)() const, void (C::*set)(A)) {
    property(name, get);
    p_.properties.back().set = [set](iasset& self, const value& v) {
      (static_cast<C&>(self).*set)(convert<std::decay_t<A>>::from(v));
    };
    return *this;
  }
  passport_builder& items(std::optional<value> (C::*fn)(const value& key)) {
    p_.item = [fn](iasset& self, const value& key) { return (static_cast<C&>(self).*fn)(key); };
    return *this;
  }
  passport_t build() { return std::move(p_); }

 private:
  template <class Self, class F, size_t... I>
  static value invoke(Self& self, F fn, const std::vector<value>& argv, std::index_sequence<I...>) {
    using traits = fn_traits<F>;
    auto arg = [&argv](size_t i) -> const value& {
      static const value undefined;
      return i < argv.size() ? argv[i] : undefined;
    };
    if constexpr (std::is_void_v<typename traits::result>) {
      (self.*
       fn)(convert<std::decay_t<std::tuple_element_t<I, typename traits::args>>>::from(arg(I))...);
      return value();
    } else {
      return convert<std::decay_t<typename traits::result>>::to((self.*fn)(
          convert<std::decay_t<std::tuple_element_t<I, typename traits::args>>>::from(arg(I))...));
    }
  }
  template <class F>
  struct fn_traits;
  template <class R, class... A>
  struct fn_traits<R (C::*)(A...)> {
    using result = R;
    using args = std::tuple<A...>;
  };
  template <class R, class... A>
  struct fn_traits<R (C::*)(A...) const> {
    using result = R;
    using args = std::tuple<A...>;
  };

  passport_t p_;
};

}  // namespace sciter::om

#endif  // PLATFORM_ENGINE_SCITER_OM_H_
