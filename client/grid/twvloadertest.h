/*
** A loader instance of the grid client's tests: environment variables with
** their kinds, instrument variables and instrument types with defaults, as
** the loader's slots 61, 87, 148, 178, 181 and 182 hand them out. Built in
** testlib/fakeloader.cpp.
*/
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FakeLoaderVar {
    std::string name;
    int32_t     type;             /* default value: 1 numeric, 2 character, 0 none */
    int32_t     length;           /* character length */
    double      number;
    std::string text;
};

struct FakeLoaderType {
    std::string                name;
    std::vector<FakeLoaderVar> vars;   /* in the loader's order */
    int32_t                    quad = 0;
    int32_t                    omitted = 0;
};

struct FakeLoaderInstVar {
    std::string name;
    int32_t     kind;             /* 2 and 10 character */
    int32_t     length;
};

struct FakeLoaderSpec {
    std::vector<std::pair<std::string, int32_t>> envVars;   /* name, kind */
    std::vector<FakeLoaderInstVar>               instVars;
    std::vector<FakeLoaderType>                  types;
    std::vector<std::pair<std::string, std::string>> portfolios;   /* name, path */
};

/* A loader instance answering from spec; it lives until the next call. */
void* fakeLoaderInstance(const FakeLoaderSpec& spec);
