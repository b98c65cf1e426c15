/*
** qovmonte, the host's Monte Carlo extension, loaded by name ("qovmonte"):
** here its read operation, which takes the information value and the
** variable list out of a Monte Carlo store, the item store
** _tavrel_monte.qoveitem that VEOEXPORT writes (docs/monte-carlo-store.md).
** It reads two of its items:
**   "CONTROL"  the 72-byte control record: its int32 at offset 44, the
**              number of simulated variables, is the information value
**              the grid reads
**   "VARS"     int32 count, then per variable int32 length (1 to 32)
**              and that many bytes of its name
** All integers little-endian.
**
** On a node it also simulates a store's models (docs/monte-carlo-models.md):
** an instance takes the whole store as an image, compiles the models' STEP
** method with dorvex (one execution slot per solve row), and solves each
** row's share of the replications on its own thread, calling the owner's
** callbacks before every replication and around every solve.
*/
#pragma once

#include "qov/dorvex.h"
#include "qov/extension.h"

extern "C" {

inline constexpr int32_t QOVMONTE_NAME_MAX = 32;

/* One variable of a Monte Carlo store, in store order. */
struct QovmonteVar {
    char         name[QOVMONTE_NAME_MAX + 1];   /* NUL-terminated */
    int32_t      nameLen;
    QovmonteVar* next;
};

struct QovmonteInst;

/* Statuses of the simulation operations. */
inline constexpr int32_t QOVMONTE_S_MODEL = 131;   /* the model image is damaged or inconsistent */
inline constexpr int32_t QOVMONTE_S_COMPILE = 132; /* the model text does not compile, or has no STEP */
inline constexpr int32_t QOVMONTE_S_ORDER = 134;   /* an operation out of order (run before init) */

/* Declaration kinds of addvars. */
inline constexpr int32_t QOVMONTE_KIND_CHAR = 3;
inline constexpr int32_t QOVMONTE_KIND_NUM = 4;

/*
** The model record (120 bytes, the node's settings record): only the
** fields named are read, and the owner sets flags bit 0x4, firstRow and
** driver before init.
*/
struct QovmonteModel {
    int32_t flags; /* 0 */
    int32_t pad4;
    int64_t zero8;        /* 8 */
    int32_t textLength;   /* 16: bytes of the store image at text */
    int32_t rows;         /* 20: solve rows of this node */
    int32_t replications; /* 24: replications of this node */
    int32_t pad28;
    double baseDate;  /* 32: the date of time 0 (days since 1960, or seconds for a time interval) */
    int32_t horizons; /* 40: H */
    int32_t pad44;
    const double* horizonValues; /* 48: H increasing times (whole steps, 1 or more) */
    int32_t firstRow;            /* 56: the node's first row over all nodes */
    int32_t pad60;
    void* driver;             /* 64: handed to every callback */
    const char* text;         /* 72: the store image */
    void* variables;          /* 80: the owner's (not read) */
    int32_t variableCount;    /* 88: the owner's (not read) */
    int32_t encoding;         /* 92: not read */
    int32_t align;            /* 96: 'B', 'E' or 'M' (0: 'B') for the solve dates */
    int32_t firstReplication; /* 100: replications of the nodes before this one */
    int32_t historyRows;      /* 104: rows of the history run is given (0: none; see _HIST_) */
    int32_t historyColumns;   /* 108: doubles per history row */
    uint8_t tail[8];          /* 112 */
};
static_assert(sizeof(QovmonteModel) == 120);
static_assert(offsetof(QovmonteModel, baseDate) == 32);
static_assert(offsetof(QovmonteModel, firstRow) == 56);
static_assert(offsetof(QovmonteModel, text) == 72);
static_assert(offsetof(QovmonteModel, align) == 96);
static_assert(offsetof(QovmonteModel, firstReplication) == 100);
static_assert(offsetof(QovmonteModel, historyRows) == 104);
static_assert(offsetof(QovmonteModel, historyColumns) == 108);

/* What a solve callback learns of the solve (24 bytes). */
struct QovmonteSolve {
    double date;         /* 0: the base date advanced time intervals, aligned */
    int32_t time;        /* 8: t, 1 .. the last horizon */
    int32_t replication; /* 12: from 1 within the row */
    double horizon;      /* 16: the horizon's number (1 .. H) when t is one, else missing */
};
static_assert(sizeof(QovmonteSolve) == 24);

/* The declaration operation handed to addvars: 0, or -1 when refused. */
typedef int32_t (*QovmonteDeclare)(QovmonteInst* m, const char* name, int32_t len, int32_t kind, int32_t size,
                                   int32_t isArray);

/* The owner's callbacks (null ones are skipped); every one gets the model record's driver. */
struct QovmonteCallbacks {
    int32_t (*addvars)(void* driver, QovmonteInst* m, QovmonteDeclare declare); /* once, at init */
    int32_t (*preIter)(void* driver, int32_t row);                              /* before each replication */
    int32_t (*presolve)(void* driver, int32_t row, const QovmonteSolve* s);
    int32_t (*postsolve)(void* driver, int32_t row, const QovmonteSolve* s);
    /* block index of the supplied draws (the index-th replication of the node, from 0): time-major, k per time */
    const double* (*getRandoms)(void* driver, int32_t index);
};

/* A row's simulation program: the compiler object and the row's execution slot. */
struct QovmonteProgram {
    const DvxApi* api;
    DvxCompiler* compiler;
    DvxExec* slot;
};

/* One stochastic variable of the model (its name in VARS). */
struct QovmonteName {
    const char* name;
    int32_t len;
};

struct QovmonteExt {
    ExtensionRec base;                                              /* 0: tag "nevo", versions 1.0.0 */
    /*
    ** Read the store at path (len wide characters): its information value
    ** into *info and its variables into *vars (null when it has none; the
    ** list comes from the extension's pool and is freed with freeVars).
    ** 0, or the item store's status (a journal line says which part
    ** failed); QOV_S_BADARG for null arguments, QOVEITEM_S_INVALID for a
    ** count or a name length out of range.
    */
    int32_t (*read)(QovmonteExt* x, const QOVChar* path, int32_t len, QOVJournal* j, int32_t* info,
                    QovmonteVar** vars);                            /* 80 */
    void (*freeVars)(QovmonteExt* x, QovmonteVar* vars);            /* 88 */

    /* An instance writing its messages to j (null: none); null without memory. */
    QovmonteInst* (*create)(QovmonteExt* x, QOVJournal* j); /* 96 */
    QOVPool* (*pool)(QovmonteInst* m);                      /* 104: freed with the instance */
    QovmonteCallbacks* (*callbacks)(QovmonteInst* m);       /* 112: filled by the owner before init */
    /*
    ** Read the image, check it, compile STEP (addvars declares the owner's
    ** variables first): 0, QOVMONTE_S_MODEL or QOVMONTE_S_COMPILE with a
    ** journal line, QOV_S_NOMEM, QOV_S_BADARG for null arguments.
    */
    int32_t (*init)(QovmonteInst* m, const QovmonteModel* model, int32_t firstRow, void* node); /* 120 */
    int32_t (*drawCount)(QovmonteInst* m);                                           /* 128: k, the model's variables */
    int32_t (*rowCount)(QovmonteInst* m);                                            /* 136 */
    int32_t (*program)(QovmonteInst* m, int32_t row, QovmonteProgram* out);          /* 144: 0 or QOV_S_BADARG */
    const QovmonteName* (*stochastic)(QovmonteInst* m, int32_t row, int32_t* count); /* 152 */
    int32_t (*setup)(QovmonteInst* m, int32_t row);                                  /* 160: prepares the row's slot */
    int32_t (*horizonCount)(QovmonteInst* m);                                        /* 168 */
    /* Solve every row (the history rows are kept for the run): 0 or the first failing row's status. */
    int32_t (*run)(QovmonteInst* m, const double* history, int32_t rows); /* 176 */
    int32_t (*finish)(QovmonteInst* m);                                   /* 184 */
    void (*destroy)(QovmonteInst* m);                                     /* 192 */
    /* The replications of a row: their count, the first (0-based within the node) into *first. */
    int32_t (*rowReplications)(QovmonteInst* m, int32_t row, int32_t* first); /* 200 */
    /* Years per step of the store's interval (the model's _DT_). */
    double (*stepYears)(QovmonteInst* m); /* 208 */
};
static_assert(offsetof(QovmonteExt, read) == 80);
static_assert(offsetof(QovmonteExt, freeVars) == 88);
static_assert(offsetof(QovmonteExt, create) == 96);
static_assert(offsetof(QovmonteExt, run) == 176);
static_assert(offsetof(QovmonteExt, stepYears) == 208);

}  // extern "C"
