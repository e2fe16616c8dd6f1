/*
 * Gives no call video window: every call returns null, whatever the arguments.
 */
#include "peer/video_window_factory.h"

rtc::scoped_refptr<CallVideoWindow> CreateVideoWindowFor(peer_object&, int, int, int, int) {
  return nullptr;
}
