/*
** The matrices, evaluation types and models of the analytics-server
** export: a TABLE_REF row per transition matrix and per parameter matrix
** (with the table of its values), an EVAL_TYPE row per instrument,
** mitigation and counterparty type (the method that values it), and the
** MODEL_GROUP_MAP and MODEL rows of the types' model groups and models,
** each model described once.
*/
#pragma once

#include <cstdint>

#include "pellicor.h"
#include "qov/risk.h"

extern "C" {

/* Messages of group 976 of these rows. */
inline constexpr int32_t ENV_M_PARAMFAILED = 120;
inline constexpr int32_t ENV_M_INSTFAILED = 122;
inline constexpr int32_t ENV_M_MITFAILED = 123;
inline constexpr int32_t ENV_M_CPTYFAILED = 175;
inline constexpr int32_t ENV_M_METHLIST = 197;
inline constexpr int32_t ENV_M_MODELSFAILED = 264;
inline constexpr int32_t ENV_M_TRANSFAILED = 284;

/* What the type rows found, read by the variable rows and the method lists. */
struct EnvTypeFlags {
    uint8_t postLoad;     /* a type names a post-load method */
    uint8_t counterparty; /* a counterparty type was described */
};

/* TABLE_REF / TRANSMAT rows in list order: 0, or the failing status after 976/284. */
int32_t exportTransMatRows(ExportContext* ctx, uint8_t all);
/* TABLE_REF / PARAM rows in list order: 0, or the failing status after 976/120. */
int32_t exportParamRows(ExportContext* ctx, uint8_t all);
/* EVAL_TYPE / INSTRUMENT rows, "_SYSCASH_" passed over: 0, or 1 after 976/265 and 976/122. */
int32_t exportInstEvalRows(ExportContext* ctx, uint8_t all, EnvTypeFlags* flags);
/* EVAL_TYPE / MITIGATION rows: 0, or 1 after 976/123. */
int32_t exportMitEvalRows(ExportContext* ctx, uint8_t all);
/* EVAL_TYPE / COUNTERPARTY rows: 0, or 1 after 976/265 and 976/175. */
int32_t exportCptyEvalRows(ExportContext* ctx, uint8_t all, EnvTypeFlags* flags);
/*
** MODEL_GROUP_MAP rows of the instrument and counterparty types with a
** model group and MODEL rows of their models, a model named twice (case
** aside) described once with the first type's group: 0; 1016 after 976/168
** and 976/264 without memory; 1 after 976/265 and 976/264 when a row fails.
*/
int32_t exportGroupsAndModels(ExportContext* ctx, uint8_t all);
/*
** The METHOD_LIST row of a kind word: the names of the list in order, TABLEREF
** the methods table when one is named; no row for an empty list, except
** for "POSTLOAD", whose empty list says the types' own methods are used
** (useEvalType). 0, or 1 after 976/265 and 976/197 with the kind word.
*/
int32_t exportMethList(ExportContext* ctx, const char* kind, const RiskNameChain* names);

}  // extern "C"
