/*
** A sensitivity query that runs, for the query-step tests (the grid of
** threads in ostrelcqsens_test.cpp and the mpiexec runs): each Captain of
** the query fixture gets a real pricing program (the loader, the compiler
** and the runtime of the node) for its share of the twelve positions, a
** bond or a swap each, whose methods are polynomials in RATE and SPOT (and
** in a dated market state the bond's grows with the date); the General's
** script asks for the deltas, gammas and cross gammas of the value grouped
** by A (dated, with the time slot), reads every Captain's headers and
** records and adds them by set. The base state and the bump sizes are binary fractions and
** the methods' values have few bits, so every bumped price, difference
** and sum is exact: the test's own bumping and repricing of each position
** gives the very same numbers as the Captains, in any order of summation.
*/
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "grid/cube/qovrcontainer.h"
#include "grid/merge/cqfixture_test.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "grid/query/ostrelsens.h"
#include "methods/qovrskutil.h"

namespace cqfix {

/* A position row of the sensitivity case: INSTTYPE (5 characters), NOTIONAL, FIXED. */
struct SensRow {
    char type[8];
    double notional, fixed;
};
static_assert(sizeof(SensRow) == 24);

/* The base state (RATE, SPOT; dated: RATE, DATE, SPOT) and the request's relative bump and its floor: each bump 1/64 of its factor. */
inline constexpr double kSensRate = 0.0625, kSensSpot = 4.0, kSensDate = 20000.0;
inline constexpr double kSensRelative = 0.015625, kSensMinimum = 1e-6;

/* Position p: a swap when p mod 4 is 3 or p mod 6 is 1 (1, 3, 7, 11), else a bond; notional 100 + p, fixed (p mod 4) / 4. */
inline SensRow sensRow(int32_t p) {
    SensRow r{};
    memcpy(r.type, p % 4 == 3 || p % 6 == 1 ? "SWAP " : "BOND ", 5);
    r.notional = 100.0 + p;
    r.fixed = 0.25 * (p % 4);
    return r;
}

/* BOND: N r^2 + F r s + s, dated plus half the date; SWAP: N r - F s. */
inline const char* const kSensBond[] = {"method PRICE_BOND kind=pricing;",
                                        "  _value_ = NOTIONAL * RATE * RATE + FIXED * RATE * SPOT + SPOT;", "endmethod;"};
inline const char* const kSensDatedBond[] = {"method PRICE_BOND kind=pricing;",
                                             "  _value_ = NOTIONAL * RATE * RATE + FIXED * RATE * SPOT + SPOT + DATE / 2;",
                                             "endmethod;"};
inline const char* const kSensSwap[] = {"method PRICE_SWAP kind=pricing;", "  _value_ = NOTIONAL * RATE - FIXED * SPOT;",
                                        "endmethod;"};

/* The test's own price of a row, as the methods define it (date: the dated bond's, else 0). */
inline double sensPrice(const SensRow& r, double rate, double spot, double date = 0) {
    if (r.type[0] == 'B') return r.notional * rate * rate + r.fixed * rate * spot + spot + date / 2;
    return r.notional * rate - r.fixed * spot;
}

/*
** A Captain of the query fixture armed with the pricing program: the
** program built on its node state, its cube's position rows (the held
** positions in the fixture's order, so the fixture's levels are theirs)
** and the base state on every pricing thread; the query view then values
** on this compute object. Dated, the market state has the date factor
** DATE second and the bond's value grows by half a unit a day. The destructor gives the fixture its own
** compute object back before the program goes.
*/
struct SensPricing {
    CpnFixture& f;
    QOVHandle* h;
    PricingProgram p{};
    std::vector<uint8_t> image;
    NameInfo posVars[3] = {pricingsetup::var("INSTTYPE", 0, 5, 0), pricingsetup::var("NOTIONAL", 1, 8, 8),
                           pricingsetup::var("FIXED", 1, 8, 16)};
    NameInfo marketVars[3] = {pricingsetup::var("RATE", 1, 8, 0), pricingsetup::var("SPOT", 1, 8, 8), {}};
    NameInfo outVars[1] = {pricingsetup::var("_VALUE_", 1, 8, 0, 0x8000001)};
    char types[2][33] = {"BOND", "SWAP"};
    MethodSpec* used[2] = {};
    std::vector<SensRow> rows;
    double base[3] = {kSensRate, kSensSpot, 0};
    bool dated;
    QovrskPrivate* compute = nullptr;
    QovStatus status = QOV_S_FAILED;

    SensPricing(CpnFixture& fixture, QOVHandle* handle, int32_t threads, bool withDate = false)
        : f(fixture), h(handle), dated(withDate) {
        NodeState& ns = f.ns;
        if (dated) {
            marketVars[1] = pricingsetup::var("DATE", 1, 8, 8);
            marketVars[2] = pricingsetup::var("SPOT", 1, 8, 16);
            base[1] = kSensDate;
            base[2] = kSensSpot;
        }
        const int32_t runType = ns.options.runType;
        ns.options.runType = OSTREL_TASK_PRICE;
        ns.options.marketRowWidth = dated ? 3 : 2;
        ns.options.userStates = 1;
        ns.options.maxHorizon = 360;
        p.slots = threads;
        p.posVars = posVars;
        p.posCount = 3;
        p.marketVars = marketVars;
        p.marketCount = dated ? 3 : 2;
        p.outVars = outVars;
        p.outCount = 1;
        p.typeNames = types[0];
        p.typeCount = 2;
        p.used = used;
        ns.program = &p;
        status = build();
        ns.options.runType = runType;
        if (status != QOV_OK) return;
        ns.posVars = p.posVars;
        ns.posVarCount = p.posCount;
        /* the run date is the base case's date: the time slot prices at the evaluation date (the run date) moved by its days */
        reinterpret_cast<void (*)(void**, double)>(ns.methodInstance[RSKU_SETRUNDATE])(ns.methodInstance, kSensDate);
        compute = computeOf(&f.c);
        for (int32_t q : f.held) rows.push_back(sensRow(q));
        const int32_t P = static_cast<int32_t>(rows.size());
        CubeCtx& k = compute->cubes[0];
        k.positions = P;
        k.valuesPerHorizon = 1;
        k.storedRowLength = 24;
        compute->rowsStoredWhole = 1;
        compute->idClassIndex = -1;
        status = qovrrcInitRowsContainer(h, ns.taskJnl, RC_REQ_POSITIONS, 1, 0, &k.positionRows);
        if (status == QOV_OK)
            status = qovrrcLoadFromPositions(k.positionRows, P, reinterpret_cast<const uint8_t*>(rows.data()), 24, 24, nullptr,
                                             nullptr);
        if (status != QOV_OK) return;
        double* b = base;
        ValueSet(compute, CV_BASE_STATE, &b);
        f.cubes[0].positionRows = k.positionRows;
        f.q.compute = compute;
        f.q.thread = compute->threads[0];
    }
    QovStatus build() {
        NodeState& ns = f.ns;
        if (GenLoadQovrskUtil(&ns) != QOV_OK || CaptainComputeCreate(&f.c) != QOV_OK) return QOV_S_FAILED;
        const qovt::StoreNode store = ostrelt::environmentStore(
            h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
            {{"PRICE_BOND", dated ? std::vector<std::string>(std::begin(kSensDatedBond), std::end(kSensDatedBond))
                                  : std::vector<std::string>(std::begin(kSensBond), std::end(kSensBond))},
             {"PRICE_SWAP", std::vector<std::string>(std::begin(kSensSwap), std::end(kSensSwap))}});
        image = qovt::storeImage(h, store);
        QovStatus st = rsku_importMetadataFromMemory(&f.c, reinterpret_cast<const char*>(image.data()),
                                                     static_cast<int32_t>(image.size()), 0);
        if (st == QOV_OK && setupCMP(&f.c, &p) != 0) st = QOV_S_FAILED;
        if (st == QOV_OK) st = SetupPositionStrings(&ns, &p);
        if (st == QOV_OK) st = PricingInstrumentTypes(&f.c, &p);
        const PricingBuildParams b{0, p.rowLength, 0, 0, 1};
        if (st == QOV_OK) st = BuildPricingProgram(&f.c, &p, &b);
        if (st == QOV_OK) st = LinkPricingProgram(&f.c, &p, 0);
        return st;
    }
    ~SensPricing() {
        NodeState& ns = f.ns;
        FreeQueryMemory(&f.q);
        f.q.compute = &f.compute;
        f.q.thread = f.compute.threads[0];
        f.cubes[0].positionRows = nullptr;
        if (QovrskPrivate* c = computeOf(&f.c)) qovrrcReleaseRowsContainer(&c->cubes[0].positionRows);
        CaptainComputeDestroy(&f.c);
        UserStatProgramsRelease(&ns);
        QueryStageProgramDestroy(&ns);
        PricingProgramDestroy(&ns);
        if (ns.methodInstance != nullptr) {
            auto* rec = reinterpret_cast<SefraneExtRec*>(ns.methodExtension);
            rec->DestroyInstance(ns.methodExtension, ns.methodInstance);
            ns.methodInstance = nullptr;
        }
        if (ns.methodExtension != nullptr) h->qovExtensionRelease(h, ns.methodExtension);
        if (ns.compiler != nullptr) h->qovExtensionRelease(h, ns.compiler);
        ns.methodExtension = nullptr;
        ns.compiler = nullptr;
        ns.program = nullptr;
        ns.posVars = nullptr;
        ns.posVarCount = 0;
    }
};

/*
** One set's sensitivities as the General adds them over the Captains:
** per slot (RATE, SPOT, and dated the time slot) its delta, then the base
** sum; per slot its gamma; the cross gamma of SPOT and RATE.
*/
struct SensSet {
    std::vector<double> deltas, gammas;
    double cross = 0;
    int32_t entries = 0;        /* cross-gamma entries received (each Captain's count of the set) */
    int32_t frequency = 0;      /* positions */
    int32_t headers = 0;        /* Captains that sent a header of the set */
    explicit SensSet(int32_t slots = 2) : deltas(static_cast<size_t>(slots) + 1, 0.0), gammas(static_cast<size_t>(slots), 0.0) {}
};

/* What the General read: the base factor values (dated, then the evaluation date), each Captain's header count and the sets by A. */
struct SensAnswer {
    std::vector<double> base;
    std::vector<int32_t> counts;
    std::vector<std::vector<int32_t>> entryCounts;   /* per Captain, per header */
    std::map<double, SensSet> sets;
};

/*
** By position, the request (-13: RATE and SPOT, output variable V0,
** dated with the time slot, cross gammas, the relative bump 1/64 and its
** floor), then a sensitivity query grouping by A: the sync point, the
** base Captain's base factor values, and from each Captain after the
** General's words its header count, its header block (rows, levels and
** keys) and a record per header (the deltas with the base sum, the
** gammas, the cross-gamma entries); then word 0.
*/
inline QovStatus sensRunSession(GenFixture& g, SensAnswer* out, bool dated = false) {
    const GridFunctionSlots* t = ostrelTable();
    const int32_t c = dated ? 3 : 2;
    if (!g.setup()) return kStop;
    g.bi(-13);
    g.bi(2);
    int32_t factors[2] = {0, dated ? 2 : 1};
    ostrel_MPI_Bcast(factors, 2, t->typeInt32, g.ns.ownRank, t->commWorld);
    g.bi(1);
    g.bi(0);   /* the id of output variable V0 */
    g.bi(dated ? 1 : 0);   /* the time slot */
    g.bi(1);   /* cross gammas */
    double sizes[2] = {kSensRelative, kSensMinimum};
    ostrel_MPI_Bcast(sizes, 2, t->typeDouble, g.ns.ownRank, t->commWorld);
    EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0) << "the request on every Captain";
    EXPECT_EQ(g.word(-9), 0);
    g.announce(OSTREL_QK_SENS, 1, {-1, -2}, 0, "");
    QovStatus st = genSyncPoint(&g.g, QOV_OK);
    if (st != QOV_OK) {
        journalsToClient(&g.g, 0);
        return st;
    }
    out->base.assign(static_cast<size_t>(c), 0.0);
    ostrel_MPI_Recv(out->base.data(), c, t->typeDouble, g.ns.baseCaptain, 0, t->commWorld, nullptr);
    const int64_t rowSize = CpnQueryRowSize(nullptr, OSTREL_QK_SENS);
    for (int32_t r = 0; r < g.ns.captains; ++r) {
        ostrelSendInt(OSTREL_W_OK, r);
        int32_t P = -1;
        ostrelRecvInt(&P, r);
        out->counts.push_back(P);
        out->entryCounts.emplace_back();
        if (P <= 0) continue;
        ostrelSendInt(OSTREL_W_OK, r);
        int32_t K = 0, one = 0, all = 0;
        ostrelRecvInt(&K, r);
        ostrelRecvInt(&one, r);
        std::vector<uint8_t> bytes(static_cast<size_t>(P * rowSize));
        ostrel_MPI_Recv(bytes.data(), static_cast<int64_t>(bytes.size()), t->typeByte, r, 0, t->commWorld, nullptr);
        ostrelRecvInt(&all, r);
        std::vector<int32_t> levels(static_cast<size_t>(P) * 2);
        ostrel_MPI_Recv(levels.data(), P * 2, t->typeInt32, r, 0, t->commWorld, nullptr);
        EXPECT_EQ(K, 8) << "the key of a set is its value of A";
        std::vector<uint8_t> keys(static_cast<size_t>(K > 0 ? K * P : 0));
        if (K > 0) ostrel_MPI_Recv(keys.data(), static_cast<int64_t>(keys.size()), t->typeByte, r, 0, t->commWorld, nullptr);
        ostrelSendInt(OSTREL_W_OK, r);
        for (int32_t k = 0; k < P; ++k) {
            if (k % SENS_LIVENESS_ROWS == 0) ostrelSendInt(OSTREL_W_OK, r);
            SensSet in(c);
            ostrel_MPI_Recv(in.deltas.data(), c + 1, t->typeDouble, r, 0, t->commWorld, nullptr);
            ostrel_MPI_Recv(in.gammas.data(), c, t->typeDouble, r, 0, t->commWorld, nullptr);
            int32_t n = -1;
            ostrelRecvInt(&n, r);
            out->entryCounts.back().push_back(n);
            std::vector<int32_t> mk(static_cast<size_t>(n > 0 ? n : 0));
            std::vector<double> mv(mk.size());
            if (n > 0) {
                ostrel_MPI_Recv(mk.data(), n, t->typeInt32, r, 0, t->commWorld, nullptr);
                ostrel_MPI_Recv(mv.data(), n, t->typeDouble, r, 0, t->commWorld, nullptr);
            }
            double a = 0;
            if (K == 8) memcpy(&a, keys.data() + 8 * k, 8);
            QueryHeader hd{};
            memcpy(&hd, bytes.data() + k * rowSize, sizeof hd);
            EXPECT_EQ(hd.var, 0) << "the request's only output";
            SensSet& s = out->sets.try_emplace(a, c).first->second;
            for (int32_t i = 0; i <= c; ++i) s.deltas[static_cast<size_t>(i)] += in.deltas[static_cast<size_t>(i)];
            for (int32_t i = 0; i < c; ++i) s.gammas[static_cast<size_t>(i)] += in.gammas[static_cast<size_t>(i)];
            for (int32_t e = 0; e < n; ++e) {
                EXPECT_EQ(mk[static_cast<size_t>(e)], 1 << 16) << "only entry (1, 0): SPOT's row, RATE's column";
                s.cross += mv[static_cast<size_t>(e)];
            }
            s.entries += n > 0 ? n : 0;
            s.frequency += hd.frequency;
            ++s.headers;
        }
    }
    journalsToClient(&g.g, 0);
    return g.word(0) == 0 ? st : kStop;
}

/*
** The sets' sensitivities as the test finds them by bumping each factor
** of each position by 1/64 of its base value and repricing it with its
** own formula: central differences, second differences where they do not
** vanish, the mixed difference less both second derivatives, and dated
** the date moved by a day each way (by three where one day changes
** nothing). Each set also gets the closed form of its derivatives (exact
** for these quadratics), which the bumped values must equal.
*/
struct SensHand {
    SensSet bumped, closed;
};

inline std::map<double, SensHand> sensByHand(bool dated) {
    const int32_t c = dated ? 3 : 2;
    std::map<double, SensHand> out;
    const double x[2] = {kSensRate, kSensSpot};
    const double date = dated ? kSensDate : 0;
    double hs[2];
    for (int32_t i = 0; i < 2; ++i) hs[i] = std::max(std::fabs(x[i] * kSensRelative), kSensMinimum);
    const auto relative = [](double g, double b) {
        return std::fabs(b) < 1 && std::fabs(g) >= std::fabs(b) * 1.3407807929943e154 ? std::fabs(g) : std::fabs(g) / std::fabs(b);
    };
    for (int32_t p = 0; p < kPositions; ++p) {
        const SensRow r = sensRow(p);
        SensHand& s = out.try_emplace(valueA(p), SensHand{SensSet(c), SensSet(c)}).first->second;
        const double base = sensPrice(r, x[0], x[1], date);
        double gamma[2];
        for (int32_t i = 0; i < 2; ++i) {
            double up[2] = {x[0], x[1]}, down[2] = {x[0], x[1]};
            up[i] += hs[i];
            down[i] -= hs[i];
            const double u = sensPrice(r, up[0], up[1], date), d = sensPrice(r, down[0], down[1], date);
            s.bumped.deltas[static_cast<size_t>(i)] += (u - d) / (2 * hs[i]);
            const double g = u - 2 * base + d;
            gamma[i] = relative(g, base) >= 1e-15 ? g / (hs[i] * hs[i]) : 0.0;
            s.bumped.gammas[static_cast<size_t>(i)] += gamma[i];
        }
        for (double N = 1; dated; N = 3) {
            const double u = sensPrice(r, x[0], x[1], date + N), d = sensPrice(r, x[0], x[1], date - N);
            if (N == 1 && std::fabs(u - d) <= 1.110223024625157e-13) continue;
            s.bumped.deltas[2] += (u - d) / (2 * N);
            const double g = u - 2 * base + d;
            if (relative(g, base) >= 1e-15) s.bumped.gammas[2] += g / (N * N);
            break;
        }
        s.bumped.deltas[static_cast<size_t>(c)] += base;
        const double uu = sensPrice(r, x[0] + hs[0], x[1] + hs[1], date), dd = sensPrice(r, x[0] - hs[0], x[1] - hs[1], date);
        const double num = uu + dd - 2 * base - gamma[1] * hs[1] * hs[1] - gamma[0] * hs[0] * hs[0];
        if (relative(num, base) >= 1e-15) {
            s.bumped.cross += num / (2 * hs[1] * hs[0]);
            s.bumped.entries = 1;
        }
        ++s.bumped.frequency;
        const bool bond = r.type[0] == 'B';
        const double N = r.notional, F = r.fixed;
        s.closed.deltas[0] += bond ? 2 * N * x[0] + F * x[1] : N;
        s.closed.deltas[1] += bond ? F * x[0] + 1 : -F;
        if (dated) s.closed.deltas[2] += bond ? 0.5 : 0;
        s.closed.deltas[static_cast<size_t>(c)] += base;
        s.closed.gammas[0] += bond ? 2 * N : 0;
        s.closed.cross += bond ? F : 0;
    }
    return out;
}

/*
** "" when the General's sets are those of the test's bumping and
** repricing (and their closed forms); else the first fault. Dated, the
** base Captain's last base value is the evaluation date evalDate.
*/
inline std::string checkSensAnswer(const SensAnswer& a, bool dated = false, double evalDate = 0) {
    const std::vector<double> base = dated ? std::vector<double>{kSensRate, kSensSpot, evalDate} : std::vector<double>{kSensRate, kSensSpot};
    if (a.base != base) return "the base factor values";
    const std::map<double, SensHand> want = sensByHand(dated);
    if (a.sets.size() != want.size()) return "sets: " + std::to_string(a.sets.size());
    for (const auto& [key, hand] : want) {
        const std::string at = "set A = " + std::to_string(key) + ": ";
        const auto it = a.sets.find(key);
        if (it == a.sets.end()) return at + "missing";
        const SensSet& got = it->second;
        for (const SensSet* w : {&hand.bumped, &hand.closed}) {
            for (size_t i = 0; i < w->deltas.size(); ++i)
                if (got.deltas[i] != w->deltas[i])
                    return at + "delta " + std::to_string(i) + " " + std::to_string(got.deltas[i]) + ", want " + std::to_string(w->deltas[i]);
            for (size_t i = 0; i < w->gammas.size(); ++i)
                if (got.gammas[i] != w->gammas[i])
                    return at + "gamma " + std::to_string(i) + " " + std::to_string(got.gammas[i]) + ", want " + std::to_string(w->gammas[i]);
            if (got.cross != w->cross) return at + "cross gamma " + std::to_string(got.cross) + ", want " + std::to_string(w->cross);
        }
        if (got.frequency != hand.bumped.frequency) return at + "positions " + std::to_string(got.frequency);
        if ((got.entries > 0) != (hand.bumped.entries > 0)) return at + "cross-gamma entries " + std::to_string(got.entries);
    }
    return "";
}

}  // namespace cqfix
