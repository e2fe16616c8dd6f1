# cmake -DIN=<file> -DOUT=<file.cc> -DNAME=<symbol> -P embed_text.cmake
# Writes the text of IN as `extern const char NAME[]` in namespace sciter::engine.
file(READ "${IN}" text)
string(FIND "${text}" ")QVTEXT\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw-string delimiter")
endif()
file(WRITE "${OUT}.tmp" "// Generated from ${IN}.\nnamespace sciter::engine {\nextern const char ${NAME}[];\nconst char ${NAME}[] = R\"QVTEXT(${text})QVTEXT\";\n}  // namespace sciter::engine\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
