# Windows test programs run under Wine here: one prefix per build tree, every run bounded in time.
set(ZU_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(ZU_WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run)
# The same, as an unprivileged user in a session of its own (scripts/wine-user).
set(ZU_WINE_USER ${CMAKE_SOURCE_DIR}/scripts/wine-user)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ZU_RUNS_HERE ON)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZU_WINE_RUN};--prefix;${ZU_WINEPREFIX})
else()
  # No 32-bit code runs on this kernel: the shipped build is only checked statically.
  set(ZU_RUNS_HERE OFF)
endif()

# The Wine sessions of a test run: fixture `wine` (as the caller) and `wine-user`.
function(zu_wine_fixture_tests)
  add_test(NAME wine.session.start COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-session start ${ZU_WINEPREFIX})
  set_tests_properties(wine.session.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 400)
  add_test(NAME wine.session.stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-session stop ${ZU_WINEPREFIX})
  set_tests_properties(wine.session.stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
  # The unprivileged user's session, for the tests that need a writer refused.
  add_test(NAME wine.user.start COMMAND ${ZU_WINE_USER} start ${CMAKE_BINARY_DIR})
  set_tests_properties(wine.user.start PROPERTIES FIXTURES_SETUP wine-user TIMEOUT 400)
  add_test(NAME wine.user.stop COMMAND ${ZU_WINE_USER} stop ${CMAKE_BINARY_DIR})
  set_tests_properties(wine.user.stop PROPERTIES FIXTURES_CLEANUP wine-user TIMEOUT 60)
endfunction()
