/*
** Delta-normal statistics (see qovstdelta.h). With z = Phi^-1(alpha), the
** weighted exposures w_j = m_j delta_j and q = w'Vw: STD = s sqrt(q),
** VAR = mu + z STD (s negated for a variable reported with the opposite
** sign), ES = mu + (mu - VAR) e with e the normal shortfall factor. A
** sub-portfolio's contributions come from the top row's betas
** V w_top / q_top and its VAR without the sub-portfolio from the
** differences of the exposures.
*/
#include "grid/stats/qovstdelta.h"

#include <cmath>
#include <initializer_list>

#include "grid/stats/qovrskvec.h"
#include "grid/stats/qovstnorm.h"
#include "grid/stats/qovstrow.h"
#include "grid/stats/qovstvar.h"

namespace {

constexpr double kT1 = 1.0536712127723511e-07;  /* a quadratic form below -T1 is unusable, below T1 zero */
constexpr double kT2 = 1.110223024625157e-16;   /* least usable magnitude of a divisor */
constexpr double kPhiScale = 0.3989422804014327; /* 1 / sqrt(2 pi) */

// A NaN is the one value that compares unequal to itself, so this finds the missing value without
// looking at its bits.
bool isMissing(double v) { return v != v; }

}  // namespace

// The slots that need no spread come first, then the exposures, the rest of the portfolio, the
// row's own distribution, the betas and the contributions; an early return leaves the later slots
// missing. The top row must run before its sub-portfolios, which read its base value, exposures,
// betas, VAR and ES from the shared contribution entry.
extern "C" int32_t DeltanormalStatistics(StatsContext* ctx) {
    const DeltaNormalParams* p = ctx->deltaNormal;
    double* s = ctx->statSlots;
    const double miss = qovstatsMissing();
    const int32_t flags = ctx->outVarFlags;
    const double alpha = ctx->alpha;
    const double z = zprobit(alpha);
    const double phi = kPhiScale * std::exp(-0.5 * z * z);
    // z cancels once e is applied, because mu - VAR is -z STD: the lower tail gives ES = mu - STD
    // phi / alpha, the upper mu + STD phi / (1 - alpha). At alpha = 0.05, mu = 100 and STD = 2, e
    // is about -1.254 and ES about 95.87.
    const double e = StatsIsUpperTail(flags) != 0 ? phi / (z * (alpha - 1.0)) : phi / (z * alpha);
    const double base = ctx->baseValue;
    const double mu = (flags & OUTVAR_PNL) != 0 ? 0.0 : base;
    const double scale = p != nullptr ? p->horizonScale : 1.0;
    const double sigma = (flags & OUTVAR_NEGATE_TAIL) != 0 ? -scale : scale;
    ContribArea* area = ctx->contrib;
    const int64_t entry = ctx->contribEntry;
    const bool haveEntry = area != nullptr && entry >= 0 && entry < area->entries;
    const bool top = ctx->isTopPortfolio != 0 && haveEntry;
    if (top) area->topBase[entry] = base;

    // Clears what an earlier run left in the slots, because the branches below fill a slot only
    // when its inputs are present.
    for (const int32_t k : {ST_MIN, ST_MAX, ST_STD, ST_VAR, ST_ES, ST_Q1, ST_Q3, ST_TAILINDEX, ST_VAREVT, ST_CONDEL, ST_VAR_L,
                            ST_VAR_U, ST_VARPCT, ST_VARPCT_L, ST_VARPCT_U, ST_CONTVAR, ST_CONTES, ST_INCVAR, ST_VARWO,
                            ST_ESWO, ST_INCES, ST_MARGVAR, ST_COMPVAR})
        s[k] = miss;
    s[ST_MEAN] = s[ST_MEDIAN] = mu;
    s[ST_SKEWNESS] = s[ST_KURTOSIS] = 0.0;
    if (p == nullptr || p->factors <= 0 || ctx->deltaBuffer == nullptr) return 0;

    const int32_t K = p->factors;
    double* w = ctx->deltaBuffer;
    for (int32_t j = 0; j < K; ++j) {
        // One missing sensitivity ends the row before any exposure, VAR or beta reaches the
        // contribution area.
        if (isMissing(ctx->valueVector[j])) return 0;
        w[j] = p->multipliers[j] * ctx->valueVector[j];
    }
    /* the top row's exposures for its sub-portfolios */
    const bool topValuesFit = haveEntry && area->topValues != nullptr && area->topValues[entry] != nullptr &&
                              (area->states >= K || area->factors >= K);
    if (top && topValuesFit) {
        int32_t valid = 0;
        for (int32_t j = 0; j < K; ++j) {
            area->topValues[entry][j] = w[j];
            valid += isMissing(w[j]) ? 0 : 1;
        }
        area->topValidCount[entry] = valid;
    }
    const bool additive = !top && var_sums_to_top(ctx) != 0;

    /* the portfolio without this row */
    if (!ctx->momentsOnly) {
        if (top) {
            s[ST_VARWO] = s[ST_ESWO] = 0.0;
        } else if (additive && haveEntry && topValuesFit && ctx->diffBuffer != nullptr && ctx->diffCapacity >= K) {
            // Top exposures (1, 2) less a row's (1, 0) leave (0, 2); with variances 2 and 3 and
            // covariance 1, q1 is 12. Base values 1000 and 400 give c = 600, so at alpha = 0.05
            // VARWO is 600 - 1.645 * 3.464, about 594.30.
            double* d = ctx->diffBuffer;
            const double* tv = area->topValues[entry];
            for (int32_t j = 0; j < K; ++j) d[j] = isMissing(tv[j]) || isMissing(w[j]) ? miss : tv[j] - w[j];
            double q1 = 0.0;
            zqform(p->covariance, K, d, 1, &q1, nullptr, 0);
            const double topBase = area->topBase[entry];
            if (!isMissing(q1) && q1 > -kT1 && !isMissing(topBase) && !isMissing(base)) {
                const double c = (flags & OUTVAR_PNL) != 0 ? 0.0 : topBase - base;
                s[ST_VARWO] = q1 > kT1 ? c + z * sigma * std::sqrt(q1) : c;
                s[ST_ESWO] = c + (c - s[ST_VARWO]) * e;
            }
        }
    }

    /* the row's own distribution */
    double q = 0.0;
    zqform(p->covariance, K, w, 1, &q, nullptr, 0);
    if (!isMissing(q) && q > -kT1 && !isMissing(mu)) {
        if (q < kT1) {
            s[ST_VARPCT] = 0.0;
            s[ST_STD] = 0.0;
            s[ST_VAR] = s[ST_ES] = s[ST_Q1] = s[ST_Q3] = mu;
        } else {
            // The sign stays in std so that VAR, ES and the quartiles swap sides for a negated
            // variable: with mu = 100 and std = -2, Q1 is about 101.35 and Q3 98.65. Only the
            // reported STD drops it.
            const double std = sigma * std::sqrt(q);
            s[ST_VAR] = mu + z * std;
            s[ST_Q1] = mu + zprobit(0.25) * std;
            s[ST_Q3] = mu + zprobit(0.75) * std;
            s[ST_ES] = mu + (mu - s[ST_VAR]) * e;
            if (!isMissing(base) && std::fabs(base) > kT2)
                s[ST_VARPCT] = (flags & OUTVAR_NEGATE_TAIL) != 0 ? s[ST_VAR] / std::fabs(base) : s[ST_VAR] / base;
            s[ST_STD] = std::fabs(std);
        }
    }
    if (ctx->momentsOnly) return 0;

    /* betas of the factors: the top row sets them, the others weigh their exposures with them */
    double P = miss;
    double* beta = haveEntry && area->factorContrib != nullptr && area->factors >= K ? area->factorContrib[entry] : nullptr;
    if (top && beta != nullptr) {
        // Dividing by q makes the betas, weighted with the top row's own exposures, add up to 1.
        // For exposures (1, 2) and the covariance above, V w is (4, 7) and q is 18, so the betas
        // are 4/18 and 7/18.
        if (!isMissing(q) && !isMissing(s[ST_VAR]) && q > kT2) {
            for (int32_t i = 0; i < K; ++i) {
                double g = 0.0;
                bool gap = false;
                for (int32_t l = 0; l < K && !gap; ++l) {
                    const double v = p->covariance[zisub(i, l)];
                    gap = isMissing(v);
                    g += v * w[l];
                }
                if (gap) {
                    // A missing first beta marks the whole vector as unusable; the sub-portfolios
                    // test only that element, so the others may hold old values.
                    beta[0] = miss;
                    break;
                }
                beta[i] = g / q;
            }
        } else {
            beta[0] = miss;
        }
    } else if (beta != nullptr && !isMissing(beta[0])) {
        P = hzinner(beta, w, K);
    }

    /* contributions */
    if (top) {
        s[ST_CONTVAR] = s[ST_INCVAR] = area->topVar[entry] = s[ST_VAR];
        s[ST_CONTES] = s[ST_INCES] = area->topEs[entry] = s[ST_ES];
    } else if (additive && haveEntry) {
        const double topVar = area->topVar[entry], topEs = area->topEs[entry];
        if (!isMissing(topVar)) {
            if (!isMissing(s[ST_VARWO])) s[ST_INCVAR] = topVar - s[ST_VARWO];
            // P is the row's share of the top VAR: exposures (1, 0) give 4/18 of 993.02, about
            // 220.67. Rows whose exposures add up to the top row's get shares that add up to its
            // VAR.
            if (!isMissing(P)) s[ST_CONTVAR] = P * topVar;
            if (!isMissing(mu) && !isMissing(s[ST_CONTVAR])) s[ST_CONTES] = mu + (mu - s[ST_CONTVAR]) * e;
        }
        if (!isMissing(topEs) && !isMissing(s[ST_ESWO])) s[ST_INCES] = topEs - s[ST_ESWO];
    }
    if (!isMissing(s[ST_CONTVAR])) {
        const double topBase = haveEntry ? area->topBase[entry] : miss;
        if (!isMissing(topBase) && std::fabs(topBase) > kT2) s[ST_COMPVAR] = s[ST_CONTVAR] / topBase;
        if (!isMissing(base) && std::fabs(base) > kT2) s[ST_MARGVAR] = s[ST_CONTVAR] / base;
    }
    return 0;
}
