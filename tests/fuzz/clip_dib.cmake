tavix_fuzz(clip_dib SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/clip_dib.cpp DEPS tavix_clipboard)
