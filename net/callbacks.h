// Receivers of what the local transports and the LAN search read. The transports call them
// on their own I/O threads; a receiver must not close the object that is calling it.
#ifndef NET_CALLBACKS_H_
#define NET_CALLBACKS_H_

#include <cstddef>

#include <boost/shared_ptr.hpp>

namespace quorvale {

class TcpSocket;
class UdpSocket;

class IIOCallback {
 public:
  virtual void on_io_recv_data(const char* data, size_t size) = 0;

 protected:
  ~IIOCallback() = default;
};

class ITcpSocketCallback {
 public:
  virtual void on_tcp_accept(boost::shared_ptr<TcpSocket> socket) = 0;
  virtual void on_tcp_recv_data(boost::shared_ptr<TcpSocket> socket,
                                const char* data,
                                size_t size) = 0;

 protected:
  ~ITcpSocketCallback() = default;
};

class IUdpSocketCallback {
 public:
  virtual void on_udp_accept(boost::shared_ptr<UdpSocket> socket) = 0;
  virtual void on_udp_recv_data(boost::shared_ptr<UdpSocket> socket,
                                const char* data,
                                size_t size) = 0;

 protected:
  ~IUdpSocketCallback() = default;
};

class ISocketCallback : public ITcpSocketCallback, public IUdpSocketCallback {
 protected:
  ~ISocketCallback() = default;
};

// Reports each answer to a LAN search. Called on the search client's socket thread; it must
// return without waiting for the thread that stops the search (hand the work on instead).
class ISearchCallback {
 public:
  virtual void OnSearchDeviceInfo(const char* info, size_t size) = 0;

 protected:
  ~ISearchCallback() = default;
};

}  // namespace quorvale

#endif  // NET_CALLBACKS_H_
