// Whether the desktop's appearance is dark.
#ifndef PLATFORM_X11_APPEARANCE_H_
#define PLATFORM_X11_APPEARANCE_H_

#include <memory>
#include <string_view>

namespace quorvale {

class Appearance {
 public:
  // GTK: the settings "gtk-application-prefer-dark-theme" and "gtk-theme-name". Main
  // thread only (GTK's settings live there). False when GTK has no display.
  static std::unique_ptr<Appearance> Create();
  virtual ~Appearance() = default;
  virtual bool IsDark() = 0;

  // A theme whose name ends in "-dark" or names the ":dark" variant, in any case.
  static bool IsDarkThemeName(std::string_view name);
};

}  // namespace quorvale

#endif  // PLATFORM_X11_APPEARANCE_H_
