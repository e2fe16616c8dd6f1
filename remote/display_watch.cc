#include "remote/display_watch.h"

#include <utility>

namespace quorvale {
namespace {

std::vector<webrtc::DesktopRect> Layout(const DisplayDevice::DisplayList& displays) {
  std::vector<webrtc::DesktopRect> layout;
  for (const auto& d : displays) {
    layout.push_back(webrtc::DesktopRect::MakeXYWH(d->x, d->y, static_cast<int32_t>(d->width),
                                                   static_cast<int32_t>(d->height)));
  }
  return layout;
}

bool SameLayout(const std::vector<webrtc::DesktopRect>& a,
                const std::vector<webrtc::DesktopRect>& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i].equals(b[i]))
      return false;
  }
  return true;
}

bool SameScale(const DisplayDevice::DisplayList& a, const DisplayDevice::DisplayList& b) {
  return a.empty() || b.empty() || a.front()->multiple == b.front()->multiple;
}

}  // namespace

void DisplayWatch::Start(rtc::Thread* thread) {
  stale_ = true;
  changes_.Start(thread, [this] { stale_ = true; });
}

bool DisplayWatch::Look() {
  if (!stale_ && changes_.active())
    return false;
  // Cleared before the read: a change reported meanwhile is read at the next look.
  stale_ = false;
  current_ = DisplayDevice::GetDisplayList();
  std::vector<webrtc::DesktopRect> layout = Layout(current_);
  if (SameLayout(layout, layout_))
    return false;
  // The peer hears of displays that came or went even when the frames keep their size.
  layout_changed_ = layout_changed_ || !layout_.empty();
  layout_ = std::move(layout);
  return true;
}

bool DisplayWatch::ScaleChanged() const {
  return !SameScale(current_, told_);
}

bool DisplayWatch::TakeChange() {
  if (told_.empty())
    told_ = current_;
  bool changed = false;
  // Only the first display's scale counts, as the peer's device information reports it.
  if (!SameScale(current_, told_)) {
    told_ = current_;
    changed = true;
  }
  return std::exchange(layout_changed_, false) || changed;
}

}  // namespace quorvale
