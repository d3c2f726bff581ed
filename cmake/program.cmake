# The tavixdock program: main.cpp and the GTK/WebKit shell (src/platform/gtk),
# with every file under ui/ compiled in gzip-compressed. Included from the top
# CMakeLists when src/main.cpp exists and TAVIX_GUI is on.
find_package(ZLIB REQUIRED)

set(TAVIX_UI_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/ui_assets.cpp)
file(GLOB_RECURSE _tavix_ui_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
add_custom_command(OUTPUT ${TAVIX_UI_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/ui -DOUT=${TAVIX_UI_ASSETS_CPP}
          -P ${CMAKE_SOURCE_DIR}/tools/embed_ui.cmake
  DEPENDS ${_tavix_ui_files} ${CMAKE_SOURCE_DIR}/tools/embed_ui.cmake
  COMMENT "Compressing ui/ into the program"
  VERBATIM)

# The shell as a library, so test programs and benchmarks link the same code.
# (i18n adds file_picker_gtk.cpp here; the glob picks it up.)
file(GLOB _tavix_gtk_src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/gtk/*.cpp)
add_library(tavix_gtkshell STATIC ${_tavix_gtk_src} ${TAVIX_UI_ASSETS_CPP})
target_include_directories(tavix_gtkshell PUBLIC ${CMAKE_SOURCE_DIR}/src)
tavix_own_target(tavix_gtkshell)
# Key grabs, injected key presses (keys and the paste) and other programs' widgets.
pkg_check_modules(KEYS REQUIRED IMPORTED_TARGET xtst atspi-2 gio-2.0)
# The hotkeys' own X connection (XCB) and the key pollers' wait for the pointer (XInput 2 raw events).
pkg_check_modules(KEYS_X REQUIRED IMPORTED_TARGET xcb xi x11-xcb xcb-xinput xres)
target_link_libraries(tavix_gtkshell PUBLIC PkgConfig::KEYS_X)
# The select menu's PRIMARY reader: owner changes with their times (XFixes).
pkg_check_modules(SELECT_X REQUIRED IMPORTED_TARGET xfixes)
target_link_libraries(tavix_gtkshell PUBLIC PkgConfig::SELECT_X)
# The volume of the edge wheel: libpulse is opened when first used (dlopen),
# so only its headers are used here.
pkg_check_modules(PULSE REQUIRED libpulse)
target_include_directories(tavix_gtkshell PRIVATE ${PULSE_INCLUDE_DIRS})
target_link_libraries(tavix_gtkshell PUBLIC PkgConfig::GUI PkgConfig::KEYS ZLIB::ZLIB tavix_core tavix_text tavix_platform nlohmann_json::nlohmann_json
                      Threads::Threads ${CMAKE_DL_LIBS})

if(TARGET tavix_app)
  add_executable(tavixdock ${CMAKE_SOURCE_DIR}/src/main.cpp)
  get_property(_tavix_libs GLOBAL PROPERTY TAVIX_CORE_LIBS)
  target_link_libraries(tavixdock PRIVATE tavix_gtkshell tavix_app ${_tavix_libs})
  tavix_own_target(tavixdock)
endif()
