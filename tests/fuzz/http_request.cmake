tavix_fuzz(http_request SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/http_request.cpp
           DEPS tavix_http tavix_filesearch)
