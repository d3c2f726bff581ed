tavix_fuzz(page_call SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/page_call.cpp DEPS nlohmann_json::nlohmann_json)
if(TARGET fuzz_page_call)
  target_sources(fuzz_page_call PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/gtk/bridge_text.cpp)
endif()
