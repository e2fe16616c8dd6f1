/*
 * Tests the network-interface list, the choice of one interface and the device id derived from it,
 * plus random strings. Where it can, it uses a fake getifaddrs chain and a scripted byte source
 * instead of the system. FakeAddresses builds the chain that GetInterfaceListFrom turns into a
 * null-terminated NetInterfaceList. ChooseInterface picks one record, and DeviceIdCache folds that
 * record's hardware address text into an id once and then keeps it. BytesThenFail feeds
 * GetRandomString fixed bytes, so the mapping onto its 62-character alphabet and the rejection of
 * biased bytes can be checked exactly. A few tests also run against the real system.
 */
#include "base/device_identity.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace quorvale {
namespace {

// A synthetic address chain in getifaddrs' form; the storage keeps every
// pointer stable while entries are added.
class FakeAddresses {
 public:
  // The netmask defaults to 255.255.255.0. A broadcast address is stored, and IFF_BROADCAST set,
  // only when one is given, which is how an entry without a broadcast flag is produced.
  FakeAddresses& Ipv4(const std::string& name,
                      const char* address,
                      const char* netmask = "255.255.255.0",
                      const char* broadcast = nullptr) {
    ifaddrs& entry = Add(name);
    entry.ifa_addr = Inet(address);
    entry.ifa_netmask = Inet(netmask);
    if (broadcast) {
      entry.ifa_flags |= IFF_BROADCAST;
      entry.ifa_broadaddr = Inet(broadcast);
    }
    return *this;
  }

  // Adds a link-layer (AF_PACKET) entry under the name; at most sizeof(sll_addr) bytes are copied
  // into it.
  FakeAddresses& Link(const std::string& name, std::vector<uint8_t> bytes) {
    sockaddr_ll& link = links_.emplace_back();
    link.sll_family = AF_PACKET;
    link.sll_halen = static_cast<unsigned char>(bytes.size());
    std::copy_n(bytes.begin(), std::min(bytes.size(), sizeof(link.sll_addr)), link.sll_addr);
    Add(name).ifa_addr = reinterpret_cast<sockaddr*>(&link);
    return *this;
  }

  FakeAddresses& Ipv6(const std::string& name) {
    sockaddr_in6& in6 = inet6_.emplace_back();
    in6.sin6_family = AF_INET6;
    Add(name).ifa_addr = reinterpret_cast<sockaddr*>(&in6);
    return *this;
  }

  FakeAddresses& NoAddress(const std::string& name) {
    Add(name);
    return *this;
  }

  // Null when nothing was added, which GetInterfaceListFrom takes as an empty chain.
  const ifaddrs* head() const { return entries_.empty() ? nullptr : &entries_.front(); }

  // A source for DeviceIdCache that builds the list from this chain.
  InterfaceListSource Source(int* calls) const {
    // The lambda holds this, so the FakeAddresses must outlive any cache using the source; calls
    // counts derivations so tests can show the cache asked only once.
    return [this, calls] {
      ++*calls;
      return GetInterfaceListFrom(head());
    };
  }

 private:
  // Each new entry is value-initialized, so its addresses and ifa_next start null, and the
  // previous last entry is linked to it. Deques never move existing elements on emplace_back,
  // which keeps the ifa_name, ifa_next and address pointers valid. A copy of this object would
  // still point into the original's storage.
  ifaddrs& Add(const std::string& name) {
    names_.push_back(name);
    ifaddrs& entry = entries_.emplace_back();
    entry.ifa_name = names_.back().data();
    if (entries_.size() > 1)
      entries_[entries_.size() - 2].ifa_next = &entry;
    return entry;
  }

  // A text that inet_pton rejects is reported as a test failure instead of silently leaving
  // address zero unnoticed.
  sockaddr* Inet(const char* text) {
    sockaddr_in& in = inet_.emplace_back();
    in.sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text, &in.sin_addr), 1) << text;
    return reinterpret_cast<sockaddr*>(&in);
  }

  std::deque<std::string> names_;
  std::deque<ifaddrs> entries_;
  std::deque<sockaddr_in> inet_;
  std::deque<sockaddr_in6> inet6_;
  std::deque<sockaddr_ll> links_;
};

const std::vector<uint8_t> kMac = {0xa4, 0x83, 0xe7, 0x12, 0x34, 0x56};

// Walks the null-terminated array of record pointers.
std::vector<std::string> Names(NetInterfaceList list) {
  std::vector<std::string> names;
  for (NetInterfaceList entry = list; *entry; ++entry)
    names.push_back((*entry)->name);
  return names;
}

TEST(DeviceIdFold, KeepsLastFourCharactersInTwentyNineBits) {
  const struct {
    const char* hardware_text;
    const char* id;
  } cases[] = {
      {"a4:83:e7:12:34:56", "339359030"},
      {"00:00:00:00:00:00", "272248880"},
      // Same second digit of byte five and same byte six: same id.
      {"11:22:33:44:f4:56", "339359030"},
      // The ends of the range: 'a' and '9' before the last colon.
      {"ff:ff:ff:ff:fa:00", "20590640"},
      {"00:00:00:00:09:ff", "423257702"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DeviceIdFromHardwareAddress(c.hardware_text), c.id) << c.hardware_text;
}

// Only IPv4 entries become records, in chain order, and a name seen twice gives two records;
// link-layer, IPv6 and address-less entries are dropped, and the 200-character name is cut to 127
// characters. Each record takes the hardware address of the link-layer entry with the same name.
TEST(InterfaceList, KeepsIpv4RecordsInOrderWithTheirLinkLayerAddress) {
  const std::string long_name(200, 'x');
  FakeAddresses fake;
  fake.Link("lo", {0, 0, 0, 0, 0, 0})
      .Link("en1", kMac)
      .Link("tun0", {})
      .Link("en0", {1, 2, 3})
      .NoAddress("down0")
      .Ipv6("en1")
      .Ipv4("lo", "127.0.0.1", "255.0.0.0")
      .Ipv4("en1", "192.168.1.5", "255.255.255.0", "192.168.1.255")
      .Ipv4("tun0", "10.8.0.1", "255.255.255.255")
      .Ipv4("en0", "10.0.0.2")
      .Ipv4("en1", "192.168.7.9")
      .Ipv4("wg0", "10.9.0.1")
      .Ipv4(long_name, "10.10.0.1");

  NetInterfaceList list = GetInterfaceListFrom(fake.head());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"lo", "en1", "tun0", "en0", "en1", "wg0",
                                                   long_name.substr(0, 127)}));

  // list[1] is en1's first IPv4 record, because lo's comes first in the chain.
  const NetInterfaceInfo& en1 = *list[1];
  EXPECT_STREQ(en1.address_text, "192.168.1.5");
  EXPECT_STREQ(en1.netmask_text, "255.255.255.0");
  EXPECT_STREQ(en1.broadcast_text, "192.168.1.255");
  EXPECT_EQ(en1.address, inet_addr("192.168.1.5"));
  EXPECT_STREQ(en1.hardware_address_text, "a4:83:e7:12:34:56");
  EXPECT_EQ(en1.hardware_address_length, 6);
  EXPECT_EQ(std::vector<uint8_t>(en1.hardware_address, en1.hardware_address + 6), kMac);

  // Both addresses of en1 carry its hardware address; no broadcast flag, no text.
  EXPECT_STREQ(list[4]->hardware_address_text, "a4:83:e7:12:34:56");
  EXPECT_STREQ(list[4]->broadcast_text, "");

  // Indexes follow the IPv4 order: 2 is tun0 and 3 is en0, whose short byte lists are padded with
  // zeros to six bytes, and 5 is wg0, which has no link-layer entry.
  struct {
    size_t index;
    const char* hardware_text;
  } hardware[] = {
      {0, "00:00:00:00:00:00"},  // loopback: six zero bytes
      {2, "00:00:00:00:00:00"},  // link-layer entry without bytes
      {3, "01:02:03:00:00:00"},  // fewer than six bytes: zeros for the rest
      {5, ""},                   // no link-layer entry at all
  };
  for (const auto& h : hardware)
    EXPECT_STREQ(list[h.index]->hardware_address_text, h.hardware_text) << h.index;

  // FreeInterfaceList returns 0 for a list and -1 for null.
  EXPECT_EQ(FreeInterfaceList(list), 0);
  EXPECT_EQ(FreeInterfaceList(nullptr), -1);
}

// A null chain still gives a non-null list, holding only the terminating null.
TEST(InterfaceList, EmptyChainGivesEmptyList) {
  NetInterfaceList list = GetInterfaceListFrom(nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0], nullptr);
  EXPECT_EQ(ChooseInterface(list), nullptr);
  FreeInterfaceList(list);
}

TEST(ChooseInterface, PrefersWellKnownNamesElseFirstNotLoopback) {
  const struct {
    const char* label;
    std::vector<std::pair<std::string, const char*>> interfaces;
    const char* chosen;  // null: none
  } cases[] = {
      {"en0 after en1", {{"en1", "192.168.1.5"}, {"en0", "10.0.0.2"}}, "en0"},
      {"loopback and en1", {{"lo", "127.0.0.1"}, {"en1", "192.168.1.5"}}, "en1"},
      {"loopback alone", {{"lo", "127.0.0.1"}}, nullptr},
      {"well-known name whatever its address",
       {{"en1", "192.168.1.5"}, {"em0", "127.0.0.1"}},
       "em0"},
      {"first well-known name wins", {{"eth0", "10.0.0.1"}, {"en0", "10.0.0.2"}}, "eth0"},
      {"other loopback addresses count", {{"lo", "127.0.0.1"}, {"lo", "127.0.0.2"}}, "lo"},
  };
  for (const auto& c : cases) {
    FakeAddresses fake;
    for (const auto& [name, address] : c.interfaces)
      fake.Ipv4(name, address);
    NetInterfaceList list = GetInterfaceListFrom(fake.head());
    const NetInterfaceInfo* chosen = ChooseInterface(list);
    if (c.chosen) {
      ASSERT_NE(chosen, nullptr) << c.label;
      EXPECT_STREQ(chosen->name, c.chosen) << c.label;
    } else {
      EXPECT_EQ(chosen, nullptr) << c.label;
    }
    FreeInterfaceList(list);
  }
  EXPECT_EQ(ChooseInterface(nullptr), nullptr);
}

// en0 wins by name over lo and en1, and its kMac gives the same id as the text "a4:83:e7:12:34:56"
// in the fold test; nullptr and empty both mean no explicit id, and the second call is served from
// the cache.
TEST(DeviceIdCache, DerivesFromTheChosenInterface) {
  FakeAddresses fake;
  fake.Ipv4("lo", "127.0.0.1").Link("lo", {0, 0, 0, 0, 0, 0});
  fake.Ipv4("en1", "192.168.1.5").Link("en1", {0, 0, 0, 0, 0, 0});
  fake.Ipv4("en0", "10.0.0.2").Link("en0", kMac);
  int calls = 0;
  DeviceIdCache cache(fake.Source(&calls));
  EXPECT_EQ(cache.Get(nullptr), "339359030");
  EXPECT_EQ(cache.Get(""), "339359030");
  EXPECT_EQ(calls, 1);
}

// wg0 is chosen as the only record but has no hardware address text, so the derived id is empty.
TEST(DeviceIdCache, ChosenInterfaceWithoutHardwareAddressGivesEmptyId) {
  FakeAddresses fake;
  fake.Ipv4("wg0", "10.9.0.1");
  int calls = 0;
  DeviceIdCache cache(fake.Source(&calls));
  EXPECT_EQ(cache.Get(nullptr), "");
}

// The first answer is cached even when it is empty, so a network that appears later does not
// change it; only a non-empty explicit id replaces it, and each replacement stays for later calls
// without one.
TEST(DeviceIdCache, NetworkAppearingLaterDoesNotGiveASecondId) {
  FakeAddresses offline;
  offline.Ipv4("lo", "127.0.0.1").Link("lo", {0, 0, 0, 0, 0, 0});
  FakeAddresses online;
  online.Ipv4("en0", "10.0.0.2").Link("en0", kMac);

  const FakeAddresses* current = &offline;
  int calls = 0;
  DeviceIdCache cache([&] {
    ++calls;
    return GetInterfaceListFrom(current->head());
  });
  EXPECT_EQ(cache.Get(nullptr), "");
  current = &online;
  EXPECT_EQ(cache.Get(nullptr), "");
  EXPECT_EQ(calls, 1);

  // Only an explicit id replaces the first answer, and it stays.
  EXPECT_EQ(cache.Get("123456789"), "123456789");
  EXPECT_EQ(cache.Get(nullptr), "123456789");
  EXPECT_EQ(cache.Get(""), "123456789");
  EXPECT_EQ(cache.Get("42"), "42");
  EXPECT_EQ(cache.Get(nullptr), "42");
  EXPECT_EQ(calls, 1);
}

// An explicit id on the first call fills the cache, so the source is never called.
TEST(DeviceIdCache, ExplicitIdFirstNeverDerives) {
  int calls = 0;
  FakeAddresses fake;
  DeviceIdCache cache(fake.Source(&calls));
  EXPECT_EQ(cache.Get("555"), "555");
  EXPECT_EQ(cache.Get(nullptr), "555");
  EXPECT_EQ(calls, 0);
}

// Eight threads race on the first Get; the source runs exactly once and all threads get the same
// id, so the derivation is serialized inside the cache.
TEST(DeviceIdCache, ConcurrentCallersDeriveOnceAndAgree) {
  FakeAddresses fake;
  fake.Ipv4("en0", "10.0.0.2").Link("en0", kMac);
  std::atomic<int> calls{0};
  DeviceIdCache cache([&] {
    ++calls;
    return GetInterfaceListFrom(fake.head());
  });
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ids.size(); ++i)
    threads.emplace_back([&, i] { ids[i] = cache.Get(nullptr); });
  for (auto& t : threads)
    t.join();
  for (const auto& id : ids)
    EXPECT_EQ(id, "339359030");
  EXPECT_EQ(calls.load(), 1);
}

// Runs against the real system: every record has a name and address text, and CheckNetwork returns
// 0 exactly when ChooseInterface finds a record.
TEST(DeviceIdentity, SystemInterfacesAreConsistent) {
  NetInterfaceList list = GetInterfaceList();
  ASSERT_NE(list, nullptr);
  for (NetInterfaceList entry = list; *entry; ++entry) {
    EXPECT_STRNE((*entry)->name, "");
    EXPECT_STRNE((*entry)->address_text, "");
  }
  EXPECT_EQ(CheckNetwork(), ChooseInterface(list) ? 0 : -1);
  FreeInterfaceList(list);
}

// The explicit 987654321 stays the process-wide id from then on, so any later test in the same
// binary that calls GetDeviceId sees it.
TEST(DeviceIdentity, ProcessWideIdIsStableAndTakesAnExplicitId) {
  const std::string first = GetDeviceId(nullptr);
  EXPECT_EQ(GetDeviceId(nullptr), first);
  EXPECT_EQ(GetDeviceId("987654321"), "987654321");
  EXPECT_EQ(GetDeviceId(nullptr), "987654321");
}

// Serves the given bytes, 64 at a time as asked, then fails.
RandomByteSource BytesThenFail(std::vector<uint8_t> bytes, int* calls = nullptr) {
  // The offset lives in a shared_ptr, so copies of the returned function advance the same
  // position. Once past the given bytes the source fails, and a partial last round is padded with
  // 255, which GetRandomString rejects.
  auto offset = std::make_shared<size_t>(0);
  return [bytes = std::move(bytes), offset, calls](uint8_t* out, size_t size) {
    if (calls)
      ++*calls;
    if (*offset >= bytes.size())
      return false;
    for (size_t i = 0; i < size; ++i)
      out[i] = *offset + i < bytes.size() ? bytes[*offset + i] : 255;  // 255 is rejected
    *offset += size;
    return true;
  };
}

// Bytes map by value modulo 62 onto 0-9, A-Z, a-z, so 62 and 124 give '0', 71 gives '9' and 247
// (3*62+61) gives 'z'. Bytes 248..255 are skipped because 248 = 4*62, so in the third case six
// bytes yield only two characters.
TEST(RandomString, MapsBytesOntoTheAlphabetAndRejectsBiasedOnes) {
  const struct {
    std::vector<uint8_t> bytes;
    size_t count;
    const char* text;
  } cases[] = {
      {{0, 9, 10, 35, 36, 61}, 6, "09AZaz"},
      {{62, 71, 72, 97, 124, 247}, 6, "09AZ0z"},
      // 248..255 would make the first 8 characters likelier: skipped.
      {{248, 250, 255, 5, 249, 7}, 2, "57"},
      {{1, 2, 3}, 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetRandomString(c.count, BytesThenFail(c.bytes)), c.text) << c.text;
}

// Bytes 0..247 each pass once and 248..255 are rejected, giving exactly 248 characters, four of
// each of the 62.
TEST(RandomString, EveryByteValueOnceGivesEachCharacterEqually) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i)
    all[i] = static_cast<uint8_t>(i);
  std::string text = GetRandomString(248, BytesThenFail(all));
  ASSERT_EQ(text.size(), 248u);
  std::map<char, int> counts;
  for (char c : text)
    ++counts[c];
  EXPECT_EQ(counts.size(), 62u);
  for (const auto& [c, n] : counts)
    EXPECT_EQ(n, 4) << c;
}

// A source that fails before enough characters are collected gives empty text, not a partial one:
// {1,2} yields two characters, its 255 padding is rejected, and the next call fails. A source that
// yields only rejected bytes must be given up after a bounded number of rounds, here fewer than
// 100.
TEST(RandomString, FailingOrUselessSourceGivesEmptyTextWithoutHanging) {
  EXPECT_EQ(GetRandomString(6, BytesThenFail({1, 2})), "");  // fails after one round
  EXPECT_EQ(GetRandomString(6, [](uint8_t*, size_t) { return false; }), "");
  int calls = 0;
  auto only_rejected = [&calls](uint8_t* out, size_t size) {
    ++calls;
    memset(out, 0xff, size);
    return true;
  };
  EXPECT_EQ(GetRandomString(6, only_rejected), "");
  EXPECT_LT(calls, 100);
}

// With the system source, 20 draws must not all be equal, which catches a source that returns
// fixed output.
TEST(RandomString, SystemSourceGivesSixLettersOrDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string password = GetRandomString(6);
    ASSERT_EQ(password.size(), 6u);
    for (char c : password)
      EXPECT_TRUE(isascii(c) && isalnum(c)) << password;
    seen.insert(password);
  }
  EXPECT_GT(seen.size(), 1u);
}

}  // namespace
}  // namespace quorvale
