# tavix_embed(<target> <file> <symbol>) compiles the bytes of <file> into
# <target> as the function `std::string_view tavix::embedded::<symbol>()`, so data files
# that the program ships (dictionary, tables) need no install step and are
# rebuilt whenever the file changes.
set(TAVIX_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(tavix_embed target file symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYM=${symbol} -P ${TAVIX_EMBED_SCRIPT}
    DEPENDS ${file} ${TAVIX_EMBED_SCRIPT}
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
