// Length-framed messages between processes of one user through named FIFOs.
// PipeServer::open(path) makes `path` a folder of mode 0700 holding one FIFO per direction
// ("to_server", "to_client"); PipeClient::open(path) opens the same pair from the other end.
// Each message carries the 4-byte length field of net/length_prefix.h and is handed to the
// IIOCallback whole. The server removes the folder and its FIFOs when it closes.
#ifndef NET_MY_PIPE_H_
#define NET_MY_PIPE_H_

#include <cstddef>
#include <memory>
#include <string>

#include <boost/noncopyable.hpp>

#include "net/callbacks.h"

namespace quorvale {

inline constexpr const char kPipeToServer[] = "to_server";
inline constexpr const char kPipeToClient[] = "to_client";

// Reads, writes and calls back on an I/O thread of its own.
class PipeServer : private boost::noncopyable {
 public:
  PipeServer();
  ~PipeServer();

  void set_callback(IIOCallback* callback);
  // Creates the folder and its FIFOs; fails when anything exists at `path`. 0, or -1.
  int open(const std::string& path);
  // Copies one message and queues it; its completion is logged. 0, or -1 when not open or
  // longer than 1 MiB.
  int write(const char* data, size_t size);
  // Stops, joins the thread and removes the FIFOs and their folder.
  void close();

  struct impl_t;

 private:
  std::unique_ptr<impl_t> impl_;
};

// Reads and calls back on a reader thread of its own; write runs on the caller's thread.
class PipeClient : private boost::noncopyable {
 public:
  PipeClient();
  ~PipeClient();

  void set_callback(IIOCallback* callback);
  // Opens a running server's FIFOs. 0, or -1 when they cannot be opened.
  int open(const std::string& path);
  // Writes one whole message before returning. 0, or -1 when not open, longer than 1 MiB,
  // or when the server has gone.
  int write(const char* data, size_t size);
  // Wakes and joins the reader thread and closes both FIFOs.
  void close();

  struct impl_t;

 private:
  std::unique_ptr<impl_t> impl_;
};

}  // namespace quorvale

#endif  // NET_MY_PIPE_H_
