/*
** Symbols of compiled models: one symbol of the host method compiler
** written as entries of the store's XML vocabulary and read back into the
** compiler (created, or merged into a symbol of the same name), lists of
** symbol names, array element slots, and dynamic character values.
*/
#pragma once

#include <cstdint>

#include "cmpxml.h"
#include "mlutils.h"
#include "qov/cmpa.h"

extern "C" {

/* Statuses written to the compile context's journal at level 4. */
inline constexpr QovStatus CMPXML_S_NOTARRAY = 0x80FFC987u;  /* the symbol is not an array */
inline constexpr QovStatus CMPXML_S_NOSLOTS = 0x80FFC988u;   /* no memory for the element slots */
inline constexpr QovStatus CMPXML_S_NOELEMENT = 0x80FFC989u; /* a name gives no element */
inline constexpr QovStatus CMPXML_S_NONAME = 0x80FFC98Au;    /* a stored symbol without a name */
inline constexpr QovStatus CMPXML_S_NODYNAMIC = 0x80FFC892u; /* no memory for a dynamic value */

/* The symbol's entries appended to the handle's XML text: 0, or 1 when memory runs out. */
int32_t cmpxml_insertSymbol(cmpxml_handle* h, CmpSymbol* symbol);
/*
** The same; with a target transcoder the name, label and character initial
** text go through the handle's session transcoder (transcoders[0], then
** required) into the 4-byte intermediate in *buf1, then through target into
** *buf2. The size transcoder tells the bytes needed (4 per character when
** null or failing); the buffers grow from the handle's pool.
*/
int32_t cmpxml_insertSymbol2(cmpxml_handle* h, CmpSymbol* symbol, QOVTranscoder* size, QOVTranscoder* target,
                             char** buf1, int64_t* cap1, char** buf2, int64_t* cap2);
/* A list listName of the names (prefix cut, literals left out when skipLits): the count written. */
int32_t cmpxml_insertSymbolArray(cmpxml_handle* h, CmpSymbol* const* symbols, int32_t count, const char* listName,
                                 const char* prefix, int32_t skipLits);
int32_t cmpxml_insertSymbolList(cmpxml_handle* h, const CmpSymList* list, const char* listName, const char* prefix);
int32_t cmpxml_insertSymbolListNoLits(cmpxml_handle* h, const CmpSymList* list, const char* listName,
                                      const char* prefix);

/* The symbol the entries of ml describe, created or updated; null on failure. */
CmpSymbol* cmpxml_extractSymbol(MapList* ml, CmpCompileContext* ctx);
/* The element slots of array from the names of ml's "VarNames": 0 when every slot is filled, else 1. */
int32_t cmpxml_extractSymbolArray(CmpCompileContext* ctx, MapList* ml, CmpSymbol* array, const char* name);
/* list made for count and filled from "VarNames" of ml; 0. */
int32_t cmpxml_extractSymbolList(CmpCompileContext* ctx, MapList* ml, CmpSymList** list, int32_t count,
                                 const char* listName, const char* prefix);
/* The same for the list listName of ml, its count from "NumVars" (0, nothing done, when absent). */
int32_t cmpxml_extractSymList(CmpCompileContext* ctx, MapList* ml, CmpSymList** list, const char* listName,
                              const char* prefix);
/* The handle's current XML text parsed and its list listName taken: 0, or 1 when it does not parse. */
int32_t cmpxml_symbolListRecord(CmpCompileContext* ctx, cmpxml_handle* h, CmpSymList** list,
                                const char* listName, const char* prefix);
/* Entries "Value" below count into the doubles; 0. */
int32_t cmpxml_extractDoubleList(MapList* ml, double* values, int32_t count);
/* The context's XML parser, reset, or made. */
ml_xml_parser* cmpxml_resetParser(CmpCompileContext* ctx);
/* A dynamic character value of length bytes for the symbol: 0, or 1 when memory runs out. */
int32_t cmp_dynchar(CmpCompileContext* ctx, CmpSymbol* symbol, int64_t length);

}  // extern "C"
