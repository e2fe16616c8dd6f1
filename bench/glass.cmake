# Glass-to-glass measuring tools: a marker painted on a host screen, read back from a
# viewer's screen; a window on the host that changes colour on a click made in the viewer.
# Used by the remote-view benchmarks (bench/compare_vnc.sh).
foreach(tool marker_painter marker_watcher reactor reaction_clicker)
  add_executable(bench_${tool} ${CMAKE_CURRENT_LIST_DIR}/glass/${tool}.cc)
  quorvale_target(bench_${tool})
  target_link_libraries(bench_${tool} PRIVATE PkgConfig::X11LIBS)
endforeach()
# One side of the program's road in those benchmarks (host or controller), with per-stage
# figures from the connection's statistics.
if(TARGET quorvale_engine_test_support)
  add_executable(bench_glass_node ${CMAKE_CURRENT_LIST_DIR}/glass_node.cc)
  quorvale_target(bench_glass_node)
  target_link_libraries(bench_glass_node PRIVATE quorvale_peer_object quorvale_test_xvfb
    quorvale_engine_test_support PkgConfig::X11LIBS GTest::gtest)
endif()
