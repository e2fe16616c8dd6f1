// Where the main window's methods hand their connection work: the signaling
// object and its peers (the application object's backend). Without one,
// NoPeerFrameBackend answers every call as "no such peer".
#ifndef SHELL_FRAME_BACKEND_H_
#define SHELL_FRAME_BACKEND_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvale {

// Main thread. A result of -1 means: no peer has that name.
class FrameBackend {
 public:
  virtual ~FrameBackend() = default;
  // signaling::start with screen-edge index 0 and the controlling side set.
  virtual int Start(const std::string& user, const std::string& password, int type) = 0;
  virtual int Stop(const std::string& user) = 0;
  // 0 once the window is open; -1 for no peer, or when no window could be made (the peer
  // then ends the call).
  virtual int CreateVideoWindow(const std::string& name, int x, int y, int width, int height) = 0;
  virtual int DestoryVideoWindow(const std::string& name) = 0;
  // 1 when the password went out, 0 when the send failed, -1 for no peer.
  virtual int VerifyPassword(const std::string& user, const std::string& password) = 0;
  // `caller`: the caller whose request is answered (empty: the one standing); another
  // caller's request is left alone and -1 returned.
  virtual int AcceptConnect(const std::string& user, int value, const std::string& caller) = 0;
  virtual int RejectConnect(const std::string& user, int reason, const std::string& caller) = 0;
  virtual void ShowRemoteCursor(const std::string& user, bool on) = 0;
  // 0 AUTO, 1 SPEED.
  virtual void SetQuality(const std::string& user, int level) = 0;
  virtual void SendClipboardData(const std::string& type, const std::vector<uint8_t>& data) = 0;
  virtual void Hangup(const std::string& user, int action) = 0;
  virtual void StartSearch(int interval_ms) = 0;
  virtual void StopSearch() = 0;
};

// The stand-in while there is no signaling object: no peer exists, nothing is
// sent, starting a call fails with -1.
class NoPeerFrameBackend : public FrameBackend {
 public:
  int Start(const std::string&, const std::string&, int) override { return -1; }
  int Stop(const std::string&) override { return -1; }
  int CreateVideoWindow(const std::string&, int, int, int, int) override { return -1; }
  int DestoryVideoWindow(const std::string&) override { return -1; }
  int VerifyPassword(const std::string&, const std::string&) override { return -1; }
  int AcceptConnect(const std::string&, int, const std::string&) override { return -1; }
  int RejectConnect(const std::string&, int, const std::string&) override { return -1; }
  void ShowRemoteCursor(const std::string&, bool) override {}
  void SetQuality(const std::string&, int) override {}
  void SendClipboardData(const std::string&, const std::vector<uint8_t>&) override {}
  void Hangup(const std::string&, int) override {}
  void StartSearch(int) override {}
  void StopSearch() override {}
};

}  // namespace quorvale

#endif  // SHELL_FRAME_BACKEND_H_
