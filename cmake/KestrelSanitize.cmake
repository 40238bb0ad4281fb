# Under KESTREL_SANITIZE every program of the build (the tests, the game
# program they start) links the Mesa GL driver's modules, so they are loaded
# at start and never unloaded. The GL loader would otherwise unload them
# before the process ends, and LeakSanitizer, which reports at exit, could
# then name no module for what the driver keeps: its leaks could not be told
# apart from ours. With the modules still mapped, tests/sanitize/lsan.supp
# suppresses them by name and nothing else.
if(KESTREL_SANITIZE)
  set(_libdirs /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib64 /usr/lib)
  set(_links ${CMAKE_BINARY_DIR}/sanitize-gl)
  set(_modules "")
  foreach(_module libEGL_mesa.so.0 libGLX_mesa.so.0 dri/swrast_dri.so)
    string(MAKE_C_IDENTIFIER ${_module} _var)
    find_file(KESTREL_MESA_${_var} ${_module} PATHS ${_libdirs} NO_DEFAULT_PATH)
    if(NOT KESTREL_MESA_${_var})
      continue()
    endif()
    set(_path ${KESTREL_MESA_${_var}})
    # A module is found at run time by its soname; the DRI driver's names a
    # file that its folder does not hold, so a link of that name stands in.
    execute_process(COMMAND readelf -d ${_path} OUTPUT_VARIABLE _dynamic ERROR_QUIET)
    string(REGEX MATCH "Library soname: \\[([^]]*)\\]" _soname "${_dynamic}")
    set(_soname ${CMAKE_MATCH_1})
    get_filename_component(_folder ${_path} DIRECTORY)
    if(_soname AND NOT EXISTS ${_folder}/${_soname})
      file(MAKE_DIRECTORY ${_links})
      file(CREATE_LINK ${_path} ${_links}/${_soname} SYMBOLIC)
      set(_folder ${_links})
    endif()
    string(APPEND _modules ",${_path},-rpath,${_folder}")
  endforeach()
  if(_modules)
    add_link_options("LINKER:--push-state,--no-as-needed${_modules},--pop-state")
  endif()
endif()
