# The layer check. Every library has a rank, and the ranks stand in one order:
#
#   core < shared < platform < kernel < area < module < app
#
# A library may declare DEPS on libraries of its own rank or below, never
# above: the configure fails on an upward dependency. A source may include
# headers of its own folder and of the folders its library declares as
# dependencies (directly or through them), nothing else; the configure fails
# on the first include of a folder outside them. Includes are read in both
# forms, "…" and <…>, and a "…" include is resolved the way the compiler
# does, beside the including file first, so "../kernel/x.h" counts as the
# kernel's. Folders under src/ that are no library (main.cpp's) are not
# checked.
#
# tavix_layer(<lib> <folder relative to src> <deps...>) records one library.
# tavix_check_layers(<src dir>) runs the check.

# ---- the ranks -------------------------------------------------------------
# Lowest first. A library in <area>/module is of rank module (one per
# subsystem with page commands: its page commands, install() and program
# object); every other library is named below, and one that is not fails the
# configure. A new subsystem adds its library to `area`.
set(TAVIX_RANKS core shared platform kernel area module app)
# Errors as values, logs, files, folders, threads: no program state.
set(TAVIX_RANK_core tavix_core)
# Plain helpers every layer may use, with no program state: text, pictures,
# JSON, the records and their JSON forms, URLs, pinyin readings.
set(TAVIX_RANK_shared tavix_text tavix_image tavix_json tavix_records tavix_url tavix_pinyin)
# The desktop's ports, and the toolkit side that implements them.
set(TAVIX_RANK_platform tavix_platform tavix_gtkshell)
# The command kernel every subsystem plugs into, and the translation its
# answers and every subsystem's texts pass through.
set(TAVIX_RANK_kernel tavix_kernel tavix_i18n)
# The subsystems.
set(TAVIX_RANK_area
    tavix_apps tavix_autostart tavix_browser tavix_clipboard tavix_clipcapture tavix_clipdrag tavix_conf
    tavix_ctxmenu tavix_dock tavix_edge tavix_filesearch tavix_fullscreen tavix_history tavix_hotkey tavix_http
    tavix_icon tavix_icon_files tavix_indicators tavix_keys tavix_medialib tavix_migrate tavix_ocr
    tavix_pagewin tavix_panel_layout tavix_panels tavix_pickers tavix_prefs tavix_reveal tavix_runs tavix_sites
    tavix_store tavix_sync tavix_thumb tavix_vault tavix_websearch tavix_weburl
    tavix_agent)
list(APPEND TAVIX_RANK_area tavix_downloads)
list(APPEND TAVIX_RANK_area tavix_notes)
list(APPEND TAVIX_RANK_area tavix_fileindex)
list(APPEND TAVIX_RANK_area tavix_mediaweb)
list(APPEND TAVIX_RANK_area tavix_skill tavix_market)
list(APPEND TAVIX_RANK_area tavix_curl tavix_updater)
list(APPEND TAVIX_RANK_area tavix_phone)
list(APPEND TAVIX_RANK_area tavix_selectmenu)
set(TAVIX_RANK_module "")
# The program object and the module list.
set(TAVIX_RANK_app tavix_app)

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

# The rank of lib ("" when it has none) and its place in TAVIX_RANKS.
function(_tavix_rank lib out_name out_index)
  set(_name "")
  get_property(_dir GLOBAL PROPERTY TAVIX_LAYER_DIR_${lib})
  if(_dir MATCHES "^[^/]+/module$")
    set(_name module)
  else()
    foreach(_r ${TAVIX_RANKS})
      if(lib IN_LIST TAVIX_RANK_${_r})
        set(_name ${_r})
        break()
      endif()
    endforeach()
  endif()
  list(FIND TAVIX_RANKS "${_name}" _i)
  set(${out_name} "${_name}" PARENT_SCOPE)
  set(${out_index} ${_i} PARENT_SCOPE)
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

# Every recorded library has a rank and declares no dependency above it.
function(_tavix_check_ranks libs out)
  set(_bad "")
  foreach(_l ${libs})
    _tavix_rank(${_l} _rank _i)
    if(_i LESS 0)
      get_property(_dir GLOBAL PROPERTY TAVIX_LAYER_DIR_${_l})
      string(APPEND _bad "\n  ${_l} (src/${_dir}) has no rank: add it to one of the TAVIX_RANK_… lists "
                         "in cmake/layers.cmake (a subsystem's library goes into TAVIX_RANK_area)")
      continue()
    endif()
    get_property(_deps GLOBAL PROPERTY TAVIX_LAYER_DEPS_${_l})
    foreach(_d ${_deps})
      if(NOT _d IN_LIST libs)
        continue()
      endif()
      _tavix_rank(${_d} _drank _di)
      if(_di GREATER _i)
        string(APPEND _bad "\n  ${_l} (rank ${_rank}) declares DEPS on ${_d} (rank ${_drank}): "
                           "a library may depend only on its own rank or those below it")
      endif()
    endforeach()
  endforeach()
  set(${out} "${_bad}" PARENT_SCOPE)
endfunction()

function(tavix_check_layers src_dir)
  get_property(_libs GLOBAL PROPERTY TAVIX_LAYER_LIBS)
  _tavix_check_ranks("${_libs}" _bad)
  # Every folder that some library owns; an include of any other folder
  # (a system or third-party header) is not ours to judge.
  _tavix_layer_dirs("${_libs}" _owned)
  foreach(_l ${_libs})
    get_property(_dir GLOBAL PROPERTY TAVIX_LAYER_DIR_${_l})
    _tavix_layer_visible(${_l} _visible)
    file(GLOB _files ${src_dir}/${_dir}/*.h ${src_dir}/${_dir}/*.cpp)
    foreach(_f ${_files})
      file(RELATIVE_PATH _rel ${src_dir} ${_f})
      file(STRINGS ${_f} _incs REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
      foreach(_inc ${_incs})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"].*$" "\\1" _quote "${_inc}")
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"].*$" "\\2" _path "${_inc}")
        # Where the compiler finds it: a "…" include beside the including
        # file when it is there, else (and every <…> include) under src/.
        set(_target "")
        if(_quote STREQUAL "\"")
          get_filename_component(_here ${_f} DIRECTORY)
          get_filename_component(_beside "${_here}/${_path}" ABSOLUTE)
          if(EXISTS "${_beside}" OR _path MATCHES "^\\.\\./")
            set(_target "${_beside}")
          endif()
        endif()
        if(NOT _target)
          get_filename_component(_target "${src_dir}/${_path}" ABSOLUTE)
        endif()
        file(RELATIVE_PATH _to ${src_dir} ${_target})
        if(_to MATCHES "^\\.\\./")
          string(APPEND _bad "\n  ${_rel} includes \"${_path}\", which climbs out of src/")
          continue()
        endif()
        get_filename_component(_folder "${_to}" DIRECTORY)
        if(NOT _folder OR NOT _folder IN_LIST _owned)
          continue()
        endif()
        if(NOT _folder IN_LIST _visible)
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
