tavix_fuzz(http_request SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/http_request.cpp
           DEPS tavix_http tavix_filesearch)
if(TAVIX_FUZZ)
  # The fuzzer steers by coverage, so the code under test needs the
  # instrumentation too, not only the target's own file.
  foreach(_lib tavix_http tavix_filesearch tavix_medialib)
    target_compile_options(${_lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  endforeach()
endif()
