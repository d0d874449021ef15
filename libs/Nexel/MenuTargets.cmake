# The display-device menus (Qt Widgets), with their interface files in a small bundle.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
qv_add_library(NexelMenuBundle SHARED PREFIX Nexel DIRS Menu/bundle LIBS PlatformBase)
qv_add_bundle(NexelMenuBundle INFO Menu/bundle/Info.plist
  RESOURCES ${CMAKE_SOURCE_DIR}/resources/NexelMenu/JXMenu.ui ${CMAKE_SOURCE_DIR}/resources/NexelMenu/JXTestMenu.ui)
qv_add_library(NexelMenu STATIC PREFIX Nexel DIRS Menu
  LIBS Nexel PlatformKit PlatformWorkspace Qt6::Widgets PRIVATE_LIBS NexelMenuBundle)

include(${CMAKE_SOURCE_DIR}/tests/support/QVKitTestSupport/QVKitTests.cmake)
file(GLOB nexel_menu_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Menu/tests/*Tests.cpp)
if(nexel_menu_tests)
  # The menus' alerts as the program shows them: its identity and its own English table.
  set(nexel_menu_saved_launcher ${QV_TEST_LAUNCHER})
  include(${CMAKE_SOURCE_DIR}/libs/AboutUI/tests/ProgramTableBundle.cmake)
  qv_program_table_test_bundle(${CMAKE_CURRENT_BINARY_DIR}/NexelMenuTest.bundle
    ${CMAKE_SOURCE_DIR}/libs/AboutUI/tests/bundles/AboutTest.bundle/Info.plist)
  qv_add_kit_test(NexelMenu_tests SOURCES ${nexel_menu_tests} LIBS NexelMenu)
  target_include_directories(NexelMenu_tests PRIVATE ${CMAKE_SOURCE_DIR}/Platform/Device/tests)
  set(QV_TEST_LAUNCHER ${nexel_menu_saved_launcher})
endif()
