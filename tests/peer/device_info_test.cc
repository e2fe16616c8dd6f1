/*
 * Tests the device info exchange. WriteDeviceInfoJson turns displays and text fields into compact
 * JSON with sorted keys, and MakeDeviceInfoAck frames a serialized DeviceInfo after a type code
 * and a 32-bit length. ReadDeviceInfoAck checks that length, parses and validates the JSON, and
 * returns the displays plus a rewritten text. DeviceInfoExchange ties these to a FakeCallPeer: it
 * sends its own record on the custom-message channel, and when a record arrives it replaces the
 * remote list, the report and the window state. The helpers build displays and records so each
 * case can change one field.
 */
#include "peer/call/device_info.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "protobuf/quorvale.protobuf.pb.h"
#include "tests/peer/fake_call_peer.h"

using quorvale::DisplayDevice;

namespace {

// An active, online display whose is_builtin follows is_main and whose os is always 3; only
// is_main, multiple, position and size vary.
std::shared_ptr<DisplayDevice::Display> MakeDisplay(bool main,
                                                    int32_t multiple,
                                                    int32_t x,
                                                    int32_t y,
                                                    uint32_t w,
                                                    uint32_t h) {
  auto d = std::make_shared<DisplayDevice::Display>();
  d->is_main = main;
  d->is_active = true;
  d->is_online = true;
  d->is_builtin = main;
  d->os = 3;
  d->multiple = multiple;
  d->x = x;
  d->y = y;
  d->width = w;
  d->height = h;
  return d;
}

// The body of a 1502 (after the type code) around a JSON text.
std::string AckBody(const std::string& json) {
  quorvale::protobuf::DeviceInfo info;
  info.set_data(json);
  // MakeDeviceInfoAck puts the two-byte type code first; dropping it leaves the length and the
  // DeviceInfo, the same body MessageBody yields in the exchange test.
  return MakeDeviceInfoAck(info.SerializeAsString()).substr(2);
}

// The id ReadDeviceInfoAck is told to expect; Record uses the same id, so only the id test sees a
// replacement.
const char kRemote[] = "200002";

std::string Record(const std::string& displays,
                   const std::string& rest = R"(,"system":{"platform":"OSX"})") {
  // Splices `displays` and `rest` in raw so cases can inject bad JSON, and an empty `rest` leaves
  // out "system"; Record("[]") gives
  // {"type":"device-info","id":"200002","display":[],"system":{"platform":"OSX"}}.
  return std::string(R"({"type":"device-info","id":"200002","display":)") + displays + rest + "}";
}

// A display entry with every field the reader takes, each of the right type.
const char kGoodDisplay[] =
    R"({"name":"","multiple":100,"os":3,"x":0,"y":0,"width":1920,"height":1080,)"
    R"("is_primary":true,"is_online":true})";

}  // namespace

TEST(DeviceInfoJson, TwoDisplaysCompactSortedInListOrder) {
  DisplayDevice::DisplayList displays = {MakeDisplay(true, 200, 0, 0, 1440, 900),
                                         MakeDisplay(false, 100, 1440, 0, 1920, 1080)};
  // The four texts land in userName, machineName, domainName and language, as the expected output
  // shows; platform is written as "OSX" without coming from them.
  quorvale::DeviceInfoTexts texts{"ann", "mac-1", "corp", "zh-CN"};
  // Keys come out sorted at every level with no spaces, displays stay in list order, is_main is
  // written as is_primary, and is_active and is_builtin are not written.
  EXPECT_EQ(WriteDeviceInfoJson("100001", displays, texts),
            R"({"display":[)"
            R"({"height":900,"is_online":true,"is_primary":true,"multiple":200,"name":"","os":3,)"
            R"("width":1440,"x":0,"y":0},)"
            R"({"height":1080,"is_online":true,"is_primary":false,"multiple":100,"name":"",)"
            R"("os":3,"width":1920,"x":1440,"y":0}],)"
            R"("id":"100001","system":{"domainName":"corp","language":"zh-CN",)"
            R"("machineName":"mac-1","platform":"OSX","userName":"ann"},"type":"device-info"})");
}

TEST(DeviceInfoJson, NonAsciiTextIsWrittenAsUtf8ControlCharactersEscaped) {
  quorvale::DeviceInfoTexts texts{"张三", "a\"b\\c", "\x01", "日本語 😀"};
  const std::string json = WriteDeviceInfoJson("1", {}, texts);
  EXPECT_NE(json.find(R"("userName":"张三")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("language":"日本語 😀")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("machineName":"a\"b\\c")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("domainName":"\u0001")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("display":[])"), std::string::npos) << json;
}

// 1502 puts the DeviceInfo's length in front of it, 32 bits little-endian.
TEST(DeviceInfoAck, FramesTheLengthLittleEndian) {
  const std::string json = R"({"id":"1"})";
  quorvale::protobuf::DeviceInfo info;
  info.set_data(json);
  const std::string message = MakeDeviceInfoAck(info.SerializeAsString());
  EXPECT_EQ(Hex(message.substr(0, 9)), "de 05 0c 00 00 00 0a 0a 7b");
  EXPECT_EQ(message.substr(8), json);
  // A message this short fits one whole packet, so CutMessage's first packet is marker 3 followed
  // by the start of the message.
  EXPECT_EQ(Hex(CutMessage(message)[0].substr(0, 3)), "03 de 05");

  // A length of 300 takes two length bytes and a two-byte varint.
  info.set_data(std::string(300, 'x'));
  const std::string longer = MakeDeviceInfoAck(info.SerializeAsString());
  EXPECT_EQ(Hex(longer.substr(0, 9)), "de 05 2f 01 00 00 0a ac 02");
}

TEST(DeviceInfoAck, LengthIsCheckedAgainstTheBody) {
  // The body is the length prefix followed by the DeviceInfo bytes.
  const std::string good = AckBody(Record("[]"));
  ASSERT_TRUE(ReadDeviceInfoAck(good, kRemote));
  // Bytes after the record are not part of it.
  EXPECT_TRUE(ReadDeviceInfoAck(good + "trailing", kRemote));

  // Every case is a body the reader must refuse: nothing at all, a prefix shorter than four bytes,
  // a length one past what remains, a length that wraps, and a length over bytes that do not parse
  // as a DeviceInfo.
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"three length bytes", "\x01\x00\x00"},
      {"one byte short", good.substr(0, good.size() - 1)},
      // 4 + 0xffffffff wraps to 3 in 32 bits: only a wide check sees it.
      {"length wrapping 32 bits", std::string("\xff\xff\xff\xff", 4) + good.substr(4)},
      {"not a DeviceInfo", std::string("\x02\x00\x00\x00\xff\xff", 6)},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(ReadDeviceInfoAck(c.body, kRemote)) << c.name;
}

TEST(DeviceInfoAck, ReadsDisplaysAndRewritesTheText) {
  // Spaces between tokens are accepted, and so are negative coordinates; the display keeps only
  // the low 8 bits of os, while the rewritten text keeps 259.
  const std::string spaced =
      R"({ "type" : "device-info", "system" : { "userName" : "张三", "platform" : "OSX" },)"
      R"( "id" : "200002", "display" : [ {"y":-5,"x":-1440,"width":1440,"height":900,)"
      R"("name":"left","multiple":200,"os":259,"is_primary":false,"is_online":true},)" +
      std::string(kGoodDisplay) + "]}";
  auto received = ReadDeviceInfoAck(AckBody(spaced), kRemote);
  ASSERT_TRUE(received);
  ASSERT_EQ(received->displays.size(), 2u);
  const DisplayDevice::Display& left = *received->displays[0];
  EXPECT_EQ(left.x, -1440);
  EXPECT_EQ(left.y, -5);
  EXPECT_EQ(left.width, 1440u);
  EXPECT_EQ(left.height, 900u);
  EXPECT_EQ(left.multiple, 200);
  EXPECT_EQ(left.os, 3);  // 259, low 8 bits
  EXPECT_EQ(left.name, "left");
  EXPECT_FALSE(left.is_main);
  EXPECT_TRUE(received->displays[1]->is_main);
  ASSERT_TRUE(received->json);
  // The rewritten text is compact with sorted keys, keeps non-ASCII raw, and keeps only the system
  // keys that came in.
  EXPECT_EQ(*received->json,
            R"({"display":[{"height":900,"is_online":true,"is_primary":false,"multiple":200,)"
            R"("name":"left","os":259,"width":1440,"x":-1440,"y":-5},)"
            R"({"height":1080,"is_online":true,"is_primary":true,"multiple":100,"name":"",)"
            R"("os":3,"width":1920,"x":0,"y":0}],"id":"200002",)"
            R"("system":{"platform":"OSX","userName":"张三"},"type":"device-info"})");
}

TEST(DeviceInfoAck, RecordsThatAreReadOrDropped) {
  // read tells whether the record is accepted, displays how many entries it yields, and has_text
  // whether a rewritten text comes back; a missing or non-object "system" keeps the displays but
  // gives no text.
  struct Case {
    const char* name;
    std::string json;
    bool read;
    size_t displays;
    bool has_text;
  } cases[] = {
      {"empty display array", Record("[]"), true, 0, true},
      {"no system", Record("[" + std::string(kGoodDisplay) + "]", ""), true, 1, false},
      {"system not an object", Record("[]", R"(,"system":"OSX")"), true, 0, false},
      {"not json", "{\"display\":[", false, 0, false},
      {"trailing garbage", Record("[]") + "x", false, 0, false},
      {"root an array", "[1,2]", false, 0, false},
      {"no display", R"({"system":{}})", false, 0, false},
      {"display not an array", R"({"display":{},"system":{}})", false, 0, false},
      {"entry not an object", Record("[1]"), false, 0, false},
      {"entry lacks is_online",
       Record(R"([{"name":"","multiple":100,"x":0,"y":0,"width":1,)"
              R"("height":1,"is_primary":true}])"),
       false, 0, false},
      {"x as text",
       Record(R"([{"name":"","multiple":100,"x":"0","y":0,"width":1,"height":1,)"
              R"("is_primary":true,"is_online":true}])"),
       false, 0, false},
      {"x a fraction",
       Record(R"([{"name":"","multiple":100,"x":1.5,"y":0,"width":1,)"
              R"("height":1,"is_primary":true,"is_online":true}])"),
       false, 0, false},
      {"x beyond 32 bits",
       Record(R"([{"name":"","multiple":100,"x":4294967296,"y":0,)"
              R"("width":1,"height":1,"is_primary":true,"is_online":true}])"),
       false, 0, false},
      {"negative width",
       Record(R"([{"name":"","multiple":100,"x":0,"y":0,"width":-1,)"
              R"("height":1,"is_primary":true,"is_online":true}])"),
       false, 0, false},
      {"flag as number",
       Record(R"([{"name":"","multiple":100,"x":0,"y":0,"width":1,)"
              R"("height":1,"is_primary":1,"is_online":true}])"),
       false, 0, false},
      {"name not text",
       Record(R"([{"name":null,"multiple":100,"x":0,"y":0,"width":1,)"
              R"("height":1,"is_primary":true,"is_online":true}])"),
       false, 0, false},
      {"not UTF-8", Record("[]", ",\"system\":{\"userName\":\"\xff\xfe\"}"), false, 0, false},
      // The reader turns a lone low surrogate escape into bytes that are not UTF-8.
      {"lone surrogate escape", Record("[]", R"(,"system":{"userName":"\udc00"})"), false, 0,
       false},
      {"escaped non-ASCII", Record("[]", R"(,"system":{"userName":"\u5f20"})"), true, 0, true},
      {"nested 201 deep",
       Record("[]", ",\"system\":{},\"x\":" + std::string(200, '[') + std::string(200, ']')), false,
       0, false},
      {"nested 150 deep",
       Record("[]", ",\"system\":{},\"x\":" + std::string(150, '[') + std::string(150, ']')), true,
       0, true},
  };
  // Each entry field must have its exact JSON type and fit its target, so a string x, a fraction,
  // 4294967296 or a negative width drops the whole record. Depth counts the root object too: 200
  // brackets make 201 levels and are refused, while 150 make 151 and pass.
  for (const Case& c : cases) {
    auto received = ReadDeviceInfoAck(AckBody(c.json), kRemote);
    ASSERT_EQ(received.has_value(), c.read) << c.name;
    if (!received)
      continue;
    EXPECT_EQ(received->displays.size(), c.displays) << c.name;
    EXPECT_EQ(received->json.has_value(), c.has_text) << c.name;
  }
}

TEST(DeviceInfoAck, OsIsOptional) {
  auto received = ReadDeviceInfoAck(
      AckBody(Record(R"([{"name":"","multiple":100,"x":0,"y":0,"width":1,"height":1,)"
                     R"("is_primary":true,"is_online":true}])")),
      kRemote);
  ASSERT_TRUE(received);
  ASSERT_EQ(received->displays.size(), 1u);
  // An entry without os is accepted with os 0.
  EXPECT_EQ(received->displays[0]->os, 0);
}

// A host may not describe itself as another device: the id becomes the one called.
TEST(DeviceInfoAck, IdOtherThanTheRemoteIdIsReplaced) {
  // A different string id, a numeric id and no id all come out as kRemote, placed between display
  // and system by key order.
  for (const std::string id_part : {R"("id":"999999",)", R"("id":7,)", ""}) {
    const std::string json = "{" + id_part + R"("display":[],"system":{}})";
    auto received = ReadDeviceInfoAck(AckBody(json), kRemote);
    ASSERT_TRUE(received && received->json) << id_part;
    EXPECT_EQ(*received->json, R"({"display":[],"id":"200002","system":{}})") << id_part;
  }
}

TEST(DeviceInfoExchange, SendRefreshesOwnDisplaysAndSends1502) {
  FakeCallPeer peer;
  peer.displays = {MakeDisplay(true, 100, 0, 0, 1920, 1080)};
  peer.texts = {"u", "m", "d", "l"};
  DeviceInfoExchange exchange(peer, peer);
  // Reads the peer's displays into own_displays and sends one 1502 message on custom-message.
  exchange.SendDeviceInfo();
  ASSERT_EQ(exchange.own_displays().size(), 1u);
  auto sent = peer.TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].label, "custom-message");
  EXPECT_EQ(*ReadMessageType(sent[0].message), MSG_GET_DEVICE_INFO_ACK);
  // What one side sends, the other reads back whole.
  auto received = ReadDeviceInfoAck(MessageBody(sent[0].message), peer.own_id);
  ASSERT_TRUE(received && received->json);
  EXPECT_EQ(*received->json, WriteDeviceInfoJson(peer.own_id, peer.displays, peer.texts));
  EXPECT_EQ(received->displays[0]->width, 1920u);

  // When the peer's send fails, GetDeviceInfoAck returns -1.
  peer.send_ok = false;
  EXPECT_EQ(exchange.GetDeviceInfoAck("x"), -1);
}

TEST(DeviceInfoExchange, ReceivedRecordReplacesTheRemoteList) {
  FakeCallPeer peer;
  peer.controlling_side = true;
  DeviceInfoExchange exchange(peer, peer);
  // No video window yet: the list is kept for the one that opens.
  exchange.OnGetDeviceInfoAck(
      AckBody(Record("[" + std::string(kGoodDisplay) + "," + kGoodDisplay + "]")));
  EXPECT_EQ(exchange.remote_displays().size(), 2u);
  // A record with a system is reported once, and remote_device_info holds the reported text.
  ASSERT_EQ(peer.reports.device_infos.size(), 1u);
  EXPECT_EQ(exchange.remote_device_info(), peer.reports.device_infos[0]);

  // The open window hears of every new list, so that its choice of display follows it.
  auto window = rtc::make_ref_counted<FakeVideoWindow>();
  peer.SetWindow(window);
  exchange.OnGetDeviceInfoAck(AckBody(Record("[" + std::string(kGoodDisplay) + "]")));
  EXPECT_EQ(exchange.remote_displays().size(), 1u);
  EXPECT_EQ(window->Calls(), std::vector<std::string>{"OnDeviceInfo"});
  EXPECT_EQ(peer.reports.device_infos.size(), 2u);

  // No "system": the list follows, and the window with it; the script and the stored
  // text do not.
  exchange.OnGetDeviceInfoAck(
      AckBody(Record("[" + std::string(kGoodDisplay) + "," + kGoodDisplay + "]", "")));
  EXPECT_EQ(exchange.remote_displays().size(), 2u);
  // One more OnDeviceInfo call, no new report, and the stored text is still the second report.
  EXPECT_EQ(window->Calls().size(), 2u);
  EXPECT_EQ(peer.reports.device_infos.size(), 2u);
  EXPECT_EQ(exchange.remote_device_info(), peer.reports.device_infos[1]);

  // A record that is dropped changes nothing.
  exchange.OnGetDeviceInfoAck(AckBody(Record("[1]")));
  EXPECT_EQ(exchange.remote_displays().size(), 2u);
  EXPECT_EQ(window->Calls().size(), 2u);

  // The next call's exchange knows nothing of this one; it starts with the own displays
  // the peer read when it was bound.
  DeviceInfoExchange next(peer, peer, {MakeDisplay(true, 100, 0, 0, 1920, 1080)});
  EXPECT_TRUE(next.remote_displays().empty());
  EXPECT_TRUE(next.remote_device_info().empty());
  EXPECT_EQ(next.own_displays().size(), 1u);
}
