# cmake --install: the programs in bin/, libquvirel with every deliverable
# (procedure libraries, extensions, the message catalogue) in one library
# directory, the examples in share/tavrel/ and the documents in
# share/doc/tavrel/. quvirel loads the extensions from the directory of
# libquvirel.so and starts ../bin/quvirel-node from there, so the library
# directory is one level below the prefix (lib/, lib64/; a deeper one such
# as lib/x86_64-linux-gnu is replaced by lib/), and the RPATHs are relative
# ($ORIGIN): the installed tree works wherever it is put, with no variable set.

set(TAVREL_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
if(IS_ABSOLUTE "${TAVREL_INSTALL_LIBDIR}" OR TAVREL_INSTALL_LIBDIR MATCHES "/")
  set(TAVREL_INSTALL_LIBDIR lib)
endif()
set(TAVREL_INSTALL_BINDIR bin)

get_property(tavrel_deliverables GLOBAL PROPERTY TAVREL_DELIVERABLES)
set(tavrel_libraries quvirel ${tavrel_deliverables})
set(tavrel_programs quvirel_program)
if(TARGET quvirel-node)
  list(APPEND tavrel_programs quvirel-node)
endif()

set_target_properties(${tavrel_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(${tavrel_programs} PROPERTIES INSTALL_RPATH "$ORIGIN/../${TAVREL_INSTALL_LIBDIR}")

install(TARGETS ${tavrel_programs} RUNTIME DESTINATION ${TAVREL_INSTALL_BINDIR})
install(TARGETS ${tavrel_libraries} LIBRARY DESTINATION ${TAVREL_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavrel)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavrel)
# The examples as a user copies them: their programs, inputs and reference files, not the tests' sources.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tavrel/examples
        PATTERN "*.cpp" EXCLUDE PATTERN "*.h" EXCLUDE)

# The installed tree runs the main example from a folder of its own.
add_test(NAME install.bond_example_runs_installed
         COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DSOURCE=${PROJECT_SOURCE_DIR}
                 -DWORK=${CMAKE_BINARY_DIR}/install-test -DLIBDIR=${TAVREL_INSTALL_LIBDIR}
                 -P ${PROJECT_SOURCE_DIR}/cmake/check_installed_run.cmake)
set_tests_properties(install.bond_example_runs_installed PROPERTIES TIMEOUT ${TAVREL_TEST_TIMEOUT}
                     ENVIRONMENT "${TAVREL_TEST_ENVIRONMENT}")
