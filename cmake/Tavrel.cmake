# Helpers shared by every directory of the build.

# tavrel_deliverable(NAME [PROCEDURE] SOURCES src... EXPORTS sym... [LIBS lib...])
# One system deliverable: a shared library with hidden visibility that
# exports only the names given (qovvercn1 always; qovextver and qovextent
# for extensions), with its own copy of the
# support library and its own version record. PROCEDURE marks the two
# procedure libraries, whose source area is "tavrel".
function(tavrel_deliverable name)
  cmake_parse_arguments(D "PROCEDURE" "" "SOURCES;EXPORTS;LIBS" ${ARGN})
  list(APPEND D_EXPORTS qovvercn1)
  if(D_PROCEDURE)
    set(area "tavrel")
    add_library(${name} SHARED ${D_SOURCES} ${TAVREL_VERSION_SOURCE})
  else()
    set(area "qovtavrel")
    add_library(${name} SHARED ${D_SOURCES} ${TAVREL_VERSION_SOURCE} ${TAVREL_EXTENSION_SOURCE})
    list(APPEND D_EXPORTS qovextver qovextent)
  endif()
  target_compile_definitions(${name} PRIVATE ${TAVREL_VERSION_DEFS} TAVREL_SOURCE_AREA="${area}")
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  set(map "${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map")
  set(body "{\n  global:\n")
  foreach(sym IN LISTS D_EXPORTS)
    string(APPEND body "    ${sym};\n")
  endforeach()
  string(APPEND body "  local:\n    *;\n};\n")
  file(GENERATE OUTPUT "${map}" CONTENT "${body}")
  target_link_options(${name} PRIVATE "LINKER:--version-script=${map}" "LINKER:--no-undefined")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${map}")
  # Exports that live in static libraries must be pulled in by name.
  foreach(sym IN LISTS D_EXPORTS)
    target_link_options(${name} PRIVATE "LINKER:--undefined=${sym}")
  endforeach()
  target_compile_definitions(${name} PRIVATE TAVREL_DELIVERABLE="${name}")
  target_link_libraries(${name} PRIVATE tavrel_support ${D_LIBS})
  set_property(GLOBAL APPEND PROPERTY TAVREL_DELIVERABLES ${name})
endfunction()

# The environment of every test. OpenMPI's ranks busy-poll while they wait
# for a message; under a parallel ctest the ranks of several jobs share the
# cores, and each spinning rank takes the processor from the rank it waits
# for. Yielding when idle lets the rank with work run.
set(TAVREL_TEST_ENVIRONMENT "OMPI_MCA_mpi_yield_when_idle=1")

# The ctest properties of the tests that run on test hosts (network
# namespaces, see host/grid/testgrid/netns.h): one of the sets of test hosts
# that may exist at once (ctest's test_hosts resource, a slot of which is a
# set: the slot's lock, names and subnet in netns.h; ctest starts a test
# when a slot is free, so that no test waits for one in a job slot), beside
# the other tests rather than alone; the highest cost, so that on a tree
# without timings their chains start first instead of trailing behind every
# other test. Five sets: with three the several-host tests, a few at a time,
# are the longest chain of the suite, and under the sanitizers by far.
set(TAVREL_TEST_HOST_SETS 5 CACHE STRING "Sets of test hosts that the tests may make at once")
if(NOT TAVREL_TEST_HOST_SETS MATCHES "^[1-9][0-9]?$")
  message(FATAL_ERROR "TAVREL_TEST_HOST_SETS is ${TAVREL_TEST_HOST_SETS}: give a count from 1 to 99")
endif()
set(slots "")
math(EXPR last "${TAVREL_TEST_HOST_SETS} - 1")
foreach(k RANGE ${last})
  if(k GREATER 0)
    string(APPEND slots ", ")
  endif()
  string(APPEND slots "{\"id\": \"${k}\", \"slots\": 1}")
endforeach()
file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/test-resources.json" CONTENT
     "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"test_hosts\": [${slots}]}]}\n")
unset(slots)
unset(last)
# ctest (run in this tree) reads the file without being told.
set(CTEST_RESOURCE_SPEC_FILE "${CMAKE_BINARY_DIR}/test-resources.json")
set(TAVREL_TEST_HOSTS_PROPERTIES RESOURCE_GROUPS "test_hosts:1" PROCESSORS 2 COST 1000)

# tavrel_test(NAME SOURCES src... [LIBS lib...] [TEST_HOSTS filter])
# One GoogleTest binary whose tests are registered with CTest; it keeps the
# nodes' debug records in a directory of its own (host/testkit/debugdir/debugdir.cpp).
# The tests
# matching the TEST_HOSTS filter (a GoogleTest filter) are those that make
# test hosts: they take the test-host properties above, and the binary
# links tavrel_test_hosts (netns.h and its count of sets).
function(tavrel_test name)
  cmake_parse_arguments(T "" "TEST_HOSTS" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads tavrel_test_debugdir)
  set(props TIMEOUT ${TAVREL_TEST_TIMEOUT} ENVIRONMENT "${TAVREL_TEST_ENVIRONMENT}")
  if(T_TEST_HOSTS)
    target_link_libraries(${name} PRIVATE tavrel_test_hosts)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${T_TEST_HOSTS}" PROPERTIES ${props})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${T_TEST_HOSTS}"
                         PROPERTIES ${props} ${TAVREL_TEST_HOSTS_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()

# A binary that runs as every rank of an mpiexec job on the loopback, one test per rank
# count in ARGN: <prefix>.Ranks<n>. mpiexec gives up after inner seconds, timeout after outer.
# Each counts as two of ctest's processors: its waiting ranks yield, and the
# job keeps about two cores busy.
function(tavrel_mpi_ranks_test prefix target outer inner)
  foreach(ranks ${ARGN})
    add_test(NAME ${prefix}.Ranks${ranks}
      COMMAND timeout ${outer} ${TAVREL_MPIEXEC} --allow-run-as-root --oversubscribe --timeout ${inner}
              --bind-to none --mca btl_tcp_if_include lo --mca oob_tcp_if_include lo
              -n ${ranks} $<TARGET_FILE:${target}>)
    set_tests_properties(${prefix}.Ranks${ranks} PROPERTIES TIMEOUT ${TAVREL_TEST_TIMEOUT}
                         ENVIRONMENT "${TAVREL_TEST_ENVIRONMENT}" PROCESSORS 2)
  endforeach()
endfunction()

# tavrel_glob(VAR dir) — the sources of a directory, tests excluded.
function(tavrel_glob var dir)
  file(GLOB srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER srcs EXCLUDE REGEX "_(test|bench)\\.cpp$")
  set(${var} ${srcs} PARENT_SCOPE)
endfunction()

# tavrel_glob_tests(VAR dir) — the test sources of a directory.
function(tavrel_glob_tests var dir)
  file(GLOB srcs CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  set(${var} ${srcs} PARENT_SCOPE)
endfunction()

# tavrel_benchmark(NAME)
# A benchmark program: it knows the build type it runs under (printed with
# its figures) and the paired-benchmark main of host/testkit/benchpair.h.
function(tavrel_benchmark name)
  target_compile_definitions(${name} PRIVATE TAVREL_BUILD_TYPE="${CMAKE_BUILD_TYPE}")
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/host/testkit)
endfunction()

# tavrel_benchmarks_print_build_type(DIR)
# Called once, after every directory is added: each program of the tree
# that links the benchmark library, declared with tavrel_benchmark or not,
# prints the build type among the context lines before its figures
# (host/testkit/buildtype_bench.cpp, compiled once).
function(tavrel_benchmarks_print_build_type dir)
  if(NOT TARGET tavrel_bench_context)
    add_library(tavrel_bench_context OBJECT ${PROJECT_SOURCE_DIR}/host/testkit/buildtype_bench.cpp)
    target_compile_definitions(tavrel_bench_context PRIVATE TAVREL_BUILD_TYPE="${CMAKE_BUILD_TYPE}")
    target_link_libraries(tavrel_bench_context PRIVATE benchmark::benchmark)
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(libs ${t} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND ("benchmark::benchmark" IN_LIST libs OR "benchmark::benchmark_main" IN_LIST libs))
      target_link_libraries(${t} PRIVATE tavrel_bench_context)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tavrel_benchmarks_print_build_type(${sub})
  endforeach()
endfunction()
