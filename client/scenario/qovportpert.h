/*
** Portfolio perturbations: set, shift or scale a numeric position
** variable (with an optional cap and floor) or set a character one, for
** every position or for those matching a rule. Each scenario's
** perturbations become the text of one method, all of them compiled at
** once by the host's method compiler, and a compiled method runs on one
** position record in place. The client uses the base perturbations; the
** grid node's Captains rebuild the set and run every scenario's.
*/
#pragma once

#include <cstdint>

#include "grid/control/nameinfo.h"
#include "qov/dorvex.h"
#include "qov/kernel.h"

extern "C" {

/* Kinds of perturbation nodes. */
inline constexpr int32_t PPERT_KIND_BASE = 301;
/* Change types: add, relative; any other sets the value. */
inline constexpr int32_t PPERT_CHANGE_ADD = 2;
inline constexpr int32_t PPERT_CHANGE_REL = 3;
/* Rule types. */
inline constexpr int32_t PPERT_RULE_NONE = 0, PPERT_RULE_FILTER = 1, PPERT_RULE_INSTID = 2, PPERT_RULE_INSTTYPE = 3,
                         PPERT_RULE_CPTYID = 4, PPERT_RULE_CPTYTYPE = 5, PPERT_RULE_MITTYPE = 6;

struct PortPertNode {
    int32_t       varIndex;       /* into the position variable descriptors */
    int32_t       kind;
    double        value;
    double        cap;            /* missing (NaN): none */
    double        floor;          /* missing (NaN): none */
    int32_t       changeType;
    int32_t       charLength;
    char*         charValue;      /* null: a numeric node */
    int32_t       ruleType;
    int32_t       ruleLength;
    char*         ruleValue;      /* identifier, type, or a filter's expression */
    int32_t       ruleVarIndex;   /* -1 for rule types 0 and 1 */
    PortPertNode* next;
};

struct PortPertScenario {
    char          name[33];
    char          version[33];
    char          methodName[13]; /* "_ppert_" and five digits; empty without nodes */
    PortPertNode* head;
    PortPertNode* tail;
    int32_t       count;
};

struct PortPertSet {
    int32_t           slots;
    QOVPool*          callerPool;   /* base nodes */
    QOVPool*          pool;         /* "PortPertPool": everything else */
    QOVJournal*       journal;
    int32_t           ownJournal;   /* "PortPertJnl" */
    const NameInfo*   vars;         /* position variables in record order */
    int32_t           varCount;
    ExtensionRec*     dorvex;
    const DvxApi*     api;
    DvxCompiler*      compiler;
    DvxPdv*           posVars;      /* "PosVars" */
    DvxPdv*           posStrings;   /* "PosStrings" */
    QovStatus         status;       /* sticky */
    int32_t           encoding;
    int32_t*          charOffsets;  /* per character variable: offset in the record */
    int32_t*          charLengths;
    int32_t           charCount;
    int32_t           recordBytes;
    DvxText**         bindings;     /* per slot: charCount descriptors, built on first use */
    int32_t           ruleVar[5];   /* rule types 2 to 6, -1 until found */
    PortPertScenario  base;         /* "_BASE_BASE_" */
    DvxMethod*        baseMethod[3];/* kinds 301, 302, 303 */
    int32_t           baseCCVar;
    DvxMethod**       current;
    int32_t           currentCount;
    PortPertScenario* scenarios;
    int32_t           scenarioCount;
    DvxMethod**       methods;      /* per scenario, null without nodes */
    int32_t           filtered;
    int32_t           generated;
    void*             grammar;      /* handed to the compiler at creation */
};

/*
** Creates (set null) or resets a set; null on failure. keep 1 keeps the
** scenarios and their nodes; the base perturbations are always dropped
** (the caller adds them again before the next generation).
*/
PortPertSet* ppertReset(PortPertSet* set, int32_t encoding, QOVPool* pool, QOVJournal* journal, const NameInfo* vars,
                        int32_t varCount, int32_t slots, int32_t keep);
QovStatus ppertSetNumScenarios(PortPertSet* set, int32_t n);
/* 0, -1 (index), or 0x803FC002. */
int32_t ppertSetScenario(PortPertSet* set, int32_t scenario, int32_t count, const char* name, const char* version);
/* 0, -1 (index, rule, unknown rule variable, a name that is not a plain name, a value that is not finite), 0x803FC002. */
int32_t ppertSetScenarioPerturb(PortPertSet* set, int32_t scenario, int32_t node, int32_t varIndex, int32_t kind,
                                int32_t charLength, double value, double cap, double floor, const char* charValue,
                                int32_t ruleType, int32_t ruleLength, const char* ruleValue, int32_t changeType);
int32_t ppertSetBasePerturb(int32_t classCount, const NameInfo* classVars, PortPertSet* set, int32_t varIndex,
                            int32_t kind, int32_t charLength, double value, double cap, double floor,
                            const char* charValue, int32_t changeType, int32_t ruleType, int32_t ruleLength,
                            const char* ruleValue);
/* Removes the scenarios matching (name, version) pairs of 33-byte entries, keeping the others' order. */
void ppertDeleteScenarios(PortPertSet* set, int32_t count, const char (*names)[33], const char (*versions)[33]);
/* Generates and compiles every method (once); 0 or the sticky status. */
QovStatus ppertGenerate(PortPertSet* set, int32_t trace, int32_t optionFlag);
DvxMethod* ppertGetPpertMethPos(PortPertSet* set, const char* name, const char* version);
QovStatus ppertSetCurrentScenarios(PortPertSet* set, int32_t count, const char (*names)[33],
                                   const char (*versions)[33]);
/* Runs method on slot's record in place; 1 when it ran, 0 when there was nothing to run or it failed. */
int32_t ppertRunMethod(PortPertSet* set, int32_t slot, DvxMethod* method, void* record, QOVJournal* journal);
int32_t ppertRunBasePerturbs(PortPertSet* set, int32_t slot, void* context1, void* context2, void* record,
                             int32_t kind);
int32_t ppertHasBasePerturbs(const PortPertSet* set);
int32_t ppertHasFilteredPerturbs(const PortPertSet* set);
int32_t ppertBasePerturbsCCVar(const PortPertSet* set);
void ppertClean(PortPertSet* set);

}  // extern "C"
