/*
** Recording drivers of the export procedure's tests: an environment opener
** that knows the environments a test names, a project-store writer and a
** Monte Carlo writer that record their arguments and answer as the test
** says. Linked into the tests' build of the procedure in place of the
** drivers of the deliverable; the tests reach them with dlsym.
*/
#pragma once

#include <cstdint>

extern "C" {

/* Set-up of one test: the environments that open (names separated by blanks) and the writers' results. */
typedef void (*RecexportFixtureFn)(const char* environments, int32_t projectResult, int32_t monteResult);
/* The calls recorded since the set-up, one line each. */
typedef const char* (*RecexportRecordFn)(void);

}
