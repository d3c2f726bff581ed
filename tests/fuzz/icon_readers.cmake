tavix_fuzz(icon_readers SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/icon_readers.cpp DEPS tavix_icon_files tavix_thumb tavix_image)
