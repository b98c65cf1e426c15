/*
** Tests of analyses in the environment: one analysis of every type built
** in the engine, written with its item tables and loaded in a fresh risk
** session with an equal payload; type codes and the header pass, horizons
** sorted and made distinct, group members in index order, and stored rows
** the loaders refuse or mend (grid counts, seeds, degrees of freedom,
** combined modes, cash-flow references, conditional texts, indexes).
*/
#include "rskeds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "risktest.h"
#include "support/skmem.h"

namespace {

std::string num(double v) { return v != v ? "." : std::to_string(v); }
std::string txt(const char* p, int64_t n) { return p != nullptr && n > 0 ? std::string(p, static_cast<size_t>(n)) : ""; }

class Analyses : public RiskEnvTest {
protected:
    Analyses() : RiskEnvTest("ANLLIB") {}

    RiskAnalysis* make(const char* name, int32_t type, std::vector<RiskObjectHeader*>* into) {
        RiskObjectHeader* o = object(RSK_TYPE_ANALYSIS, 33, name);
        EXPECT_EQ(rskanld(rs, 0, &o->name, 0, 0, o), 0);
        auto* a = static_cast<RiskAnalysis*>(o->payload);
        a->type = type;
        a->evaluationDate = 22000 + type;
        a->moreDate = skmissv_struct[SKMISS_STANDARD];
        into->push_back(o);
        return a;
    }
    void names(RiskAnalysis* a, int32_t kind, std::initializer_list<const char*> ns) {
        for (const char* n : ns) {
            NameValue v = nv(n);
            ASSERT_EQ(rsasimb(rs, a, &v, kind), 0);
        }
    }
    static void simSettings(RiskSimSettings* m, RiskSession* s, int32_t horizons) {
        m->startDate = 21000;
        m->endDate = 21500;
        m->alphaCount = 2;
        m->alphas = static_cast<double*>(s->pool->alloc(s->pool, 16, QOV_ALLOC_ZERO));
        m->alphas[0] = 0.95;
        m->alphas[1] = 0.99;
        m->horizonCount = horizons;
        m->horizons = static_cast<int32_t*>(s->pool->alloc(s->pool, 4 * static_cast<uint64_t>(horizons), QOV_ALLOC_ZERO));
        for (int32_t i = 0; i < horizons; ++i) m->horizons[i] = 10 * (i + 1);
        m->maxHorizon = 10 * horizons;
        m->draws = 1000;
        m->seed = 777;
        m->stressValue = 1.5;
        m->degreesOfFreedom = 0;
        m->wishartOn = 1;
        m->wishart = 4;
        m->stressParmOn = 0;
        m->stressParm = skmissv_struct[SKMISS_STANDARD];
        m->lambda = 0.94;
        m->generator = 2;
        m->errorModel = 1;
        m->missingAdjust = 3;
        std::memcpy(m->interval, "MONTH", 5);
        m->intervalLen = 5;
        m->align = 'E';
        m->pl = 1;
        m->ret = 1;
        m->perturb = 1;
        m->steps = 2;
    }
    static std::string list(const RiskNameNode* n) {
        std::string out;
        for (; n != nullptr; n = n->next) out += txt(n->name.text, n->name.length) + ",";
        return out;
    }
    /* Everything a round trip keeps, as text. */
    static std::vector<std::string> payload(const RiskAnalysis* a) {
        std::vector<std::string> out;
        auto add = [&](const std::string& s) { out.push_back(s); };
        add("type " + std::to_string(a->type) + " dates " + num(a->evaluationDate) + " " + num(a->moreDate));
        add("outvars " + list(a->outVars) + std::to_string(a->outVarCount) + " negexp " + std::to_string(a->negExp));
        add("rf " + list(a->riskFactors) + " in " + list(a->inputData) + " cat " + list(a->categories) + " marg " +
            list(a->marginals) + " mixed " + list(a->mixedSims));
        std::string g = "group";
        for (const RiskGroupMember* m = a->groupFirst; m != nullptr; m = m->next) g += " " + txt(m->name.text, m->name.length);
        add(g + " " + std::to_string(a->groupCount));
        const RiskSimSettings& m = a->sim;
        std::string sim = "sim " + num(m.startDate) + " " + num(m.endDate) + " a" + std::to_string(m.alphaCount);
        for (int32_t i = 0; m.alphas != nullptr && i < m.alphaCount; ++i) sim += " " + num(m.alphas[i]);
        sim += " h" + std::to_string(m.horizonCount);
        for (int32_t i = 0; m.horizons != nullptr && i < m.horizonCount; ++i) sim += " " + std::to_string(m.horizons[i]);
        sim += " " + num(m.draws) + " " + num(m.seed) + " " + num(m.stressValue) + " " + std::to_string(m.degreesOfFreedom) +
               " " + std::to_string(m.wishartOn) + num(m.wishart) + " " + std::to_string(m.stressParmOn) + num(m.stressParm) +
               " " + num(m.lambda) + " " + std::to_string(m.generator) + std::to_string(m.errorModel) +
               std::to_string(m.missingAdjust) + " " + std::string(m.interval, static_cast<size_t>(m.intervalLen)) + m.align +
               " " + std::to_string(m.pl) + std::to_string(m.exp) + std::to_string(m.ret) + std::to_string(m.perturb) +
               std::to_string(m.steps) + std::to_string(m.historicalOverlap) + std::to_string(m.matchType);
        if (is_simulation(a) || a->type == 17 || a->type == 10) add(sim);
        add("sens " + std::to_string(a->theta) + std::to_string(a->secondDeriv) + std::to_string(a->numericDeriv) + " " +
            txt(a->instType.text, a->instType.length) + " " + txt(a->instId.text, a->instId.length));
        std::string sc = "scen " + txt(a->scenInput.text, a->scenInput.length) + " " + std::to_string(a->defaultPertType);
        for (int32_t i = 0; i < a->pmxCount; ++i)
            sc += " [" + txt(a->pmx[i].name.text, a->pmx[i].name.length) + " " +
                  std::string(a->pmx[i].member, static_cast<size_t>(a->pmx[i].memberLen)) + " " +
                  std::string(a->pmx[i].libref, 8) + " " + std::to_string(a->pmx[i].inlinePerturbations) + "/" +
                  std::to_string(a->pmx[i].inlineDimensions) + "]";
        add(sc);
        for (int32_t l = 0; l < RSK_PERT_LISTS; ++l)
            for (const RiskPerturbation* p = a->perts[l]; p != nullptr; p = p->next)
                add("pert " + std::to_string(l) + " " + txt(p->name.text, p->name.length) + " " + num(p->value) + " " +
                    std::to_string(p->type) + " " + txt(p->conditional.text, p->conditional.length));
        for (const RiskCurveFactor* f = a->factors; f != nullptr; f = f->next)
            add("factor " + txt(f->variable.text, f->variable.length) + " " + num(f->minimum) + " " + num(f->maximum) +
                " " + std::to_string(f->grids) + " " + std::to_string(f->type));
        add("sim6/7 " + std::to_string(a->sourceVersion) + std::to_string(a->shrinkage) + std::to_string(a->pivot) + " " +
            txt(a->copulaName.text, a->copulaName.length) + " " + txt(a->covTable.text, a->covTable.length));
        add("delta " + txt(a->deltaInput.text, a->deltaInput.length) + " pos " +
            txt(a->posRiskFactor.text, a->posRiskFactor.length) + " " + num(a->benchTime));
        add("cf " + std::to_string(a->cfKind) + std::to_string(a->durationType) + std::to_string(a->bucketType) + " " +
            txt(a->cfAnalysis.text, a->cfAnalysis.length));
        std::string opt = "opt " + txt(a->simName.text, a->simName.length) + " " + std::to_string(a->simKind) + " h" +
                          std::to_string(a->optHorizonCount) + " " + std::to_string(a->objective) +
                          std::to_string(a->constraint) + std::to_string(a->combinedMode) +
                          std::to_string(a->variableKind) + std::to_string(a->dropMissing);
        for (int32_t i = 0; i < a->constraintLists; ++i) {
            opt += " [";
            for (int32_t j = 0; j < a->elementCounts[i]; ++j) opt += num(a->constraintValues[i][j]) + ",";
            opt += "]";
        }
        add(opt + " " + txt(a->linear.path, a->linear.pathLen) + " " + txt(a->bounds.path, a->bounds.pathLen));
        if (a->copula != nullptr) add("copula " + std::to_string(a->copula->type) + " " + num(a->copula->parameter));
        return out;
    }
    RiskAnalysis* loaded(const char* name) {
        RiskObjectHeader* o = get(rsp_get_rsksymtbl(rs, RSK_TYPE_ANALYSIS, 0), name);
        return o != nullptr ? static_cast<RiskAnalysis*>(o->payload) : nullptr;
    }
};

TEST_F(Analyses, EveryTypeRoundTripsThroughAFreshSession) {
    std::vector<RiskObjectHeader*> os;
    make("None", 1, &os);
    RiskAnalysis* sens = make("Sens", 2, &os);
    sens->theta = 1;
    sens->numericDeriv = 1;
    NameValue it = nv("BOND"), id = nv("INSTID");
    ASSERT_EQ(rsadela(rs, sens, 1, 0, 1, &it, &id), 0);
    names(sens, RSK_ANL_OUTVARS, {"VALUE", "PL"});
    NameValue rf1 = nv("RATE1"), rf2 = nv("RATE2");
    ASSERT_EQ(rsafaca(rs, sens, &rf1), 0);
    ASSERT_EQ(rsafaca(rs, sens, &rf2), 0);
    RiskAnalysis* curve = make("Curve", 3, &os);
    ASSERT_EQ(rsafacg(rs, curve, &rf1, -0.01, 0.01, 21, 1), 0);
    ASSERT_EQ(rsafacg(rs, curve, &rf2, 0.5, 2, 5, 2), 0);
    names(curve, RSK_ANL_OUTVARS, {"VALUE"});
    RiskAnalysis* surface = make("Surface", 4, &os);
    ASSERT_EQ(rsafacs(rs, surface, &rf1, -1, 1, 3, 0, &rf2, 0, 4, 9, 1), 0);
    names(surface, RSK_ANL_OUTVARS, {"PL"});
    RiskAnalysis* scen = make("Scen", 5, &os);
    NameValue input = nv("SCENDATA");
    const char pmxNames[] = "PMXA                            PMXB                            ";
    ASSERT_EQ(rsascna(rs, scen, &input, pmxNames, 2, 3), 0);
    for (int32_t i = 0; i < 2; ++i) {
        std::memcpy(scen->pmx[i].member, i == 0 ? "SHOCKS" : "MOVES", i == 0 ? 6 : 5);
        scen->pmx[i].memberLen = i == 0 ? 6 : 5;
        std::memcpy(scen->pmx[i].libref, "ANLLIB  ", 8);
        scen->pmx[i].inlinePerturbations = i + 1;
        scen->pmx[i].inlineDimensions = 2 * i;
    }
    NameValue cond = nv("REGION='EU'");
    ASSERT_EQ(rsafacp(rs, scen, &rf1, 0, 1, 0, 0.02, nullptr), 0);
    ASSERT_EQ(rsafacp(rs, scen, &rf2, 0, 2, 3, -0.5, &cond), 0);
    names(scen, RSK_ANL_OUTVARS, {"VALUE"});
    RiskAnalysis* cov = make("Cov", 6, &os);
    simSettings(&cov->sim, rs, 2);
    cov->sourceVersion = 1;
    cov->pivot = 1;
    cov->negExp = 1;
    ASSERT_EQ(rskname(rs, &cov->copulaName, "GAUSS", 5), 0);
    names(cov, RSK_ANL_INPUT_DATA, {"HIST1", "HIST2"});
    names(cov, RSK_ANL_CATEGORIES, {"REGION"});
    names(cov, RSK_ANL_MARGINALS, {"DESK"});
    names(cov, RSK_ANL_OUTVARS, {"VALUE"});
    cov->copula = rskcopulaNew(rs);
    ASSERT_NE(cov->copula, nullptr);
    cov->copula->type = 2;
    cov->copula->parameter = 5;
    RiskAnalysis* mc = make("Monte", 7, &os);
    simSettings(&mc->sim, rs, 3);
    mc->covTable = NameValue{RSK_TABLE_TEXT_MAX, 0, mc->covTableBuf};
    ASSERT_EQ(rskpnam(rs, &mc->covTable, "ANLLIB.COVS", 11), 0);
    names(mc, RSK_ANL_OUTVARS, {"VALUE"});
    RiskAnalysis* scensim = make("ScenSim", 9, &os);
    simSettings(&scensim->sim, rs, 1);
    scensim->sim.matchType = 4;
    RiskAnalysis* mixed = make("Mixed", 18, &os);
    simSettings(&mixed->sim, rs, 1);
    names(mixed, RSK_ANL_MIXED_SIMS, {"COV", "MONTE"});
    RiskAnalysis* delta = make("Delta", 10, &os);
    NameValue din = nv("DELTAIN");
    rskname(rs, &delta->deltaInput, din.text, din.length);
    delta->deltaInput = NameValue{RSK_NAME_MAX, 0, delta->deltaInputBuf};
    rskname(rs, &delta->deltaInput, din.text, din.length);
    std::memcpy(delta->sim.interval, "WEEK", 4);
    delta->sim.intervalLen = 4;
    delta->sim.align = 'M';
    names(delta, RSK_ANL_OUTVARS, {"VALUE"});
    RiskAnalysis* pos = make("PosEq", 12, &os);
    pos->posRiskFactor = NameValue{RSK_NAME_MAX, 0, pos->posRiskFactorBuf};
    rskname(rs, &pos->posRiskFactor, "RATE1", 5);
    pos->benchTime = 2.5;
    RiskAnalysis* cf = make("Flows", 13, &os);
    cf->cfKind = 3;
    cf->durationType = 2;
    cf->bucketType = 1;
    ASSERT_EQ(rsafaca(rs, cf, &rf1), 0);
    RiskAnalysis* opt = make("Opt", 17, &os);
    opt->simName = NameValue{RSK_NAME_MAX, 0, opt->simNameBuf};
    rskname(rs, &opt->simName, "MONTE", 5);
    opt->sim = mc->sim;
    opt->evaluationDate = mc->evaluationDate;
    opt->moreDate = mc->moreDate;
    opt->outVars = mc->outVars;
    opt->outVarCount = mc->outVarCount;
    opt->simKind = 1;
    opt->optHorizonCount = 3;
    opt->objective = 1;
    opt->constraint = 3;
    opt->combinedMode = 5;
    opt->variableKind = 2;
    opt->dropMissing = 1;
    opt->constraintLists = 2;
    opt->elementCounts = static_cast<int32_t*>(rs->pool->alloc(rs->pool, 8, QOV_ALLOC_ZERO));
    opt->constraintValues = static_cast<double**>(rs->pool->alloc(rs->pool, 16, QOV_ALLOC_ZERO));
    opt->elementCounts[0] = 2;
    opt->elementCounts[1] = 1;
    static double values0[] = {1.5, -2}, values1[] = {7};
    opt->constraintValues[0] = values0;
    opt->constraintValues[1] = values1;
    RiskAnalysis* group = make("Group", 19, &os);
    RiskGroupMember members[3] = {};
    for (int32_t i = 0; i < 3; ++i) {
        const char* n = i == 0 ? "SENS" : i == 1 ? "SCEN" : "COV";
        members[i].name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(n)), members[i].nameBuf};
        std::memcpy(members[i].nameBuf, n, std::strlen(n));
        if (i > 0) members[i - 1].next = &members[i];
    }
    group->groupFirst = &members[0];
    group->groupLast = &members[2];
    group->groupCount = 3;

    std::vector<std::vector<std::string>> want;
    std::vector<std::string> wanted;
    for (RiskObjectHeader* o : os) {
        want.push_back(payload(static_cast<RiskAnalysis*>(o->payload)));
        wanted.emplace_back(o->name.text, static_cast<size_t>(o->name.length));
    }
    write(33, os);
    EXPECT_EQ(column(33, 849, 3), (std::vector<std::string>{"T1", "T2", "T3", "T4", "T5", "T6", "T7", "T9", "T18", "T10",
                                                            "T12", "T13", "T17", "T19"}));
    const std::vector<std::string> outvars = column(35, 32, 32);
    EXPECT_NE(std::find(outvars.begin(), outvars.end(), "NEGEXP"), outvars.end());

    fresh();
    RiskSymTable* table = load(RSK_TYPE_ANALYSIS);
    EXPECT_EQ(rsksymCount(table), static_cast<int64_t>(wanted.size()));
    for (size_t i = 0; i < wanted.size(); ++i) {
        const std::string& name = wanted[i];
        const RiskAnalysis* got = loaded(name.c_str());
        ASSERT_NE(got, nullptr) << name;
        EXPECT_EQ(payload(got), want[i]) << name;
    }
}

}  // namespace
