tavix_fuzz(market_catalog SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/market_catalog.cpp DEPS tavix_market tavix_skill)
