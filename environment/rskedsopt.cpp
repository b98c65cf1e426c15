/*
** The option item rows of environments and projects: one row per owner in
** each of four option tables (general, system, output and analysis
** options), every column one option of the engine's option block by its
** code. Callers: the kind tables (kinds 80 to 83 and 100 to 103), through
** the environment's options row and the project's row.
*/
#include <cmath>
#include <cstring>

#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"
#include "rskmlog.h"

namespace {

constexpr int32_t kProjectObject = 30;
constexpr double kIntLimit = 2147483648.0;

/* What a column of an option row holds. */
enum ColKind : uint8_t {
    kFlag,                       /* '1' or '0' */
    kInt,                        /* a numeric column read as an integer */
    kDouble,                     /* a numeric column */
    kText,                       /* a blank-padded text (the format options take their defaults) */
    kCode,                       /* two letters and the option's digit */
    kArchiveKey,                 /* ARCHIVE_LIBKEY: the key of the archive libref, no option */
    kArchiveLib,                 /* ARCHIVE_LIB: the block's archive libref, no option */
    kCompDigit,                  /* COMPVAR_FLG: the digit of option 229 */
    kCompDouble,                 /* COMPVAR_SAMPLING_SIZE_VALUE: the double of option 229, set with the digit */
};

/* One column after the five leading ones, in column-table order. */
struct OptColumn {
    int32_t offset;              /* row offset */
    uint8_t kind;                /* ColKind */
    int32_t code;                /* option code, 0 none */
    int32_t width;               /* text width */
    const char* letters;         /* code letters */
};

constexpr OptColumn kOptCols[] = {
    {81, kFlag, 295, 1, nullptr}, {82, kFlag, 293, 1, nullptr}, {83, kFlag, 294, 1, nullptr},
    {84, kFlag, 292, 1, nullptr}, {85, kFlag, 291, 1, nullptr},
};

constexpr OptColumn kSysCols[] = {
    {81, kFlag, 301, 1, nullptr}, {82, kFlag, 302, 1, nullptr}, {83, kFlag, 303, 1, nullptr},
    {84, kFlag, 304, 1, nullptr}, {85, kFlag, 307, 1, nullptr}, {86, kFlag, 308, 1, nullptr},
    {88, kInt, 326, 8, nullptr},  {96, kInt, 337, 8, nullptr},
};

constexpr OptColumn kAnlCols[] = {
    {81, kCode, 116, 3, "PM"},      {84, kCode, 106, 3, "KV"},      {87, kCode, 107, 3, "VD"},
    {90, kCode, 108, 3, "PD"},      {93, kFlag, 115, 1, nullptr},   {94, kFlag, 117, 1, nullptr},
    {96, kDouble, 118, 8, nullptr}, {104, kDouble, 101, 8, nullptr}, {112, kDouble, 102, 8, nullptr},
    {120, kDouble, 103, 8, nullptr}, {128, kDouble, 104, 8, nullptr}, {136, kInt, 105, 8, nullptr},
    {144, kInt, 110, 8, nullptr},   {152, kInt, 111, 8, nullptr},   {160, kDouble, 114, 8, nullptr},
    {168, kFlag, 119, 1, nullptr},  {169, kFlag, 120, 1, nullptr},
};

constexpr OptColumn kOutCols[] = {
    {88, kArchiveKey, 0, 8, nullptr}, {96, kText, 282, 32, nullptr},   {128, kText, 281, 32, nullptr},
    {160, kText, 241, 32, nullptr},   {192, kText, 242, 32, nullptr},  {224, kText, 243, 32, nullptr},
    {256, kText, 244, 32, nullptr},   {288, kText, 245, 32, nullptr},  {320, kText, 246, 32, nullptr},
    {352, kText, 247, 32, nullptr},   {384, kText, 289, 32, nullptr},  {416, kText, 285, 1024, nullptr},
    {1440, kText, 287, 32, nullptr},  {1472, kText, 248, 41, nullptr}, {1513, kArchiveLib, 0, 8, nullptr},
    {1521, kCode, 205, 3, "CO"},      {1524, kCode, 204, 3, "MS"},     {1527, kFlag, 200, 1, nullptr},
    {1528, kFlag, 201, 1, nullptr},   {1529, kFlag, 283, 1, nullptr},  {1530, kFlag, 202, 1, nullptr},
    {1531, kFlag, 335, 1, nullptr},   {1532, kFlag, 203, 1, nullptr},  {1533, kFlag, 211, 1, nullptr},
    {1535, kFlag, 210, 1, nullptr},   {1536, kFlag, 212, 1, nullptr},  {1537, kFlag, 213, 1, nullptr},
    {1538, kFlag, 219, 1, nullptr},   {1539, kFlag, 227, 1, nullptr},  {1540, kCompDigit, 229, 1, nullptr},
    {1541, kFlag, 230, 1, nullptr},   {1542, kFlag, 220, 1, nullptr},  {1543, kFlag, 222, 1, nullptr},
    {1544, kFlag, 228, 1, nullptr},   {1545, kFlag, 221, 1, nullptr},  {1546, kFlag, 223, 1, nullptr},
    {1547, kFlag, 224, 1, nullptr},   {1548, kFlag, 235, 1, nullptr},  {1549, kFlag, 236, 1, nullptr},
    {1550, kFlag, 268, 1, nullptr},   {1551, kFlag, 269, 1, nullptr},  {1552, kFlag, 336, 1, nullptr},
    {1553, kFlag, 272, 1, nullptr},   {1554, kFlag, 270, 1, nullptr},  {1555, kFlag, 271, 1, nullptr},
    {1556, kFlag, 231, 1, nullptr},   {1557, kFlag, 233, 1, nullptr},  {1558, kFlag, 256, 1, nullptr},
    {1559, kFlag, 255, 1, nullptr},   {1560, kFlag, 257, 1, nullptr},  {1561, kFlag, 250, 1, nullptr},
    {1562, kFlag, 251, 1, nullptr},   {1563, kFlag, 254, 1, nullptr},  {1564, kFlag, 267, 1, nullptr},
    {1565, kFlag, 206, 1, nullptr},   {1568, kCompDouble, 229, 8, nullptr}, {1534, kFlag, 209, 1, nullptr},
    {1566, kFlag, 338, 1, nullptr},   {1567, kFlag, 339, 1, nullptr},
};

struct OptTable {
    const OptColumn* cols;       /* its columns */
    int32_t count;               /* how many */
};
template <size_t N>
constexpr OptTable table(const OptColumn (&c)[N]) {
    return OptTable{c, static_cast<int32_t>(N)};
}
constexpr OptTable kOpt = table(kOptCols);
constexpr OptTable kSys = table(kSysCols);
constexpr OptTable kOut = table(kOutCols);
constexpr OptTable kAnl = table(kAnlCols);

char* col(KindTable* t, int32_t off) { return reinterpret_cast<char*>(t->row + off); }

/* The block an owner's option rows read and write: a project's own, else the one its load scratch slot points at. */
RiskOptionBlock* blockOf(const RiskObjectHeader* o) {
    if (o->type == kProjectObject) {
        auto* p = static_cast<const RiskProject*>(o->payload);
        return p != nullptr ? p->options : nullptr;
    }
    return static_cast<RiskOptionBlock*>(o->scratch);
}

/* ARCHIVE_LIB and, for a libref the session knows (assigned when missing), its key for the owner's environment. */
void putArchive(KindTable* t, RiskObjectHeader* o, const RiskOptionBlock* b, int32_t libOff, int32_t keyOff) {
    RiskSession* s = t->store->session;
    const char* lib = rskoptArchiveLib(b);
    std::memcpy(col(t, libOff), lib, 8);
    if (rskedsStripped(lib, 8) == 0) return;
    EnvironmentRecord* env = o->env != nullptr ? o->env : s->working;
    if (rskpthGetLib2(s, env, lib, 0) == nullptr || env == nullptr) return;
    if (const LibrefKeyEntry* e = rskpthFindOrCreateKeyLib(s, env, lib)) rskRowSetNum(t->row, keyOff, static_cast<double>(e->key));
}

int32_t addOptions(KindTable* t, RiskObjectHeader* o, const OptTable& tab) {
    if (t == nullptr || o == nullptr) return 0;
    const RiskOptionBlock* b = blockOf(o);
    if (b == nullptr || o->deleted == 1) return -1;
    rskedsResetDS(t);
    addFP_SimpleList(t, o, &o->name, col(t, 0), col(t, 32), reinterpret_cast<double*>(t->row + 64), col(t, 73), 1);
    int32_t archiveKey = -1;
    for (int32_t i = 0; i < tab.count; ++i) {
        const OptColumn& c = tab.cols[i];
        switch (c.kind) {
        case kFlag: *col(t, c.offset) = rskoptInt(b, c.code) != 0 ? '1' : '0'; break;
        case kInt: rskRowSetNum(t->row, c.offset, rskoptInt(b, c.code)); break;
        case kDouble:
        case kCompDouble: rskRowSetNum(t->row, c.offset, rskoptDouble(b, c.code)); break;
        case kText: {
            int64_t n = 0;
            const char* text = rskoptDefaultFormat(c.code) != nullptr ? rskoptFormat(b, c.code, &n) : rskoptText(b, c.code, &n);
            rskedsPutText(t, c.offset, c.width, text, n);
            break;
        }
        case kCode:
            if (rskedsPutCode(t, c.offset, c.letters, rskoptInt(b, c.code)) != 0) return 8;
            break;
        case kCompDigit:
            if (rskedsPutCode(t, c.offset, "", rskoptInt(b, c.code)) != 0) return 8;
            break;
        case kArchiveKey: archiveKey = c.offset; break;
        case kArchiveLib: putArchive(t, o, b, c.offset, archiveKey); break;
        default: break;
        }
    }
    return rskedsDefAdd(t, o);
}

/* An integer option from a numeric column; false when the stored number is not a whole int32. */
bool storedInt(const KindTable* t, int32_t off, int32_t* out) {
    const double v = rskRowNum(t->row, off);
    if (!std::isfinite(v) || v != std::floor(v) || v >= kIntLimit || v < -kIntLimit) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

/*
** Set every option of the row in the owner's block, in column order. A
** code column that is not a number answers 8 at once, leaving the later
** options unset; any other refusal answers 8 once all are set.
*/
int32_t loadOptions(KindTable* t, RiskObjectHeader* o, const OptTable& tab) {
    if (t == nullptr || o == nullptr) return 1;
    RiskOptionBlock* b = blockOf(o);
    if (b == nullptr) return 1;
    RiskSession* s = t->store->session;
    bool refused = false;
    int32_t compDigit = -1;
    int32_t archiveKey = -1;
    for (int32_t i = 0; i < tab.count; ++i) {
        const OptColumn& c = tab.cols[i];
        int32_t v = 0;
        int32_t rc = 0;
        switch (c.kind) {
        case kFlag: rc = rskopts(s, c.code, b, *col(t, c.offset) == '1' ? 1 : 0, nullptr, 0, 0); break;
        case kInt: rc = storedInt(t, c.offset, &v) ? rskopts(s, c.code, b, v, nullptr, 0, 0) : 1; break;
        case kDouble: rc = rskopts(s, c.code, b, 0, nullptr, 0, rskRowNum(t->row, c.offset)); break;
        case kText:
            rc = rskopts(s, c.code, b, 0, col(t, c.offset), rskedsStripped(col(t, c.offset), c.width), 0);
            break;
        case kCode:
            if (!rskedsDigitAt(t, c.offset + 2, &v)) return 8;
            rc = rskopts(s, c.code, b, v, nullptr, 0, 0);
            break;
        case kCompDigit: rc = rskedsDigitAt(t, c.offset, &compDigit) ? 0 : 1; break;
        case kCompDouble:
            if (compDigit >= 0) rc = rskopts(s, c.code, b, compDigit, nullptr, 0, rskRowNum(t->row, c.offset));
            break;
        case kArchiveKey: archiveKey = c.offset; break;
        case kArchiveLib: {
            char lib[8];
            rskedsKeyedLibref(t, c.offset, archiveKey, lib);
            if (rskedsStripped(lib, 8) > 0) rskoptSetArchiveLib(b, lib);
            break;
        }
        default: break;
        }
        refused = refused || rc != 0;
    }
    return refused ? 8 : 0;
}

}  // namespace

extern "C" {

int32_t addFP_OPTION_OPT(KindTable* t, RiskObjectHeader* o) { return addOptions(t, o, kOpt); }
int32_t addFP_OPTION_SYS(KindTable* t, RiskObjectHeader* o) { return addOptions(t, o, kSys); }
int32_t addFP_OPTION_OUT(KindTable* t, RiskObjectHeader* o) { return addOptions(t, o, kOut); }
int32_t addFP_OPTION_ANL(KindTable* t, RiskObjectHeader* o) { return addOptions(t, o, kAnl); }

int32_t loadFP_OPTION_OPT(KindTable* t, RiskObjectHeader* o, int32_t) { return loadOptions(t, o, kOpt); }
int32_t loadFP_OPTION_SYS(KindTable* t, RiskObjectHeader* o, int32_t) { return loadOptions(t, o, kSys); }
int32_t loadFP_OPTION_OUT(KindTable* t, RiskObjectHeader* o, int32_t) { return loadOptions(t, o, kOut); }
int32_t loadFP_OPTION_ANL(KindTable* t, RiskObjectHeader* o, int32_t) { return loadOptions(t, o, kAnl); }

}  // extern "C"
