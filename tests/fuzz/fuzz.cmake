# libFuzzer targets, one for each parser of outside input. They exist only in the clang
# tree configured with -DQUORVALE_FUZZ=ON (scripts/test.sh builds it as build-fuzz); each
# test runs its target over the seeds in corpus/<name>/ and then fuzzes for a few seconds.
if(NOT QUORVALE_FUZZ)
  return()
endif()

add_custom_target(quorvale_fuzzers)

# quorvale_fuzzer(NAME <parser> SOURCES ... [LIBS ...] [SECONDS s])
function(quorvale_fuzzer)
  cmake_parse_arguments(F "" "NAME;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 8)
  endif()
  set(exe fuzz_${F_NAME})
  add_executable(${exe} ${F_SOURCES})
  quorvale_target(${exe})
  target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${exe} PRIVATE ${F_LIBS} quorvale_webrtc)
  add_dependencies(quorvale_fuzzers ${exe})
  add_test(NAME fuzz.${F_NAME}
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/fuzz/run_fuzzer.sh $<TARGET_FILE:${exe}>
      ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${F_NAME} ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${F_NAME}
      ${F_SECONDS})
  # The run itself is bounded by libFuzzer's own clock; this only catches a hung start.
  math(EXPR limit "${F_SECONDS} + 110")
  set_tests_properties(fuzz.${F_NAME} PROPERTIES TIMEOUT ${limit} LABELS fuzz)
endfunction()

set(_dir ${CMAKE_CURRENT_LIST_DIR})

quorvale_fuzzer(NAME framing SOURCES ${_dir}/framing_fuzzer.cc LIBS quorvale_framing)

quorvale_fuzzer(NAME call_host SOURCES ${_dir}/call_protocol_fuzzer.cc
  LIBS quorvale_call_protocol)
quorvale_fuzzer(NAME call_controller SOURCES ${_dir}/call_protocol_fuzzer.cc
  LIBS quorvale_call_protocol)
target_compile_definitions(fuzz_call_controller PRIVATE QUORVALE_FUZZ_CONTROLLER)

quorvale_fuzzer(NAME device_info SOURCES ${_dir}/device_info_fuzzer.cc
  LIBS quorvale_call_protocol)

quorvale_fuzzer(NAME sio_packet SOURCES ${_dir}/sio_packet_fuzzer.cc LIBS quorvale_sio)

quorvale_fuzzer(NAME lzf SOURCES ${_dir}/lzf_fuzzer.cc LIBS quorvale_lzf)
quorvale_fuzzer(NAME installation_secret SOURCES ${_dir}/installation_secret_fuzzer.cc
  LIBS quorvale_installation_secret)
quorvale_fuzzer(NAME ui_archive SOURCES ${_dir}/ui_archive_fuzzer.cc
  LIBS quorvale_ui_archive_reader)
# Writes the seed archives of fuzz.ui_archive (run by hand; the seeds are kept in the tree).
add_executable(fuzz_ui_archive_seeds EXCLUDE_FROM_ALL ${_dir}/ui_archive_seeds.cc)
quorvale_target(fuzz_ui_archive_seeds)
target_link_libraries(fuzz_ui_archive_seeds PRIVATE quorvale_ui_archive_writer)

quorvale_fuzzer(NAME zip_archive SOURCES ${_dir}/zip_archive_fuzzer.cc
  LIBS quorvale_zip_archive)

quorvale_fuzzer(NAME udp_framing SOURCES ${_dir}/udp_framing_fuzzer.cc LIBS quorvale_net
  quorvale_protobuf)
quorvale_fuzzer(NAME search_answer SOURCES ${_dir}/search_answer_fuzzer.cc
  LIBS quorvale_net quorvale_framing quorvale_protobuf)
quorvale_fuzzer(NAME tcp_framing SOURCES ${_dir}/tcp_framing_fuzzer.cc LIBS quorvale_net)

quorvale_fuzzer(NAME relay_envelope SOURCES ${_dir}/relay_envelope_fuzzer.cc
  LIBS quorvale_signaling_messages)

quorvale_fuzzer(NAME video_window_cursor SOURCES ${_dir}/video_window_cursor_fuzzer.cc
  LIBS quorvale_video_window lodepng)

quorvale_fuzzer(NAME script_value SOURCES ${_dir}/script_value_fuzzer.cc LIBS quorvale_engine)

# The thread rules, checked by the compiler: in this clang tree every library of the
# threaded layers (remote/ and peer/) compiles with -Wthread-safety as an error, so a field
# marked RTC_GUARDED_BY touched without its lock, or a method marked RTC_RUN_ON called
# from elsewhere, fails the build; so does the shell's script callbacks, which the peers'
# threads call. The test only shows that this tree was built.
set(_thread_safety_libs)
foreach(_layer remote peer)
  get_property(_targets DIRECTORY ${PROJECT_SOURCE_DIR}/${_layer} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target ${_targets})
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "STATIC_LIBRARY")
      list(APPEND _thread_safety_libs ${_target})
    endif()
  endforeach()
endforeach()
list(APPEND _thread_safety_libs quorvale_script_callbacks)
foreach(_target ${_thread_safety_libs})
  target_compile_options(${_target} PRIVATE -Wthread-safety -Werror=thread-safety)
endforeach()
add_executable(thread_safety_check ${_dir}/thread_safety_check.cc)
quorvale_target(thread_safety_check)
target_link_libraries(thread_safety_check PRIVATE ${_thread_safety_libs})
add_dependencies(quorvale_fuzzers thread_safety_check)
add_test(NAME fuzz.thread_safety COMMAND thread_safety_check)
set_tests_properties(fuzz.thread_safety PROPERTIES TIMEOUT 30 LABELS fuzz)
