/*
** Calendar intervals and dates: the interval descriptors, the portable
** interval record, the custom-interval records and service contract, and
** the operations of both builds (wide: qovz / qovcustom names on
** IntervalDesc; narrow: z / custom names on NarrowIntervalDesc). Callers
** are the client, the grid, the method runtime and the environment store.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/ext/qovecintc.h"
#include "qov/kernel.h"

extern "C" {

/* ------------------------------------------------------ Interval codes */

enum : uint8_t {
    ZINT_NONE = 0, ZINT_OBS = 1, ZINT_SECOND = 10, ZINT_MINUTE = 15, ZINT_HOUR = 20,
    ZINT_DAY = 25, ZINT_WEEKDAY = 27, ZINT_WEEK = 30, ZINT_WEEKV = 31, ZINT_TENDAY = 35,
    ZINT_SEMIMONTH = 40, ZINT_MONTH = 45, ZINT_R445MON = 46, ZINT_R454MON = 47,
    ZINT_R544MON = 48, ZINT_QTR = 50, ZINT_R445QTR = 51, ZINT_R454QTR = 52,
    ZINT_R544QTR = 53, ZINT_SEMIYEAR = 55, ZINT_YEAR = 60, ZINT_R445YR = 61,
    ZINT_R454YR = 62, ZINT_R544YR = 63, ZINT_YEARV = 64, ZINT_CUSTOM = 65,
};

/* Value domains of the kind field. */
inline constexpr int32_t ZINT_KIND_DATE = 'd';   /* days */
inline constexpr int32_t ZINT_KIND_SECS = 's';   /* datetimes and times */
inline constexpr int32_t ZINT_KIND_OBS  = 'o';   /* observation numbers */
inline constexpr int32_t ZINT_KIND_NONE = 'u';   /* the NONE interval */

/* Parser statuses. */
inline constexpr int32_t ZINT_S_NULL     = 1001;  /* descriptor or text is null */
inline constexpr int32_t ZINT_S_LENGTH   = 101;   /* no characters, or more than 21 */
inline constexpr int32_t ZINT_S_SYNTAX   = 102;   /* malformed text */
inline constexpr int32_t ZINT_S_MULT     = 1;     /* multiplier 0 or too large */
inline constexpr int32_t ZINT_S_SHIFT    = 2;     /* shift 0, too large or above its limit */
inline constexpr int32_t ZINT_S_UNKNOWN  = 103;   /* no such interval */

inline constexpr int32_t ZINT_NAME_MAX = 21;      /* characters of an interval text */

/* ---------------------------------------------------- The descriptors */

/* A parsed interval of the wide build. Callers allocate it zero-filled. */
struct IntervalDesc {
    int32_t  kind;                       /* 'd', 's', 'o' or 'u' */
    uint8_t  code;                       /* interval code; 65 custom */
    int32_t  multiplier;                 /* base units per interval, >= 1 */
    int32_t  shift;                      /* written shift minus one; 0 unshifted */
    uint8_t  workdays;                   /* WEEKDAY: working days per week */
    uint8_t  weekend[7];                 /* WEEKDAY: [d-1] is 1 when weekday d (1 Sunday) is off */
    QOVChar  name[22];                   /* the text as given, zero-terminated */
    int16_t  nameLen;                    /* characters in name */
    CustomIntervalDef*     customDef;    /* custom: the loaded definition, not owned */
    CustomIntervalService* customService;/* custom: the service that knows the name */
    int16_t  customFmtWidth;             /* custom: width of the table's format */
    int16_t  customFmtLen;               /* custom: characters of its format name */
    QOVChar  customFmtName[9];           /* custom: format name, blank-padded, unterminated */
    int32_t  extra;                      /* zero after a parse; word 11 of the extended record */
};

/* A parsed interval of the narrow build; it holds no custom pointers. */
struct NarrowIntervalDesc {
    char     kind;                       /* 'd', 's', 'o' or 'u' */
    uint8_t  code;                       /* interval code; 65 custom */
    int32_t  multiplier;                 /* base units per interval, >= 1 */
    int32_t  shift;                      /* written shift minus one */
    uint8_t  workdays;                   /* WEEKDAY: working days per week */
    uint8_t  weekend[7];                 /* WEEKDAY: weekend flags, Sunday first */
    char     name[22];                   /* the text as given, NUL-terminated */
    int16_t  nameLen;                    /* characters in name */
};

/* A narrow descriptor followed by its definition slot (custom operations). */
struct NarrowCustomDesc {
    NarrowIntervalDesc desc;             /* the interval */
    CustomIntervalDef* customDef;        /* null before the first operation */
    int32_t noDefinition = 0;            /* 1 once a load failed: the table is read directly */
};

/* ------------------------------------------- The portable interval record */

/* Eleven int32, little-endian; stored in a 48-byte slot whose word 11 is 0. */
struct PortableInterval {
    int32_t domain;                      /* 0 seconds, 1 dates, 2 observations, -1 NONE */
    int32_t code;                        /* interval code 0 to 64 */
    int32_t multiplier;                  /* the descriptor's multiplier */
    int32_t shift;                       /* the descriptor's shift field */
    int32_t weekend[7];                  /* 1 for a weekend day, Sunday first */
};
static_assert(sizeof(PortableInterval) == 44);
static_assert(offsetof(PortableInterval, weekend) == 16);

/* The record with its twelfth word. */
struct PortableIntervalExt {
    PortableInterval rec;                /* words 0 to 10 */
    int32_t extra;                       /* word 11: the descriptor's extra */
};
static_assert(sizeof(PortableIntervalExt) == 48);

/* The record with a definition pointer, built only by zint5args. */
struct PortableIntervalArgs {
    PortableInterval rec;                /* words 0 to 10 */
    int32_t unused;                      /* word 11: 0 */
    CustomIntervalDef* def;              /* custom (65): the loaded definition, else null */
};
static_assert(offsetof(PortableIntervalArgs, def) == 48);

/* ----------------------------------------------------- Custom intervals */

/* The definitions and the service records are the host's (qov/ext/qovecintc.h). */

/* Bytes of the scratch record handed to the name check. */
inline constexpr size_t ZCUST_SCRATCH = 64;

/* No service reachable, or a row could not be read. */
inline constexpr QovStatus ZCUST_S_NOSERVICE = 0x803FC009u;

/* ------------------------------------------ Operations of both builds */

#define ZCAL_WIDE(x) qovz##x
#define ZCAL_NARROW(x) z##x
#define ZCUST_WIDE(x) qovcustom##x
#define ZCUST_NARROW(x) custom##x

/*
** The operations every build offers under its own names: Z names an
** operation of the z family, CUST one of the custom family, D is the
** descriptor, CD the descriptor of the custom operations and C the text
** unit. Contracts are in the sources.
*/
#define ZCAL_DECLARE(Z, CUST, D, CD, C)                                            \
    int32_t Z(intstr)(const C* text, int64_t len, D* desc);                         \
    int32_t Z(intic)(int32_t code, D* desc);                                        \
    int32_t Z(intfmt)(D* desc, C* name, int16_t* len, int16_t* width,               \
                      int16_t* shortWidth);                                         \
    int32_t Z(intfmm)(D* desc, C* name, int16_t* len, int16_t* width,               \
                      int16_t* shortWidth, double value);                           \
    int32_t Z(intfmp)(D* desc, C* name, int16_t* len, int16_t* width,               \
                      int16_t* shortWidth, double first, double second);            \
    int32_t Z(intfmd)(D* desc, C* name, int16_t* len, int16_t* width,               \
                      int16_t* shortWidth);                                         \
    int32_t Z(inti2s)(C* text, int32_t* capacity, const D* desc);                   \
    double  Z(intnx3)(D* desc, const int32_t* alignment, D* shiftCache,             \
                      double date, double n);                                       \
    double  Z(intnx2)(D* desc, double date, double n);                              \
    int32_t Z(intshft)(const D* desc, D* out);                                      \
    int32_t Z(intbase)(C* out, int16_t* outLen, const D* desc);                     \
    double  Z(intck2)(D* desc, double from, double to);                             \
    int32_t Z(idywdd)(int32_t letter, double* year, double* week, double* weekday,  \
                      double date);                                                 \
    int32_t Z(idmdydf)(int32_t* month, int32_t* day, int32_t* year,                 \
                       int32_t pattern, double date);

ZCAL_DECLARE(ZCAL_WIDE, ZCUST_WIDE, IntervalDesc, IntervalDesc, QOVChar)
ZCAL_DECLARE(ZCAL_NARROW, ZCUST_NARROW, NarrowIntervalDesc, NarrowCustomDesc, char)

/* Narrow build: the code of a built-in spelling (upper case), or -1. */
int32_t getname(const char* name, int32_t length);

/* ------------------------------------------- Dates (wide build names) */

double  qovziddmdy(int32_t month, int32_t day, int32_t year);
int32_t qovzidmdyd(int32_t* month, int32_t* day, int32_t* year, double date);
int64_t qovzidjymd(int32_t year, int32_t month, int32_t day);
double  qovziddjul(int64_t julian);
int32_t qovzidymdj(int32_t* year, int32_t* month, int32_t* day, int64_t julian);
int64_t qovzidjdt(double date);
int32_t qovziddtck(double date);
double  qovzmdy(double month, double day, double year);
double  qovfmtzjulymd(double year, double month, double day);
double  qovfmtzdatjul(double julian);
int32_t qovfmtzymdjul(double* year, double* month, double* day, double julian);
double  qovfmtzjuldat(double date);
double  qovziddywd(int32_t isoYear, int32_t week, int32_t isoWeekday);
double  qovziddywds(int32_t year, int32_t week, int32_t weekday);
double  qovztimprt(double datetime);
void    diff_actact(int32_t month1, int32_t day1, int32_t year1, int32_t month2,
                    int32_t day2, int32_t year2, int64_t* days, double* years);

/* -------------------------------------- Portable record (wide build) */

int32_t zintqov2port(const IntervalDesc* desc, PortableInterval* rec);
int32_t zintqovx2port(const IntervalDesc* desc, PortableIntervalExt* rec);
int32_t zintport2qov(const PortableInterval* rec, IntervalDesc* desc);
int32_t zintport2qovx(const PortableInterval* rec, IntervalDesc* desc);
int32_t zintportx2qovx(const PortableIntervalArgs* args, IntervalDesc* desc);
int32_t zint5args(double domain, double code, double multiplier, double shift,
                  double fifth, IntervalDesc* desc);
int32_t zinthash2we(int32_t number, int32_t* flags);
int32_t zintwe2hash(const int32_t* flags);
int32_t zintflag2align(int32_t n, QOVChar* letter);
int32_t zintflag2dc(int32_t n, QOVChar* letter);
int32_t zintflag2sl(int32_t n, QOVChar* letter);
int32_t qovzitos(int32_t n, QOVChar* out);

/* ------------------------------------ Custom intervals (both builds) */

/*
** The custom operations of a build: CUST names the family, CD is the
** descriptor (wide: IntervalDesc; narrow: NarrowCustomDesc) and C the text
** unit. The narrow twins read the table directly when no definition can
** be had; the table argument is the narrow build's open-table context
** (null: none), ignored by the wide build.
*/
#define ZCUST_DECLARE(CUST, CD, C)                                                  \
    int32_t CUST(GetObsC)(CD* desc, double* begin, double* end, double* season,    \
                          void* table, double k);                                   \
    double  CUST(INTNX)(CD* desc, double x, double n);                              \
    double  CUST(INTNXE)(CD* desc, double x, double n);                             \
    double  CUST(INTINDEX)(CD* desc, double x, double n);                           \
    double  CUST(INTCK)(CD* desc, double a, double b);                              \
    double  CUST(INTSEAS)(CD* desc);                                                \
    int32_t CUST(INTFMT)(CD* desc, C* name, int16_t* len, int16_t* defaultWidth,    \
                         int16_t* minWidth);                                        \
    int32_t CUST(Range)(CD* desc, int32_t which, double* first, double* last,       \
                        void* table);                                               \
    int32_t CUST(RangeD)(CD* desc, int32_t which, double* first, double* firstRow,  \
                         int32_t* firstKind, double* last, double* lastRow,         \
                         int32_t* lastKind, void* table);                           \
    double  CUST(FindRawIndexC)(CD* desc, double* row, double* begin, double* end,  \
                                void* table, double x);

ZCUST_DECLARE(ZCUST_WIDE, IntervalDesc, QOVChar)
ZCUST_DECLARE(ZCUST_NARROW, NarrowCustomDesc, char)

/* Wide build: finding and loading a definition. */
QovStatus qovzcustLoad(IntervalDesc* desc, CustomIntervalDef** out);
int32_t   qovgetcustomname(CustomIntervalService* service, const QOVChar* name,
                           int64_t length, void* ignored, int32_t a, int32_t b);

/* ------------------------------- Custom intervals (narrow build services) */

/* The custom-interval manager of a host task (task resource "_ZQOVECINTC_"). */
struct CustomIntervalManager {
    QOVJournal* journal;                 /* the journal made for the service */
    ExtensionRec* extension;             /* the record of "qovecintc" */
    CustomIntervalService* service;      /* the service */
};

/* One pair of the option "INTERVALDS"; texts blank-padded to 32. */
struct IntervalDsEntry {
    int16_t nameLen;                     /* characters of the interval name */
    char    name[32];                    /* interval name, upper case */
    int16_t librefLen;                   /* characters of the library reference; 0 none */
    char    libref[32];                  /* library reference */
    int16_t memberLen;                   /* characters of the member name */
    char    member[32];                  /* member name */
};

inline constexpr QovStatus ZCUST_S_NOMEM    = 0x80000803u; /* no manager or no journal */
inline constexpr QovStatus ZCUST_S_NOEXT    = 0x80000805u; /* no extension or service, no status */
inline constexpr QovStatus ZCUST_S_REFUSED  = 0x8001C80Bu; /* refused table, look-up or definition */
inline constexpr QovStatus ZCUST_S_EMPTY    = 0x8000080Bu; /* the table has no observations */
inline constexpr int32_t   ZCUST_MAX_PAIRS  = 20;          /* pairs read by a name's search */

QovStatus zcintcInit(CustomIntervalManager** out);
int32_t   getcustomname(const char* name, int32_t length);
QovStatus zcustLoad(NarrowIntervalDesc* desc, CustomIntervalDef** out);
QovStatus loadCustom(void* ctx, const CustomLoadRequest* request, CustomIntervalDef* def);
void      zcintcReleaseRef(CustomIntervalDef* def);
void      CleanMGR(void* manager);
/*
** The next pair of the option text (len characters) into entry: 0 when
** a pair was read, 1 at the end (the cursor is then null). *cursor null
** means the start; on return it points behind the table token.
*/
int32_t   parseIntervalDS(const char* text, int64_t len, IntervalDsEntry* entry,
                          const char** cursor);
void      parseIntervalOptions(IntervalDsEntry* entries, int32_t* count);
IntervalDsEntry* getCustomIntervalDSRef(IntervalDsEntry* entry, const NarrowIntervalDesc* desc,
                                        int32_t* multiplier, int32_t* shift);

/* ----------------------------------------------------- Format catalogue */

/* One row of the format catalogue. */
struct FmtInfo {
    const char* name;                    /* format or informat name */
    char        kind;                    /* 'F' format, 'I' informat */
    int16_t     flags;                   /* 1 takes a width */
    char        blank;                   /* ' ' */
    const char* category;                /* "char", "num", "curr", "binary", "date", ... */
};
extern const FmtInfo fmtinfox[];
extern const int32_t fmtinfoxCount;

/* Category code of a format name: 4 num, 8 date, 9 time, 10 datetime, 0 other, -1 unknown. */
int32_t zfmttype(const char* name, int32_t length);
/* Kind letter of a format name: 'o' num, 'd' date, 's' time and datetime, 0 otherwise. */
int32_t zfmtunits(const char* name, int32_t length);

/* Last-modified datetime of a file (narrow build); see its source. */
int32_t zlastmt(const char* path, int32_t pathLength, void* hostContext, double* time);

/* ------------------------------------------- Interval identifiers of dates */

/* The batch of the wide build. */
struct IntervalIdBatch {
    double   refDate;                    /* reference date; missing: the first usable date */
    IntervalDesc desc;                   /* the custom interval */
    uint64_t reserved;                   /* not read */
    double*  dates;                      /* count dates, aligned in place on request */
    int64_t  count;                      /* number of dates */
    QOVPool* pool;                       /* pool for a temporary array, or null */
};

/* The batch of the narrow build. */
struct NarrowIntervalIdBatch {
    double   refDate;                    /* reference date */
    NarrowIntervalDesc desc;             /* the custom interval */
    CustomIntervalDef* customDef;        /* its definition slot; null: none loaded */
    uint64_t unused[5];                  /* not read */
    uint64_t reserved;                   /* not read */
    double*  dates;                      /* count dates */
    int64_t  count;                      /* number of dates */
    QOVPool* pool;                       /* pool for a temporary array, or null */
};

/* Per-date statuses and order flags of the identifier operations. */
inline constexpr int32_t ZCTID_BEFORE    = 1;    /* begin is .M */
inline constexpr int32_t ZCTID_NOBEGIN   = 2;    /* begin otherwise missing */
inline constexpr int32_t ZCTID_OPEN      = 4;    /* end is .I */
inline constexpr int32_t ZCTID_NOEND     = 8;    /* end otherwise missing */
inline constexpr int32_t ZCTID_NOPERIOD  = 10;   /* missing date or no period */
inline constexpr int32_t ZCTID_EQUAL     = 1;    /* order: an identifier equals the one before */
inline constexpr int32_t ZCTID_DOWN      = 2;    /* order: an identifier is below the one before */

#define ZCTID_DECLARE(NAME, BATCH, A)                                                \
    int32_t NAME(BATCH* batch, const A* alignment, uint64_t errorLimit, int64_t* ids, \
                 int64_t* relative, int32_t* order, int32_t* statusUnion,            \
                 int32_t* statuses, int64_t* afterLast, int64_t* beforeFirst,        \
                 double* firstDate, double* lastDate);

ZCTID_DECLARE(qovzintctid, IntervalIdBatch, int32_t)
ZCTID_DECLARE(qovzintctidL, IntervalIdBatch, int32_t)
ZCTID_DECLARE(zintctid, NarrowIntervalIdBatch, char)
ZCTID_DECLARE(zintctidL, NarrowIntervalIdBatch, char)

}  // extern "C"

/*
** The period lookups the identifier operations of a build run on: the
** build's own custom arithmetic for the exports, other lookups in tests
** that need identifiers no table can give (near 2^53 and 2^63).
*/
#define CAL_IDS_DECLARE(DESC, BATCH, A)                                                 \
    struct IdLookups {                                                                  \
        int32_t (*find)(DESC*, double* index, double* begin, double* end,               \
                        double* season, double x);      /* period of a date */          \
        int32_t (*period)(DESC*, double* begin, double* end, double* season,            \
                          double k);                    /* period by index */           \
        int32_t (*previous)(DESC*, double* begin, double* end, double* season,          \
                            double x);                  /* period before that of x */   \
        double (*count)(DESC*, double a, double b);     /* periods from a to b */       \
    };                                                                                  \
    int32_t idsWith(const IdLookups* lookups, BATCH* batch, const A* alignment,         \
                    uint64_t errorLimit, int64_t* ids, int64_t* relative, int32_t* order, \
                    int32_t* statusUnion, int32_t* statuses, int64_t* afterLast,        \
                    int64_t* beforeFirst, double* firstDate, double* lastDate, bool exact);

/* The custom helpers of the wide build, internal to it but reachable for its tests. */
namespace calw {
CAL_IDS_DECLARE(IntervalDesc, IntervalIdBatch, int32_t)
int32_t findIndexC(IntervalDesc* desc, double* index, double* begin, double* end,
                   double* season, double x);
int32_t getIndexC(IntervalDesc* desc, double* begin, double* end, double* season, double k);
int32_t customINTNXBES(IntervalDesc* desc, double* begin, double* end, double* season,
                       double x);
}  // namespace calw

struct XoTable;
struct XoVarList;

/* The same helpers of the narrow build. */
namespace caln {
CAL_IDS_DECLARE(NarrowCustomDesc, NarrowIntervalIdBatch, char)
int32_t findIndexC(NarrowCustomDesc* desc, double* index, double* begin, double* end,
                   double* season, double x);
int32_t getIndexC(NarrowCustomDesc* desc, double* begin, double* end, double* season, double k);
int32_t customINTNXBES(NarrowCustomDesc* desc, double* begin, double* end, double* season,
                       double x);

/*
** Direct reading, when no definition can be had: the table that
** "INTERVALDS" names for the interval, read observation by observation.
** A caller that keeps the table open passes its context; every other
** operation opens and closes the table itself.
*/
struct OpenCustomTable {
    XoTable* table;                      /* open for input, or null */
    XoVarList* vars;                     /* BEGIN, END, SEASON bound to value */
    double value[3];                     /* BEGIN, END, SEASON of the observation read */
    int32_t beginVar;                    /* variable number of BEGIN */
    bool hasEnd;                         /* the table has END */
    bool hasSeason;                      /* the table has SEASON */
};
/* 0, or -1 (no pair, the table cannot be opened, no numeric BEGIN). */
int32_t calOpenCustomTable(const NarrowIntervalDesc* desc, OpenCustomTable* t);
void calCloseCustomTable(OpenCustomTable* t);
/* Row k (a number or .L): begin, end by the row's end rule, season. 0 or -1. */
int32_t customGetObs(const NarrowIntervalDesc* desc, double* begin, double* end, double* season,
                     OpenCustomTable* table, double k);
/* Period k (a number or .L) grouped by the multiplier and shift. 0 or -1. */
int32_t getIndex(const NarrowIntervalDesc* desc, double* begin, double* end, double* season,
                 double k);
/* The period that holds x, the table read from its start. 0 or -1. */
int32_t calFindByReading(const NarrowIntervalDesc* desc, double* index, double* begin,
                         double* end, double* season, double x);
/* The largest SEASON of the table, whatever the multiplier; missing without one. */
double calSeasonsByReading(const NarrowIntervalDesc* desc);
/* The first and last usable boundaries of an open table. 0, or -1 without a first. */
int32_t calBoundsByReading(OpenCustomTable* t, double* first, double* last);
/* The format name of BEGIN into name (at most room bytes) and its width; the length, 0 for none. */
int32_t calBeginFormat(OpenCustomTable* t, char* name, int32_t room, int32_t* width);
}  // namespace caln
