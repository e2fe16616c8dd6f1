// Values carried by socket.io events: JSON-like trees of shared, typed nodes.
#ifndef SIO_SIO_MESSAGE_H_
#define SIO_SIO_MESSAGE_H_

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sio {

// Base of every value node. Each node's kind is fixed at construction, and nodes are made only
// through the subclasses' create(), so they always live in a shared_ptr. Copying is deleted, so
// sharing a node means sharing the pointer.
class message {
 public:
  // The kind a node reports; get_flag is the way to tell which accessor holds real data.
  enum flag {
    flag_integer,
    flag_double,
    flag_string,
    flag_binary,
    flag_array,
    flag_object,
    flag_boolean,
    flag_null,
  };

  using ptr = std::shared_ptr<message>;
  class list;

  virtual ~message() = default;
  message(const message&) = delete;
  message& operator=(const message&) = delete;

  flag get_flag() const { return flag_; }

  // Each accessor answers for its own kind; for any other kind it gives an empty value
  // (0, false, empty text or container), so a value of the wrong kind never crashes.
  virtual int64_t get_int() const { return 0; }
  // int_message overrides this too, so an integer also reads as a double.
  virtual double get_double() const { return 0; }
  virtual bool get_bool() const { return false; }
  virtual const std::string& get_string() const;
  virtual const std::shared_ptr<const std::string>& get_binary() const;
  virtual const std::vector<ptr>& get_vector() const;
  // Writable only for arrays; other kinds hand out a per-thread scratch vector that is cleared at
  // the next call.
  virtual std::vector<ptr>& get_vector();
  virtual const std::map<std::string, ptr>& get_map() const;
  // Writable only for objects; other kinds hand out a per-thread scratch map that is cleared at
  // the next call.
  virtual std::map<std::string, ptr>& get_map();

 protected:
  // Only subclasses set the kind.
  explicit message(flag f) : flag_(f) {}

 private:
  const flag flag_;
};

class null_message : public message {
 public:
  static ptr create() { return ptr(new null_message()); }

 private:
  null_message() : message(flag_null) {}
};

class bool_message : public message {
 public:
  static ptr create(bool v) { return ptr(new bool_message(v)); }
  bool get_bool() const override { return value_; }

 private:
  explicit bool_message(bool v) : message(flag_boolean), value_(v) {}
  bool value_;
};

class int_message : public message {
 public:
  static ptr create(int64_t v) { return ptr(new int_message(v)); }
  int64_t get_int() const override { return value_; }
  // Exact only up to 2^53 in magnitude: 9007199254740993 reads back as 9007199254740992.
  double get_double() const override { return static_cast<double>(value_); }

 private:
  explicit int_message(int64_t v) : message(flag_integer), value_(v) {}
  int64_t value_;
};

class double_message : public message {
 public:
  static ptr create(double v) { return ptr(new double_message(v)); }
  double get_double() const override { return value_; }

 private:
  explicit double_message(double v) : message(flag_double), value_(v) {}
  double value_;
};

class string_message : public message {
 public:
  static ptr create(std::string v) { return ptr(new string_message(std::move(v))); }
  const std::string& get_string() const override { return value_; }

 private:
  explicit string_message(std::string v) : message(flag_string), value_(std::move(v)) {}
  std::string value_;
};

class binary_message : public message {
 public:
  static ptr create(std::shared_ptr<const std::string> v) {
    return ptr(new binary_message(std::move(v)));
  }
  const std::shared_ptr<const std::string>& get_binary() const override { return value_; }

 private:
  // A null pointer becomes an empty string, so get_binary never returns null for this kind.
  explicit binary_message(std::shared_ptr<const std::string> v)
      : message(flag_binary), value_(v ? std::move(v) : std::make_shared<const std::string>()) {}
  std::shared_ptr<const std::string> value_;
};

class array_message : public message {
 public:
  static ptr create() { return ptr(new array_message()); }
  const std::vector<ptr>& get_vector() const override { return values_; }
  std::vector<ptr>& get_vector() override { return values_; }

  void push(ptr v);
  // push(nullptr) adds a null value, and push(text) adds a string node.
  void push(std::nullptr_t) { push(ptr()); }
  void push(std::string text) { push(string_message::create(std::move(text))); }

 private:
  array_message() : message(flag_array) {}
  std::vector<ptr> values_;
};

class object_message : public message {
 public:
  static ptr create() { return ptr(new object_message()); }
  const std::map<std::string, ptr>& get_map() const override { return values_; }
  std::map<std::string, ptr>& get_map() override { return values_; }

  // Replaces a member of the same key.
  void insert(const std::string& key, ptr v);
  void insert(const std::string& key, std::nullptr_t) { insert(key, ptr()); }
  void insert(const std::string& key, std::string text) {
    insert(key, string_message::create(std::move(text)));
  }
  // Tells a stored null value apart from an absent key; at gives nullptr only for a missing key,
  // and a stored null as a null_message node.
  bool has(const std::string& key) const { return values_.count(key) != 0; }
  // The member, or nullptr when there is none.
  ptr at(const std::string& key) const;

 private:
  object_message() : message(flag_object) {}
  std::map<std::string, ptr> values_;
};

// The arguments of one event (or of an acknowledgement), in order.
class message::list {
 public:
  list() = default;
  // Makes an empty list, not a list holding one null value, unlike push(nullptr).
  list(std::nullptr_t) {}
  // A null ptr goes through push, so it becomes one null value.
  list(ptr v) { push(std::move(v)); }
  list(std::string text) { push(std::move(text)); }
  // A null C string becomes an empty string value.
  list(const char* text) { push(std::string(text ? text : "")); }
  list(std::initializer_list<ptr> values);

  // A null pointer is carried as a null value.
  void push(ptr v) { values_.push_back(v ? std::move(v) : null_message::create()); }
  void push(std::nullptr_t) { push(ptr()); }
  void push(std::string text) { push(string_message::create(std::move(text))); }
  void insert(size_t pos, ptr v);

  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  // The value at |i|, or nullptr past the end.
  ptr at(size_t i) const { return i < values_.size() ? values_[i] : nullptr; }
  // Returns the pointer by value, so list[i] cannot be assigned to.
  ptr operator[](size_t i) const { return at(i); }
  const std::vector<ptr>& values() const { return values_; }

  // A new array holding the same values.
  ptr to_array_message() const;

 private:
  std::vector<ptr> values_;
};

}  // namespace sio

#endif  // SIO_SIO_MESSAGE_H_
