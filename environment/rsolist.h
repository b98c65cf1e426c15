/*
** Typed accessors over the host's option lists: one item read or inserted
** per call, a failure noted (table 667, naming the item and the caller)
** with the whole list printed under "The invalid list: ". Callers: the
** environment services (object members, properties), the host risk engine.
*/
#pragma once

#include <cstdint>

#include "qov/risk.h"
#include "qov/sup.h"

extern "C" {

/* Character items by name: out points at the list's own bytes (capacity length + 1); 0, or 1 with out cleared. */
int32_t rsogetc(SlList* list, const char* name, int32_t nameLen, NameValue* out, const char* ctx, int32_t ctxLen);
/* Quietly: out set only for a non-empty text, else cleared; the host status. */
QovStatus rsogetcq(SlList* list, const char* name, int32_t nameLen, NameValue* out);
/* Numeric items by name as a 16-bit integer (32767 on failure) or a double (missing on failure). */
int32_t rsogets(SlList* list, const char* name, int32_t nameLen, int16_t* out, const char* ctx, int32_t ctxLen);
int32_t rsogetd(SlList* list, const char* name, int32_t nameLen, double* out, const char* ctx, int32_t ctxLen);
/* Sublists by name (null on failure); the quiet form writes nothing. */
int32_t rsogetl(SlList* list, const char* name, int32_t nameLen, SlList** out, const char* ctx, int32_t ctxLen);
int32_t rsogetlq(SlList* list, const char* name, int32_t nameLen, SlList** out);
/* Items by number from 1. */
int32_t rsoitmc(SlList* list, int32_t item, NameValue* out, const char* ctx, int32_t ctxLen);
int32_t rsoitmd(SlList* list, int32_t item, double* out, const char* ctx, int32_t ctxLen);
int32_t rsoitml(SlList* list, int32_t item, SlList** out, const char* ctx, int32_t ctxLen);
/* Appending items. */
int32_t rsoinsc(SlList* list, const NameValue* text, const char* name, int32_t nameLen, const char* ctx, int32_t ctxLen);
int32_t rsoinss(SlList* list, int32_t value, const char* name, int32_t nameLen, const char* ctx, int32_t ctxLen);
int32_t rsoinsd(SlList* list, const char* name, int32_t nameLen, const char* ctx, int32_t ctxLen, double value);
int32_t rsoinsl(SlList* list, SlList* sub, const char* name, int32_t nameLen, const char* ctx, int32_t ctxLen);
/* Inserting in sorted position into items taken as ascending; an equal value inserts nothing (0). */
int32_t rsosric(SlList* list, const NameValue* text, const char* name, int32_t nameLen, const char* ctx, int32_t ctxLen);
int32_t rsosrid(SlList* list, const char* name, int32_t nameLen, const char* ctx, int32_t ctxLen, double value);
/* 0 when the list's OBJTYPE is the type text; else note 70 (or 67 for no list) and 1. */
int32_t rsoltyp(SlList* list, const char* type, int32_t typeLen, const char* ctx, int32_t ctxLen, int32_t value);


/* A host object that carries an option list: the list and the pool it belongs to (null: none). */
struct RsoListObject {
    SlList*  list;
    QOVPool* pool;
};
/*
** The option list of a host object and, when pool is not null, its pool:
** 0; or 1 with the outputs null (note 68 for no object, 49 for an object
** without a list, 50 when the pool is asked for and the list has none).
*/
int32_t rsoself(const RsoListObject* object, SlList** list, QOVPool** pool, const char* ctx, int32_t ctxLen);

/* What rsofptr fills: the conversion's status and the table of converted pointers. */
struct RsoPointerTable {
    int32_t status;              /* 0, or the code the conversion returned */
    int32_t count;               /* pointers in table */
    void**  table;               /* from the step's task memory */
};
/*
** A table of count pointers (the arguments after count) converted for the
** host (virv2g) into descriptor; flag 0 or a null descriptor does nothing.
** 0, or 1 (note 52 without memory; a failed conversion leaves its code in
** the status word and a debug line).
*/
int32_t rsofptr(int32_t flag, RsoPointerTable* descriptor, int32_t count, ...);

}  // extern "C"
