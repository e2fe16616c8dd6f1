/*
 * Turns Engine.IO frames and socket.io packets to and from text and message trees. FromJson drives
 * rapidjson's iterative reader into a TreeBuilder that builds nodes without recursion and caps the
 * depth and the value count. ToJson walks a tree back out under the same depth cap, and refuses
 * binary nodes and invalid UTF-8. DecodeEngine splits off the one-character frame type, DecodeOpen
 * checks the handshake object, and DecodeSocket parses the namespace, the acknowledgement id and
 * the payload, then checks the payload's shape for each packet type. EncodeSocket and
 * EncodeEventFrame go the other way, and DecodeReceivedFrame runs a received frame through all of
 * them and checks that re-encoding reproduces it.
 */
#include "sio/sio_packet.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "rapidjson/memorystream.h"
#include "rapidjson/reader.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace sio::packet {

namespace {

// Longest excerpt of a bad frame that goes to the log.
constexpr size_t kLogExcerpt = 64;
// An acknowledgement id has at most this many digits (well inside int64).
constexpr size_t kMaxIdDigits = 15;

// Makes a log-safe excerpt: each byte outside printable ASCII becomes '?', and text past 64 bytes
// is cut off with "...". A 70-byte frame logs as its first 64 bytes plus "...".
std::string Excerpt(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, kLogExcerpt))
    out += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (text.size() > kLogExcerpt)
    out += "...";
  return out;
}

// The reader turns an escaped lone low surrogate ("\udc00") into the bytes ED B0..BF,
// which are no UTF-8 and could never be written back; everything else it lets through is
// valid, so that sequence is the one to look for.
bool HoldsSurrogate(const char* s, size_t n) {
  // Checks each adjacent byte pair: ED followed by A0 or higher is the surrogate range, while ED
  // followed by 80..9F is an ordinary character and passes.
  for (size_t i = 0; i + 1 < n; ++i) {
    if (static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0)
      return true;
  }
  return false;
}

// Builds a message tree from parser events, without recursion, refusing deep nesting.
class TreeBuilder {
 public:
  // Stays empty until the parse has produced a top-level value; the value is moved out, so a
  // second call gives nullptr.
  message::ptr TakeRoot() { return std::move(root_); }

  bool Null() { return Add(null_message::create()); }
  bool Bool(bool b) { return Add(bool_message::create(b)); }
  // Numbers come as their text (rapidjson's own conversion is inexact by default and
  // misreads zeros with exponents when exact): integers that fit int64 stay integers,
  // everything else is the nearest double; a number beyond the doubles fails the parse.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  // For example, "42" stays an integer. "-0" and "1e2" go to strtod as -0.0 and 100.0.
  // "9223372036854775808" overflows int64 in from_chars, so it becomes a double as well.
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    const std::string text(s, n);
    const bool integral = text.find_first_of(".eE") == std::string::npos && text != "-0";
    if (integral) {
      int64_t i = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
      if (ec == std::errc() && end == text.data() + text.size())
        return Add(int_message::create(i));
    }
    // A C locale made once, so the decimal point is always '.' whatever locale the process has
    // set.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    errno = 0;
    const double d = strtod_l(text.c_str(), &end, c_locale);
    // The whole text must be consumed. An overflow to infinity such as "1e400" is refused, while
    // an underflow such as "1e-400" keeps its tiny or zero result.
    if (end != text.c_str() + text.size() || (errno == ERANGE && std::isinf(d)))
      return false;
    return Add(double_message::create(d));
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (HoldsSurrogate(s, n))
      return Refuse("lone surrogate");
    return Add(string_message::create(std::string(s, n)));
  }
  bool StartObject() { return Open(object_message::create()); }
  // The key is only remembered here: the next value added, whether a scalar or an opening
  // container, is inserted under it before any inner key can overwrite it. For {"a":{"b":1}}, the
  // inner object goes under "a" at StartObject, and then "b" is set for 1.
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (HoldsSurrogate(s, n))
      return Refuse("lone surrogate");
    key_.assign(s, n);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(array_message::create()); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  // Why the builder stopped the reader; empty when it did not.
  const char* refused() const { return refused_; }

 private:
  bool Refuse(const char* why) {
    refused_ = why;
    return false;
  }
  // Counts every value, containers included, against kMaxJsonValues. With no open container the
  // value becomes the root; otherwise it goes into the innermost container, under key_ when that
  // is an object.
  bool Add(message::ptr value) {
    if (++values_ > kMaxJsonValues)
      return Refuse("too many values");
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    message* parent = stack_.back().get();
    if (parent->get_flag() == message::flag_object)
      static_cast<object_message*>(parent)->insert(key_, std::move(value));
    else
      static_cast<array_message*>(parent)->push(std::move(value));
    return true;
  }
  // The depth check comes first, so a container at the limit is refused before it is counted. The
  // container is attached to its parent before it becomes the innermost one, so its own children
  // land inside it.
  bool Open(message::ptr container) {
    if (static_cast<int>(stack_.size()) >= kMaxJsonDepth)
      return Refuse("too deep");
    if (!Add(container))
      return false;
    stack_.push_back(std::move(container));
    return true;
  }
  // The reader only ends containers whose start it reported, so the stack holds one here.
  bool Close() {
    stack_.pop_back();
    return true;
  }

  message::ptr root_;
  std::vector<message::ptr> stack_;
  std::string key_;
  size_t values_ = 0;
  // Non-null, so it can be streamed straight into a log line.
  const char* refused_ = "";
};

using Writer = rapidjson::Writer<rapidjson::StringBuffer,
                                 rapidjson::UTF8<>,
                                 rapidjson::UTF8<>,
                                 rapidjson::CrtAllocator,
                                 rapidjson::kWriteValidateEncodingFlag>;

// |depth| counts the containers around |value|.
bool WriteValue(Writer& writer, const message::ptr& value, int depth) {
  // A missing node is written as null, the same way a null pointer is carried elsewhere.
  if (!value)
    return writer.Null();
  switch (value->get_flag()) {
    case message::flag_integer:
      return writer.Int64(value->get_int());
    case message::flag_double:
      // JSON has no NaN or infinity; JavaScript writes them as null too.
      if (!std::isfinite(value->get_double()))
        return writer.Null();
      return writer.Double(value->get_double());
    case message::flag_string:
      return writer.String(value->get_string().data(),
                           static_cast<rapidjson::SizeType>(value->get_string().size()));
    case message::flag_boolean:
      return writer.Bool(value->get_bool());
    case message::flag_null:
      return writer.Null();
    case message::flag_array:
      // Uses the same depth cap as the reader, so any tree written here can be read back. Because
      // of the validate flag, the writer also returns false for a string that is not valid UTF-8.
      if (depth >= kMaxJsonDepth || !writer.StartArray())
        return false;
      for (const message::ptr& item : value->get_vector()) {
        if (!WriteValue(writer, item, depth + 1))
          return false;
      }
      return writer.EndArray();
    case message::flag_object:
      if (depth >= kMaxJsonDepth || !writer.StartObject())
        return false;
      // Follows map order: object keys come out sorted, not in the order they were read, so equal
      // trees always give equal text.
      for (const auto& [key, item] : value->get_map()) {
        if (!writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size())) ||
            !WriteValue(writer, item, depth + 1)) {
          return false;
        }
      }
      return writer.EndObject();
    // Binary nodes have no JSON form, so the whole write fails.
    case message::flag_binary:
      return false;
  }
  return false;
}

}  // namespace

message::ptr FromJson(std::string_view json) {
  rapidjson::MemoryStream stream(json.data(), json.size());
  rapidjson::Reader reader;
  TreeBuilder builder;
  // The iterative flag keeps the reader off the call stack, encoding validation refuses bad UTF-8,
  // and numbers arrive as text for RawNumber.
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag |
                              rapidjson::kParseValidateEncodingFlag |
                              rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
  if (!result) {
    // refused() names the builder's own reason when the builder was what stopped the reader.
    RTC_LOG(LS_WARNING) << "FromJson"
                        << ", bad json" << (*builder.refused() ? ", " : "") << builder.refused()
                        << ", offset=" << result.Offset();
    return nullptr;
  }
  // A NUL inside the text ends the stream early; what follows it is not JSON.
  if (stream.Tell() < json.size()) {
    RTC_LOG(LS_WARNING) << "FromJson"
                        << ", bad json, offset=" << stream.Tell();
    return nullptr;
  }
  return builder.TakeRoot();
}

std::optional<std::string> ToJson(const message::ptr& value) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  // On failure, the partly written buffer is thrown away.
  if (!WriteValue(writer, value, 0))
    return std::nullopt;
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::optional<EnginePacket> DecodeEngine(std::string_view frame) {
  // The type is the first character itself, '0' to '6', and the rest, possibly empty, is the data.
  // EncodeEngine puts the same character back, so the pair round-trips exactly.
  if (frame.empty() || frame[0] < '0' || frame[0] > '6') {
    RTC_LOG(LS_WARNING) << "DecodeEngine"
                        << ", bad packet type, frame=" << Excerpt(frame);
    return std::nullopt;
  }
  return EnginePacket{static_cast<EngineType>(frame[0]), std::string(frame.substr(1))};
}

std::string EncodeEngine(EngineType type, std::string_view data) {
  std::string frame(1, static_cast<char>(type));
  frame.append(data);
  return frame;
}

std::optional<OpenInfo> DecodeOpen(std::string_view json) {
  message::ptr root = FromJson(json);
  if (!root || root->get_flag() != message::flag_object) {
    RTC_LOG(LS_WARNING) << "DecodeOpen"
                        << ", not an object, data=" << Excerpt(json);
    return std::nullopt;
  }
  const auto& members = root->get_map();
  // Accepts only an integer member between 1 and 86,400,000 milliseconds; a missing, non-integer,
  // zero, negative or larger value fails the whole handshake. Members are never null pointers,
  // because insert stores a null value instead.
  auto read_ms = [&](const char* key, int64_t* out) {
    auto it = members.find(key);
    if (it == members.end() || it->second->get_flag() != message::flag_integer)
      return false;
    *out = it->second->get_int();
    // Up to a day: anything else is no interval a server means.
    return *out > 0 && *out <= 86'400'000;
  };
  OpenInfo info;
  auto sid = members.find("sid");
  if (sid == members.end() || sid->second->get_flag() != message::flag_string ||
      sid->second->get_string().empty() || !read_ms("pingInterval", &info.ping_interval_ms) ||
      !read_ms("pingTimeout", &info.ping_timeout_ms)) {
    RTC_LOG(LS_WARNING) << "DecodeOpen"
                        << ", missing or bad member, data=" << Excerpt(json);
    return std::nullopt;
  }
  info.sid = sid->second->get_string();
  // maxPayload is optional: when it is absent, not an integer or not positive, info keeps its
  // default.
  auto max_payload = members.find("maxPayload");
  if (max_payload != members.end() && max_payload->second->get_flag() == message::flag_integer &&
      max_payload->second->get_int() > 0) {
    info.max_payload = max_payload->second->get_int();
  }
  return info;
}

// Gives the namespace with one leading slash: "" and "/" give "/", "chat" gives "/chat", and
// "/chat" stays as it is.
std::string NormalizeNamespace(std::string_view nsp) {
  if (nsp.empty() || nsp == "/")
    return "/";
  if (nsp[0] == '/')
    return std::string(nsp);
  return "/" + std::string(nsp);
}

std::optional<SocketPacket> DecodeSocket(std::string_view text) {
  auto bad = [&](const char* why) -> std::optional<SocketPacket> {
    RTC_LOG(LS_WARNING) << "DecodeSocket"
                        << ", " << why << ", packet=" << Excerpt(text);
    return std::nullopt;
  };
  if (text.empty() || text[0] < '0' || text[0] > '6')
    return bad("bad packet type");
  SocketPacket packet;
  packet.type = static_cast<SocketType>(text[0]);
  if (packet.type == SocketType::kBinaryEvent || packet.type == SocketType::kBinaryAck)
    return bad("binary packets are not supported");
  size_t pos = 1;

  // A namespace is present only when a '/' directly follows the type. It runs to the first comma;
  // with no comma, the rest of the text is the namespace and there is no id or payload.
  if (pos < text.size() && text[pos] == '/') {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) {
      packet.nsp = std::string(text.substr(pos));
      pos = text.size();
    } else {
      packet.nsp = std::string(text.substr(pos, comma - pos));
      pos = comma + 1;
    }
  }

  // The acknowledgement id is the run of digits that follows. For 2/chat,17["hi"] the namespace is
  // "/chat", the id is 17 and the payload is the array ["hi"].
  size_t digits = 0;
  while (pos + digits < text.size() && text[pos + digits] >= '0' && text[pos + digits] <= '9')
    ++digits;
  if (digits > 0) {
    // Sixteen or more digits are refused before stoll, so stoll never overflows.
    if (digits > kMaxIdDigits)
      return bad("acknowledgement id too long");
    packet.id = std::stoll(std::string(text.substr(pos, digits)));
    pos += digits;
  }

  // Whatever follows must be one complete JSON value; with nothing left, data stays null.
  if (pos < text.size()) {
    packet.data = FromJson(text.substr(pos));
    if (!packet.data)
      return bad("bad payload");
  }

  const message* data = packet.data.get();
  const message::flag kind = data ? data->get_flag() : message::flag_null;
  // Shape rules per type, where a negative id counts as none. Connect takes no id and at most an
  // object. Disconnect takes neither an id nor a payload. connect_error takes an object or a
  // string. An event takes an array whose first item is a string name, with an optional id. An ack
  // takes a required id and an array.
  switch (packet.type) {
    case SocketType::kConnect:
      if (packet.id >= 0 || (data && kind != message::flag_object))
        return bad("bad connect payload");
      break;
    case SocketType::kDisconnect:
      if (packet.id >= 0 || data)
        return bad("bad disconnect payload");
      break;
    case SocketType::kConnectError:
      if (packet.id >= 0 || !data ||
          (kind != message::flag_object && kind != message::flag_string)) {
        return bad("bad connect_error payload");
      }
      break;
    case SocketType::kEvent:
      if (!data || kind != message::flag_array || data->get_vector().empty() ||
          data->get_vector()[0]->get_flag() != message::flag_string) {
        return bad("bad event payload");
      }
      break;
    case SocketType::kAck:
      if (packet.id < 0 || !data || kind != message::flag_array)
        return bad("bad ack payload");
      break;
    // These types were already refused above; they are listed so the switch covers every type.
    case SocketType::kBinaryEvent:
    case SocketType::kBinaryAck:
      break;
  }
  return packet;
}

std::optional<std::string> EncodeSocket(const SocketPacket& packet) {
  // Mirrors DecodeSocket: the type character, then the namespace and a comma unless it is the
  // default, then the id unless it is negative, then the JSON payload. A packet with nsp "chat",
  // id 5 and payload [1] encodes as its type character followed by /chat,5[1].
  std::string text(1, static_cast<char>(packet.type));
  std::string nsp = NormalizeNamespace(packet.nsp);
  if (nsp != "/") {
    text += nsp;
    text += ',';
  }
  if (packet.id >= 0)
    text += std::to_string(packet.id);
  if (packet.data) {
    std::optional<std::string> json = ToJson(packet.data);
    if (!json) {
      RTC_LOG(LS_WARNING) << "EncodeSocket"
                          << ", payload cannot be written as json";
      return std::nullopt;
    }
    text += *json;
  }
  return text;
}

// Succeeds only for an event whose payload is an array led by a string. The name is that string,
// and args is replaced by the remaining items, which are shared, not copied.
bool SplitEvent(const SocketPacket& packet, std::string* name, message::list* args) {
  if (packet.type != SocketType::kEvent || !packet.data ||
      packet.data->get_flag() != message::flag_array) {
    return false;
  }
  const auto& values = packet.data->get_vector();
  if (values.empty() || values[0]->get_flag() != message::flag_string)
    return false;
  *name = values[0]->get_string();
  *args = message::list();
  for (size_t i = 1; i < values.size(); ++i)
    args->push(values[i]);
  return true;
}

// Builds the array [name, args...], where a null argument becomes a null value, and wraps the
// socket text in an Engine.IO message frame. It fails only when the payload cannot be written as
// JSON, for example with a binary argument.
std::optional<std::string> EncodeEventFrame(const std::string& nsp,
                                            const std::string& name,
                                            const message::list& args,
                                            int64_t id) {
  message::ptr array = array_message::create();
  auto* items = static_cast<array_message*>(array.get());
  items->push(string_message::create(name));
  for (const message::ptr& arg : args.values())
    items->push(arg);
  SocketPacket packet;
  packet.type = SocketType::kEvent;
  packet.nsp = nsp;
  packet.id = id;
  packet.data = array;
  std::optional<std::string> text = EncodeSocket(packet);
  if (!text)
    return std::nullopt;
  return EncodeEngine(EngineType::kMessage, *text);
}

// Returns whether the bytes decode as a frame. For every frame that decodes, it also asserts,
// through RTC_CHECK ending the process on a mismatch, that re-encoding reproduces the frame and
// the packet: the same type, the normalized namespace, the id, whether there is a payload, and the
// JSON text.
bool DecodeReceivedFrame(const uint8_t* data, size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  std::optional<EnginePacket> engine = DecodeEngine(frame);
  if (!engine)
    return false;
  // Compared byte for byte, because the engine layer only splits off the first character.
  RTC_CHECK(EncodeEngine(engine->type, engine->data) == frame);
  if (engine->type == EngineType::kOpen)
    return DecodeOpen(engine->data).has_value();
  if (engine->type != EngineType::kMessage)
    return true;
  std::optional<SocketPacket> packet = DecodeSocket(engine->data);
  if (!packet)
    return false;
  std::optional<std::string> json;
  if (packet->data) {
    json = ToJson(packet->data);
    RTC_CHECK(json) << "a decoded payload could not be written";
  }
  std::optional<std::string> text = EncodeSocket(*packet);
  RTC_CHECK(text) << "a decoded packet could not be encoded";
  std::optional<SocketPacket> again = DecodeSocket(*text);
  RTC_CHECK(again) << "an encoded packet did not decode, packet=" << *text;
  RTC_CHECK(again->type == packet->type);
  RTC_CHECK_EQ(again->nsp, NormalizeNamespace(packet->nsp));
  RTC_CHECK_EQ(again->id, packet->id);
  RTC_CHECK((again->data != nullptr) == (packet->data != nullptr));
  // The JSON text is compared, not the trees themselves; ToJson's sorted keys make equal trees
  // print the same.
  if (json)
    RTC_CHECK_EQ(ToJson(again->data).value_or(""), *json);
  if (packet->type == SocketType::kEvent) {
    std::string name;
    message::list args;
    RTC_CHECK(SplitEvent(*packet, &name, &args));
    std::optional<std::string> event = EncodeEventFrame(packet->nsp, name, args, packet->id);
    RTC_CHECK(event);
    // substr(1) drops the engine type character, leaving the socket text, which must equal what
    // EncodeSocket gave for the decoded packet.
    RTC_CHECK_EQ(event->substr(1), *text);
  }
  return true;
}

}  // namespace sio::packet
