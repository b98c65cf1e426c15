/*
** IMPORT TABLE of the session program: the CSV reader (records and fields
** streamed in chunks), the column types declared or inferred, the spool of
** converted rows and the load into the table in one output open; and the
** import the host's own writers call. Called by the session-program
** interpreter (session.cpp) and through qovs_csv_import.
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
#include <cctype>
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

/* ------------------------------------------------------------ CSV reading */

/* One field of the record last read: its bytes stay valid until the next record is read. */
struct CsvField {
    const char* p; /* content, quotes removed */
    size_t len;    /* bytes of content */
    size_t at;     /* while the record is read: offset of the content in scratch, or npos */
    bool quoted;   /* written between quotes */
    int32_t line;  /* line where the field begins */
};

/* The record reader of one file. */
struct CsvReader {
    InputFile in;
    int32_t line = 1;             /* line of the next unread byte */
    int64_t blankLines = 0;       /* empty lines skipped so far */
    std::vector<CsvField> fields; /* the record last read: its first count entries */
    size_t count = 0;
    std::string scratch;    /* content of quoted fields with doubled quotes */
    int32_t recordLine = 1; /* line where the record last read begins */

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
        __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, nul)));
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
    for (;;) { /* empty lines */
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
        CsvField& f = r->fields[count]; /* filled in place: the record's fields are kept from record to record */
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
                if (qi + 1 < end && b[qi + 1] == '"') { /* a doubled quote stands for one */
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
        if (i < end) { /* the line end */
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
        if (tooLong)
            return csvFault(r->in.path, r->line, 1, "", "record longer than " + std::to_string(limit) + " bytes");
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
    std::vector<std::string> names; /* the header's column names */
    std::vector<int> kind;          /* 0 infer, 1 numeric, 2 character */
    std::vector<int32_t> date;      /* of a numeric column: XO_FMT_DATE or XO_FMT_DATETIME read from ISO text, or 0 */
    std::vector<int32_t> length;    /* bytes of each column */
    std::vector<bool> required;     /* an empty, blank or missing field is refused */
    std::vector<int64_t> offset;    /* offset of each column in the record */
    int64_t recLen = 0;             /* bytes of a record */
};

/* A record with fewer fields than the header's is refused naming the first missing column. */
QovStatus checkWidth(const CsvReader& r, const ImportShape& sh) {
    size_t ncol = sh.names.size();
    if (r.count == ncol) return QOV_OK;
    return csvFault(r.in.path, r.fields[r.count - 1].line, r.count + 1, sh.names[r.count],
                    "fewer fields than the header's " + std::to_string(ncol));
}

/* Longest record that a row of ncol fields can take in the file: every field quoted, every byte a doubled quote. */
size_t recordLimit(size_t ncol) { return ncol * (2 * static_cast<size_t>(XO_MAX_CHAR) + 3) + kChunk; }

/* What the fields of an inferred column have been so far. */
enum Inferred : int {
    kOnlyMissing, /* missing values only (or no rows) */
    kNumbers,     /* numbers and missing values */
    kDates,       /* ISO dates and missing values */
    kDatetimes,   /* ISO datetimes, dates (as their midnight) and missing values */
    kTexts,       /* anything else: character */
};

/* A missing value's text: empty or blank, ".", "._", ".A" .. ".Z" (either case), blanks around it. */
bool missingText(const char* p, size_t n) {
    while (n > 0 && *p == ' ') {
        ++p;
        --n;
    }
    while (n > 0 && p[n - 1] == ' ') --n;
    if (n == 0 || (n == 1 && p[0] == '.')) return true;
    return n == 2 && p[0] == '.' && (p[1] == '_' || std::isalpha(static_cast<unsigned char>(p[1])));
}

/*
** The state of an inferred column after its field f, from state; while it is
** not kTexts, *v is the field's value in the column's unit (converted only
** when convert, or when it is a date). A state that goes from kDates to
** kDatetimes changes the unit of the values before.
*/
int inferField(int state, const CsvField& f, double* v, bool convert) {
    if (state == kTexts || f.quoted) return kTexts;
    if (missingText(f.p, f.len)) {
        if (convert) parseNumber(f.p, f.len, v);
        return state;
    }
    if ((state == kOnlyMissing || state == kNumbers) && parseNumber(f.p, f.len, v, convert)) return kNumbers;
    int32_t kind = 0;
    if (state == kNumbers || !parseIsoDate(f.p, f.len, v, &kind)) return kTexts;
    if (kind == XO_FMT_DATETIME) return kDatetimes;
    if (state != kDatetimes) return kDates;
    *v *= 86400;
    return kDatetimes;
}

/*
** The value of the field f of a numeric column into *v: a number or missing
** value, or in a date column (date) an ISO date, and in a datetime column an
** ISO datetime or date (its midnight). False, with the reason in *why, when
** it is none.
*/
bool fieldValue(const CsvField& f, int32_t date, double* v, std::string* why) {
    int32_t kind = 0;
    if (parseNumber(f.p, f.len, v) ||
        (date != 0 && parseIsoDate(f.p, f.len, v, &kind) && (kind == XO_FMT_DATE || date == XO_FMT_DATETIME))) {
        if (kind == XO_FMT_DATE && date == XO_FMT_DATETIME) *v *= 86400;
        return true;
    }
    const std::string text = "'" + std::string(f.p, f.len) + "' ";
    *why = text + (date == XO_FMT_DATE       ? "is neither a date (YYYY-MM-DD) nor a number"
                   : date == XO_FMT_DATETIME ? "is neither a datetime (YYYY-MM-DDTHH:MM:SS) nor a number"
                                             : "is not a number");
    return false;
}

/* The inferred columns' kinds from their states: numeric (dates, datetimes) or character as long as the longest. */
void decideInferred(ImportShape* sh, const std::vector<int>& state, const std::vector<size_t>& longest) {
    for (size_t c = 0; c < sh->names.size(); ++c) {
        if (sh->kind[c] != 0) continue;
        const bool numeric = state[c] != kTexts;
        sh->kind[c] = numeric ? 1 : 2;
        sh->length[c] = numeric ? 8 : static_cast<int32_t>(longest[c]);
        sh->date[c] = state[c] == kDates ? XO_FMT_DATE : state[c] == kDatetimes ? XO_FMT_DATETIME : 0;
    }
}

/*
** First pass over the rows for the inferred columns: each is numeric when
** every field is an unquoted number or missing value, a date (datetime)
** column when every field is an unquoted ISO date (datetime or date) or
** missing value, else character as long as its longest field (at least 1).
** Counts the rows.
*/
QovStatus inferColumns(CsvReader* r, ImportShape* sh, int64_t* rows) {
    size_t ncol = sh->names.size();
    std::vector<size_t> longest(ncol, 1);
    std::vector<int> state(ncol, kOnlyMissing);
    QovStatus st;
    *rows = 0;
    while ((st = nextRecord(r, ncol, recordLimit(ncol))) == QOV_OK) {
        if ((st = checkWidth(*r, *sh)) != QOV_OK) return st;
        for (size_t c = 0; c < ncol; ++c) {
            if (sh->kind[c] != 0) continue;
            const CsvField& f = r->fields[c];
            double v;
            state[c] = inferField(state[c], f, &v, false);
            if (f.len > longest[c]) longest[c] = f.len;
        }
        ++*rows;
    }
    if (st != QOV_S_EOD) return st;
    decideInferred(sh, state, longest);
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
    size_t used = 0;   /* bytes of buf written (writing) or taken (reading) */
    size_t filled = 0; /* bytes of buf read from the file (reading) */
    bool failed = false;

    RowSpool() = default;
    ~RowSpool() {
        if (fd >= 0) ::close(fd);
    }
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

/* A character field into the spool, its u32 length then its bytes; null after a failed write. */
char* spoolText(RowSpool* sp, const CsvField& f) {
    char* o = spoolRoom(sp, 4 + f.len);
    if (o != nullptr) {
        const uint32_t n = static_cast<uint32_t>(f.len);
        std::memcpy(o, &n, 4);
        if (n > 0) std::memcpy(o + 4, f.p, f.len);
    }
    return o;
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
            std::string why;
            if (!fieldValue(f, sh.date[c], &v, &why)) return csvFault(r.in.path, f.line, c + 1, sh.names[c], why);
            if (sh.required[c] && std::isnan(v))
                return csvFault(r.in.path, f.line, c + 1, sh.names[c], "a value is required");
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
    std::vector<int> state(ncol, kOnlyMissing);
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
                std::string why;
                if (!fieldValue(f, sh->date[c], &v, &why))
                    return csvFault(r->in.path, f.line, c + 1, sh->names[c], why);
                if ((o = spoolRoom(sp, 8)) != nullptr) std::memcpy(o, &v, 8);
            } else if (sh->kind[c] == 2) {
                if (*again) continue;
                const size_t len = static_cast<size_t>(sh->length[c]);
                if (f.len > len) {
                    return csvFault(r->in.path, f.line, c + 1, sh->names[c],
                                    "text longer than the column's length " + std::to_string(len));
                }
                o = spoolText(sp, f);
            } else {
                if (f.len > longest[c]) longest[c] = f.len;
                if (state[c] != kTexts) {
                    const int was = state[c];
                    state[c] = inferField(was, f, &v, !*again);
                    if (state[c] != kTexts && !(was == kDates && state[c] == kDatetimes)) {
                        if (!*again && (o = spoolRoom(sp, 8)) != nullptr) std::memcpy(o, &v, 8);
                        if (!*again && o == nullptr) *again = true;
                        continue;
                    }
                    /* the rows before hold this column's values as numbers (or as days) */
                    if (*rows > 0) *again = true;
                    if (state[c] != kTexts) continue;
                }
                if (*again) continue;
                o = spoolText(sp, f);
            }
            if (o == nullptr) *again = true;
        }
        ++*rows;
    }
    if (st != QOV_S_EOD) return st;
    decideInferred(sh, state, longest);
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
    std::unordered_map<std::string, size_t> columnOf; /* upper-cased name -> column */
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
    sh.date.assign(ncol, 0);
    sh.length.assign(ncol, 8);
    sh.required.assign(ncol, false);
    for (const CsvColumn& d : declared) {
        auto found = columnOf.find(upperText(d.name.c_str(), static_cast<int64_t>(d.name.size())));
        size_t c = found == columnOf.end() ? ncol : found->second;
        if (c == ncol && rules->declaredOnly && !d.required) continue;
        if (c == ncol && rules->declaredOnly) {
            return csvFault(file, headLine, ncol + 1, d.name, "the header lacks this column, which every row needs");
        }
        if (c == ncol)
            return csvFault(file, headLine, ncol + 1, d.name, "COLUMNS= names a column the header does not have");
        if (sh.kind[c] != 0) return csvFault(file, headLine, c + 1, d.name, "COLUMNS= declares the column twice");
        sh.kind[c] = d.numeric ? 1 : 2;
        sh.date[c] = d.numeric ? d.date : 0;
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
        std::snprintf(need, sizeof need, "%.0Lf",
                      static_cast<long double>(n) * static_cast<long double>(sh.recLen + 1));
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
        if (sh.date[c] != 0) { /* formats that show the dates as the file wrote them */
            d.format = sh.date[c] == XO_FMT_DATE ? "E8601DA" : "E8601DT";
            d.formatLen = 7;
            d.formatWidth = sh.date[c] == XO_FMT_DATE ? 10 : 26;
        }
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
        hostMessage(QOVS_MSG_TABLE,
                    lib + "." + member + ": cannot be written: " + statusWords(static_cast<QovStatus>(rc)));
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

}  // namespace qovs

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
