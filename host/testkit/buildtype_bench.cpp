/*
** Linked into every benchmark program: the build type the program was
** compiled under goes into the context lines the benchmark library prints
** before the first figure, so no figure is read without it.
*/
#include <benchmark/benchmark.h>

#ifndef TAVREL_BUILD_TYPE
#define TAVREL_BUILD_TYPE "unknown"
#endif

namespace {

const bool kBuildTypeInContext = [] {
    benchmark::AddCustomContext("build type", TAVREL_BUILD_TYPE);
    return true;
}();

}  // namespace
