# Windows test programs run under Wine here: one prefix per build tree, every run bounded in time.
set(ZU_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(ZU_WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ZU_RUNS_HERE ON)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZU_WINE_RUN};--prefix;${ZU_WINEPREFIX})
else()
  # No 32-bit code runs on this kernel: the shipped build is only checked statically.
  set(ZU_RUNS_HERE OFF)
endif()

# zu_wine_test(NAME ...add_test args...): a test that needs the run's Wine session.
function(zu_wine_fixture_tests)
  add_test(NAME wine.session.start COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-session start ${ZU_WINEPREFIX})
  set_tests_properties(wine.session.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 400)
  add_test(NAME wine.session.stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-session stop ${ZU_WINEPREFIX})
  set_tests_properties(wine.session.stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
endfunction()
