# qv_install_program(): `cmake --install` lays out the program as the build tree does, in
# "<prefix>/lib/nexel-view": "Nexel View" with its bundle, the launcher agent, the driver tools and
# the device injector beside it, and the shared libraries of the tree with their bundles (a
# library finds its bundle beside itself). Everything there finds its libraries through $ORIGIN; "<prefix>/bin/nexel-view"
# links to the program.
include(GNUInstallDirs)

# Appends to out_var the targets of dir and the folders below it.
function(qv_collect_targets dir out_var)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qv_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out_var} ${targets} PARENT_SCOPE)
endfunction()

function(qv_install_program)
  set(destination ${CMAKE_INSTALL_LIBDIR}/nexel-view)
  set(programs NexelViewApp CorvexLauncher jx-kextutil jx-kextunload jx-inject)
  qv_collect_targets(${CMAKE_SOURCE_DIR} all_targets)
  set(libraries "")
  foreach(target IN LISTS all_targets)
    get_target_property(type ${target} TYPE)
    get_target_property(source_dir ${target} SOURCE_DIR)
    # The tree's own shared libraries; test, fuzz and benchmark helpers stay out.
    if(type STREQUAL "SHARED_LIBRARY" AND NOT source_dir MATCHES "/(tests|fuzz|benchmarks)(/|$)")
      list(APPEND libraries ${target})
    endif()
  endforeach()
  foreach(target IN LISTS programs libraries)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "\$ORIGIN")
    get_target_property(bundle ${target} QV_BUNDLE_PATH)
    if(bundle)
      install(DIRECTORY ${bundle} DESTINATION ${destination} USE_SOURCE_PERMISSIONS)
    endif()
  endforeach()
  # The test that installs the tree needs all of it built.
  if(TARGET e2e_run_command_tests)
    add_dependencies(e2e_run_command_tests ${programs} ${libraries})
  endif()
  install(TARGETS ${programs} RUNTIME DESTINATION ${destination})
  install(TARGETS ${libraries} LIBRARY DESTINATION ${destination})
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"../${destination}/Nexel View\"
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/nexel-view\" SYMBOLIC)")
endfunction()
