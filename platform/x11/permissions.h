// The screen-recording and accessibility permissions of the host, and the system
// settings pane where a user grants them.
#ifndef PLATFORM_X11_PERMISSIONS_H_
#define PLATFORM_X11_PERMISSIONS_H_

#include <memory>
#include <string>

namespace quorvale {

class Permissions {
 public:
  // X11 has no such permissions: both are granted, unless `force_denied` (a setting for
  // showing and testing the permission window) makes both "not granted". Any thread.
  static std::unique_ptr<Permissions> Create(bool force_denied);
  virtual ~Permissions() = default;

  virtual bool IsScreenRecordingAuthorized() = 0;
  virtual bool IsAccessibilityTrusted() = 0;
  // Asks the user for screen recording when it is not granted (X11: nothing to ask).
  virtual void RequestScreenRecordingAccess() = 0;
};

enum class PrivacyPane {
  kAccessibility,
  kScreenCapture,
};

// Opens the system's privacy settings at one of the fixed panes.
class PrivacyPaneOpener {
 public:
  // GIO's default handler for the pane's address. Main thread.
  static std::unique_ptr<PrivacyPaneOpener> Create();
  virtual ~PrivacyPaneOpener() = default;

  // True when a handler was started; no handler for the address is logged, not fatal.
  virtual bool Open(PrivacyPane pane) = 0;

  // The fixed address of a pane; nothing from a script or a peer goes into it.
  static std::string Address(PrivacyPane pane);
};

}  // namespace quorvale

#endif  // PLATFORM_X11_PERMISSIONS_H_
