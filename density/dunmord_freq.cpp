/*
** The frequency-domain smoothing the kernel density estimate of the
** density extension rests on (dunmord.cpp): the complex and real fast
** Fourier transforms (fastg, densBitReverse), the binned data and its
** transform (zkerset), the kernel fit in the frequency domain (zkerfit),
** the estimate at the requested points (zkermod) and zvsum. Exported by
** the extension and called by its Density.
*/
#include <cmath>
#include <cstring>

#include "density/dunmor.h"
#include "density/dunmord_internal.h"

using namespace dunmord;

namespace {

/*
** The complex transform of n values (element j at re[j * stride], im[j *
** stride]): radix-4 decimation in frequency with at most one radix-2 pass,
** twiddle factors by recurrence; the output is in bit-reversed order.
*/
void fftCore(double* re, double* im, int64_t n, int32_t sign, int64_t stride) {
    if (n < 2) return;
    if (sign < 0)
        for (int64_t j = 0; j < n; ++j) im[j * stride] = -im[j * stride];
    int64_t lastB = 0;
    for (int64_t b = n / 4; b >= 1; b /= 4) {
        lastB = b;
        const double theta = 2.0 * kPi / static_cast<double>(4 * b);
        const double sh = std::sin(theta / 2.0);
        const double alpha = -2.0 * sh * sh;
        const double beta = std::sin(theta);
        double c = 1.0, s = 0.0;
        for (int64_t l = 0; l < b; ++l) {
            /* w = e^(-i theta l) = c - i s, and its square and cube */
            const double w1r = c, w1i = -s;
            const double w2r = w1r * w1r - w1i * w1i, w2i = 2.0 * w1r * w1i;
            const double w3r = w2r * w1r - w2i * w1i, w3i = w2r * w1i + w2i * w1r;
            for (int64_t g = l; g < n; g += 4 * b) {
                const int64_t i0 = g * stride, i1 = (g + b) * stride, i2 = (g + 2 * b) * stride,
                              i3 = (g + 3 * b) * stride;
                const double ar = re[i0] + re[i2], ai = im[i0] + im[i2];
                const double br = re[i1] + re[i3], bi = im[i1] + im[i3];
                const double cr = re[i0] - re[i2], ci = im[i0] - im[i2];
                const double dr = re[i1] - re[i3], di = im[i1] - im[i3];
                re[i0] = ar + br;
                im[i0] = ai + bi;
                const double er = ar - br, ei = ai - bi;
                re[i1] = er * w2r - ei * w2i;
                im[i1] = er * w2i + ei * w2r;
                const double fr = cr + di, fi = ci - dr; /* (x0 - x2) - i (x1 - x3) */
                const double hr = cr - di, hi = ci + dr; /* (x0 - x2) + i (x1 - x3) */
                re[i2] = fr * w1r - fi * w1i;
                im[i2] = fr * w1i + fi * w1r;
                re[i3] = hr * w3r - hi * w3i;
                im[i3] = hr * w3i + hi * w3r;
            }
            const double cn = c + alpha * c - beta * s;
            const double sn = s + alpha * s + beta * c;
            const double norm = 1.5 - (cn * cn + sn * sn) / 2.0;
            c = cn * norm;
            s = sn * norm;
        }
    }
    if (lastB == 2 || n == 2)
        for (int64_t j = 0; j < n; j += 2) {
            const int64_t p = j * stride, q = (j + 1) * stride;
            const double r0 = re[p], i0 = im[p];
            re[p] = r0 + re[q];
            im[p] = i0 + im[q];
            re[q] = r0 - re[q];
            im[q] = i0 - im[q];
        }
    if (sign >= 0) {
        const double f = 1.0 / static_cast<double>(n);
        for (int64_t j = 0; j < n; ++j) {
            re[j * stride] *= f;
            im[j * stride] *= f;
        }
    } else {
        for (int64_t j = 0; j < n; ++j) im[j * stride] = -im[j * stride];
    }
}

void bitReverse(double* re, double* im, int64_t n, int64_t stride) {
    for (int64_t i = 1, j = 0; i < n; ++i) {
        int64_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i * stride], re[j * stride]);
            std::swap(im[i * stride], im[j * stride]);
        }
    }
}

bool powerOfTwo(int64_t G) { return G > 1 && (G & (G - 1)) == 0; }

/* The factors e^(i pi k / m), k = 0, 1, ..., by the transform's recurrence. */
struct Twiddle {
    double c = 1.0, s = 0.0, alpha = 0.0, beta = 0.0;
    explicit Twiddle(int64_t m) {
        const double theta = kPi / static_cast<double>(m);
        const double sh = std::sin(theta / 2.0);
        alpha = -2.0 * sh * sh;
        beta = std::sin(theta);
    }
    void next() {
        const double cn = c + alpha * c - beta * s;
        const double sn = s + alpha * s + beta * c;
        const double norm = 1.5 - (cn * cn + sn * sn) / 2.0;
        c = cn * norm;
        s = sn * norm;
    }
};

/*
** The transform layout of zkerset and zkerfit (G values, m = G/2): the
** terms of frequencies 0 .. m - 1 as (real, imaginary) pairs, except that
** the imaginary place of frequency 0 holds the real term of frequency m.
** Every term is divided by G. The array first holds the G real values,
** which read as m complex pairs are what the half-length transform takes.
*/
void realForward(double* a, int64_t G) {
    const int64_t m = G / 2;
    fftCore(a, a + 1, m, 1, 2);
    bitReverse(a, a + 1, m, 2);
    /* Z_k now holds (1/m) sum z_j e^(-2 pi i jk/m); split into the real sequence's terms */
    const double z0r = a[0], z0i = a[1];
    a[0] = (z0r + z0i) / 2.0;
    a[1] = (z0r - z0i) / 2.0;
    Twiddle t(m);
    for (int64_t k = 1; k <= m / 2; ++k) {
        t.next(); /* e^(i pi k/m); W^k = conj */
        const double zkr = a[2 * k], zki = a[2 * k + 1];
        const double zmr = a[2 * (m - k)], zmi = a[2 * (m - k) + 1];
        /* E = (Zk + conj Zm-k)/2, O = (Zk - conj Zm-k)/(2i) */
        const double er = (zkr + zmr) / 2.0, ei = (zki - zmi) / 2.0;
        const double or_ = (zki + zmi) / 2.0, oi = -(zkr - zmr) / 2.0;
        const double wr = t.c, wi = -t.s;
        const double wor = wr * or_ - wi * oi, woi = wr * oi + wi * or_;
        a[2 * k] = (er + wor) / 2.0;
        a[2 * k + 1] = (ei + woi) / 2.0;
        if (m - k != k) {
            /* X(m-k) = conj(E - W^k O)/2 */
            a[2 * (m - k)] = (er - wor) / 2.0;
            a[2 * (m - k) + 1] = -(ei - woi) / 2.0;
        }
    }
}

/* The inverse of realForward without a factor: y(j) = sum over all G frequencies of a(k) e^(2 pi i jk/G). */
void realInverse(double* a, int64_t G) {
    const int64_t m = G / 2;
    const double x0 = a[0], xm = a[1];
    a[0] = x0 + xm;
    a[1] = x0 - xm;
    Twiddle t(m);
    for (int64_t k = 1; k <= m / 2; ++k) {
        t.next();
        const double xkr = a[2 * k], xki = a[2 * k + 1];
        const double xmr = a[2 * (m - k)], xmi = a[2 * (m - k) + 1];
        /* Z'k = (Xk + conj Xm-k) + i e^(i pi k/m) (Xk - conj Xm-k) */
        const double sr = xkr + xmr, si = xki - xmi;
        const double dr = xkr - xmr, di = xki + xmi;
        const double pr = t.c * dr - t.s * di, pi = t.c * di + t.s * dr;
        a[2 * k] = sr - pi;
        a[2 * k + 1] = si + pr;
        if (m - k != k) {
            /* Z'm-k = (Xm-k + conj Xk) + i e^(i pi (m-k)/m) (Xm-k - conj Xk), e^(i pi (m-k)/m) = -conj e^(i pi k/m) */
            const double s2r = xmr + xkr, s2i = xmi - xki;
            const double d2r = xmr - xkr, d2i = xmi + xki;
            const double cr = -t.c, ci = t.s;
            const double p2r = cr * d2r - ci * d2i, p2i = cr * d2i + ci * d2r;
            a[2 * (m - k)] = s2r - p2i;
            a[2 * (m - k) + 1] = s2i + p2r;
        }
    }
    fftCore(a, a + 1, m, -1, 2);
    bitReverse(a, a + 1, m, 2);
}

}  // namespace

void fastg(double* re, double* im, int64_t n, int32_t sign) { fftCore(re, im, n, sign, 1); }

void densBitReverse(double* re, double* im, int64_t n) { bitReverse(re, im, n, 1); }

extern "C" QOV_EXPORT double zvsum(const double* v, int64_t count) {
    double s = 0.0;
    for (int64_t i = 0; i < count; ++i) s += v[i];
    return s;
}

extern "C" QOV_EXPORT int32_t zkerset(const double* values, const double* weights1, const double* weights2,
                                      int64_t count, double* grid, double* transform, double lo, double hi, int64_t G) {
    if (!powerOfTwo(G) || G < 8) return 1;
    const double delta = (hi - lo) / static_cast<double>(G);
    if (grid != nullptr)
        for (int64_t i = 0; i < G; ++i) grid[i] = lo + static_cast<double>(i) * delta;
    std::memset(transform, 0, static_cast<size_t>(G) * sizeof(double));
    double total = static_cast<double>(count);
    if (weights2 != nullptr) total = zvsum(weights2, count);
    for (int64_t i = 0; i < count; ++i) {
        const double wt = (weights1 != nullptr ? weights1[i] : 1.0) * (weights2 != nullptr ? weights2[i] : 1.0);
        const double t = (values[i] - lo) / delta;
        if (!(t > -1.0) || !(t < static_cast<double>(G) + 1.0)) return 2;
        const int64_t cell = static_cast<int64_t>(t); /* toward zero */
        const double phi = t - std::floor(t);
        if (cell < G - 1) {
            transform[cell] += wt * (1.0 - phi);
            transform[cell + 1] += wt * phi;
        }
    }
    scaleVector(transform, G, 1.0 / (delta * total));
    realForward(transform, G);
    return 0;
}

extern "C" QOV_EXPORT int32_t zkerfit(int32_t kernel, int32_t keepNegatives, double* transform, double* density,
                                      int64_t G, double h, double lo, double hi) {
    const double P = hi - lo;
    if (!(P > 1.491668147e-149)) return 2;
    if (!powerOfTwo(G)) return 1;
    const int64_t m = G / 2;
    std::memset(density, 0, static_cast<size_t>(G) * sizeof(double));
    density[0] = transform[0];
    /* the term of frequency k (1 .. m - 1) at 2k, 2k + 1; frequency m at 1 */
    auto put = [&](int64_t k, double f) {
        if (k == m) {
            density[1] = transform[1] * f;
        } else {
            density[2 * k] = transform[2 * k] * f;
            density[2 * k + 1] = transform[2 * k + 1] * f;
        }
    };
    if (kernel == 1) {
        const double q = kPi * h / P;
        if (!(q > 1.491668147e-149)) return 3;
        const double H = 2.0 * q * q;
        const double kmax = std::sqrt(709.782712893384 / H);
        for (int64_t k = 1; k < m && static_cast<double>(k) <= kmax; ++k)
            put(k, std::exp(-H * static_cast<double>(k) * static_cast<double>(k)));
        put(m, std::exp(-H * static_cast<double>(m) * static_cast<double>(m)));
    } else if (kernel == 2) {
        const double H = 2.0 * kPi * h / P;
        if (!(H > 1.491668147e-149)) return 3;
        if (!(1.110223024625157e-15 * H >= 1.0))
            for (int64_t k = 1; k <= m; ++k) {
                const double u = static_cast<double>(k) * H / 2.0;
                const double r = std::sin(u) / u;
                put(k, r * r);
            }
    } else if (kernel == 3) {
        const double H = 2.0 * kPi * h / P;
        if (!(H > 2.812644285236322e-98)) return 3;
        if (!(3.161013638317053e-08 * H >= 1.0))
            for (int64_t k = 1; k <= m; ++k) {
                const double u = static_cast<double>(k) * H;
                put(k, 3.0 * (std::sin(u) - u * std::cos(u)) / (u * u * u));
            }
    }
    realInverse(density, G);
    /* sign-alternation noise */
    int32_t s = 0;
    for (int64_t j = 0; j < G; ++j) {
        double& y = density[j];
        if (s == 0) {
            if (j == G - 1 || y * density[j + 1] < 0.0 || (j < G - 2 && y * density[j + 2] < 0.0)) {
                y = 0.0;
            } else {
                s = y > 0.0 ? 1 : y < 0.0 ? -1 : 0;
            }
        } else if (y == 0.0) {
            s = 0;
        } else if (j < G - 1 && y * density[j + 1] < 0.0 && static_cast<double>(s) * y < 0.0) {
            y = 0.0;
            s = 0;
        }
    }
    if (!keepNegatives)
        for (int64_t j = 0; j < G; ++j)
            if (density[j] < 0.0) density[j] = 0.0;
    return 0;
}

extern "C" QOV_EXPORT int32_t zkermod(int32_t kernel, const double* x, double* y, int64_t points, double h,
                                      double dataMin, double dataMax, double lower, double upper) {
    if (points < 2) return 0;
    const double delta = x[1] - x[0];
    const bool lowOn = !isMissing(lower) && lower > x[0];
    const bool upOn = !isMissing(upper) && upper < x[points - 1];
    if (!lowOn && !upOn) return 0;
    const double r = kernel == 1 ? 3.0 * h : h;
    const double loR = dataMin - r, hiR = dataMax + r;
    bool doLow = lowOn, doUp = upOn;
    if (lowOn && upOn) {
        if (lower <= loR) {
            doLow = false;
        } else if (upper >= hiR) {
            doUp = false;
        } else if (upper < 2.0 * lower - loR || lower > 2.0 * upper - hiR) {
            return 1;
        }
    }
    auto at = [&](int64_t i) { return i >= 0 && i < points ? y[i] : 0.0; };
    auto add = [&](int64_t i, double v) {
        if (i >= 0 && i < points) y[i] += v;
    };
    auto index = [&](double v) {
        const double t = (v - x[0]) / delta;
        return t < 0.0 ? static_cast<int64_t>(-1) : t > static_cast<double>(points) ? points : static_cast<int64_t>(t);
    };
    if (doLow) {
        int64_t mIdx = 0;
        while (mIdx < points && x[mIdx] < lower) ++mIdx;
        const double phi = mIdx < points ? (x[mIdx] - lower) / delta : 0.0;
        const int64_t t = index(loR);
        if (phi <= 1.110223024625157e-13) {
            for (int64_t j = 0; j <= mIdx - t; ++j) add(mIdx + j, at(mIdx - j));
        } else {
            const int64_t k = phi >= 0.5 ? mIdx - 1 : mIdx;
            const double rho = phi >= 0.5 ? 2.0 * phi - 1.0 : 2.0 * phi;
            for (int64_t j = 0; j <= k - t - 1; ++j) add(mIdx + j, rho * at(k - j - 1) + (1.0 - rho) * at(k - j));
        }
        for (int64_t i = 0; i < mIdx && i < points; ++i) y[i] = 0.0;
    }
    if (doUp) {
        int64_t o = points - 1;
        while (o > 0 && x[o] > upper) --o;
        const double phi = (upper - x[o]) / delta;
        int64_t s = index(hiR);
        if (s < points - 2) ++s;
        if (phi <= 1.110223024625157e-13) {
            for (int64_t j = 0; j <= s - o; ++j) add(o - j, at(o + j));
        } else {
            const int64_t k = phi <= 0.5 ? o : o + 1;
            const double tau = phi <= 0.5 ? 1.0 - 2.0 * phi : 2.0 - 2.0 * phi;
            for (int64_t j = 0; j <= s - k; ++j) add(o - j, tau * at(k + j) + (1.0 - tau) * at(k + j + 1));
        }
        for (int64_t i = o + 1; i < points; ++i) y[i] = 0.0;
    }
    return 0;
}
