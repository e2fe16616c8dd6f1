# Glass-to-glass measuring tools: a marker painted on a host screen, read back from a
# viewer's screen. Used by the remote-view benchmarks (bench/compare_vnc.sh).
foreach(tool marker_painter marker_watcher)
  add_executable(bench_${tool} ${CMAKE_CURRENT_LIST_DIR}/glass/${tool}.cc)
  quorvale_target(bench_${tool})
  target_link_libraries(bench_${tool} PRIVATE PkgConfig::X11LIBS)
endforeach()
