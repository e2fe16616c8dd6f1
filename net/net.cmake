# Local transports (UDP, TCP, named pipes) and the LAN device search.
add_library(quorvale_net STATIC
  ${CMAKE_CURRENT_LIST_DIR}/io_thread.cc
  ${CMAKE_CURRENT_LIST_DIR}/my_pipe.cc
  ${CMAKE_CURRENT_LIST_DIR}/search.cc
  ${CMAKE_CURRENT_LIST_DIR}/tcp_socket.cc
  ${CMAKE_CURRENT_LIST_DIR}/udp_socket.cc)
quorvale_target(quorvale_net)
target_link_libraries(quorvale_net
  PUBLIC quorvale_webrtc Boost::headers Threads::Threads
  PRIVATE quorvale_framing quorvale_protobuf)
if(QUORVALE_SANITIZE STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC warns that ThreadSanitizer does not model the fences inside Asio's handler calls;
  # the handlers' ordering comes from the reactor's mutexes, which it does model.
  target_compile_options(quorvale_net PRIVATE -Wno-tsan)
endif()
