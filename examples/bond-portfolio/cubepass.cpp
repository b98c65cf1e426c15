/*
** One plain pass over a bond cube's files beside the QUERY step's tables.
** Reads the Captain's price file (its header, then each pricing thread's
** section), its market states (the FX spots of every state) and its level
** keys (each position's InstType and Currency), and answers, in one pass
** over the prices, the four statistics queries of the scaled example
** (portfolio, by type, by currency, by type and currency): the P/L of every
** state per group, then VaR and ES at the table's alpha. Every value in EUR
** is checked against the method's own value at its state's spot. Prints,
** per row of the QUERY step's table, both answers and whether their bits
** are equal, else their relative difference.
**
**   cube_pass_bench PREFIX THREADS STATTABLE [CLASSVARS]
**   PREFIX: the slice files' common part (cube/files_C000000_<run>_);
**   THREADS: the PRICE step's pricing threads; STATTABLE: the exported
**   statistics table; CLASSVARS: the cube's class variables and widths in
**   CROSSCLASSVARS order (InstType:32,InstID:32,Currency:3).
** The example's shape: one horizon, two values (VALUE in EUR, then the
** method's value), no mark-to-market values, the spots USDEUR and GBPEUR
** as the last two risk factors of the states.
*/
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kValues = 2;

struct File {
    int fd = -1;
    int64_t size = 0;
};

bool openFile(const std::string& path, File* f) {
    f->fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    if (f->fd < 0 || ::fstat(f->fd, &st) != 0) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    f->size = st.st_size;
    return true;
}

bool readAt(const File& f, int64_t at, void* out, size_t bytes) {
    char* p = static_cast<char*>(out);
    while (bytes > 0) {
        const ssize_t got = ::pread(f.fd, p, bytes, at);
        if (got <= 0) return false;
        p += got;
        at += got;
        bytes -= static_cast<size_t>(got);
    }
    return true;
}

std::string trimmed(const char* s, size_t n) {
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
    return std::string(s, n);
}

/* One class variable of the level keys: each position's level and the levels' values. */
struct ClassVar {
    std::string name;
    int32_t width = 0;
    std::vector<int32_t> level;
    std::vector<std::string> values;
};

/* The level keys' first table and the values of every variable; false with a message when the file does not hold them. */
bool readLevels(const File& f, int32_t positions, std::vector<ClassVar>* vars) {
    int32_t r[2] = {0, 0};
    const int64_t K = static_cast<int64_t>(vars->size());
    if (!readAt(f, 0, r, 8) || r[0] != positions || r[1] < 0) {
        std::fprintf(stderr, "the level keys do not hold %d positions\n", positions);
        return false;
    }
    int64_t at = 8;
    for (auto& v : *vars) {
        v.level.resize(static_cast<size_t>(positions));
        if (!readAt(f, at, v.level.data(), 4 * static_cast<size_t>(positions))) return false;
        at += 4 * int64_t{positions};
    }
    at = (8 + 4 * K * (int64_t{r[0]} + r[1]) + 7) / 8 * 8 + 8;
    for (auto& v : *vars) {
        int32_t n[2] = {0, 0};
        if (!readAt(f, at, n, 8) || n[0] != n[1] || n[0] <= 0 || at + 8 + int64_t{n[0]} * v.width > f.size) {
            std::fprintf(stderr, "the level keys' values of %s cannot be read\n", v.name.c_str());
            return false;
        }
        std::vector<char> text(static_cast<size_t>(n[0]) * static_cast<size_t>(v.width));
        if (!readAt(f, at + 8, text.data(), text.size())) return false;
        for (int32_t k = 0; k < n[0]; ++k)
            v.values.push_back(trimmed(text.data() + static_cast<size_t>(k) * v.width, v.width));
        at += 8 + (int64_t{n[0]} * v.width + 7) / 8 * 8;
        for (int32_t l : v.level)
            if (l < 0 || l >= n[0]) {
                std::fprintf(stderr, "a level of %s is outside its %d values\n", v.name.c_str(), n[0]);
                return false;
            }
    }
    return true;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string f; std::getline(ss, f, sep);) out.push_back(f);
    return out;
}

/* VaR and ES at alpha of the n values at x: the quantile between order statistics floor(n a) and floor(n a) + 1,
   and the mean of the lower tail below it (the lower neighbour included when it has weight), added lowest first. */
void tail(std::vector<double> x, double alpha, double* var, double* es) {
    const int64_t count = static_cast<int64_t>(x.size());
    const double n = static_cast<double>(count);
    const double np = n * alpha;
    const double eps = std::min(1e-06, n * 1.110223024625157e-13);
    const double f = std::floor(np + eps);
    double g = np - f;
    if (g <= eps) g = 0;
    const auto lo = static_cast<int64_t>(std::max(std::min(f, n) - 1, 0.0));
    std::nth_element(x.begin(), x.begin() + lo, x.end());
    const double a = x[static_cast<size_t>(lo)];
    const double b = lo + 1 < count && f + 1 <= n ? *std::min_element(x.begin() + lo + 1, x.end()) : a;
    *var = a == b ? a : (1 - g) * a + g * b;
    const int64_t t = lo + (g != 0 ? 1 : 0);
    double s = 0.0;
    std::sort(x.begin(), x.begin() + t);
    for (int64_t k = 0; k < t; ++k) s += x[static_cast<size_t>(k)];
    *es = t > 0 ? s / static_cast<double>(t) : a;
}

uint64_t bits(double x) {
    uint64_t u = 0;
    std::memcpy(&u, &x, 8);
    return u;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: cube_pass_bench PREFIX THREADS STATTABLE [CLASSVARS]\n");
        return 2;
    }
    const std::string prefix = argv[1];
    const int32_t T = std::atoi(argv[2]);
    std::vector<ClassVar> vars;
    for (const std::string& c : split(argc > 4 ? argv[4] : "InstType:32,InstID:32,Currency:3", ',')) {
        const auto nw = split(c, ':');
        if (nw.size() != 2 || std::atoi(nw[1].c_str()) <= 0) {
            std::fprintf(stderr, "a class variable is NAME:WIDTH, not %s\n", c.c_str());
            return 2;
        }
        vars.push_back({nw[0], std::atoi(nw[1].c_str()), {}, {}});
    }
    int typeVar = -1, curVar = -1;
    for (size_t j = 0; j < vars.size(); ++j) {
        if (vars[j].name == "InstType") typeVar = static_cast<int>(j);
        if (vars[j].name == "Currency") curVar = static_cast<int>(j);
    }
    File price, states, levels;
    if (T <= 0 || typeVar < 0 || curVar < 0) {
        std::fprintf(stderr, "THREADS must be positive and the class variables name InstType and Currency\n");
        return 2;
    }
    if (!openFile(prefix + "price", &price) || !openFile(prefix + "mktsts", &states) ||
        !openFile(prefix + "levmap", &levels))
        return 1;

    /* the price file's header and the run's shape */
    int32_t head[2] = {0, 0};
    if (!readAt(price, 0, head, 8) || head[0] <= 0 || head[0] != head[1]) {
        std::fprintf(stderr, "the price file's header holds no positions\n");
        return 1;
    }
    const int64_t N = head[0], c = (N + 7) / 8 * 8, start = 8 + 2 * c;
    int32_t sh[2] = {0, 0};
    if (!readAt(states, 0, sh, 8) || sh[0] < 4 || sh[1] < 2 || states.size != 16 + 8 * int64_t{sh[0]} * sh[1]) {
        std::fprintf(stderr, "the market states' header does not fit the file\n");
        return 1;
    }
    const int32_t W = sh[0], S = sh[1] - 1;
    std::vector<int64_t> count(static_cast<size_t>(T)), length(static_cast<size_t>(T));
    int64_t total = 0;
    for (int32_t i = 0; i < T; ++i) {
        count[static_cast<size_t>(i)] = S / T + (i < S % T ? 1 : 0);
        length[static_cast<size_t>(i)] = (count[static_cast<size_t>(i)] + 1 + (i == T - 1 ? 1 : 0)) * kValues;
        total += length[static_cast<size_t>(i)];
    }
    if (price.size != start + 8 * N * total) {
        std::fprintf(stderr, "the price file has %lld bytes where %lld positions, %d states and %d threads give %lld\n",
                     static_cast<long long>(price.size), static_cast<long long>(N), S, T,
                     static_cast<long long>(start + 8 * N * total));
        return 1;
    }
    std::vector<unsigned char> noBase(static_cast<size_t>(N));
    if (!readAt(price, 8, noBase.data(), noBase.size())) return 1;

    /* every state's spots: EUR per USD and per GBP, the last two risk factors */
    std::vector<double> market(static_cast<size_t>(W) * static_cast<size_t>(S + 1));
    if (!readAt(states, 16, market.data(), 8 * market.size())) return 1;
    auto spot = [&](int32_t state, int cur) {
        return cur == 0 ? 1.0 : market[static_cast<size_t>(state) * W + W - 3 + cur];
    };
    if (!readLevels(levels, static_cast<int32_t>(N), &vars)) return 1;
    const ClassVar& type = vars[static_cast<size_t>(typeVar)];
    const ClassVar& cur = vars[static_cast<size_t>(curVar)];
    std::vector<int> curOf(cur.values.size(), -1);
    for (size_t k = 0; k < cur.values.size(); ++k)
        curOf[k] = cur.values[k] == "EUR" ? 0 : cur.values[k] == "USD" ? 1 : cur.values[k] == "GBP" ? 2 : -1;

    /* the groups: the portfolio, each type, each currency, each type and currency */
    const int64_t nt = static_cast<int64_t>(type.values.size()), nc = static_cast<int64_t>(cur.values.size());
    const int64_t G = 1 + nt + nc + nt * nc;
    std::vector<std::string> gType(static_cast<size_t>(G), "+"), gCur(static_cast<size_t>(G), "+");
    for (int64_t a = 0; a < nt; ++a) gType[static_cast<size_t>(1 + a)] = type.values[static_cast<size_t>(a)];
    for (int64_t b = 0; b < nc; ++b) gCur[static_cast<size_t>(1 + nt + b)] = cur.values[static_cast<size_t>(b)];
    for (int64_t a = 0; a < nt; ++a)
        for (int64_t b = 0; b < nc; ++b) {
            gType[static_cast<size_t>(1 + nt + nc + a * nc + b)] = type.values[static_cast<size_t>(a)];
            gCur[static_cast<size_t>(1 + nt + nc + a * nc + b)] = cur.values[static_cast<size_t>(b)];
        }

    /* the base case of every position, on the last thread's rows */
    const int64_t lastAt = start + 8 * N * (total - length[static_cast<size_t>(T - 1)]);
    std::vector<double> base(static_cast<size_t>(N) * kValues);
    int64_t fxOff = 0;
    for (int64_t p = 0; p < N; ++p) {
        const int64_t at =
            lastAt + 8 * (p * length[static_cast<size_t>(T - 1)] + count[static_cast<size_t>(T - 1)] * kValues);
        if (!readAt(price, at, &base[static_cast<size_t>(p) * kValues], 8 * kValues)) return 1;
    }

    /* one pass over the threads' sections: per state and group the values summed in position order */
    std::vector<double> pl(static_cast<size_t>(G) * static_cast<size_t>(S), 0.0);
    std::vector<double> row;
    int64_t at = start, first = 0, priced = 0;
    for (int32_t i = 0; i < T; ++i) {
        const int64_t L = length[static_cast<size_t>(i)], k0 = count[static_cast<size_t>(i)];
        row.resize(static_cast<size_t>(L));
        for (int64_t p = 0; p < N; ++p, at += 8 * L) {
            if (!readAt(price, at, row.data(), 8 * row.size())) {
                std::fprintf(stderr, "the price file cannot be read at %lld\n", static_cast<long long>(at));
                return 1;
            }
            if (noBase[static_cast<size_t>(p)] != 0) continue;
            const int ty = type.level[static_cast<size_t>(p)], cu = cur.level[static_cast<size_t>(p)];
            const int64_t gs[4] = {0, 1 + ty, 1 + nt + cu, 1 + nt + nc + ty * nc + cu};
            for (int64_t k = 0; k < k0; ++k) {
                const double v = row[static_cast<size_t>(k * kValues)];
                const int64_t s = first + k;
                if (curOf[static_cast<size_t>(cu)] >= 0 &&
                    bits(row[static_cast<size_t>(k * kValues + 1)] *
                         spot(static_cast<int32_t>(s + 1), curOf[static_cast<size_t>(cu)])) != bits(v))
                    ++fxOff;
                for (int64_t g : gs) pl[static_cast<size_t>(g * S + s)] += v;
                ++priced;
            }
        }
        first += k0;
    }
    /* each group's P/L: its value in the state less its base-case value, both summed in position order */
    std::vector<double> bs(static_cast<size_t>(G), 0.0);
    for (int64_t p = 0; p < N; ++p) {
        if (noBase[static_cast<size_t>(p)] != 0) continue;
        const int ty = type.level[static_cast<size_t>(p)], cu = cur.level[static_cast<size_t>(p)];
        const int64_t gs[4] = {0, 1 + ty, 1 + nt + cu, 1 + nt + nc + ty * nc + cu};
        for (int64_t g : gs) bs[static_cast<size_t>(g)] += base[static_cast<size_t>(p) * kValues];
    }
    for (int64_t g = 0; g < G; ++g)
        for (int64_t s = 0; s < S; ++s) pl[static_cast<size_t>(g * S + s)] -= bs[static_cast<size_t>(g)];
    std::printf(
        "cube: %lld positions x %d states on %d threads, %lld prices read; VALUE != method's value x spot: %lld\n",
        static_cast<long long>(N), S, T, static_cast<long long>(priced), static_cast<long long>(fxOff));

    /* the QUERY step's table: per row its group, alpha, VaR and ES */
    std::ifstream in(argv[3]);
    std::string line;
    if (!std::getline(in, line)) {
        std::fprintf(stderr, "cannot read %s\n", argv[3]);
        return 1;
    }
    const auto hdr = split(line, ',');
    auto col = [&](const char* n) { return static_cast<size_t>(std::find(hdr.begin(), hdr.end(), n) - hdr.begin()); };
    const size_t cT = col("InstType"), cC = col("Currency"), cA = col("Alpha"), cV = col("VaR"), cE = col("ES");
    if (cT >= hdr.size() || cA >= hdr.size() || cV >= hdr.size() || cE >= hdr.size()) {
        std::fprintf(stderr, "%s has no InstType, Alpha, VaR or ES column\n", argv[3]);
        return 1;
    }
    int rows = 0, equal = 0;
    double worst = 0;
    while (std::getline(in, line)) {
        const auto f = split(line, ',');
        if (f.size() < hdr.size()) continue;
        const std::string t = f[cT], cu = cC < hdr.size() ? f[cC] : "+";
        int64_t g = 0;
        while (g < G && !(gType[static_cast<size_t>(g)] == t && gCur[static_cast<size_t>(g)] == cu)) ++g;
        if (g == G) {
            std::fprintf(stderr, "the table's group %s %s is none of the cube's\n", t.c_str(), cu.c_str());
            return 1;
        }
        double var = 0, es = 0;
        tail(std::vector<double>(pl.begin() + g * S, pl.begin() + (g + 1) * S), std::strtod(f[cA].c_str(), nullptr),
             &var, &es);
        const double qv = std::strtod(f[cV].c_str(), nullptr), qe = std::strtod(f[cE].c_str(), nullptr);
        const double dv = std::fabs(-var - qv) / std::fabs(qv), de = std::fabs(-es - qe) / std::fabs(qe);
        const bool same = bits(-var) == bits(qv) && bits(-es) == bits(qe);
        equal += same ? 1 : 0;
        ++rows;
        worst = std::max(worst, std::max(dv, de));
        std::printf("%-14s %-4s VaR %.17g (query %.17g) ES %.17g (query %.17g) %s", t.c_str(), cu.c_str(), -var, qv,
                    -es, qe, same ? "equal bits\n" : "");
        if (!same) std::printf("rel. diff VaR %.3g ES %.3g\n", dv, de);
    }
    std::printf("%d of %d rows equal to the bit; largest relative difference %.3g\n", equal, rows, worst);
    return rows > 0 ? 0 : 1;
}
