// PipeServer and PipeClient on FIFOs in a temporary folder.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/length_prefix.h"
#include "net/my_pipe.h"
#include "tests/net/log_capture.h"

namespace quorvale {
namespace {

using namespace std::chrono_literals;

// Collects each delivered message as one string and wakes any waiter.
class Recorder : public IIOCallback {
 public:
  void on_io_recv_data(const char* data, size_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.emplace_back(data, size);
    cv_.notify_all();
  }
  // Returns a copy once count messages have arrived or the limit has passed, whichever comes
  // first. WaitFor(0) returns at once with whatever has arrived so far.
  std::vector<std::string> WaitFor(size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return messages_.size() >= count; });
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
};

class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX and creates the folder. path_ itself is created by the server's
    // open.
    char pattern[] = "/tmp/quorvale-pipe-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    path_ = root_ + "/link";
    // The callbacks are set before open, so no message arrives without a recorder.
    server_.set_callback(&server_recorder_);
    client_.set_callback(&client_recorder_);
  }
  void TearDown() override {
    // The client is closed before the server; a later test shows a client whose server has gone
    // gets errors on write.
    client_.close();
    server_.close();
    // Removes whatever a test left behind, including a directory made at path_.
    std::filesystem::remove_all(root_);
  }

  std::string root_;
  std::string path_;
  Recorder server_recorder_;
  Recorder client_recorder_;
  PipeServer server_;
  PipeClient client_;
};

TEST_F(PipeTest, MessagesTravelWholeInBothDirections) {
  ASSERT_EQ(server_.open(path_), 0);
  ASSERT_EQ(client_.open(path_), 0);

  // Larger than a FIFO's buffer, so both sides must carry it in pieces.
  const std::string big(300 * 1024, 'b');
  // These include an empty message and a two-byte one. The expectations require exact order, with
  // the empty messages kept.
  const std::vector<std::string> up = {"\x02\x10", "", big, "last up"};
  const std::vector<std::string> down = {"hello", big, "", "last down"};
  for (const std::string& message : up)
    ASSERT_EQ(client_.write(message.data(), message.size()), 0);
  for (const std::string& message : down)
    ASSERT_EQ(server_.write(message.data(), message.size()), 0);

  // Equality holds only if the 300 KiB message arrives as one whole message, not in pieces.
  EXPECT_EQ(server_recorder_.WaitFor(up.size()), up);
  EXPECT_EQ(client_recorder_.WaitFor(down.size()), down);
  // Neither side reads back what it wrote itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server_recorder_.WaitFor(0).size(), up.size());
  EXPECT_EQ(client_recorder_.WaitFor(0).size(), down.size());
}

TEST_F(PipeTest, TheFifosArePrivateAndGoneAfterClose) {
  // With umask 0 the created folder would take whatever mode the server asks for, so 0700 shows
  // the server requests it itself.
  const mode_t old_mask = ::umask(0);  // even a permissive umask leaves them private
  const int opened = server_.open(path_);
  ::umask(old_mask);
  ASSERT_EQ(opened, 0);
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* name : {kPipeToServer, kPipeToClient}) {
    ASSERT_EQ(::stat((path_ + "/" + name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name;
  }
  server_.close();
  // close removes the folder together with both FIFOs.
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(PipeTest, BothSidesOpenAgainAfterClose) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Fresh recorders each round, so each round expects exactly its own single message.
    Recorder server_recorder, client_recorder;
    server_.set_callback(&server_recorder);
    client_.set_callback(&client_recorder);
    ASSERT_EQ(server_.open(path_), 0);
    ASSERT_EQ(client_.open(path_), 0);
    const std::string message = "round " + std::to_string(round);
    ASSERT_EQ(client_.write(message.data(), message.size()), 0);
    ASSERT_EQ(server_.write(message.data(), message.size()), 0);
    EXPECT_EQ(server_recorder.WaitFor(1), std::vector<std::string>{message});
    EXPECT_EQ(client_recorder.WaitFor(1), std::vector<std::string>{message});
    client_.close();
    server_.close();
  }
}

TEST_F(PipeTest, RefusesWhatCannotWork) {
  test::LogCapture log;
  // Closing a side that was never opened must be harmless, and writes then fail with -1.
  server_.close();  // never opened: returns at once
  client_.close();
  EXPECT_EQ(server_.write("x", 1), -1);
  EXPECT_EQ(client_.write("x", 1), -1);
  EXPECT_EQ(client_.open(path_), -1);  // no server there

  // Something already at the path is left alone.
  ASSERT_TRUE(std::filesystem::create_directory(path_));
  EXPECT_EQ(server_.open(path_), -1);
  // The failed open is logged with both "open" and ", err=" on one line.
  EXPECT_TRUE(log.Has({"open", ", err="}));
  EXPECT_TRUE(std::filesystem::exists(path_));
  std::filesystem::remove(path_);

  ASSERT_EQ(server_.open(path_), 0);
  ASSERT_EQ(client_.open(path_), 0);
  // One byte over the largest allowed payload; both sides refuse it.
  const std::string too_long(kMaxStreamPayload + 1, 'x');
  EXPECT_EQ(server_.write(too_long.data(), too_long.size()), -1);
  EXPECT_EQ(client_.write(too_long.data(), too_long.size()), -1);
}

TEST_F(PipeTest, AClientWhoseServerHasGoneGetsAnErrorNotASignal) {
  ASSERT_EQ(server_.open(path_), 0);
  ASSERT_EQ(client_.open(path_), 0);
  server_.close();
  // Without a reader the write raises SIGPIPE, which would end the test process.
  EXPECT_EQ(client_.write("x", 1), -1);
  client_.close();
}

TEST_F(PipeTest, AnOversizedLengthStopsTheServersReading) {
  test::LogCapture log;
  ASSERT_EQ(server_.open(path_), 0);
  // Written straight into the FIFO: a length field no message may have.
  const uint32_t length = kMaxStreamPayload + 1;
  // Opening a FIFO for writing blocks until a reader has it open; the server opened above is that
  // reader.
  FILE* fifo = std::fopen((path_ + "/" + kPipeToServer).c_str(), "w");
  ASSERT_NE(fifo, nullptr);
  std::fwrite(&length, sizeof(length), 1, fifo);
  std::fclose(fifo);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Polls every 10 ms, for up to 5 s, until the server logs the bad length.
  while (!log.Has({"on_read", ", bad length"}) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(log.Has({"on_read", ", bad length"}));
}

}  // namespace
}  // namespace quorvale
