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

/* An environment variable with its role and data type (slots 59 and 61). */
struct FakeLoaderRoleVar {
    std::string name;
    int32_t     typeCode;         /* 902 a counterparty output variable */
    int32_t     roleCode;         /* 11 a counterparty variable */
    int32_t     dataType = 1;     /* 2 character */
};

/* A counterparty source of the default portfolio (slot 149). */
struct FakeLoaderCptySource {
    std::string libref, member, typeText;
    std::vector<std::pair<std::string, std::string>> renames;   /* from, to */
};

struct FakeLoaderSpec {
    std::vector<std::pair<std::string, int32_t>> envVars;   /* name, kind */
    std::vector<FakeLoaderRoleVar>               roleVars;  /* after envVars in the variable list */
    std::vector<std::pair<std::string, int32_t>> arrays;    /* name, element count (slot 57) */
    bool                                         cptyMethods = false;   /* slot 142 lists a method */
    std::vector<FakeLoaderCptySource>            cptySources;           /* none: no default portfolio */
    std::vector<FakeLoaderCptySource>            mitSources;            /* the default portfolio's mitigation sources */
    std::vector<FakeLoaderInstVar>               instVars;
    std::vector<FakeLoaderType>                  types;
    std::vector<std::pair<std::string, std::string>> portfolios;   /* name, path */
};

/* A loader instance answering from spec; it lives until the next call. */
void* fakeLoaderInstance(const FakeLoaderSpec& spec);
