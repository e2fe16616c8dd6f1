// How the Engine.IO connection machine and the namespace dispatcher meet. Both sides run
// on the network thread only.
#ifndef SIO_SIO_SESSION_H_
#define SIO_SIO_SESSION_H_

#include <string>

namespace sio::internal {

// What the connection machine tells the namespace side of its session.
class SessionObserver {
 public:
  // The session is open; called before the open listener, so that namespaces are joined
  // first.
  virtual void OnSessionOpen() = 0;
  // A socket.io packet (an Engine.IO message without its type) of the open session.
  virtual void OnSessionMessage(const std::string& text) = 0;
  // The session is about to be closed by the client: last words to the server.
  virtual void OnSessionClosing() = 0;
  // The session is gone (dropped, failed or closed): every namespace with it.
  virtual void OnSessionLost() = 0;

 protected:
  ~SessionObserver() = default;
};

// What the namespace side needs of the connection machine.
class SessionLink {
 public:
  virtual bool IsOpen() const = 0;
  // Sends one Engine.IO text frame; false when there is no connection to take it.
  virtual bool SendFrame(const std::string& frame) = 0;
  // Gives up the session as if the link had dropped; the retry path follows.
  virtual void DropSession(const std::string& why) = 0;

 protected:
  ~SessionLink() = default;
};

}  // namespace sio::internal

#endif  // SIO_SIO_SESSION_H_
