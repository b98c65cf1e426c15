/*
** Method type and block names of the function library: the name of a
** method type code, the block code of a block name and the rule deciding
** whether a method of a type may reference a variable. Exported by andrith;
** STATE_INFO, VAR_INFO, READ_VALUE_DATA and RUN_MODELGROUP ask them.
*/
#include "rskmethtype.h"

#include <array>
#include <cstring>
#include <initializer_list>

#include "qovcmp.h"

namespace {

struct TypeName {
    int32_t     code;
    const char* name;
};
constexpr TypeName kTypeNames[] = {
    {2, "INPUT"},      {3, "PRICING"},   {5, "TRANSFORMATION"}, {7, "PREPRICE"},    {8, "PROJECT"},
    {9, "POSTVAR"},    {10, "POSTPRICE"}, {11, "SCORING"},       {12, "MITIGATION"}, {13, "ALLOCATION"},
    {14, "TRADING"},   {15, "COMPUTED"},  {16, "POSTLOAD"},      {17, "MODEL"},      {19, "PREQUERY"},
    {20, "COMPUTED_ROLLUP"},
};

struct BlockName {
    const char* name;
    int32_t     code;
};
constexpr BlockName kBlockNames[] = {
    {"AGE_INDEX", 5},   {"INIT", 0},        {"INST_INIT", 1},   {"INST_TERM", 3}, {"LOAN_INIT", 1},
    {"LOAN_TERM", 3},   {"MAIN", 2},        {"STATIC_INIT", 1}, {"TERM", 4},      {"THREAD_INIT", 1},
    {"THREAD_TERM", 3},
};

/* A set of method type codes 0 to 63 as bits. */
constexpr uint64_t typeSet(std::initializer_list<int32_t> codes) {
    uint64_t s = 0;
    for (int32_t c : codes) s |= uint64_t{1} << c;
    return s;
}
constexpr uint64_t kPositionTypes = typeSet({2, 3, 9, 10, 14, 15, 16, 17, 19, 20});
constexpr uint64_t kStateTypes = typeSet({3, 5, 9, 10, 11, 12, 14, 16, 17, 19});
constexpr uint64_t kBaseDateTypes = kStateTypes | typeSet({8});
constexpr uint64_t kValueTypes = typeSet({3, 9, 16, 17, 20});
constexpr uint64_t kMitigationTypes = typeSet({12});

/* Built-in names of variable class 1 with the method types that may reference them. */
struct BuiltIn {
    const char* name;
    uint64_t    types;
};
constexpr BuiltIn kBuiltIns[] = {
    {"ID", kPositionTypes},           {"INSTID", kPositionTypes},         {"ALTYPE", kPositionTypes},
    {"HOLDING", kPositionTypes},      {"CURRENCY", kPositionTypes},       {"INSTTYPE", kPositionTypes},
    {"ALPOSITION", kPositionTypes},   {"COLLATERAL", kPositionTypes},     {"NETTINGSETID", kPositionTypes},
    {"SHORTPOSITION", kPositionTypes}, {"COUNTERPARTYID", kPositionTypes},
    {"_DATE_", kStateTypes},          {"BASECASE", kStateTypes},          {"STATENUMBER", kStateTypes},
    {"SIMULATIONTIME", kStateTypes},  {"SIMULATIONHORIZON", kStateTypes}, {"SIMULATIONREPLICATION", kStateTypes},
    {"BASEDATE", kBaseDateTypes},     {"_VALUE_", kValueTypes},
    {"MITIGANTID", kMitigationTypes}, {"EXPOSUREID", kMitigationTypes},
};

/* Variable classes each method type 2 to 20 may reference (bits by class). */
constexpr uint64_t classesOf(int32_t type) {
    switch (type) {
    case 2: case 15: case 20: return typeSet({3});
    case 3: case 16: case 17: return typeSet({2, 3, 7, 9, 11});
    case 5: return typeSet({2, 9});
    case 9: return typeSet({2, 3, 9, 10, 11});
    case 10: case 14: case 19: return typeSet({2, 3, 9});
    case 11: return typeSet({2, 9, 11});
    case 12: return typeSet({2, 9, 12});
    default: return 0;
    }
}

bool inSet(uint64_t set, int32_t code) { return code >= 0 && code < 64 && ((set >> code) & 1u) != 0; }

}  // namespace

extern "C" {

const char* qovrskGetMethodString(int32_t type) {
    for (const TypeName& t : kTypeNames)
        if (t.code == type) return t.name;
    return "";
}

int32_t BlockNameToEnum(const char* name, int32_t len) {
    if (name == nullptr || len <= 0) return -1;
    char first = name[0];
    if (first < 'A' || first > 't') return -1;
    for (const BlockName& b : kBlockNames) {
        if ((b.name[0] | 0x20) != (first | 0x20)) continue;
        if (static_cast<int32_t>(strlen(b.name)) == len && qovcmp_zcompup(name, b.name, len) == 0) return b.code;
    }
    return -1;
}

int32_t qovrskCheckVarRefContext(int32_t type, int32_t varClass, int32_t len, const char* name, int32_t scope) {
    if (varClass == 8) return type != 2 ? 0 : 1;
    if (type == 13) return 0;
    if (scope == 2) return type == 10 ? 0 : 1;
    if (scope == 3) return type == 19 ? 0 : 1;
    if (scope == 1) return type == 9 ? 0 : 1;
    if (varClass == 1) {
        for (const BuiltIn& b : kBuiltIns)
            if (name != nullptr && static_cast<int32_t>(strlen(b.name)) == len && qovcmp_zcompup(name, b.name, len) == 0)
                return inSet(b.types, type) ? 0 : 1;
        return 2;
    }
    if (type < 2 || type > 20) return 1;
    return inSet(classesOf(type), varClass) ? 0 : 1;
}

}  // extern "C"
