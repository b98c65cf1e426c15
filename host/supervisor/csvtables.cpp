/*
** The session program's table statements: IMPORT TABLE from a CSV file,
** EXPORT TABLE to a CSV file and PRINT TABLE. Files are streamed in chunks
** through the host's file service qovioe; rows go one at a time through the
** host table routines. Called by the session-program interpreter
** (session.cpp).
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
        if (c < 0x80) { cp = c; more = 0; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1Fu; more = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0Fu; more = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07u; more = 3; }
        else return false;
        if (i + more >= s.size()) return false;   /* the sequence is cut off */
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

/* The host's file service for the length of one statement. */
struct FileService {
    QOVHandle* h;
    QovIoeExt* x = nullptr;
    explicit FileService(QOVHandle* handle) : h(handle) {
        if (h != nullptr && h->qovExtensionLoad != nullptr) {
            x = reinterpret_cast<QovIoeExt*>(h->qovExtensionLoad(h, L"qovioe", 0, nullptr, nullptr));
        }
    }
    ~FileService() {
        if (x != nullptr) x->base.release(&x->base);
    }
    FileService(const FileService&) = delete;
    FileService& operator=(const FileService&) = delete;
};

/* ------------------------------------------------------------ Files */

constexpr size_t kChunk = size_t(1) << 20;          /* bytes read or written at a time */

/*
** A CSV file read in chunks through the file service: the unread bytes are
** buf[pos, end); refill moves them to the front and reads behind them,
** growing the buffer up to limit bytes when one record needs more.
*/
struct InputFile {
    FileService fs;
    std::string path;
    QovIoeFile* f = nullptr;
    char* buf = nullptr;
    size_t cap = 0;
    size_t pos = 0;
    size_t end = 0;
    bool eof = false;
    int64_t size = 0;         /* bytes of the file when opened */

    explicit InputFile(Session* s) : fs(s->h) {}
    ~InputFile() { close(); std::free(buf); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    void close() {
        if (f != nullptr) f->close(f);
        f = nullptr;
    }
};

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
            hostMessage(QOVS_MSG_TABLE, "file '" + in->path + "': no memory for a record of " +
                                            std::to_string(grown) + " bytes");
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

/*
** A file written in chunks: into a new temporary file of mode 0600 beside
** the target, renamed over the target by commitOutput once it is complete,
** so the target is either the old file or the whole new one. The new file
** takes the mode of the file it replaces, or the umask's mode for a new one.
*/
struct OutputFile {
    FileService fs;
    std::string path;         /* as the statement names it */
    std::string resolved;     /* the file itself */
    std::wstring target;
    std::wstring temp;
    std::string tempNarrow;
    QovIoeFile* f = nullptr;
    std::vector<char> buf;    /* bytes not written yet: buf[0, used) */
    size_t used = 0;
    QovStatus failed = QOV_OK;

    explicit OutputFile(Session* s) : fs(s->h) {}
    ~OutputFile() {
        if (f != nullptr) f->close(f);
        if (!temp.empty()) fs.x->remove(fs.x, temp.c_str(), static_cast<int64_t>(temp.size()));
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
};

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
    QovStatus st = out->fs.x->open(out->fs.x, tw.c_str(), static_cast<int64_t>(tw.size()), L"EXPORT", &p, nullptr, &out->f);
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
        mode_t mode = ::stat(out->resolved.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777)
                                                                                  : newFileMode();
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

/* ------------------------------------------------------------ Values */

uint64_t bitsOf(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}
double fromBits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, 8);
    return d;
}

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

bool parseNumber(const char* p, size_t n, double* out, bool convert = true) {
    /* the field is the n bytes at p; a result below the smallest normal double is kept, subnormal or 0;
       without convert only the form is checked (and *out left alone) where it alone decides */
    auto isDigit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
    while (n > 0 && *p == ' ') { ++p; --n; }
    while (n > 0 && p[n - 1] == ' ') --n;
    if (n == 0 || (n == 1 && p[0] == '.')) {
        *out = fromBits(kMissStandard);
        return true;
    }
    if (n == 2 && p[0] == '.') {
        char c = p[1];
        if (c == '_') { *out = fromBits(kMissUnderscore); return true; }
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c >= 'A' && c <= 'Z') {
            *out = fromBits(kMissA - static_cast<uint64_t>(c - 'A') * kMissStep);
            return true;
        }
    }
    const size_t body = p[0] == '+' ? 1 : 0;     /* from_chars takes no '+' */
    size_t i = p[0] == '+' || p[0] == '-' ? 1 : 0;
    if (i == n || (!isDigit(p[i]) && p[i] != '.')) return false;
    /* digits and one point, eight digits at a time where they come in eights: up to 19 digits are
       one integer m and the value is m / 10^f for f digits after the point, correctly rounded by
       quotientOf up to f = 22; the rest goes to from_chars, which must take the whole field (an
       exponent needs its digits, a second point is refused) */
    const size_t first = i;
    size_t point = n;                            /* where the point stands, n: none */
    uint64_t m = 0;                              /* the digits so far (exact while there are at most 19) */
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
constexpr size_t kNumberRoom = 32;   /* bytes the longest number text takes */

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
    if (v == std::floor(v) && std::fabs(v) < 1e15) {   /* whole numbers without an exponent */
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

}  // namespace

XoOpenBlock openBlock(const std::string& lib, const std::string& member, int32_t mode) {
    XoOpenBlock b{};
    std::memset(b.libref, ' ', 8);
    std::memcpy(b.libref, lib.data(), lib.size());
    b.memberLen = static_cast<int16_t>(member.size());
    std::memcpy(b.member, member.data(), member.size());
    std::memcpy(b.memtype, "DATA    ", 8);
    b.mode = mode;
    b.limit = -1;
    b.one = 1;
    return b;
}

namespace {

/* The columns of an open table as xvname describes them. */
struct TableColumn {
    std::string name;
    bool numeric;
    int32_t length;
    int32_t offset;
};

QovStatus tableColumns(XoTable* t, std::vector<TableColumn>* cols) {
    int32_t n = 0;
    XoStatus st = xvallvr(t, &n);
    for (int32_t v = 1; st == XO_OK && v <= n; ++v) {
        XoVarDesc d;
        st = xvname(t, v, &d);
        if (st == XO_OK) {
            cols->push_back({std::string(d.name, static_cast<size_t>(d.nameLen)), d.type == XO_NUMERIC,
                             d.length, d.offset});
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
        hostMessage(QOVS_MSG_TABLE, lib + "." + member + " cannot be opened: " + statusWords(static_cast<QovStatus>(rc)));
        *st = static_cast<QovStatus>(rc);
        return nullptr;
    }
    *st = QOV_OK;
    return t;
}

std::string charValue(const uint8_t* p, int32_t len) {
    size_t n = static_cast<size_t>(len);
    while (n > 0 && p[n - 1] == ' ') --n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

/* ------------------------------------------------------------ CSV reading */

/* One field of the record last read: its bytes stay valid until the next record is read. */
struct CsvField {
    const char* p;            /* content, quotes removed */
    size_t len;               /* bytes of content */
    size_t at;                /* while the record is read: offset of the content in scratch, or npos */
    bool quoted;              /* written between quotes */
    int32_t line;             /* line where the field begins */
};

/* The record reader of one file. */
struct CsvReader {
    InputFile in;
    int32_t line = 1;                 /* line of the next unread byte */
    int64_t blankLines = 0;           /* empty lines skipped so far */
    std::vector<CsvField> fields;     /* the record last read: its first count entries */
    size_t count = 0;
    std::string scratch;              /* content of quoted fields with doubled quotes */
    int32_t recordLine = 1;           /* line where the record last read begins */

    explicit CsvReader(Session* s) : in(s) {}
};

/* Report a bad field of file at line and column (1-based field number). */
QovStatus csvFault(const std::string& file, int32_t line, size_t column, const std::string& name,
                   const std::string& why) {
    char where[64];
    std::snprintf(where, sizeof where, " line %d column %zu", line, column);
    hostMessage(QOVS_MSG_CSV, file + where + (name.empty() ? std::string() : " (" + name + ")") + ": " + why);
    return QOVS_S_BADCSV;
}

/* Bytes that end an unquoted field or need a look: , " CR LF NUL. */
struct StopTable {
    bool stop[256] = {};
    constexpr StopTable() {
        stop[static_cast<unsigned char>(',')] = true;
        stop[static_cast<unsigned char>('"')] = true;
        stop[static_cast<unsigned char>('\r')] = true;
        stop[static_cast<unsigned char>('\n')] = true;
        stop[0] = true;
    }
};
constexpr StopTable kStop;

/* The first byte of b[i, end) that ends an unquoted field, or end; sixteen bytes at a time where it can. */
size_t stopAt(const char* b, size_t i, size_t end) {
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r'),
                  lf = _mm_set1_epi8('\n'), nul = _mm_setzero_si128();
    while (i + 16 <= end) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)),
                                   _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                                _mm_cmpeq_epi8(v, nul)));
        int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
    }
#endif
    while (i < end && !kStop.stop[static_cast<unsigned char>(b[i])]) ++i;
    return i;
}

/* Lines that n bytes at p end: LF, CR LF and a CR alone each end one. */
int32_t linesIn(const char* p, size_t n, bool more) {
    int32_t lines = 0;
    for (size_t k = 0; k < n; ++k) {
        if (p[k] == '\n') ++lines;
        else if (p[k] == '\r' && (k + 1 < n ? p[k + 1] != '\n' : !more)) ++lines;
    }
    return lines;
}

enum class Parse { Record, End, More, Fault };

/*
** Parse the record at in.pos, with at most maxFields fields (more is a
** fault). More: the buffer ends inside the record and the file goes on.
** Empty lines before the record are skipped and counted.
*/
Parse parseRecord(CsvReader* r, size_t maxFields, QovStatus* fault) {
    InputFile& in = r->in;
    const char* b = in.buf;
    size_t i = in.pos;
    const size_t end = in.end;
    for (;;) {                                          /* empty lines */
        if (i == end) {
            in.pos = i;
            return in.eof ? Parse::End : Parse::More;
        }
        if (b[i] == '\n') {
            ++i;
        } else if (b[i] == '\r') {
            if (i + 1 == end && !in.eof) return Parse::More;
            i += i + 1 < end && b[i + 1] == '\n' ? 2 : 1;
        } else {
            break;
        }
        ++r->blankLines;
        ++r->line;
        in.pos = i;
    }
    int32_t line = r->line;
    r->scratch.clear();
    const std::string& file = in.path;
    size_t count = 0;
    for (;;) {
        size_t column = count + 1;
        if (count == maxFields) {
            *fault = csvFault(file, line, column, "", "more fields than the header's " + std::to_string(maxFields));
            return Parse::Fault;
        }
        if (count == r->fields.size()) r->fields.emplace_back();
        CsvField& f = r->fields[count];      /* filled in place: the record's fields are kept from record to record */
        f = CsvField{nullptr, 0, std::string::npos, false, line};
        size_t& at = f.at;
        if (i < end && b[i] == '"') {
            f.quoted = true;
            size_t k = i + 1, from = k;
            for (;;) {
                const void* q = std::memchr(b + k, '"', end - k);
                if (q == nullptr) {
                    if (!in.eof) return Parse::More;
                    *fault = csvFault(file, f.line, column, "", "quote not closed");
                    return Parse::Fault;
                }
                size_t qi = static_cast<size_t>(static_cast<const char*>(q) - b);
                if (qi + 1 == end && !in.eof) return Parse::More;
                if (qi + 1 < end && b[qi + 1] == '"') {   /* a doubled quote stands for one */
                    if (at == std::string::npos) at = r->scratch.size();
                    r->scratch.append(b + from, qi + 1 - from);
                    k = from = qi + 2;
                    continue;
                }
                if (at != std::string::npos) {
                    r->scratch.append(b + from, qi - from);
                    f.len = r->scratch.size() - at;
                } else {
                    f.p = b + i + 1;
                    f.len = qi - i - 1;
                }
                line += linesIn(b + i + 1, qi - i - 1, false);
                i = qi + 1;
                break;
            }
            if (i == end && !in.eof) return Parse::More;
            if (i < end && b[i] != ',' && b[i] != '\n' && b[i] != '\r') {
                *fault = csvFault(file, line, column, "", "text after the closing quote");
                return Parse::Fault;
            }
            const char* content = at == std::string::npos ? f.p : r->scratch.data() + at;
            if (f.len > 0 && std::memchr(content, 0, f.len) != nullptr) {
                *fault = csvFault(file, f.line, column, "", "NUL character");
                return Parse::Fault;
            }
        } else {
            size_t k = stopAt(b, i, end);
            if (k == end && !in.eof) return Parse::More;
            if (k < end && b[k] == '"') {
                *fault = csvFault(file, line, column, "", "quote inside a field that is not quoted");
                return Parse::Fault;
            }
            if (k < end && b[k] == 0) {
                *fault = csvFault(file, line, column, "", "NUL character");
                return Parse::Fault;
            }
            f.p = b + i;
            f.len = k - i;
            i = k;
        }
        if (f.len > static_cast<size_t>(XO_MAX_CHAR)) {
            *fault = csvFault(file, f.line, column, "", "field longer than " + std::to_string(XO_MAX_CHAR) + " bytes");
            return Parse::Fault;
        }
        ++count;
        if (i < end && b[i] == ',') {
            ++i;
            continue;
        }
        if (i < end) {                                  /* the line end */
            if (b[i] == '\r') {
                if (i + 1 == end && !in.eof) return Parse::More;
                i += i + 1 < end && b[i + 1] == '\n' ? 2 : 1;
            } else {
                ++i;
            }
            ++line;
        }
        break;
    }
    for (size_t k = 0; k < count; ++k) {
        if (r->fields[k].at != std::string::npos) r->fields[k].p = r->scratch.data() + r->fields[k].at;
    }
    r->count = count;
    r->recordLine = r->line;
    r->line = line;
    in.pos = i;
    return Parse::Record;
}

/*
** Read the next record of r into r->fields (r->count of them): QOV_OK, QOV_S_EOD at the end of
** the file, or the status of a fault already reported. A record may hold
** up to maxFields fields and take up to limit bytes of the buffer.
*/
QovStatus nextRecord(CsvReader* r, size_t maxFields, size_t limit) {
    for (;;) {
        QovStatus fault = QOV_OK;
        Parse p = parseRecord(r, maxFields, &fault);
        if (p == Parse::Record) return QOV_OK;
        if (p == Parse::End) return QOV_S_EOD;
        if (p == Parse::Fault) return fault;
        bool tooLong = false;
        QovStatus st = refill(&r->in, limit, &tooLong);
        if (tooLong) return csvFault(r->in.path, r->line, 1, "", "record longer than " + std::to_string(limit) + " bytes");
        if (st != QOV_OK) return st;
    }
}

/* Open the file of r (again) from its start, past a UTF-8 byte-order mark. */
QovStatus startReading(CsvReader* r, const std::string& path) {
    QovStatus st = openInput(&r->in, path);
    if (st != QOV_OK) return st;
    r->line = 1;
    r->blankLines = 0;
    bool tooLong = false;
    while (!r->in.eof && r->in.end < 3) {
        if ((st = refill(&r->in, kChunk, &tooLong)) != QOV_OK) return st;
    }
    if (r->in.end >= 3 && std::memcmp(r->in.buf, "\xEF\xBB\xBF", 3) == 0) r->in.pos = 3;
    return QOV_OK;
}

}  // namespace

/* ============================================================ IMPORT */

namespace {

/* Bytes of memory the process can still get: MemAvailable (else the physical memory), within its address-space limit. */
uint64_t memoryAvailable() {
    uint64_t kb = 0;
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            unsigned long long v = 0;
            if (std::sscanf(line, "MemAvailable: %llu kB", &v) == 1) {
                kb = v;
                break;
            }
        }
        std::fclose(f);
    }
    uint64_t room = kb * 1024;
    if (kb == 0) {
        long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
        room = pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : UINT64_MAX;
    }
    /* a limit on the address space (ulimit -v) leaves only what is not mapped yet */
    struct rlimit as;
    if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
        uint64_t mapped = 0;
        if (FILE* f = std::fopen("/proc/self/status", "r")) {
            char line[256];
            unsigned long long v = 0;
            while (std::fgets(line, sizeof line, f) != nullptr) {
                if (std::sscanf(line, "VmSize: %llu kB", &v) == 1) mapped = v * 1024;
            }
            std::fclose(f);
        }
        uint64_t left = as.rlim_cur > mapped ? as.rlim_cur - mapped : 0;
        room = left < room ? left : room;
    }
    return room;
}

/* The shape of the table an import writes. */
struct ImportShape {
    std::vector<std::string> names;   /* the header's column names */
    std::vector<int> kind;            /* 0 infer, 1 numeric, 2 character */
    std::vector<int32_t> length;      /* bytes of each column */
    std::vector<bool> required;       /* an empty, blank or missing field is refused */
    std::vector<int64_t> offset;      /* offset of each column in the record */
    int64_t recLen = 0;               /* bytes of a record */
};

/* A record with fewer fields than the header's is refused naming the first missing column. */
QovStatus checkWidth(const CsvReader& r, const ImportShape& sh) {
    size_t ncol = sh.names.size();
    if (r.count == ncol) return QOV_OK;
    return csvFault(r.in.path, r.fields[r.count - 1].line, r.count + 1, sh.names[r.count],
                    "fewer fields than the header's " + std::to_string(ncol));
}

/* Longest record that a row of ncol fields can take in the file: every field quoted, every byte a doubled quote. */
size_t recordLimit(size_t ncol) {
    return ncol * (2 * static_cast<size_t>(XO_MAX_CHAR) + 3) + kChunk;
}

/* The inferred columns' kinds: numeric when every field was a number, else character as long as the longest. */
void decideInferred(ImportShape* sh, const std::vector<bool>& numeric, const std::vector<size_t>& longest) {
    for (size_t c = 0; c < sh->names.size(); ++c) {
        if (sh->kind[c] != 0) continue;
        sh->kind[c] = numeric[c] ? 1 : 2;
        sh->length[c] = numeric[c] ? 8 : static_cast<int32_t>(longest[c]);
    }
}

/*
** First pass over the rows for the inferred columns: each is numeric when
** every field is an unquoted number or missing value, else character as
** long as its longest field (at least 1). Counts the rows.
*/
QovStatus inferColumns(CsvReader* r, ImportShape* sh, int64_t* rows) {
    size_t ncol = sh->names.size();
    std::vector<size_t> longest(ncol, 1);
    std::vector<bool> numeric(ncol, true);
    QovStatus st;
    *rows = 0;
    while ((st = nextRecord(r, ncol, recordLimit(ncol))) == QOV_OK) {
        if ((st = checkWidth(*r, *sh)) != QOV_OK) return st;
        for (size_t c = 0; c < ncol; ++c) {
            if (sh->kind[c] != 0) continue;
            const CsvField& f = r->fields[c];
            double v;
            if (numeric[c] && (f.quoted || !parseNumber(f.p, f.len, &v, false))) numeric[c] = false;
            if (f.len > longest[c]) longest[c] = f.len;
        }
        ++*rows;
    }
    if (st != QOV_S_EOD) return st;
    decideInferred(sh, numeric, longest);
    return QOV_OK;
}

/*
** The rows of an import that infers column kinds, kept already split and
** converted in an unnamed file beside the table, so that the rows are not
** parsed a second time. A row is the concatenation, column by column, of
** 8 bytes of a numeric column (declared, or inferred and still numeric),
** or a u32 length and the bytes of a character column (padded only when the table is written, so the spool stays
** about as large as the file). Memory holds one buffer of kChunk bytes.
*/
struct RowSpool {
    int fd = -1;
    std::vector<char> buf;
    size_t used = 0;          /* bytes of buf written (writing) or taken (reading) */
    size_t filled = 0;        /* bytes of buf read from the file (reading) */
    bool failed = false;

    RowSpool() = default;
    ~RowSpool() { if (fd >= 0) ::close(fd); }
    RowSpool(const RowSpool&) = delete;
    RowSpool& operator=(const RowSpool&) = delete;
};

/* The directory new members of a library go to: its path, or the first of a concatenation. */
std::string firstDirectory(const XoLibInfo& info) {
    if (info.path == nullptr || info.pathLen <= 0) return std::string();
    std::string p(info.path, static_cast<size_t>(info.pathLen));
    if (p[0] != '(') return p;
    size_t a = p.find('\'');
    size_t b = a == std::string::npos ? a : p.find('\'', a + 1);
    return b == std::string::npos ? std::string() : p.substr(a + 1, b - a - 1);
}

/* Open an unnamed spool file in dir; false (and no file) when that cannot be done. */
bool openSpool(RowSpool* sp, const std::string& dir) {
    if (dir.empty()) return false;
#if defined(O_TMPFILE)
    sp->fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (sp->fd < 0) {
        std::string tmpl = dir + "/.import-XXXXXX";
        sp->fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (sp->fd >= 0) ::unlink(tmpl.c_str());
    }
    if (sp->fd < 0) return false;
    sp->buf.resize(kChunk);
    sp->used = 0;
    return true;
}

bool spoolFlush(RowSpool* sp) {
    size_t done = 0;
    while (done < sp->used) {
        ssize_t n = ::write(sp->fd, sp->buf.data() + done, sp->used - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return !(sp->failed = true);
        done += static_cast<size_t>(n);
    }
    sp->used = 0;
    return true;
}

/* Room for n more bytes in the write buffer, or null after a failed write. */
char* spoolRoom(RowSpool* sp, size_t n) {
    if (sp->used + n > sp->buf.size()) {
        if (!spoolFlush(sp)) return nullptr;
        if (n > sp->buf.size()) sp->buf.resize(n);
    }
    char* at = sp->buf.data() + sp->used;
    sp->used += n;
    return at;
}

/* Switch the spool from writing to reading from its start. */
bool spoolRewind(RowSpool* sp) {
    if (!spoolFlush(sp) || ::lseek(sp->fd, 0, SEEK_SET) != 0) return false;
    sp->used = sp->filled = 0;
    return true;
}

/* The next n bytes of the spool, or null when it holds fewer or cannot be read. */
const char* spoolTake(RowSpool* sp, size_t n) {
    if (sp->filled - sp->used < n) {
        const size_t left = sp->filled - sp->used;
        std::memmove(sp->buf.data(), sp->buf.data() + sp->used, left);
        sp->used = 0;
        sp->filled = left;
        if (n > sp->buf.size()) sp->buf.resize(n);
        while (sp->filled < n) {
            ssize_t got = ::read(sp->fd, sp->buf.data() + sp->filled, sp->buf.size() - sp->filled);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return nullptr;
            sp->filled += static_cast<size_t>(got);
        }
    }
    const char* at = sp->buf.data() + sp->used;
    sp->used += n;
    return at;
}

/* Convert the record r holds into row, the record of the table. */
QovStatus convertRow(const CsvReader& r, const ImportShape& sh, uint8_t* row) {
    for (size_t c = 0; c < sh.names.size(); ++c) {
        const CsvField& f = r.fields[c];
        uint8_t* dst = row + sh.offset[c];
        if (sh.kind[c] == 1) {
            double v;
            if (!parseNumber(f.p, f.len, &v)) {
                return csvFault(r.in.path, f.line, c + 1, sh.names[c], "'" + std::string(f.p, f.len) + "' is not a number");
            }
            if (sh.required[c] && std::isnan(v)) return csvFault(r.in.path, f.line, c + 1, sh.names[c], "a value is required");
            std::memcpy(dst, &v, 8);
            continue;
        }
        if (sh.required[c] && std::all_of(f.p, f.p + f.len, [](char ch) { return ch == ' '; })) {
            return csvFault(r.in.path, f.line, c + 1, sh.names[c], "a value is required");
        }
        size_t len = static_cast<size_t>(sh.length[c]);
        if (f.len > len) {
            return csvFault(r.in.path, f.line, c + 1, sh.names[c],
                            "text longer than the column's length " + std::to_string(len));
        }
        if (f.len > 0) std::memcpy(dst, f.p, f.len);
        std::memset(dst + f.len, ' ', len - f.len);
    }
    return QOV_OK;
}

/*
** First pass of an import that infers column kinds, keeping the rows in the
** spool: the undeclared columns are inferred as inferColumns does, and every
** row goes to the spool already converted (a bad declared field is refused
** here). When an inferred column that held numbers meets a field that is not
** one, the earlier rows' texts of that column are gone: *again is set, the
** rest of the file is only inferred, and the caller reads the rows from the
** file again. So is a spool that cannot be written.
*/
QovStatus spoolRows(CsvReader* r, ImportShape* sh, RowSpool* sp, int64_t* rows, bool* again) {
    const size_t ncol = sh->names.size();
    std::vector<size_t> longest(ncol, 1);
    std::vector<bool> numeric(ncol, true);
    QovStatus st;
    *rows = 0;
    *again = false;
    while ((st = nextRecord(r, ncol, recordLimit(ncol))) == QOV_OK) {
        if ((st = checkWidth(*r, *sh)) != QOV_OK) return st;
        for (size_t c = 0; c < ncol; ++c) {
            const CsvField& f = r->fields[c];
            char* o = nullptr;
            double v;
            if (sh->kind[c] == 1) {
                if (*again) continue;
                if (!parseNumber(f.p, f.len, &v)) {
                    return csvFault(r->in.path, f.line, c + 1, sh->names[c], "'" + std::string(f.p, f.len) + "' is not a number");
                }
                if ((o = spoolRoom(sp, 8)) != nullptr) std::memcpy(o, &v, 8);
            } else if (sh->kind[c] == 2) {
                if (*again) continue;
                const size_t len = static_cast<size_t>(sh->length[c]);
                if (f.len > len) {
                    return csvFault(r->in.path, f.line, c + 1, sh->names[c],
                                    "text longer than the column's length " + std::to_string(len));
                }
                const uint32_t n = static_cast<uint32_t>(f.len);
                if ((o = spoolRoom(sp, 4 + f.len)) != nullptr) {
                    std::memcpy(o, &n, 4);
                    if (n > 0) std::memcpy(o + 4, f.p, f.len);
                }
            } else {
                if (f.len > longest[c]) longest[c] = f.len;
                if (numeric[c]) {
                    if (!f.quoted && parseNumber(f.p, f.len, &v, !*again)) {
                        if (!*again && (o = spoolRoom(sp, 8)) != nullptr) std::memcpy(o, &v, 8);
                        if (!*again && o == nullptr) *again = true;
                        continue;
                    }
                    numeric[c] = false;
                    if (*rows > 0) *again = true;
                }
                if (*again) continue;
                const uint32_t n = static_cast<uint32_t>(f.len);
                if ((o = spoolRoom(sp, 4 + f.len)) != nullptr) {
                    std::memcpy(o, &n, 4);
                    if (n > 0) std::memcpy(o + 4, f.p, f.len);
                }
            }
            if (o == nullptr) *again = true;
        }
        ++*rows;
    }
    if (st != QOV_S_EOD) return st;
    decideInferred(sh, numeric, longest);
    return QOV_OK;
}

/* The next spooled row into row, the record of the table: false when the spool cannot give it. */
bool spooledRow(RowSpool* sp, const ImportShape& sh, uint8_t* row) {
    for (size_t c = 0; c < sh.names.size(); ++c) {
        uint8_t* dst = row + sh.offset[c];
        const size_t len = static_cast<size_t>(sh.length[c]);
        const char* p;
        if (sh.kind[c] == 1) {
            if ((p = spoolTake(sp, 8)) == nullptr) return false;
            std::memcpy(dst, p, 8);
            continue;
        }
        uint32_t n;
        if ((p = spoolTake(sp, 4)) == nullptr) return false;
        std::memcpy(&n, p, 4);
        if (n > len || (n > 0 && (p = spoolTake(sp, n)) == nullptr)) return false;
        if (n > 0) std::memcpy(dst, p, n);
        std::memset(dst + n, ' ', len - n);
    }
    return true;
}

/* A count and its noun: "1 row", "2 rows". */
std::string counted(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

/*
** IMPORT TABLE: check the header, decide the column types (declared or
** inferred; inferring reads the rows first, keeping them converted in a
** spool file beside the table, or reading the file again when a column's
** type changes late or no spool can be made), then stream the rows
** into the table in one output open. A bad field, a row the memory cannot
** hold or a failed write abandons the output: the table either lands whole
** or keeps what it held. Empty lines are skipped and counted in the note.
*/
QovStatus importTable(Session* s, const std::string& table, const std::string& file,
                      const std::vector<CsvColumn>& declared, CsvImportRules* rules) {
    CsvImportRules plain;
    if (rules == nullptr) rules = &plain;
    std::string lib, member;
    if (!splitTableName(table, &lib, &member)) return QOV_S_BADARG;
    XoLibInfo info{};
    std::memset(info.libref, ' ', 8);
    std::memcpy(info.libref, lib.data(), lib.size());
    XoStatus lst = xhlinf2(&info);
    if (lst != XO_OK) {
        hostMessage(QOVS_MSG_TABLE, lib + "." + member + ": " + statusWords(static_cast<QovStatus>(lst)));
        return static_cast<QovStatus>(lst);
    }
    CsvReader r(s);
    QovStatus st = startReading(&r, file);
    if (st != QOV_OK) return st;
    st = nextRecord(&r, SIZE_MAX, 16 * kChunk);
    if (st == QOV_S_EOD) return csvFault(file, r.line, 1, "", "no header row");
    if (st != QOV_OK) return st;

    /* header: one valid, distinct name per column */
    ImportShape sh;
    const size_t ncol = r.count;
    const int32_t headLine = r.recordLine;
    std::unordered_map<std::string, size_t> columnOf;   /* upper-cased name -> column */
    columnOf.reserve(ncol);
    for (size_t c = 0; c < ncol; ++c) {
        std::string nm(r.fields[c].p, r.fields[c].len);
        if (nm.empty() || nm.size() > 32 || !validName(nm)) {
            return csvFault(file, headLine, c + 1, "", "'" + nm + "' is not a column name");
        }
        if (!columnOf.emplace(upperText(nm.c_str(), static_cast<int64_t>(nm.size())), c).second) {
            return csvFault(file, headLine, c + 1, nm, "column named twice");
        }
        sh.names.push_back(std::move(nm));
    }

    /* declared columns: each names a header column, once */
    sh.kind.assign(ncol, 0);
    sh.length.assign(ncol, 8);
    sh.required.assign(ncol, false);
    for (const CsvColumn& d : declared) {
        auto found = columnOf.find(upperText(d.name.c_str(), static_cast<int64_t>(d.name.size())));
        size_t c = found == columnOf.end() ? ncol : found->second;
        if (c == ncol && rules->declaredOnly && !d.required) continue;
        if (c == ncol && rules->declaredOnly) {
            return csvFault(file, headLine, ncol + 1, d.name, "the header lacks this column, which every row needs");
        }
        if (c == ncol) return csvFault(file, headLine, ncol + 1, d.name, "COLUMNS= names a column the header does not have");
        if (sh.kind[c] != 0) return csvFault(file, headLine, c + 1, d.name, "COLUMNS= declares the column twice");
        sh.kind[c] = d.numeric ? 1 : 2;
        sh.length[c] = d.numeric ? 8 : d.length;
        sh.required[c] = d.required;
    }
    for (size_t c = 0; rules->declaredOnly && c < ncol; ++c) {
        if (sh.kind[c] == 0) return csvFault(file, headLine, c + 1, sh.names[c], "not a column of " + member);
    }

    /*
    ** Rows are counted first when a column is inferred, or when the file
    ** could hold more rows than the memory can (each row takes at least
    ** one byte per column in the file).
    */
    const uint64_t room = memoryAvailable() / 2;
    auto layout = [&sh]() {
        sh.offset.assign(sh.names.size(), 0);
        sh.recLen = 0;
        for (size_t c = 0; c < sh.names.size(); ++c) {
            sh.offset[c] = sh.recLen;
            sh.recLen += sh.length[c];
        }
    };
    layout();
    bool infer = std::find(sh.kind.begin(), sh.kind.end(), 0) != sh.kind.end();
    uint64_t mostRows = static_cast<uint64_t>(r.in.size) / (ncol > 0 ? ncol : 1) + 1;
    int64_t rows = -1;
    RowSpool spool;
    bool spooled = false;
    if (infer || (static_cast<long double>(mostRows) * static_cast<long double>(sh.recLen + 1) > room)) {
        /* only inferring keeps the rows: counting them for the memory check alone reads the file twice */
        bool again = true;
        if (infer && openSpool(&spool, firstDirectory(info))) st = spoolRows(&r, &sh, &spool, &rows, &again);
        else st = inferColumns(&r, &sh, &rows);
        if (st != QOV_OK) return st;
        layout();
        if (!again && spoolRewind(&spool)) {
            spooled = true;
        } else {
            if ((st = startReading(&r, file)) != QOV_OK) return st;
            if ((st = nextRecord(&r, SIZE_MAX, 16 * kChunk)) != QOV_OK) {
                return st == QOV_S_EOD ? csvFault(file, r.line, 1, "", "no header row") : st;
            }
        }
    }
    auto refuseSize = [&](uint64_t n, bool atLeast) {
        char need[64];
        std::snprintf(need, sizeof need, "%.0Lf", static_cast<long double>(n) * static_cast<long double>(sh.recLen + 1));
        const char* more = atLeast ? "more than " : "";
        hostMessage(QOVS_MSG_TABLE, lib + "." + member + ": " + more + counted(static_cast<int64_t>(n), "row", "rows") +
                                        " of " + std::to_string(sh.recLen) + " bytes need " + more + need +
                                        " bytes of memory; " + std::to_string(room) + " can be used");
        return QOV_S_NOMEM;
    };
    if (rows >= 0 && static_cast<long double>(rows) * static_cast<long double>(sh.recLen + 1) > room) {
        return refuseSize(static_cast<uint64_t>(rows), false);
    }
    std::vector<uint8_t> row;
    row.resize(static_cast<size_t>(sh.recLen));

    /* write the table in one output open; a failure leaves the member as it was */
    XoOpenBlock b = openBlock(lib, member, XO_MODE_OUTPUT);
    XoTable* t = nullptr;
    XoStatus rc = xoopen(&t, &b);
    XoVarList* l = nullptr;
    if (rc == XO_OK) rc = xvputi(t, static_cast<int32_t>(ncol), 32, &l);
    for (size_t c = 0; rc == XO_OK && c < ncol; ++c) {
        XoVarDesc d;
        xvnamei(&d);
        d.name = sh.names[c].c_str();
        d.nameLen = static_cast<int32_t>(sh.names[c].size());
        d.type = sh.kind[c] == 1 ? XO_NUMERIC : XO_CHAR;
        d.length = sh.length[c];
        rc = xvputd(l, &d, sh.offset[c], nullptr, 0, 0, 0);
    }
    if (rc == XO_OK) rc = xvpute(l);
    if (l != nullptr) xvputt(l);
    const uint64_t rowLimit = room / static_cast<uint64_t>(sh.recLen + 1);
    uint64_t written = 0;
    st = QOV_OK;
    for (int64_t k = 0; spooled && rc == XO_OK && k < rows; ++k) {
        if (!spooledRow(&spool, sh, row.data())) {
            hostMessage(QOVS_MSG_TABLE, lib + "." + member + ": the rows read from " + file +
                                            " cannot be read back from their spool file");
            st = QOVS_S_FILEIO;
            break;
        }
        XoRow out{};
        out.table = t;
        out.image = row.data();
        rc = t->write(&out);
        ++written;
    }
    while (!spooled && rc == XO_OK && (st = nextRecord(&r, ncol, recordLimit(ncol))) == QOV_OK) {
        if ((st = checkWidth(r, sh)) != QOV_OK || (st = convertRow(r, sh, row.data())) != QOV_OK) break;
        if (written == rowLimit) {
            st = refuseSize(written, true);
            break;
        }
        XoRow out{};
        out.table = t;
        out.image = row.data();
        rc = t->write(&out);
        ++written;
    }
    if (st == QOV_S_EOD) st = QOV_OK;
    if (t != nullptr) {
        if (rc == XO_OK && st == QOV_OK) rc = xoclose(t, 0);
        else qovh_table_abandon(t);
    }
    if (st != QOV_OK) return st;
    if (rc != XO_OK) {
        hostMessage(QOVS_MSG_TABLE, lib + "." + member + ": cannot be written: " + statusWords(static_cast<QovStatus>(rc)));
        return static_cast<QovStatus>(rc);
    }
    rules->rows = static_cast<int64_t>(written);
    if (rules->quiet) return QOV_OK;
    std::string note = lib + "." + member + ": " + counted(static_cast<int64_t>(written), "row", "rows") + ", " +
                       counted(static_cast<int64_t>(ncol), "column", "columns") + " from " + file;
    if (r.blankLines > 0) note += " (" + counted(r.blankLines, "empty line", "empty lines") + " skipped)";
    hostMessage(QOVS_MSG_IMPORTED, note);
    return QOV_OK;
}

/* ============================================================ EXPORT */

namespace {

/*
** Write at o a text value of n bytes as a CSV field (at most 2 n + 2
** bytes; returns its end): quoted when it holds ",", '"' or a line end, and
** when it would read back as a number or a missing value (empty, blank,
** "12", ".A"), so that an import without COLUMNS= gives a character column
** again.
*/
char* putText(char* o, const char* p, size_t n) {
    double v;
    unsigned char c0 = n > 0 ? static_cast<unsigned char>(p[0]) : ' ';
    bool quote = (c0 == ' ' || c0 == '.' || c0 == '+' || c0 == '-' || (c0 >= '0' && c0 <= '9')) &&
                 parseNumber(p, n, &v, false);
    for (size_t k = 0; !quote && k < n; ++k) quote = p[k] == ',' || p[k] == '"' || p[k] == '\r' || p[k] == '\n';
    if (!quote) {
        std::memcpy(o, p, n);
        return o + n;
    }
    *o++ = '"';
    for (size_t k = 0; k < n; ++k) {
        if (p[k] == '"') *o++ = '"';
        *o++ = p[k];
    }
    *o++ = '"';
    return o;
}

/* Bytes of a character value without its trailing blanks. */
size_t trimmedLength(const uint8_t* p, int32_t len) {
    size_t n = static_cast<size_t>(len);
    while (n > 0 && p[n - 1] == ' ') --n;
    return n;
}

}  // namespace

/*
** EXPORT TABLE: a header row of the column names, then one line per
** observation: numbers in their shortest exact form, missing values as
** "." (or "._", ".A" .. ".Z"), texts without their trailing blanks, quoted
** where putText says. Lines end with "\n". The file is written in
** chunks to a temporary file and renamed over the target when complete.
*/
QovStatus exportTable(Session* s, const std::string& table, const std::string& file) {
    std::string lib, member;
    if (!splitTableName(table, &lib, &member)) return QOV_S_BADARG;
    QovStatus st;
    XoTable* t = openForReading(lib, member, &st);
    if (t == nullptr) return st;
    std::vector<TableColumn> cols;
    st = tableColumns(t, &cols);
    OutputFile out(s);
    if (st == QOV_OK && (st = openOutput(&out, file)) != QOV_OK) {
        xoclose(t, 0);
        return st;
    }
    size_t rowRoom = 1;   /* the most bytes a row takes: separators, numbers, texts all quoted */
    std::string head;
    for (size_t c = 0; c < cols.size(); ++c) {
        head += (c ? "," : "") + cols[c].name;
        rowRoom += 1 + (cols[c].numeric ? kNumberRoom : 2 * static_cast<size_t>(cols[c].length) + 2);
    }
    head += '\n';
    std::memcpy(outputRoom(&out, head.size()), head.data(), head.size());
    out.used += head.size();
    int64_t rows = 0;
    XoStatus rc = XO_OK;
    while (st == QOV_OK && out.failed == QOV_OK && (rc = xybyget(t)) == XO_OK) {
        char* const start = outputRoom(&out, rowRoom);
        char* o = start;
        for (size_t c = 0; c < cols.size(); ++c) {
            if (c) *o++ = ',';
            const uint8_t* p = t->record + cols[c].offset;
            if (cols[c].numeric) {
                double v;
                std::memcpy(&v, p, 8);
                o = putNumber(o, v);
            } else {
                o = putText(o, reinterpret_cast<const char*>(p), trimmedLength(p, cols[c].length));
            }
        }
        *o++ = '\n';
        out.used += static_cast<size_t>(o - start);
        ++rows;
        drainOutput(&out, kChunk);
    }
    if (st == QOV_OK && out.failed == QOV_OK && rc != XO_S_EOF) st = static_cast<QovStatus>(rc);
    xoclose(t, 0);
    if (st != QOV_OK) {
        hostMessage(QOVS_MSG_TABLE, lib + "." + member + ": cannot be read: " + statusWords(st));
        return st;
    }
    if ((st = commitOutput(&out)) != QOV_OK) return st;
    hostMessage(QOVS_MSG_EXPORTED, lib + "." + member + ": " + counted(rows, "row", "rows") + " to " + file);
    return QOV_OK;
}

/* ============================================================ PRINT */

namespace {

/* Code points shown two columns wide (East Asian wide and full-width forms). */
constexpr uint32_t kWide[][2] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

/* Category bits of the marks and format characters that take no column: Mn, Me, Cf. */
constexpr uint32_t kZeroWidth = (1u << 3) | (1u << 5) | (1u << 13);

/*
** Columns that UTF-8 text takes on a terminal: one per code point, none
** for combining marks and format characters (the language service's
** categories), two for wide ones; a byte that is not UTF-8 takes one.
*/
size_t displayWidth(Session* s, const std::string& t) {
    QOVLangService* ls = s->h != nullptr ? s->h->languageService : nullptr;
    size_t w = 0;
    for (size_t i = 0; i < t.size();) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (more == 4 || i + more >= t.size()) {   /* not a lead byte, or the sequence is cut off */
            ++w;
            ++i;
            continue;
        }
        uint32_t cp = more == 0 ? c : c & (0x3Fu >> more);
        bool ok = true;
        for (size_t k = 1; k <= more; ++k) {
            unsigned char d = static_cast<unsigned char>(t[i + k]);
            if ((d & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        if (!ok) {
            ++w;
            ++i;
            continue;
        }
        i += more + 1;
        if (cp < 0x80) { ++w; continue; }
        if (ls != nullptr && ls->isClass != nullptr && ls->isClass(ls, cp, kZeroWidth) != 0) continue;
        bool wide = false;
        for (const auto& r : kWide) wide = wide || (cp >= r[0] && cp <= r[1]);
        w += wide ? 2 : 1;
    }
    return w;
}

/* A value as PRINT shows it: line ends written as \n and \r, a backslash as itself. */
std::string shownValue(std::string v) {
    if (v.find_first_of("\r\n") == std::string::npos) return v;
    std::string out;
    for (char c : v) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

}  // namespace

/*
** PRINT TABLE: to the print output, a title with the counts, one line per
** column (number, name, type N or $, length), then the first obs
** observations under a header of the column names: numbers right-aligned,
** texts left-aligned, padded by display width; line ends inside a value
** are shown escaped.
*/
QovStatus printTable(Session* s, const std::string& table, int64_t obs) {
    std::string lib, member;
    if (!splitTableName(table, &lib, &member)) return QOV_S_BADARG;
    QovStatus st;
    XoTable* t = openForReading(lib, member, &st);
    if (t == nullptr) return st;
    std::vector<TableColumn> cols;
    st = tableColumns(t, &cols);
    int64_t nobs = 0;
    if (st == QOV_OK) st = static_cast<QovStatus>(xoinfo(t, XO_INFO_NOBS, &nobs));
    std::vector<std::vector<std::string>> cells;
    XoStatus rc = XO_OK;
    while (st == QOV_OK && static_cast<int64_t>(cells.size()) < obs && (rc = xybyget(t)) == XO_OK) {
        std::vector<std::string> line;
        for (const TableColumn& c : cols) {
            const uint8_t* p = t->record + c.offset;
            if (c.numeric) {
                double v;
                std::memcpy(&v, p, 8);
                line.push_back(numberText(v));
            } else {
                line.push_back(shownValue(charValue(p, c.length)));
            }
        }
        cells.push_back(std::move(line));
    }
    if (st == QOV_OK && rc != XO_OK && rc != XO_S_EOF) st = static_cast<QovStatus>(rc);
    xoclose(t, 0);
    if (st != QOV_OK) {
        hostMessage(QOVS_MSG_TABLE, lib + "." + member + ": cannot be read: " + statusWords(st));
        return st;
    }
    std::string text = "Table " + lib + "." + upperText(member.c_str(), static_cast<int64_t>(member.size())) +
                       ": " + std::to_string(nobs) + " observations, " + std::to_string(cols.size()) + " columns\n";
    size_t nameWidth = 4;
    for (const TableColumn& c : cols) nameWidth = c.name.size() > nameWidth ? c.name.size() : nameWidth;
    for (size_t c = 0; c < cols.size(); ++c) {
        char row[96];
        std::snprintf(row, sizeof row, "%5zu  %-*s  %s %5d\n", c + 1, static_cast<int>(nameWidth),
                      cols[c].name.c_str(), cols[c].numeric ? "N" : "$", cols[c].length);
        text += row;
    }
    if (!cells.empty()) {
        std::vector<std::vector<size_t>> widths(cells.size());
        std::vector<size_t> width(cols.size());
        for (size_t c = 0; c < cols.size(); ++c) width[c] = cols[c].name.size();
        for (size_t r = 0; r < cells.size(); ++r) {
            for (size_t c = 0; c < cols.size(); ++c) {
                widths[r].push_back(displayWidth(s, cells[r][c]));
                width[c] = widths[r][c] > width[c] ? widths[r][c] : width[c];
            }
        }
        size_t obsWidth = std::to_string(cells.size()).size() > 3 ? std::to_string(cells.size()).size() : 3;
        auto pad = [](const std::string& v, size_t has, size_t w, bool right) {
            std::string fill(w > has ? w - has : 0, ' ');
            return right ? fill + v : v + fill;
        };
        std::string head = pad("Obs", 3, obsWidth, true);
        for (size_t c = 0; c < cols.size(); ++c) {
            head += "  " + pad(cols[c].name, cols[c].name.size(), width[c], cols[c].numeric);
        }
        while (!head.empty() && head.back() == ' ') head.pop_back();
        text += head + "\n";
        for (size_t r = 0; r < cells.size(); ++r) {
            std::string n = std::to_string(r + 1);
            std::string line = pad(n, n.size(), obsWidth, true);
            for (size_t c = 0; c < cols.size(); ++c) {
                line += "  " + pad(cells[r][c], widths[r][c], width[c], cols[c].numeric);
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            text += line + "\n";
        }
    }
    text.pop_back();
    writeLines(s, 2, 1, text);
    return QOV_OK;
}

}  // namespace qovs

/* ============================================================ For the host's own writers */

extern "C" QovStatus qovs_csv_import(QovsCsvImport* request) {
    qovs::Session* s = qovs::current();
    if (s == nullptr || request == nullptr || request->table == nullptr || request->file == nullptr ||
        request->count < 0 || (request->count > 0 && request->columns == nullptr)) {
        return QOV_S_BADARG;
    }
    std::vector<qovs::CsvColumn> cols;
    cols.reserve(static_cast<size_t>(request->count));
    for (int32_t i = 0; i < request->count; ++i) {
        const QovsCsvColumn& c = request->columns[i];
        if (c.name == nullptr || (c.numeric == 0 && (c.length < 1 || c.length > XO_MAX_CHAR))) return QOV_S_BADARG;
        cols.push_back(qovs::CsvColumn{c.name, c.numeric != 0, c.numeric != 0 ? 8 : c.length, c.required != 0});
    }
    qovs::CsvImportRules rules;
    rules.declaredOnly = request->declaredOnly != 0;
    rules.quiet = request->quiet != 0;
    QovStatus st = qovs::importTable(s, request->table, request->file, cols, &rules);
    request->rows = rules.rows;
    return st;
}

extern "C" QovStatus qovs_host_message(int32_t number, const char* args) {
    if (qovs::current() == nullptr) return QOV_S_BADARG;
    qovs::hostMessage(number, args != nullptr ? args : "");
    return QOV_OK;
}
