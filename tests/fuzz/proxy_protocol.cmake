# The signaling server's PROXY protocol header parser, fuzzed in node for a few seconds
# (bench/signaling/proxy_protocol_fuzz.mjs runs it longer). It needs no build, so it is
# registered in every tree.
add_test(NAME fuzz.proxy_protocol
  COMMAND node ${PROJECT_SOURCE_DIR}/bench/signaling/proxy_protocol_fuzz.mjs 8)
set_tests_properties(fuzz.proxy_protocol PROPERTIES
  ENVIRONMENT "SIGNALING_DIR=${PROJECT_SOURCE_DIR}/tools/signaling"
  LABELS fuzz
  TIMEOUT 60)
