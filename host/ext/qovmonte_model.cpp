/*
** qovmonte's model: the store image read and checked (INFO, CONTROL,
** VARS, COV, MODEL_k, SEED), the Cholesky factor of the covariance, the
** method text of the models, and the stepping of the solve dates over
** the store's interval.
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "qov/ext/qoveitem.h"
#include "qovmonte_internal.h"

namespace qovmonte {

// The bits have a full exponent and a nonzero fraction, so the value is a NaN: it fails isfinite
// and differs from itself. memcpy moves the pattern without breaking the aliasing rules.
double missing() {
    const uint64_t b = 0xFFFFFE0000000000ull;
    double d;
    std::memcpy(&d, &b, 8);
    return d;
}

namespace {

/* Largest counts an image may declare. */
constexpr int32_t kMaxVars = 4096;
constexpr int32_t kMaxModels = 4096;
// 16,777,216 bytes, a limit on the text of one model rather than on the joined program.
constexpr int32_t kMaxText = 16 << 20;

// Holds the open store and one item at a time. Items are read forwards; going back means closing
// the item and opening it again.
struct Reader {
    QoveitemExt* x;
    QoveitemStore* s;
    QoveitemItem* it;
    int32_t status;
};

// Overwrites the item pointer without closing what it held, so closeItem comes first. After a
// failure the pointer is null.
bool openItem(Reader* r, const QOVChar* name, int32_t len) {
    r->status = 0;
    r->it = r->x->openItem(r->x, r->s, name, len, QOVEITEM_READ, &r->status);
    return r->it != nullptr;
}

// Clears the pointer after closing, so a second call does nothing.
void closeItem(Reader* r) {
    if (r->it != nullptr) r->it->close(r->it);
    r->it = nullptr;
}

/* Exactly n bytes, or false. */
bool take(Reader* r, void* dst, int32_t n) {
    if (n == 0) return true;
    int32_t st = 0;
    const int32_t got = r->it->read(r->it, dst, n, nullptr, &st);
    return got == n && st == 0;
}

/* 1 when the item has no byte left, 0 when it has, -1 on a failed read. */
int32_t atEnd(Reader* r) {
    // The probe uses up the byte it finds. A caller that still needs that byte has to reopen the
    // item.
    char b;
    int32_t st = 0;
    const int32_t got = r->it->read(r->it, &b, 1, nullptr, &st);
    if (got == 1 && st == 0) return 0;
    return got == 0 ? 1 : -1;
}

template <typename T>
T* alloc(QOVPool* p, int64_t n) {
    // Memory comes zeroed, and a count of 0 still asks for one element.
    return static_cast<T*>(p->alloc(p, static_cast<uint64_t>(n > 0 ? n : 1) * sizeof(T), QOV_ALLOC_ZERO));
}

void say(char* why, int32_t cap, const char* text) {
    // The message is cut to the buffer and terminated; a null or empty buffer means that no
    // message is wanted.
    if (why != nullptr && cap > 0) std::snprintf(why, static_cast<size_t>(cap), "%s", text);
}

bool finite(double v) { return std::isfinite(v); }

/* The generated STEP: each variable its model mean plus its correlated draw. */
std::string defaultStep(const Model& m) {
    std::string t = "method STEP;\n";
    char line[128];
    for (int32_t i = 0; i < m.n; ++i) {
        // A first variable X with mean 0.5 gives the line "X = 0.5 + _E_[1];".
        std::snprintf(line, sizeof line, " = %.17g + _E_[%d];\n", m.mean[i], i + 1);
        t.append(m.names[i].name, static_cast<size_t>(m.names[i].len));
        t += line;
    }
    return t + "endmethod;\n";
}

// Reads the items in a fixed order, since the count from CONTROL sizes and checks what follows. An
// error returns at once, with the item possibly still open, which readModel closes; arrays already
// allocated stay in the pool.
int32_t readAll(Reader* r, QOVPool* pool, Model* m, char* why, int32_t cap) {
    /* INFO */
    int32_t info[2] = {};
    if (!openItem(r, L"INFO", 4) || !take(r, info, 8) || info[0] != 1 || info[1] != 1) {
        say(why, cap, "The INFO item of the Monte Carlo model is missing or not version 1.1.");
        return QOVMONTE_S_MODEL;
    }
    closeItem(r);
    /* CONTROL: the record and the interval */
    char control[72 + 48] = {};
    if (!openItem(r, L"CONTROL", 7) || !take(r, control, sizeof control)) {
        say(why, cap, "The CONTROL item of the Monte Carlo model is missing or short.");
        return QOVMONTE_S_MODEL;
    }
    closeItem(r);
    int32_t models = 0, n = 0;
    std::memcpy(&models, control + 40, 4);
    std::memcpy(&n, control + 44, 4);
    // The interval is eleven 32-bit integers, so 44 of the 48 bytes after the record are used.
    std::memcpy(&m->interval, control + 72, sizeof m->interval);
    // These limits come before the allocations and keep the later sizes in range: 4096 variables
    // need a factor of 128 MiB, and the COV item stays at 67,158,016 bytes, which fits the 32-bit
    // length of take.
    if (n < 1 || n > kMaxVars || models < 0 || models > kMaxModels) {
        say(why, cap, "The CONTROL item of the Monte Carlo model gives a variable or model count out of range.");
        return QOVMONTE_S_MODEL;
    }
    // A multiplier of 0 is let through because the stepping treats it as 1.
    if (m->interval.multiplier < 0 || m->interval.shift < 0 || !steppable(m->interval)) {
        say(why, cap, "The interval of the Monte Carlo model cannot be stepped.");
        return QOVMONTE_S_MODEL;
    }
    m->n = n;
    /* VARS */
    int32_t count = 0;
    if (!openItem(r, L"VARS", 4) || !take(r, &count, 4) || count != n) {
        say(why, cap, "The VARS item of the Monte Carlo model is missing or does not hold the CONTROL count.");
        return QOVMONTE_S_MODEL;
    }
    m->names = alloc<QovmonteName>(pool, n);
    // A slot is 33 bytes: up to 32 of name and a zero left from the allocation.
    m->nameBytes = alloc<char>(pool, static_cast<int64_t>(n) * 33);
    m->mean = alloc<double>(pool, n);
    m->chol = alloc<double>(pool, static_cast<int64_t>(n) * n);
    if (m->names == nullptr || m->nameBytes == nullptr || m->mean == nullptr || m->chol == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < n; ++i) {
        int32_t len = 0;
        char* at = m->nameBytes + 33 * i;
        // The length is checked before the bytes are read, so a name cannot run into the next
        // slot.
        if (!take(r, &len, 4) || len < 1 || len > 32 || !take(r, at, len)) {
            say(why, cap, "A name of the VARS item of the Monte Carlo model is damaged.");
            return QOVMONTE_S_MODEL;
        }
        // defaultStep pastes the names into program text, so they are held to letters, digits and
        // underscores, with no digit in front; a semicolon or line break would change the program.
        for (int32_t k = 0; k < len; ++k)
            if (!(std::isalnum(static_cast<unsigned char>(at[k])) || at[k] == '_') ||
                (k == 0 && std::isdigit(static_cast<unsigned char>(at[k])))) {
                say(why, cap, "A name of the VARS item of the Monte Carlo model is not a variable name.");
                return QOVMONTE_S_MODEL;
            }
        // The entry points into nameBytes, so the two arrays must live equally long.
        m->names[i] = {at, len};
    }
    if (atEnd(r) != 1) {
        say(why, cap, "The VARS item of the Monte Carlo model holds more than its names.");
        return QOVMONTE_S_MODEL;
    }
    closeItem(r);
    /* COV: the packed triangle, then the diagonal */
    const int64_t packed = static_cast<int64_t>(n) * (n + 1) / 2;
    // For three variables this is 6 numbers of triangle and 3 of diagonal.
    double* tri = alloc<double>(pool, packed + n);
    if (tri == nullptr) return QOV_S_NOMEM;
    bool ok = openItem(r, L"COV", 3) && take(r, tri, static_cast<int32_t>(8 * (packed + n))) && atEnd(r) == 1;
    closeItem(r);
    // Must come before the factorisation: a NaN pivot fails both comparisons in cholesky and would
    // pass as a good one.
    for (int64_t i = 0; ok && i < packed + n; ++i) ok = finite(tri[i]);
    // The diagonal of row i sits at i(i+1)/2 + i in the triangle, so at 0, 2 and 5 for three
    // variables, and must equal its copy exactly.
    for (int32_t i = 0; ok && i < n; ++i) ok = tri[static_cast<int64_t>(i) * (i + 1) / 2 + i] == tri[packed + i];
    if (!ok) {
        pool->free(pool, tri);
        say(why, cap, "The COV item of the Monte Carlo model is missing, short or inconsistent.");
        return QOVMONTE_S_MODEL;
    }
    ok = cholesky(tri, n, m->chol);
    pool->free(pool, tri);
    if (!ok) {
        say(why, cap, "The covariance of the Monte Carlo model is not positive semi-definite.");
        return QOVMONTE_S_MODEL;
    }
    /* MODEL_k: the means, and the method texts */
    std::string text;
    // The first variable not yet covered. Models must follow on without gap or overlap: with five
    // variables, a model of 2 from 0 and one of 3 from 2 bring it to 5.
    int32_t next = 0;
    for (int32_t k = 1; k <= models; ++k) {
        wchar_t wname[24];
        const int32_t wl = std::swprintf(wname, 24, L"MODEL_%d", k);
        int32_t len = 0, first = 0, vars = 0;
        char table[128];
        // The chain stops at the first failure, so a count is checked before it is used: len keeps
        // the read inside table, and the limit on vars keeps the means inside their array. The
        // table's bytes are read just to get past them.
        ok = openItem(r, reinterpret_cast<const QOVChar*>(wname), wl) && take(r, &len, 4) && len >= 1 && len <= 84 &&
             take(r, table, len) && take(r, &first, 4) && take(r, &vars, 4) && first == next && vars >= 1 &&
             vars <= n - first;
        for (int32_t v = 0; ok && v < vars; ++v) {
            // The first number is the mean; the second must be finite and not negative but is not
            // kept.
            double pair[2];
            ok = take(r, pair, 16) && finite(pair[0]) && finite(pair[1]) && pair[1] >= 0;
            if (ok) m->mean[first + v] = pair[0];
        }
        if (ok) {
            int32_t tl = 0;
            const int32_t end = atEnd(r);
            /* atEnd took one byte of the length when there is a text: read the other three */
            if (end == 0) {
                // The probe spent a byte of the text length, so the item is opened again and read
                // up to that point: 4 + len + 8 bytes of header, at most 96, then 16 for each
                // variable. The length is then read whole.
                closeItem(r);
                ok = openItem(r, reinterpret_cast<const QOVChar*>(wname), wl);
                char skip[128 + 16];
                ok = ok && take(r, skip, 4 + len + 8);
                for (int32_t v = 0; ok && v < vars; ++v) ok = take(r, skip, 16);
                ok = ok && take(r, &tl, 4) && tl >= 1 && tl <= kMaxText;
                if (ok) {
                    std::string body(static_cast<size_t>(tl), '\0');
                    // A zero byte is refused because the program ends at its first one; bytes
                    // after the text are refused too.
                    ok = take(r, body.data(), tl) && atEnd(r) == 1 && body.find('\0') == std::string::npos;
                    text += body;
                    text += '\n';
                }
            } else {
                // No text is allowed, but a failed probe is not.
                ok = end == 1;
            }
        }
        closeItem(r);
        if (!ok) {
            say(why, cap, "A model item of the Monte Carlo model is missing, short or inconsistent.");
            return QOVMONTE_S_MODEL;
        }
        next = first + vars;
    }
    // Also catches an image with no models, since there is at least one variable.
    if (next != n) {
        say(why, cap, "The models of the Monte Carlo model do not cover its variables.");
        return QOVMONTE_S_MODEL;
    }
    /* SEED: the first seed keys the draws */
    m->seed = 0;
    if (!openItem(r, L"SEED", 4)) {
        say(why, cap, "The SEED item of the Monte Carlo model is missing.");
        return QOVMONTE_S_MODEL;
    }
    int64_t seed = 0;
    // An empty SEED item is valid and leaves the seed 0. Otherwise the probe has taken a byte, and
    // the item is reopened to read the first 8 bytes whole.
    if (atEnd(r) == 0) {
        closeItem(r);
        if (!openItem(r, L"SEED", 4) || !take(r, &seed, 8)) {
            say(why, cap, "The SEED item of the Monte Carlo model is damaged.");
            return QOVMONTE_S_MODEL;
        }
        m->seed = seed;
    }
    closeItem(r);
    // The generated program stands in when none of the models has a text; a single text is enough
    // to replace it.
    if (text.empty()) text = defaultStep(*m);
    // The extra byte is already zero and ends the program; programLen does not count it.
    m->program = alloc<char>(pool, static_cast<int64_t>(text.size()) + 1);
    if (m->program == nullptr) return QOV_S_NOMEM;
    std::memcpy(m->program, text.data(), text.size());
    m->programLen = static_cast<int64_t>(text.size());
    return 0;
}

}  // namespace

int32_t readModel(QOVHandle* h, QOVPool* pool, const void* image, int64_t len, Model* out, char* why, int32_t whyCap) {
    // Cleared first, so that after an early failure the pointers are null rather than stray.
    std::memset(out, 0, sizeof *out);
    if (image == nullptr || len <= 0) {
        say(why, whyCap, "The Monte Carlo model text is empty.");
        return QOVMONTE_S_MODEL;
    }
    auto* x = reinterpret_cast<QoveitemExt*>(h->qovExtensionLoad(h, L"qoveitem", 8, nullptr, nullptr));
    if (x == nullptr) {
        say(why, whyCap, "The item-store extension for the Monte Carlo model cannot be loaded.");
        return QOVMONTE_S_MODEL;
    }
    Reader r{x, nullptr, nullptr, 0};
    r.s = x->openImage(x, image, len, L"RiskData", 8, QOVEITEM_READ, &r.status);
    int32_t st;
    if (r.s == nullptr) {
        say(why, whyCap, "The Monte Carlo model is not an item-store image.");
        st = QOVMONTE_S_MODEL;
    } else {
        st = readAll(&r, pool, out, why, whyCap);
        // Closes the item an early return of readAll left open, while its store is still there.
        closeItem(&r);
        x->closeStore(x, r.s);
    }
    x->base.release(&x->base);
    return st;
}

// Works column by column. For the packed triangle 4, 2, 5 the first column is 2, 1 and the second
// pivot is sqrt(5 - 1) = 2.
bool cholesky(const double* packed, int32_t n, double* l) {
    auto a = [&](int32_t i, int32_t j) { return packed[static_cast<int64_t>(i) * (i + 1) / 2 + j]; };
    double scale = 0;
    for (int32_t i = 0; i < n; ++i) scale = std::fmax(scale, std::fabs(a(i, i)));
    // Rounding is judged against the largest variance and the size: variances up to 4 with two
    // variables give 8e-12. A matrix of zeros uses 1 as its scale.
    const double tol = 1e-12 * (scale > 0 ? scale : 1) * n;
    // The upper half and the columns of zero pivots are not written later and rely on this.
    std::memset(l, 0, sizeof(double) * static_cast<size_t>(n) * n);
    for (int32_t j = 0; j < n; ++j) {
        double d = a(j, j);
        for (int32_t k = 0; k < j; ++k) d -= l[j * n + k] * l[j * n + k];
        if (d < -tol) return false;
        if (d <= tol) {
            /* a zero pivot: the rest of the column must vanish too */
            for (int32_t i = j + 1; i < n; ++i) {
                double s = a(i, j);
                for (int32_t k = 0; k < j; ++k) s -= l[i * n + k] * l[j * n + k];
                // In a semi-definite matrix a squared entry cannot exceed the product of its two
                // diagonals. With a pivot within tol, what is left of the entry is therefore
                // limited by the root of tol times its variance.
                if (std::fabs(s) > std::sqrt(tol * (std::fabs(a(i, i)) + tol))) return false;
            }
            // The column stays zero, so the variable has no draw of its own. With 1, 1, 1 packed,
            // both variables follow the first draw.
            continue;
        }
        const double ljj = std::sqrt(d);
        l[j * n + j] = ljj;
        for (int32_t i = j + 1; i < n; ++i) {
            double s = a(i, j);
            for (int32_t k = 0; k < j; ++k) s -= l[i * n + k] * l[j * n + k];
            l[i * n + j] = s / ljj;
        }
    }
    return true;
}

/* ------------------------------------------------------- Solve dates */

namespace {

// Division in C++ cuts towards zero, which would be wrong before 1960: -1 / 12 is 0, while this
// gives -1.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

/* Days since 1 January 1960 of a civil date, and back. */
int64_t daysOf(int64_t y, int64_t m, int64_t d) {
    // January and February count with the year before, so that a leap day falls at the end of the
    // counted year.
    y -= m <= 2;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Subtracting 719468 counts from 1 January 1970, and 3653 is the number of days from 1960 to
    // 1970; 1 January 1960 comes out as 0.
    return era * 146097 + doe - 719468 + 3653;
}

void civil(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
    z += 719468 - 3653;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp + (mp < 10 ? 3 : -9);
    *y = yoe + era * 400 + (*m <= 2);
}

// A nonzero flag marks a day off. The result can be 0, which workDay must not be given since it
// divides by it.
int32_t workdays(const Interval& iv) {
    int32_t w = 0;
    for (int32_t v : iv.weekend) w += v == 0;
    return w;
}

/* Index 0 Sunday .. 6 Saturday (day 0 is a Friday). */
int32_t dayIndex(int64_t day) { return static_cast<int32_t>(((day + 5) % 7 + 7) % 7); }

bool weekend(const Interval& iv, int64_t day) { return iv.weekend[dayIndex(day)] != 0; }

/* Working days among days 1..day (negative below 1). */
int64_t workOrdinal(const Interval& iv, int64_t day) {
    // Whole weeks are multiplied out and the rest counted. With Saturday and Sunday off, day 10 is
    // one week of 5 and then Saturday, Sunday and Monday, which makes 6.
    const int64_t q = floorDiv(day, 7);
    int64_t w = q * workdays(iv);
    for (int64_t j = 1; j <= day - 7 * q; ++j) w += !weekend(iv, 7 * q + j);
    return w;
}

// The inverse of workOrdinal for a working day. Taking 1 off before the division keeps the last
// working day in its own week: of five, ordinal 5 gives day 7, a Friday, and ordinal 6 gives day
// 10.
int64_t workDay(const Interval& iv, int64_t w) {
    const int64_t c = workdays(iv);
    const int64_t q = floorDiv(w - 1, c);
    int64_t r = w - q * c;
    for (int64_t j = 1; j <= 7; ++j)
        if (!weekend(iv, 7 * q + j) && --r == 0) return 7 * q + j;
    return 7 * q + 7;
}

/* ISO weekday, 1 Monday .. 7 Sunday. */
int64_t isoWeekday(int64_t day) {
    const int32_t i = dayIndex(day);
    return i == 0 ? 7 : i;
}

/* The ISO week-year and week of a day: those of the Thursday of its week. */
void isoWeek(int64_t day, int64_t* year, int64_t* week) {
    // Day 0 is a Friday, so its Thursday is 31 December 1959 and the day belongs to week 53 of
    // 1959.
    const int64_t thursday = day - isoWeekday(day) + 4;
    int64_t m, d;
    civil(thursday, year, &m, &d);
    *week = (thursday - daysOf(*year, 1, 1)) / 7 + 1;
}

/* The day of an ISO week date. */
int64_t isoDay(int64_t year, int64_t week, int64_t weekday) {
    // 4 January lies in week 1 of its ISO year, so the Monday of its week starts the count; for
    // 1960 that is day 3.
    const int64_t j4 = daysOf(year, 1, 4);
    return j4 + (1 - isoWeekday(j4)) + (week - 1) * 7 + (weekday - 1);
}

/* The first ISO week (from 0) of each retail month, for the 4-4-5, 4-5-4 and 5-4-4 calendars. */
const int32_t kRetailWeeks[3][12] = {{0, 4, 8, 13, 17, 21, 26, 30, 34, 39, 43, 47},
                                     {0, 4, 9, 13, 17, 22, 26, 30, 35, 39, 43, 48},
                                     {0, 5, 9, 13, 18, 22, 26, 31, 35, 39, 44, 48}};

/* The retail pattern of a code (0 445, 1 454, 2 544), or -1 for a calendar code. */
int32_t retailPattern(int32_t code) {
    // Three runs of codes share the patterns in the same order; begin steps them by month, by
    // quarter and by year.
    if (code >= 46 && code <= 48) return code - 46;
    if (code >= 51 && code <= 53) return code - 51;
    if (code >= 61 && code <= 63) return code - 61;
    return -1;
}

/* The beginning of the interval k intervals after the one holding x (a day, a second or an observation). */
double begin(const Interval& iv, double x, int64_t k) {
    const int64_t m = iv.multiplier > 1 ? iv.multiplier : 1;
    const int64_t s = iv.shift;
    // The small addition lets a value a rounding error below a whole number count as that number.
    const double dx = std::floor(x + 1e-9);
    switch (iv.code) {
        case 0: return dx + static_cast<double>(k);
        case 1:
            if (m < 2) return dx + static_cast<double>(k);
            // With a multiplier of 5 and no shift, 12 lies in the interval from 10, and one step
            // on gives 15.
            return static_cast<double>(m) * std::floor(dx / static_cast<double>(m)) + static_cast<double>(s) +
                   static_cast<double>(m * k);
        case 10:
        case 15:
        case 20: {
            const double u = iv.code == 10 ? 1 : iv.code == 15 ? 60 : 3600;
            const double w = static_cast<double>(m) * u;
            // The shift moves the grid. For 6 hours shifted by 2, w is 21600 and l is 14400, so
            // second 10000 falls in the interval that begins at 7200.
            const double l = s != 0 ? w - static_cast<double>(s) * u : 0;
            return w * (static_cast<double>(k) + std::floor((dx + l) / w)) - l;
        }
        default: break;
    }
    // Unit 0 counts seconds: the date is worked out in days and turned back into seconds at the
    // end.
    const bool secs = iv.unit == 0;
    const int64_t day = static_cast<int64_t>(secs ? std::floor(dx / 86400) : dx);
    int64_t out = 0;
    switch (iv.code) {
        case 25:
        case 30:
        case 31: {
            /* weeks begin on Sunday, ISO weeks on Monday (day 0 is a Friday) */
            const int64_t r = iv.code == 25 ? m : 7 * m;
            // The 5 and 4 fit the weekday of day 0. Without shift a single week from Sunday has t
            // = -5 and tp = 12, and day 2, a Sunday, maps to 7 * 2 - 12 = 2.
            const int64_t t = iv.code == 25 ? s : iv.code == 30 ? s - 5 : s - 4;
            if (r == 1) {
                out = day + k;
                break;
            }
            const int64_t tp = t != 0 ? r - t : 0;
            out = r * (k + floorDiv(day + tp, r)) - tp;
            break;
        }
        case 27: {
            int64_t d = day;
            // A day off belongs to the working day before it; the limit of seven ends the search
            // even if no day is a working day.
            for (int32_t i = 0; i < 7 && weekend(iv, d); ++i) --d;
            int64_t w = workOrdinal(iv, d), kk = k;
            if (m > 1) {
                const int64_t sp = s != 0 ? m - s : 0;
                // Goes back to the first ordinal of the group of m. The doubled remainder keeps
                // the amount from being negative for days before 1960.
                w -= ((w + sp) % m + m) % m;
                kk *= m;
            }
            out = workDay(iv, w + kk);
            break;
        }
        case 64: {
            /* ISO years of m, the shift counting weeks */
            int64_t Y, w;
            isoWeek(day, &Y, &w);
            int64_t u = Y - ((Y - 1960) % m + m) % m + s / 52;
            const int64_t hw = s % 52 + 1;
            // A date before the starting week belongs to the cycle before. With m of 1 and a shift
            // of 10, week 5 of 1962 lies in the year that began in week 11 of 1961.
            if (Y < u || (Y == u && w < hw)) u -= m;
            out = isoDay(u + m * k, hw, 1);
            break;
        }
        default: {
            const int32_t retail = retailPattern(iv.code);
            int64_t y, mo, dd;
            if (retail >= 0) {
                /* a retail year is an ISO week-year of twelve runs of whole weeks */
                int64_t w;
                isoWeek(day, &y, &w);
                // The table counts weeks from 0 and w from 1, so the first later month whose entry
                // reaches w ends the search: in the first pattern week 4 is month 1 and week 5
                // month 2. Weeks after the last entry are month 12.
                mo = 12;
                for (int32_t i = 1; i <= 11; ++i)
                    if (kRetailWeeks[retail][i] >= w) {
                        mo = i;
                        break;
                    }
                dd = 1;
            } else {
                civil(day, &y, &mo, &dd);
            }
            // h counts periods from the start of 1960, L is the periods in a year and b those in
            // an interval. May 1962 by quarters has h = 28 and b = 3, so it goes back to 27, which
            // is April 1962.
            int64_t h = (y - 1960) * 12 + (mo - 1), L = 12, b = m;
            if (iv.code == 35) {
                // Three periods a month: days 1 to 10, 11 to 20 and the rest.
                h = 3 * h + (dd > 10) + (dd > 20);
                L = 36;
            } else if (iv.code == 40) {
                h = 2 * h + (dd > 15);
                L = 24;
            } else if (iv.code == 50 || (iv.code >= 51 && iv.code <= 53)) {
                b = 3 * m;
            } else if (iv.code == 55) {
                b = 6 * m;
            } else if (iv.code == 60 || iv.code >= 61) {
                b = 12 * m;
            }
            // The shift counts periods. For years shifted by 6, March 1962 has h = 26 and c = 6,
            // which leads to 2 * 12 - 6 = 18, July 1961.
            const int64_t c = s != 0 ? b - s : 0;
            const int64_t a = b == 1 ? h + k : b * (k + floorDiv(h + c, b)) - c;
            // The floor and the corrected remainders below work together before 1960: for months,
            // -1 is December 1959.
            const int64_t ny = floorDiv(a, L) + 1960;
            int64_t nm, nd = 1;
            if (iv.code == 35) {
                nm = ((a % 36 + 36) % 36) / 3 + 1;
                nd = 1 + 10 * ((a % 3 + 3) % 3);
            } else if (iv.code == 40) {
                nm = ((a % 24 + 24) % 24) / 2 + 1;
                nd = (a % 2 + 2) % 2 == 0 ? 1 : 16;
            } else {
                nm = (a % 12 + 12) % 12 + 1;
            }
            // A retail month begins on the Monday of its first week, a calendar period on its
            // computed day.
            out = retail >= 0 ? isoDay(ny, kRetailWeeks[retail][nm - 1] + 1, 1) : daysOf(ny, nm, nd);
            break;
        }
    }
    return secs ? static_cast<double>(out) * 86400 : static_cast<double>(out);
}

}  // namespace

// Keeps begin to codes and units it can handle, since begin refuses nothing and would step an
// unknown code as months. Clock intervals need seconds, and working days need a date unit and at
// least one day that is not off.
bool steppable(const Interval& iv) {
    switch (iv.code) {
        case 0:
        case 1: return true;
        case 10:
        case 15:
        case 20: return iv.unit == 0;
        case 27: return iv.unit == 1 && workdays(iv) >= 1;
        case 25:
        case 30:
        case 31:
        case 35:
        case 40:
        case 45:
        case 46:
        case 47:
        case 48:
        case 50:
        case 51:
        case 52:
        case 53:
        case 55:
        case 60:
        case 61:
        case 62:
        case 63:
        case 64: return iv.unit == 0 || iv.unit == 1;
        default: return false;
    }
}

double advance(const Interval& iv, double base, int64_t t, int32_t align) {
    if (!std::isfinite(base) || !steppable(iv)) return missing();
    const double b0 = begin(iv, base, t);
    // The end is one day, second or observation before the next beginning: January 1960 runs from
    // 0, February starts at 31, so the end is 30.
    if (align == 'E') return begin(iv, base, t + 1) - 1;
    // For the same month the middle is floor(0.5 * 31 - 0.5) = 15, which is 16 January. Other
    // alignments return the beginning.
    if (align == 'M') return std::floor(0.5 * (begin(iv, b0, 1) + b0) - 0.5);
    return b0;
}

// An average length that does not depend on the date, so a month is 1/12 whatever its days.
double stepYears(const Interval& iv) {
    const double m = iv.multiplier > 1 ? iv.multiplier : 1;
    const double day = 1.0 / 365.25;
    switch (iv.code) {
        case 10: return m * day / 86400;
        case 15: return m * day / 1440;
        case 20: return m * day / 24;
        case 25: return m * day;
        // With five working days a step is 1/260 of a year.
        case 27: return m / (52.0 * (workdays(iv) > 0 ? workdays(iv) : 5));
        case 30:
        case 31: return m * 7 * day;
        case 35: return m / 36.0;
        case 40: return m / 24.0;
        case 45:
        case 46:
        case 47:
        case 48: return m / 12.0;
        case 50:
        case 51:
        case 52:
        case 53: return m / 4.0;
        case 55: return m / 2.0;
        case 60:
        case 61:
        case 62:
        case 63:
        case 64: return m;
        // Codes 0 and 1 have no calendar length, so a step counts as 1 whatever the multiplier.
        default: return 1.0;
    }
}

}  // namespace qovmonte
