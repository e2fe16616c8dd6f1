# Every tree compiles through one compiler cache outside the checkout, so that it outlasts
# a clean clone and is shared by every clone, worktree and tree (plain, sanitizer) on this
# machine. The settings travel with the compile command, not with the environment of
# scripts/build.sh, so a tree built later by `cmake --build` or ninja still uses them.
option(QUORVALE_CCACHE "Compile through ccache (the shared compiler cache)" ON)
find_program(QUORVALE_CCACHE_PROGRAM ccache)
find_program(QUORVALE_ENV_PROGRAM env)
if(NOT QUORVALE_CCACHE OR NOT QUORVALE_CCACHE_PROGRAM OR NOT QUORVALE_ENV_PROGRAM)
  return()
endif()

execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT "$ENV{CCACHE_DIR}" STREQUAL "")
  set(_dir "$ENV{CCACHE_DIR}")
elseif(_uid STREQUAL "0")
  set(_dir /var/cache/quorvale/ccache)
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_dir "$ENV{XDG_CACHE_HOME}/quorvale/ccache")
else()
  set(_dir "$ENV{HOME}/.cache/quorvale/ccache")
endif()
set(QUORVALE_CCACHE_DIR "${_dir}" CACHE PATH "The shared compiler cache")
if(NOT "$ENV{CCACHE_MAXSIZE}" STREQUAL "")
  set(_size "$ENV{CCACHE_MAXSIZE}")
else()
  set(_size 25G)
endif()
set(QUORVALE_CCACHE_MAXSIZE "${_size}" CACHE STRING "Size limit of the shared compiler cache")
file(MAKE_DIRECTORY "${QUORVALE_CCACHE_DIR}")

# Paths are hashed relative to the checkout, and the compile's folder not at all (debug
# information then names the first checkout that compiled a unit).
set(_launcher ${QUORVALE_ENV_PROGRAM} "CCACHE_DIR=${QUORVALE_CCACHE_DIR}"
  "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=1
  "CCACHE_MAXSIZE=${QUORVALE_CCACHE_MAXSIZE}" ${QUORVALE_CCACHE_PROGRAM})
set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
