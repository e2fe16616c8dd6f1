// The device information both sides of a call exchange: a JSON text of the sender's
// displays and system, sent as 1502 behind a 4-byte length.
#ifndef PEER_CALL_DEVICE_INFO_H_
#define PEER_CALL_DEVICE_INFO_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/device_info_texts.h"
#include "peer/call/call_link.h"
#include "peer/call/call_peer.h"
#include "remote/display_device.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/thread_annotations.h"

// The JSON text: compact, keys in ascending byte order, non-ASCII text written as its
// UTF-8 bytes (only control characters, quotes and backslashes are escaped).
std::string WriteDeviceInfoJson(const std::string& own_id,
                                const quorvale::DisplayDevice::DisplayList& displays,
                                const quorvale::DeviceInfoTexts& texts);

// The 1502 message around a serialised DeviceInfo.
std::string MakeDeviceInfoAck(const std::string& serialized_device_info);

struct ReceivedDeviceInfo {
  quorvale::DisplayDevice::DisplayList displays;
  // The text as the writer writes it again, its "id" the remote id; absent when the
  // record has no "system" object (the display list still counts then).
  std::optional<std::string> json;
};

// Reads the body of a 1502 (after the type code). Nullopt, with an error log, for a record
// that cannot be trusted: a length beyond the body, a DeviceInfo or JSON that does not
// parse, no "display" array, a display entry that is not an object with every key of the
// right type, or text that is not UTF-8. An "id" other than `remote_id` is replaced by it.
std::optional<ReceivedDeviceInfo> ReadDeviceInfoAck(std::string_view body,
                                                    const std::string& remote_id);

// One call's own and remote display lists and the remote device information, with the
// two operations that send and receive them. Lists are replaced whole under the lock;
// readers get their own copy of the shared pointers.
class DeviceInfoExchange {
 public:
  // `own_displays`: what the peer read of its displays when it was bound, if no call has
  // used it yet.
  DeviceInfoExchange(CallPeer& peer,
                     CallLink& link,
                     quorvale::DisplayDevice::DisplayList own_displays = {})
      : peer_(peer), link_(link), own_displays_(std::move(own_displays)) {}

  // peer_object::SendDeviceInfo: refreshes the own display list and sends it as 1502.
  // On the "custom-message" worker and the capture thread.
  void SendDeviceInfo();
  // peer_object::GetDeviceInfoAck: 0 when sent, -1 otherwise.
  int GetDeviceInfoAck(const std::string& serialized_device_info);
  // The controlling side's handler of 1502 (the body after the type code).
  void OnGetDeviceInfoAck(std::string_view body);

  quorvale::DisplayDevice::DisplayList own_displays() const;
  quorvale::DisplayDevice::DisplayList remote_displays() const;
  std::string remote_device_info() const;

 private:
  CallPeer& peer_;
  CallLink& link_;
  // The channel workers, the capture thread and the main thread.
  mutable webrtc::Mutex mutex_;
  quorvale::DisplayDevice::DisplayList own_displays_ RTC_GUARDED_BY(mutex_);
  quorvale::DisplayDevice::DisplayList remote_displays_ RTC_GUARDED_BY(mutex_);
  std::string remote_device_info_ RTC_GUARDED_BY(mutex_);
};

#endif  // PEER_CALL_DEVICE_INFO_H_
