# cmake -DSRC=<ui folder> -DOUT=<cpp> -P embed_ui.cmake
# Compresses every file under SRC with gzip (-n: no name or time, so the output
# only changes when a file does) and writes them as byte arrays with their
# paths relative to SRC. The program inflates a file the first time a page
# asks for it. The list is globbed here rather than passed in, since a list on
# the command line of a custom command would be split into arguments.
if(NOT SRC OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DSRC=<dir> -DOUT=<file.cpp> -P embed_ui.cmake")
endif()
find_program(GZIP gzip REQUIRED)
file(GLOB_RECURSE files RELATIVE ${SRC} LIST_DIRECTORIES false ${SRC}/*)
list(SORT files)
set(tmpgz ${OUT}.gz.tmp)
set(arrays "")
set(table "")
set(i 0)
foreach(rel ${files})
  # Editor droppings and hidden files are not assets.
  if(rel MATCHES "(^|/)\\." OR rel MATCHES "~$")
    continue()
  endif()
  execute_process(COMMAND ${GZIP} -9 -n -c ${SRC}/${rel} OUTPUT_FILE ${tmpgz} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip failed for ${rel}")
  endif()
  file(SIZE ${SRC}/${rel} raw_size)
  file(READ ${tmpgz} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char a${i}[] = {\n${bytes}};\n")
  string(REPLACE "\"" "\\\"" relq "${rel}")
  string(APPEND table "  {\"${relq}\", a${i}, ${size}, ${raw_size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(REMOVE ${tmpgz})
file(WRITE ${OUT}.tmp "// Generated from ui/ by tools/embed_ui.cmake; do not edit.
#include \"platform/gtk/assets.h\"

namespace tavix::platform::gtk {
namespace {
${arrays}const EmbeddedAsset k_table[] = {
${table}  {nullptr, nullptr, 0, 0},
};
}  // namespace

std::span<const EmbeddedAsset> embedded_ui_assets() { return {k_table, ${i}}; }

}  // namespace tavix::platform::gtk
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
