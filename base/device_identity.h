// Device identity: the network interface list, the device id derived from the
// chosen interface's hardware address, and the access-password generator.
#ifndef BASE_DEVICE_IDENTITY_H_
#define BASE_DEVICE_IDENTITY_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

struct ifaddrs;

namespace quorvale {

// One record per IPv4 address of an interface. Texts are NUL-terminated and cut
// to their field width; everything starts zeroed.
struct NetInterfaceInfo {
  char name[128];
  char address_text[16];
  char netmask_text[16];
  char broadcast_text[16];
  char hardware_address_text[24];  // empty when the interface has no link-layer entry
  uint32_t address;                // network byte order
  uint8_t hardware_address[255];
  uint8_t hardware_address_length;  // bytes of the link-layer entry, at most 255
};

// A null-terminated array of records, owned by the caller (FreeInterfaceList).
using NetInterfaceList = NetInterfaceInfo**;

// The system's IPv4 interfaces, in the system's order; null when the query fails.
NetInterfaceList GetInterfaceList();
// The same list built from an address chain in getifaddrs' form. Link-layer
// entries are AF_PACKET with a sockaddr_ll. Never null.
NetInterfaceList GetInterfaceListFrom(const ifaddrs* addresses);
// The first "eth0", "en0" or "em0"; else the first record whose address is not
// 127.0.0.1; else null (also for a null or empty list).
NetInterfaceInfo* ChooseInterface(NetInterfaceList list);
// -1 for a null list, else 0.
int FreeInterfaceList(NetInterfaceList list);
// 0 when ChooseInterface finds an interface on this machine, -1 otherwise.
int CheckNetwork();

// The id folded from a hardware-address text: only its last four characters
// survive, cut to 29 bits, as decimal text.
std::string DeviceIdFromHardwareAddress(std::string_view hardware_address_text);

// Where a DeviceIdCache takes its interfaces from; returns a list it owns the
// caller frees with FreeInterfaceList, or null.
using InterfaceListSource = std::function<NetInterfaceList()>;

// One device id per run: the first answer (derived, even when derivation
// found nothing, or explicit) is kept; only a later non-empty explicit id
// replaces it. Safe to use from any thread.
class DeviceIdCache {
 public:
  explicit DeviceIdCache(InterfaceListSource source);
  DeviceIdCache(const DeviceIdCache&) = delete;
  DeviceIdCache& operator=(const DeviceIdCache&) = delete;

  // `explicit_id` null or empty asks for the kept or derived id.
  std::string Get(const char* explicit_id);

 private:
  std::string Derive();

  const InterfaceListSource source_;
  std::mutex mutex_;
  bool answered_ = false;
  std::string id_;
};

// The process-wide device id (a DeviceIdCache over the system's interfaces);
// empty when none could be derived.
std::string GetDeviceId(const char* explicit_id);

// Fills `out` with `size` random bytes; false when the source failed.
using RandomByteSource = std::function<bool(uint8_t* out, size_t size)>;

// `count` characters drawn evenly from the 62 ASCII digits and letters, from
// the operating system's secure random source. Empty when that source fails.
std::string GetRandomString(size_t count);
std::string GetRandomString(size_t count, const RandomByteSource& source);

}  // namespace quorvale

#endif  // BASE_DEVICE_IDENTITY_H_
