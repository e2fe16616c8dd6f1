// One installation of the namespace call tests: the signaling object making the test's
// peers, logged in to the server the driver started, and the script it reports to.
#ifndef TESTS_PEER_NETNS_INSTALLATION_H_
#define TESTS_PEER_NETNS_INSTALLATION_H_

#include <cstdlib>
#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "peer/call/peer_interface.h"
#include "peer/signaling/signaling.h"
#include "rtc_base/ref_counted_object.h"
#include "tests/peer/netns_support.h"
#include "tests/peer/recording_script.h"

namespace netns_support {

inline std::string Env(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

template <class Peer>
class NetnsInstallation {
 public:
  NetnsInstallation(PeerFactory factory, int connect_timeout_ms)
      : sig_(new rtc::RefCountedObject<signaling>(std::move(factory))),
        connect_timeout_ms_(connect_timeout_ms) {
    sig_->set_observer(script_.observer());
  }
  ~NetnsInstallation() { sig_->free(); }

  int Connect(const std::string& id) {
    sig_->set_ca_file(Dir() + "/certs/ca.crt");
    sig_->set_connect_timeout(connect_timeout_ms_);
    return sig_->connect(Env("QUORVALE_NETNS_SERVER_URL"), id);
  }
  signaling* operator->() const { return sig_.get(); }
  quorvale::test::RecordingScript& script() { return script_; }
  Peer* peer(const std::string& id) const { return dynamic_cast<Peer*>(sig_->find_peer(id)); }
  // The states reported for `id`, in order.
  std::vector<int> States(const std::string& id) {
    std::vector<int> states;
    for (const quorvale::test::ScriptCall& c : script_.calls()) {
      if (c.name == "onConnect" && c.args.size() == 2 && c.args[0].get_chars() == id)
        states.push_back(c.args[1].to_int());
    }
    return states;
  }

 private:
  quorvale::test::RecordingScript script_;
  rtc::scoped_refptr<signaling> sig_;
  const int connect_timeout_ms_;
};

inline std::string Show(const std::vector<int>& states) {
  std::string text;
  for (int s : states)
    text += std::to_string(s) + " ";
  return text;
}

}  // namespace netns_support

#endif  // TESTS_PEER_NETNS_INSTALLATION_H_
