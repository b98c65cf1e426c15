/*
** The loader instance's operations as the procedure front end calls them:
** one typed call per slot, through the instance table the procedure entry
** made (the state's riskEnv). A slot the instance leaves empty answers as
** a failure (or "none"), so a run never calls through a null entry.
*/
#pragma once

#include <cstdint>

#include "calendar.h"
#include "methods/sefraneslots.h"
#include "qovrskhash.h"
#include "rgrdstr.h"

/*
** The loader's records, kept in a namespace of their own: their name-info
** record has the same layout as the grid protocol's, which the procedure
** uses.
*/
namespace twvrec {
#include "methods/qovrskrec.h"
}
using twvrec::Analysis;
using twvrec::ArraySpec;
using twvrec::DistortionMeasure;
using twvrec::InstVar;
using twvrec::MethodArg;
using twvrec::OutVarSpec;
using twvrec::Portfolio;
using twvrec::RfVarSpec;
using twvrec::CfSpec;
using twvrec::DNSpec;
using twvrec::MarketDataSource;
using twvrec::MethodName;
using twvrec::MethodSpec;
using twvrec::Project;
using twvrec::ProjectLeg;
using twvrec::SimSpec;
using twvrec::SensSpec;
using twvrec::UserStatistic;

/* The loader's slot that gives the loaded environment's information record. */
inline constexpr int32_t TWV_SLOT_RSK_ENV_INFO = 90;

namespace twvenv {

/* The entry of slot as Fn, or null without an instance or an entry. */
template <typename Fn>
inline Fn entry(const RGRDStr* s, int32_t slot) {
    auto** inst = static_cast<void**>(s->riskEnv);
    return inst != nullptr ? reinterpret_cast<Fn>(inst[slot]) : nullptr;
}
inline void** inst(const RGRDStr* s) { return static_cast<void**>(s->riskEnv); }

inline int32_t loadMinimal(const RGRDStr* s, const QOVChar* path, int32_t len) {
    auto f = entry<int32_t (*)(void**, const void*, int32_t, const char*, int32_t, const char*)>(s, SEFRANE_LOAD_MINIMAL);
    return f != nullptr ? f(inst(s), path, len, nullptr, 0, nullptr) : 1;
}
inline int32_t loadOverride(const RGRDStr* s, const QOVChar* path, int32_t len) {
    auto f = entry<int32_t (*)(void**, const void*, int32_t, void*, int32_t)>(s, SEFRANE_LOAD_OVERRIDE);
    return f != nullptr ? f(inst(s), path, len, nullptr, 0) : -1;
}
inline int32_t importData(const RGRDStr* s, const QOVChar* path, int32_t len, int32_t mode) {
    auto f = entry<int32_t (*)(void**, const QOVChar*, int32_t, void*, int32_t)>(s, SEFRANE_IMPORT_DATA);
    return f != nullptr ? f(inst(s), path, len, nullptr, mode) : 1;
}
inline int32_t intOf(const RGRDStr* s, int32_t slot, int32_t none) {
    auto f = entry<int32_t (*)(void**)>(s, slot);
    return f != nullptr ? f(inst(s)) : none;
}
inline int32_t setProjectByName(const RGRDStr* s, const char* name) {
    auto f = entry<int32_t (*)(void**, const char*)>(s, SEFRANE_SET_PROJECT_BY_NAME);
    return f != nullptr ? f(inst(s), name) : 1;
}
inline int32_t setNumeraire(const RGRDStr* s, const char* currency) {
    auto f = entry<int32_t (*)(void**, const char*)>(s, SEFRANE_SET_NUMERAIRE);
    return f != nullptr ? f(inst(s), currency) : 1;
}
/* The current project's numeraire (three characters, not terminated), or null without a project. */
inline const char* projectNumeraire(const RGRDStr* s) {
    auto f = entry<const char* (*)(void**)>(s, SEFRANE_GET_NUMERAIRE);
    return f != nullptr ? f(inst(s)) : nullptr;
}
inline Project* project(const RGRDStr* s) {
    auto f = entry<int32_t (*)(void**, Project**)>(s, SEFRANE_GET_PROJECT);
    Project* p = nullptr;
    if (f != nullptr) f(inst(s), &p);
    return p;
}
inline SimSpec* simSpec(const RGRDStr* s) {
    auto f = entry<SimSpec* (*)(void**)>(s, SEFRANE_GET_SIM_SPEC);
    return f != nullptr ? f(inst(s)) : nullptr;
}
inline DNSpec* dnSpec(const RGRDStr* s) {
    auto f = entry<DNSpec* (*)(void**)>(s, SEFRANE_GET_DN_SPEC);
    return f != nullptr ? f(inst(s)) : nullptr;
}
/* The sensitivity specification of the current project's analysis, or null when it is no sensitivity analysis. */
inline SensSpec* sensSpec(const RGRDStr* s) {
    auto f = entry<SensSpec* (*)(void**)>(s, SEFRANE_GET_SENS_SPEC);
    return f != nullptr ? f(inst(s)) : nullptr;
}
inline SimSpec* cfMethodSim(const RGRDStr* s, const CfSpec* method) {
    /* the loader's slot takes the cash-flow method alone */
    auto f = entry<SimSpec* (*)(const CfSpec*)>(s, SEFRANE_CF_METHOD_GET_SIM);
    return f != nullptr ? f(method) : nullptr;
}
inline MarketDataSource* marketData(const RGRDStr* s, int32_t number) {
    auto f = entry<int32_t (*)(void**, MarketDataSource**, int32_t)>(s, SEFRANE_GET_MARKET_DATA);
    MarketDataSource* m = nullptr;
    if (f != nullptr) f(inst(s), &m, number);
    return m;
}
inline UserStatistic* userStatistics(const RGRDStr* s) {
    auto f = entry<int32_t (*)(void**, UserStatistic**)>(s, SEFRANE_GET_USER_STATISTICS);
    UserStatistic* u = nullptr;
    if (f != nullptr && f(inst(s), &u) != 0) u = nullptr;
    return u;
}
inline MethodSpec* plMethods(const RGRDStr* s) {
    auto f = entry<int32_t (*)(void**, MethodSpec**)>(s, SEFRANE_GET_PL_METHODS);
    MethodSpec* m = nullptr;
    if (f != nullptr && f(inst(s), &m) != 0) m = nullptr;
    return m;
}
inline InstVar* instVarForName(const RGRDStr* s, const char* name, int32_t len) {
    auto f = entry<InstVar* (*)(void**, const char*, int32_t)>(s, SEFRANE_GET_INST_VAR_FOR_NAME);
    return f != nullptr ? f(inst(s), name, len) : nullptr;
}
/* A list of the loader's: the slot's out argument, null when the slot fails or is empty. */
template <typename T>
inline T* listOf(const RGRDStr* s, int32_t slot) {
    auto f = entry<int32_t (*)(void**, T**)>(s, slot);
    T* out = nullptr;
    if (f == nullptr || f(inst(s), &out) != 0) return nullptr;
    return out;
}
inline OutVarSpec* outVars(const RGRDStr* s) { return listOf<OutVarSpec>(s, SEFRANE_GET_OUT_VARS); }
/* The loaded environment's library and location texts, or null. */
inline twvrec::EnvInfo* rskEnvInfo(const RGRDStr* s) { return listOf<twvrec::EnvInfo>(s, TWV_SLOT_RSK_ENV_INFO); }
inline OutVarSpec* userOutVars(const RGRDStr* s) { return listOf<OutVarSpec>(s, SEFRANE_GET_USER_OUT_VARS); }
inline MethodSpec* prcMethods(const RGRDStr* s) { return listOf<MethodSpec>(s, SEFRANE_GET_PRC_METHODS); }
inline MethodSpec* pvMethods(const RGRDStr* s) { return listOf<MethodSpec>(s, SEFRANE_GET_PV_METHODS); }
inline MethodName* pvMethodNames(const RGRDStr* s) { return listOf<MethodName>(s, SEFRANE_GET_PV_METHOD_NAMES); }
inline MethodName* pqryMethodNames(const RGRDStr* s) { return listOf<MethodName>(s, SEFRANE_GET_PQRY_METHOD_NAMES); }
/* The distortion measures: 0 and the list (null when none), or non-zero when the slot fails. */
inline int32_t distortionMeasures(const RGRDStr* s, DistortionMeasure** out) {
    auto f = entry<int32_t (*)(void**, DistortionMeasure**)>(s, SEFRANE_GET_DISTORTIONS);
    *out = nullptr;
    return f != nullptr ? f(inst(s), out) : 1;
}
/* The user statistics, likewise. */
inline int32_t userStatisticList(const RGRDStr* s, UserStatistic** out) {
    auto f = entry<int32_t (*)(void**, UserStatistic**)>(s, SEFRANE_GET_USER_STATISTICS);
    *out = nullptr;
    return f != nullptr ? f(inst(s), out) : 1;
}
inline MethodSpec* anyMethod(const RGRDStr* s, const char* name) {
    auto f = entry<int32_t (*)(void**, const char*, MethodSpec**)>(s, SEFRANE_GET_ANY_METHOD);
    MethodSpec* m = nullptr;
    if (f == nullptr || f(inst(s), name, &m) != 0) return nullptr;
    return m;
}
inline Portfolio* portfolioDefault(const RGRDStr* s) {
    auto f = entry<Portfolio* (*)(void**)>(s, SEFRANE_GET_PORTFOLIO_DEFAULT);
    return f != nullptr ? f(inst(s)) : nullptr;
}
inline double runDate(const RGRDStr* s, int32_t flag) {
    auto f = entry<double (*)(void**, int32_t)>(s, SEFRANE_GET_RUN_DATE);
    return f != nullptr ? f(inst(s), flag) : 0.0;
}
inline void setDate(const RGRDStr* s, int32_t slot, double date) {
    auto f = entry<int32_t (*)(void**, double)>(s, slot);
    if (f != nullptr) f(inst(s), date);
}

/* An environment variable by name (type code, post value as its attribute code, role as its sub-class), or null. */
inline twvrec::RfVarSpec* findVar(const RGRDStr* s, const char* name, int32_t len) {
    auto f = entry<twvrec::RfVarSpec* (*)(void**, const char*, int32_t)>(s, SEFRANE_FIND_VAR);
    return f != nullptr ? f(inst(s), name, len) : nullptr;
}
/* The format of the environment variable of that name, or null. */
inline twvrec::VarFormat* findVarFmt(const RGRDStr* s, const char* name, int32_t len) {
    auto f = entry<twvrec::VarFormat* (*)(void**, const char*, int32_t)>(s, SEFRANE_FIND_VAR_FMT);
    return f != nullptr ? f(inst(s), name, len) : nullptr;
}
inline twvrec::ArraySpec* findArray(const RGRDStr* s, const char* name, int32_t len) {
    auto f = entry<twvrec::ArraySpec* (*)(void**, const char*, int32_t)>(s, SEFRANE_FIND_ARRAY);
    return f != nullptr ? f(inst(s), name, len) : nullptr;
}
inline int32_t varNeeded(const RGRDStr* s, const char* name, int32_t len) {
    auto f = entry<int32_t (*)(void**, const char*, int32_t)>(s, SEFRANE_VAR_NEEDED);
    return f != nullptr ? f(inst(s), name, len) : 0;
}
inline MethodName* rftMethodNames(const RGRDStr* s) {
    auto f = entry<int32_t (*)(void**, MethodName**)>(s, SEFRANE_GET_RFT_METHOD_NAMES);
    MethodName* m = nullptr;
    if (f != nullptr && f(inst(s), &m) != 0) m = nullptr;
    return m;
}
inline MethodSpec* rftMethod(const RGRDStr* s, const char* name) {
    auto f = entry<int32_t (*)(void**, const char*, MethodSpec**)>(s, SEFRANE_GET_RFT_METHOD_ENV);
    MethodSpec* m = nullptr;
    if (f != nullptr && f(inst(s), name, &m) != 0) m = nullptr;
    return m;
}
inline twvrec::TmxDesc* tmx(const RGRDStr* s, const char* name, int32_t len) {
    auto f = entry<twvrec::TmxDesc* (*)(void**, const char*, int32_t)>(s, SEFRANE_GET_TMX);
    return f != nullptr ? f(inst(s), name, len) : nullptr;
}

}  // namespace twvenv
