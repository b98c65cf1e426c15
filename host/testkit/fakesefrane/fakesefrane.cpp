/*
** A method and metadata loader of the tests' own, built as libsefrane.so in
** a directory of its own so that a test can put it first on the extension
** search path. Its instance answers the loader slots the client procedure
** calls from a fixed fixture; settings "FAKESEFRANE.SLOT<n>" (integers)
** replace the integer answers, "FAKESEFRANE.INSTANCE" = "FAIL" makes
** CreateInstance fail. A new instance writes a note and a warning to the
** holder's journal. Four projects stand in the fixture: "TESTPROJ" (the
** current one at first) with a Monte Carlo simulation specification,
** "DNPROJ" with a delta-normal specification, "CFPROJ", a cash-flow
** project, and "HISTPROJ" with a historical simulation of daily horizons
** 1 to 3; "FAKESEFRANE.SLOT150" = 1 gives the projects market data (the
** current data WORK.MKTCUR and the history WORK.MKTHIST, tables the test
** makes; 2 also the covariance matrix WORK.MKTCOV) and
** "FAKESEFRANE.SLOT130" = 1 a user statistic. The variables
** RATE_USD and FX_EURUSD are the environment's market variables. The
** environment holds the variables UV1 and DF (numeric), MKT1 (of the
** market states) and CPTYGRP (collected by the counterparty preparation),
** the array RATES of three unnamed elements, the instrument variables
** InstID, CptyId, Region, InstSource and Holding, the user output variable
** UV1, the project output variable NETVAL (placed last) and a default
** portfolio whose path is the setting "FAKESEFRANE.PORTFOLIO" ("." when
** unset).
*/
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <strings.h>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <new>
#include <string>

#include "calendar.h"
#include "qov/extension.h"
#include "qovrskhash.h"

namespace rec {
#include "methods/qovrskrec.h"
}

namespace {

QOVHandle* gHandle = nullptr;

/* The extension record: the common part, caller data, the instance entries. */
struct FakeRec {
    ExtensionRec base;                                       /* 0 */
    void* callerData;                                        /* 80 */
    void** (*CreateInstance)(ExtensionRec*, void*);          /* 88 */
    QovStatus (*DestroyInstance)(ExtensionRec*, void*);      /* 96 */
};
static_assert(sizeof(FakeRec) == 104);

constexpr int kWords = 202;
constexpr int kJournalSlot = 200;
constexpr int kProjectSlot = 201;   /* the current project's fixture index */

/* The fixture: integer answers by slot. */
struct Answer {
    int slot;
    int value;
};
constexpr Answer kFixture[] = {
    {49, 131},   /* export version of the loaded store */
    {50, 20},    /* its encoding number */
    {107, 0},    /* project net type */
    {171, 23390},/* run date 2024-01-15 */
    {155, 0},    /* no dynamic transition-matrix specifications */
    {180, 0},    /* GBM flag */
};

/* A text setting of the kernel as UTF-8 (ASCII), empty when unset. */
std::string setting(const char* name) {
    if (gHandle == nullptr || gHandle->qovNameValueGet == nullptr) return std::string();
    std::wstring wname(name, name + std::strlen(name));
    QOVChar buf[64] = {};
    int64_t size = sizeof buf - sizeof(QOVChar);
    if (gHandle->qovNameValueGet(gHandle, wname.c_str(), static_cast<int64_t>(wname.size()), QOV_NV_TEXT, buf,
                                 &size) != QOV_OK) {
        return std::string();
    }
    std::string out;
    for (int64_t i = 0; i < size / static_cast<int64_t>(sizeof(QOVChar)); ++i) out += static_cast<char>(buf[i]);
    return out;
}

/* The integer answer of a slot: the setting when present, else the fixture, else 0. */
int answer(int slot) {
    std::string s = setting(("FAKESEFRANE.SLOT" + std::to_string(slot)).c_str());
    if (!s.empty()) return std::atoi(s.c_str());
    for (const Answer& a : kFixture) {
        if (a.slot == slot) return a.value;
    }
    return 0;
}

template <int Slot>
int32_t intSlot(void**) {
    return answer(Slot);
}

/* The run date; asked with flag 1 (the host option DATE off) it is a day later, so tests can tell. */
double runDate(void**, int32_t flag) {
    return answer(171) + (flag != 0 ? 1 : 0);
}

template <int Slot>
int32_t setDate(void**, double) {
    return 0;
}

int32_t setNumeraire(void**, const char*) {
    return 0;
}

/* ------------------------------------------------------------ Projects */

int32_t gHorizons[] = {12, 0, 3, 3, 40000, 1};

rec::SimSpec makeMonte() {
    rec::SimSpec s{};
    s.horizonCount = 6;
    s.horizons = gHorizons;
    s.interval[0] = 1;          /* dates */
    s.interval[1] = 45;         /* MONTH */
    s.interval[2] = 1;
    s.alignment = 'E';
    s.randomKind = 5;
    s.kind = 7;
    s.alpha = 0.05;
    s.startDate = std::nan("");
    s.endDate = std::nan("");
    return s;
}

rec::DNSpec makeDn() {
    rec::DNSpec d{};
    d.interval[0] = 1;
    d.interval[1] = 25;         /* DAY */
    d.interval[2] = 1;
    d.alignment = 'B';
    d.kind = 10;
    d.evalDate = -1;            /* counted from the run date */
    d.horizonLower = 10;        /* ten intervals */
    return d;
}

/* A historical simulation over daily windows of horizons 1, 2 and 3 days, a window per new row. */
int32_t gHistoryHorizons[] = {1, 2, 3};

rec::SimSpec makeHistory() {
    rec::SimSpec s{};
    s.replications = -1;
    s.horizonCount = 3;
    s.horizons = gHistoryHorizons;
    s.interval[0] = 1;
    s.interval[1] = 25;         /* DAY */
    s.interval[2] = 1;
    s.alignment = 'B';
    s.kind = 8;
    s.overlap = 1;
    s.alpha = 0.05;
    s.startDate = std::nan("");
    s.endDate = std::nan("");
    return s;
}

rec::SimSpec gMonte = makeMonte();
rec::SimSpec gHistory = makeHistory();
rec::DNSpec gDn = makeDn();
rec::CfSpec gCf{0, 3, 0, 0, 0, "", nullptr, nullptr};
rec::Analysis gMonteAnalysis{"MCANALYSIS", nullptr, 7, nullptr, &gMonte, 0, 0, nullptr};
rec::Analysis gDnAnalysis{"DNANALYSIS", nullptr, 10, nullptr, &gDn, 0, 0, nullptr};
rec::Analysis gCfAnalysis{"CFANALYSIS", nullptr, 13, nullptr, &gCf, 0, 0, nullptr};
rec::Analysis gHistAnalysis{"HSANALYSIS", nullptr, 8, nullptr, &gHistory, 0, 0, nullptr};
rec::MarketDataSource makeSource(const char* member, int32_t kind) {
    rec::MarketDataSource m{};
    m.name = const_cast<char*>(member);
    m.libraryName = const_cast<char*>("WORK");
    m.memberName = const_cast<char*>(member);
    m.type = kind;
    return m;
}

rec::MarketDataSource gCurrent = makeSource("MKTCUR", 3);
rec::MarketDataSource gHistorySource = makeSource("MKTHIST", 1);
rec::MarketDataSource gCovariance = makeSource("MKTCOV", 5);
rec::UserStatistic gStat{};

rec::Project makeProject(const char* name, int32_t type, rec::Analysis* a) {
    rec::Project p{};
    std::strncpy(p.name, name, sizeof p.name - 1);
    p.analysisType = type;
    p.analysis = a;
    return p;
}

rec::Project gProjects[] = {
    makeProject("TESTPROJ", 1, &gMonteAnalysis),
    makeProject("DNPROJ", 3, &gDnAnalysis),
    makeProject("CFPROJ", 2, &gCfAnalysis),
    makeProject("HISTPROJ", 1, &gHistAnalysis),
};

rec::Project* current(void** inst) {
    return &gProjects[reinterpret_cast<intptr_t>(inst[kProjectSlot])];
}

/* setProjectByName (99): 0 for a project of the fixture (then current), else 1. */
int32_t setProject(void** inst, const char* name) {
    for (intptr_t i = 0; i < static_cast<intptr_t>(sizeof gProjects / sizeof gProjects[0]); ++i) {
        if (name != nullptr && strcasecmp(name, gProjects[i].name) == 0) {
            inst[kProjectSlot] = reinterpret_cast<void*>(i);
            return 0;
        }
    }
    return 1;
}

int32_t getProject(void** inst, rec::Project** out) {
    *out = current(inst);
    return 0;
}

rec::SimSpec* getSimSpec(void** inst) {
    rec::Analysis* a = current(inst)->analysis;
    return a->kind >= 6 && a->kind <= 9 ? static_cast<rec::SimSpec*>(a->spec) : nullptr;
}

rec::DNSpec* getDnSpec(void** inst) {
    rec::Analysis* a = current(inst)->analysis;
    return a->kind == 10 ? static_cast<rec::DNSpec*>(a->spec) : nullptr;
}

rec::SimSpec* cfMethodGetSim(const rec::CfSpec*) { return nullptr; }

int32_t getMarketData(void**, rec::MarketDataSource** out, int32_t number) {
    const int given = answer(150);
    *out = given == 0                   ? nullptr
           : number == 3                ? &gCurrent
           : number == 1                ? &gHistorySource
           : number == 5 && given == 2  ? &gCovariance
                                        : nullptr;
    return *out != nullptr ? 0 : 1;
}

/* varNeeded (62): the fixture's market variables. */
int32_t varNeeded(void**, const char* name, int32_t len) {
    for (const char* v : {"RATE_USD", "FX_EURUSD"}) {
        if (len == static_cast<int32_t>(std::strlen(v)) && strncasecmp(name, v, static_cast<size_t>(len)) == 0) return 1;
    }
    return 0;
}

int32_t getUserStatistics(void**, rec::UserStatistic** out) {
    *out = answer(130) != 0 ? &gStat : nullptr;
    return 0;
}

int32_t getPlMethods(void**, rec::MethodSpec** out) {
    *out = nullptr;
    return 0;
}

/* ------------------------------------------------------ Variables and output variables */

rec::RfVarSpec makeVar(const char* name, int32_t typeCode, int32_t role) {
    rec::RfVarSpec v{};
    std::strncpy(v.name, name, sizeof v.name - 1);
    v.typeCode = typeCode;
    v.roleCode = role;
    return v;
}

rec::RfVarSpec gVars[] = {makeVar("UV1", 1, 301), makeVar("DF", 1, 301), makeVar("MKT1", 2, 301),
                          makeVar("CPTYGRP", 1, 902)};

rec::ArraySpec makeArray() {
    rec::ArraySpec a{};
    std::strncpy(a.name, "RATES", sizeof a.name - 1);
    a.elementCount = 3;
    return a;
}
rec::ArraySpec gRates = makeArray();

rec::InstVar makeInstVar(const char* name, int32_t typeCode, int32_t length, const char* label) {
    rec::InstVar v{};
    std::strncpy(v.name, name, sizeof v.name - 1);
    v.typeCode = typeCode;
    v.length = length;
    v.label = const_cast<char*>(label);
    v.labelLen = static_cast<int64_t>(std::strlen(label));
    return v;
}
rec::InstVar gInstVars[] = {makeInstVar("InstID", 2, 12, "Instrument"), makeInstVar("CptyId", 2, 16, "Counterparty"),
                            makeInstVar("Region", 2, 8, "Region"), makeInstVar("InstSource", 2, 8, "Source"),
                            makeInstVar("Holding", 1, 8, "Holding")};

rec::OutVarSpec makeOutVar(const char* name, uint32_t flags) {
    rec::OutVarSpec v{};
    std::strncpy(v.name, name, sizeof v.name - 1);
    v.typeFlags = flags;
    return v;
}
rec::OutVarSpec gUserOutVars[] = {makeOutVar("UV1", 0x8000u)};
rec::OutVarSpec gProjectOutVars[] = {makeOutVar("NETVAL", 0x18000u)};

/* Names compare without regard to case and trailing blanks. */
template <typename T, size_t N>
T* byName(T (&table)[N], const char* name, int32_t len) {
    while (len > 0 && name[len - 1] == ' ') --len;
    for (T& e : table)
        if (std::strlen(e.name) == static_cast<size_t>(len) && strncasecmp(e.name, name, static_cast<size_t>(len)) == 0)
            return &e;
    return nullptr;
}

rec::RfVarSpec* findVar(void**, const char* name, int32_t len) { return byName(gVars, name, len); }
rec::InstVar* instVarForName(void**, const char* name, int32_t len) { return byName(gInstVars, name, len); }
rec::ArraySpec* findArray(void**, const char* name, int32_t len) {
    return len == 5 && strncasecmp(name, "RATES", 5) == 0 ? &gRates : nullptr;
}

int32_t userOutVars(void**, rec::OutVarSpec** out) {
    *out = &gUserOutVars[0];
    return 0;
}
int32_t projectOutVars(void**, rec::OutVarSpec** out) {
    *out = &gProjectOutVars[0];
    return 0;
}

/* Methods, method names and distortion measures: none in the fixture. */
template <typename T>
int32_t emptyList(void**, T** out) {
    *out = nullptr;
    return 0;
}
int32_t anyMethod(void**, const char*, rec::MethodSpec** out) {
    *out = nullptr;
    return 1;
}

std::string gPortfolioPath;
rec::Portfolio gPortfolio{};
rec::Portfolio* portfolioDefault(void**) {
    gPortfolioPath = setting("FAKESEFRANE.PORTFOLIO");
    if (gPortfolioPath.empty()) gPortfolioPath = ".";
    std::strncpy(gPortfolio.name, "TESTPORT", sizeof gPortfolio.name - 1);
    gPortfolio.outputPath = gPortfolioPath.data();
    return &gPortfolio;
}

/* Loads answer their slot's setting (0 by default): 12 minimal, 13 override, 3 data. */
int32_t loadMinimal(void**, const void*, int32_t, const char*, int32_t, const char*) { return answer(12); }
int32_t loadOverride(void**, const void*, int32_t, void*, int32_t) { return answer(13); }
int32_t importData(void**, const QOVChar*, int32_t, void*, int32_t) { return answer(3); }

void** createInstance(ExtensionRec*, void* journal) {
    if (setting("FAKESEFRANE.INSTANCE") == "FAIL") return nullptr;
    auto** inst = new (std::nothrow) void*[kWords]();
    if (inst == nullptr) return nullptr;
    inst[3] = reinterpret_cast<void*>(&importData);
    inst[12] = reinterpret_cast<void*>(&loadMinimal);
    inst[13] = reinterpret_cast<void*>(&loadOverride);
    inst[97] = reinterpret_cast<void*>(&getProject);
    inst[103] = reinterpret_cast<void*>(&getSimSpec);
    inst[104] = reinterpret_cast<void*>(&getDnSpec);
    inst[130] = reinterpret_cast<void*>(&getUserStatistics);
    inst[135] = reinterpret_cast<void*>(&getPlMethods);
    inst[150] = reinterpret_cast<void*>(&getMarketData);
    inst[62] = reinterpret_cast<void*>(&varNeeded);
    inst[168] = reinterpret_cast<void*>(&cfMethodGetSim);
    inst[49] = reinterpret_cast<void*>(&intSlot<49>);
    inst[50] = reinterpret_cast<void*>(&intSlot<50>);
    inst[99] = reinterpret_cast<void*>(&setProject);
    inst[101] = reinterpret_cast<void*>(&setNumeraire);
    inst[107] = reinterpret_cast<void*>(&intSlot<107>);
    inst[155] = reinterpret_cast<void*>(&intSlot<155>);
    inst[171] = reinterpret_cast<void*>(&runDate);
    inst[172] = reinterpret_cast<void*>(&setDate<172>);
    inst[174] = reinterpret_cast<void*>(&setDate<174>);
    inst[180] = reinterpret_cast<void*>(&intSlot<180>);
    inst[57] = reinterpret_cast<void*>(&findArray);
    inst[61] = reinterpret_cast<void*>(&findVar);
    inst[86] = reinterpret_cast<void*>(&anyMethod);
    inst[89] = reinterpret_cast<void*>(&projectOutVars);
    inst[109] = reinterpret_cast<void*>(&emptyList<rec::MethodName>);
    inst[110] = reinterpret_cast<void*>(&emptyList<rec::MethodSpec>);
    inst[116] = reinterpret_cast<void*>(&emptyList<rec::MethodName>);
    inst[127] = reinterpret_cast<void*>(&emptyList<rec::DistortionMeasure>);
    inst[132] = reinterpret_cast<void*>(&emptyList<rec::MethodSpec>);
    inst[149] = reinterpret_cast<void*>(&portfolioDefault);
    inst[181] = reinterpret_cast<void*>(&instVarForName);
    inst[190] = reinterpret_cast<void*>(&userOutVars);
    inst[kJournalSlot] = journal;
    auto* j = static_cast<QOVJournal*>(journal);
    if (j != nullptr && j->writeLine != nullptr) {
        static const QOVChar kNote[] = L"Loader instance of the test fixture created.";
        static const QOVChar kWarn[] = L"The test fixture has no market data.";
        j->writeLine(j, QOV_LVL_NOTE, kNote, static_cast<int64_t>(std::wcslen(kNote)));
        j->writeLine(j, QOV_LVL_WARN, kWarn, static_cast<int64_t>(std::wcslen(kWarn)));
    }
    return inst;
}

QovStatus destroyInstance(ExtensionRec*, void* instance) {
    delete[] static_cast<void**>(instance);
    return QOV_OK;
}

QovStatus version(ExtensionRec*, int64_t* major, int64_t* minor, int64_t* patch) {
    *major = 1;
    *minor = 0;
    *patch = 0;
    return QOV_OK;
}

QovStatus destroyRec(ExtensionRec* rec) {
    delete reinterpret_cast<FakeRec*>(rec);
    return QOV_OK;
}

}  // namespace

extern "C" QOV_EXPORT QovStatus qovextver(QOVHandle* h, int64_t* major, int64_t* minor) {
    gHandle = h;
    *major = 7;
    *minor = 1;
    return QOV_OK;
}

extern "C" QOV_EXPORT ExtensionRec* sefrane(QOVHandle* h, QOVJournal*, void* callerData) {
    gHandle = h;
    auto* rec = new (std::nothrow) FakeRec{};
    if (rec == nullptr) return nullptr;
    rec->base.tag = QOV_TAG_NEVO;
    rec->base.GetReqVersion = version;
    rec->base.GetVersion = version;
    rec->base.destroy = destroyRec;
    rec->callerData = callerData;
    rec->CreateInstance = createInstance;
    rec->DestroyInstance = destroyInstance;
    return &rec->base;
}
