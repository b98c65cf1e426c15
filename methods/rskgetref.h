/*
** Reference variables and cast variables of methods: their registration
** with the method compiler, their per-slot array descriptors, their
** resolution per instrument and their copy per market state. Called by
** the loader's registration, link and per-position operations.
*/
#pragma once

#include <cstdint>

#include "cmpexecutor.h"
#include "qovrskutil.h"

extern "C" {

/* Cast suffixes, by cast index (10-byte slots). */
inline constexpr int32_t RSK_CAST_COUNT = 45;
extern const char QOVRSK_CASTS[RSK_CAST_COUNT][10];

inline constexpr int32_t RSK_CAST_MAT   = 0;
inline constexpr int32_t RSK_CAST_DIM   = 1;
inline constexpr int32_t RSK_CAST_LGRID = 2;
inline constexpr int32_t RSK_CAST_NLAG  = 3;
inline constexpr int32_t RSK_CAST_LAGS  = 4;
inline constexpr int32_t RSK_CAST_NROWS = 5;
inline constexpr int32_t RSK_CAST_NCOLS = 6;
inline constexpr int32_t RSK_CAST_VOL   = 7;
inline constexpr int32_t RSK_CAST_SVOL  = 8;

inline constexpr uint8_t RSK_REF_DERIVATIVE = 0x80;  /* RefVarSpec flags: a ".DER" reference */
inline constexpr uint8_t RSK_VAR_WARNED     = 0x40;  /* RfVarSpec flags: warned by resolution */

/* The resolution of one reference variable on one execution slot. */
struct RefVarSlot {
    DvxSymbol* resolved;              /* target symbol in the slot's program, or null */
    int32_t    copied;                /* 1 once a once-only value was copied */
    uint8_t    missing;               /* 1 when the map resolves to the missing value */
    char       resolvedName[35];      /* the map target, NUL-terminated */
};

/* The compile-time binding of a reference variable. */
struct RefVarBinding {
    char         typeName[36];        /* reference type: the name before its first dot */
    DvxSymbol*   symbol;              /* the reference variable's symbol */
    DvxSymbol*   key1;                /* first key variable, or null */
    DvxSymbol*   key2;                /* second key variable, or null */
    RefVarSlot** slots;               /* one per execution slot, made with the binding */
    int32_t      slotCount;           /* entries of slots */
};

/* The compile-time binding of a cast variable (such as IR_EUR.MAT). */
struct CastVarBinding {
    DvxSymbol* symbol;                /* the cast variable's symbol */
    DvxSymbol* base;                  /* the variable the suffix applies to, or null */
    uint8_t*   copied;                /* per execution slot: 1 after a once-only copy */
    int32_t    slotCount;             /* entries of copied */
};

/* The array descriptor of an array-shaped reference on one slot (16 bytes). */
struct RefArrayDesc {
    void*   owner;                    /* the reference or parameter-matrix set it resolved to */
    char    kind[2];                  /* "ra", "dp", "rt" or "r\0" by reference type code */
    uint8_t reserved[6];
};
static_assert(sizeof(RefArrayDesc) == 16);

/* Which method families a registration or link covers (five switches in this order). */
struct RefSelection {
    int32_t transformation;
    int32_t input;
    int32_t scoring;                  /* with the counterparty types */
    int32_t pricing;                  /* with the instrument types */
    int32_t mitigation;
};

/* A symbol name of an environment name: "_#rfa_" before a leading digit, then suffix; 0 when over cap. */
int32_t rskSymbolName(char* out, int32_t cap, const char* name, const char* suffix);

/* 1 when a reference of that type code and cast index is scalar, else 0. */
int32_t rskrefIsScalar(int32_t typeCode, int32_t castIndex);

/* Registration (before the parse); statuses as the lookups give them, 1 or 0x803FC002. */
QovStatus register_refvar(void** inst, CmpExecutor* x, RefVarSpec* r);
QovStatus rskrefRegisterVarsCmp(void** inst, CmpExecutor* x, const RefSelection* sel);
QovStatus rskrefRegisterVarsCmpPV(void** inst, CmpExecutor* x, int32_t scoring, int32_t mitigation);
QovStatus rskrefRegisterVarsCmpPL(void** inst, CmpExecutor* x, int32_t mitigation);
QovStatus rskrefRegisterVarsCmpInput(void** inst, CmpExecutor* x);
QovStatus rskrefRegisterVarsCmpRFT(void** inst, CmpExecutor* x);

/* Linking (after compilation): 0, -1 (no memory for descriptors) or 1 (a named method missing). */
int32_t rskrefLinkVarsCmp(void** inst, CmpExecutor* x, const RefSelection* sel);
int32_t rskrefLinkVarsCmpPV(void** inst, CmpExecutor* x, int32_t scoring);
int32_t rskrefLinkVarsCmpPL(void** inst, CmpExecutor* x);
int32_t rskrefLinkVarsCmpInput(void** inst, CmpExecutor* x);
int32_t rskrefLinkVarsCmpRFT(void** inst, CmpExecutor* x);

/* Per instrument, per state and after the base case, for one method on one slot. */
QovStatus rskrefResolveMethodVars(void** inst, CmpExecutor* x, int32_t slot, MethodSpec* m);
QovStatus resolveReferenceVar(void** inst, CmpExecutor* x, int32_t slot, RefVarSpec* r);
QovStatus rskrefUpdateMethodVars(void** inst, CmpExecutor* x, int32_t slot, MethodSpec* m);
/* 1 when rskrefUpdateMethodVars has references or cast variables of the method to copy on the slot. */
int32_t rskrefCopiesEachState(MethodSpec* m, int32_t slot);
void copyResolvedRfVar(void** inst, CmpExecutor* x, int32_t slot, RefVarSpec* r, CastVarSpec* c);
QovStatus rskrefUpdateMethodVarsDer(CmpExecutor* x, int32_t slot, MethodSpec* m);

}  // extern "C"
