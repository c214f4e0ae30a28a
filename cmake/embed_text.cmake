# Writes OUTPUT, a C++ source that defines `extern const char NAME[]` in namespace picvault as
# the text of INPUT; run with cmake -P.
file(READ "${INPUT}" content)
string(FIND "${content}" ")picvault\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's closing sequence")
endif()
file(WRITE "${OUTPUT}" "// Written by embed_text.cmake from ${INPUT}.\nnamespace picvault {\nextern const char ${NAME}[] = R\"picvault(${content})picvault\";\n}  // namespace picvault\n")
