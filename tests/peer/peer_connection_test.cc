/*
 * Checks how a call's peer connection is set up: the order of the video formats and that the
 * encoder and decoder factories share it, the ICE configuration built from settings, the names and
 * teardown of the four peer threads, and the connection a controlling call builds. The last test
 * runs everything inside one BlockingCall on the peer's signaling thread. It pumps that thread's
 * messages until the offer arrives, because the offer's observer is called on that same thread.
 * OfferObserver turns the asynchronous offer into a promise, and the two null classes ignore every
 * callback.
 */
#include "peer/call/peer_connection_setup.h"

#include <dirent.h>

#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "api/jsep.h"
#include "base/settings.h"
#include "gtest/gtest.h"
#include "peer/call/custom_message_channel.h"
#include "peer/call/file_transfor_channel.h"
#include "peer/call/mouse_keyboard_data_channel.h"
#include "peer/media/video_codec_factory.h"

namespace {

using webrtc::PeerConnectionInterface;
using webrtc::SdpVideoFormat;

TEST(PeerConnectionSetup, CodecFormatsInOfferOrder) {
  const std::vector<SdpVideoFormat> formats = webrtc::QuorvaleVideoFormats();
  ASSERT_GE(formats.size(), 3u);
  EXPECT_EQ(formats.front().name, "VP9");
  EXPECT_EQ(formats.front().parameters.at("profile-id"), "0");
  // Index 1 holds either a second VP9 with profile 2 or VP8; e.g. VP9, VP9, VP8, H264, AV1X puts
  // VP8 at index 2, and without the second VP9 it stays at index 1.
  size_t i = 1;
  if (formats[i].name == "VP9") {
    EXPECT_EQ(formats[i].parameters.at("profile-id"), "2");
    ++i;
  }
  EXPECT_EQ(formats[i], SdpVideoFormat("VP8"));
  // Every format between VP8 and the last one must be H264; when VP8 is next to last, the loop
  // body never runs.
  for (++i; i + 1 < formats.size(); ++i)
    EXPECT_EQ(formats[i].name, "H264");
  EXPECT_EQ(formats.back(), SdpVideoFormat("AV1X"));

  webrtc::MyEncoderFactory encoders;
  webrtc::MyDecoderFactory decoders;
  // Both factories must advertise exactly the list checked above, in the same order, so an offer
  // lists formats in that order.
  EXPECT_EQ(encoders.GetSupportedFormats(), formats);
  EXPECT_EQ(encoders.GetImplementations(), formats);
  EXPECT_EQ(decoders.GetSupportedFormats(), formats);
  EXPECT_EQ(encoders.GetEncoderSelector(), nullptr);
  EXPECT_NE(encoders.CreateVideoEncoder(formats.front()), nullptr);
  EXPECT_NE(decoders.CreateVideoDecoder(SdpVideoFormat("VP8")), nullptr);
}

TEST(PeerConnectionSetup, ConfigurationFromSettings) {
  quorvale::Settings settings;
  settings.stun_host = "stun.example.test";
  settings.turn_host = "turn.example.test";
  settings.turn_user = "user";
  settings.turn_password = "secret";
  auto config = MakeRtcConfiguration(IceServerSettings::From(settings));
  // One STUN and one TURN entry, both on port 3478, with the host in the single uri field and the
  // TURN credentials set on both.
  ASSERT_EQ(config.servers.size(), 2u);
  EXPECT_EQ(config.servers[0].uri, "stun:stun.example.test:3478");
  EXPECT_EQ(config.servers[1].uri, "turn:turn.example.test:3478");
  for (const auto& server : config.servers) {
    EXPECT_TRUE(server.urls.empty());
    EXPECT_EQ(server.username, "user");
    EXPECT_EQ(server.password, "secret");
  }
  EXPECT_EQ(config.type, PeerConnectionInterface::kAll);
  EXPECT_EQ(config.sdp_semantics, webrtc::SdpSemantics::kUnifiedPlan);
  EXPECT_EQ(config.allow_codec_switching, true);

  // An empty STUN host drops the STUN entry. The host is restored before the TURN password is
  // cleared, so the next case drops only the TURN entry.
  settings.stun_host.clear();
  auto no_stun = MakeRtcConfiguration(IceServerSettings::From(settings));
  ASSERT_EQ(no_stun.servers.size(), 1u);
  EXPECT_EQ(no_stun.servers[0].uri, "turn:turn.example.test:3478");
  settings.stun_host = "stun.example.test";
  settings.turn_password.clear();
  auto no_turn = MakeRtcConfiguration(IceServerSettings::From(settings));
  ASSERT_EQ(no_turn.servers.size(), 1u);
  EXPECT_EQ(no_turn.servers[0].uri, "stun:stun.example.test:3478");
}

std::set<std::string> ThreadNames() {
  std::set<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  // Each task of this process has a directory here; "." and ".." have no comm file, so getline
  // fails and they add nothing.
  while (dirent* entry = readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name))
      names.insert(name);
  }
  closedir(dir);
  return names;
}

TEST(PeerConnectionSetup, ThreadsAreNamedAndStopped) {
  auto threads = std::make_unique<PeerThreads>();
  EXPECT_EQ(threads->network()->name(), "network_thread");
  EXPECT_EQ(threads->worker()->name(), "worker_thread");
  EXPECT_EQ(threads->signaling()->name(), "signaling_thread");
  EXPECT_EQ(threads->task()->name(), "task_thread");
  EXPECT_TRUE(threads->network()->socketserver() != threads->worker()->socketserver());
  // Each thread names itself once it runs.
  for (const char* name : {"network_thread", "worker_thread", "signaling_threa", "task_thread"}) {
    bool found = false;
    // Polls about two seconds, 200 tries 10 ms apart, because a thread sets its name only once it
    // runs.
    for (int i = 0; i < 200 && !found; ++i) {
      found = ThreadNames().count(name);
      if (!found)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(found) << name;
  }
  threads.reset();
  // After the threads are destroyed, the network thread's name is gone from the task list.
  EXPECT_FALSE(ThreadNames().count("network_thread"));
}

class NullObserver : public webrtc::PeerConnectionObserver {
 public:
  void OnSignalingChange(PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
  void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface*) override {}
};

class NullDelegate : public DataChannelDelegate {
 public:
  void OnCustomMessage(const std::string&) override {}
  void OnMouseKeyboardMessage(const std::string&) override {}
  void OnFileTransforMessage(const std::string&) override {}
  int GetDeviceInfo() override { return 0; }
};

class OfferObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override {
    std::string sdp;
    desc->ToString(&sdp);
    // The observer owns the description it is handed, so it serialises it and then deletes it.
    delete desc;
    result.set_value(sdp);
  }
  // A failed offer yields "failed", which the check after the BlockingCall rejects.
  void OnFailure(webrtc::RTCError error) override { result.set_value("failed"); }
  std::promise<std::string> result;
};

// The controlling side's connection as a call builds it, on the peer's own
// signaling thread: channels, track and an offer that leads with VP9.
TEST(PeerConnectionSetup, ControllingConnectionOffersChannelsAndVideo) {
  PeerThreads threads;
  NullObserver observer;
  NullDelegate delegate;
  std::string sdp;
  threads.signaling()->BlockingCall([&] {
    auto factory = CreateQuorvaleFactory(threads);
    ASSERT_TRUE(factory);
    quorvale::Settings settings;
    settings.stun_host = settings.turn_host = "127.0.0.1";
    settings.turn_user = "user";
    settings.turn_password = "password";
    webrtc::PeerConnectionDependencies deps(&observer);
    auto created = factory->CreatePeerConnectionOrError(
        MakeRtcConfiguration(IceServerSettings::From(settings)), std::move(deps));
    ASSERT_TRUE(created.ok()) << created.error().message();
    auto connection = created.MoveValue();

    // Expects exactly three channels, keyed by label, each in its own wrapper class.
    DataChannelMap channels = CreateControllingChannels(connection.get(), &delegate);
    ASSERT_EQ(channels.size(), 3u);
    EXPECT_TRUE(dynamic_cast<MouseKeyboardDataChannel*>(channels["mouse-keyboard"].get()));
    EXPECT_TRUE(dynamic_cast<FileTransforChannel*>(channels["file-transport"].get()));
    auto* custom = dynamic_cast<CustomMessageChannel*>(channels["custom-message"].get());
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->state(), 1);
    EXPECT_TRUE(custom->channel()->ordered());
    EXPECT_TRUE(custom->channel()->reliable());

    auto source = rtc::make_ref_counted<IdleVideoTrackSource>();
    auto sender = AddOwnVideoTrack(factory.get(), connection.get(), source);
    ASSERT_TRUE(sender.ok());
    EXPECT_EQ(sender.value()->track()->id(), "video_label");
    EXPECT_EQ(sender.value()->stream_ids(), std::vector<std::string>{"stream_id"});
    // Once per connection.
    ASSERT_TRUE(AddOwnVideoTrack(factory.get(), connection.get(), source).ok());
    EXPECT_EQ(connection->GetSenders().size(), 1u);

    auto offer = rtc::make_ref_counted<OfferObserver>();
    auto future = offer->result.get_future();
    PeerConnectionInterface::RTCOfferAnswerOptions options;
    // Asks to receive video and not audio, so the offer has no m=audio section.
    options.offer_to_receive_video = 1;
    options.offer_to_receive_audio = 0;
    connection->CreateOffer(offer.get(), options);
    // The offer completes on this very thread: let it run.
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
      rtc::Thread::Current()->ProcessMessages(10);
    sdp = future.get();

    // The channel wrappers are stopped and released before the connection closes, all still on the
    // signaling thread.
    for (auto& [label, wrapper] : channels)
      wrapper->Stop();
    channels.clear();
    connection->Close();
  });
  ASSERT_NE(sdp, "failed");
  EXPECT_EQ(sdp.find("m=audio"), std::string::npos);
  const size_t video = sdp.find("m=video");
  ASSERT_NE(video, std::string::npos);
  ASSERT_NE(sdp.find("m=application"), std::string::npos);
  // The first payload type of the video line maps to VP9.
  std::string line = sdp.substr(video, sdp.find('\n', video) - video);
  std::string first_pt = line.substr(line.find("SAVPF ") + 6);
  first_pt = first_pt.substr(0, first_pt.find(' '));
  EXPECT_NE(sdp.find("a=rtpmap:" + first_pt + " VP9/90000"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=fingerprint:"), std::string::npos);
  EXPECT_NE(sdp.find("a=msid:stream_id video_label"), std::string::npos);
}

}  // namespace
