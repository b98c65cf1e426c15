/*
** The method language's grammar for the host's table-driven parser: qovmethg
** fills a caller's 352-byte parser control block with the language's
** tables (compiled at build time from qovmethg.g). The portfolio
** perturbation module and the grid's pricing compiler hand it to the method
** compiler; the client procedure and the grid extension export it by name.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/parser.h"

/* The block of the method language: the host's control block (header word 2) and 16 bytes of its own. */
struct QovMethGrammarBlock {
    QovParseControl pcb;
    uint8_t         reserved336[16];
};
static_assert(sizeof(QovMethGrammarBlock) == 352);
static_assert(offsetof(QovMethGrammarBlock, pcb) == 0);
static_assert(offsetof(QovParseControl, productionList) == 8);
static_assert(offsetof(QovParseControl, productionIndex) == 16);
static_assert(offsetof(QovParseControl, lhs) == 24);
static_assert(offsetof(QovParseControl, parseList) == 32);
static_assert(offsetof(QovParseControl, parseIndex) == 40);
static_assert(offsetof(QovParseControl, actionMap) == 48);
static_assert(offsetof(QovParseControl, argumentIndex) == 56);
static_assert(offsetof(QovParseControl, argumentTable) == 64);
static_assert(offsetof(QovParseControl, symbolTable) == 72);
static_assert(offsetof(QovParseControl, symbolIndex) == 80);
static_assert(offsetof(QovParseControl, symbolMap) == 88);
static_assert(offsetof(QovParseControl, deletionCosts) == 96);
static_assert(offsetof(QovParseControl, insertionCosts) == 104);
static_assert(offsetof(QovParseControl, insertionIndex) == 112);
static_assert(offsetof(QovParseControl, insertionTable) == 120);
static_assert(offsetof(QovParseControl, neverCost) == 128);
static_assert(offsetof(QovParseControl, repairSpan) == 130);
static_assert(offsetof(QovParseControl, insertionCount) == 132);
static_assert(offsetof(QovParseControl, tokenClassCount) == 192);

/* The language's symbols: 19 token classes, its operators and keywords, the end marker "$$$" last. */
inline constexpr int32_t QOVMETHG_TERMINALS = 248;
/* Header word 0 of the language's block. */
inline constexpr uint16_t QOVMETHG_FORMAT = QOVP_FORMAT_SYNTAX;
/* Action routines the grammar hands on: a method kind code, a block kind. */
inline constexpr int32_t QOVMETHG_ACT_METHOD_KIND = 40;
inline constexpr int32_t QOVMETHG_ACT_BLOCK_KIND = 41;

extern "C" {
/*
** Copy the language's 352-byte template into block (the fifteen table
** pointers to the shared constant tables, no callbacks) and give block.
** Never fails, keeps no state, allocates nothing.
*/
QovMethGrammarBlock* qovmethg(QovMethGrammarBlock* block);
}
