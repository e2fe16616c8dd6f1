// Many call cycles between two installations in one process: each cycle connects, is
// accepted, carries video, messages and input both ways, and is hung up. The process's
// threads and open descriptors after the last cycle are those after the first; under
// AddressSanitizer, leak detection runs at exit (tests/faults/call_cycles.sh).
// The two installations log in to the real server on loopback and reach each other over
// the address of a namespace's link (WebRTC leaves loopback out).
#include <dirent.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "api/scoped_refptr.h"
#include "gtest/gtest.h"
#include "peer/call/call_control.h"
#include "peer/call/connect_state.h"
#include "peer/signaling/signaling.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "tests/faults/fault_peer.h"
#include "tests/peer/netns_support.h"
#include "tests/peer/recording_script.h"
#include "tests/peer/signaling_support.h"

namespace quorvale::test {
namespace {

using netns_support::ChannelOpen;
using netns_support::TestMessage;
using netns_support::WaitUntil;
using namespace std::chrono_literals;

constexpr char kHostId[] = "cycle-host";
constexpr char kControllerId[] = "cycle-controller";
constexpr size_t kSizes[] = {2, kFragmentSize + 1};
constexpr int kInputs = 20;

int Cycles() {
  const char* text = getenv("QUORVALE_CALL_CYCLES");
  const int n = text ? atoi(text) : 0;
  return n > 0 ? n : 100;
}

// Entries of a /proc folder of this process, without "." and "..".
size_t CountEntries(const char* path) {
  DIR* dir = opendir(path);
  if (!dir)
    return 0;
  size_t n = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.')
      ++n;
  }
  closedir(dir);
  return n;
}

// The names of this process's threads, sorted, joined by spaces.
std::string ThreadNames() {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (!dir)
    return {};
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.')
      continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& n : names)
    text += n + " ";
  return text;
}

// What the descriptors point at, sorted, joined by spaces.
std::string DescriptorTargets() {
  std::vector<std::string> targets;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir)
    return {};
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.')
      continue;
    char target[256] = {};
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    if (readlink(link.c_str(), target, sizeof(target) - 1) > 0)
      targets.push_back(std::string(target).substr(0, std::string(target).find('[')));
  }
  closedir(dir);
  std::sort(targets.begin(), targets.end());
  std::string text;
  for (const std::string& t : targets)
    text += t + " ";
  return text;
}

// Resident memory in KiB, for the figures (never asserted on).
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return atol(line.c_str() + 6);
  }
  return -1;
}

struct Resources {
  size_t threads;
  size_t descriptors;  // the listing's own descriptor left out
  bool operator==(const Resources& o) const {
    return threads == o.threads && descriptors == o.descriptors;
  }
};

Resources Now() {
  return {CountEntries("/proc/self/task"), CountEntries("/proc/self/fd") - 1};
}

std::string Show(const Resources& r) {
  return std::to_string(r.threads) + " threads, " + std::to_string(r.descriptors) +
         " descriptors\n  threads: " + ThreadNames() + "\n  descriptors: " + DescriptorTargets();
}

// The resources once they have not changed for 12 s (at most 40 s).
Resources Settled() {
  Resources last = Now();
  auto since = std::chrono::steady_clock::now();
  const auto end = since + 40s;
  while (std::chrono::steady_clock::now() < end && std::chrono::steady_clock::now() - since < 12s) {
    std::this_thread::sleep_for(200ms);
    const Resources now = Now();
    if (!(now == last)) {
      last = now;
      since = std::chrono::steady_clock::now();
    }
  }
  return last;
}

class CycleInstallation {
 public:
  CycleInstallation() : sig_(new rtc::RefCountedObject<signaling>(&MakeFaultPeer)) {
    sig_->set_observer(script_.observer());
  }
  ~CycleInstallation() { sig_->free(); }

  int Connect(const std::string& url, const std::string& id, const std::string& ca_file) {
    sig_->set_ca_file(ca_file);
    sig_->set_connect_timeout(5000);
    return sig_->connect(url, id);
  }
  signaling* operator->() const { return sig_.get(); }
  RecordingScript& script() { return script_; }
  FaultPeer* peer(const std::string& id) const {
    return dynamic_cast<FaultPeer*>(sig_->find_peer(id));
  }

 private:
  RecordingScript script_;
  rtc::scoped_refptr<signaling> sig_;
};

class CallCycles : public SignalingServerTest {
 protected:
  void SetUp() override {
    rtc::LogMessage::LogToDebug(getenv("QUORVALE_NETNS_VERBOSE") ? rtc::LS_VERBOSE : rtc::LS_ERROR);
  }
};

// One cycle; `n` counts the cycles so far, this one included.
void Cycle(CycleInstallation& host, FaultPeer* own, CycleInstallation& ctl, size_t n) {
  ASSERT_EQ(ctl->start(kHostId, "", 0, 0, true), 0);
  FaultPeer* const peer = ctl.peer(kHostId);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(ctl.script().WaitConnect(kHostId, CONNECT_STATE_CONN_CONNECTED, n, 30s));
  // The host's user lets the caller in.
  ASSERT_TRUE(host.script().WaitConnect(kControllerId, CONNECT_STATE_PEER_REQ_CONN, n, 30s));
  ASSERT_EQ(own->AcceptConnect(0, ""), 0);
  ASSERT_TRUE(ctl.script().WaitConnect(kHostId, CONNECT_STATE_AUTH_SUCCESS, n, 30s));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return ChannelOpen(peer, "custom-message") && ChannelOpen(peer, "mouse-keyboard") &&
               ChannelOpen(own, "custom-message") && ChannelOpen(own, "mouse-keyboard");
      },
      30s));

  const int frames_before = peer->frames();
  for (size_t size : kSizes) {
    ASSERT_TRUE(peer->SendCustomData(TestMessage(size, 'c')));
    ASSERT_TRUE(own->SendCustomData(TestMessage(size, 'h')));
  }
  for (int i = 0; i < kInputs; ++i)
    ASSERT_TRUE(peer->SendMouseData(0, i, i, 0, 0));
  for (auto [record, who] : {std::pair{&own->record(), 'c'}, std::pair{&peer->record(), 'h'}}) {
    const std::vector<std::string> got = record->Take(std::size(kSizes), 30s);
    ASSERT_EQ(got.size(), std::size(kSizes)) << who;
    for (size_t i = 0; i < std::size(kSizes); ++i)
      EXPECT_TRUE(got[i] == TestMessage(kSizes[i], who)) << who << " " << kSizes[i];
  }
  EXPECT_EQ(own->input().Take(kInputs, 30s).size(), static_cast<size_t>(kInputs));
  ASSERT_TRUE(WaitUntil([&] { return peer->frames() >= frames_before + 5; }, 30s));

  // The controller hangs up and lets the peer go, as its window's closing does.
  EXPECT_EQ(ctl->hangup(kHostId, END_CALL_HANGUP), 0);
  ASSERT_TRUE(WaitUntil([&] { return peer->exiting(); }, 30s));
  EXPECT_EQ(ctl->stop(kHostId), 0);
  ASSERT_TRUE(WaitUntil([&] { return own->exiting(); }, 30s));
  ASSERT_TRUE(WaitUntil([&] { return !own->GetChannel("custom-message"); }, 30s));
}

TEST_F(CallCycles, ThreadsAndDescriptorsStayAfterManyCalls) {
  StartServer();
  CycleInstallation host, ctl;
  ASSERT_EQ(host.Connect(url(), kHostId, ca_file()), 0);
  ASSERT_EQ(ctl.Connect(url(), kControllerId, ca_file()), 0);
  FaultPeer* const own = host.peer(kHostId);
  ASSERT_TRUE(own);
  ASSERT_TRUE(WaitUntil([&] { return own->logins() >= 1; }, 30s));

  const int cycles = Cycles();
  Resources after_first{};
  for (int n = 1; n <= cycles; ++n) {
    SCOPED_TRACE("cycle " + std::to_string(n));
    Cycle(host, own, ctl, n);
    if (HasFatalFailure())
      return;
    const Resources now = Now();
    std::cout << "cycle " << n << ": " << now.threads << " threads, " << now.descriptors
              << " descriptors, " << ResidentKiB() << " KiB resident" << std::endl;
    if (n == 1) {
      // What the first call leaves is what every later one must leave: threads and
      // connections that stay for the next call are counted here once. Taken once nothing
      // changed for 12 s: JavaScriptCore's helper threads end after 10 s idle.
      after_first = Settled();
      std::cout << "after cycle 1: " << Show(after_first) << std::endl;
    }
  }
  // Threads and sockets of the last call go shortly after it ends (bounded).
  Resources last = Now();
  WaitUntil(
      [&] {
        last = Now();
        return last == after_first;
      },
      30s);
  std::cout << "after cycle " << cycles << ": " << Show(last) << std::endl;
  EXPECT_EQ(last.threads, after_first.threads);
  EXPECT_EQ(last.descriptors, after_first.descriptors);
}

}  // namespace
}  // namespace quorvale::test
