# Runtime sync and storage: the library's channel side, and their tests on the top edition's tree.
target_link_libraries(RuntimeSystem_v2 PUBLIC CorvexKit PRIVATE Analytics)

# The top edition's tree (it has every optional child), from the global tests' bundle.
set(service_tests_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/service)
set(service_bundle ${CMAKE_CURRENT_BINARY_DIR}/global-test-bundles/vireo.bundle)
set(QV_TEST_LAUNCHER_SAVED "${QV_TEST_LAUNCHER}")
list(APPEND QV_TEST_LAUNCHER QV_MAIN_BUNDLE=${service_bundle} LANGUAGE=en)
qv_add_test(RuntimeSystem_service_tests SOURCES ${service_tests_dir}/QVRuntimeServiceTests.cpp LIBS RuntimeSystem_v2 TSAN COST 12)
target_include_directories(RuntimeSystem_service_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
qv_add_test(RuntimeSystem_storage_tests SOURCES ${service_tests_dir}/QVRuntimeStorageTests.cpp LIBS RuntimeSystem_v2 TSAN)
target_include_directories(RuntimeSystem_storage_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
set(QV_TEST_LAUNCHER "${QV_TEST_LAUNCHER_SAVED}")
if(TARGET RuntimeSystem_global_vireo_tests_resources)
  add_dependencies(RuntimeSystem_service_tests RuntimeSystem_global_vireo_tests_resources)
  add_dependencies(RuntimeSystem_storage_tests RuntimeSystem_global_vireo_tests_resources)
endif()
