/*
 * Implements the helpers declared in the header. An installation pairs a signaling object, built
 * with the fake peer factory, with its recording script. Free functions wait on a peer's recorded
 * calls, read them back, and build "message" objects. The fixture makes certificates once per
 * suite and passes their directory to every server it starts.
 */
#include "tests/peer/signaling_support.h"

#include <thread>

#include "platform/gcd_service.h"
#include "rtc_base/ref_counted_object.h"

namespace quorvale::test {

Installation::Installation(bool through_main_queue)
    : script_(through_main_queue), sig_(new rtc::RefCountedObject<signaling>(FakePeer::Factory())) {
  // Set in the constructor, so the script receives reports from the first call on.
  sig_->set_observer(script_.observer());
}

Installation::~Installation() {
  sig_->free();
}

int Installation::Connect(const std::string& url,
                          const std::string& id,
                          const std::string& ca_file) {
  // Both settings come before connect, so the attempt uses them.
  sig_->set_ca_file(ca_file);
  sig_->set_connect_timeout(3000);
  return sig_->connect(url, id);
}

bool WaitPeerCalls(FakePeer* peer,
                   const std::string& what,
                   size_t count,
                   std::chrono::milliseconds limit) {
  // A null peer returns false at once. With count 2, it waits until two calls of that kind are
  // recorded.
  return peer && WaitUntil([&] { return peer->count(what) >= count; }, limit);
}

std::vector<std::string> PeerEvents(FakePeer* peer, const std::string& what) {
  std::vector<std::string> out;
  if (!peer)
    return out;
  for (const FakePeer::Recorded& c : peer->calls()) {
    // Calls without fields are skipped, so the returned indices count only calls that carried
    // fields.
    if (c.what == what && !c.fields.empty())
      out.push_back(c.fields);
  }
  return out;
}

sio::message::ptr MakeMessage(const std::string& room,
                              const std::string& src,
                              bool master,
                              const std::string& data) {
  sio::message::ptr m = sio::object_message::create();
  auto* o = static_cast<sio::object_message*>(m.get());
  o->insert("room", room);
  o->insert("src", src);
  // "master" is a bool message; the relay tests show that a text "true" is dropped.
  o->insert("master", sio::bool_message::create(master));
  o->insert("data", data);
  return m;
}

TestCerts* SignalingServerTest::certs_ = nullptr;

void SignalingServerTest::SetUpTestSuite() {
  certs_ = new TestCerts();
  std::string error;
  ASSERT_TRUE(certs_->Make({}, &error)) << error;
}

void SignalingServerTest::TearDownTestSuite() {
  delete certs_;
  certs_ = nullptr;
}

void SignalingServerTest::StartServer(SignalingServerProcess::Options options) {
  // Overwrites any cert_dir the caller passed; needs certs_ from SetUpTestSuite.
  options.cert_dir = certs_->dir();
  std::string error;
  ASSERT_TRUE(server_.Start(options, &error)) << error;
}

}  // namespace quorvale::test
