# Fuzzes the signaling server's event handlers for a few seconds over loopback
# (bench/signaling/fuzz.mjs; longer runs: node bench/signaling/fuzz.mjs --seconds 300).
add_test(NAME bench.signaling_fuzz
  COMMAND node ${CMAKE_CURRENT_LIST_DIR}/signaling/fuzz.mjs --seconds 5)
set_tests_properties(bench.signaling_fuzz PROPERTIES TIMEOUT 90 LABELS fuzz)
