// Stands in for peer/peer_object.h when the signaling object is built for the two-namespace
// call through the server: the registry creates its peers as rtc::RefCountedObject
// <peer_object>, which this specialisation turns into the test's NetnsSignalingPeer. The
// peer object itself, its threads and connection are the real ones.
#ifndef TESTS_PEER_NETNS_SIGNALING_PEER_PEER_OBJECT_H_
#define TESTS_PEER_NETNS_SIGNALING_PEER_PEER_OBJECT_H_

#include "../../../../peer/peer_object.h"
#include "rtc_base/ref_counted_object.h"
#include "tests/peer/netns_signaling_peer.h"

namespace rtc {

template <>
class RefCountedObject<peer_object> final : public RefCountedObject<NetnsSignalingPeer> {
 public:
  explicit RefCountedObject(SignalingEmitter* signaling)
      : RefCountedObject<NetnsSignalingPeer>(signaling) {}
};

}  // namespace rtc

#endif  // TESTS_PEER_NETNS_SIGNALING_PEER_PEER_OBJECT_H_
