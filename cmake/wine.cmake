# Windows test programs run under Wine here: one prefix per build tree, every run bounded
# in time. The 64-bit build runs under the host's wine64; the 32-bit one (this machine
# runs no 32-bit code) under the 32-bit Wine of an i386 tree through qemu-i386, made by
# scripts/setup-i386-tree.sh.
set(ZU_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(ZU_WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run)
# ZU_TIME_SCALE: how much longer the tests' bounds and pauses are for this build's Wine.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ZU_WINE_ENV ZU_WINE_TREE=)
  set(ZU_TIME_SCALE 1)
else()
  set(ZU_WINE_TREE /var/lib/zusetup/i386 CACHE PATH "The i386 tree whose 32-bit Wine runs this build")
  set(ZU_WINE_ENV ZU_WINE_TREE=${ZU_WINE_TREE})
  set(ZU_TIME_SCALE 4)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR env;${ZU_WINE_ENV};${ZU_WINE_RUN};--prefix;${ZU_WINEPREFIX})

function(zu_wine_fixture_tests)
  add_test(NAME wine.session.start COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-session start ${ZU_WINEPREFIX})
  set_tests_properties(wine.session.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 400
                       ENVIRONMENT "${ZU_WINE_ENV}")
  add_test(NAME wine.session.stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-session stop ${ZU_WINEPREFIX})
  set_tests_properties(wine.session.stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60
                       ENVIRONMENT "${ZU_WINE_ENV}")
endfunction()
