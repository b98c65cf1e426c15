/*
** The helpers the readers of a RiskMetadata item store share: the
** journal entries, a member's opening, its text fields, the name compare,
** and the readers one kind group takes from another (output-variable
** options, market-data sources, interval records). Only the qovrskload*.cpp
** files include it.
*/
#pragma once

#include <cstdint>

#include "qovjnl.h"
#include "qovrskload.h"

namespace qovrskload {

/* The field reads and journal entries (qovrskload_fields.cpp). */
QovRskHash* nameHash(SefranePrivate* priv, int32_t expected);
void jnlLabel(void** inst, QovStatus st, const QOVChar* label);

/* Writes a status with its arguments to the instance's journal at level 4, when it has one. */
template <typename... A>
void jnl(void** inst, int32_t level, QovStatus st, A... args) {
    QOVJournal* j = rskJournal(inst);
    if (j != nullptr) qovlStatusToJnl(j, level, st, args...);
}

bool openMember(RskMember& m, void** inst, QoveitemExt* x, QoveitemStore* s, const QOVChar* name);
QovStatus fieldText(RskMember& m, char* field, int32_t width, int32_t* outLen = nullptr);
QovStatus allocText(RskMember& m, QOVPool* pool, char** out, int32_t* outLen = nullptr);
QovStatus labelText(RskMember& m, QOVPool* pool, char** buf, int64_t* cap, int64_t* len);
int32_t fieldLen(const char* f, int32_t width);
bool sameName(void** inst, const char* a, int32_t alen, const char* b, int32_t blen);
void markHidden(void** inst);

/* An output variable's options (qovrskload_inst.cpp). */
QovStatus readOutVarOptions(void** inst, RskMember& m, OutVarSpec* ov);

/* Market-data sources and interval records (qovrskload_market.cpp). */
QovStatus loadOneMarketData(void** inst, RskMember& m, MarketDataSource* src, int32_t pathLen);
QovStatus readSourceArray(void** inst, RskMember& m, MarketDataSource** out, int32_t* outCount, bool link);
QovStatus readInterval(void** inst, RskMember& m, int32_t* rec, IntervalDesc** desc);

}  // namespace qovrskload
