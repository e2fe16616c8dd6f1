# The test is C++17 like the connection machine it tests (WebSocket++ does not build as
# C++20), so it is compiled apart from the WebRTC targets, which ask for C++20.
add_library(quorvale_sio_engine_test_objects OBJECT ${CMAKE_CURRENT_LIST_DIR}/engine_test.cc)
set_target_properties(quorvale_sio_engine_test_objects PROPERTIES CXX_STANDARD 17)
target_compile_options(quorvale_sio_engine_test_objects PRIVATE ${QUORVALE_WARNINGS})
if(QUORVALE_SANITIZE STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(quorvale_sio_engine_test_objects PRIVATE -Wno-tsan)
endif()
target_include_directories(quorvale_sio_engine_test_objects PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(quorvale_sio_engine_test_objects PRIVATE quorvale_websocket GTest::gtest)

quorvale_test(NAME sio.engine
  SOURCES $<TARGET_OBJECTS:quorvale_sio_engine_test_objects>
  LIBS quorvale_sio
  LABELS sanitize tsan
  TIMEOUT 60)
