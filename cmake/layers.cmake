# The layer check: a source may include headers of its own folder and of the
# folders its library declares as dependencies (directly or through them),
# nothing else. Each tavix_library() records its folder and its DEPS; after
# every folder is added, tavix_check_layers() scans the includes of every
# recorded folder and fails the configure on the first include of a folder
# outside what its library may see. Folders under src/ that are no library
# (main.cpp's) are not checked.
#
# tavix_layer(<lib> <folder relative to src> <deps...>) records one library.
# tavix_check_layers(<src dir>) runs the check.

set_property(GLOBAL PROPERTY TAVIX_LAYER_LIBS "")

function(tavix_layer lib folder)
  set_property(GLOBAL APPEND PROPERTY TAVIX_LAYER_LIBS ${lib})
  set_property(GLOBAL PROPERTY TAVIX_LAYER_DIR_${lib} ${folder})
  set(_deps "")
  foreach(_d ${ARGN})
    if(_d MATCHES "^tavix_")
      list(APPEND _deps ${_d})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY TAVIX_LAYER_DEPS_${lib} "${_deps}")
endfunction()

# The folders of the given libraries (those recorded with one).
function(_tavix_layer_dirs libs out)
  set(_dirs "")
  foreach(_l ${libs})
    get_property(_dir GLOBAL PROPERTY TAVIX_LAYER_DIR_${_l})
    if(_dir)
      list(APPEND _dirs ${_dir})
    endif()
  endforeach()
  set(${out} "${_dirs}" PARENT_SCOPE)
endfunction()

# The folders lib may include: its own and those of its dependencies, transitively.
function(_tavix_layer_visible lib out)
  set(_seen "")
  set(_todo ${lib})
  while(_todo)
    list(POP_FRONT _todo _l)
    if(_l IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_l})
    get_property(_deps GLOBAL PROPERTY TAVIX_LAYER_DEPS_${_l})
    list(APPEND _todo ${_deps})
  endwhile()
  _tavix_layer_dirs("${_seen}" _dirs)
  set(${out} "${_dirs}" PARENT_SCOPE)
endfunction()

function(tavix_check_layers src_dir)
  get_property(_libs GLOBAL PROPERTY TAVIX_LAYER_LIBS)
  # Every folder that some library owns; an include of any other folder
  # (a system or third-party header in quotes) is not ours to judge.
  _tavix_layer_dirs("${_libs}" _owned)
  set(_bad "")
  foreach(_l ${_libs})
    get_property(_dir GLOBAL PROPERTY TAVIX_LAYER_DIR_${_l})
    _tavix_layer_visible(${_l} _visible)
    file(GLOB _files ${src_dir}/${_dir}/*.h ${src_dir}/${_dir}/*.cpp)
    foreach(_f ${_files})
      file(STRINGS ${_f} _incs REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+/[^\"]+\"")
      foreach(_inc ${_incs})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)/[^\"/]+\".*$" "\\1" _folder "${_inc}")
        if(NOT _folder IN_LIST _owned)
          continue()
        endif()
        if(NOT _folder IN_LIST _visible)
          file(RELATIVE_PATH _rel ${src_dir} ${_f})
          string(REPLACE ";" " " _may "${_visible}")
          string(APPEND _bad "\n  ${_rel} includes \"${_folder}/…\": ${_l} may see only ${_may}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(_bad)
    message(FATAL_ERROR "layer check failed:${_bad}")
  endif()
endfunction()
