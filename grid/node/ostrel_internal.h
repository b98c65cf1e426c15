/*
** What the ostrel_*.cpp files of the grid node share among themselves and
** no other module sees: the protocol trace's line, the run switches, the
** stream items of the option step, the halves of the steps the step table
** dispatches, and the node mains' common parts. The module's own header
** is ostrel.h; this one is for its files (and their tests) only.
*/
#pragma once

#include <cstdint>

#include "grid/node/ostrel.h"

struct QovVeosExt;

namespace ostrelnode {

/* Attribute 3 of a position variable's name-info record: the variable is a cross-classification variable. */
inline constexpr uint32_t kClassVarFlag = 0x20000000u;

/* ---------------------------------------------------- ostrel_trace.cpp */

void traceLine(const char* op, int32_t peer, int64_t count, QovGridHandle type);

/* ---------------------------------------------------- ostrel_msg.cpp */

QovStatus relayBytes(GeneralNode* g, char* keep, int64_t bytes, const uint32_t* map, QovGridHandle type);

/* ---------------------------------------------------- ostrel_helpers.cpp */

/* The run's generic switch (paths hidden) and its timing switch, with the timer lines. */
bool generic(const NodeState* ns);
bool timing(const NodeState* ns);
void timerLine(NodeState* ns, const char* phase);

/* ---------------------------------------------------- ostrel_options.cpp */

/*
** The General's side of one stream item. An item is read only while the
** step's status is 0; what goes out is then what was read, else a 0 (or -1
** for a text length: no text follows), so the Captains always take the
** same broadcasts and learn the failure at the step's vote.
*/
struct Stream {
    GeneralNode* g;
    QovStatus st;
};

/* A stream item on the General; its mirror on a Captain. */
int32_t streamInt(Stream* s);
double streamDouble(Stream* s);
int32_t takeInt();
double takeDouble();

/* ---------------------------------------------------- ostrel_steps.cpp */

/* A step's closing A on a Captain: its sync point, and its journals after a failed one. */
QovStatus capClosingA(CaptainNode* c, QovStatus st);

/*
** The count that opens a step, on every node: the General reads it from
** the client and broadcasts it, -1 in its place when it cannot be read or
** is below 0; each Captain takes it. Below 0 the step fails on every node:
** the General gives the read's failure, else QOV_S_BADARG, and a Captain
** QOV_S_BADARG. n is the count broadcast.
*/
QovStatus genStepCount(GeneralNode* g, int32_t* n);
QovStatus cpnStepCount(int32_t* n);

/*
** The General's half of a step it only passes on: the step's count
** (genStepCount), then that many items of width bytes read and broadcast
** without being kept, in scratch room freed again: QOV_S_NOMEM without
** room (the read and the broadcast still run, so the Captains take theirs).
*/
QovStatus genRelayCounted(GeneralNode* g, int32_t width, const uint32_t* map, QovGridHandle type);

/* ------------------------------------------- The halves of the steps */

/* ostrel_states.cpp: steps 1, 2, 4, 20, 21 and 23 */
QovStatus genHorizons(GeneralNode* g);
QovStatus cpnHorizons(CaptainNode* c);
QovStatus genDealStates(GeneralNode* g);
QovStatus cpnDealStates(CaptainNode* c);
QovStatus genDraws(GeneralNode* g);
QovStatus cpnDraws(CaptainNode* c);
QovStatus genBaseRow(GeneralNode* g);
QovStatus cpnBaseRow(CaptainNode* c);
QovStatus genBaseRowBack(GeneralNode* g);
QovStatus cpnBaseRowBack(CaptainNode* c);
QovStatus genStateVars(GeneralNode* g);
QovStatus cpnStateVars(CaptainNode* c);

/* ostrel_environment.cpp: steps 7 and 25 */
QovStatus genImages(GeneralNode* g);
QovStatus cpnImages(CaptainNode* c);
QovStatus genOverride(GeneralNode* g);
QovStatus cpnOverride(CaptainNode* c);

/* ostrel_descs.cpp: steps 19, 5, 6 and 17 */
QovStatus genOutVars(GeneralNode* g);
QovStatus cpnOutVars(CaptainNode* c);
QovStatus GeneralCptyDescriptions(GeneralNode* g);
QovStatus GeneralVarDescriptions(GeneralNode* g);
bool keptPositionDescs(const NodeState* ns);
QovStatus genKeptPositionDescs(GeneralNode* g);
QovStatus cpnKeptPositionDescs(CaptainNode* c);
QovStatus genNameList(GeneralNode* g);
QovStatus cpnNameList(CaptainNode* c);
/*
** n name-info records broadcast from the General into list, every one of
** them (into a scratch record when list is null, so the nodes stay in
** step): QOV_S_NOMEM when list is null and n above 0, else the first
** broadcast's failure.
*/
QovStatus bcastNameInfos(NodeState* ns, NameInfo* list, int32_t n);

/* ostrel_stress.cpp: steps 26, 29, 38 and 42 */
QovStatus genDrivers(GeneralNode* g);
QovStatus cpnDrivers(CaptainNode* c);
QovStatus genPortPerts(GeneralNode* g);
QovStatus cpnPortPerts(CaptainNode* c);
QovStatus genHorizonStatements(GeneralNode* g);
QovStatus cpnHorizonStatements(CaptainNode* c);
QovStatus genResultInfo(GeneralNode* g);
QovStatus cpnResultInfo(CaptainNode* c);

/* ostrel_cubes.cpp: step 35 and the name loop of a CLEAN run */
QovStatus genRebalance(GeneralNode* g);
QovStatus cpnRebalance(CaptainNode* c);
QovStatus genClean(GeneralNode* g);
QovStatus cpnClean(CaptainNode* c);

/* ---------------------------------------------------- ostrel_mains.cpp */

/* The settings of a run's start, on both roles. */
QovStatus settingText(const QOVChar* name, QOVChar* buf, int64_t* chars);
QovStatus readMsgLimit(NodeState* ns, int32_t* limit);
void determineJobId(NodeState* ns);
void takeEncoding(GeneralNode* g, NodeState* ns);
/* The state-generation steps of a PRICE run. */
bool priceStates(const NodeState* ns, uint32_t* steps, int32_t* n);

/* The steps of a run type other than PRICE and CLEAN, the same list on both roles. */
struct Chain;
const Chain* chainOf(int32_t runType);
/* A chain run on one role (g or c given), with the tails of the STRESS, LOAD_VALUES and DISTRIBUTE chains. */
QovStatus runChain(GeneralNode* g, CaptainNode* c, const Chain* chain);

/* ------------------------------------- ostrel_general.cpp, ostrel_captain.cpp */

struct GeneralRun {
    void* hostArg;      /* the client channel */
    int32_t captains;   /* as given to gridinit */
    GeneralNode* g;     /* null until set up, and after the clean-up */
    QovVeosExt* bridge; /* grid mode */
};

/* The mains of the two roles, and their bodies as the kernel's guarded call takes them. */
int32_t generalRun(GeneralRun* run);
int32_t generalBody(void* arg);

struct CaptainRun {
    void* hostArg;
    int32_t rank;
    CaptainNode* c;
    QovVeosExt* bridge;
};

int32_t captainRun(CaptainRun* run);
int32_t captainBody(void* arg);

}  // namespace ostrelnode
