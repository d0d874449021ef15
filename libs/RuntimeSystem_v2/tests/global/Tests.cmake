# The global tree's own dependencies: the localisation lookup (built-in titles and curve names)
# and ICU (composed character sequences, case mapping and folding of key labels).
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
target_link_libraries(RuntimeSystem_v2 PUBLIC L10n PRIVATE PkgConfig::ICU)

# Each edition's tree lives in its own test process: CTest points the main bundle at a test bundle
# of that edition's identity, holding the shipped resources (the missing-resources edition holds
# none).
set(global_tests_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/global)
set(global_bundles_dir ${CMAKE_CURRENT_BINARY_DIR}/global-test-bundles)
file(GLOB_RECURSE shipped_resources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*)

function(global_add_edition_test edition identifier with_resources tsan)
  set(bundle ${global_bundles_dir}/${edition}.bundle)
  file(MAKE_DIRECTORY ${bundle}/Resources)
  file(CONFIGURE OUTPUT ${bundle}/Info.plist CONTENT
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>CFBundleIdentifier</key>\n\t<string>${identifier}</string>\n</dict>\n</plist>\n")
  set(target RuntimeSystem_global_${edition}_tests)
  # qv_add_test reads the launcher from this (function-local) variable.
  list(APPEND QV_TEST_LAUNCHER QV_MAIN_BUNDLE=${bundle} LANGUAGE=en)
  qv_add_test(${target} SOURCES ${ARGN} LIBS RuntimeSystem_v2 ${tsan})
  string(TOUPPER ${edition} upper)
  target_compile_definitions(${target} PRIVATE QV_TEST_EDITION_${upper}=1)
  target_include_directories(${target} PRIVATE ${global_tests_dir})
  if(with_resources)
    add_custom_command(OUTPUT ${bundle}/Resources/.copied
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources ${bundle}/Resources
      COMMAND ${CMAKE_COMMAND} -E touch ${bundle}/Resources/.copied
      DEPENDS ${shipped_resources}
      VERBATIM)
    add_custom_target(${target}_resources DEPENDS ${bundle}/Resources/.copied)
    add_dependencies(${target} ${target}_resources)
  endif()
endfunction()

global_add_edition_test(ostra com.nexelview.quillon.ostra.mac ON ""
  ${global_tests_dir}/GlobalTreeTests.cpp ${global_tests_dir}/EntityTests.cpp)
global_add_edition_test(vireo com.nexelview.quillon.vireo.mac ON "" ${global_tests_dir}/GlobalTreeTests.cpp)
# The app-profile repository, in the two editions that have one.
global_add_edition_test(profiles_ostra com.nexelview.quillon.ostra.mac ON "" ${global_tests_dir}/AppProfileTests.cpp)
global_add_edition_test(profiles_vireo com.nexelview.quillon.vireo.mac ON "" ${global_tests_dir}/AppProfileTests.cpp)
global_add_edition_test(nexel com.nexelview.nexelview.mac ON "" ${global_tests_dir}/GlobalTreeTests.cpp)
global_add_edition_test(pipit com.nexelview.quillon.pipit.ios OFF "" ${global_tests_dir}/GlobalTreeTests.cpp)
# The tree across threads, also under ThreadSanitizer.
global_add_edition_test(concurrency com.nexelview.quillon.vireo.mac ON TSAN ${global_tests_dir}/GlobalConcurrencyTests.cpp)
# The publishers of Mac facts (battery, frontmost application), in the top edition.
global_add_edition_test(publishers com.nexelview.quillon.vireo.mac ON ""
  ${global_tests_dir}/BatteryObserverTests.cpp ${global_tests_dir}/FrontmostAppTests.cpp)
