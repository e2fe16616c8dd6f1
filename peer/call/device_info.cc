/*
 * Builds and reads the device information exchanged in message 1502. The own displays and system
 * texts become a JSON text inside a DeviceInfo protobuf, sent behind a 4-byte little-endian
 * length. An incoming 1502 is checked layer by layer, and its display list and rewritten JSON are
 * kept. DeviceInfoExchange stores both sides' values under one mutex and hands out copies.
 */
#include "peer/call/device_info.h"

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <utility>

#include "base/framing.h"
#include "base/json_text.h"
#include "peer/call/peer_object_callback.h"
#include "protobuf/quorvale.protobuf.pb.h"
#include "rtc_base/logging.h"

using quorvale::DisplayDevice;

namespace {

// A whole number in the text, not a fraction that happens to be integral.
bool IsInteger(const Json::Value& v) {
  // Checked by type tag because jsoncpp's isInt also accepts a real such as 2.0 whose value is
  // integral.
  return v.type() == Json::intValue || v.type() == Json::uintValue;
}

// Walks one sequence at a time: the lead byte gives the count n of continuation bytes and the
// first payload bits, and each continuation adds six bits. For C3 A9, n=1 and cp=0x03, then
// (0x03<<6)|0x29 = 0xE9, which is accepted. An empty view is valid.
bool IsUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      // Stray continuation bytes (10xxxxxx) and lead bytes F8 and above end up here.
      return false;
    }
    // The lead byte and its n continuations must fit: with i on the last byte and n=1, i+1 equals
    // size, so the text is cut short.
    if (i + n >= s.size())
      return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += n + 1;
  }
  return true;
}

// Recurses through arrays and objects and checks object keys as well as string values; numbers,
// booleans and null always pass.
bool AllTextIsUtf8(const Json::Value& value) {
  if (value.isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    value.getString(&begin, &end);
    return IsUtf8(std::string_view(begin, end - begin));
  }
  if (value.isArray()) {
    for (const Json::Value& item : value)
      if (!AllTextIsUtf8(item))
        return false;
    return true;
  }
  if (value.isObject()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!IsUtf8(it.name()) || !AllTextIsUtf8(*it))
        return false;
    }
  }
  return true;
}

// One display entry; nullptr when a key is missing or of the wrong type.
std::shared_ptr<DisplayDevice::Display> ReadDisplay(const Json::Value& item) {
  if (!item.isObject())
    return nullptr;
  // item is const, so operator[] creates nothing: a missing key reads as null and fails the type
  // checks below.
  const Json::Value& multiple = item["multiple"];
  const Json::Value& x = item["x"];
  const Json::Value& y = item["y"];
  const Json::Value& width = item["width"];
  const Json::Value& height = item["height"];
  const Json::Value& name = item["name"];
  const Json::Value& is_primary = item["is_primary"];
  const Json::Value& is_online = item["is_online"];
  // Coordinates and multiple must be JSON integers that fit int, and width and height must fit
  // unsigned int; -1 as a width fails isUInt, and 3.0 fails IsInteger.
  if (!IsInteger(multiple) || !multiple.isInt() || !IsInteger(x) || !x.isInt() || !IsInteger(y) ||
      !y.isInt() || !IsInteger(width) || !width.isUInt() || !IsInteger(height) ||
      !height.isUInt() || !name.isString() || !is_primary.isBool() || !is_online.isBool())
    return nullptr;
  auto display = std::make_shared<DisplayDevice::Display>();
  // os is optional: if it is absent or not an integer, the default stays. Only its low byte is
  // kept, so 257 becomes 1 and -1 becomes 255.
  const Json::Value& os = item["os"];
  if (os.type() == Json::intValue)
    display->os = static_cast<uint8_t>(static_cast<uint64_t>(os.asLargestInt()) & 0xFF);
  else if (os.type() == Json::uintValue)
    display->os = static_cast<uint8_t>(os.asLargestUInt() & 0xFF);
  display->multiple = multiple.asInt();
  display->x = x.asInt();
  display->y = y.asInt();
  display->width = width.asUInt();
  display->height = height.asUInt();
  display->name = name.asString();
  display->is_main = is_primary.asBool();
  display->is_online = is_online.asBool();
  return display;
}

}  // namespace

std::string WriteDeviceInfoJson(const std::string& own_id,
                                const DisplayDevice::DisplayList& displays,
                                const quorvale::DeviceInfoTexts& texts) {
  Json::Value root(Json::objectValue);
  root["type"] = "device-info";
  root["id"] = own_id;
  Json::Value list(Json::arrayValue);
  for (const auto& display : displays) {
    // Null entries are skipped, so the written array can be shorter than displays.
    if (!display)
      continue;
    Json::Value item(Json::objectValue);
    item["name"] = display->name;
    item["multiple"] = display->multiple;
    item["os"] = display->os;
    item["x"] = display->x;
    item["y"] = display->y;
    item["width"] = display->width;
    item["height"] = display->height;
    item["is_primary"] = display->is_main;
    item["is_online"] = display->is_online;
    list.append(std::move(item));
  }
  root["display"] = std::move(list);
  Json::Value system(Json::objectValue);
  system["platform"] = "OSX";
  system["userName"] = texts.user_name;
  system["machineName"] = texts.machine_name;
  system["domainName"] = texts.domain_name;
  system["language"] = texts.language;
  root["system"] = std::move(system);
  return quorvale::WriteJsonText(root);
}

std::string MakeDeviceInfoAck(const std::string& serialized_device_info) {
  // The length goes first, least significant byte first: a 300-byte payload gives 2C 01 00 00.
  const auto n = static_cast<uint32_t>(serialized_device_info.size());
  std::string body;
  body.reserve(4 + serialized_device_info.size());
  for (int shift = 0; shift < 32; shift += 8)
    body.push_back(static_cast<char>((n >> shift) & 0xFF));
  body += serialized_device_info;
  return MakeMessage(MSG_GET_DEVICE_INFO_ACK, body);
}

std::optional<ReceivedDeviceInfo> ReadDeviceInfoAck(std::string_view body,
                                                    const std::string& remote_id) {
  // Too short to hold the length prefix; an empty body ends here.
  if (body.size() < 4) {
    RTC_LOG(LS_ERROR) << "OnGetDeviceInfoAck"
                      << ", short body, size=" << body.size();
    return std::nullopt;
  }
  uint64_t n = 0;
  // Read little-endian to match MakeDeviceInfoAck and held in 64 bits, so 4 + n cannot wrap when n
  // is near 2^32.
  for (int i = 0; i < 4; ++i)
    n |= static_cast<uint64_t>(static_cast<unsigned char>(body[i])) << (8 * i);
  // Bytes past 4 + n are ignored: a prefix of 5 with a 12-byte body parses 5 bytes and leaves 3
  // unread.
  if (4 + n > body.size()) {
    RTC_LOG(LS_ERROR) << "OnGetDeviceInfoAck"
                      << ", length beyond the body, length=" << n << ", size=" << body.size();
    return std::nullopt;
  }
  quorvale::protobuf::DeviceInfo info;
  if (!info.ParseFromArray(body.data() + 4, static_cast<int>(n))) {
    RTC_LOG(LS_ERROR) << "OnGetDeviceInfoAck"
                      << ", parse DeviceInfo fail.";
    return std::nullopt;
  }
  Json::Value root;
  // A JSON parse failure and any string or key that is not valid UTF-8 both reject the whole
  // record.
  if (!quorvale::ReadJsonText(info.data(), &root) || !AllTextIsUtf8(root)) {
    RTC_LOG(LS_ERROR) << "OnGetDeviceInfoAck"
                      << ", parse json fail.";
    return std::nullopt;
  }
  if (!root.isObject() || !root["display"].isArray()) {
    RTC_LOG(LS_ERROR) << "OnGetDeviceInfoAck"
                      << ", not found display item";
    return std::nullopt;
  }
  ReceivedDeviceInfo received;
  // A single bad entry makes the whole call return nullopt; an empty array gives an empty list.
  for (const Json::Value& item : root["display"]) {
    auto display = ReadDisplay(item);
    if (!display) {
      RTC_LOG(LS_ERROR) << "OnGetDeviceInfoAck"
                        << ", bad display item, dropped";
      return std::nullopt;
    }
    received.displays.push_back(std::move(display));
  }
  if (!root["system"].isObject()) {
    RTC_LOG(LS_ERROR) << "OnGetDeviceInfoAck"
                      << ", not found system item";
    return received;
  }
  // The record names its sender; only the remote id may be stored for it.
  if (!root["id"].isString() || root["id"].asString() != remote_id) {
    RTC_LOG(LS_WARNING) << "OnGetDeviceInfoAck"
                        << ", id differs from the remote id, replaced, remote=" << remote_id;
    root["id"] = remote_id;
  }
  // The stored text is written again from the parsed tree, so it follows WriteJsonText's layout,
  // not the sender's bytes.
  received.json = quorvale::WriteJsonText(root);
  return received;
}

void DeviceInfoExchange::SendDeviceInfo() {
  // The list is read once, and that one snapshot is both stored and written, so own_displays()
  // matches what was sent.
  DisplayDevice::DisplayList displays = peer_.CurrentDisplays();
  {
    webrtc::MutexLock lock(&mutex_);
    own_displays_ = displays;
  }
  quorvale::protobuf::DeviceInfo info;
  info.set_data(WriteDeviceInfoJson(peer_.OwnId(), displays, peer_.SystemTexts()));
  // A failed send still leaves own_displays_ updated.
  GetDeviceInfoAck(info.SerializeAsString());
}

int DeviceInfoExchange::GetDeviceInfoAck(const std::string& serialized_device_info) {
  return link_.SendCustomData(MakeDeviceInfoAck(serialized_device_info)) ? 0 : -1;
}

void DeviceInfoExchange::OnGetDeviceInfoAck(std::string_view body) {
  std::optional<ReceivedDeviceInfo> received = ReadDeviceInfoAck(body, peer_.remote_id());
  if (!received)
    return;
  {
    // The lock is held only for the stores. The window and owner are called after it is released,
    // so they can call this object's getters without blocking on mutex_.
    webrtc::MutexLock lock(&mutex_);
    // The remote list is replaced even when json is absent; remote_device_info_ then keeps its
    // previous text.
    remote_displays_ = std::move(received->displays);
    if (received->json)
      remote_device_info_ = *received->json;
  }
  // The window's choice of display and its display buttons follow the new list.
  if (rtc::scoped_refptr<CallVideoWindow> window = peer_.GetVideoWindow())
    window->OnDeviceInfo();
  // The owner is told only when a system object was present; the window was notified either way.
  if (!received->json)
    return;
  if (quorvale::PeerObjectCallback* owner = peer_.owner())
    owner->OnDeviceInfo(*received->json);
}

DisplayDevice::DisplayList DeviceInfoExchange::own_displays() const {
  // Copies the vector of shared pointers; the Display objects themselves stay shared with the
  // stored list.
  webrtc::MutexLock lock(&mutex_);
  return own_displays_;
}

DisplayDevice::DisplayList DeviceInfoExchange::remote_displays() const {
  webrtc::MutexLock lock(&mutex_);
  return remote_displays_;
}

std::string DeviceInfoExchange::remote_device_info() const {
  webrtc::MutexLock lock(&mutex_);
  return remote_device_info_;
}
