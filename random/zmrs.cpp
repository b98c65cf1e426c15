/*
** The random-variate sampler (see zmrs.h): twenty distributions drawn from
** the stream's uniform conversion, set-ups cached in the stream, and the
** buffer fills that the grid's General uses for blocks of variates.
*/
#include "zmrs.h"

#include <cfloat>
#include <cmath>
#include <cstring>

/* Bound on every rejection loop. With a sound uniform source acceptance
** comes within a few tries; a degenerate source (a constant test
** generator) gives the missing value instead of spinning for ever. */
static const int64_t kMaxTries = 100000;

static const double kTwoPi = 6.283185307179586;
static const double kLn4 = 1.3862943611198906;

double zmrsMissing(void) {
    // The exponent bits are all ones and the fraction is not zero, so the value is a NaN. It is
    // built by copying bits because no arithmetic is sure to give this exact pattern.
    const uint64_t bits = 0xFFFFFE0000000000ull;
    double v;
    memcpy(&v, &bits, sizeof v);
    return v;
}

// Compares bits, since a NaN is unequal even to itself and v == zmrsMissing() would be false. A
// NaN with another pattern is not counted as missing.
int32_t zmrsIsMissing(double v) {
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    return bits == 0xFFFFFE0000000000ull;
}

/* One value of the stream's uniform conversion. */
static inline double U(ZmrsSampler* m) { return m->stream.uniform(m->stream.state); }
static inline ZmrsCaches* C(ZmrsSampler* m) { return &m->stream.caches; }

/* ======================================================================
** Helpers
*/
double zln1px(double x) {
    // Above 1/32 in size the plain log is accurate enough. Below it 1.0 + x drops low digits of x:
    // with x = 1e-20 the sum rounds to 1 and the log would be 0, while the series below gives
    // 1e-20.
    if (std::fabs(x) > 0.03125) return std::log(1.0 + x);
    // With u = x / (1 + x/2), log(1 + x) equals 2 atanh(u/2), an odd series starting u + u^3/12.
    // The rational factor stands for the rest of that series, which is why only powers of u2
    // appear in it.
    double u = x / (1.0 + 0.5 * x);
    double u2 = u * u;
    return u + u * u2 * (0.08333333333333427 - 0.0023812878804825234 * u2) /
                   (1.0 - 0.178575454351365 * u2);
}

// Takes the larger exponent out of the sum, so the exp that is evaluated is at most 1. For a =
// 1000, b = 999 the result is 1000 + log(1 + e^-1), although e^1000 itself overflows a double. The
// equal case adds log 2 directly, which also avoids inf - inf when both are infinite.
double zlnSumOfExp(double a, double b) {
    if (a > b) return a + zln1px(std::exp(-(a - b)));
    if (a == b) return a + 0.6931471805599453;
    return b + zln1px(std::exp(a - b));
}

/* ======================================================================
** Continuous distributions
*/
double GetOneVariateUNIFORM(ZmrsSampler* m) { return U(m); }

// Inversion: -log(U) turns a uniform into an exponential of mean 1, so 0.36 gives about 1.0217. It
// takes one uniform per draw.
double GetOneVariateEXPONENTIAL(ZmrsSampler* m) { return -std::log(U(m)); }

/* Polar method; the partner of each pair is held for the next call. */
double GetOneVariateNORMAL(ZmrsSampler* m) {
    ZmrsCaches* c = C(m);
    // The flag is cleared before the value is handed out, so a partner is used once. It belongs to
    // the stream, so LOGNORMAL and T use up or leave behind the same partner as NORMAL, and a call
    // takes either no uniforms or one or more pairs.
    if (c->normal_held) {
        c->normal_held = 0;
        return c->normal_value;
    }
    for (int64_t i = 0; i < kMaxTries; ++i) {
        double x = 2.0 * U(m) - 1.0;
        double y = 2.0 * U(m) - 1.0;
        double s = x * x + y * y;
        // Keeps points inside the unit circle. s = 0 must be refused too, because log(s) / s has
        // no value there. Uniforms 0.75 and 0.5 give x = 0.5, y = 0, s = 0.25 and g of about 3.33,
        // so 1.665 is returned and 0 is held.
        if (s < 1.0 && s > 0.0) {
            double g = std::sqrt(-2.0 * std::log(s) / s);
            c->normal_value = y * g;
            c->normal_held = 1;
            return x * g;
        }
    }
    return zmrsMissing();
}

double GetOneVariateLOGNORMAL(ZmrsSampler* m) {
    double z = GetOneVariateNORMAL(m);
    // The missing value is passed on untouched rather than sent through exp, so that callers still
    // find its exact bit pattern.
    return zmrsIsMissing(z) ? z : std::exp(z);
}

// The ratio of the coordinates of a point spread evenly over a disc is Cauchy. Points outside the
// circle of radius 0.5 are refused, as is y = 0, which would divide by zero. The pair 0.9, 0.9 has
// a squared distance of 0.32 and is refused; 0.75, 0.6 gives 0.25 / 0.1 = 2.5.
double GetOneVariateCAUCHY(ZmrsSampler* m) {
    for (int64_t i = 0; i < kMaxTries; ++i) {
        double x = U(m) - 0.5;
        double y = U(m) - 0.5;
        if (x * x + y * y <= 0.25 && y != 0.0) return x / y;
    }
    return zmrsMissing();
}

double GetOneVariateTRIANGLE(ZmrsSampler* m, double c) {
    // The test is written as a negated range so that a NaN, which fails both comparisons, is
    // refused as well.
    if (!(c >= 0.0 && c <= 1.0)) return zmrsMissing();
    double u = U(m);
    // Inverts the distribution function on [0, 1], whose peak is at c and whose value there is
    // also c. With c = 0.25 and u = 0.16 the left side gives sqrt(0.04) = 0.2. At c = 0 or 1 one
    // of the two sides vanishes and no division is involved.
    return u <= c ? std::sqrt(c * u) : 1.0 - std::sqrt((1.0 - c) * (1.0 - u));
}

// Raises an exponential to 1/shape and scales it. Shape 2, scale 3 and a uniform of 0.36 give 3 *
// sqrt(1.0217), about 3.03.
double GetOneVariateWEIBULL(ZmrsSampler* m, double shape, double scale) {
    if (!(shape > 0.0) || !(scale > 0.0)) return zmrsMissing();
    return scale * std::pow(-std::log(U(m)), 1.0 / shape);
}

/*
** GAMMA: Cheng's logistic rejection for a > 1; for a <= 1 a fractional
** part by a two-piece envelope plus an integer part of m exponentials.
** The set-up is cached under the shape (ERLANG shares it).
*/
double GetOneVariateGAMMA(ZmrsSampler* m, double a) {
    if (std::isnan(a)) return zmrsMissing();
    ZmrsCaches* c = C(m);
    // The set-up is redone when the shape differs from the last one, so callers that alternate
    // shapes pay for it on each call. CHISQUARE, T and NEGBINOMIAL come through here too and
    // replace the cached shape with their own.
    if (a != c->gamma_shape) {
        // The cap keeps the conversion to an integer defined for a huge or infinite shape.
        double mm = a >= 2147483647.0 ? 2147483647.0 : std::floor(a);
        c->gamma_m = (int64_t)mm;
        c->gamma_f = a - mm;
        if (a > 1.0) {
            c->gamma_c = 1.0 / std::sqrt(2.0 * a - 1.0);
            c->gamma_b = a - kLn4;
            c->gamma_d = a + 1.0 / c->gamma_c;
        } else {
            // A whole shape has no fractional part and so no inverse; the draw below reads
            // gamma_finv only when gamma_f is not zero.
            if (c->gamma_f != 0.0) c->gamma_finv = 1.0 / c->gamma_f;
            c->gamma_f1 = c->gamma_f - 1.0;
            // Probability of choosing the piece of the envelope below 0.5; the other piece is the
            // exponential tail above it. For a shape of 0.4 this is 0.5 / (0.2426 + 0.5), about
            // 0.673.
            c->gamma_t = 0.5 / (0.606530659712633 * c->gamma_f + 0.5);
        }
        c->gamma_shape = a;
    }
    if (a > 1.0) {
        for (int64_t i = 0; i < kMaxTries; ++i) {
            double u1 = U(m);
            double u2 = U(m);
            double v = c->gamma_c * std::log(u1 / (1.0 - u1));
            double x = a * std::exp(v);
            // Logistic proposal x = a e^v, accepted by comparing logs. The two uniforms are drawn
            // afresh on each try, so the number used varies from call to call.
            if (c->gamma_b + c->gamma_d * v - x >= std::log(u1 * u1 * u2)) return x;
        }
        return zmrsMissing();
    }
    double frac = 0.0;
    if (c->gamma_f != 0.0) {
        int64_t i = 0;
        for (; i < kMaxTries; ++i) {
            double u1 = U(m);
            double u2 = U(m);
            // Tail piece: x starts at 0.5 and is accepted with probability (2x)^(f - 1). The piece
            // in the else branch gives x up to 0.5 as a power of u2 and is accepted with
            // probability e^-x. Either way a try takes three uniforms.
            if (u1 > c->gamma_t) {
                double x = 0.5 - std::log(u2);
                double u3 = U(m);
                if (u3 <= std::pow(2.0 * x, c->gamma_f1)) { frac = x; break; }
            } else {
                double x = 0.5 * std::pow(u2, c->gamma_finv);
                double u3 = U(m);
                if (u3 <= std::exp(-x)) { frac = x; break; }
            }
        }
        if (i == kMaxTries) return zmrsMissing();
    }
    double prod = 1.0;
    // A product of uniforms needs one log at the end instead of one per exponential. In this
    // branch the shape is at most 1, so gamma_m is 1 for a shape of 1 and 0 for a fraction, where
    // prod stays 1 and adds nothing.
    for (int64_t k = 0; k < c->gamma_m; ++k) prod *= U(m);
    return frac - std::log(prod);
}

// Each int32_t is exact as a double, so ERLANG(3) and GAMMA(3.0) have the same cache key.
double GetOneVariateERLANG(ZmrsSampler* m, int32_t k) { return GetOneVariateGAMMA(m, (double)k); }

// A chi-square with df degrees of freedom is twice a gamma of shape df / 2. Missing is passed on
// before the doubling to keep its bits.
double GetOneVariateCHISQUARE(ZmrsSampler* m, double df) {
    if (!(df > 0.0)) return zmrsMissing();
    double g = GetOneVariateGAMMA(m, df / 2.0);
    return zmrsIsMissing(g) ? g : 2.0 * g;
}

// Divides a normal by the root of a chi-square over its degrees of freedom, where 2g is the
// chi-square. With df = 6 the gamma has shape 3, and g = 3 makes the divisor 1. Both values are
// drawn before either is tested for missing.
double GetOneVariateT(ZmrsSampler* m, double df) {
    if (!(df >= 0.1)) return zmrsMissing();
    double z = GetOneVariateNORMAL(m);
    double g = GetOneVariateGAMMA(m, df / 2.0);
    if (zmrsIsMissing(z) || zmrsIsMissing(g)) return zmrsMissing();
    return z / std::sqrt(2.0 * g / df);
}

/*
** BETA by the parameters: the switching method for a, b < 1, Cheng's BB
** for a, b > 1, Cheng's BC when one is below 1 and the other above, and
** the closed forms when a parameter is 1. Set-ups cached under (a, b).
*/
double GetOneVariateBETA(ZmrsSampler* m, double a, double b) {
    if (!(a > 0.0) || !(b > 0.0)) return zmrsMissing();
    ZmrsCaches* c = C(m);
    double* q = c->beta_setup;
    // The slots of beta_setup mean different things in each branch below. That works because the
    // branch depends on a and b alone, so an unchanged pair finds the layout its own branch wrote.
    // A new branch must fill its slots whenever fresh is set.
    bool fresh = !(a == c->beta_a && b == c->beta_b);
    c->beta_a = a;
    c->beta_b = b;
    if (a < 1.0 && b < 1.0) {
        if (fresh) {
            // The interval is split at t, and p is the chance of proposing from the part below it.
            // For a = b = 0.5 both are 0.5.
            double t = 1.0 / (1.0 + std::sqrt(b * (1.0 - b) / (a * (1.0 - a))));
            q[0] = t;
            q[1] = b * t / (b * t + a * (1.0 - t));
        }
        double t = q[0], p = q[1];
        for (int64_t i = 0; i < kMaxTries; ++i) {
            double u = U(m);
            double e = -std::log(U(m));
            double x, v, w;
            if (u <= p) {
                x = t * std::pow(u / p, 1.0 / a);
                // Quick acceptance that saves a log. Since log(v) <= v - 1, passing this bound
                // implies passing the exact test at the end of the loop; v - 1 equals (t - x) / (1
                // - t) here. The upper part uses the same idea with its own v.
                if (e >= (1.0 - b) * (t - x) / (1.0 - t)) return x;
                v = (1.0 - x) / (1.0 - t);
                w = 1.0 - b;
            } else {
                x = 1.0 - (1.0 - t) * std::pow((1.0 - u) / (1.0 - p), 1.0 / b);
                v = x / t;
                if (e >= (v - 1.0) * (1.0 - a)) return x;
                w = 1.0 - a;
            }
            if (e >= w * std::log(v)) return x;
        }
        return zmrsMissing();
    }
    if (a > 1.0 && b > 1.0) {
        if (fresh) {
            // The method works on the smaller and larger parameter, and the return below turns the
            // result round to suit the caller's order. For (2, 3): alpha = 5, beta = sqrt(3 / 7),
            // about 0.655, and the last slot about 3.53.
            double mn = a < b ? a : b, mx = a < b ? b : a;
            double alpha = a + b;
            double beta = std::sqrt((alpha - 2.0) / (2.0 * mn * mx - alpha));
            q[0] = mn;
            q[1] = mx;
            q[2] = alpha;
            q[3] = beta;
            q[4] = mn + 1.0 / beta;
        }
        double mn = q[0], mx = q[1], alpha = q[2], beta = q[3], gamma = q[4];
        for (int64_t i = 0; i < kMaxTries; ++i) {
            double u1 = U(m);
            double u2 = U(m);
            double v = beta * std::log(u1 / (1.0 - u1));
            double w = mn * std::exp(v);
            double z = u1 * u1 * u2;
            double r = gamma * v - 1.38629436;
            double s = mn + r - w;
            // A cheap test without logs comes first; log(z) and the full comparison are worked out
            // only when it fails.
            bool ok = s + 2.60943791 > 5.0 * z;
            if (!ok) {
                double lz = std::log(z);
                ok = s >= lz || r + alpha * std::log(alpha / (mx + w)) >= lz;
            }
            // w goes with the smaller parameter. When a is the larger one, the complement mx / (mx
            // + w) is the variate wanted.
            if (ok) return a <= b ? w / (mx + w) : mx / (mx + w);
        }
        return zmrsMissing();
    }
    if ((a < 1.0 && b > 1.0) || (b < 1.0 && a > 1.0)) {
        if (fresh) {
            double A = a > b ? a : b, B = a > b ? b : a;
            double alpha = a + b, beta = 1.0 / B, delta = 1.0 + A - B;
            q[0] = A;
            q[1] = B;
            q[2] = alpha;
            q[3] = beta;
            q[4] = delta;
            q[5] = delta * (0.0138888889 + 0.0416666667 * B) / (A * beta - 0.777777778);
            // This is log(DBL_MAX) - log(A), the largest v for which A * exp(v) does not overflow.
            q[6] = 0.25 + (0.5 + 0.25 / delta) * B;
            q[7] = 709.782712893384 - std::log(A);
        }
        double A = q[0], B = q[1], alpha = q[2], beta = q[3], k1 = q[5], k2 = q[6], L = q[7];
        for (int64_t i = 0; i < kMaxTries; ++i) {
            double u1 = U(m);
            double u2 = U(m);
            double z;
            bool direct = false;
            // Sorts tries by cheap tests on the uniforms: some are refused at once by k1 or k2,
            // and z <= 0.25 in the upper half is accepted without the log test. What is left goes
            // to the full comparison.
            if (u1 < 0.5) {
                double y = u1 * u2;
                z = u1 * y;
                if (0.25 * u2 + z - y >= k1) continue;
            } else {
                z = u1 * u1 * u2;
                if (z <= 0.25) direct = true;
                else if (z >= k2) continue;
            }
            double v = beta * std::log(u1 / (1.0 - u1));
            double w, qq;
            // A small B makes beta large: with B = 0.001 and u1 = 0.9, v is about 2197 and exp(v)
            // would overflow. w is pinned at DBL_MAX instead, the tiny term keeps qq above zero
            // for its log, and the returns below map the pinned w to exactly 1 or 0.
            if (v > L) {
                w = DBL_MAX;
                qq = alpha / (B + w) + 2.225073858507202e-308;
            } else {
                w = A * std::exp(v);
                qq = alpha / (B + w);
            }
            if (direct || alpha * (std::log(qq) + v) - 1.38629436 >= std::log(z)) {
                if (a > b) return w == DBL_MAX ? 1.0 : w / (B + w);
                return w == DBL_MAX ? 0.0 : B / (B + w);
            }
        }
        return zmrsMissing();
    }
    if (a == 1.0 && b == 1.0) return U(m);
    // With b = 1 the distribution function is x^a, so U^(1/a) inverts it: a = 2 gives sqrt(U). The
    // case a = 1 is its mirror image, 1 - U^(1/b).
    if (b == 1.0) {
        if (fresh) q[0] = 1.0 / a;
        return std::pow(U(m), q[0]);
    }
    if (a == 1.0) {
        if (fresh) q[0] = 1.0 / b;
        return 1.0 - std::pow(U(m), q[0]);
    }
    return zmrsMissing();
}

double GetOneVariateF(ZmrsSampler* m, double d1, double d2) {
    if (!(d1 > 0.0) || !(d2 > 0.0)) return zmrsMissing();
    double x = GetOneVariateBETA(m, d1 / 2.0, d2 / 2.0);
    if (zmrsIsMissing(x)) return x;
    if (x == 1.0) return 0.0;
    // x / (1 - x) is the ratio of the two gammas behind the beta, rescaled by the degrees of
    // freedom. With d1 = 5, d2 = 10 and x = 1/3 the value is 1.
    return (d2 * x) / (d1 * (1.0 - x));
}

/* ======================================================================
** Discrete distributions
*/
double GetOneVariateBERNOULLI(ZmrsSampler* m, double p) {
    if (!(p >= 0.0 && p <= 1.0)) return zmrsMissing();
    // The comparison includes equality, so for p = 0.3 a uniform of exactly 0.3 counts as a
    // success.
    return U(m) <= p ? 1.0 : 0.0;
}

// Counts trials up to and including the first success, so the smallest result is 1. p = 1 is
// answered without drawing.
double GetOneVariateGEOMETRIC(ZmrsSampler* m, double p) {
    if (std::isnan(p)) return zmrsMissing();
    if (p == 1.0) return 1.0;
    // Counting trials for such a small p would take over a thousand uniforms on average, so one
    // uniform is inverted instead. zln1px keeps log(1 - p) accurate. For p = 0.0005 and a uniform
    // of 0.5, 0.693147 / 0.000500125 is about 1385.9, giving 1386.
    if (p < 0.001) return std::ceil(std::log(U(m)) / zln1px(-p));
    for (int64_t k = 1; k <= kMaxTries; ++k)
        if (U(m) <= p) return (double)k;
    return zmrsMissing();
}

// Walks the running sum until it reaches u and returns a position counted from 1. For {0.2, 0.3,
// 0.5}, u = 0.5 gives 2 and 0.51 gives 3. If the entries sum to less than u, the leftover
// probability goes to n + 1. An empty table gives 1 with no draw, before the pointer is looked at.
double GetOneVariateTABLE(ZmrsSampler* m, int64_t n, const double* probabilities) {
    if (n <= 0) return 1.0;
    if (probabilities == nullptr) return zmrsMissing();
    double u = U(m);
    double sum = 0.0;
    for (int64_t k = 0; k < n; ++k) {
        sum += probabilities[k];
        if (sum >= u) return (double)(k + 1);
    }
    return (double)(n + 1);
}

double GetOneVariateHYPERGEOMETRIC(ZmrsSampler* m, int64_t N, int64_t K, int64_t n) {
    if (!(N > 0 && N >= K && N >= n)) return zmrsMissing();
    int64_t R = K, M = N, hits = 0;
    // Draws without replacement: M is what remains in the population and R what remains of the K
    // marked items. N >= n keeps M at 1 or more inside the loop. It uses one uniform per item
    // drawn.
    for (int64_t i = 0; i < n; ++i, --M) {
        if (U(m) <= (double)R / (double)M) {
            ++hits;
            --R;
        }
    }
    return (double)hits;
}

/* Inversion from 0 with mean mu and starting probability q0. */
static double zmrsPoissonInvert(ZmrsSampler* m, double mu, double q0, double cutoff) {
    double u = U(m);
    double j = 0.0, q = q0, F = q0;
    // The two extra conditions end the search when rounding keeps F from reaching u: either F is
    // as good as 1 or the next terms are too small to matter. With mu = 0.5 and u = 0.8, F goes
    // from 0.607 to 0.910 and the result is 1.
    while (u > F && F <= cutoff && q >= 1.110223024625157e-16) {
        j += 1.0;
        q = q * mu / j;
        F += q;
    }
    return j;
}

double GetOneVariatePOISSON(ZmrsSampler* m, double lambda) {
    if (std::isnan(lambda)) return zmrsMissing();
    ZmrsCaches* c = C(m);
    if (lambda != c->pois_mean) {
        c->pois_mean = lambda;
        if (lambda >= 85.0) {
            c->pois_method = 2;
        } else {
            c->pois_cutoff = 0.9999999999999999;
            double mm = std::floor(lambda);
            c->pois_m = mm;
            c->pois_emml = std::exp(mm - lambda);
            c->pois_emlam = std::exp(-lambda);
            // Builds the probability of the value mm, and of all values up to it, for a Poisson of
            // mean mm. For mm = 3 these are about 0.224 and 0.647. The search can then start near
            // the middle of the distribution instead of at 0.
            double q = std::exp(-mm), F = q;
            for (double i = 1.0; i <= mm; i += 1.0) {
                q *= mm / i;
                F += q;
            }
            c->pois_Pm = q;
            c->pois_Fm = F;
            // Method 1 starts at the whole part of the mean; method 0 inverts from 0 and serves
            // means below 8 that are not whole.
            c->pois_method = (lambda >= 8.0 || lambda == mm) ? 1 : 0;
        }
    }
    if (c->pois_method == 2) {
        // Large means use a rounded normal with the mean and variance of the Poisson. It takes two
        // uniforms on each call and leaves the partner held by NORMAL alone. Values below zero are
        // raised to 0.
        double u1 = U(m);
        double u2 = U(m);
        double k = std::floor(0.5 + lambda + std::sqrt(-2.0 * lambda * std::log(u1)) *
                                                 std::cos(kTwoPi * u2));
        return k < 0.0 ? 0.0 : k;
    }
    if (c->pois_method == 0) return zmrsPoissonInvert(m, lambda, c->pois_emlam, c->pois_cutoff);
    double mm = c->pois_m;
    double u = U(m);
    double k = mm, q = c->pois_Pm, F = c->pois_Fm;
    if (u <= F) {
        // F - q is the probability of k - 1 or less, so the walk goes down while u still lies
        // within it. For a mean of 3 and u just below 4e^-3, it steps from 3 to 2 to 1.
        while (k > 0.0 && u <= F - q) {
            F -= q;
            q = q * k / mm;
            k -= 1.0;
        }
    } else {
        do {
            k += 1.0;
            q = q * mm / k;
            F += q;
        } while (!(u <= F || F >= c->pois_cutoff || q <= 1.110223024625157e-16));
    }
    // A Poisson of mean 20.5 is the sum of independent ones of means 20 and 0.5. The fractional
    // part takes a second uniform, starting from e^-(lambda - mm).
    if (lambda == mm) return k;
    return k + zmrsPoissonInvert(m, lambda - mm, c->pois_emml, c->pois_cutoff);
}

double GetOneVariateNEGBINOMIAL(ZmrsSampler* m, double p, double r) {
    if (!(p > 0.0 && p <= 1.0) || !(r > 0.0)) return zmrsMissing();
    if (p == 1.0) return 0.0;
    double g = GetOneVariateGAMMA(m, r);
    if (zmrsIsMissing(g)) return g;
    // A Poisson whose mean is itself a gamma variate is negative binomial. For p = 0.4, r = 3 the
    // average is 3 * 0.6 / 0.4 = 4.5, and r need not be whole. The mean changes from draw to draw,
    // so the Poisson set-up is normally redone each time.
    return GetOneVariatePOISSON(m, g * (1.0 - p) / p);
}

double GetOneVariateBINOMIAL(ZmrsSampler* m, int64_t n, double p) {
    if (std::isnan(p)) return zmrsMissing();
    ZmrsCaches* c = C(m);
    double dn = (double)n;
    bool fresh = !(p == c->binom_p && n == c->binom_n);
    // The normal approximation needs many trials and a fair number of both outcomes expected. The
    // choice depends only on n and p, the cache key, so each branch finds its own fields filled
    // when fresh is false.
    if (n > 300 && dn * p > 5.0 && dn * (1.0 - p) > 5.0) {
        if (fresh) {
            c->binom_np = dn * p;
            c->binom_sigma = std::sqrt(dn * p * (1.0 - p));
            c->binom_p = p;
            c->binom_n = n;
        }
        for (int64_t i = 0; i < kMaxTries; ++i) {
            double u1 = U(m);
            double u2 = U(m);
            double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
            double k = std::trunc(0.5 + c->binom_np + c->binom_sigma * z);
            // A rounded normal can fall outside 0..n; such a value is drawn again rather than
            // clamped, so no extra weight collects at the ends.
            if (k >= 0.0 && k <= dn) return k;
        }
        return zmrsMissing();
    }
    // Works with the rarer outcome so that the search from 0 is short; for p above 0.5 the count
    // is turned back into dn - k at the end. p = 1 gives s = 0, a starting probability of 1, k = 0
    // and so the result n.
    double s = p <= 0.5 ? p : 1.0 - p;
    if (fresh) {
        c->binom_p0 = std::exp(dn * std::log(1.0 - s));
        c->binom_r = s / (1.0 - s);
        c->binom_n1r = (dn + 1.0) * c->binom_r;
        c->binom_p = p;
        c->binom_n = n;
    }
    if (c->binom_p0 < 2.2250738585072018e-307) {
        c->binom_underflow = 1;
        return zmrsMissing();
    }
    double u = U(m);
    double F = c->binom_p0, q = c->binom_p0, k = 0.0;
    while (u > F && F <= 0.9999999999999999 && q >= 2.2250738585072018e-307) {
        k += 1.0;
        // Gets each probability from the one before. For n = 2, p = 0.5 the start is 0.25, binom_r
        // is 1 and binom_n1r is 3; u = 0.5 moves to k = 1 with q = 0.25 * (3 - 1) = 0.5 and F =
        // 0.75, and stops there.
        q = q * (c->binom_n1r / k - c->binom_r);
        F += q;
    }
    return p <= 0.5 ? k : dn - k;
}

/* ======================================================================
** Buffer fills: each value is what the single draw would give there.
*/
#define ZMRS_FILL(DIST, PARAMS, ARGS)                                    \
    int32_t FillTheBuffer##DIST PARAMS {                                 \
        if (m == nullptr) return 1;                                      \
        double* out = m->stream.buffer;                                  \
        int64_t n = m->stream.buffer_count;                              \
        if (out == nullptr || n < 1) return 1;                           \
        for (int64_t i = 0; i < n; ++i) out[i] = GetOneVariate##DIST ARGS; \
        return 0;                                                        \
    }

// The macro body declares out and n itself, so a distribution's own parameters need other names,
// as with n_ here and d in HYPERGEOMETRIC. A missing value is stored like any other and the fill
// still returns 0.
ZMRS_FILL(BERNOULLI, (ZmrsSampler* m, double p), (m, p))
ZMRS_FILL(BETA, (ZmrsSampler* m, double a, double b), (m, a, b))
ZMRS_FILL(BINOMIAL, (ZmrsSampler* m, int64_t n_, double p), (m, n_, p))
ZMRS_FILL(CAUCHY, (ZmrsSampler* m), (m))
ZMRS_FILL(CHISQUARE, (ZmrsSampler* m, double df), (m, df))
ZMRS_FILL(ERLANG, (ZmrsSampler* m, int32_t k), (m, k))
ZMRS_FILL(EXPONENTIAL, (ZmrsSampler* m), (m))
ZMRS_FILL(F, (ZmrsSampler* m, double d1, double d2), (m, d1, d2))
ZMRS_FILL(GAMMA, (ZmrsSampler* m, double a), (m, a))
ZMRS_FILL(GEOMETRIC, (ZmrsSampler* m, double p), (m, p))
ZMRS_FILL(HYPERGEOMETRIC, (ZmrsSampler* m, int64_t N, int64_t K, int64_t d), (m, N, K, d))
ZMRS_FILL(LOGNORMAL, (ZmrsSampler* m), (m))
ZMRS_FILL(NEGBINOMIAL, (ZmrsSampler* m, double p, double r), (m, p, r))
ZMRS_FILL(NORMAL, (ZmrsSampler* m), (m))
ZMRS_FILL(POISSON, (ZmrsSampler* m, double mean), (m, mean))
ZMRS_FILL(TABLE, (ZmrsSampler* m, int64_t k, const double* pr), (m, k, pr))
ZMRS_FILL(T, (ZmrsSampler* m, double df), (m, df))
ZMRS_FILL(TRIANGLE, (ZmrsSampler* m, double c), (m, c))
ZMRS_FILL(UNIFORM, (ZmrsSampler* m), (m))
ZMRS_FILL(WEIBULL, (ZmrsSampler* m, double shape, double scale), (m, shape, scale))

/* ======================================================================
** Set-up and state
*/
int32_t zmrsrnd(ZmrsSampler* m) {
    if (m == nullptr) return 1;
    ZrandStream* s = &m->stream;
    // These pointers aim into the sampler itself, so a set-up sampler cannot be copied or moved as
    // raw bytes: the copy would go on using the old one's state.
    s->descriptor = &s->own_descriptor;
    s->state = s->state_area;
    s->state_alias1 = s->state_area;
    s->state_alias2 = s->state_area;
    zrand_init(s);
    // The entries are filled by position and must follow the member order of ZmrsTable. Swapping
    // two with the same signature, such as CHISQUARE and T, would compile without complaint. The
    // fill table below has the same constraint.
    m->one = ZmrsOneTable{
        GetOneVariateBERNOULLI, GetOneVariateBETA,        GetOneVariateBINOMIAL,
        GetOneVariateCAUCHY,    GetOneVariateCHISQUARE,   GetOneVariateERLANG,
        GetOneVariateEXPONENTIAL, GetOneVariateF,         GetOneVariateGAMMA,
        GetOneVariateGEOMETRIC, GetOneVariateHYPERGEOMETRIC, GetOneVariateLOGNORMAL,
        GetOneVariateNEGBINOMIAL, GetOneVariateNORMAL,    GetOneVariatePOISSON,
        GetOneVariateTABLE,     GetOneVariateT,           GetOneVariateTRIANGLE,
        GetOneVariateUNIFORM,   GetOneVariateWEIBULL};
    m->fill = ZmrsFillTable{
        FillTheBufferBERNOULLI, FillTheBufferBETA,        FillTheBufferBINOMIAL,
        FillTheBufferCAUCHY,    FillTheBufferCHISQUARE,   FillTheBufferERLANG,
        FillTheBufferEXPONENTIAL, FillTheBufferF,         FillTheBufferGAMMA,
        FillTheBufferGEOMETRIC, FillTheBufferHYPERGEOMETRIC, FillTheBufferLOGNORMAL,
        FillTheBufferNEGBINOMIAL, FillTheBufferNORMAL,    FillTheBufferPOISSON,
        FillTheBufferTABLE,     FillTheBufferT,           FillTheBufferTRIANGLE,
        FillTheBufferUNIFORM,   FillTheBufferWEIBULL};
    // Readiness comes from the stream's own flag; both tables are filled whichever way it stands.
    return s->ready ? 0 : 1;
}

int32_t zmrsetp(void) { return 0; }

QovStatus zmrsReset32(uint64_t seed, ZmrsSampler* m) {
    if (m == nullptr) return QOV_S_NOMEM;
    m->stream.seed = seed;
    // A double holds whole numbers exactly up to 2^53, so a larger seed may be rounded here while
    // the seed field keeps all its bits. Both are written before the rewind is called.
    m->stream.seed_request = (double)seed;
    return zrand_rewind(&m->stream);
}

// dst must already be set up, since its pointers, tables and buffer are left alone. The caches are
// not copied either, so a normal partner held in src stays there and the next NORMAL draws of the
// two can differ. A null on either side does nothing.
void zmrsCloneState32(const ZmrsSampler* src, ZmrsSampler* dst) {
    if (src == nullptr || dst == nullptr) return;
    dst->stream.seed_request = src->stream.seed_request;
    dst->stream.stream_request = src->stream.stream_request;
    dst->stream.seed = src->stream.seed;
    dst->stream.stream_number = src->stream.stream_number;
    memcpy(dst->stream.state_area, src->stream.state_area, 2504);
}
