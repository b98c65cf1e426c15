/*
** qovecintc, the host's custom-interval service, loaded by name
** ("qovecintc"). It keeps the interval tables registered with it (name ->
** library and member), reads a table's BEGIN, END and SEASON columns into a
** definition on request and keeps the definitions by key. The calendar of
** both builds calls it through the records below; the wide build reaches it
** through the kernel setting "_QOVECINTC_", which the service publishes.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

struct CustomIntervalService;

/*
** A loaded definition: the service creates, owns and frees it. Rows are
** numbered 1 to count; row i is element i - 1 of the arrays.
*/
struct CustomIntervalDef {
    void*    header;                                      /* the maker's own */
    void     (*release)(CustomIntervalDef* def);          /* give the definition back */
    CustomIntervalService* service;                       /* the service that made it; null: none */
    int32_t  flags;                                       /* QOVECINTC_DEF_* */
    int32_t  count;                                       /* rows n */
    const double* begin;                                  /* BEGIN of each row */
    const double* end;                                    /* END of each row, or null */
    const double* season;                                 /* SEASON of each row, or null */
    const QOVChar* fmtName;                               /* format name of BEGIN */
    int32_t  fmtLen;                                      /* its characters; <= 0 none */
    int32_t  fmtWidth;                                    /* its width; <= 0 none */
};

/*
** Flag of a definition whose rows are in strict order with no missing
** boundary: every BEGIN (and END) is a number, BEGIN(i) <= END(i) <
** BEGIN(i+1) with END, BEGIN(i) < BEGIN(i+1) without. Date searches may
** then bisect the rows; without the flag they scan them.
*/
inline constexpr int32_t QOVECINTC_DEF_ORDERED = 1;

/* Filled by the service's look-up; the caller provides the text buffers. */
struct CustomDefRef {
    QOVChar* key;                        /* key of the definition (caller's buffer, >= 22) */
    int32_t  keyLen;                     /* its length; 0 no table for this name */
    QOVChar* libref;                     /* library reference of the table (8), or null */
    int32_t  librefLen;                  /* its length */
    QOVChar* member;                     /* member name of the table (32), or null */
    int32_t  memberLen;                  /* its length */
};

/* What the narrow calendar asks the service to build (zero-filled, then set). */
struct CustomLoadRequest {
    int32_t  flags;                      /* bit 0 END bound, bit 1 SEASON bound */
    int32_t  rows;                       /* observations of the open table */
    const QOVChar* libref;               /* library reference, as looked up */
    int32_t  librefLen;                  /* its length */
    const QOVChar* member;               /* member name, as looked up */
    int32_t  memberLen;                  /* its length */
    const QOVChar* fmtName;              /* format name of BEGIN, null when none */
    int32_t  fmtLen;                     /* its length, 0 when none */
    int32_t  defaultWidth;               /* format width; -1 width 0; 0 no format */
    int32_t  minWidth;                   /* the same value */
};

inline constexpr int32_t QOVECINTC_LOAD_END    = 1;
inline constexpr int32_t QOVECINTC_LOAD_SEASON = 2;

/* One pair of the option "INTERVALDS" given to the service. */
struct IntervalDsRegistration {
    const QOVChar* name;                 /* interval name, up to 32 characters */
    int32_t  nameLen;                    /* its length */
    const QOVChar* libref;               /* library reference, up to 8; empty: WORK */
    int32_t  librefLen;                  /* its length */
    const QOVChar* member;               /* member name, up to 32 */
    int32_t  memberLen;                  /* its length */
};

/* The row reader handed to load: called once with its context, the request and the definition. */
typedef QovStatus (*CustomRowReader)(void* ctx, const CustomLoadRequest* request,
                                     CustomIntervalDef* def);

/*
** The service. Every operation takes the service first and returns a
** status (0 success). Names are compared without regard to case.
*/
struct CustomIntervalService {
    void* host;                                                        /* the service's own */
    /* Build the definition of the request's table with reader and keep it under its key. */
    QovStatus (*load)(CustomIntervalService* s, const CustomLoadRequest* request,
                      CustomRowReader reader, void* ctx, QOVJournal* j);
    /* The definition of key: read from its table on first use; 0 and null when it cannot be had. */
    QovStatus (*getDefinition)(CustomIntervalService* s, const QOVChar* key,
                               int32_t keyLen, CustomIntervalDef** out);
    /* Register one "INTERVALDS" pair; a later pair of the same name replaces it. */
    QovStatus (*registerTable)(CustomIntervalService* s, const IntervalDsRegistration* reg);
    /*
    ** The table of an interval name: a registered name equal to the whole
    ** name, or followed in it by the multiplier and shift digits. keyLen 0
    ** when there is none (status 0).
    */
    QovStatus (*lookUp)(CustomIntervalService* s, const QOVChar* name, int32_t len,
                        int32_t multiplier, int32_t shift, CustomDefRef* ref,
                        int32_t* unused1, int32_t* unused2);
    /* 0 when the name is a custom interval of this service, else 1. */
    QovStatus (*nameCheck)(CustomIntervalService* s, const QOVChar* name, int32_t len,
                           void* scratch, int32_t a, int32_t b);
    /* Frees the service and every definition it holds. */
    QovStatus (*destroy)(CustomIntervalService* s);
};

/* The object stored under the kernel setting "_QOVECINTC_" (type 5). */
struct CustomIntervalServiceObject {
    CustomIntervalService* (*getService)(CustomIntervalServiceObject* o, void* arg); /* arg null */
};

/* The extension record. */
struct QovecintcExt {
    ExtensionRec base;                                                 /* 0: tag "nevo" */
    /*
    ** A new service whose failures go to j (may be null). The first live
    ** service of a kernel is published under "_QOVECINTC_" and withdrawn
    ** when it is destroyed.
    */
    CustomIntervalService* (*createService)(QovecintcExt* x, QOVJournal* j); /* 80 */
};
static_assert(offsetof(QovecintcExt, createService) == 80);

/* A row of the table could not be read, or no service is reachable. */
inline constexpr QovStatus QOVECINTC_S_READ = 0x803FC009u;

}  // extern "C"
