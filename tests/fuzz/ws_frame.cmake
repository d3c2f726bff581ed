tavix_fuzz(ws_frame SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/ws_frame.cpp DEPS tavix_phone)
