# cmake -DIN=<file> -DOUT=<cpp> -DSYM=<name> -P embed_file.cmake
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT}.tmp "// Generated from ${IN}; do not edit.\n#include <cstddef>\n#include <string_view>\n\nnamespace tavix::embedded {\nnamespace {\nconst unsigned char k_data[] = {\n${bytes}0x00};\n}  // namespace\nstd::string_view ${SYM}() { return {reinterpret_cast<const char*>(k_data), ${size}}; }\n}  // namespace tavix::embedded\n")
file(RENAME ${OUT}.tmp ${OUT})
