// A lossy, slow Ethernet link in user space, for tests on a kernel without netem: it copies
// every frame between two interfaces (both ends of a link that meet in a namespace of
// their own), dropping a share of them and holding each back for a fixed delay.
//
//   lossy_link IF_A IF_B LOSS_PERCENT DELAY_MS [SEED]
//
// Runs until SIGTERM or SIGINT. Frames wait in a bounded queue; when it is full, new frames
// are dropped, as a full router queue would. Prints "lossy link up" once both sockets are
// bound, and the counts on exit.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxQueued = 4096;
constexpr size_t kMaxFrame = 65536;

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
  g_stop = 1;
}

// A packet socket that sees every frame arriving on one interface.
class PacketPort {
 public:
  bool Open(const char* name) {
    name_ = name;
    const unsigned index = if_nametoindex(name);
    if (index == 0) {
      std::fprintf(stderr, "lossy_link: no interface %s\n", name);
      return false;
    }
    fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd_ < 0) {
      std::perror("lossy_link: socket");
      return false;
    }
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(index);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      std::perror("lossy_link: bind");
      return false;
    }
    // Frames for the far side's address must reach us too.
    packet_mreq membership{};
    membership.mr_ifindex = static_cast<int>(index);
    membership.mr_type = PACKET_MR_PROMISC;
    if (setsockopt(fd_, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
      std::perror("lossy_link: promiscuous mode");
      return false;
    }
    return true;
  }
  ~PacketPort() {
    if (fd_ >= 0)
      close(fd_);
  }

  int fd() const { return fd_; }

  // One arriving frame, or false when there is none (or it was our own sending).
  bool Receive(std::vector<unsigned char>* frame) {
    frame->resize(kMaxFrame);
    sockaddr_ll from{};
    socklen_t length = sizeof(from);
    const ssize_t n = recvfrom(fd_, frame->data(), frame->size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &length);
    if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING)
      return false;
    frame->resize(static_cast<size_t>(n));
    return true;
  }

  bool Send(const std::vector<unsigned char>& frame) {
    const ssize_t n = send(fd_, frame.data(), frame.size(), MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(frame.size()))
      return true;
    if (n < 0 && errno != EAGAIN && errno != ENOBUFS)
      std::fprintf(stderr, "lossy_link: send on %s: %s (%zu bytes)\n", name_.c_str(),
                   std::strerror(errno), frame.size());
    return false;
  }

 private:
  std::string name_;
  int fd_ = -1;
};

struct Held {
  Clock::time_point due;
  int to;  // index of the port that sends it
  std::vector<unsigned char> frame;
};

struct Counts {
  unsigned long forwarded = 0, lost = 0, overflowed = 0, unsent = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::fprintf(stderr, "usage: %s IF_A IF_B LOSS_PERCENT DELAY_MS [SEED]\n", argv[0]);
    return 2;
  }
  const double loss = std::atof(argv[3]) / 100.0;
  const auto delay = std::chrono::milliseconds(std::atoi(argv[4]));
  std::mt19937 random(argc == 6 ? static_cast<unsigned>(std::atoi(argv[5])) : 1u);
  std::bernoulli_distribution dropped(loss < 0 ? 0 : (loss > 1 ? 1 : loss));

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  PacketPort ports[2];
  if (!ports[0].Open(argv[1]) || !ports[1].Open(argv[2]))
    return 1;
  std::printf("lossy link up: %s <-> %s, %.1f %% loss, %lld ms delay\n", argv[1], argv[2],
              loss * 100, static_cast<long long>(delay.count()));
  std::fflush(stdout);

  // The delay is the same for every frame, so arrival order is due order.
  std::deque<Held> held;
  Counts counts;
  std::vector<unsigned char> frame;
  while (!g_stop) {
    int timeout_ms = 100;
    if (!held.empty()) {
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(held.front().due - Clock::now());
      timeout_ms = wait.count() < 0 ? 0 : static_cast<int>(wait.count()) + 1;
      if (timeout_ms > 100)
        timeout_ms = 100;
    }
    pollfd fds[2] = {{ports[0].fd(), POLLIN, 0}, {ports[1].fd(), POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
      std::perror("lossy_link: poll");
      return 1;
    }
    for (int from = 0; from < 2; ++from) {
      if (!(fds[from].revents & POLLIN))
        continue;
      // Drain what has arrived, bounded so the other side gets its turn.
      for (int i = 0; i < 256 && ports[from].Receive(&frame); ++i) {
        if (dropped(random)) {
          ++counts.lost;
        } else if (held.size() >= kMaxQueued) {
          ++counts.overflowed;
        } else {
          held.push_back({Clock::now() + delay, 1 - from, frame});
        }
      }
    }
    const auto now = Clock::now();
    while (!held.empty() && held.front().due <= now) {
      if (ports[held.front().to].Send(held.front().frame))
        ++counts.forwarded;
      else
        ++counts.unsent;
      held.pop_front();
    }
  }
  std::printf("lossy link down: %lu forwarded, %lu lost, %lu overflowed, %lu unsent\n",
              counts.forwarded, counts.lost, counts.overflowed, counts.unsent);
  return 0;
}
