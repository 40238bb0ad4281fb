# Translating cartridge images into generated guest code at build time.
#
# kestrel_translate(<name> IMAGE <file> [SEEDS <file>...] [EMPTY] [INSTALL]
#                   [HEADER_CONFIG] [SHARDS <n>] [REGION_SIZE <n>] [DEPENDS <target-or-file>...])
#   Runs the translator on the image and compiles the result into the object
#   library kestrel_translation_<name>. Its code lives in namespace kt_<name>;
#   `#include "<name>/translation.h"` declares the page table
#   kt_<name>::page_table, the page dispatchers and the entry functions.
#   EMPTY: no code at all, every page falls back to the interpreter.
#   INSTALL: the program runs this translation (it becomes the active page
#   table at start-up) and expects this image's SHA-256 digest. Unless the
#   image is the game's own (its digest is KESTREL_GAME_SHA256), its saves
#   and enhancement patch are named from its header.
#   HEADER_CONFIG: with INSTALL, the machine configuration comes from the
#   cartridge header instead of the game's built-in one.
#   SHARDS: the number of region source files; by default one per
#   KESTREL_TRANSLATION_UNIT_BYTES of the image (known when the build is
#   configured), so that every file stays about the same size and a large
#   image compiles in as many parallel jobs as it has units.
#
# kestrel_translated_program(<target> IMAGE <file> SOURCES <src>... [LIBS <lib>...]
#                            [SEEDS <file>...] [EMPTY] [BUILTIN_CONFIG])
#   A program (the game program or a test program) that runs the image's
#   translation through the normal start-up path.
#
# Generated code nests direct calls, so it is always compiled with at least
# -O1 and sibling-call optimisation, also in debug builds; -O1 also in
# RelWithDebInfo, where it halves the compile time of large translations.

set(KESTREL_TRANSLATED_DIR ${CMAKE_BINARY_DIR}/translated)
# Image bytes per generated source file: one 16 KiB bank compiles in a few
# seconds at -O1.
set(KESTREL_TRANSLATION_UNIT_BYTES 16384)

function(kestrel_translate name)
  cmake_parse_arguments(KT "EMPTY;INSTALL;HEADER_CONFIG" "IMAGE;SHARDS;REGION_SIZE" "SEEDS;DEPENDS" ${ARGN})
  if(NOT name MATCHES "^[A-Za-z0-9_]+$")
    message(FATAL_ERROR "kestrel_translate: '${name}' is not a valid translation name")
  endif()
  if(NOT KT_IMAGE)
    message(FATAL_ERROR "kestrel_translate(${name}): IMAGE is required")
  endif()
  if(NOT KT_SHARDS)
    set(KT_SHARDS 2)
    if(EXISTS "${KT_IMAGE}")
      file(SIZE "${KT_IMAGE}" _bytes)
      math(EXPR KT_SHARDS "(${_bytes} + ${KESTREL_TRANSLATION_UNIT_BYTES} - 1) / ${KESTREL_TRANSLATION_UNIT_BYTES}")
      if(KT_SHARDS LESS 1)
        set(KT_SHARDS 1)
      elseif(KT_SHARDS GREATER 256)
        set(KT_SHARDS 256)
      endif()
    endif()
  endif()
  set(out ${KESTREL_TRANSLATED_DIR}/${name})
  set(args ${KT_IMAGE} ${out} --name ${name} --shards ${KT_SHARDS})
  foreach(s ${KT_SEEDS})
    list(APPEND args --seeds ${s})
  endforeach()
  if(KT_REGION_SIZE)
    list(APPEND args --region-size ${KT_REGION_SIZE})
  endif()
  if(KT_EMPTY)
    list(APPEND args --empty)
  endif()
  if(KT_INSTALL)
    list(APPEND args --install)
    if(KESTREL_GAME_SHA256)
      list(APPEND args --game-sha256 ${KESTREL_GAME_SHA256})
    endif()
  endif()
  if(KT_HEADER_CONFIG)
    list(APPEND args --header-config)
  endif()
  set(sources ${out}/layer.cpp)
  math(EXPR last "${KT_SHARDS} - 1")
  foreach(i RANGE ${last})
    if(i LESS 10)
      set(i "0${i}")
    endif()
    list(APPEND sources ${out}/shard_${i}.cpp)
  endforeach()
  add_custom_command(
    OUTPUT ${sources} ${out}/translation.h ${out}/manifest.tsv
    COMMAND kestrel_translator ${args}
    DEPENDS kestrel_translator ${KT_IMAGE} ${KT_SEEDS} ${KT_DEPENDS}
    COMMENT "Translating ${name}"
    VERBATIM)
  add_library(kestrel_translation_${name} OBJECT ${sources})
  target_include_directories(kestrel_translation_${name} PUBLIC ${KESTREL_TRANSLATED_DIR} ${PROJECT_SOURCE_DIR})
  target_link_libraries(kestrel_translation_${name} PUBLIC kestrel_core)
  # Small line tables only: full debug info of large generated functions
  # costs more compile time than it is worth.
  target_compile_options(kestrel_translation_${name} PRIVATE
    -foptimize-sibling-calls $<$<CONFIG:Debug,RelWithDebInfo>:-O1> -g1 -fno-var-tracking)
endfunction()

function(kestrel_translated_program target)
  cmake_parse_arguments(KP "EMPTY;BUILTIN_CONFIG" "IMAGE" "SOURCES;LIBS;SEEDS" ${ARGN})
  set(flags INSTALL)
  if(NOT KP_BUILTIN_CONFIG)
    list(APPEND flags HEADER_CONFIG)
  endif()
  if(KP_EMPTY)
    list(APPEND flags EMPTY)
  endif()
  kestrel_translate(${target} IMAGE ${KP_IMAGE} SEEDS ${KP_SEEDS} ${flags})
  add_executable(${target} ${KP_SOURCES})
  target_link_libraries(${target} PRIVATE kestrel_translation_${target} ${KP_LIBS} kestrel_core)
endfunction()

# Build options of the game program (frontend/entry): the image it runs, the
# seeds of its translation, the profile-guided round, the empty translation
# and the configuration.
set(KESTREL_GAME_IMAGE "" CACHE FILEPATH "Cartridge image whose translation the game program runs")
set(KESTREL_GAME_SEEDS "" CACHE FILEPATH "Extra code addresses for the game's translation (interp_fallbacks.log)")
set(KESTREL_GAME_PROFILE_FRAMES "0" CACHE STRING
    "Frames a first build of the game runs headless to seed the translation with the code it interpreted (0: off)")
option(KESTREL_EMPTY_TRANSLATION "Build the game program with an empty translation (all code interpreted)" OFF)
set(KESTREL_GAME_SHA256 "" CACHE STRING
    "SHA-256 of the game's own cartridge image: a build for it keeps the game's save identifier")
string(TOLOWER "${KESTREL_GAME_SHA256}" KESTREL_GAME_SHA256)
option(KESTREL_GAME_BUILTIN_CONFIG "The game's image uses the built-in game configuration, not its header's" OFF)
