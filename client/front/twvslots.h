/*
** Reading a parsed statement's option slots: whether a slot holds a value,
** its number, its text and its list items, as the statement handlers of the
** client procedure read them. Slots past a node's option record read as
** not given.
*/
#pragma once

#include <cmath>
#include <cstdint>

#include "qov/parser.h"

/* True when slot k of node holds a value. */
inline bool twvSlotGiven(const QovpStmtNode* node, int32_t k) {
    const QovpSlot* s = node != nullptr ? qovp_node_slot(node, k) : nullptr;
    return s != nullptr && s->mark != 0;
}

/* The number in slot k, or fallback when the slot holds none. */
inline double twvSlotNumber(const QovpStmtNode* node, int32_t k, double fallback) {
    const QovpSlot* s = node != nullptr ? qovp_node_slot(node, k) : nullptr;
    return s != nullptr && s->mark != 0 && s->kind == QOVP_SLOT_NUMBER ? s->v.number : fallback;
}

/* The number in slot k truncated to an int32 (saturated), or fallback. */
inline int32_t twvSlotInt(const QovpStmtNode* node, int32_t k, int32_t fallback) {
    double v = twvSlotNumber(node, k, static_cast<double>(fallback));
    if (std::isnan(v)) return fallback;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

/* The NUL-terminated text or name in slot k, or null. */
inline const char* twvSlotText(const QovpStmtNode* node, int32_t k) {
    const QovpSlot* s = node != nullptr ? qovp_node_slot(node, k) : nullptr;
    if (s == nullptr || s->mark == 0) return nullptr;
    return s->kind == QOVP_SLOT_NAME || s->kind == QOVP_SLOT_TEXT ? static_cast<const char*>(s->ptr) : nullptr;
}

/* The table reference in slot k, or null. */
inline QovpTableRef* twvSlotTable(const QovpStmtNode* node, int32_t k) {
    const QovpSlot* s = node != nullptr ? qovp_node_slot(node, k) : nullptr;
    return s != nullptr && s->mark == 4 ? static_cast<QovpTableRef*>(s->v.ref) : nullptr;
}

/* The item count of list slot k (0 when it holds no list). */
inline int32_t twvSlotListCount(const QovpStmtNode* node, int32_t k) {
    const QovpSlot* s = node != nullptr ? qovp_node_slot(node, k) : nullptr;
    if (s == nullptr || s->mark == 0) return 0;
    switch (s->kind) {
        case QOVP_SLOT_NUMLIST:
        case QOVP_SLOT_TEXTLIST:
        case QOVP_SLOT_VARLIST: return s->v.count;
        default: return 0;
    }
}

/* True when flag k of node is set. */
inline bool twvFlag(const QovpStmtNode* node, int32_t k) {
    return node != nullptr && qovp_node_flag(node, k) != 0;
}
