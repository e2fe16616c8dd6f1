// The bitrate limits of each quality level, applied to a real peer connection.
#include <gtest/gtest.h>

#include "api/peer_connection_interface.h"
#include "base/settings.h"
#include "peer/call/call_settings.h"
#include "peer/call/peer_connection_setup.h"
#include "peer/call/peer_threads.h"

namespace {

// Gives the connection an observer whose shown handlers all ignore their events, so the test
// reacts to none of them.
class QuietObserver : public webrtc::PeerConnectionObserver {
 public:
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface*) override {}
};

}  // namespace

TEST(CallBitrate, ConnectionAcceptsEveryLevel) {
  PeerThreads threads;
  QuietObserver observer;
  // The whole test body runs inside one BlockingCall, so the connection is created, used and
  // closed on the thread that signaling() returns.
  threads.signaling()->BlockingCall([&] {
    auto factory = CreateQuorvaleFactory(threads);
    // An ASSERT failing here returns only from the lambda, which skips the rest of the test body.
    ASSERT_TRUE(factory);
    webrtc::PeerConnectionDependencies deps(&observer);
    auto created = factory->CreatePeerConnectionOrError(
        MakeRtcConfiguration(IceServerSettings::From(quorvale::Settings())), std::move(deps));
    ASSERT_TRUE(created.ok()) << created.error().message();
    auto connection = created.MoveValue();
    // The level is streamed into any failure message, so it shows which level's settings were
    // refused.
    for (uint32_t level : {0u, 1u, 2u, 7u})
      EXPECT_TRUE(ApplyBitrateSettings(connection.get(), BitrateSettingsFor(level)).ok()) << level;
    // Limits the connection refuses are logged and returned, nothing more.
    webrtc::BitrateSettings inverted;
    // A minimum of 500000 above a maximum of 100000 is an inverted range, which must be refused.
    inverted.min_bitrate_bps = 500000;
    inverted.max_bitrate_bps = 100000;
    EXPECT_FALSE(ApplyBitrateSettings(connection.get(), inverted).ok());
    // A null connection must give an error result.
    EXPECT_FALSE(ApplyBitrateSettings(nullptr, BitrateSettingsFor(0)).ok());
    connection->Close();
  });
}
