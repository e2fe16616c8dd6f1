/*
 * Builds a list of the machine's IPv4 interfaces, picks one, and derives a numeric device id from
 * its hardware-address text; it also turns random bytes into password characters. GetInterfaceList
 * hands the system's address chain to GetInterfaceListFrom, and every list made must later go to
 * FreeInterfaceList. ChooseInterface returns a pointer into that list, so anything needed from it
 * is copied before the list is freed. DeviceIdCache runs this chain at most once under its mutex
 * and keeps the answer, and GetDeviceId holds one cache for the whole process. GetRandomString
 * draws bytes from a pluggable source and skips the biased ones.
 */
#include "base/device_identity.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>

#include "rtc_base/logging.h"

namespace quorvale {
namespace {

constexpr char kPasswordAlphabet[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Without the literal's NUL this is 62. Since 256 % 62 is 8, kUnbiasedLimit is 248, and each of
// the 248 kept byte values maps to exactly one character, each character four times.
constexpr unsigned kAlphabetSize = sizeof(kPasswordAlphabet) - 1;
// Bytes at or above this would favour the first characters of the alphabet.
constexpr unsigned kUnbiasedLimit = 256 - 256 % kAlphabetSize;

// A null or non-IPv4 address leaves `out` untouched, which for a fresh record means an empty
// string; a failed conversion writes an empty string.
void WriteAddressText(const sockaddr* address, char* out, size_t size) {
  if (!address || address->sa_family != AF_INET)
    return;
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  if (!inet_ntop(AF_INET, &in->sin_addr, out, size))
    out[0] = '\0';
}

// Callers pass only entries that IsIpv4 accepted, so ifa_addr is a sockaddr_in. The broadcast text
// is written only for interfaces flagged IFF_BROADCAST and otherwise stays empty.
void FillIpv4Record(const ifaddrs& entry, NetInterfaceInfo* info) {
  info->address = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr)->sin_addr.s_addr;
  WriteAddressText(entry.ifa_addr, info->address_text, sizeof(info->address_text));
  snprintf(info->name, sizeof(info->name), "%s", entry.ifa_name ? entry.ifa_name : "");
  WriteAddressText(entry.ifa_netmask, info->netmask_text, sizeof(info->netmask_text));
  if (entry.ifa_flags & IFF_BROADCAST) {
    WriteAddressText(entry.ifa_broadaddr, info->broadcast_text, sizeof(info->broadcast_text));
  }
}

void FillHardwareAddress(const sockaddr_ll& link, NetInterfaceInfo* info) {
  // sockaddr_ll declares 8 address bytes; a longer sll_halen is not ours to read.
  size_t length = std::min<size_t>(link.sll_halen, sizeof(link.sll_addr));
  memcpy(info->hardware_address, link.sll_addr, length);
  info->hardware_address_length = static_cast<uint8_t>(length);
  const uint8_t* b = info->hardware_address;  // bytes past `length` stay zero
  // The text always shows six bytes. Longer addresses show only their first six, and a length of 0
  // prints "00:00:00:00:00:00".
  snprintf(info->hardware_address_text, sizeof(info->hardware_address_text),
           "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
}

bool IsIpv4(const ifaddrs& entry) {
  return entry.ifa_addr && entry.ifa_addr->sa_family == AF_INET;
}

// Loops because getrandom may return fewer bytes than asked. An EINTR interruption is retried, and
// any other error returns false with `out` partly written.
bool SystemRandomBytes(uint8_t* out, size_t size) {
  while (size > 0) {
    ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

// Makes three passes over the chain: one counts the IPv4 entries, one fills a record per IPv4
// entry in chain order, and one copies each AF_PACKET entry's hardware address into every record
// with the same name.
NetInterfaceList GetInterfaceListFrom(const ifaddrs* addresses) {
  size_t count = 0;
  for (const ifaddrs* entry = addresses; entry; entry = entry->ifa_next) {
    if (IsIpv4(*entry))
      ++count;
  }
  // The trailing "()" zeroes all count + 1 slots, so the last slot is the null terminator; with no
  // IPv4 entries the list is only that terminator.
  NetInterfaceList list = new NetInterfaceInfo*[count + 1]();
  size_t next = 0;
  for (const ifaddrs* entry = addresses; entry; entry = entry->ifa_next) {
    if (!IsIpv4(*entry))
      continue;
    list[next] = new NetInterfaceInfo();
    FillIpv4Record(*entry, list[next]);
    ++next;
  }
  for (const ifaddrs* entry = addresses; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || !entry->ifa_name)
      continue;
    const auto& link = *reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    // An interface with several IPv4 addresses has several records, and each of them gets the
    // hardware address.
    for (size_t i = 0; i < count; ++i) {
      if (strcmp(list[i]->name, entry->ifa_name) == 0)
        FillHardwareAddress(link, list[i]);
    }
  }
  return list;
}

NetInterfaceList GetInterfaceList() {
  ifaddrs* addresses = nullptr;
  if (getifaddrs(&addresses) != 0) {
    RTC_LOG(LS_ERROR) << "GetInterfaceList"
                      << ", err=" << strerror(errno);
    return nullptr;
  }
  // The chain can be freed here because the records hold copies of everything taken from it.
  NetInterfaceList list = GetInterfaceListFrom(addresses);
  freeifaddrs(addresses);
  return list;
}

// A preferred name returns at once, even after a non-loopback record was seen; otherwise the first
// non-loopback record wins. The comparison uses htonl because `address` is kept in network byte
// order.
NetInterfaceInfo* ChooseInterface(NetInterfaceList list) {
  if (!list)
    return nullptr;
  NetInterfaceInfo* first_not_loopback = nullptr;
  for (NetInterfaceList entry = list; *entry; ++entry) {
    NetInterfaceInfo* info = *entry;
    if (strcmp(info->name, "eth0") == 0 || strcmp(info->name, "en0") == 0 ||
        strcmp(info->name, "em0") == 0) {
      return info;
    }
    if (!first_not_loopback && info->address != htonl(INADDR_LOOPBACK))
      first_not_loopback = info;
  }
  return first_not_loopback;
}

int FreeInterfaceList(NetInterfaceList list) {
  if (!list)
    return -1;
  for (NetInterfaceList entry = list; *entry; ++entry)
    delete *entry;
  delete[] list;
  return 0;
}

int CheckNetwork() {
  NetInterfaceList list = GetInterfaceList();
  int result = ChooseInterface(list) ? 0 : -1;
  FreeInterfaceList(list);
  return result;
}

std::string DeviceIdFromHardwareAddress(std::string_view hardware_address_text) {
  uint32_t value = 0;
  // Each character shifts the earlier ones 8 bits left, so the 32-bit value keeps only the last
  // four. For "aa:bb:cc:dd:ee:ff" the last four are "e:ff", the bytes 0x65 0x3a 0x66 0x66, giving
  // 0x653a6666; the mask leaves 0x053a6666, written "87713382".
  for (char c : hardware_address_text)
    value = (value << 8) | static_cast<unsigned char>(c);
  value &= (1u << 29) - 1;
  // Any value below 2^29 fits a positive int32, so the cast never changes it.
  return std::to_string(static_cast<int32_t>(value));
}

DeviceIdCache::DeviceIdCache(InterfaceListSource source) : source_(std::move(source)) {}

std::string DeviceIdCache::Get(const char* explicit_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A non-empty explicit id overwrites whatever was kept, derived or explicit, and later calls
  // without one return it.
  if (explicit_id && explicit_id[0]) {
    id_ = explicit_id;
    answered_ = true;
    return id_;
  }
  if (!answered_) {
    // Kept even when empty: a network that appears later must not give this
    // run a second id.
    id_ = Derive();
    answered_ = true;
  }
  return id_;
}

std::string DeviceIdCache::Derive() {
  NetInterfaceList list = source_();
  const NetInterfaceInfo* chosen = ChooseInterface(list);
  // Copied before FreeInterfaceList because `chosen` points into the list being freed.
  std::string hardware_text = chosen ? chosen->hardware_address_text : "";
  FreeInterfaceList(list);
  if (hardware_text.empty()) {
    RTC_LOG(LS_ERROR) << "GetDeviceId"
                      << ", err=no interface with a hardware address";
    return "";
  }
  return DeviceIdFromHardwareAddress(hardware_text);
}

std::string GetDeviceId(const char* explicit_id) {
  // Allocated once and never deleted, so the kept id lasts for the whole process.
  static DeviceIdCache* const cache = new DeviceIdCache(&GetInterfaceList);
  return cache->Get(explicit_id);
}

std::string GetRandomString(size_t count) {
  return GetRandomString(count, &SystemRandomBytes);
}

std::string GetRandomString(size_t count, const RandomByteSource& source) {
  std::string text;
  text.reserve(count);
  uint8_t bytes[64];
  // A healthy source rejects 8 bytes in 256; this bound only stops a broken one.
  size_t rounds_left = 16 + count;
  // Each round draws 64 bytes and discards the bytes left over once `count` characters exist. For
  // example, byte 70 gives 70 % 62 = 8 and the character '8', and byte 61 gives 'z'. A failed
  // source or exhausted rounds return an empty string, never a partial one.
  while (text.size() < count) {
    if (rounds_left-- == 0 || !source(bytes, sizeof(bytes))) {
      RTC_LOG(LS_ERROR) << "GetRandomString"
                        << ", err=random source failed";
      return "";
    }
    for (uint8_t byte : bytes) {
      if (byte < kUnbiasedLimit && text.size() < count)
        text.push_back(kPasswordAlphabet[byte % kAlphabetSize]);
    }
  }
  return text;
}

}  // namespace quorvale
