// The four texts the device information sends to peers, copied once from the
// main window after its document has loaded.
#ifndef BASE_DEVICE_INFO_TEXTS_H_
#define BASE_DEVICE_INFO_TEXTS_H_

#include <string>

namespace quorvale {

struct DeviceInfoTexts {
  std::string user_name;
  std::string machine_name;
  std::string domain_name;
  std::string language;

  // Any thread.
  static DeviceInfoTexts Get();
  static void Set(DeviceInfoTexts texts);
};

}  // namespace quorvale

#endif  // BASE_DEVICE_INFO_TEXTS_H_
