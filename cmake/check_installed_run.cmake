# Installs the build tree BUILD into WORK/prefix, copies the installed bond
# example to WORK/run and runs it there with the installed quvirel, no
# setting pointing anywhere: the exit status must be the one of the
# example's reference log, and the exported prices those of its reference
# file. The installed programs and libraries must not look into BUILD.
#   cmake -DBUILD=... -DSOURCE=... -DWORK=... -DLIBDIR=lib -P check_installed_run.cmake
foreach(var BUILD SOURCE WORK LIBDIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not given")
  endif()
endforeach()
set(prefix ${WORK}/prefix)
set(run ${WORK}/run/bond-portfolio)
file(REMOVE_RECURSE ${WORK})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

set(quvirel ${prefix}/bin/quvirel)
foreach(file ${quvirel} ${prefix}/bin/quvirel-node ${prefix}/${LIBDIR}/libquvirel.so
             ${prefix}/${LIBDIR}/liblomith.so ${prefix}/${LIBDIR}/libmorvane.so
             ${prefix}/share/doc/tavrel/session-program.md ${prefix}/share/tavrel/examples/bond-portfolio/bond-portfolio.qv)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()
file(GLOB installed ${prefix}/bin/* ${prefix}/${LIBDIR}/*.so)
foreach(file IN LISTS installed)
  file(READ_ELF ${file} RPATH rpath RUNPATH runpath CAPTURE_ERROR elf_error)
  if(elf_error)
    message(FATAL_ERROR "${file}: ${elf_error}")
  endif()
  if("${rpath}:${runpath}" MATCHES "${BUILD}|${SOURCE}")
    message(FATAL_ERROR "${file} looks for its libraries in the build tree: RPATH '${rpath}' RUNPATH '${runpath}'")
  endif()
endforeach()

file(MAKE_DIRECTORY ${WORK}/run)
file(COPY ${prefix}/share/tavrel/examples/bond-portfolio DESTINATION ${WORK}/run)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=QUVIREL_EXTPATH --unset=LD_LIBRARY_PATH
                        ${quvirel} --log bond-portfolio.raw bond-portfolio.qv
                WORKING_DIRECTORY ${run} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)

file(STRINGS ${SOURCE}/examples/bond-portfolio/bond-portfolio.log reference_status REGEX "^exit status ")
string(REGEX REPLACE "^exit status " "" reference_status "${reference_status}")
if(NOT "${status}" STREQUAL "${reference_status}")
  file(READ ${run}/bond-portfolio.raw log)
  message(FATAL_ERROR "the installed quvirel ended with ${status}, the reference log with ${reference_status}:\n${out}${err}\n${log}")
endif()

# The prices come in the order the pricing threads wrote them: compared as sorted lines.
if(NOT EXISTS ${run}/cube/prices.csv)
  message(FATAL_ERROR "the installed run wrote no cube/prices.csv")
endif()
file(STRINGS ${run}/cube/prices.csv got)
file(STRINGS ${SOURCE}/examples/bond-portfolio/prices-reference.csv want)
list(LENGTH want wanted)
if(wanted LESS 2)
  message(FATAL_ERROR "prices-reference.csv holds no prices")
endif()
list(SORT got)
list(SORT want)
if(NOT got STREQUAL want)
  list(LENGTH got lines)
  message(FATAL_ERROR "the installed run's prices (${lines} lines) differ from prices-reference.csv (${wanted} lines)")
endif()
message(STATUS "installed quvirel in ${prefix}: exit status ${status}, ${wanted} lines as prices-reference.csv")
