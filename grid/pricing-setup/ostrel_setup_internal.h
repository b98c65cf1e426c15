/*
** What the files of the Captain's pricing set-up (ostrel_setup*.cpp) share
** and nothing else includes: the loader's and runtime's operations by slot,
** the task-journal messages, the description helpers, and the pieces of
** the program's build and step 5 that more than one of the files calls.
*/
#pragma once

#include "grid/pricing-setup/ostrel_setup.h"
#include "client/scenario/qovmethg.h"
#include "grid/pricing-setup/ostrelcptymit.h"

#include "client/scenario/qovportpert.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/distribution/qovrcache.h"
#include "grid/distribution/qovrcpty.h"
#include "grid/distribution/qovrdataref.h"
#include "grid/distribution/qovrmit.h"
#include "grid/cube/qovrhadoop.h"
#include "grid/merge/ostrelcq.h"
#include "grid/distribution/qovrlevkey.h"
#include "grid/distribution/qovrpos.h"
#include "grid/distribution/qovrscencf.h"
#include "grid/pricing/qovrsknodefile.h"
#include "grid/query/ostrelgq.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "grid/pricing/qovrsaoutv.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/objrollup.h"
#include "methods/qovrskinst.h"
#include "grid/stats/qovstuser.h"
#include "qov/ext/qoveutil.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qovcmp.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovrskhash.h"
#include "qovtwvstat.h"
#include "qovtwvutil.h"

inline constexpr int32_t kNameBytes = 33;

/* Operations of the loader (sefrane) and the runtime (andrith) by slot. */
typedef int32_t (*CptyListFn)(void**, CptyType**);
typedef void** (*RuntimeOfFn)(void**);
typedef int32_t (*HasRftFn)(void**);
typedef int32_t (*FormatXmlFn)(void**, int32_t*, char**);
typedef MethodSpec* (*MethFromTypeFn)(void**, const char*, char*, int32_t*, int32_t*, int32_t);
typedef QovStatus (*RegisterFn)(void**, CmpExecutor*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                const CmpInstallOptions*);
typedef QovStatus (*AliasFn)(void**, CmpExecutor*);
typedef int32_t (*LoadProgramFn)(void**, CmpExecutor*, const void*, int32_t, int32_t, int32_t);
typedef int32_t (*LoadRftFn)(void**, CmpExecutor*, const void*, int32_t);
typedef int32_t (*LoadInputFn)(void**, CmpExecutor*, const void*, int32_t, int32_t);
typedef QovStatus (*PostParseFn)(void**, CmpExecutor*, NameInfo*, int32_t);
typedef void (*MarkHiddenFn)(void**, CmpExecutor*);
typedef void (*MethodPtrsFn)(void**, CmpExecutor*);
typedef QovStatus (*LinkPrcFn)(void**, CmpExecutor*, DvxExec*, int32_t, int32_t);
typedef int32_t (*ImportImageFn)(void**, const void*, int32_t, const char*, int32_t);
typedef int32_t (*ImportDataFn)(void**, const void*, int32_t, int32_t, int32_t);
typedef CmpExecutor* (*CreateExecFn)(void**, DvxCreateParams*);
typedef void (*DestroyExecFn)(CmpExecutor*);
typedef QovStatus (*RunMethodFn)(CmpExecutor*, DvxExec*, MethodSpec*, int32_t, MethodSpec*, int32_t);
typedef QovStatus (*DebugTraceFn)(void**, CmpExecutor*);
typedef void (*ModAddrsFn)(CmpExecutor*);

template <typename F>
F loaderOp(const NodeState* ns, int32_t slot) {
    return ns->methodInstance != nullptr ? reinterpret_cast<F>(ns->methodInstance[slot]) : nullptr;
}

template <typename F>
F runtimeOp(const PricingProgram* p, int32_t slot) {
    return p != nullptr && p->runtime != nullptr ? reinterpret_cast<F>(p->runtime[slot]) : nullptr;
}

/* A catalogue message to the lead Captain's task journal (the others have none). */
template <typename... A>
void taskMsg(NodeState* ns, int32_t level, int32_t n, A... args) {
    if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, level, ostrelMsg(n), args...);
}

/* A line of fixed text to the lead Captain's task journal. */
template <typename... A>
void taskMsgText(NodeState* ns, int32_t level, const QOVChar* text, A... args) {
    if (ns->taskJnl != nullptr) qovlMessageToJnl(ns->taskJnl, level, text, 0, args...);
}

/* n zero-filled elements of size bytes from the node pool, or null (the count in 64 bits). */
template <typename T>
T* cubeAlloc(NodeState* ns, int64_t n) {
    if (n <= 0) return nullptr;
    return static_cast<T*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(T)));
}

/* ----------------------------------------- ostrel_setup.cpp: the helpers */

int32_t cubeCountOf(const QovrskPrivate* q);
int32_t nameLength(const char* name);
bool nameIs(const char* name, const char* word);
void nameCopy(const char* name, char out[kNameBytes]);
QovStatus receiveList(NodeState* ns, int32_t n, NameInfo** out);
int32_t takeInt();
int64_t gridClock();
void phaseTime(NodeState* ns, PricingProgram* p, const char* phase);
int32_t FindSpecialPosOffsets(PricingProgram* p);
int32_t setupClVars(NodeState* ns, PricingProgram* p);

/* ------------------------------------ ostrel_setup_pdv.cpp: data vectors */

QovStatus defineMarketStates(NodeState* ns, PricingProgram* p);
void emptyPdv(PricingProgram* p, int32_t k);
QovStatus defineLoadedValues(NodeState* ns, PricingProgram* p);
QovStatus defineDerivatives(NodeState* ns, PricingProgram* p);
void aliasDotted(const PricingProgram* p, const char* name, int32_t n, const char* suffix, int32_t sn,
                 const char* target, int32_t tn);
void bindDotted(const PricingProgram* p, DvxPdv* v, const char* prefix, int32_t n, const char* suffix, int32_t sn,
                int64_t offset);

/* -------------------------------- ostrel_setup_program.cpp: the program */

QovStatus buildFails(NodeState* ns, int32_t n);
DvxExec* slotExec(const PricingProgram* p, int32_t slot);
void takeNodeLists(const NodeState* ns, PricingProgram* p);
bool newExecutor(CaptainNode* c, PricingProgram* p);

/* ---------------------------------------- ostrel_setup_step5.cpp: step 5 */

bool codeGenFileName(CaptainNode* c);
QovStatus projectBlocks(CaptainNode* c, PricingProgram* p, bool runMain, const char* initLabel, const char* mainLabel);
/*
** The project's transformation methods bound by name, with their code, in
** p's list and signed count (negative while a base case waits for them);
** 0, 0x803FC002 or 0x803FC009 after a message naming the missing one.
*/
QovStatus pricingRftMethods(CaptainNode* c, PricingProgram* p);
QovStatus loadEconomicData(CaptainNode* c, PricingProgram* p);
QovStatus currencyRecords(CaptainNode* c);
