/*
** The session program's table statements: IMPORT TABLE from a CSV file,
** EXPORT TABLE to a CSV file and PRINT TABLE. This file holds what they
** share: files streamed in chunks through the host's file service qovioe,
** the number forms of CSV fields and the table helpers; the statements are
** in csvtables_import, _export and _print.cpp. Rows go one at a time
** through the host table routines. Called by the session-program
** interpreter (session.cpp).
*/
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "qov/ext/qovioe.h"
#include "qov/tables.h"
#include "supstate.h"
#include "csvtables_internal.h"

namespace qovs {

namespace {

/* ------------------------------------------------------------ Files */

/* Wide form of a UTF-8 path; false for bad UTF-8, a NUL or an empty path. */
bool widePath(const std::string& s, std::wstring* out) {
    out->clear();
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t more;
        if (c == 0) return false;
        if (c < 0x80) {
            cp = c;
            more = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1Fu;
            more = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0Fu;
            more = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07u;
            more = 3;
        } else return false;
        if (i + more >= s.size()) return false; /* the sequence is cut off */
        for (size_t k = 1; k <= more; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out->push_back(static_cast<wchar_t>(cp));
        i += more + 1;
    }
    return !out->empty();
}

/* ------------------------------------------------------------ Files */

}  // namespace

/* Open (or open again, from the start) the file at path; a message names it on failure. */
QovStatus openInput(InputFile* in, const std::string& path) {
    in->close();
    in->path = path;
    in->pos = in->end = 0;
    in->eof = false;
    std::wstring w;
    const std::string where = hostPath(current(), path);
    if (in->fs.x == nullptr) {
        hostMessage(QOVS_MSG_TABLE, "the file service qovioe cannot be loaded");
        return QOVS_S_FILEIO;
    }
    if (!widePath(where, &w)) {
        hostMessage(QOVS_MSG_TABLE, "file name '" + path + "' is not valid");
        return QOVS_S_FILEIO;
    }
    if (in->buf == nullptr) {
        in->buf = static_cast<char*>(std::malloc(kChunk));
        if (in->buf == nullptr) {
            hostMessage(QOVS_MSG_TABLE, "file '" + path + "': no memory for the read buffer");
            return QOV_S_NOMEM;
        }
        in->cap = kChunk;
    }
    QovIoeOpenParams p{};
    in->fs.x->defaultParams(in->fs.x, &p);
    p.access = QOVIOE_ACC_READ;
    p.flags |= QOVIOE_F_SEQUENTIAL;
    QovStatus st = in->fs.x->open(in->fs.x, w.c_str(), static_cast<int64_t>(w.size()), L"IMPORT", &p, nullptr, &in->f);
    if (st != QOV_OK || in->f == nullptr) {
        in->f = nullptr;
        hostMessage(QOVS_MSG_TABLE, "file '" + path + "' cannot be opened: " + statusWords(st));
        return QOVS_S_FILEIO;
    }
    if (in->f->size(in->f, &in->size) != QOV_OK) in->size = 0;
    return QOV_OK;
}

/*
** Keep buf[pos, end), move it to the front and read more behind it; the
** buffer doubles when it is full, up to limit bytes ("record too long"
** beyond). Sets eof at the end of the file.
*/
QovStatus refill(InputFile* in, size_t limit, bool* tooLong) {
    *tooLong = false;
    if (in->pos > 0) {
        std::memmove(in->buf, in->buf + in->pos, in->end - in->pos);
        in->end -= in->pos;
        in->pos = 0;
    }
    if (in->end == in->cap) {
        if (in->cap >= limit) {
            *tooLong = true;
            return QOVS_S_BADCSV;
        }
        size_t grown = in->cap * 2 < limit ? in->cap * 2 : limit;
        char* b = static_cast<char*>(std::realloc(in->buf, grown));
        if (b == nullptr) {
            hostMessage(QOVS_MSG_TABLE,
                        "file '" + in->path + "': no memory for a record of " + std::to_string(grown) + " bytes");
            return QOV_S_NOMEM;
        }
        in->buf = b;
        in->cap = grown;
    }
    int64_t got = 0;
    size_t want = in->cap - in->end;
    QovStatus st = in->f->read(in->f, in->buf + in->end, static_cast<int64_t>(want), &got);
    if (got > 0) in->end += static_cast<size_t>(got);
    if (st == QOV_S_EOD || st == QOVIOE_S_TRUNC) {
        in->eof = true;
        return QOV_OK;
    }
    if (st != QOV_OK) {
        hostMessage(QOVS_MSG_TABLE, "file '" + in->path + "' cannot be read: " + statusWords(st));
        return QOVS_S_FILEIO;
    }
    return QOV_OK;
}

namespace {

/* The permission bits a new file gets here: 0666 less the process's umask. */
mode_t newFileMode() {
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            unsigned m = 0;
            if (std::sscanf(line, "Umask: %o", &m) == 1) {
                mask = static_cast<mode_t>(m);
                break;
            }
        }
        std::fclose(f);
    }
    return 0666 & ~mask;
}

}  // namespace

/* Create the temporary file of out for path; a message on failure. */
QovStatus openOutput(OutputFile* out, const std::string& path) {
    out->path = path;
    out->resolved = hostPath(current(), path);
    if (out->fs.x == nullptr) {
        hostMessage(QOVS_MSG_TABLE, "the file service qovioe cannot be loaded");
        return QOVS_S_FILEIO;
    }
    if (!widePath(out->resolved, &out->target) || path.back() == '/') {
        hostMessage(QOVS_MSG_TABLE, "file name '" + path + "' is not valid");
        return QOVS_S_FILEIO;
    }
    const std::string& full = out->resolved;
    size_t slash = full.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? full : full.substr(slash + 1);
    static uint64_t counter = 0;
    std::wstring tw;
    for (int attempt = 0;; ++attempt) {
        char tail[64];
        std::snprintf(tail, sizeof tail, ".%ld.%llu.tmp", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(++counter));
        out->tempNarrow = dir + "." + base + tail;
        if (!widePath(out->tempNarrow, &tw)) return QOVS_S_FILEIO;
        if (out->fs.x->pathTest(out->fs.x, tw.c_str(), static_cast<int64_t>(tw.size())) != QOV_OK) break;
        if (attempt == 100) {
            hostMessage(QOVS_MSG_TABLE, "no temporary file can be made for '" + path + "'");
            return QOVS_S_FILEIO;
        }
    }
    QovIoeOpenParams p{};
    out->fs.x->defaultParams(out->fs.x, &p);
    p.access = QOVIOE_ACC_WRITE;
    QovStatus st =
        out->fs.x->open(out->fs.x, tw.c_str(), static_cast<int64_t>(tw.size()), L"EXPORT", &p, nullptr, &out->f);
    if (st != QOV_OK || out->f == nullptr) {
        out->f = nullptr;
        hostMessage(QOVS_MSG_TABLE, "file '" + path + "' cannot be created: " + statusWords(st));
        return QOVS_S_FILEIO;
    }
    out->temp = tw;
    out->buf.resize(kChunk + 65536);
    return QOV_OK;
}

/* Write the buffered bytes of out when there are at least least of them. */
void drainOutput(OutputFile* out, size_t least) {
    if (out->used < least || out->used == 0 || out->failed != QOV_OK) return;
    out->failed = out->f->write(out->f, out->buf.data(), static_cast<int64_t>(out->used));
    out->used = 0;
}

/* Room for need more bytes at the end of out's buffer, written out first when it is full. */
char* outputRoom(OutputFile* out, size_t need) {
    if (out->used + need > out->buf.size()) drainOutput(out, 1);
    if (out->used + need > out->buf.size()) {
        out->buf.resize(out->used + need);
    }
    return out->buf.data() + out->used;
}

/* Finish out: the rest written and flushed, the mode set, renamed over the target. */
QovStatus commitOutput(OutputFile* out) {
    drainOutput(out, 0);
    QovStatus st = out->failed;
    if (st == QOV_OK) st = out->f->flush(out->f);
    QovStatus closed = out->f->close(out->f);
    out->f = nullptr;
    if (st == QOV_OK) st = closed;
    if (st == QOV_OK) {
        struct stat old;
        mode_t mode =
            ::stat(out->resolved.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : newFileMode();
        if (::chmod(out->tempNarrow.c_str(), mode) != 0) st = QOVIOE_S_NO_PRIV;
    }
    if (st == QOV_OK) {
        st = out->fs.x->rename(out->fs.x, out->temp.c_str(), static_cast<int64_t>(out->temp.size()),
                               out->target.c_str(), static_cast<int64_t>(out->target.size()));
    }
    if (st != QOV_OK) {
        hostMessage(QOVS_MSG_TABLE, "file '" + out->path + "' cannot be written: " + statusWords(st));
        return QOVS_S_FILEIO;
    }
    out->temp.clear();
    return QOV_OK;
}

namespace {

/* ------------------------------------------------------------ Values */

uint64_t bitsOf(double d) { return std::bit_cast<uint64_t>(d); }
double fromBits(uint64_t b) { return std::bit_cast<double>(b); }

constexpr uint64_t kMissUnderscore = 0xFFFFFF0000000000ull;
constexpr uint64_t kMissStandard = 0xFFFFFE0000000000ull;
constexpr uint64_t kMissA = 0xFFFFFD0000000000ull;
constexpr uint64_t kMissStep = 0x0000010000000000ull;

/*
** A numeric field: blanks around it are ignored; empty or "." is the
** standard missing value, "._" and ".A" to ".Z" (either case) the special
** ones; otherwise [sign] digits [. digits] [e [sign] digits] with at least
** one digit before the exponent, and a finite result.
*/
/* Powers of ten that a double holds exactly. */
constexpr double kExactTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/* The 8 bytes loaded are all ASCII digits. */
inline bool eightDigits(uint64_t x) {
    return (((x + 0x4646464646464646ull) | (x - 0x3030303030303030ull)) & 0x8080808080808080ull) == 0;
}

/* The value of 8 ASCII digits loaded little-endian (the first digit in the lowest byte). */
inline uint64_t eightDigitValue(uint64_t x) {
    x = (x & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
    x = (x & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
    return (x & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32;
}

inline bool fourDigits(uint32_t x) { return (((x + 0x46464646u) | (x - 0x30303030u)) & 0x80808080u) == 0; }

inline uint32_t fourDigitValue(uint32_t x) {
    x = (x & 0x0F0F0F0Fu) * 2561 >> 8;
    return ((x & 0x00FF00FFu) * 6553601u) >> 16;
}

/* The digits from i on folded into *m (eight, then four at a time where they come so); where they end. */
[[gnu::always_inline]] inline size_t digitRun(const char* p, size_t i, size_t n, uint64_t* m) {
    uint64_t v = *m, eight = 0;
    while (n - i >= 8) {
        std::memcpy(&eight, p + i, 8);
        if (!eightDigits(eight)) break;
        v = v * 100000000 + eightDigitValue(eight);
        i += 8;
    }
    uint32_t four = 0;
    if (n - i >= 4) {
        std::memcpy(&four, p + i, 4);
        if (fourDigits(four)) {
            v = v * 10000 + fourDigitValue(four);
            i += 4;
        }
    }
    for (; i < n && static_cast<unsigned char>(p[i] - '0') < 10; ++i) v = v * 10 + static_cast<uint64_t>(p[i] - '0');
    *m = v;
    return i;
}

int bitLength(unsigned __int128 v) {
    const uint64_t hi = static_cast<uint64_t>(v >> 64), lo = static_cast<uint64_t>(v);
    return hi != 0 ? 128 - __builtin_clzll(hi) : lo != 0 ? 64 - __builtin_clzll(lo) : 0;
}

/*
** q (positive, normal) is the double nearest to m / 10^f, ties to even,
** decided exactly in 128-bit integers: q = Q 2^e with Q of 53 bits lies
** within half a unit of m / 10^f when (2Q - 1) 10^f < m 2^(1-e) <
** (2Q + 1) 10^f. False also where the products would not fit, and at a
** power of two (its lower neighbour is closer): the caller reads the
** number the slow way.
*/
bool nearestOf(uint64_t m, int f, double q) {
    static constexpr auto kTens = [] {
        std::array<unsigned __int128, 23> t{};
        t[0] = 1;
        for (size_t k = 1; k < t.size(); ++k) t[k] = t[k - 1] * 10;
        return t;
    }();
    uint64_t b = 0;
    std::memcpy(&b, &q, 8);
    const uint64_t Q = (b & ((1ull << 52) - 1)) | (1ull << 52);
    const int e = static_cast<int>((b >> 52) & 0x7FF) - 1075;
    if (Q == (1ull << 52)) return false;
    const unsigned __int128 d = kTens[static_cast<size_t>(f)];
    unsigned __int128 lo = static_cast<unsigned __int128>(2 * Q - 1) * d;
    unsigned __int128 hi = lo + 2 * d;
    unsigned __int128 x = m;
    const int s = 1 - e;
    if (s >= 0) {
        if (64 - __builtin_clzll(m) + s > 127) return false;
        x <<= s;
    } else {
        if (bitLength(hi) - s > 127) return false;
        lo <<= -s;
        hi <<= -s;
    }
    if (x > lo && x < hi) return true;
    return (x == lo || x == hi) && (Q & 1) == 0;
}

/*
** m / 10^f correctly rounded into *v (m of at most 19 digits, f at most
** 22), without from_chars: exact operands when m fits a double's 53 bits,
** else the quotient's neighbourhood checked exactly. False when neither
** decides.
*/
bool quotientOf(uint64_t m, int f, double* v) {
    if (m <= (1ull << 53)) {
        *v = static_cast<double>(m) / kExactTen[f];
        return true;
    }
    double c = static_cast<double>(m) / kExactTen[f];
    if (nearestOf(m, f, c) || nearestOf(m, f, c = std::nextafter(c, HUGE_VAL)) ||
        nearestOf(m, f, c = std::nextafter(std::nextafter(c, 0.0), 0.0))) {
        *v = c;
        return true;
    }
    return false;
}

}  // namespace

bool parseNumber(const char* p, size_t n, double* out, bool convert) {
    /* the field is the n bytes at p; a result below the smallest normal double is kept, subnormal or 0;
       without convert only the form is checked (and *out left alone) where it alone decides */
    auto isDigit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
    while (n > 0 && *p == ' ') {
        ++p;
        --n;
    }
    while (n > 0 && p[n - 1] == ' ') --n;
    if (n == 0 || (n == 1 && p[0] == '.')) {
        *out = fromBits(kMissStandard);
        return true;
    }
    if (n == 2 && p[0] == '.') {
        char c = p[1];
        if (c == '_') {
            *out = fromBits(kMissUnderscore);
            return true;
        }
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c >= 'A' && c <= 'Z') {
            *out = fromBits(kMissA - static_cast<uint64_t>(c - 'A') * kMissStep);
            return true;
        }
    }
    const size_t body = p[0] == '+' ? 1 : 0; /* from_chars takes no '+' */
    size_t i = p[0] == '+' || p[0] == '-' ? 1 : 0;
    if (i == n || (!isDigit(p[i]) && p[i] != '.')) return false;
    /* digits and one point, eight digits at a time where they come in eights: up to 19 digits are
       one integer m and the value is m / 10^f for f digits after the point, correctly rounded by
       quotientOf up to f = 22; the rest goes to from_chars, which must take the whole field (an
       exponent needs its digits, a second point is refused) */
    const size_t first = i;
    size_t point = n; /* where the point stands, n: none */
    uint64_t m = 0;   /* the digits so far (exact while there are at most 19) */
    i = digitRun(p, i, n, &m);
    if (i < n && p[i] == '.') {
        point = i;
        i = digitRun(p, i + 1, n, &m);
    }
    const size_t digits = i - first - (point != n ? 1 : 0);
    if (digits == 0) return false;
    const size_t fraction = point != n ? n - point - 1 : 0;
    if (i == n && (digits <= 19 || (!convert && n < 300))) {
        if (!convert) return true;
        double v = 0;
        if (fraction <= 22 && quotientOf(m, static_cast<int>(fraction), &v)) {
            *out = p[0] == '-' ? -v : v;
            return true;
        }
    }
    if (i < n && p[i] != 'e' && p[i] != 'E') return false;
    double v = 0;
    std::from_chars_result r = std::from_chars(p + body, p + n, v, std::chars_format::general);
    if (r.ptr != p + n) return false;
    if (r.ec == std::errc::result_out_of_range) {
        /* overflow is refused; an underflow reads as the nearest double, subnormal or 0 */
        std::string t(p + body, n - body);
        v = std::strtod(t.c_str(), nullptr);
    } else if (r.ec != std::errc()) {
        return false;
    }
    if (!std::isfinite(v)) return false;
    *out = v;
    return true;
}

/*
** Write at o the text of a number as export and print write it (at most
** kNumberRoom bytes; returns its end): whole numbers
** below 1e15 in digits, others as the shortest decimal that reads back to
** the same double; missing values as ".", "._", ".A".. ".Z" (any other
** not-a-number pattern as ".").
*/
char* putNumber(char* o, double v) {
    if (std::isnan(v)) {
        uint64_t b = bitsOf(v);
        *o++ = '.';
        if (b == kMissUnderscore) {
            *o++ = '_';
        } else if (b <= kMissA && b >= kMissA - 25 * kMissStep && (b - (kMissA - 25 * kMissStep)) % kMissStep == 0) {
            *o++ = static_cast<char>('A' + (kMissA - b) / kMissStep);
        }
        return o;
    }
    if (v == std::floor(v) && std::fabs(v) < 1e15) { /* whole numbers without an exponent */
        if (v == 0 && std::signbit(v)) {
            *o++ = '-';
            *o++ = '0';
            return o;
        }
        return std::to_chars(o, o + kNumberRoom, static_cast<int64_t>(v)).ptr;
    }
    return std::to_chars(o, o + kNumberRoom, v).ptr;
}

std::string numberText(double v) {
    char buf[kNumberRoom];
    return std::string(buf, putNumber(buf, v));
}

/* ------------------------------------------------------------ Tables */

/* "lib.member" or "member" split and checked; a message on failure. */
bool splitTableName(const std::string& table, std::string* lib, std::string* member) {
    size_t dot = table.find('.');
    *lib = dot == std::string::npos ? std::string("WORK") : upperText(table.c_str(), static_cast<int64_t>(dot));
    *member = dot == std::string::npos ? table : table.substr(dot + 1);
    if (!validLibref(*lib) || member->empty() || member->size() > 32 || !validName(*member)) {
        hostMessage(QOVS_MSG_BADVALUE, "table name " + table);
        return false;
    }
    return true;
}

XoOpenBlock openBlock(const std::string& lib, const std::string& member, int32_t mode) {
    return xoDataOpenBlock(lib.data(), lib.size(), member.data(), member.size(), mode);
}

QovStatus tableColumns(XoTable* t, std::vector<TableColumn>* cols) {
    int32_t n = 0;
    XoStatus st = xvallvr(t, &n);
    for (int32_t v = 1; st == XO_OK && v <= n; ++v) {
        XoVarDesc d;
        st = xvname(t, v, &d);
        if (st == XO_OK) {
            cols->push_back({std::string(d.name, static_cast<size_t>(d.nameLen)), d.type == XO_NUMERIC, d.length,
                             d.offset, d.type == XO_NUMERIC ? dateKindOf(d.format, d.formatLen) : 0});
        }
    }
    return static_cast<QovStatus>(st);
}

/* Open lib.member for reading, with a message naming it on failure. */
XoTable* openForReading(const std::string& lib, const std::string& member, QovStatus* st) {
    XoOpenBlock b = openBlock(lib, member, XO_MODE_READ);
    XoTable* t = nullptr;
    XoStatus rc = xoopen(&t, &b);
    if (rc != XO_OK) {
        hostMessage(QOVS_MSG_TABLE,
                    lib + "." + member + " cannot be opened: " + statusWords(static_cast<QovStatus>(rc)));
        *st = static_cast<QovStatus>(rc);
        return nullptr;
    }
    *st = QOV_OK;
    return t;
}

XoTable* openWithColumns(const std::string& table, std::string* lib, std::string* member,
                         std::vector<TableColumn>* cols, QovStatus* st) {
    if (!splitTableName(table, lib, member)) {
        *st = QOV_S_BADARG;
        return nullptr;
    }
    XoTable* t = openForReading(*lib, *member, st);
    if (t == nullptr) return nullptr;
    *st = tableColumns(t, cols);
    return t;
}

std::string charValue(const uint8_t* p, int32_t len) {
    size_t n = static_cast<size_t>(len);
    while (n > 0 && p[n - 1] == ' ') --n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

/* A count and its noun: "1 row", "2 rows". */
std::string counted(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace qovs

/* ============================================================ For the host's own writers */

extern "C" QovStatus qovs_host_message(int32_t number, const char* args) {
    if (qovs::current() == nullptr) return QOV_S_BADARG;
    qovs::hostMessage(number, args != nullptr ? args : "");
    return QOV_OK;
}
