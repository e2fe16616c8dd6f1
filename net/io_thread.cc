#include "net/io_thread.h"

#include <pthread.h>

#include <exception>

#include "rtc_base/logging.h"

namespace quorvale {

std::thread StartIoThread(const char* name, boost::asio::io_context& io) {
  return std::thread([name, &io] {
    pthread_setname_np(pthread_self(), name);
    try {
      io.run();
    } catch (const std::exception& e) {
      // A handler that throws ends this thread's service; say so rather than terminate.
      RTC_LOG(LS_ERROR) << "io_thread"
                        << ", name=" << name << ", err=" << e.what();
    }
  });
}

}  // namespace quorvale
