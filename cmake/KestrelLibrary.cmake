# kestrel_library(<folder> [deps...]): a static library of every source in the
# folder, named kestrel_<folder>. Sources are globbed so that adding a file
# needs no build edit.
function(kestrel_library folder)
  file(GLOB _sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(_target kestrel_${folder})
  if(_sources)
    add_library(${_target} STATIC ${_sources})
    target_include_directories(${_target} PUBLIC ${PROJECT_SOURCE_DIR})
    if(ARGN)
      target_link_libraries(${_target} PUBLIC ${ARGN})
    endif()
  else()
    add_library(${_target} INTERFACE)
    target_include_directories(${_target} INTERFACE ${PROJECT_SOURCE_DIR})
    if(ARGN)
      target_link_libraries(${_target} INTERFACE ${ARGN})
    endif()
  endif()
endfunction()
