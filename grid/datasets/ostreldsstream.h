/*
** The output data-set stream the General sends the client for one data
** set, as both ends read and write it: the data-set type numbers, the
** 140-byte column descriptor and the words of the stream. The grid's
** data-set controller writes it; the client's data-set receivers read it.
*/
#pragma once

#include <cstddef>
#include <cstdint>

/* Data-set types: one numbering for client requests, the nodes and the client's writers. */
enum OstrelDSType : int32_t {
    OSTREL_DS_ALLPRICE   = 0,    /* output: one line per priced position and market state */
    OSTREL_DS_INSTVALS   = 1,    /* output: instrument values of each priced position */
    OSTREL_DS_NOT_USED   = 2,    /* never activated */
    OSTREL_DS_CASHFLOW   = 3,    /* output: cash-flow lines */
    OSTREL_DS_ALLMIT     = 4,    /* output: mitigation lines */
    OSTREL_DS_ALLSCORE   = 5,    /* output: counterparty score lines */
    OSTREL_DS_CUBEPOS    = 6,    /* never activated by the nodes */
    OSTREL_DS_CUBESCENCF = 7,    /* never activated by the nodes */
    OSTREL_DS_SCHEMADS   = 8,    /* input: schema tables */
    OSTREL_DS_BENCHDS    = 9,    /* input: benchmark tables */
    OSTREL_DS_STATESDS   = 10,   /* input: market-state tables of cubes stored in HDFS */
    OSTREL_DS_ECONDS     = 11,   /* input: reference-data tables */
    OSTREL_DS_SCENTRANS  = 12,   /* output: scenario-transfer lines of merged query results */
    OSTREL_DS_PMX        = 13,   /* input: parameter-matrix tables */
    OSTREL_DS_OBJMSGDS   = 14,   /* output: messages of method objects */
    OSTREL_DS_SIMVAL2    = 15,   /* output: simulated values of merged query results */
};
inline constexpr int32_t OSTREL_DS_TYPES = 16;

/* Names of the data-set types, by number. */
inline constexpr const char* const OSTREL_DS_TYPE_NAMES[OSTREL_DS_TYPES] = {
    "ALLPRICE", "INSTVALS", "NOT_USED", "CASHFLOW", "ALLMIT",  "ALLSCORE", "CUBEPOS", "CUBESCENCF",
    "SCHEMADS", "BENCHDS",  "STATESDS", "ECONDS",   "SCENTRANS", "PMX",   "OBJMSGDS", "SIMVAL2",
};

/*
** Column descriptor (140 bytes; the same layout in memory, between the
** nodes and on the client channel, sent as raw bytes). A line is the
** concatenation of its columns at their offsets: a numeric column holds a
** double, a character column blank-padded text of its length.
*/
inline constexpr int32_t OSTREL_DS_TEXT_BYTES = 36;   /* a format, name or label-argument field */
inline constexpr int32_t OSTREL_DS_NAME_MAX = 32;     /* significant characters of a name */

struct OSTREL_DS_COLUMN {
    char    format[OSTREL_DS_TEXT_BYTES];     /* 0: format name, NUL-terminated */
    int32_t formatWidth;                      /* 36: format width; -1 none */
    int32_t formatDecimals;                   /* 40: format decimals; -1 none */
    char    name[OSTREL_DS_TEXT_BYTES];       /* 44: column name, NUL-terminated, at most 32 significant */
    int32_t numeric;                          /* 80: 1 numeric (an 8-byte double), 0 character */
    int32_t length;                           /* 84: bytes of the value; 0 a column left out */
    int32_t offset;                           /* 88: offset of the value in the line */
    int32_t labelCode;                        /* 92: label message (a catalogue status code); 0 none */
    char    labelArg[OSTREL_DS_TEXT_BYTES];   /* 96: label argument text */
    int32_t labelArgLength;                   /* 132: length (count) of the label argument */
    int32_t reserved;                         /* 136: 0; not read by the client */
};
static_assert(sizeof(OSTREL_DS_COLUMN) == 140);
static_assert(offsetof(OSTREL_DS_COLUMN, formatWidth) == 36);
static_assert(offsetof(OSTREL_DS_COLUMN, formatDecimals) == 40);
static_assert(offsetof(OSTREL_DS_COLUMN, name) == 44);
static_assert(offsetof(OSTREL_DS_COLUMN, numeric) == 80);
static_assert(offsetof(OSTREL_DS_COLUMN, length) == 84);
static_assert(offsetof(OSTREL_DS_COLUMN, offset) == 88);
static_assert(offsetof(OSTREL_DS_COLUMN, labelCode) == 92);
static_assert(offsetof(OSTREL_DS_COLUMN, labelArg) == 96);
static_assert(offsetof(OSTREL_DS_COLUMN, labelArgLength) == 132);
static_assert(offsetof(OSTREL_DS_COLUMN, reserved) == 136);

/*
** The stream of one data set, General to client (every int32 through the
** one-int32 map): int32 OSTREL_DS_WORD_TABLE (any other word: refused,
** journal records follow); int32 column count N; N descriptors; int32
** line length L; blocks of int32 B > 0 and B bytes (B / L whole lines),
** ended by int32 0; for INSTVALS the Captains' journals; then int32
** OSTREL_DS_WORD_TABLE (or 8807) as the outcome. For an instance that
** does not come to the client only the first word, the journals and the
** outcome are sent.
*/
inline constexpr int32_t OSTREL_DS_WORD_TABLE = 8806;   /* a table follows; also the acknowledgement */
inline constexpr int32_t OSTREL_DS_WORD_FAILED = 8807;  /* the Captains' sync point failed */
