/*
** The helpers the project-store writers share beyond the driver's calls:
** format entries, method-name lists and instrument-variable records.
** Included by the writers of instruments, projects, cash flows and formats
** and their tests.
*/
#pragma once

#include <cstdint>

#include "expstore.h"
#include "qovrskhash.h"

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
    EXP_M_RFTTYPE = 231,        /* a transformation of another type than 3 or 5: no record (type) */
    EXP_M_POSTPRICE = 236,      /* post-price methods are not exported (project) */
    EXP_M_NOPROJECTS = 245,     /* the environment has no project */
    EXP_M_CFGRID = 289,         /* a cash-flow leg's time grid does not exist: left out (leg, grid) */
    EXP_M_CFLEGNAME = 291,      /* a cash-flow leg's output-variable names do not fit (leg) */
    /* output-variable options */
    EXP_M_OUTVMTMROLLUP = 161,  /* MTM-weighted roll-up (variable) */
    EXP_M_OUTVROLLUP = 171,     /* unknown roll-up type (variable) */
    EXP_M_OUTVCOMPWARN = 185,   /* computation type 2 or 6 (variable) */
    EXP_M_OUTVCOMPBAD = 186,    /* computation type above 6 (type, variable) */
    EXP_M_OUTVCOMPNOTE = 187,   /* computation type 1 or 5 (variable) */
    /* analyses */
    EXP_M_ANLCFSOURCE = 166,    /* the analysis a cash-flow analysis refers to does not exist (name, analysis) */
    EXP_M_ANLGENERATOR = 181,   /* a generator replaced (asked, used) */
    EXP_M_ANLMATCH = 184,       /* the scenario-simulation match type is not exported */
    EXP_M_ANLERRMODEL = 188,    /* error model 2 */
    EXP_M_ANLWISHART = 189,     /* a Wishart parameter */
    EXP_M_ANLSTRESSPARM = 191,  /* a stress-testing value for parameters */
    EXP_M_ANLALPHAS = 204,      /* only the first alpha is exported */
    EXP_M_ANLEVALDATE = 223,    /* an evaluation date of -1 repaired */
    EXP_M_ANLMDREF = 235,       /* a market-data reference that does not resolve (name, analysis) */
    EXP_M_ANLMDWRITE = 251,     /* the same while writing (name, analysis) */
    EXP_M_ANLNUMDERIV = 252,    /* numeric derivatives are not exported */
    EXP_M_ANLINSTONLY = 253,    /* the instrument restriction is not exported */
    EXP_M_ANLOUTVAR = 256,      /* an output variable of no known kind (variable, analysis) */
};

/* The sensitivity options of the environment's option block that the analysis blocks carry. */
inline constexpr int32_t EXP_OPT_EPSILON = 102;
inline constexpr int32_t EXP_OPT_HLOWERBOUND = 103;

/* ---- output-variable options ---- */

/* Words of an output variable's option block. */
inline constexpr int32_t EXP_OUTV_WORDS = 10;

/*
** Fill block from the variable: the four position flags, the computation
** and roll-up words, the setting method. 0, or 1 for a computation type
** above 6 or an unknown roll-up type (the block still filled).
*/
int32_t setupOutVarOptions(const RiskVariable* v, int32_t block[EXP_OUTV_WORDS]);
/* The option record: code, then (with a block) its words 0, 1, 2, 4, 5, 6, 8, 9, 3. 0, or 1 after a failed write. */
int32_t writeOutVarOptions(ExpLeaf* leaf, int32_t code, const int32_t* block);

/* ---- analysis records of ANALYSES ---- */

/* The analysis record of an analysis object, or null. */
inline RiskAnalysis* expAnalysisOf(RiskObjectHeader* o) {
    return o != nullptr ? static_cast<RiskAnalysis*>(o->payload) : nullptr;
}
/* The simulation kinds: covariance, Monte Carlo, historical, scenario simulations and the Monte Carlo variant. */
inline bool expIsSimulation(int32_t kind) { return (kind >= 6 && kind <= 9) || kind == 15; }
/* A 32-byte blank-padded key of the name (cut at 32) in the pool, for tables that keep their keys' addresses; null without memory. */
char* expNameKey(QOVPool* pool, const char* text, int64_t len);

/*
** Checks of a simulation (kinds 6 to 9, 15), a delta-normal and a
** sensitivity analysis: 0 exportable, 1 refused (messages when report is
** set). Each repairs an evaluation date of -1 (976/223).
*/
int32_t checkSimulationSpecs(RiskSession* s, RiskObjectHeader* analysis, int32_t report);
int32_t checkDeltanormalSpecs(RiskSession* s, RiskObjectHeader* analysis, int32_t report);
int32_t checkSensitivitySpecs(RiskSession* s, RiskObjectHeader* analysis, int32_t report);
/* Kind blocks into the open ANALYSES leaf: 0 at once for another kind; 0 written, 1 failed. */
int32_t exportSimulationSpecs(RiskSession* s, ExpLeaf* leaf, RiskObjectHeader* analysis);
int32_t exportDeltanormalSpecs(RiskSession* s, ExpLeaf* leaf, RiskObjectHeader* analysis);
int32_t exportSensitivitySpecs(RiskSession* s, ExpLeaf* leaf, RiskObjectHeader* analysis);
int32_t exportCFSpecs(RiskSession* s, ExpLeaf* leaf, RiskObjectHeader* analysis);
/*
** The output-variable list of the analysis, ended by 32 zero bytes; users
** is the set of the user output variables by 32-byte blank-padded name. 0,
** or 1 (after 976/166, 168 or a failed write).
*/
int32_t exportAnalysisOutVars(ExportContext* ctx, RiskSession* s, ExpLeaf* leaf, RiskObjectHeader* analysis,
                              int32_t mode, QovRskHash* users);

/*
** The declared instrument variables of the environment: the session's
** variables of kind 1 (instrument variables), of the character kinds 2 and
** 10 with a character data type (character position variables) and of kind
** 7 (the user's output variables), in the session's order.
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
