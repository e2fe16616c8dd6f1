/*
 * Exercises the engine's value type and its asset object model with no window or display. The
 * value tests cover conversion of each kind of value to int, bool and text, UTF-8 and UTF-16
 * conversion of malformed bytes, sparse arrays and insertion-ordered maps. The asset tests share
 * one Counter class whose passport lists its methods, properties and item lookup. They check
 * reference counting through values and handles, and that calls through the passport convert, pad
 * and drop arguments.
 */
#include <gtest/gtest.h>

#include "platform/engine/sciter_om.h"
#include "platform/engine/sciter_value.h"

namespace sciter {
namespace {

// Only bools and ints give a non-zero int: 2.5 and 3.0 both give 0, and the text "12" is not
// parsed as a number.
TEST(EngineValue, PlainConversions) {
  struct Case {
    value v;
    int as_int;
    bool as_bool;
    std::string as_text;
  };
  const Case cases[] = {
      {value(), 0, false, ""},
      {value::null(), 0, false, ""},
      {value(true), 1, true, "true"},
      {value(false), 0, false, "false"},
      {value(42), 42, true, "42"},
      {value(-7), -7, true, "-7"},
      {value(2.5), 0, false, "2.5"},
      {value(3.0), 0, false, "3"},
      {value("12"), 0, false, "12"},
      {value(u"\u4e2d\u6587"), 0, false, "\xe4\xb8\xad\xe6\x96\x87"},
      {value::make_error("boom"), 0, false, "boom"},
      {value::make_bytes("ab", 2), 0, false, ""},
      {value::make_array({value(1), value("x"), value()}), 0, false, "1,x,"},
  };
  for (const auto& c : cases) {
    // Undefined, null and bytes all expect empty text, so those three cases share one trace label.
    SCOPED_TRACE(c.as_text);
    EXPECT_EQ(c.v.to_int(), c.as_int);
    EXPECT_EQ(c.v.to_bool(), c.as_bool);
    EXPECT_EQ(c.v.to_string(), c.as_text);
  }
  // The argument is what to_int returns when the value holds no int.
  EXPECT_EQ(value().to_int(-1), -1);
  EXPECT_EQ(value(7).to_float(), 7.0);
}

TEST(EngineValue, Utf16RoundTripAndMalformedInput) {
  const std::string text = "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";  // a, e-acute, CJK, emoji
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)), text);
  // Five units: a, e-acute and the CJK character take one each, and the emoji takes a surrogate
  // pair, so 1 + 1 + 1 + 2.
  EXPECT_EQ(utf8_to_utf16(text).size(), 5u);
  // Truncated, overlong, surrogate-encoding and stray continuation bytes.
  EXPECT_EQ(utf8_to_utf16("\xe4\xb8"), u"\uFFFD\uFFFD");
  EXPECT_EQ(utf8_to_utf16("\xc0\xaf"), u"\uFFFD\uFFFD");
  // An encoded surrogate gives one replacement per byte, and decoding picks up again at the plain
  // "x" after it.
  EXPECT_EQ(utf8_to_utf16("\xed\xa0\x80x"), u"\uFFFD\uFFFD\uFFFDx");
  EXPECT_EQ(utf8_to_utf16("\x80"), u"\uFFFD");
  // A lone high surrogate becomes U+FFFD, written as its three UTF-8 bytes.
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, u'\xD800')), "\xef\xbf\xbd");
}

TEST(EngineValue, ArraysAndMaps) {
  value a;
  a.append(1);
  // Setting index 3 on a one-element array grows it to length 4, and indexes 1 and 2 read back as
  // undefined.
  a.set_item(3, "four");
  EXPECT_TRUE(a.is_array());
  EXPECT_EQ(a.length(), 4);
  EXPECT_TRUE(a.get_item(1).is_undefined());
  EXPECT_EQ(a.get_item(3), value("four"));
  EXPECT_TRUE(a.get_item(-1).is_undefined());
  EXPECT_TRUE(a.get_item(9).is_undefined());

  value m;
  m.set_item("b", 1);
  m.set_item("a", 2);
  // Setting "b" again replaces its value but keeps its first place, so the map's text lists b
  // before a.
  m.set_item("b", 3);
  ASSERT_EQ(m.length(), 2);
  EXPECT_EQ(m.entries()[0].first, "b");  // insertion order kept, replaced in place
  EXPECT_EQ(m.get_item("b"), value(3));
  EXPECT_EQ(m.to_string(), "{\"b\":3,\"a\":2}");

  // Copies are deep.
  value copy = m;
  copy.set_item("a", 9);
  EXPECT_EQ(m.get_item("a"), value(2));
}

// Each destructor run adds one to the caller's counter, so a test can see the moment the last
// reference goes.
class Counter : public om::asset<Counter> {
 public:
  explicit Counter(int* deleted) : deleted_(deleted) {}
  ~Counter() override { ++*deleted_; }

  int add(int a, int b) { return a + b; }
  std::string join(std::string a, value b) {
    return a + "|" + (b.is_undefined() ? "undefined" : b.to_string());
  }
  void poke() { ++pokes; }
  bool flag(bool on) const { return on; }
  std::string get_name() const { return name_; }
  void set_name(std::string n) { name_ = std::move(n); }
  std::optional<value> item(const value& key) {
    if (key.is_int())
      return value(key.to_int() * 10);
    return std::nullopt;
  }
  const om::passport_t* asset_get_passport() const override {
    // Built once and shared by every Counter. "ro" has a getter and no setter, so its set stays
    // empty.
    static const om::passport_t p = om::passport_builder<Counter>("Counter")
                                        .method("add", &Counter::add)
                                        .method("join", &Counter::join)
                                        .method("poke", &Counter::poke)
                                        .method("flag", &Counter::flag)
                                        .property("name", &Counter::get_name, &Counter::set_name)
                                        .property("ro", &Counter::get_name)
                                        .items(&Counter::item)
                                        .build();
    return &p;
  }

  int pokes = 0;

 private:
  int* deleted_;
  std::string name_;
};

TEST(EngineAsset, ValuesCountReferences) {
  int deleted = 0;
  auto* c = new Counter(&deleted);
  {
    // Counts go 1 after wrapping, 2 after the copy, still 2 after the move, and 3 with the handle.
    // All three are released at the closing brace, which deletes the Counter exactly once.
    value v = value::wrap_asset(c);
    EXPECT_EQ(c->asset_ref_count(), 1);
    value w = v;
    EXPECT_EQ(c->asset_ref_count(), 2);
    value moved = std::move(w);
    EXPECT_EQ(c->asset_ref_count(), 2);
    EXPECT_EQ(moved.get_asset(), c);
    om::hasset<Counter> h(c);
    EXPECT_EQ(c->asset_ref_count(), 3);
  }
  EXPECT_EQ(deleted, 1);
  EXPECT_TRUE(value::wrap_asset(nullptr).is_undefined());
}

TEST(EngineAsset, OverReleaseIsFatal) {
  int deleted = 0;
  Counter* c = new Counter(&deleted);
  // A Counter that was never wrapped has a count of 0. The release runs in the death-test child
  // process, so the parent's object is untouched.
  EXPECT_DEATH(c->asset_release(), "released below zero");
  delete c;  // never counted: deleted by hand here only
}

TEST(EngineAsset, PassportConvertsAndPadsArguments) {
  int deleted = 0;
  om::hasset<Counter> c(new Counter(&deleted));
  const om::passport_t* p = c->asset_get_passport();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->name, "Counter");
  auto call = [&](const char* name, std::vector<value> argv) {
    const auto* m = p->find_method(name);
    EXPECT_NE(m, nullptr) << name;
    return m->call(*c, argv);
  };
  EXPECT_EQ(p->find_method("add")->arity, 2);
  EXPECT_EQ(call("add", {value(2), value(3)}), value(5));
  EXPECT_EQ(call("add", {value(2)}), value(2));                        // omitted: 0
  EXPECT_EQ(call("add", {value("x"), value(true)}), value(1));         // text: 0, true: 1
  EXPECT_EQ(call("add", {value(1), value(1), value(100)}), value(2));  // extra dropped
  EXPECT_EQ(call("join", {value(5)}), value("5|undefined"));
  EXPECT_TRUE(call("poke", {}).is_undefined());
  EXPECT_EQ(c->pokes, 1);
  // The int 2 converts to true. In the next call the missing argument is padded to false.
  EXPECT_EQ(call("flag", {value(2)}), value(true));
  EXPECT_EQ(call("flag", {}), value(false));
  EXPECT_EQ(p->find_method("missing"), nullptr);

  const auto* name = p->find_property("name");
  ASSERT_NE(name, nullptr);
  // A number set into a text property is stored as its text, "12".
  name->set(*c, value(12));
  EXPECT_EQ(name->get(*c), value("12"));
  EXPECT_FALSE(p->find_property("ro")->set);

  EXPECT_EQ(p->item(*c, value(4)), value(40));
  EXPECT_FALSE(p->item(*c, value("id")).has_value());
  // This releases the only reference, so the Counter is deleted here.
  c.reset();
  EXPECT_EQ(deleted, 1);
}

}  // namespace
}  // namespace sciter
