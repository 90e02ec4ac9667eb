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
  # The same Wine as an unprivileged user in a session of its own (scripts/wine-user);
  # the tree's Wine needs root for its chroot, so only this build has it.
  set(ZU_WINE_USER ${CMAKE_SOURCE_DIR}/scripts/wine-user)
else()
  # ZU_WINE_TREE in the environment when configuring names the same tree as it does for
  # scripts/setup-i386-tree.sh, so that the tests use the tree the setup made.
  if(NOT "$ENV{ZU_WINE_TREE}" STREQUAL "")
    set(ZU_WINE_TREE $ENV{ZU_WINE_TREE} CACHE PATH "The i386 tree whose 32-bit Wine runs this build" FORCE)
  else()
    set(ZU_WINE_TREE /var/lib/zusetup/i386 CACHE PATH "The i386 tree whose 32-bit Wine runs this build")
  endif()
  set(ZU_WINE_ENV ZU_WINE_TREE=${ZU_WINE_TREE})
  set(ZU_TIME_SCALE 4)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR env;${ZU_WINE_ENV};${ZU_WINE_RUN};--prefix;${ZU_WINEPREFIX})

# The Wine sessions of a test run: fixture `wine` (as the caller) and, in the 64-bit
# build, `wine-user`.
function(zu_wine_fixture_tests)
  add_test(NAME wine.session.start COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-session start ${ZU_WINEPREFIX})
  set_tests_properties(wine.session.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 400
                       ENVIRONMENT "${ZU_WINE_ENV}")
  add_test(NAME wine.session.stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-session stop ${ZU_WINEPREFIX})
  set_tests_properties(wine.session.stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60
                       ENVIRONMENT "${ZU_WINE_ENV}")
  if(NOT ZU_WINE_USER)
    return()
  endif()
  # The unprivileged user's session, for the tests that need a writer refused.
  add_test(NAME wine.user.start COMMAND ${ZU_WINE_USER} start ${CMAKE_BINARY_DIR})
  set_tests_properties(wine.user.start PROPERTIES FIXTURES_SETUP wine-user TIMEOUT 400)
  add_test(NAME wine.user.stop COMMAND ${ZU_WINE_USER} stop ${CMAKE_BINARY_DIR})
  set_tests_properties(wine.user.stop PROPERTIES FIXTURES_CLEANUP wine-user TIMEOUT 60)
endfunction()
