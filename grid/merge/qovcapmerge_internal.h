/*
** What the pieces of the Captain's merge of query results
** (grid/merge/qovcapmerge*.cpp) share and nothing else includes: the
** merge's answer words and statuses, the messages between Captains, the
** views of the merge context, and the helpers over keys, trees and
** scenarios that more than one piece reads.
*/
#pragma once

#include <cstdint>

#include "grid/merge/qovcapmerge.h"
#include "grid/query/qovrskccvars.h"

struct MergeNode;
struct QovrskPrivate;
struct ThreadQuerySamples;

namespace qovcapmerge {

constexpr int32_t kWordOk = 8806, kWordNoMem = 8810;
constexpr QovStatus kFailed = 0x803FC009u, kEod = 0x803FC064u;

/* qovcapmerge_keys.cpp: a variable's bytes in a packed key, and one variable's value of a level packed */
int64_t stepOf(const CCVarEntry& e);
void packOne(const CCVarLevels* s, int32_t v, int32_t level, uint8_t* out);

/* qovcapmerge.cpp: the messages between Captains and the views of the merge context */
const GridFunctionSlots* gs();
QovStatus sendTo(const void* b, int64_t n, QovGridHandle t, int32_t dest);
QovStatus recvFrom(void* b, int64_t n, QovGridHandle t, int32_t src);
QovStatus sendWord(int32_t v, int32_t dest);
void recvOrDrain(void* buf, int64_t n, QovGridHandle t, int32_t src, int32_t me);
int32_t recvWord(int32_t src);
void* take(QOVPool* p, int64_t bytes);
QueryHeader* headerAt(uint8_t* rows, int64_t rowSize, int64_t i);
int32_t threadsOf(const CapMergeCtx* m);
ThreadQuerySamples* samplesOf(const CapMergeCtx* m, int32_t t);
int32_t perSubport(const CapMergeCtx* m);
int32_t cubesOf(const CapMergeCtx* m);
bool statsKind(int32_t kind);
CapSubport* subportOf(MergeNode* n);
int32_t firstStateOf(const CapMergeCtx* m, int32_t t);
int32_t ScenQueryCount(const QovrskPrivate* q);
int32_t nodesInOrder(const MergeTree* t, MergeNode** out, int32_t cap);
QovStatus sendTo(CapMergeCtx* m, int32_t partner);

/* qovcapmerge_stats.cpp: a stress turn's cache counts to the General */
void sendCacheCounts(const CapMergeCtx* m, int32_t sets, int32_t P, const int32_t* zeros);

}  // namespace qovcapmerge
