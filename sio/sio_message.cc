/*
 * Holds the out-of-line parts of the message values: the shared empty values that accessors of the
 * wrong kind return, and the container operations that store a null value in place of a null
 * pointer.
 */
#include "sio/sio_message.h"

namespace sio {

namespace {
// The empty values that accessors of another kind hand out.
const std::string& EmptyString() {
  // Allocated once and never freed, so the returned reference stays valid even during static
  // destruction.
  static const std::string* s = new std::string();
  return *s;
}
}  // namespace

const std::string& message::get_string() const {
  return EmptyString();
}

const std::shared_ptr<const std::string>& message::get_binary() const {
  // A non-null pointer to an empty string, so callers can dereference the result for any kind.
  static const auto* empty =
      new std::shared_ptr<const std::string>(std::make_shared<const std::string>());
  return *empty;
}

const std::vector<message::ptr>& message::get_vector() const {
  static const auto* empty = new std::vector<ptr>();
  return *empty;
}

std::vector<message::ptr>& message::get_vector() {
  // Not an array: a scratch container, so that writing to it changes nothing shared.
  thread_local std::vector<ptr> scratch;
  // Cleared on each call, so anything written through one call is gone at the next call on the
  // same thread.
  scratch.clear();
  return scratch;
}

const std::map<std::string, message::ptr>& message::get_map() const {
  static const auto* empty = new std::map<std::string, ptr>();
  return *empty;
}

std::map<std::string, message::ptr>& message::get_map() {
  thread_local std::map<std::string, ptr> scratch;
  scratch.clear();
  return scratch;
}

void array_message::push(ptr v) {
  values_.push_back(v ? std::move(v) : null_message::create());
}

void object_message::insert(const std::string& key, ptr v) {
  values_[key] = v ? std::move(v) : null_message::create();
}

message::ptr object_message::at(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : it->second;
}

message::list::list(std::initializer_list<ptr> values) {
  for (const ptr& v : values)
    push(v);
}

void message::list::insert(size_t pos, ptr v) {
  // A position past the end appends: in a list of 2, insert(5, v) puts v at index 2.
  if (pos > values_.size())
    pos = values_.size();
  values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(pos),
                 v ? std::move(v) : null_message::create());
}

// The array holds the same nodes as the list, not copies, so a change inside a node shows in both.
message::ptr message::list::to_array_message() const {
  ptr array = array_message::create();
  for (const ptr& v : values_)
    static_cast<array_message*>(array.get())->push(v);
  return array;
}

}  // namespace sio
