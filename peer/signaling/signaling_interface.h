// The signaling object as the shell sees it: its lifecycle and the registry operations
// that the main window's methods call. The shell reaches signaling only through this.
//
// Threads: every operation runs on the main thread.
#ifndef PEER_SIGNALING_SIGNALING_INTERFACE_H_
#define PEER_SIGNALING_SIGNALING_INTERFACE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "peer/call/peer_interface.h"
#include "peer/signaling/signaling_observer.h"
#include "remote/controlled_input.h"
#include "rtc_base/ref_count.h"

class SignalingInterface : public rtc::RefCountInterface {
 public:
  // Always 0.
  virtual int init() = 0;
  // Blocks until the first outcome of the attempt, serving the main queue meanwhile: the
  // result of start() for the own id once open, -1 otherwise; 0 at once when the
  // connection is already open.
  virtual int connect(const std::string& url, const std::string& id) = 0;
  // Shuts everything down; later calls only log.
  virtual void free() = 0;
  // Before connect(); not owned, kept until free() returns. Null drops every report.
  virtual void set_observer(SignalingObserver* observer) = 0;
  // Extra CA certificates (PEM) trusted for the server beside the system's; before connect().
  virtual void set_ca_file(const std::string& path) = 0;
  // The installation's secret, sent beside the id on every connect (empty: none); before
  // connect(). Never logged.
  virtual void set_device_secret(const std::string& secret) = 0;
  // Before init(): the hook the injector runs before each injected event.
  virtual void set_prepare_input(quorvale::ControlledInput::PrepareInputHook hook) = 0;

  // The registry. 0; -1 without a namespace socket, and for the own id as a controlling
  // peer.
  virtual int start(const std::string& id,
                    const std::string& password,
                    int type,
                    int edge_index,
                    bool controlling) = 0;
  virtual int stop(const std::string& id) = 0;
  // No reference taken: peers are removed on the main thread only.
  virtual PeerInterface* find_peer(const std::string& id) = 0;
  // -1 when no peer has the id, else the peer's result.
  virtual int show_remote_cursor(const std::string& id, bool show) = 0;
  virtual int set_quality(const std::string& id, int level) = 0;
  virtual int hangup(const std::string& id, int action) = 0;
  virtual int send_clipboard_data(const std::string& type, const std::vector<uint8_t>& data) = 0;
  virtual int start_search(uint32_t interval_ms) = 0;
  virtual int stop_search() = 0;

 protected:
  ~SignalingInterface() override = default;
};

// The installation's signaling object; its peers come from `factory`, by default the real
// peer object.
rtc::scoped_refptr<SignalingInterface> CreateSignaling(PeerFactory factory = {});

#endif  // PEER_SIGNALING_SIGNALING_INTERFACE_H_
