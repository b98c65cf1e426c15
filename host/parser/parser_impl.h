/*
** Inside of the host statement parser: the scanner's lexemes, the engine
** record shared by the LL(1) driver (engine.cpp), the default token routine
** (scanner.cpp) and the semantic routines 1 to 36 (semantic.cpp).
*/
#pragma once

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "qov/parser.h"

/* What the scanner recognised. */
enum QovpLexKind : int32_t {
    QOVP_LEX_END = 0,     /* end of the text */
    QOVP_LEX_CLASS = 1,   /* a token class: cls holds it */
    QOVP_LEX_PUNCT = 2,   /* punctuation: text holds it */
    QOVP_LEX_ERROR = 3    /* lexical error: text holds the message; the bad part is skipped */
};

/* One lexeme. */
struct QovpLexeme {
    QovpLexKind kind = QOVP_LEX_END;
    int32_t     cls = 0;        /* QOVP_NAMEX ... when kind is QOVP_LEX_CLASS */
    std::string text;           /* names as written, texts unquoted, punctuation, message */
    double      value = 0;      /* numbers and date/time values */
    int32_t     line = 1;
    int32_t     column = 1;
    int64_t     offset = 0;
};

/*
** Scan the next lexeme of src with its current modes. atStatementStart lets
** "* ... ;" be read as a comment. Never fails: errors are lexemes.
*/
void qovp_scan(QovpSource* src, bool atStatementStart, QovpLexeme& out);

/* Days since 1 January 1960 of a valid civil date; false when not valid. */
bool qovp_civil_days(int32_t year, int32_t month, int32_t day, double* days);

/* A token with its own text. */
struct QovpTok {
    QovpToken   t{};           /* t.text points into s (fix with text()) */
    std::string s;
    bool        fromName = false;  /* scanned as a name: may stand for NAMEX */
    bool        boundary = false;  /* set once RUN or QUIT were checked */
    const QovpToken* token() { t.text = s.c_str(); t.length = static_cast<int32_t>(s.size()); return &t; }
};

/* State of a list being filled (routines 7, 8, 19, 24, 25, 26, 31). */
struct QovpList {
    int32_t kind = 0;                    /* QOVP_SLOT_* */
    std::vector<double> numbers;
    std::vector<std::string> texts;
    int32_t pendingDescending = 0;       /* routine 10: mark for the next BY name */
    double rangeEnd = 0, rangeStep = 1;  /* routine 19 */
    bool hasEnd = false, hasStep = false, altStep = false;
    int32_t endLine = 0, endColumn = 0;  /* where the range's end is written */
    bool rangeOpen = false;              /* routine 25 seen, 26 not yet */
};

/* The engine of one xsproc call. */
struct QovpEngine {
    QovParseControl* pcb = nullptr;
    void*            taskBlock = nullptr;
    QovpParseTask*   task = nullptr;
    QovParseParams*  params = nullptr;
    int32_t          mode = 0;
    int64_t          startOffset = 0;     /* source offset where this parse began */
    int32_t          startLine = 1;       /* its line */
    int32_t          startColumn = 1;     /* its column */
    int32_t          statementsEnded = 0; /* ";" matched so far in this parse */

    /* grammar */
    int32_t T = 0;                        /* terminals */
    int32_t NT = 0;                       /* nonterminals */
    std::unordered_map<std::string, int32_t> keywords;   /* upper case, no "$" */
    std::unordered_map<std::string, int32_t> punct;
    std::unordered_map<int32_t, std::vector<int32_t>> bestCost;   /* per target terminal */
    std::unordered_map<int32_t, std::vector<int32_t>> bestChoice; /* prod << 16 | position */

    /* input */
    std::deque<QovpTok> buf;              /* lookahead tokens, first = current */
    std::string scratch;                  /* text of xttk's last token */
    bool atStart = true;                  /* the next token begins a statement */
    bool firstValid = false;
    QovpTok first;                        /* first token of the current statement */
    bool quitSeen = false;                /* QUIT ended the step */
    int32_t group = 1;                    /* RUN group, from 1 */
    std::vector<int32_t> stack;

    /* semantic state */
    QovpStmtNode* node = nullptr;         /* statement being built */
    QovpStmtNode* procNode = nullptr;     /* procedure statement of the step (routine 1) */
    QovpTableRef* ref = nullptr;          /* table reference between 15 and 17 */
    std::unordered_map<int32_t, QovpList> lists;   /* lists of the current statement */
    std::unordered_map<int32_t, int32_t> counts;   /* routine 31: count slot -> list */
    int32_t lastList = -1;                /* list of the last routine 7 or 8 */
    int32_t stmtErrors = 0;
};

/* The lookahead, scanned on demand (never null while the engine runs). */
QovpTok* qovp_lookahead(QovpEngine* e, size_t at);

/* Write a trace line when the mode asks for it. */
void qovp_trace(QovpEngine* e, int32_t bit, const std::string& text);

/* Terminal name for messages. */
std::string qovp_terminal_name(const QovpEngine* e, int32_t terminal);

/* Semantic routines: reset at the start of each parse; flush lists at routine 4. */
void qovp_semantic_reset(QovpEngine* e);
