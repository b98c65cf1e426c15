/*
** The risk-factor history cache of a GUI session: the history table, the
** observations selected from it and the histories already read, by name.
** RFHISTORY fills it, RFHISTORYDATASET replaces its table.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"
#include "client/grid/twvinputdsrec.h"

/* One risk factor's history: its values at the observations. */
struct TwvRfHistoryEntry {
    char* name; /* procedure pool, NUL-terminated */
    int32_t length;
    double* values; /* one per observation; null when not good */
    int32_t loaded; /* 1 once filled */
    int32_t good;   /* 1 when the table has a numeric column of the name */
};

struct TwvRfHistory {
    InputTableRef table;       /* library, engine, member, path of the history table */
    int32_t tableSet;          /* 1 once RFHISTORYDATASET named one */
    int32_t loaded;            /* the observations are selected */
    int32_t reloadRequested;   /* the next RFHISTORY loads again */
    int32_t unavailable;       /* the history cannot be read: RFHISTORY answers empty */
    int64_t rowCount;          /* rows of the table at the load */
    int32_t selectedCount;     /* observations */
    uint8_t* rowSelected;      /* per row 1 when it is an observation */
    double* dates;             /* per observation its date */
    int32_t dateColumn;        /* 1-based column number */
    char dateName[8];          /* "_DATE_" or "DATE" */
    TwvRfHistoryEntry** slots; /* open-addressing hash of the cached names, case folded */
    int32_t slotCount;         /* a power of two, 0 before the first */
    int32_t entryCount;
};

/* The session's cache, made on first use; null without a session or memory. */
TwvRfHistory* twvGuiRfHistory(RGRDStr* state);
/* Drop every cached history (the table and the mark stay). */
void twvGuiRfHistoryClear(RGRDStr* state, TwvRfHistory* h);
