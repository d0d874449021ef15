# A main bundle for the onboarding's test programs and gallery: the program's identity and its
# English table, so panes show the texts the program shows. Sets QV_BOARDING_TEST_BUNDLE and adds
# it to the caller's QV_TEST_LAUNCHER.
set(QV_BOARDING_TEST_BUNDLE ${CMAKE_BINARY_DIR}/boarding-test/NexelViewTest.bundle)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.plist ${QV_BOARDING_TEST_BUNDLE}/Info.plist COPYONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/en.lproj/Localizable.strings
  ${QV_BOARDING_TEST_BUNDLE}/Resources/en.lproj/Localizable.strings COPYONLY)
list(APPEND QV_TEST_LAUNCHER QV_MAIN_BUNDLE=${QV_BOARDING_TEST_BUNDLE})
