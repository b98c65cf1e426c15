/*
** Table references of the analytics-server export: the TABLEREF text
** "server library.member" of a row, the set of libraries the references
** named (one entry per libref, in the order first met, with its engine,
** path, options and server library), the methods-table row and the
** LIBREF rows written from that set.
*/
#pragma once

#include <cstdint>

#include "pellicor.h"
#include "qov/risk.h"

extern "C" {

/* Messages of group 976 of the table references. */
inline constexpr int32_t ENV_M_NONAMETABLE = 168; /* the set of libraries cannot be made */
inline constexpr int32_t ENV_M_LIBREFS = 292;     /* the LIBREF rows could not be written */
inline constexpr int32_t ENV_M_NOSERVERLIB = 270; /* no server library is known (libref, member) */
inline constexpr int32_t ENV_M_NOUKXLIB = 286; /* a server-engine library without a usable UKXLIB= (libref, member) */

/* The engine of the analytics server's libraries. */
inline constexpr char ENV_SERVER_ENGINE[] = "UKX";

/* A library met by a table reference; texts NUL-terminated, from the context's pool. */
struct EnvLibref {
    char* libref;      /* the libref (also the key), or the server library a caller named */
    int16_t memberLen; /* the member of the first reference through it */
    char member[32];
    char* serverLib;     /* the analytics server's library, null while none is known */
    uint8_t callerNamed; /* 1: the caller named the server library */
    char engine[8];      /* blank-padded; blanks none */
    char* path;          /* the library's path, null none; a final backslash doubled */
    char* options;       /* the library's option text, null none */
};

/* Makes the context's empty set of libraries: 0, or 1016 after 976/168. */
int32_t envLibrefsCreate(ExportContext* ctx);

/*
** Writes the TABLEREF column of the row being made. With ref (a
** library.member text) the reference is split and its library looked up
** in the host (engine, path, options; a library of the server's engine
** names its server library by UKXLIB= in its options); without it the
** caller names the server library and the member. The library is entered
** in the set the first time. 0; 1016 without memory; the split's status
** (the column untouched); the library information's status after the
** column is written with the libref; 1 after 976/265 when the text does
** not fit the column.
*/
int32_t InsertTableRefUkx(ExportContext* ctx, const NameValue* ref, const char* serverLib, const char* member);

/* Messages of group 976 of the portfolio's data sources. */
inline constexpr int32_t ENV_M_SOURCES = 148;   /* a data set cannot be resolved or loaded */
inline constexpr int32_t ENV_M_SECONDSET = 282; /* a later position table of a kind already described (name) */
inline constexpr int32_t ENV_M_SETKIND = 283;   /* a position table of another kind (name) */

/*
** The TABLE_REF rows of the data sets of the portfolio (the position data
** it names): the first simple and the first quadratic position table
** (instAttr type "SIMPLE" or "QUADRATIC"), later ones of a kind passed over
** with 976/282 and others with 976/283, then every counterparty and
** mitigation data set. 0; 1 after 976/148 for a data set that cannot be
** resolved; the load's status after 976/148 when one cannot be loaded.
*/
int32_t exportPortDataSources(ExportContext* ctx, RiskObjectHeader* portfolio);

/* The TABLE_REF / METHODS row of the methods table: 0, or 1 when the row cannot be made. */
int32_t exportMethodsRow(ExportContext* ctx);

/*
** The LIBREF rows, one per library of the set in the order first met, its
** option text with its secrets masked: 0, or 1 after 976/265 and 976/124.
*/
int32_t exportLibRefRows(ExportContext* ctx);

}  // extern "C"
