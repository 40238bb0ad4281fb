# Before the conformance tests: an empty outcome folder, and the packed
# gbmicrotest ROMs unpacked into the build tree if the build has not already.
#   cmake -DOUTCOMES=<folder> -DUNPACKED=<folder> -DSUMMARY=<file> -P setup.cmake
file(REMOVE_RECURSE ${OUTCOMES})
file(REMOVE ${SUMMARY})
file(MAKE_DIRECTORY ${OUTCOMES})
set(_packed "$ENV{KESTREL_TESTROMS}/gbmicrotest/bin.tar.xz")
if(NOT EXISTS ${UNPACKED}/gbmicrotest/bin AND DEFINED ENV{KESTREL_TESTROMS} AND EXISTS ${_packed})
  file(MAKE_DIRECTORY ${UNPACKED}/gbmicrotest)
  file(ARCHIVE_EXTRACT INPUT ${_packed} DESTINATION ${UNPACKED}/gbmicrotest)
endif()
