/*
** The runtime instance of andrith: the 174-word instance table (operation
** slots and data words) and the records of the imported risk data. The
** loader sefrane creates the one instance; the client procedure, the grid
** extension and the loader read the data lists through slots 30, 31 and 33.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "calendar.h"
#include "qovrskhash.h"

extern "C" {

inline constexpr int32_t ANDRITH_WORDS = 174;

/* Operation slots (the numbers cross deliverables). */
enum AndrithSlot : int32_t {
    QRI_DESTROY = 0, QRI_RESET = 1, QRI_INSTRUMENTINIT = 2, QRI_INSTALLFUNCS = 3,
    QRI_IMPORTDATA = 4, QRI_DESTROYDATA = 5, QRI_REGISTERVARSCMP = 6,
    QRI_LINKSYMBOLSPRC = 7, QRI_LINKSYMBOLSPV = 8, QRI_LINKSYMBOLSRFT = 9,
    QRI_LINKSYMBOLSUSTAT = 10, QRI_LINKSYMBOLSCOMP = 11, QRI_LINKSYMBOLSRU = 12,
    QRI_SETSCENCFDATA = 13, QRI_SETUPSCENCFKEYIDLKUP = 14, QRI_GETSCENCFOBJECT = 15,
    QRI_LOOKUPSCENCFNAME = 16, QRI_GETNUMSCENCFOBJECTS = 17, QRI_GETSCENCFOBJECTS = 18,
    QRI_GETHORIZSTATEIDX = 19, QRI_GETSCENSTATEIDX = 20, QRI_CFREAD_REGISTERVARS = 21,
    QRI_GETFXSPOT = 22, QRI_ADDPMXTABLE = 28, QRI_FINDPMXSETBYNAME = 29,
    QRI_GETPMXLIST = 30, QRI_GETTMXLIST = 31, QRI_INSERTTMXHORIZONS = 32,
    QRI_GETLAGDATA = 33, QRI_RUNMODGROUPSCOMMON = 34, QRI_RUNMODGROUPSSETMODADDRS = 35,
    QRI_IMPORTDATAFROMMEMORY = 36, QRI_SETCMPUPDVS = 37, QRI_RUNMETHOD = 39,
    QRI_NULL42 = 42, QRI_CREATECMPEXECUTOR = 55, QRI_DESTROYCMPEXECUTOR = 56,
    QRI_SETUPRFVARS = 112, QRI_SETPRICINGINSTANCE = 113, QRI_FINDHASHVARGENERIC = 114,
    QRI_LAST_OPERATION = 123,
};

/* The compiler's run start and end on a slot (cmpeRunInit, cmpeRunTerm). */
inline constexpr int32_t QRI_RUNINIT = 40;
inline constexpr int32_t QRI_RUNTERM = 41;

/* A slot's runtime context (cmpeGetRuntimeCtx). */
inline constexpr int32_t QRI_GETRUNTIMECTX = 123;

/* Data words. */
inline constexpr int32_t QRI_W_POOL        = 124;  /* "QOVRSKINST Pool" */
inline constexpr int32_t QRI_W_JOURNAL     = 125;  /* caller's journal, or null */
inline constexpr int32_t QRI_W_SLOTCOUNT   = 126;  /* int32 execution slots */
inline constexpr int32_t QRI_W_SEFRANE     = 127;  /* the loader instance */
inline constexpr int32_t QRI_W_AAEXT       = 128;  /* qoveaa */
inline constexpr int32_t QRI_W_COMPUTE     = 129;  /* compute context (slot 113) */
inline constexpr int32_t QRI_W_NODE        = 130;  /* node context, stored by the grid */
inline constexpr int32_t QRI_W_FXLOOKUPS   = 131;  /* FX-spot lookups */
inline constexpr int32_t QRI_W_FXLOOKUPCNT = 132;
inline constexpr int32_t QRI_W_FXSTORED    = 133;
inline constexpr int32_t QRI_W_FXSTOREDCNT = 134;
inline constexpr int32_t QRI_W_OPTEXT      = 138;  /* nonlinear optimiser record */
inline constexpr int32_t QRI_W_OPTINST     = 139;  /* and instance */
inline constexpr int32_t QRI_W_SCENLIST    = 140;  /* first QueryScenario of the run, in list order */
inline constexpr int32_t QRI_W_SCENCOUNT   = 146;  /* int32: scenarios on that list */
inline constexpr int32_t QRI_W_MISSING     = 148;  /* the standard missing value */
inline constexpr int32_t QRI_W_BLANKTEXT   = 149;  /* 149..151: a one-character blank text value */
inline constexpr int32_t QRI_W_BLANK       = 156;  /* first byte a blank */
inline constexpr int32_t QRI_W_PMXSETS     = 157;  /* PmxSet list head */
inline constexpr int32_t QRI_W_PMXSETHASH  = 158;  /* PmxSet hash by name */
inline constexpr int32_t QRI_W_PMXLIST     = 159;  /* store-read PmxMatrix list */
inline constexpr int32_t QRI_W_TMXLIST     = 160;  /* TmxSet list */
inline constexpr int32_t QRI_W_SCENCF      = 161;
inline constexpr int32_t QRI_W_SCENCFCNT   = 162;
inline constexpr int32_t QRI_W_RFLOOKUP    = 163;
inline constexpr int32_t QRI_W_LAGDATA     = 164;  /* LagData */
inline constexpr int32_t QRI_W_BASECASE    = 165;
inline constexpr int32_t QRI_W_NUMERAIRE   = 166;
/* The economic history the Captain's data preparation stores (words 167 to 171). */
inline constexpr int32_t QRI_W_HISTCOLUMNS     = 167;  /* int32 per risk-factor number: byte offset of its column, <0 none */
inline constexpr int32_t QRI_W_HISTCOLUMNCOUNT = 168;  /* their count (the word holds the integer) */
inline constexpr int32_t QRI_W_HISTORDER       = 169;  /* int32 row index per position, oldest first */
inline constexpr int32_t QRI_W_HISTORDERCOUNT  = 170;  /* their count (the word holds the integer) */
inline constexpr int32_t QRI_W_HISTROWS        = 171;  /* EconHistoryRows */
inline constexpr int32_t QRI_W_BRIDGE      = 172;  /* bridge records of __Tornavel */
inline constexpr int32_t QRI_W_INSTALLFLAG = 173;

/* The row table of the economic history (word 171). */
struct EconHistoryRows {
    int32_t  stride;                 /* bytes of a row */
    int32_t  rows;                   /* rows of the table */
    uint8_t* data;                   /* the rows */
};

/* ImportData flags. */
inline constexpr int32_t QRI_IMPORT_NOLAG       = 1;  /* skip LAGDATA */
inline constexpr int32_t QRI_IMPORT_NOPMXVALUES = 2;  /* skip the values of store-read matrices */

struct PmxMatrix;

/* A parameter-matrix set; a pointer to it is a pointer to its name. */
struct PmxSet {
    char        name[40];        /* up to 39 bytes, zero-filled */
    PmxSet*     next;            /* created before it */
    PmxMatrix*  latest;          /* added last */
    PmxMatrix** matrices;        /* one per cube index */
    int32_t     count;
    void*       symbol;          /* compiler symbol */
    int32_t     rowNumberFlag;   /* rows may be addressed by number */
};

/* A row or column name entry: pointer to its text, index, then the text. */
struct PmxNameEntry {
    char*    text;               /* points at the text below */
    int32_t  index;              /* row or column number from 0 */
    char     bytes[4];           /* name length + 1 bytes, zero-filled */
};
static_assert(offsetof(PmxNameEntry, bytes) == 12);

/* Source kinds of a matrix. */
inline constexpr int32_t PMX_SOURCE_STORE = 0;  /* values in the store item */

struct PmxMatrix {
    const char*  name;           /* item name, or the owning set */
    char**       rowNames;       /* upper case; a numeric key is its 8 raw bytes */
    int32_t*     rowNameLens;
    char**       colNames;
    int32_t*     colNameLens;
    double*      values;         /* rows x columns, row by row */
    double*      stdScale;       /* one per column */
    double*      meanShift;      /* one per column */
    int32_t      rows;
    int32_t      columns;
    QovRskHash*  rowHash;        /* name -> PmxNameEntry */
    QovRskHash*  colHash;
    PmxMatrix*   next;
    int32_t      nameLen;        /* longest row or column name */
    char         library[8];     /* blank-padded */
    char         engine[8];      /* blank-padded */
    char         member[40];
    char*        location2;
    char*        location1;
    int32_t      sourceKind;     /* 0 values in the store; 1, 2 values from table rows */
};
static_assert(offsetof(PmxMatrix, rows) == 64);
static_assert(offsetof(PmxMatrix, rowHash) == 72);
static_assert(offsetof(PmxMatrix, nameLen) == 96);
static_assert(offsetof(PmxMatrix, library) == 100);
static_assert(offsetof(PmxMatrix, member) == 116);
static_assert(offsetof(PmxMatrix, location2) == 160);
static_assert(offsetof(PmxMatrix, sourceKind) == 176);

/* One horizon entry of a transition matrix. */
struct TmxHorizon {
    char32_t    name[33];        /* 32 stored bytes widened, then 0 */
    double      value;           /* stored int32, or a horizon length for inserted entries */
    double*     probabilities;   /* form 2: N x N */
    double*     thresholds;      /* form 3: N x N */
    int32_t     sameInterval;    /* inserted entries only */
    TmxHorizon* next;
};

struct TmxSet {
    char*        name;           /* item name in the store encoding */
    char         text1[33];
    char         cdfName[65];
    char         invcdfName[65];
    int32_t      type;           /* 0 to 6; 3: the symbol is an array of 2 x N x N */
    int32_t      states;         /* N */
    int32_t      horizonCount;
    char**       stateNames;     /* N pointers to 33-byte blocks */
    double*      matrix;         /* form 1: N x N */
    int32_t      interval[12];
    IntervalDesc intervalDesc;
    TmxHorizon*  horizons;       /* last read first */
    TmxSet*      next;
    int32_t      index;
    int32_t      cumulative;     /* version 130 on */
    double**     balanceTables;  /* MODEL: per slot, TRANSMAT_BALANCE's table, or null */
    int32_t*     balanceSizes;   /* MODEL: per slot, its doubles, 0 until first use */
};
static_assert(offsetof(TmxSet, text1) == 8);
static_assert(offsetof(TmxSet, type) == 172);
static_assert(offsetof(TmxSet, stateNames) == 184);

struct LagSeries {
    char     name[40];           /* raw, as stored */
    uint8_t  reserved[8];
    double*  values;             /* at byte 48: P doubles */
};
static_assert(sizeof(LagSeries) == 56);

struct LagData {
    int32_t    points;           /* P */
    int32_t    series;           /* S */
    double*    grid;             /* P doubles */
    LagSeries* data;             /* S series */
};
static_assert(offsetof(LagData, grid) == 8);

/* A column of a table handed to AddPmxTable. */
struct PmxColumnDesc {
    char     name[33];           /* NUL-terminated, up to 32 characters */
    uint8_t  numeric;            /* nonzero: numeric column */
    int32_t  length;             /* bytes of the value in a row */
    int32_t  offset;             /* offset of the value in a row */
};

/* A stored FX spot rate; the stored list runs newest first. */
struct StoredFxSpot {
    char          currency[3];   /* 0: the key of the lookups */
    uint8_t       reserved[5];
    double        rate;          /* 8 */
    StoredFxSpot* next;          /* 16: stored before it */
};
static_assert(offsetof(StoredFxSpot, rate) == 8);
static_assert(sizeof(StoredFxSpot) == 24);

/* Slots 49 to 53: the FX-spot store. */
QovStatus InitFxSpotLookup(void** inst, int32_t count);
QovStatus StoreFxSpot(void** inst, const char* code, double rate);
void GetStoredFXSpots(void** inst, int32_t* count, StoredFxSpot** list);
QovStatus GetStoredFxSpotValue(void** inst, int32_t index, const char* code, double* rate);
QovStatus SetFxSpotLookup(void** inst, int32_t index, int32_t count, const char* codes, const double* rates);

/* Builds the runtime instance (CreateInstance of the record); null on any failure. */
void** qovrskinst_init(ExtensionRec* rec, QOVJournal* journal, void** loader);

}  // extern "C"
