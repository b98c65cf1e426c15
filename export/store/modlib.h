/*
** The model library (routine vector 256 "YXUMODLA", version 7, installed
** with wiinstl) and the compiled-model routines of the method compiler's
** vector 148 that the Monte Carlo export calls, built into the export. A model is a parameter table: a catalogue
** entry of type MODPARMS ("lib.catalogue.entry.MODPARMS") holding lines
** of our model text (docs/monte-carlo-store.md):
**   VAR name mean stddev    a simulated variable, normal with that mean
**                            and standard deviation per interval
**   CORR name name rho       the correlation of two variables of the model
**   '*' or an empty line     a comment
** The set-up reads every model in order; its variables are simulated in
** that order, their covariance is the packed triangle of
** rho(i,j) sd(i) sd(j) (0 across models), and cmpexport writes one item
** per model. Implemented in modlib.cpp.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "calendar.h"
#include "qov/ext/qoveitem.h"
#include "qov/risk_session.h"
#include "qov/rskpds.h"
#include "qov/sup.h"

extern "C" {

/* Bytes of a parameter table's name: "lib.catalogue.entry.MODPARMS". */
inline constexpr int32_t MODL_TABLE_MAX = 84;
/* Variables one set-up may simulate. */
inline constexpr int32_t MODL_VARS_MAX = 4096;

/* One model as compiled: its table, and its variables' positions in the set-up's list. */
struct ModCompiled {
    char table[MODL_TABLE_MAX + 1]; /* NUL-terminated */
    int32_t tableLen;
    int32_t first;  /* its first variable's position in the set-up's list */
    int32_t count;  /* its variables */
    double* means;  /* count means */
    double* stddev; /* count standard deviations: the model's covariance diagonal is their squares */
};

/* The model-library context (136 bytes), made by the caller, set up by modinit. */
struct ModContext {
    uint32_t tag;             /* 0: 'modl' once modinit set it up */
    int32_t options[4];       /* 4: the option block; [0] set to 10 by the caller */
    int32_t savedOptions[4];  /* 20: the saved copies restored over it */
    int32_t pivot;            /* 36 */
    int32_t fix;              /* 40 */
    int32_t modelCount;       /* 44: compiled models */
    void* session;            /* 48: the host's current session value */
    QovsHostPool* codePool;   /* 56: pool of the generated code */
    ModCompiled* models;      /* 64: the compiled models (from the code pool) */
    const void* functionLibs; /* 72: the session's function libraries (rsxlib) */
    int32_t functionLibCount; /* 80 */
    int32_t simulatedCount;   /* 84: variables cmplstc collected */
    uint8_t reserved[44];     /* 88 */
};
static_assert(sizeof(ModContext) == 136);
static_assert(offsetof(ModContext, session) == 48);

/* A simulated variable of the set-up: its name (from the result's pool) and length. */
struct ModVarName {
    const char* name;
    int16_t nameLen;
};

/* The set-up result of modmung. */
struct ModSetup {
    ModContext* context;         /* attached by the caller */
    NarrowIntervalDesc interval; /* the simulation's interval */
    int32_t n;                   /* simulated variables */
    int32_t models;              /* the second count: the models read */
    double* cov;                 /* n(n+1)/2: the packed lower triangle, row by row */
    QovsHostPool* pool;          /* everything of the result */
    int64_t varCount;            /* = n */
    ModVarName* vars;            /* n names, in simulation order */
};

/* The variable list cmplstc hands out: count and entries (the result's). */
struct ModVarList {
    int64_t count;
    ModVarName* vars;
};

/* What modmung reads besides the tables (the Monte Carlo set-up record's share). */
struct ModMungArgs {
    char* const* tables; /* parameter table names */
    const int32_t* tableLens;
    int32_t tableCount;
    const char* dateVar;   /* "DATE", blank-padded to 8 */
    const char* workTable; /* "WORK.ZRSKFINL", blank-padded to 20 */
    double lambda;
    double compress;
    const NarrowIntervalDesc* interval;
    int32_t errorModel;
    const void* copula; /* the copula block, or null */
};

/*
** Set up ctx (zero-filled, 136 bytes) for one set-up; 0, or 1 for a null
** context.
*/
int32_t modinit(ModContext* ctx);
/*
** Read the models of a and set them up into ctx's code pool: the result
** from pool, or null (reason through *status: 1 a table that cannot be
** read, 2 a line of a table that is not model text, 3 no variable, 4 too
** many, 5 a variable twice, 6 a correlation outside [-1, 1] or of an
** unknown variable, 7 no memory). *warning is set when a correlation of a
** model was given twice (the last one holds).
*/
ModSetup* modmung(ModContext* ctx, const ModMungArgs* a, QovsHostPool* pool, int32_t* warning, int32_t* status);
/* End the model library's share of ctx: the compiled models are dropped. */
void modend(ModContext* ctx);
/* End the simulation share of ctx. */
void modsime(ModContext* ctx);

/* Vector 148: hand the session's function libraries to the compiler. */
void rsxlib(ModContext* ctx, const void* libs, int32_t count);
/* Vector 148: the simulated variables of the result into *out; 0, or 1 without a result. */
int32_t cmplstc(ModContext* ctx, const ModSetup* r, ModVarList* out);
/* Vector 148: end the compiler session of ctx. */
void cmpends(ModContext* ctx);
/*
** Vector 148: write ctx's compiled models into the store as the items
** "MODEL_1" .. "MODEL_k" (layout in docs/monte-carlo-store.md); 0, or the
** item store's status (1 without compiled models). reserved1 and reserved2 are 0.
*/
int32_t cmpexport(ModContext* ctx, int32_t reserved1, QoveitemExt* x, QoveitemStore* store, int32_t reserved2);

/*
** The library a model of the session lives in: a model "catalogue.entry"
** whose entry of type MODPARMS is in the library of the session's
** environment. 0 with libref (8 bytes, blank-padded) set, or 1.
*/
int32_t rskmod(RiskSession* s, const char* name, int32_t len, char* libref);
/* Positive when the model name carries its library (three levels), else 0. */
int32_t nameLev3(const char* name, int32_t len);

}  // extern "C"
