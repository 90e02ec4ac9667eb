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
