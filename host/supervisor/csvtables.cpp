/*
** The session program's table statements: IMPORT TABLE from a CSV file,
** EXPORT TABLE to a CSV file and PRINT TABLE. Files go through the host's
** file service qovioe; tables through the host table routines. Called by
** the session-program interpreter (session.cpp).
*/
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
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

std::string hex(uint32_t st) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", st);
    return b;
}

/* Read the whole file at path into out; a message names the file on failure. */
QovStatus readWholeFile(Session* s, const std::string& path, std::string* out) {
    FileService fs(s->h);
    std::wstring w;
    if (fs.x == nullptr) {
        hostMessage(QOVS_MSG_TABLE, "the file service qovioe cannot be loaded");
        return QOVS_S_FILEIO;
    }
    if (!widePath(path, &w)) {
        hostMessage(QOVS_MSG_TABLE, "file name '" + path + "' is not valid");
        return QOVS_S_FILEIO;
    }
    QovIoeOpenParams p{};
    fs.x->defaultParams(fs.x, &p);
    p.access = QOVIOE_ACC_READ;
    p.flags |= QOVIOE_F_SEQUENTIAL;
    QovIoeFile* f = nullptr;
    QovStatus st = fs.x->open(fs.x, w.c_str(), static_cast<int64_t>(w.size()), L"IMPORT", &p, nullptr, &f);
    if (st != QOV_OK || f == nullptr) {
        hostMessage(QOVS_MSG_TABLE, "file '" + path + "' cannot be opened, status " + hex(st));
        return QOVS_S_FILEIO;
    }
    char buf[65536];
    for (;;) {
        int64_t got = 0;
        st = f->read(f, buf, sizeof buf, &got);
        if (got > 0) out->append(buf, static_cast<size_t>(got));
        if (st == QOV_S_EOD || st == QOVIOE_S_TRUNC) break;
        if (st != QOV_OK) {
            f->close(f);
            hostMessage(QOVS_MSG_TABLE, "file '" + path + "' cannot be read, status " + hex(st));
            return QOVS_S_FILEIO;
        }
    }
    f->close(f);
    return QOV_OK;
}

/*
** Write text as the file at path: into a new temporary file of mode 0600
** beside it, flushed, then renamed over path, so the file is either the old
** one or the whole new one. The temporary file is removed on failure.
*/
QovStatus writeWholeFile(Session* s, const std::string& path, const std::string& text) {
    FileService fs(s->h);
    std::wstring w;
    if (fs.x == nullptr) {
        hostMessage(QOVS_MSG_TABLE, "the file service qovioe cannot be loaded");
        return QOVS_S_FILEIO;
    }
    if (!widePath(path, &w) || path.back() == '/') {
        hostMessage(QOVS_MSG_TABLE, "file name '" + path + "' is not valid");
        return QOVS_S_FILEIO;
    }
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    static uint64_t counter = 0;
    std::wstring tw;
    for (int attempt = 0;; ++attempt) {
        char tail[64];
        std::snprintf(tail, sizeof tail, ".%ld.%llu.tmp", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(++counter));
        std::string tmp = (slash == std::string::npos ? std::string() : dir) + "." + base + tail;
        if (!widePath(tmp, &tw)) return QOVS_S_FILEIO;
        if (fs.x->pathTest(fs.x, tw.c_str(), static_cast<int64_t>(tw.size())) != QOV_OK) break;
        if (attempt == 100) {
            hostMessage(QOVS_MSG_TABLE, "no temporary file can be made for '" + path + "'");
            return QOVS_S_FILEIO;
        }
    }
    QovIoeOpenParams p{};
    fs.x->defaultParams(fs.x, &p);
    p.access = QOVIOE_ACC_WRITE;
    QovIoeFile* f = nullptr;
    QovStatus st = fs.x->open(fs.x, tw.c_str(), static_cast<int64_t>(tw.size()), L"EXPORT", &p, nullptr, &f);
    if (st != QOV_OK || f == nullptr) {
        hostMessage(QOVS_MSG_TABLE, "file '" + path + "' cannot be created, status " + hex(st));
        return QOVS_S_FILEIO;
    }
    st = text.empty() ? QOV_OK : f->write(f, text.data(), static_cast<int64_t>(text.size()));
    if (st == QOV_OK) st = f->flush(f);
    QovStatus closed = f->close(f);
    if (st == QOV_OK) st = closed;
    if (st == QOV_OK) st = fs.x->rename(fs.x, tw.c_str(), static_cast<int64_t>(tw.size()), w.c_str(),
                                        static_cast<int64_t>(w.size()));
    if (st != QOV_OK) {
        fs.x->remove(fs.x, tw.c_str(), static_cast<int64_t>(tw.size()));
        hostMessage(QOVS_MSG_TABLE, "file '" + path + "' cannot be written, status " + hex(st));
        return QOVS_S_FILEIO;
    }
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
bool parseNumber(const std::string& field, double* out) {
    size_t b = field.find_first_not_of(' ');
    if (b == std::string::npos) {
        *out = fromBits(kMissStandard);
        return true;
    }
    size_t e = field.find_last_not_of(' ');
    std::string t = field.substr(b, e - b + 1);
    if (t == ".") { *out = fromBits(kMissStandard); return true; }
    if (t.size() == 2 && t[0] == '.') {
        char c = t[1];
        if (c == '_') { *out = fromBits(kMissUnderscore); return true; }
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c >= 'A' && c <= 'Z') {
            *out = fromBits(kMissA - static_cast<uint64_t>(c - 'A') * kMissStep);
            return true;
        }
    }
    size_t i = 0, n = t.size(), digits = 0;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    while (i < n && t[i] >= '0' && t[i] <= '9') { ++i; ++digits; }
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && t[i] >= '0' && t[i] <= '9') { ++i; ++digits; }
    }
    if (digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        size_t ed = 0;
        while (i < n && t[i] >= '0' && t[i] <= '9') { ++i; ++ed; }
        if (ed == 0) return false;
    }
    if (i != n) return false;
    double v = std::strtod(t.c_str(), nullptr);
    if (!std::isfinite(v)) return false;
    *out = v;
    return true;
}

/*
** Text of a number as export and print write it: whole numbers below 1e15
** in digits, others as the shortest decimal that reads back to the same
** double; missing values as ".", "._", ".A".. ".Z"
** (any other not-a-number pattern as ".").
*/
std::string numberText(double v) {
    if (std::isnan(v)) {
        uint64_t b = bitsOf(v);
        if (b == kMissUnderscore) return "._";
        if (b <= kMissA && b >= kMissA - 25 * kMissStep && (b - (kMissA - 25 * kMissStep)) % kMissStep == 0) {
            return std::string(".") + static_cast<char>('A' + (kMissA - b) / kMissStep);
        }
        return ".";
    }
    char buf[40];
    if (v == std::floor(v) && std::fabs(v) < 1e15) {   /* whole numbers without an exponent */
        std::snprintf(buf, sizeof buf, "%.0f", v);
        return buf;
    }
    for (int p = 1; p <= 17; ++p) {
        std::snprintf(buf, sizeof buf, "%.*g", p, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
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
        const char* why = rc == XO_S_NOLIB ? "libref not assigned" : rc == XO_S_MISSING ? "no such table" : "cannot be opened";
        hostMessage(QOVS_MSG_TABLE, lib + "." + member + ": " + why + ", status " + hex(static_cast<uint32_t>(rc)));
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

struct CsvField {
    std::string text;         /* content, quotes removed */
    int32_t line;             /* line where the field begins */
};

struct CsvRecord {
    std::vector<CsvField> fields;
    int32_t line;             /* line where the record begins */
};

/* Report a bad field of file at line and column (1-based field number). */
QovStatus csvFault(const std::string& file, int32_t line, size_t column, const std::string& name,
                   const std::string& why) {
    char where[64];
    std::snprintf(where, sizeof where, " line %d column %zu", line, column);
    hostMessage(QOVS_MSG_CSV, file + where + (name.empty() ? std::string() : " (" + name + ")") + ": " + why);
    return QOVS_S_BADCSV;
}

/*
** Split CSV text into records of fields: fields end at ",", records at
** "\n" or "\r\n"; a field that begins with '"' is quoted, may hold ",", new
** lines and '"' written twice, and must be followed by "," or the end of the
** record. A record is only ended by a line end or the end of the text, and
** nothing after the last line end is no record. A UTF-8 byte-order mark at
** the start is skipped.
*/
QovStatus csvSplit(const std::string& file, const std::string& text, std::vector<CsvRecord>* out) {
    size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    size_t n = text.size();
    int32_t line = 1;
    while (i < n) {
        CsvRecord rec;
        rec.line = line;
        for (;;) {
            CsvField f;
            f.line = line;
            size_t column = rec.fields.size() + 1;
            if (i < n && text[i] == '"') {
                size_t k = i + 1;
                bool closed = false;
                while (k < n) {
                    if (text[k] == '"') {
                        if (k + 1 < n && text[k + 1] == '"') { f.text += '"'; k += 2; continue; }
                        closed = true;
                        break;
                    }
                    if (text[k] == '\n') ++line;
                    f.text += text[k++];
                }
                if (!closed) return csvFault(file, f.line, column, "", "quote not closed");
                i = k + 1;
                if (i < n && text[i] != ',' && text[i] != '\n' && !(text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')) {
                    return csvFault(file, line, column, "", "text after the closing quote");
                }
            } else {
                while (i < n && text[i] != ',' && text[i] != '\n' && !(text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')) {
                    if (text[i] == '"') return csvFault(file, line, column, "", "quote inside a field that is not quoted");
                    f.text += text[i++];
                }
            }
            if (f.text.find('\0') != std::string::npos) return csvFault(file, f.line, column, "", "NUL character");
            rec.fields.push_back(std::move(f));
            if (i < n && text[i] == ',') { ++i; continue; }
            break;
        }
        if (i < n) {
            i += text[i] == '\r' ? 2 : 1;
            ++line;
        }
        out->push_back(std::move(rec));
    }
    return QOV_OK;
}

}  // namespace

/* ============================================================ IMPORT */

/*
** IMPORT TABLE: read file, check the header and every field, decide the
** column types (declared or inferred), then write the table in one output
** open. Nothing is written unless the whole file is good.
*/
QovStatus importTable(Session* s, const std::string& table, const std::string& file,
                      const std::vector<CsvColumn>& declared) {
    std::string lib, member;
    if (!splitTableName(table, &lib, &member)) return QOV_S_BADARG;
    XoLibInfo info{};
    std::memset(info.libref, ' ', 8);
    std::memcpy(info.libref, lib.data(), lib.size());
    XoStatus lst = xhlinf2(&info);
    if (lst != XO_OK) {
        hostMessage(QOVS_MSG_TABLE, lib + "." + member + ": libref not assigned, status " + hex(static_cast<uint32_t>(lst)));
        return static_cast<QovStatus>(lst);
    }
    std::string text;
    QovStatus st = readWholeFile(s, file, &text);
    if (st != QOV_OK) return st;
    std::vector<CsvRecord> recs;
    if ((st = csvSplit(file, text, &recs)) != QOV_OK) return st;
    if (recs.empty()) return csvFault(file, 1, 1, "", "no header row");

    /* header: one valid, distinct name per column */
    const CsvRecord& head = recs[0];
    size_t ncol = head.fields.size();
    std::vector<std::string> names;
    std::unordered_map<std::string, size_t> columnOf;   /* upper-cased name -> column */
    columnOf.reserve(ncol);
    for (size_t c = 0; c < ncol; ++c) {
        const std::string& nm = head.fields[c].text;
        if (nm.empty() || nm.size() > 32 || !validName(nm)) {
            return csvFault(file, head.line, c + 1, "", "'" + nm + "' is not a column name");
        }
        std::string up = upperText(nm.c_str(), static_cast<int64_t>(nm.size()));
        if (!columnOf.emplace(std::move(up), c).second) {
            return csvFault(file, head.line, c + 1, nm, "column named twice");
        }
        names.push_back(nm);
    }

    /* declared columns: each names a header column, once */
    std::vector<int> kind(ncol, 0);            /* 0 infer, 1 numeric, 2 character */
    std::vector<int32_t> length(ncol, 8);
    for (const CsvColumn& d : declared) {
        auto found = columnOf.find(upperText(d.name.c_str(), static_cast<int64_t>(d.name.size())));
        size_t c = found == columnOf.end() ? ncol : found->second;
        if (c == ncol) return csvFault(file, head.line, ncol + 1, d.name, "COLUMNS= names a column the header does not have");
        if (kind[c] != 0) return csvFault(file, head.line, c + 1, d.name, "COLUMNS= declares the column twice");
        kind[c] = d.numeric ? 1 : 2;
        length[c] = d.numeric ? 8 : d.length;
    }

    /* every record has the header's number of fields */
    for (size_t r = 1; r < recs.size(); ++r) {
        const CsvRecord& rec = recs[r];
        if (rec.fields.size() > ncol) {
            return csvFault(file, rec.fields[ncol].line, ncol + 1, "", "more fields than the header's " + std::to_string(ncol));
        }
        if (rec.fields.size() < ncol) {
            return csvFault(file, rec.fields.back().line, rec.fields.size() + 1, names[rec.fields.size()],
                            "fewer fields than the header's " + std::to_string(ncol));
        }
    }

    /* inferred columns: numeric when every field is a number or missing, else the longest text */
    for (size_t c = 0; c < ncol; ++c) {
        if (kind[c] != 0) continue;
        bool numeric = true;
        size_t longest = 1;
        for (size_t r = 1; r < recs.size(); ++r) {
            const std::string& f = recs[r].fields[c].text;
            double v;
            if (numeric && !parseNumber(f, &v)) numeric = false;
            if (f.size() > longest) longest = f.size();
        }
        kind[c] = numeric ? 1 : 2;
        length[c] = numeric ? 8 : static_cast<int32_t>(longest > 32767 ? 32768 : longest);
    }

    /* convert every field into the records of the table */
    int64_t recLen = 0;
    std::vector<int64_t> offset(ncol);
    for (size_t c = 0; c < ncol; ++c) {
        offset[c] = recLen;
        recLen += length[c];
    }
    std::vector<uint8_t> rows;
    size_t nrows = recs.size() - 1;
    if (rows.max_size() / (recLen > 0 ? static_cast<size_t>(recLen) : 1) < nrows) return QOV_S_NOMEM;
    rows.resize(nrows * static_cast<size_t>(recLen));
    for (size_t r = 1; r < recs.size(); ++r) {
        uint8_t* row = rows.data() + (r - 1) * static_cast<size_t>(recLen);
        for (size_t c = 0; c < ncol; ++c) {
            const CsvField& f = recs[r].fields[c];
            uint8_t* dst = row + offset[c];
            if (kind[c] == 1) {
                double v;
                if (!parseNumber(f.text, &v)) {
                    return csvFault(file, f.line, c + 1, names[c], "'" + f.text + "' is not a number");
                }
                std::memcpy(dst, &v, 8);
            } else {
                if (f.text.size() > static_cast<size_t>(length[c])) {
                    return csvFault(file, f.line, c + 1, names[c],
                                    "text longer than the column's length " + std::to_string(length[c] > 32767 ? 32767 : length[c]));
                }
                std::memset(dst, ' ', static_cast<size_t>(length[c]));
                std::memcpy(dst, f.text.data(), f.text.size());
            }
        }
    }

    /* write the table in one output open; a failure leaves the member as it was */
    XoOpenBlock b = openBlock(lib, member, XO_MODE_OUTPUT);
    XoTable* t = nullptr;
    XoStatus rc = xoopen(&t, &b);
    XoVarList* l = nullptr;
    if (rc == XO_OK) rc = xvputi(t, static_cast<int32_t>(ncol), 32, &l);
    for (size_t c = 0; rc == XO_OK && c < ncol; ++c) {
        XoVarDesc d;
        xvnamei(&d);
        d.name = names[c].c_str();
        d.nameLen = static_cast<int32_t>(names[c].size());
        d.type = kind[c] == 1 ? XO_NUMERIC : XO_CHAR;
        d.length = length[c];
        rc = xvputd(l, &d, offset[c], nullptr, 0, 0, 0);
    }
    if (rc == XO_OK) rc = xvpute(l);
    for (size_t r = 0; rc == XO_OK && r < nrows; ++r) {
        rc = xyvput(l, rows.data() + r * static_cast<size_t>(recLen));
        XoRow row{};
        row.table = t;
        if (rc == XO_OK) rc = t->write(&row);
    }
    if (l != nullptr) xvputt(l);
    if (t != nullptr) {
        if (rc == XO_OK) rc = xoclose(t, 0);
        else qovh_table_abandon(t);
    }
    if (rc != XO_OK) {
        hostMessage(QOVS_MSG_TABLE, lib + "." + member + ": cannot be written, status " + hex(static_cast<uint32_t>(rc)));
        return static_cast<QovStatus>(rc);
    }
    hostMessage(QOVS_MSG_IMPORTED, lib + "." + member + ": " + std::to_string(nrows) + " rows, " +
                                       std::to_string(ncol) + " columns from " + file);
    return QOV_OK;
}

/* ============================================================ EXPORT */

/*
** EXPORT TABLE: a header row of the column names, then one line per
** observation: numbers in their shortest exact form, missing values as
** "." (or "._", ".A" .. ".Z"), texts without their trailing blanks, quoted
** when they hold ",", '"' or a line end. Lines end with "\n".
*/
QovStatus exportTable(Session* s, const std::string& table, const std::string& file) {
    std::string lib, member;
    if (!splitTableName(table, &lib, &member)) return QOV_S_BADARG;
    QovStatus st;
    XoTable* t = openForReading(lib, member, &st);
    if (t == nullptr) return st;
    std::vector<TableColumn> cols;
    st = tableColumns(t, &cols);
    std::string out;
    for (size_t c = 0; c < cols.size(); ++c) out += (c ? "," : "") + cols[c].name;
    out += '\n';
    int64_t rows = 0;
    XoStatus rc = XO_OK;
    while (st == QOV_OK && (rc = xybyget(t)) == XO_OK) {
        for (size_t c = 0; c < cols.size(); ++c) {
            if (c) out += ',';
            const uint8_t* p = t->record + cols[c].offset;
            if (cols[c].numeric) {
                double v;
                std::memcpy(&v, p, 8);
                out += numberText(v);
                continue;
            }
            std::string v = charValue(p, cols[c].length);
            if (v.find_first_of(",\"\r\n") == std::string::npos) {
                out += v;
                continue;
            }
            out += '"';
            for (char ch : v) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            out += '"';
        }
        out += '\n';
        ++rows;
    }
    if (st == QOV_OK && rc != XO_S_EOF) st = static_cast<QovStatus>(rc);
    xoclose(t, 0);
    if (st != QOV_OK) {
        hostMessage(QOVS_MSG_TABLE, lib + "." + member + ": cannot be read, status " + hex(st));
        return st;
    }
    if ((st = writeWholeFile(s, file, out)) != QOV_OK) return st;
    hostMessage(QOVS_MSG_EXPORTED, lib + "." + member + ": " + std::to_string(rows) + " rows to " + file);
    return QOV_OK;
}

/* ============================================================ PRINT */

/*
** PRINT TABLE: to the print output, a title with the counts, one line per
** column (number, name, type N or $, length), then the first obs
** observations under a header of the column names: numbers right-aligned,
** texts left-aligned.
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
                line.push_back(charValue(p, c.length));
            }
        }
        cells.push_back(std::move(line));
    }
    if (st == QOV_OK && rc != XO_OK && rc != XO_S_EOF) st = static_cast<QovStatus>(rc);
    xoclose(t, 0);
    if (st != QOV_OK) {
        hostMessage(QOVS_MSG_TABLE, lib + "." + member + ": cannot be read, status " + hex(st));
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
        std::vector<size_t> width(cols.size());
        for (size_t c = 0; c < cols.size(); ++c) {
            width[c] = cols[c].name.size();
            for (const auto& line : cells) width[c] = line[c].size() > width[c] ? line[c].size() : width[c];
        }
        size_t obsWidth = std::to_string(cells.size()).size() > 3 ? std::to_string(cells.size()).size() : 3;
        auto pad = [](const std::string& v, size_t w, bool right) {
            std::string fill(w > v.size() ? w - v.size() : 0, ' ');
            return right ? fill + v : v + fill;
        };
        std::string head = pad("Obs", obsWidth, true);
        for (size_t c = 0; c < cols.size(); ++c) head += "  " + pad(cols[c].name, width[c], cols[c].numeric);
        while (!head.empty() && head.back() == ' ') head.pop_back();
        text += head + "\n";
        for (size_t r = 0; r < cells.size(); ++r) {
            std::string line = pad(std::to_string(r + 1), obsWidth, true);
            for (size_t c = 0; c < cols.size(); ++c) line += "  " + pad(cells[r][c], width[c], cols[c].numeric);
            while (!line.empty() && line.back() == ' ') line.pop_back();
            text += line + "\n";
        }
    }
    text.pop_back();
    writeLines(s, 2, 1, text);
    return QOV_OK;
}

}  // namespace qovs
