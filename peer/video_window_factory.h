// The one place where a controlling peer's video window is made. This platform has no
// video window yet: the factory makes none, and the peer then opens nothing.
#ifndef PEER_VIDEO_WINDOW_FACTORY_H_
#define PEER_VIDEO_WINDOW_FACTORY_H_

#include "api/scoped_refptr.h"
#include "peer/call_peer.h"

class peer_object;

// Main thread. A window for `peer` with the frame rectangle from (x, y) to (x + width,
// y + height), shown and started for the peer's id; null when none can be made.
rtc::scoped_refptr<CallVideoWindow> CreateVideoWindowFor(peer_object& peer,
                                                         int x,
                                                         int y,
                                                         int width,
                                                         int height);

#endif  // PEER_VIDEO_WINDOW_FACTORY_H_
