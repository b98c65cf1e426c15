/*
** The helpers the project-store writers share beyond the driver's calls:
** format entries, method-name lists and instrument-variable records.
** Included by the writers of instruments, projects, cash flows and formats
** and their tests.
*/
#pragma once

#include <cstdint>

#include "expstore.h"

extern "C" {

/* Messages of group 976 these writers raise (arguments in order). */
enum : int32_t {
    EXP_M_FORMATTRACE = 109,    /* the formats are written */
    EXP_M_MDFAILED = 147,       /* a market-data record failed */
    EXP_M_NUMERAIRE = 153,      /* writing the numeraire failed */
    EXP_M_RUNDATE = 154,        /* writing the run date failed */
    EXP_M_ANALYSESW = 155,      /* writing the analyses failed */
    EXP_M_CFFAILED = 156,       /* the cash-flow information failed */
    EXP_M_OPTIONS = 157,        /* writing the analysis options failed */
    EXP_M_PCA = 190,            /* pca requested: not exported */
    EXP_M_METHNAMES = 197,      /* a method-name list failed (kind word) */
    EXP_M_RESOLVE = 198,        /* resolving the project's methods failed (kind word) */
    EXP_M_KERNEL = 203,         /* kernel option out of range (value) */
    EXP_M_CFWRITE = 206,        /* a cash-flow write failed (status) */
    EXP_M_CFANALYSIS = 209,     /* the project's analysis does not exist (name) */
    EXP_M_FORMATWRITE = 225,    /* a format entry could not be written (status) */
    EXP_M_NETTYPE = 229,        /* netting sets without netting type */
    EXP_M_POSTPRICE = 236,      /* post-price methods are not exported (project) */
    EXP_M_NOPROJECTS = 245,     /* the environment has no project */
};

/*
** The declared instrument variables of the environment: the session's
** variables of kind 1 (instrument variables) and of kind 7 (the user's
** output variables), in the session's order.
*/
inline constexpr int32_t RSK_VAR_KIND_INSTRUMENT = 1;
bool expIsInstVar(const RiskVariable* v);

/* One IVARS record of v: name field, data type, size, label. 0, or 1 after 976/115 (the leaf closed). */
int32_t writeInstVar(ExpLeaf* leaf, const RiskVariable* v);

/* A display format: name (at most 32 bytes, no trailing blanks), width and decimals. */
struct ExpFormat {
    char    name[RSK_NAME_MAX];  /* the format's name */
    int32_t nameLen;             /* bytes of name, 0 none */
    int32_t width;               /* width, 0 when not given */
    int32_t decimals;            /* decimals, 0 when not given */
};

/* Split a format text ("PERCENT8.4") into f; 0, or 1 when the text is no format (f empty). */
int32_t expSplitFormat(const char* text, int64_t len, ExpFormat* f);

/*
** One format entry into the open leaf: key, format name (counted texts),
** width, decimals. 0, or 1 after 976/225 with the write's status.
*/
int32_t writeFormatInfo(ExpLeaf* leaf, const char* key, int32_t keyLen, const char* name, int32_t nameLen,
                        int32_t width, int32_t decimals);

/*
** A method-name list as an item of a project group: int32 count, then a
** 32-byte name field per name. Nothing for an empty list; else 0 written,
** 1 after 976/130 or the write's 976/115 (the item closed).
*/
int32_t exportMethNames(RiskSession* s, QoveitemExt* x, QoveitemStore* group, const RiskNameNode* names,
                        const QOVChar* item, int32_t itemLen);

}  // extern "C"
