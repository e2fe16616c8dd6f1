// A named thread that runs one I/O context until it is stopped or runs out of work.
#ifndef NET_IO_THREAD_H_
#define NET_IO_THREAD_H_

#include <thread>

#include <boost/asio/io_context.hpp>

namespace quorvale {

// `name` is at most 15 characters (the kernel's limit for thread names).
std::thread StartIoThread(const char* name, boost::asio::io_context& io);

}  // namespace quorvale

#endif  // NET_IO_THREAD_H_
