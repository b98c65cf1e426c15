/*
** Cross-class filters of the client procedure: the filter record the
** identity and the secondary filter share, the statement form a pending
** CCFILTER statement and a cube's stored filter have, the procedure's
** filter set, the validation against the cube's class variables and the
** three filter messages of the grid channel (twvccfilt.cpp, twvccsend.cpp),
** and the identity filter built from the IDENTITYDATA table for the
** identities of the run's user (twvidfilt.cpp). Everything lives in the
** procedure pool; the filter state hangs off state->filters.identity.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"

/* Grid-channel tags of the three filters. */
inline constexpr int32_t TWV_TAG_IDENTITY_FILTER = -8;
inline constexpr int32_t TWV_TAG_SECONDARY_FILTER = -10;
inline constexpr int32_t TWV_TAG_WHERE_FILTER = -11;

/* Entry modes of a filter. */
inline constexpr int32_t TWV_CCF_NOTIN = 0;
inline constexpr int32_t TWV_CCF_IN = 1;

/* The filter record: per constrained class variable, its values and mode. */
struct CCFilter {
    int32_t count;    /* entries in use (n) */
    int32_t capacity; /* entries the arrays hold */
    int32_t* vars;    /* class-variable index of each entry */
    int32_t* counts;  /* values of each entry */
    int32_t* bytes;   /* bytes of each entry's value buffer */
    uint8_t** values; /* each entry's slots one after another (character: the width, blank-padded; numeric: a double) */
    int32_t* modes;   /* TWV_CCF_IN or TWV_CCF_NOTIN */
};

/* A pending CCFILTER statement, or the filter a cube stores: the statement's own parts. */
struct CCFilterData {
    int32_t nameCount;   /* class-variable names (n) */
    char** names;        /* as written, NUL-terminated */
    int32_t* modes;      /* one per name */
    int32_t valueCount;  /* values of all names (m) */
    char** values;       /* every value as text, name by name */
    int32_t* perName;    /* values of each name */
    int32_t* first;      /* index in values of each name's first value */
    int32_t whereLength; /* 0: no WHERE text */
    char* where;         /* NUL-terminated, or null */
    int32_t cube;        /* 0-based cube the statement addresses; -1 all cubes */
    CCFilterData* next;  /* the next pending statement */
};

/* One identity the run acts for. */
struct TwvIdentityName {
    int32_t length;
    const char* text;
};

/* A column of the identity data table: IDENTITY, DIMENSION or VALUE. */
struct TwvIdentityColumn {
    const char* name;
    int32_t number; /* 1-based; 0 not found */
    int32_t width;
    int32_t offset; /* in the row buffer */
};

/* The procedure's filter set. */
struct FilterSet {
    void* identityTable;  /* the open IDENTITYDATA table (XoTable) until it was read */
    void* identityReader; /* its read binding (XoVarList) */
    TwvIdentityColumn columns[3];
    char* rowBuffer;
    TwvIdentityName* identities;
    int32_t identityCount;
    int32_t identitySent; /* 1 once the identity filter was dealt with on the current grid */
    CCFilter* identity;
    int32_t secondarySent; /* 0 while the installed secondary filter is pending */
    CCFilter* secondary;
    char* where;
    int32_t whereLength;
    int32_t whereSent;           /* 0 while the installed where clause is pending */
    int32_t cube;                /* cube of the last installation; -1 all cubes */
    int32_t allCubes;            /* the grid applies the filters to every cube */
    const void* identityChannel; /* the grid connection the identity filter went to: its channel */
    int64_t identityStarted;     /* and the time it was made */
};

/* What the procedure keeps of its filters (state->filters.identity). */
struct TwvFilterState {
    FilterSet* set;            /* null until first used */
    CCFilterData* stored;      /* the filter of the cube descriptor read, or null */
    int32_t allCubesStmt;      /* a CCFILTER statement for all cubes was given */
    CCFilterData* pendingHead; /* CCFILTER statements of the current RUN group */
    CCFilterData* pendingTail;
};

/* The filter state of the procedure, made on first use; null without memory. */
TwvFilterState* twvFilterState(RGRDStr* state);

/* ---------------------------------------------------------------- records */

/* A zero-filled record with capacity entries (count preset to it); 0 or 0x803FC002 (*out null). */
QovStatus TwvAllocateCCFilter(RGRDStr* state, int32_t capacity, CCFilter** out);
/* Free the value buffers of the record's entries and its arrays (the record itself stays in the pool). */
void TwvReleaseCCFilter(RGRDStr* state, CCFilter* filter);
/* A zero-filled statement form with its arrays, cube -1; 0 or 0x803FC002 (*out null). */
QovStatus TwvAllocateCCFilterData(RGRDStr* state, int32_t nameCount, int32_t valueCount, CCFilterData** out);
/* Free the WHERE text, every name and value, then the arrays. */
void TwvReleaseCCFilterData(RGRDStr* state, CCFilterData* data);
/* Keep data as the cube's stored filter, the previous one released. */
void TwvSetCCFilterData(RGRDStr* state, CCFilterData* data);
/* The filter set, made when missing; 0, or 1016 after message 256. */
int32_t twvEnsureFilterSet(RGRDStr* state);
/* A value text (blank-trimmed) read as the host's BEST informat reads it; the missing value when it is none. */
double twvCCFilterReadBest(const char* text, int32_t len);
/*
** Bytes of one value slot of class variable k as the grid reads it: 8 for
** a numeric one, else the width the cross-class variables went to the grid
** with (the key records hold it rounded up).
*/
int32_t twvCCFilterSlotWidth(const RGRDStr* state, int32_t k);
/* The first pending CCFILTER statement for all cubes, or null. */
const CCFilterData* TwvFirstAllCubesCCFilterStmt(RGRDStr* state);
/* The cube's stored filter, or null. */
const CCFilterData* TwvStoredCCFilter(RGRDStr* state);

/* ------------------------------------------------------ validation, installation */

/*
** Check data (null: the stored filter) against the class variables and
** build its secondary filter; with install set also install it and its
** where clause. 0, 1016 (no known name, or no memory) or the installation's
** result. The outs (may be null) are cleared first and filled as far as it got.
*/
int32_t TwvValidateCCFilter(RGRDStr* state, int32_t install, const CCFilterData* data, CCFilter** filter, char** where,
                            int32_t* whereLength, int32_t* cube);
/* The stored filter unless a statement for all cubes was given, then every pending statement: validated, installed and sent. */
int32_t TwvValidateAndSetCCFilter(RGRDStr* state);
/* Install filter (null: an empty one) as the pending secondary filter; 0 or 1016. */
int32_t TwvSetSecondaryFilter(RGRDStr* state, CCFilter* filter, int32_t cube, int32_t allCubes);
/* Install text (null: none) as the pending where clause; 0 or 1016. */
int32_t TwvSetWhereClauseFilter(RGRDStr* state, char* text, int32_t length, int32_t cube, int32_t allCubes);

/* ----------------------------------------------------------------- senders */

/* Tag -10 with the pending secondary filter: the grid's reply (0 and nothing sent when nothing is pending). */
int32_t TwvSendSecondaryFilterToGrid(RGRDStr* state);
/* Tag -11 with the pending where clause: the grid's reply (0 and nothing sent when nothing is pending). */
int32_t TwvSendWhereClauseFilterToGrid(RGRDStr* state);
/* Both pending filters: the where clause's reply when negative, else the secondary's when negative, else 0. */
int32_t TwvSendNonIdentityFiltersToGrid(RGRDStr* state);
/* Write one filter message (-8 or -10) and read its reply; a failed read gives a negative reply. */
int32_t twvSendLevelFilter(RGRDStr* state, int32_t tag, const CCFilter* filter);

/* ---------------------------------------------------------- identity filter */

/*
** Build the identity filter from the identity data table for the run's
** identities; 0, or the exit code of a failure (1012: a read error of the
** table, 1016: no memory) after its message. Once per procedure.
*/
int32_t TwvComputeIdentityFilter(RGRDStr* state);
/* Tag -8 with the identity filter, once per grid connection: 0, or the grid's negative reply. */
int32_t TwvSendIdentityFilterToGrid(RGRDStr* state);
/*
** The run driver's step: build the identity filter and send it to the
** grid; a filter that cannot be built or that the grid refuses ends the
** run with 1012 (message 103) before any query.
*/
void TwvIdentityFilterForRun(RGRDStr* state);
