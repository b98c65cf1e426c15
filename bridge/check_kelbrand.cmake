# Runs kelbrand (directly, or under wine when WINE is set) with a few
# arguments and checks that it exits 0 and writes nothing to standard output.
set(cmd ${PROGRAM} first --second "third argument")
if(WINE)
  set(ENV{WINEPREFIX} ${WINEPREFIX})
  set(ENV{WINEDEBUG} -all)
  set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
  set(cmd ${WINE} ${cmd})
endif()
execute_process(COMMAND ${cmd} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                TIMEOUT 240)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "kelbrand exited with '${rc}': ${err}")
endif()
if(NOT out STREQUAL "")
  message(FATAL_ERROR "kelbrand printed: '${out}'")
endif()
