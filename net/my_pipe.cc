/*
 * Carries length-framed messages over two named FIFOs in one private folder. PipeServer creates
 * the folder and both FIFOs and serves them from an asio context on its own I/O thread: it reads a
 * 4-byte head and then the body, and posts writes into a queue so that only one async_write runs
 * at a time. PipeClient opens the existing FIFOs without blocking, reads on a poll thread that
 * joins partial reads into whole messages, and writes synchronously on the caller's thread under a
 * mutex. Both close by waking or stopping their thread, joining it, and only then releasing
 * descriptors, pipes and files.
 */
#include "net/my_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/process/async_pipe.hpp>

#include "net/io_thread.h"
#include "net/length_prefix.h"
#include "rtc_base/logging.h"

namespace quorvale {

namespace asio = boost::asio;

namespace {

std::string FifoPath(const std::string& folder, const char* name) {
  return folder + "/" + name;
}

}  // namespace

// Every member except `callback`, `mutex` and `open` is touched only by the I/O thread while it
// runs, and by open/close on the owner thread otherwise.
struct PipeServer::impl_t {
  void ReadHead();
  void OnReadHead(const boost::system::error_code& ec, size_t size);
  void OnRead(const boost::system::error_code& ec, size_t size);
  void DoWrite(std::string framed);
  void WriteHead();
  void OnWrite(const boost::system::error_code& ec, size_t size);
  // Drops the pipes and the context and removes what open created (owner thread, no I/O
  // thread running).
  void Reset();

  // Atomic so set_callback may swap the receiver while the I/O thread is delivering.
  std::atomic<IIOCallback*> callback{nullptr};

  std::mutex mutex;  // guards `open` and posting to `io`
  // close clears this under the mutex before stopping the context, so write cannot post to a
  // context that Reset is about to destroy.
  bool open = false;

  std::unique_ptr<asio::io_context> io;
  // Keeps io.run() from returning when no read or write is pending.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  // Each FIFO is opened for reading and writing, so that the server neither waits for a
  // client nor sees the end of the stream when one leaves. The server reads only `inbound`
  // and writes only `outbound`.
  std::shared_ptr<boost::process::async_pipe> inbound;
  std::shared_ptr<boost::process::async_pipe> outbound;
  std::string folder;  // set once open created it
  std::thread thread;
  char head[kLengthFieldSize] = {};
  // Only grows, so it holds the largest message seen so far, at most kMaxStreamPayload bytes.
  std::vector<char> buffer;
  // The front is the message being written; deque push_back keeps it in place, so the buffer
  // async_write refers to stays valid until OnWrite pops it.
  std::deque<std::string> queue;
};

void PipeServer::impl_t::ReadHead() {
  asio::async_read(
      *inbound, asio::buffer(head),
      [this](const boost::system::error_code& ec, size_t size) { OnReadHead(ec, size); });
}

// On an error or a bad length no new read is started, so the server stays open but receives
// nothing more.
void PipeServer::impl_t::OnReadHead(const boost::system::error_code& ec, size_t size) {
  if (ec) {
    RTC_LOG(LS_INFO) << "on_read"
                     << ", ec=" << ec.message() << ", size=" << size;
    return;
  }
  const uint32_t length = ReadLengthField(head);
  if (length > kMaxStreamPayload) {
    RTC_LOG(LS_ERROR) << "on_read"
                      << ", bad length, len=" << length;
    return;
  }
  if (buffer.size() < length)
    buffer.resize(length);
  // Completes only once exactly `length` bytes have arrived; a zero length completes at once and
  // delivers an empty message.
  asio::async_read(*inbound, asio::buffer(buffer.data(), length),
                   [this](const boost::system::error_code& ec, size_t size) { OnRead(ec, size); });
}

void PipeServer::impl_t::OnRead(const boost::system::error_code& ec, size_t size) {
  RTC_LOG(LS_INFO) << "on_read"
                   << ", ec=" << ec.message() << ", size=" << size;
  if (ec)
    return;
  // Loaded for each message, so a callback changed by set_callback applies from the next message
  // on.
  if (IIOCallback* receiver = callback.load())
    receiver->on_io_recv_data(buffer.data(), size);
  // The next head is read only after the receiver returns, so messages reach it one at a time and
  // in order.
  ReadHead();
}

void PipeServer::impl_t::DoWrite(std::string framed) {
  // Runs on the I/O thread; a size of 1 means no write is in flight, otherwise OnWrite's chain
  // reaches this message.
  queue.push_back(std::move(framed));
  if (queue.size() == 1)
    WriteHead();
}

void PipeServer::impl_t::WriteHead() {
  asio::async_write(
      *outbound, asio::buffer(queue.front()),
      [this](const boost::system::error_code& ec, size_t size) { OnWrite(ec, size); });
}

void PipeServer::impl_t::OnWrite(const boost::system::error_code& ec, size_t size) {
  RTC_LOG(LS_INFO) << "on_write"
                   << ", ec=" << ec.message() << ", size=" << size;
  // A failed message is dropped; the next one still goes.
  if (!queue.empty())
    queue.pop_front();
  if (!queue.empty())
    WriteHead();
}

// The pipes go before the context they were built on; rmdir follows the two unlinks because it
// removes only an empty folder.
void PipeServer::impl_t::Reset() {
  inbound.reset();
  outbound.reset();
  work.reset();
  io.reset();
  queue.clear();
  if (!folder.empty()) {
    ::unlink(FifoPath(folder, kPipeToServer).c_str());
    ::unlink(FifoPath(folder, kPipeToClient).c_str());
    ::rmdir(folder.c_str());
    folder.clear();
  }
}

PipeServer::PipeServer() : impl_(std::make_unique<impl_t>()) {}

PipeServer::~PipeServer() {
  close();
}

void PipeServer::set_callback(IIOCallback* callback) {
  impl_->callback.store(callback);
}

// The folder must not exist yet: mkdir then fails and open returns -1.
int PipeServer::open(const std::string& path) {
  impl_t& d = *impl_;
  if (d.thread.joinable()) {
    RTC_LOG(LS_ERROR) << "open"
                      << ", err=already open";
    return -1;
  }
  try {
    // The FIFOs are made with the library's mode; the private folder keeps other users out.
    if (::mkdir(path.c_str(), 0700) != 0)
      throw std::system_error(errno, std::generic_category(), "mkdir " + path);
    // Set only after mkdir succeeded, so Reset never removes a folder that open did not create.
    d.folder = path;
    d.io = std::make_unique<asio::io_context>();
    d.inbound = std::make_shared<boost::process::async_pipe>(*d.io, FifoPath(path, kPipeToServer));
    d.outbound = std::make_shared<boost::process::async_pipe>(*d.io, FifoPath(path, kPipeToClient));
  } catch (const std::system_error& e) {
    RTC_LOG(LS_INFO) << "open"
                     << ", err=" << e.what();
    d.Reset();
    return -1;
  }
  RTC_LOG(LS_INFO) << "open"
                   << ", create pipe ok";
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.open = true;
  }
  // The guard and the first read exist before the thread starts, so run() has work from its first
  // moment.
  d.work.emplace(d.io->get_executor());
  d.ReadHead();
  d.thread = StartIoThread("pipe_server", *d.io);
  return 0;
}

int PipeServer::write(const char* data, size_t size) {
  if (size > kMaxStreamPayload) {
    RTC_LOG(LS_ERROR) << "write"
                      << ", err=message too long, size=" << size;
    return -1;
  }
  std::string framed = FramePayload(data, size);
  impl_t* d = impl_.get();
  std::lock_guard<std::mutex> lock(d->mutex);
  if (!d->open)
    return -1;
  // Returns 0 once the message is queued, not once it is written; the handler runs later on the
  // I/O thread.
  asio::post(*d->io, [d, framed = std::move(framed)]() mutable { d->DoWrite(std::move(framed)); });
  return 0;
}

void PipeServer::close() {
  impl_t& d = *impl_;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.open = false;
  }
  // Stopping makes run() return; messages still queued are discarded by Reset.
  if (d.io)
    d.io->stop();
  if (d.thread.joinable())
    d.thread.join();
  d.Reset();
}

struct PipeClient::impl_t {
  void ReadLoop();
  bool Deliver(std::string& pending);
  bool WriteAll(const std::string& bytes);
  void CloseFds();

  // Atomic so set_callback may change it while the reader thread delivers.
  std::atomic<IIOCallback*> callback{nullptr};
  // The reader thread alone uses read_fd; writers use write_fd under write_mutex. wake_fd
  // becomes readable when close begins.
  int read_fd = -1;
  int wake_fd = -1;
  std::mutex write_mutex;
  int write_fd = -1;  // guarded by write_mutex
  std::thread reader;
};

// The loop ends for good on a wake, a poll or read error, end of stream or a bad length; close is
// still needed to join the thread.
void PipeClient::impl_t::ReadLoop() {
  pthread_setname_np(pthread_self(), "pipe_client");
  std::string pending;
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    pollfd fds[2] = {{read_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      RTC_LOG(LS_ERROR) << "on_read"
                        << ", ec=" << std::strerror(errno);
      return;
    }
    // Checked first, so a wake ends the loop even when data is waiting.
    if (fds[1].revents)
      return;
    const ssize_t got = ::read(read_fd, chunk.data(), chunk.size());
    if (got < 0) {
      // read_fd is non-blocking, so poll can report it readable while read still finds nothing.
      if (errno == EINTR || errno == EAGAIN)
        continue;
      RTC_LOG(LS_INFO) << "on_read"
                       << ", ec=" << std::strerror(errno) << ", size=0";
      return;
    }
    // Zero means no process holds a write end of the FIFO any longer.
    if (got == 0) {
      RTC_LOG(LS_INFO) << "on_read"
                       << ", ec=end of stream, size=0";
      return;
    }
    // Bytes that do not yet complete a message stay in `pending` for the next read.
    pending.append(chunk.data(), static_cast<size_t>(got));
    if (!Deliver(pending))
      return;
  }
}

// Delivers every complete message at the front; e.g. 4+3 bytes of one message and 2 bytes of the
// next head deliver 3 bytes, leave offset 7 and keep the 2 bytes.
bool PipeClient::impl_t::Deliver(std::string& pending) {
  size_t offset = 0;
  while (pending.size() - offset >= kLengthFieldSize) {
    const uint32_t length = ReadLengthField(pending.data() + offset);
    if (length > kMaxStreamPayload) {
      RTC_LOG(LS_ERROR) << "on_read"
                        << ", bad length, len=" << length;
      return false;
    }
    if (pending.size() - offset - kLengthFieldSize < length)
      break;
    RTC_LOG(LS_INFO) << "on_read"
                     << ", ec=Success, size=" << length;
    if (IIOCallback* receiver = callback.load())
      receiver->on_io_recv_data(pending.data() + offset + kLengthFieldSize, length);
    offset += kLengthFieldSize + length;
  }
  // Erased once after the loop rather than per message, moving the leftover only once.
  pending.erase(0, offset);
  return true;
}

// Called with write_mutex held; blocks on a full FIFO until there is room or close writes wake_fd.
bool PipeClient::impl_t::WriteAll(const std::string& bytes) {
  // A server that has gone leaves the FIFO without a reader: take the write's SIGPIPE here
  // instead of letting it end the process.
  sigset_t pipe_signal, old_mask, pending_before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // A SIGPIPE already pending before this write is left alone; only one raised by this write is
  // consumed.
  sigpending(&pending_before);
  const bool was_pending = sigismember(&pending_before, SIGPIPE);
  // With SIGPIPE blocked for this thread, a write without a reader fails with EPIPE and leaves the
  // signal pending instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);

  bool ok = true;
  size_t done = 0;
  while (done < bytes.size()) {
    // write_fd is non-blocking, so a write may take only part of the bytes; the loop resumes at
    // `done`.
    const ssize_t put = ::write(write_fd, bytes.data() + done, bytes.size() - done);
    if (put >= 0) {
      done += static_cast<size_t>(put);
      continue;
    }
    if (errno == EINTR)
      continue;
    if (errno == EAGAIN) {
      pollfd fds[2] = {{write_fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
        ok = false;
        break;
      }
      if (fds[1].revents) {
        RTC_LOG(LS_INFO) << "write"
                         << ", err=closed";
        ok = false;
        break;
      }
      continue;
    }
    const int error = errno;
    RTC_LOG(LS_ERROR) << "write"
                      << ", err=" << std::strerror(error);
    if (error == EPIPE && !was_pending) {
      const timespec zero = {0, 0};
      // A zero timeout takes the pending SIGPIPE without waiting, so it is not delivered when the
      // old mask is restored.
      sigtimedwait(&pipe_signal, nullptr, &zero);
    }
    ok = false;
    break;
  }
  // Restores the mask on every path, success or failure.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return ok;
}

// write_fd and wake_fd close under write_mutex, after any writer holding it has finished; read_fd
// is closed only after close has joined the reader.
void PipeClient::impl_t::CloseFds() {
  {
    std::lock_guard<std::mutex> lock(write_mutex);
    if (write_fd >= 0)
      ::close(write_fd);
    write_fd = -1;
    if (wake_fd >= 0)
      ::close(wake_fd);
    wake_fd = -1;
  }
  if (read_fd >= 0)
    ::close(read_fd);
  read_fd = -1;
}

PipeClient::PipeClient() : impl_(std::make_unique<impl_t>()) {}

PipeClient::~PipeClient() {
  close();
}

void PipeClient::set_callback(IIOCallback* callback) {
  impl_->callback.store(callback);
}

int PipeClient::open(const std::string& path) {
  impl_t& d = *impl_;
  RTC_LOG(LS_INFO) << "open";
  if (d.reader.joinable()) {
    RTC_LOG(LS_ERROR) << "open"
                      << ", err=already open";
    return -1;
  }
  // Non-blocking opens: a FIFO without a server must fail here, not hang.
  const std::string to_client = FifoPath(path, kPipeToClient);
  const std::string to_server = FifoPath(path, kPipeToServer);
  // A non-blocking read-only open of a FIFO succeeds without a writer; the write-only open fails
  // with ENXIO when no process has the FIFO open for reading.
  const int read_fd = ::open(to_client.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Saved at once because the following calls may overwrite errno.
  const int read_error = errno;
  const int write_fd = ::open(to_server.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  const int write_error = errno;
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (read_fd < 0 || write_fd < 0 || wake_fd < 0) {
    // Reports the first descriptor that failed.
    const int error = read_fd < 0 ? read_error : write_fd < 0 ? write_error : errno;
    RTC_LOG(LS_INFO) << "open"
                     << ", err=" << std::strerror(error);
    for (int fd : {read_fd, write_fd, wake_fd}) {
      if (fd >= 0)
        ::close(fd);
    }
    return -1;
  }
  d.read_fd = read_fd;
  {
    std::lock_guard<std::mutex> lock(d.write_mutex);
    d.write_fd = write_fd;
    d.wake_fd = wake_fd;
  }
  // The thread refers to *impl_, which outlives it because the destructor's close joins it.
  d.reader = std::thread([&d] { d.ReadLoop(); });
  return 0;
}

int PipeClient::write(const char* data, size_t size) {
  if (size > kMaxStreamPayload) {
    RTC_LOG(LS_ERROR) << "write"
                      << ", err=message too long, size=" << size;
    return -1;
  }
  const std::string framed = FramePayload(data, size);
  // Held for the whole message, so messages from concurrent writers never interleave and close's
  // CloseFds waits for it.
  std::lock_guard<std::mutex> lock(impl_->write_mutex);
  if (impl_->write_fd < 0)
    return -1;
  return impl_->WriteAll(framed) ? 0 : -1;
}

void PipeClient::close() {
  impl_t& d = *impl_;
  // Writing 1 makes the eventfd readable, which both the reader's poll and a waiting writer's poll
  // see; after CloseFds it is -1, so a second close only finds nothing to do.
  if (d.wake_fd >= 0) {
    const uint64_t one = 1;
    // Wakes the reader and any writer waiting for room.
    [[maybe_unused]] ssize_t ignored = ::write(d.wake_fd, &one, sizeof(one));
  }
  if (d.reader.joinable())
    d.reader.join();
  d.CloseFds();
}

}  // namespace quorvale
