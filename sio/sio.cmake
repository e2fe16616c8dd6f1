# The socket.io client. WebSocket++ 0.8 does not compile as C++20 (and WebRTC's headers
# need C++20), so the units that hold WebSocket++ or asio types (the client with its
# network thread, the Engine.IO connection machine, the URL and TLS set-up) are an object
# library of their own built as C++17; they log through sio_log, which the C++20 part
# implements over RTC_LOG.
add_library(quorvale_sio_network OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/sio_client.cc
  ${CMAKE_CURRENT_LIST_DIR}/sio_engine.cc
  ${CMAKE_CURRENT_LIST_DIR}/sio_listener_thread.cc
  ${CMAKE_CURRENT_LIST_DIR}/sio_target.cc)
set_target_properties(quorvale_sio_network PROPERTIES CXX_STANDARD 17 POSITION_INDEPENDENT_CODE ON)
target_compile_options(quorvale_sio_network PRIVATE ${QUORVALE_WARNINGS})
# GCC warns that ThreadSanitizer does not model asio's fences; asio's handler queue is
# mutex-protected, which it does model.
if(QUORVALE_SANITIZE STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(quorvale_sio_network PRIVATE -Wno-tsan)
endif()
target_include_directories(quorvale_sio_network PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(quorvale_sio_network PRIVATE quorvale_websocket)

add_library(quorvale_sio STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sio_dispatcher.cc
  ${CMAKE_CURRENT_LIST_DIR}/sio_log.cc
  ${CMAKE_CURRENT_LIST_DIR}/sio_message.cc
  ${CMAKE_CURRENT_LIST_DIR}/sio_packet.cc
  ${CMAKE_CURRENT_LIST_DIR}/sio_socket.cc)
quorvale_target(quorvale_sio)
target_link_libraries(quorvale_sio PRIVATE quorvale_sio_network
  PUBLIC quorvale_webrtc quorvale_websocket)
