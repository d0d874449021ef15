# Test programs of the Qt layers. Each runs under a GoogleTest main of its own
# (KitTestMain.cpp, linked with PlatformKit) that makes Platform::Kit::Application first: in Qt's offscreen platform (golden screenshots, exact pixels) or, with XVFB,
# on a private Xvfb server with real input. Fonts come only from the project's fontconfig file
# (DejaVu and Open Sans), whose cache lies in the build folder.
#
# qv_add_kit_test(<target> [XVFB] [PER_CASE] SOURCES <files...> [LIBS <deps...>] [GOLDENS <folder>] [RESOURCES <folder>])
# GOLDENS is the folder of the expected screenshots (QV_KIT_GOLDEN_DIR in the test); running with
# QV_UPDATE_GOLDENS=1 in the environment rewrites them instead of comparing. RESOURCES is passed
# as QV_KIT_TEST_RESOURCES. PER_CASE as for qv_add_test.
set(QV_KIT_TEST_SUPPORT_DIR ${CMAKE_SOURCE_DIR}/tests/support/QVKitTestSupport)
set(QV_KIT_FONT_DIR ${CMAKE_BINARY_DIR}/kit-fonts)
set(QV_KIT_FONT_CACHE ${QV_KIT_FONT_DIR}/cache)
file(MAKE_DIRECTORY ${QV_KIT_FONT_CACHE})
configure_file(${QV_KIT_TEST_SUPPORT_DIR}/fonts.conf.in ${QV_KIT_FONT_DIR}/fonts.conf @ONLY)
# Qt wants a private runtime folder; the tests get one in the build folder.
set(QV_KIT_RUNTIME_DIR ${CMAKE_BINARY_DIR}/xdg/runtime)
file(MAKE_DIRECTORY ${QV_KIT_RUNTIME_DIR})
file(CHMOD ${QV_KIT_RUNTIME_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# qv_add_kit_fallback_fonts_test(<kit test target> <gtest filter>): the cases again with only the
# fonts a machine without the program's own faces falls back to (DejaVu), as a test of its own;
# goldens (made with the pinned fonts) are not compared there.
function(qv_add_kit_fallback_fonts_test target filter)
  if(NOT TARGET ${target})
    return()
  endif()
  set(conf ${QV_KIT_FONT_DIR}/fallback-fonts.conf)
  if(NOT EXISTS ${conf})
    file(WRITE ${conf} "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
      "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>${QV_KIT_FONT_CACHE}</cachedir></fontconfig>\n")
  endif()
  get_target_property(launcher ${target} CROSSCOMPILING_EMULATOR)
  if(NOT launcher)
    get_target_property(launcher ${target} TEST_LAUNCHER)
  endif()
  # The launcher is env with assignments: the later font file wins.
  add_test(NAME ${target}_fallback_fonts COMMAND ${launcher} FONTCONFIG_FILE=${conf} QV_KIT_FALLBACK_FONTS=1 $<TARGET_FILE:${target}>
    --gtest_filter=${filter} --gtest_brief=1 -logToStdout)
  set_tests_properties(${target}_fallback_fonts PROPERTIES LABELS unit)
endfunction()

function(qv_add_kit_test target)
  cmake_parse_arguments(A "XVFB;PER_CASE" "GOLDENS;RESOURCES" "SOURCES;LIBS" ${ARGN})
  set(per_case "")
  if(A_PER_CASE)
    set(per_case PER_CASE)
  endif()
  set(platform offscreen)
  if(A_XVFB)
    set(platform xcb)
  endif()
  # qv_add_test reads the launcher from this (function-local) variable.
  list(APPEND QV_TEST_LAUNCHER FONTCONFIG_FILE=${QV_KIT_FONT_DIR}/fonts.conf
       XDG_RUNTIME_DIR=${QV_KIT_RUNTIME_DIR} QV_KIT_TEST_PLATFORM=${platform} LANGUAGE=en)
  qv_add_test(${target} SOURCES ${A_SOURCES} ${QV_KIT_TEST_SUPPORT_DIR}/KitTestMain.cpp
    LIBS ${A_LIBS} PlatformKit Qt6::Widgets ${per_case})
  target_include_directories(${target} PRIVATE ${QV_KIT_TEST_SUPPORT_DIR})
  if(A_GOLDENS)
    qv_path_definitions(${target}
      QV_KIT_GOLDEN_DIR ${A_GOLDENS}
      QV_KIT_ACTUAL_DIR ${CMAKE_CURRENT_BINARY_DIR}/${target}-screenshots)
  endif()
  if(A_RESOURCES)
    qv_path_definitions(${target} QV_KIT_TEST_RESOURCES ${A_RESOURCES})
  endif()
endfunction()
