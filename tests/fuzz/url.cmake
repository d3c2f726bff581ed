tavix_fuzz(url SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/url.cpp DEPS tavix_url)
