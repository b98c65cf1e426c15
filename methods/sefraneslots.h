/*
** The method and metadata loader as its holders see it: the sefrane
** extension record with its instance entries, and the slot numbers of the
** loader instance's operations that the client procedure calls. Every
** operation takes the instance first.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/extension.h"

/* The sefrane extension record (104 bytes). */
struct SefraneExtRec {
    ExtensionRec base;                                  /* 0: the common record */
    void* callerData;                                   /* 80: the factory's caller data */
    void** (*CreateInstance)(ExtensionRec* rec, void* callerArg);   /* 88: instance table, or null */
    QovStatus (*DestroyInstance)(ExtensionRec* rec, void* instance); /* 96 */
};
static_assert(offsetof(SefraneExtRec, CreateInstance) == 88);
static_assert(offsetof(SefraneExtRec, DestroyInstance) == 96);
static_assert(sizeof(SefraneExtRec) == 104);

/* Words of a loader instance. */
inline constexpr int32_t SEFRANE_INSTANCE_WORDS = 202;
inline constexpr int32_t SEFRANE_SLOT_JOURNAL   = 200;   /* the holder's journal */

/* Operation slots the client procedure calls. */
enum : int32_t {
    SEFRANE_IMPORT_DATA = 3,
    SEFRANE_LOAD_MINIMAL = 12,
    SEFRANE_LOAD_OVERRIDE = 13,
    SEFRANE_GET_EXPORT_VERSION = 49,
    SEFRANE_GET_ENCODING = 50,
    SEFRANE_FIND_ARRAY = 57,
    SEFRANE_FIND_VAR = 61,
    SEFRANE_VAR_NEEDED = 62,
    SEFRANE_GET_ANY_METHOD = 86,
    SEFRANE_GET_OUT_VARS = 89,
    SEFRANE_FIND_VAR_FMT = 94,
    SEFRANE_GET_PROJECT = 97,
    SEFRANE_SET_PROJECT_BY_NAME = 99,
    SEFRANE_SET_NUMERAIRE = 101,
    SEFRANE_GET_SIM_SPEC = 103,
    SEFRANE_GET_DN_SPEC = 104,
    SEFRANE_GET_SENS_SPEC = 105,
    SEFRANE_GET_PROJECT_NET_TYPE = 107,
    SEFRANE_GET_NUMERAIRE = 108,
    SEFRANE_GET_PV_METHOD_NAMES = 109,
    SEFRANE_GET_PV_METHODS = 110,
    SEFRANE_GET_COMP_METHOD = 115,
    SEFRANE_GET_PQRY_METHOD_NAMES = 116,
    SEFRANE_GET_DISTORTIONS = 127,
    SEFRANE_GET_USER_STATISTICS = 130,
    SEFRANE_GET_PRC_METHODS = 132,
    SEFRANE_GET_PL_METHODS = 135,
    SEFRANE_GET_RFT_METHOD_NAMES = 138,
    SEFRANE_GET_RFT_METHOD_ENV = 141,
    SEFRANE_GET_PORTFOLIO_DEFAULT = 149,
    SEFRANE_GET_MARKET_DATA = 150,
    SEFRANE_GET_TMX = 153,
    SEFRANE_HAS_TMX_SPECS = 154,
    SEFRANE_HAS_DYN_TMX_SPECS = 155,
    SEFRANE_CF_METHOD_GET_SIM = 168,
    SEFRANE_GET_RUN_DATE = 171,
    SEFRANE_SET_RUN_DATE = 172,
    SEFRANE_GET_EVAL_DATE = 173,
    SEFRANE_SET_EVAL_DATE = 174,
    SEFRANE_GET_GBM_FLAG = 180,
    SEFRANE_GET_INST_VAR_FOR_NAME = 181,
    SEFRANE_GET_USER_OUT_VARS = 190,
    SEFRANE_GET_MKT_DATA_SRCS = 191
};
