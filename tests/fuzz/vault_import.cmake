tavix_fuzz(vault_import SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/vault_import.cpp DEPS tavix_vault)
