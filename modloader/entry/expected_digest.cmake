# cmake -DIMAGE=<cartridge image> -DOUT=<source> -P expected_digest.cmake
# Writes the source of modloader_expected_sha256 with the image's digest.
file(SHA256 ${IMAGE} _digest)
string(TOLOWER ${_digest} _digest)
set(_text "// Generated from ${IMAGE}.\n#include \"modloader/entry/expected_digest.h\"\n\nconst char* modloader_expected_sha256() { return \"${_digest}\"; }\n")
if(EXISTS ${OUT})
  file(READ ${OUT} _old)
endif()
if(NOT "${_old}" STREQUAL "${_text}")
  file(WRITE ${OUT} "${_text}")
endif()
