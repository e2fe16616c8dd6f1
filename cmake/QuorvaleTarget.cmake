# Compile options for the project's own targets and the test helper.

# Warnings fail the build only where asked (the test command and CI): a distribution's newer
# compiler warns of things this one does not, and its build should not stop there.
option(QUORVALE_WERROR "Treat compiler warnings as errors" OFF)
set(QUORVALE_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(QUORVALE_WERROR)
  list(APPEND QUORVALE_WARNINGS -Werror)
endif()

# Debug information is line tables only: backtraces, sanitizer reports and profiles keep
# their file:line, and a unit compiles 10-25 % faster than with full information (no local
# variables for a debugger: configure with -DQUORVALE_FULL_DEBUG_INFO=ON for those).
option(QUORVALE_FULL_DEBUG_INFO "Full debug information instead of line tables" OFF)
if(NOT QUORVALE_FULL_DEBUG_INFO)
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endif()

if(QUORVALE_SANITIZE STREQUAL "address")
  # No vptr check: the uninstrumented C++ libraries beneath us (WebKit, WebRTC) share inline
  # library templates with our code, and their objects carry no type information the check
  # could read, so it fires inside JavaScriptCore's own shared pointers.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
elseif(QUORVALE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QUORVALE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUORVALE_SANITIZE must be empty, address or thread")
endif()

# The fuzzing tree (clang only): every unit carries libFuzzer's coverage hooks and ASan +
# UBSan; only the fuzz targets are built and registered there.
if(QUORVALE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORVALE_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  if(NOT QUORVALE_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QUORVALE_FUZZ brings its own sanitizers")
  endif()
  # The list is named relative to the tree (compiles run there): an absolute path would
  # differ between checkouts and keep the shared compiler cache from hitting.
  file(RELATIVE_PATH _ignore ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}/tests/fuzz/ubsan_ignore.txt)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined -fsanitize-ignorelist=${_ignore})
  add_link_options(-fsanitize=address,undefined)
endif()

# With the compiler cache warm, linking is most of a build, and most of a link is reading
# WebRTC's static library: lld takes less than half of bfd's time for it (measured on the
# ASan tree's test links).
option(QUORVALE_LLD "Link with lld where the compiler accepts it" ON)
if(QUORVALE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld QUORVALE_HAVE_LLD)
  if(QUORVALE_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# The web-process extension's folder in the build tree.
set(QUORVALE_WEBEXT_DIR ${PROJECT_BINARY_DIR}/webext)

# quorvale_target(<target>): our warnings, the source root on the include path. Beside each
# program of the tree lies the mark "quorvale-build-tree", naming the tree's extension
# folder relative to it: a program finds its extension there, and an installed one (no mark
# beside it) where the install rules put it. No path of the tree is compiled in.
function(quorvale_target target)
  target_compile_options(${target} PRIVATE ${QUORVALE_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    file(RELATIVE_PATH _webext ${CMAKE_CURRENT_BINARY_DIR} ${QUORVALE_WEBEXT_DIR})
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/quorvale-build-tree CONTENT "${_webext}\n")
  endif()
endfunction()

# quorvale_test(NAME <folder.unit> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [RUN_SERIAL])
# One GoogleTest binary registered as one CTest test named after its folder and unit.
function(quorvale_test)
  cmake_parse_arguments(T "RUN_SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  # A sanitizer build holds only the tests labelled for it: "sanitize" (ASan+UBSan) or
  # "tsan" (ThreadSanitizer; only for tests whose threads are all instrumented, so not
  # for tests that run WebRTC's own threads, since the WebRTC library is not).
  # A test left out is still defined (outside "all", unregistered), so that a fragment
  # may go on to set properties on its target.
  set(left_out FALSE)
  if(QUORVALE_FUZZ)
    set(left_out TRUE)
  elseif(QUORVALE_SANITIZE STREQUAL "address" AND NOT "sanitize" IN_LIST T_LABELS)
    set(left_out TRUE)
  elseif(QUORVALE_SANITIZE STREQUAL "thread" AND NOT "tsan" IN_LIST T_LABELS)
    set(left_out TRUE)
  endif()
  string(REPLACE "." "_" exe "test_${T_NAME}")
  if(left_out)
    add_executable(${exe} EXCLUDE_FROM_ALL ${T_SOURCES})
  else()
    add_executable(${exe} ${T_SOURCES})
  endif()
  quorvale_target(${exe})
  target_link_libraries(${exe} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(left_out)
    return()
  endif()
  add_test(NAME ${T_NAME} COMMAND ${exe})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QUORVALE_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUORVALE_BINARY_DIR=${PROJECT_BINARY_DIR};${T_ENV}")
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_RUN_SERIAL)
    set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
