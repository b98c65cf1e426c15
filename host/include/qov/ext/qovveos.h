/*
** The host's server component "qovveos" as the grid nodes see it: the
** extension record followed by its operations. A node binds it at start,
** selects an instance by its id for input or output, exchanges the
** instance's column list, reads whole rows or writes lines, may ask it to
** abort the grid job, and releases it at its clean-up.
*/
#pragma once

#include <cstddef>

#include "qov/grid.h"

extern "C" {

inline constexpr int32_t QOVVEOS_REQ_COLUMNS = 13;  /* parameter: address of a pointer to a 224-byte column-list record */
inline constexpr int32_t QOVVEOS_REQ_ABORT   = 35;  /* parameter: record whose single entry points to an int32 12 */
inline constexpr int32_t QOVVEOS_ABORT_CODE  = 12;
inline constexpr int32_t QOVVEOS_SEL_INPUT = 1;             /* select: the instance is read */
inline constexpr int32_t QOVVEOS_SEL_OUTPUT = 6;            /* select: the instance is written */
inline constexpr QovStatus QOVVEOS_S_GONE    = 0x843FE802u; /* the component is gone */
inline constexpr QovStatus QOVVEOS_S_UNKNOWN =
    0x803FC009u; /* an id, data name or column list the component cannot serve */

/* The id of instance index of data-set type: type x 100 + index + 1. */
inline constexpr int32_t qovVeosId(int32_t type, int32_t index) { return type * 100 + index + 1; }

/*
** The settings of the job that the component reads on every node:
** the directory of the library whose tables it serves by data name, and
** the job's own directory for its output instances (the library when the
** job names none). Each node writes an output
** instance to a member of its own, named by QOVVEOS_OUTPUT_MEMBER with the
** id and the node's rank ("VEOS_<id>_<rank>"); the member appears whole
** when the node ends the instance (length 0), never before.
*/
inline constexpr const wchar_t* QOVVEOS_LIBRARY_SETTING = L"OSENV.QOVVEOS_LIBRARY";
inline constexpr const char* QOVVEOS_LIBRARY_ENV = "QOVVEOS_LIBRARY";
inline constexpr const char* QOVVEOS_OUTPUT_MEMBER = "VEOS_%d_%d";
/* The job's own directory for the output members (the library when unset). */
inline constexpr const wchar_t* QOVVEOS_SPOOL_SETTING = L"OSENV.QOVVEOS_SPOOL";
inline constexpr const char* QOVVEOS_SPOOL_ENV = "QOVVEOS_SPOOL";
/*
** The members the client handed over for input, "id=MEMBER" entries
** joined by ";": an input instance whose column request carries no data
** name is bound to the member of its id.
*/
inline constexpr const wchar_t* QOVVEOS_MEMBERS_SETTING = L"OSENV.QOVVEOS_MEMBERS";
inline constexpr const char* QOVVEOS_MEMBERS_ENV = "QOVVEOS_MEMBERS";
/* The file a node leaves beside the output members when it goes without ending one. */
inline constexpr const char* QOVVEOS_UNENDED_MARK = "veos_unended.mark";

struct QovVeosExt {
    ExtensionRec rec;                                                            /* 0: release at 16 */
    QovStatus (*request)(QovVeosExt* v, int32_t code, void* parameter);          /* 80 */
    QovStatus (*start)(QovVeosExt* v, void* hostArg, int32_t rankOrCount,
                       GridFunctionSlots* table);                                /* 88: 0 when the node is accepted */
    int64_t   (*read)(QovVeosExt* v, void* buf, int64_t bytes, int32_t zero,
                      int32_t* endFlag);                                         /* 96: rows placed, 0 or less none */
    QovStatus (*select)(QovVeosExt* v, int32_t code, int32_t id);                /* 104: code 1 input, 6 output */
    QovStatus (*write)(QovVeosExt* v, const void* bytes, int64_t length);        /* 112: length 0 ends */
    void*     host;                                                              /* 120: component state */
};
static_assert(offsetof(QovVeosExt, request) == 80);
static_assert(offsetof(QovVeosExt, start) == 88);
static_assert(offsetof(QovVeosExt, write) == 112);

/*
** The column-list record of request 13 (224 bytes, zero-filled). The node
** sets the data name of an input instance (the table's member name) before
** it asks; the component answers with the variable list and the line
** length. For an output the node gives the list and the line length.
*/
struct QovVeosColumnList {
    const char* dataName;   /* 0: input: the member name, not terminated */
    int32_t dataNameLength; /* 8: its bytes (1 to 32) */
    uint8_t r12[44];        /* 12 */
    void* vars;             /* 56: the host variable list (QovVeosVarList layout) */
    uint8_t r64[32];        /* 64 */
    int32_t zero;           /* 96: 0 when the node sends */
    uint8_t r100[24];       /* 100 */
    int32_t lineLength;     /* 124: bytes of one row or line */
    uint8_t r128[96];       /* 128 */
};
static_assert(sizeof(QovVeosColumnList) == 224);
static_assert(offsetof(QovVeosColumnList, vars) == 56);
static_assert(offsetof(QovVeosColumnList, zero) == 96);
static_assert(offsetof(QovVeosColumnList, lineLength) == 124);

/*
** The places of the host variable list and its records that the component
** reads and fills (the layout of the system's variable lists); the host
** integers carry a column's place in a line, its length and format.
*/
struct QovVeosVar {
    int32_t host0;          /* 0 */
    int32_t kind;           /* 4: 1 numeric (an 8-byte double), 0 character */
    int32_t role;           /* 8 */
    int32_t offset;         /* 12: the column's byte offset in a line */
    int32_t length;         /* 16: its length in bytes */
    int32_t number;         /* 20: the column number, from 1 */
    const QOVChar* name;    /* 24: no terminator */
    int64_t nameLen;        /* 32 */
    const QOVChar* label;   /* 40 */
    int64_t labelLen;       /* 48 */
    uint8_t r56[24];        /* 56 */
    int32_t formatWidth;    /* 80 */
    int32_t formatDecimals; /* 84 */
    uint8_t r88[40];        /* 88 */
    QovVeosVar* next;       /* 128: the next record of the list */
    QovVeosVar* prev;       /* 136 */
    uint8_t r144[88];       /* 144 */
    const QOVChar* format;  /* 232: format name */
    int64_t formatLen;      /* 240 */
    uint8_t r248[8];        /* 248 */
};
static_assert(sizeof(QovVeosVar) == 256);
static_assert(offsetof(QovVeosVar, offset) == 12);
static_assert(offsetof(QovVeosVar, name) == 24);
static_assert(offsetof(QovVeosVar, formatWidth) == 80);
static_assert(offsetof(QovVeosVar, next) == 128);
static_assert(offsetof(QovVeosVar, format) == 232);

struct QovVeosVarList {
    void* pool;        /* 0 */
    uint8_t r8[48];    /* 8 */
    int32_t nVars;     /* 56: number of records */
    uint8_t r60[20];   /* 60 */
    QovVeosVar* first; /* 80 */
    QovVeosVar* last;  /* 88 */
    uint8_t r96[264];  /* 96 */
};
static_assert(sizeof(QovVeosVarList) == 360);
static_assert(offsetof(QovVeosVarList, nVars) == 56);
static_assert(offsetof(QovVeosVarList, first) == 80);

}  // extern "C"
