# Every outside library, found once, as imported or interface targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(tg_owt REQUIRED)
find_package(Protobuf REQUIRED)
find_package(OpenSSL REQUIRED)
# Header-only: asio, process and system need no compiled Boost library here.
find_package(Boost 1.74 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
if(QUORVALE_TESTS)
  find_package(GTest REQUIRED)
  find_package(benchmark QUIET)
endif()

pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0 gobject-2.0)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(WEBKIT_WEB_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xext xtst xrandr xfixes xdamage xcomposite xi)

# WebRTC from libtgowt-dev. The library was built with its checks on: every unit that
# includes its headers must see DCHECK_ALWAYS_ON, or class layouts differ and the heap breaks.
add_library(quorvale_webrtc INTERFACE)
# libvpx linked statically in place of the shared library WebRTC names, its allocation
# family taken over at link time by the program's own (base/vpx_memory.h): a shared libvpx
# calls its own. The family must be wrapped in every link that takes libvpx in.
get_target_property(_owt_libs tg_owt::tg_owt INTERFACE_LINK_LIBRARIES)
find_library(QUORVALE_VPX_STATIC NAMES libvpx.a REQUIRED)
list(TRANSFORM _owt_libs REPLACE "^.*/libvpx\\.so$" "${QUORVALE_VPX_STATIC};quorvale_vpx_memory")
set_target_properties(tg_owt::tg_owt PROPERTIES INTERFACE_LINK_LIBRARIES "${_owt_libs}")
target_link_options(quorvale_webrtc INTERFACE -Wl,--wrap=vpx_malloc,--wrap=vpx_calloc
  -Wl,--wrap=vpx_memalign,--wrap=vpx_free)
target_link_libraries(quorvale_webrtc INTERFACE tg_owt::tg_owt PkgConfig::X11LIBS Threads::Threads)
target_compile_definitions(quorvale_webrtc INTERFACE DCHECK_ALWAYS_ON)
# WebRTC's headers are not ours to keep warning-free.
get_target_property(_owt_inc tg_owt::tg_owt INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(quorvale_webrtc SYSTEM INTERFACE ${_owt_inc}
  ${_owt_inc}/third_party/abseil-cpp ${_owt_inc}/third_party/libyuv/include)

# Header-only stacks of the socket.io client.
add_library(quorvale_websocket INTERFACE)
target_compile_definitions(quorvale_websocket INTERFACE ASIO_STANDALONE _WEBSOCKETPP_CPP11_STL_)
target_link_libraries(quorvale_websocket INTERFACE OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
