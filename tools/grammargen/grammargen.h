/*
** Grammar compiler: turns a grammar source (productions, terminals and
** action points, see README.md) into the fifteen tables of the host parser
** and emits them as a C++ source. Used by the grammargen program at build
** time and by tests that build tables in memory.
*/
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qov/parser.h"

namespace grammargen {

/* The compiled grammar: every table as the parse-control block lays it out. */
struct Tables {
    std::string name;                      /* grammar name (C identifier) */
    std::vector<std::string> terminals;    /* terminal 1..T at index 0..T-1, as in the symbol table */
    std::vector<std::string> nonterminals; /* nonterminal 0..NT-1 */
    std::vector<int16_t>  productionList;
    std::vector<uint16_t> productionIndex;
    std::vector<uint16_t> lhs;
    std::vector<int16_t>  parseList;
    std::vector<int16_t>  parseIndex;
    std::vector<uint16_t> actionMap;
    std::vector<uint16_t> argumentIndex;
    std::vector<int16_t>  argumentTable;
    std::vector<uint8_t>  symbolTable;
    std::vector<uint16_t> symbolIndex;
    std::vector<uint16_t> symbolMap;
    std::vector<uint8_t>  deletionCosts;
    std::vector<uint8_t>  insertionCosts;
    std::vector<uint16_t> insertionIndex;
    std::vector<uint16_t> insertionTable;

    /* A block pointing into these vectors (valid while *this lives unchanged). */
    QovParseControl control() const;
};

/*
** Compile a grammar source. Returns true and fills out, or false with a
** message naming the line, or the nonterminal and lookahead of an LL(1)
** conflict, in error.
*/
bool compile(const std::string& source, Tables& out, std::string& error);

/* The C++ source defining qovg_<name>_template() and qovg_<name>_fill(). */
std::string emitSource(const Tables& t);

/* The header declaring them. */
std::string emitHeader(const Tables& t);

}  // namespace grammargen
