/*
** One run of the method code for the analytics server (internal to
** ukxmethods.cpp and ukxpricing.cpp): the text, the not-exportable flag
** and the one set of method names appended in this export, which decides
** every append so that each method occurs once in the text.
*/
#pragma once

#include "pellicor.h"
#include "qovrskhash.h"
#include "ukxmethods.h"

struct UkxRun {
    ExportContext* ctx;
    RiskSession* s;
    RiskObjectHeader* project; /* the selected project, or null for every project */
    MethodCodeBuffer code;
    int32_t notExportable;
    QovRskHash* appended; /* method names appended in this export */
};

/* A case-blind table of 32-byte name keys for about n names, or null after 976/168. */
QovRskHash* ukxNameTable(UkxRun& r, int32_t n);
/* Free a name table and the keys it holds (null is ignored). */
void ukxDropTable(UkxRun& r, QovRskHash* t);
/* Enter name in t: 1 entered, 0 there already, -1 no memory (976/168). */
int32_t ukxEnter(UkxRun& r, QovRskHash* t, const NameValue& name);
/* The method of that name, its source loaded; null when the environment has none. */
RiskObjectHeader* ukxResolve(RiskSession* s, const NameValue* name);
/*
** A method not appended in this export yet: prepared with its owner (null
** none) and its source appended. true when it was appended now; false when
** it is missing or was appended before (or the set cannot take it: *failed).
*/
bool ukxAppendOnce(UkxRun& r, RiskObjectHeader* o, RiskObjectHeader* owner, int32_t* failed);
/* The generator gate of a section: true, or false after 976/196 with the word. */
bool ukxGate(UkxRun& r, const char* word);
/* The referenced functions into the text: true, or false after 976/234 with the word. */
bool ukxFunctions(UkxRun& r, const char* word);

/* The pricing section: 0, 1 (976/168, 976/196) or the failing step's status. */
int32_t exportPricingProgUkx(UkxRun& r);
