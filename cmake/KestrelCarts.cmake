# Test cartridges written in SM83 assembly (sdcc's sdasgb syntax).
#
#   kestrel_asm_cart(<name> <source.s> [SIZE <bytes>])
#
# assembles the source, links it, turns it into a <bytes>-long image (32 KiB
# by default; unwritten bytes read 0xFF) and writes the header checksums with
# cartfix. The image is ${KESTREL_CARTS_DIR}/<name>.gb; the target
# cart_<name> builds it. Sources place their bytes with `.area NAME (ABS)` and
# `.org`, the header included.
#
#   kestrel_asm_boot(<name> <source.s> SIZE <256|2304>)
#
# assembles a boot ROM image the same way but without cartfix (a boot image
# has no cartridge header): ${KESTREL_BOOT_DIR}/<name>.bin, target
# boot_<name>.
find_program(KESTREL_SDASGB sdasgb REQUIRED)
find_program(KESTREL_SDLDGB sdldgb REQUIRED)
find_program(KESTREL_MAKEBIN makebin REQUIRED)
set(KESTREL_CARTS_DIR ${CMAKE_BINARY_DIR}/carts CACHE INTERNAL "Assembled test cartridges")
set(KESTREL_BOOT_DIR ${CMAKE_BINARY_DIR}/boot CACHE INTERNAL "Assembled synthetic boot ROM images")

function(kestrel_asm_cart name source)
  cmake_parse_arguments(ARG "" "SIZE" "" ${ARGN})
  if(NOT ARG_SIZE)
    set(ARG_SIZE 32768)
  endif()
  get_filename_component(_src ${source} ABSOLUTE)
  set(_work ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(_gb ${KESTREL_CARTS_DIR}/${name}.gb)
  add_custom_command(
    OUTPUT ${_gb}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_work} ${KESTREL_CARTS_DIR}
    COMMAND ${KESTREL_SDASGB} -o ${_work}/${name}.rel ${_src}
    COMMAND ${KESTREL_SDLDGB} -n -i ${_work}/${name}.ihx ${_work}/${name}.rel
    COMMAND ${KESTREL_MAKEBIN} -s ${ARG_SIZE} ${_work}/${name}.ihx ${_work}/${name}.bin
    COMMAND cartfix ${_work}/${name}.bin ${_gb}
    DEPENDS ${_src} cartfix
    COMMENT "Assembling test cartridge ${name}"
    VERBATIM)
  add_custom_target(cart_${name} ALL DEPENDS ${_gb})
endfunction()

function(kestrel_asm_boot name source)
  cmake_parse_arguments(ARG "" "SIZE" "" ${ARGN})
  if(NOT ARG_SIZE STREQUAL "256" AND NOT ARG_SIZE STREQUAL "2304")
    message(FATAL_ERROR "kestrel_asm_boot(${name}): SIZE must be 256 or 2304")
  endif()
  get_filename_component(_src ${source} ABSOLUTE)
  get_filename_component(_src_dir ${_src} DIRECTORY)
  set(_work ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(_bin ${KESTREL_BOOT_DIR}/${name}.bin)
  file(GLOB _includes ${_src_dir}/*.inc)
  add_custom_command(
    OUTPUT ${_bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_work} ${KESTREL_BOOT_DIR}
    COMMAND ${KESTREL_SDASGB} -o ${_work}/${name}.rel ${_src}
    COMMAND ${KESTREL_SDLDGB} -n -i ${_work}/${name}.ihx ${_work}/${name}.rel
    COMMAND ${KESTREL_MAKEBIN} -s ${ARG_SIZE} ${_work}/${name}.ihx ${_bin}
    DEPENDS ${_src} ${_includes}
    WORKING_DIRECTORY ${_src_dir}
    COMMENT "Assembling boot image ${name}"
    VERBATIM)
  add_custom_target(boot_${name} ALL DEPENDS ${_bin})
endfunction()
