tavix_fuzz(strict_json SOURCE ${CMAKE_CURRENT_LIST_DIR}/strict_json.cpp DEPS tavix_records)
