# qv_program_table_test_bundle(<bundle folder> <Info.plist>): a main bundle for test programs with
# the given identity and the program's own English table (the shared strings followed by the
# program's, as the program's bundle has them), so windows under test show what the program
# shows. Adds it to the caller's QV_TEST_LAUNCHER; made again when either table changes.
function(qv_program_table_test_bundle bundle info)
  set(tables ${CMAKE_SOURCE_DIR}/resources/en.lproj/Localizable.strings
             ${CMAKE_SOURCE_DIR}/Wicket/App/resources/en.lproj/Localizable.strings)
  configure_file(${info} ${bundle}/Info.plist COPYONLY)
  set(strings "")
  foreach(table IN LISTS tables)
    file(READ ${table} text)
    string(APPEND strings "${text}\n")
  endforeach()
  file(MAKE_DIRECTORY ${bundle}/Resources/en.lproj)
  file(WRITE ${bundle}/Localizable.strings.new "${strings}")
  file(COPY_FILE ${bundle}/Localizable.strings.new ${bundle}/Resources/en.lproj/Localizable.strings ONLY_IF_DIFFERENT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tables})
  set(QV_TEST_LAUNCHER ${QV_TEST_LAUNCHER} QV_MAIN_BUNDLE=${bundle} PARENT_SCOPE)
endfunction()
