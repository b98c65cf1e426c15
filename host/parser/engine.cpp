/*
** The table-driven LL(1) parse engine (xsproc) and the host parse driver
** (xsparse): runs any grammar in the fifteen-table format over a procedure
** step's statements, repairs syntax errors by least-cost deletion and
** insertion, and ends RUN groups and the step at RUN and QUIT.
*/
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "parser_impl.h"
#include "qov/sup.h"

char xtanch[16] = "host-anchor";

namespace {

constexpr int32_t kInf = INT32_MAX / 4;
constexpr int32_t kMaxRepairsPerStatement = 64;  /* then the rest of the statement is skipped */
constexpr size_t kMaxStack = 100000;              /* a grammar cannot need more */
constexpr int64_t kMaxIdleSteps = 1000000;        /* steps without consuming: cyclic tables */

thread_local void* tCurrentTask = nullptr;

/* ------------------------------------------------------------------ */
/* Table checks                                                        */
/* ------------------------------------------------------------------ */

/* 0 when every index the engine will read lies inside its table. */
int32_t checkTables(QovpEngine* e) {
    const QovParseControl* c = e->pcb;
    const QovpTableExtent& x = c->extent;
    if ((c->format != 1 && c->format != QOVP_FORMAT_SYNTAX) || c->productionList == nullptr || c->productionIndex == nullptr ||
        c->lhs == nullptr || c->parseList == nullptr || c->parseIndex == nullptr ||
        c->symbolTable == nullptr || c->symbolIndex == nullptr || c->deletionCosts == nullptr ||
        c->insertionCosts == nullptr || c->insertionIndex == nullptr || c->insertionTable == nullptr ||
        x.productions == 0 || x.nonterminals == 0 || x.symbolBytes == 0)
        return static_cast<int32_t>(QOV_S_BADARG);
    const int32_t T = c->terminalCount;
    const int32_t NT = static_cast<int32_t>(x.nonterminals);
    if (T < QOVP_CLASS_COUNT + 1 || c->firstNonterminal != T + 1 || T + NT > 32767)
        return static_cast<int32_t>(QOV_S_BADARG);
    if (x.actions > 0 && (c->actionMap == nullptr || c->argumentIndex == nullptr))
        return static_cast<int32_t>(QOV_S_BADARG);
    for (uint32_t p = 0; p < x.productions; ++p) {
        uint32_t at = c->productionIndex[p];
        if (at >= x.productionEntries || c->lhs[p] >= NT) return static_cast<int32_t>(QOV_S_BADARG);
        int32_t n = c->productionList[at];
        if (n < 0 || at + 1 + static_cast<uint32_t>(n) > x.productionEntries) return static_cast<int32_t>(QOV_S_BADARG);
        for (int32_t k = 1; k <= n; ++k) {
            int32_t v = c->productionList[at + k];
            if (v == 0 || v > T + NT || (v < 0 && static_cast<uint32_t>(-v) > x.actions))
                return static_cast<int32_t>(QOV_S_BADARG);
        }
    }
    for (uint32_t i = 0; i < c->parseListCount; ++i) {
        int32_t v = c->parseList[i];
        if (v != 0 && static_cast<uint32_t>(v > 0 ? v : -v) > x.productions) return static_cast<int32_t>(QOV_S_BADARG);
    }
    for (uint32_t a = 0; a < x.actions; ++a) {
        uint32_t at = c->argumentIndex[a];
        if (at == 0xFFFF) continue;
        if (c->argumentTable == nullptr || at >= x.argumentEntries) return static_cast<int32_t>(QOV_S_BADARG);
        int32_t n = c->argumentTable[at];
        if (n < 0 || at + 1 + static_cast<uint32_t>(n) > x.argumentEntries) return static_cast<int32_t>(QOV_S_BADARG);
    }
    for (int32_t t = 0; t < T; ++t) {
        uint32_t at = c->symbolIndex[t];
        if (at >= x.symbolBytes || at + 1 + c->symbolTable[at] > x.symbolBytes) return static_cast<int32_t>(QOV_S_BADARG);
    }
    for (int32_t n = 0; n < NT; ++n) {
        uint32_t at = c->insertionIndex[n];
        if (at >= c->insertionCount) return static_cast<int32_t>(QOV_S_BADARG);
        uint32_t k = c->insertionTable[at];
        if (at + 1 + k > c->insertionCount) return static_cast<int32_t>(QOV_S_BADARG);
        for (uint32_t j = 1; j <= k; ++j)
            if (c->insertionTable[at + j] == 0 || c->insertionTable[at + j] > T) return static_cast<int32_t>(QOV_S_BADARG);
    }
    e->T = T;
    e->NT = NT;
    /* keywords and punctuation by spelling */
    for (int32_t t = QOVP_CLASS_COUNT + 1; t < T; ++t) {
        uint32_t at = c->symbolIndex[t - 1];
        std::string s(reinterpret_cast<const char*>(c->symbolTable + at + 1), c->symbolTable[at]);
        if (s.empty()) continue;
        unsigned char f = static_cast<unsigned char>(s[0]);
        if (std::isalpha(f) || f == '_') {
            for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (s.size() > 1 && s.back() == '$') s.pop_back();
            e->keywords.emplace(s, t);
        } else {
            e->punct.emplace(s, t);
        }
    }
    return 0;
}

/* ------------------------------------------------------------------ */
/* Table access                                                        */
/* ------------------------------------------------------------------ */

/* Production chosen for nonterminal symbol n and terminal t: p + 1, or 0 for none. */
int32_t predict(const QovpEngine* e, int32_t n, int32_t t) {
    const QovParseControl* c = e->pcb;
    int32_t nt = n - e->T - 1;
    int64_t at = static_cast<int64_t>(c->parseIndex[nt]) + t;
    if (at < 0 || at >= c->parseListCount) return 0;
    int32_t v = c->parseList[at];
    if (v == 0) return 0;
    int32_t p = (v > 0 ? v : -v) - 1;
    return (c->lhs[p] == nt) ? p + 1 : 0;
}

const int16_t* production(const QovpEngine* e, int32_t p, int32_t* len) {
    const int16_t* at = e->pcb->productionList + e->pcb->productionIndex[p];
    *len = at[0];
    return at + 1;
}

/* Cost of inserting a whole symbol; kInf for "never". */
int32_t insertCost(const QovpEngine* e, int32_t sym) {
    int32_t v = e->pcb->insertionCosts[sym - 1];
    return v >= e->pcb->neverCost ? kInf : v;
}

int32_t deleteCost(const QovpEngine* e, int32_t t) {
    int32_t v = e->pcb->deletionCosts[t - 1];
    return v >= e->pcb->neverCost ? kInf : v;
}

/* The cheapest terminal string of symbol sym. */
void insertString(const QovpEngine* e, int32_t sym, std::vector<int32_t>& out) {
    if (sym <= e->T) { out.push_back(sym); return; }
    const uint16_t* at = e->pcb->insertionTable + e->pcb->insertionIndex[sym - e->T - 1];
    for (uint16_t k = 1; k <= at[0]; ++k) out.push_back(at[k]);
}

/*
** Per target terminal t: for every nonterminal the cheapest cost of a
** terminal string w such that the nonterminal derives w t ..., and the
** choice (production, position) that reaches it.
*/
void prefixCosts(QovpEngine* e, int32_t t) {
    if (e->bestCost.count(t)) return;
    std::vector<int32_t>& cost = e->bestCost[t];
    std::vector<int32_t>& choice = e->bestChoice[t];
    cost.assign(e->NT, kInf);
    choice.assign(e->NT, -1);
    const uint32_t P = e->pcb->extent.productions;
    for (bool changed = true; changed;) {
        changed = false;
        for (uint32_t p = 0; p < P; ++p) {
            int32_t len = 0;
            const int16_t* rhs = production(e, static_cast<int32_t>(p), &len);
            int32_t acc = 0;
            int32_t n = e->pcb->lhs[p];
            /* stored reversed: walk from the last entry (the first symbol) */
            for (int32_t k = len - 1, pos = 0; k >= 0 && acc < kInf; --k, ++pos) {
                int32_t y = rhs[k];
                if (y < 0) continue;
                int32_t here = (y <= e->T) ? (y == t ? 0 : kInf) : cost[y - e->T - 1];
                if (here < kInf && acc + here < cost[n]) {
                    cost[n] = acc + here;
                    choice[n] = static_cast<int32_t>(p << 16) | pos;
                    changed = true;
                }
                int32_t s = insertCost(e, y);
                acc = (s >= kInf) ? kInf : acc + s;
            }
        }
    }
}

/* The terminal string before t that nonterminal n's cheapest prefix inserts. */
bool prefixString(QovpEngine* e, int32_t n, int32_t t, std::vector<int32_t>& out, int depth) {
    if (depth > e->NT + 1) return false;
    int32_t ch = e->bestChoice[t][n - e->T - 1];
    if (ch < 0) return false;
    int32_t p = ch >> 16, pos = ch & 0xFFFF, len = 0;
    const int16_t* rhs = production(e, p, &len);
    for (int32_t k = len - 1, i = 0; k >= 0; --k, ++i) {
        int32_t y = rhs[k];
        if (y < 0) continue;
        if (i == pos) return (y <= e->T) ? true : prefixString(e, y, t, out, depth + 1);
        insertString(e, y, out);
    }
    return false;
}

/*
** Cheapest insertion before terminal t from the current stack: cost and
** terminals; kInf when t cannot follow any insertion.
*/
int32_t cheapestInsertion(QovpEngine* e, int32_t t, std::vector<int32_t>& str) {
    prefixCosts(e, t);
    int32_t best = kInf, acc = 0;
    size_t bestAt = 0;
    for (size_t i = e->stack.size(); i-- > 0 && acc < kInf;) {
        int32_t y = e->stack[i];
        if (y < 0) continue;
        int32_t here = (y <= e->T) ? (y == t ? 0 : kInf) : e->bestCost[t][y - e->T - 1];
        if (here < kInf && acc + here < best) { best = acc + here; bestAt = i; }
        int32_t s = insertCost(e, y);
        acc = (s >= kInf) ? kInf : acc + s;
    }
    str.clear();
    if (best >= kInf) return kInf;
    for (size_t i = e->stack.size(); i-- > bestAt + 1;)
        if (e->stack[i] > 0) insertString(e, e->stack[i], str);
    int32_t y = e->stack[bestAt];
    if (y > e->T && !prefixString(e, y, t, str, 0)) return kInf;
    return best;
}

/* ------------------------------------------------------------------ */
/* Reports                                                             */
/* ------------------------------------------------------------------ */

void report(QovpEngine* e, int32_t severity, int32_t line, int32_t column, const std::string& text) {
    if (e->task->report != nullptr)
        e->task->report(e->task->reportUser, severity, line, column, text.c_str());
}

std::string shown(QovpEngine* e, QovpTok* tok) {
    const QovpToken* t = tok->token();
    if (t->terminal == e->T) return "the end of the statements";
    std::string s = "\"";
    s.append(t->text, std::min<int32_t>(t->length, 40));
    s += "\"";
    return s;
}

/* ------------------------------------------------------------------ */
/* Input                                                               */
/* ------------------------------------------------------------------ */

/* Scans one more token into the buffer. */
void fetch(QovpEngine* e) {
    QovpTok tok;
    QovpToken raw{};
    int32_t rc = e->pcb->tokenCallback(e->pcb, e, &raw);
    if (rc != 0 || raw.terminal < 1 || raw.terminal > e->T) {
        /* a token routine that fails or answers nonsense ends the input */
        raw = QovpToken{};
        raw.terminal = e->T;
        raw.text = "";
    }
    tok.t = raw;
    if (raw.text != nullptr) {
        if (raw.length > 0) tok.s.assign(raw.text, static_cast<size_t>(raw.length));
        else tok.s.assign(raw.text);
    }
    tok.fromName = raw.tokenClass == QOVP_NAMEX ||
                   (raw.tokenClass == 0 && !tok.s.empty() &&
                    (std::isalpha(static_cast<unsigned char>(tok.s[0])) || tok.s[0] == '_'));
    e->buf.push_back(std::move(tok));
}

bool isWord(QovpTok* tok, const char* word) {
    if (!tok->fromName) return false;
    const std::string& s = tok->s;
    size_t n = std::strlen(word);
    if (s.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != word[i]) return false;
    return true;
}

void consume(QovpEngine* e) {
    if (!e->buf.empty()) e->buf.pop_front();
}

/* ------------------------------------------------------------------ */
/* Error repair                                                        */
/* ------------------------------------------------------------------ */

/* Whether the token at buffer position d is RUN or QUIT ending a group or the step. */
bool boundaryWord(QovpEngine* e, size_t d) {
    QovpTok* t = qovp_lookahead(e, d);
    if (t->t.synthetic || !(isWord(t, "RUN") || isWord(t, "QUIT"))) return false;
    int32_t after = qovp_lookahead(e, d + 1)->t.terminal;
    return after == QOVP_ENDJB || after == e->T;
}

/*
** Whether lookahead d is RUN; or QUIT; where a statement of the text begins
** (the first token of a statement, or right behind a ";"): a group or step
** boundary that error repair must neither delete nor step over.
*/
bool textBoundary(QovpEngine* e, size_t d) {
    if (!boundaryWord(e, d)) return false;
    if (d == 0) return e->atStart;
    QovpTok* before = qovp_lookahead(e, d - 1);
    return before->t.terminal == QOVP_ENDJB && !before->t.synthetic;
}

/* Skip to the end of the statement and start over from the start symbol. */
void skipStatement(QovpEngine* e) {
    if (qovp_lookahead(e, 0)->t.terminal == e->T) {
        /* nothing left to skip: the step ends here */
        e->stack.clear();
        return;
    }
    while (true) {
        QovpTok* t = qovp_lookahead(e, 0);
        if (t->t.terminal == e->T) break;
        bool end = t->t.terminal == QOVP_ENDJB;
        consume(e);
        if (end) break;
    }
    e->stack.assign({e->T, e->T + 1});
    e->atStart = true;
    e->firstValid = false;
    e->node = nullptr;
    e->ref = nullptr;
    e->lists.clear();
    e->stmtErrors = 0;
}

/*
** A RUN or QUIT that begins a statement and is followed by words before
** its ";": the words are deleted and the RUN or QUIT kept, so that the
** groups of the step stay as written. True when so repaired.
*/
bool keepBoundary(QovpEngine* e) {
    QovpTok* word = qovp_lookahead(e, 0);
    if (!e->atStart || word->t.synthetic || !(isWord(word, "RUN") || isWord(word, "QUIT"))) return false;
    if (boundaryWord(e, 0)) return false;
    const std::string kept = shown(e, word);
    QovpTok* first = qovp_lookahead(e, 1);
    const int32_t line = first->t.line, column = first->t.column;
    std::string what = "syntax error at " + shown(e, first) + "; deleted";
    size_t end = 1;
    for (QovpTok* t = first; t->t.terminal != QOVP_ENDJB && t->t.terminal != e->T; t = qovp_lookahead(e, ++end))
        what += " " + shown(e, t);
    e->buf.erase(e->buf.begin() + 1, e->buf.begin() + static_cast<std::ptrdiff_t>(end));
    e->buf.front().boundary = false; /* looked at again, now as the end of its group or step */
    report(e, QOVP_REPORT_ERROR, line, column, what + " after " + kept);
    return true;
}

/*
** Least-cost repair at an error: delete d input terminals, then insert the
** cheapest string after which the next terminal is accepted. Costs of 127
** are never chosen; the search deletes at most repairSpan terminals.
*/
void repair(QovpEngine* e) {
    QovpTok* bad = qovp_lookahead(e, 0);
    int32_t line = bad->t.line, column = bad->t.column;
    std::string what = "syntax error at " + shown(e, bad);
    e->task->status = QOVP_STATUS_ERROR;
    ++e->task->errors;
    if (e->node != nullptr) ++e->node->errors;
    if (keepBoundary(e)) return;
    if (++e->stmtErrors > kMaxRepairsPerStatement) {
        report(e, QOVP_REPORT_ERROR, line, column, what + "; the rest of the statement is skipped");
        skipStatement(e);
        return;
    }
    size_t span = e->pcb->repairSpan != 0 ? e->pcb->repairSpan : 8;
    int32_t bestCost = kInf, delCost = 0;
    size_t bestDel = 0;
    std::vector<int32_t> bestStr, str;
    for (size_t d = 0; d <= span; ++d) {
        if (d > 0) {
            /* a repair never deletes a RUN or QUIT that ends a group or the step */
            if (textBoundary(e, d - 1)) break;
            QovpTok* gone = qovp_lookahead(e, d - 1);
            int32_t c = deleteCost(e, gone->t.terminal);
            if (c >= kInf) break;
            delCost += c;
            if (delCost >= bestCost) break;
        }
        QovpTok* next = qovp_lookahead(e, d);
        int32_t ins = cheapestInsertion(e, next->t.terminal, str);
        if (ins < kInf && !(d == 0 && str.empty()) && delCost + ins < bestCost) {
            bestCost = delCost + ins;
            bestDel = d;
            bestStr = str;
        }
        /* whole statements deleted from a statement's start up to RUN; or QUIT; */
        if (d > 0 && e->atStart && textBoundary(e, d) && delCost < bestCost) {
            bestCost = delCost;
            bestDel = d;
            bestStr.clear();
        }
        /* RUN; or QUIT; is accepted wherever a statement may end */
        if (boundaryWord(e, d)) {
            int32_t end = cheapestInsertion(e, QOVP_ENDJB, str);
            int32_t semi = insertCost(e, QOVP_ENDJB);
            if (end < kInf && semi < kInf && delCost + end + semi < bestCost) {
                str.push_back(QOVP_ENDJB);
                bestCost = delCost + end + semi;
                bestDel = d;
                bestStr = str;
            }
        }
    }
    if (bestCost >= kInf) {
        report(e, QOVP_REPORT_ERROR, line, column, what + "; the rest of the statement is skipped");
        skipStatement(e);
        return;
    }
    std::string how;
    for (size_t d = 0; d < bestDel; ++d) {
        how += (d == 0 ? "; deleted " : " ") + shown(e, qovp_lookahead(e, 0));
        consume(e);
    }
    if (!bestStr.empty()) {
        how += "; inserted";
        QovpTok* next = qovp_lookahead(e, 0);
        int32_t nl = next->t.line, nc = next->t.column;
        int64_t off = next->t.offset;
        for (size_t i = bestStr.size(); i-- > 0;) {
            QovpTok tok;
            tok.t.terminal = bestStr[i];
            tok.t.tokenClass = bestStr[i] <= QOVP_CLASS_COUNT ? bestStr[i] : 0;
            tok.t.synthetic = 1;
            tok.t.line = nl;
            tok.t.column = nc;
            tok.t.offset = off;
            tok.boundary = true;  /* never RUN or QUIT */
            e->buf.push_front(std::move(tok));
        }
        for (int32_t t : bestStr) how += " \"" + qovp_terminal_name(e, t) + "\"";
    }
    report(e, QOVP_REPORT_ERROR, line, column, what + how);
}

/* Whether the stack accepts terminal t directly (no repair). */
bool acceptsNow(QovpEngine* e, int32_t t) {
    for (size_t i = e->stack.size(); i-- > 0;) {
        int32_t y = e->stack[i];
        if (y < 0) continue;
        if (y <= e->T) return y == t;
        return predict(e, y, t) != 0;
    }
    return false;
}

void rewindSource(QovpEngine* e);

/* ------------------------------------------------------------------ */
/* RUN and QUIT                                                        */
/* ------------------------------------------------------------------ */

/*
** At the start of a statement, RUN; and QUIT; end a group or the step.
** Returns 1 when a boundary was handled (a RUN callback's non-zero result
** is then left in *rc), 0 when the lookahead is no boundary.
*/
int32_t boundary(QovpEngine* e, int32_t* rc) {
    QovpTok* t = qovp_lookahead(e, 0);
    if (t->boundary) return 0;
    t->boundary = true;
    bool run = isWord(t, "RUN"), quit = !run && isWord(t, "QUIT");
    if (!run && !quit) return 0;
    QovpTok* after = qovp_lookahead(e, 1);
    if (after->t.terminal != QOVP_ENDJB && after->t.terminal != e->T) return 0;
    qovp_trace(e, QOVP_TRACE_SYN, run ? "RUN: end of group" : "QUIT: end of step");
    consume(e);
    if (qovp_lookahead(e, 0)->t.terminal == QOVP_ENDJB) consume(e);
    e->atStart = true;
    e->firstValid = false;
    if (quit) {
        e->quitSeen = true;
        /* everything after QUIT belongs to the session, not to the step */
        rewindSource(e);
        e->buf.clear();
        QovpTok end;
        end.t.terminal = e->T;
        end.boundary = true;
        if (QovpSource* s = e->task->source) { end.t.line = s->line; end.t.column = s->column; end.t.offset = s->offset; }
        e->buf.push_back(std::move(end));
        return 1;
    }
    if (e->params != nullptr) {
        if (e->params->run != nullptr && (*rc = e->params->run()) != 0) return 1;
        if (e->params->run2 != nullptr && (*rc = e->params->run2()) != 0) return 1;
    }
    ++e->group;
    return 1;
}

/* Leaves the source where the step's text ends (after QUIT;, or at the end). */
void rewindSource(QovpEngine* e) {
    QovpSource* s = e->task->source;
    if (s == nullptr || e->buf.empty()) return;
    for (QovpTok& t : e->buf)
        if (!t.t.synthetic && t.t.terminal != e->T) {
            /* tokens scanned ahead but not used: give them back */
            s->offset = t.t.offset;
            s->line = t.t.line;
            s->column = t.t.column;
            s->pending = 0;
            return;
        }
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Engine services                                                     */
/* ------------------------------------------------------------------ */

QovpTok* qovp_lookahead(QovpEngine* e, size_t at) {
    while (e->buf.size() <= at) fetch(e);
    QovpTok* t = &e->buf[at];
    t->token();
    return t;
}

void qovp_trace(QovpEngine* e, int32_t bit, const std::string& text) {
    if ((e->mode & bit) == 0) return;
    int32_t line = 0, column = 0;
    if (!e->buf.empty()) { line = e->buf.front().t.line; column = e->buf.front().t.column; }
    report(e, QOVP_REPORT_TRACE, line, column, text);
}

std::string qovp_terminal_name(const QovpEngine* e, int32_t t) {
    if (t < 1 || t > e->T) return "?";
    uint32_t at = e->pcb->symbolIndex[t - 1];
    return std::string(reinterpret_cast<const char*>(e->pcb->symbolTable + at + 1), e->pcb->symbolTable[at]);
}

QovpSource* qovp_engine_source(QovpEngine* e) { return e->task->source; }
QovpParseTask* qovp_engine_task(QovpEngine* e) { return e->task; }

const QovpToken* qovp_engine_peek(QovpEngine* e) {
    QovpTok* t = qovp_lookahead(e, 0);
    return t->token();
}

const QovpToken* qovp_engine_first(QovpEngine* e) {
    if (!e->firstValid) {
        e->first = *qovp_lookahead(e, 0);
        e->firstValid = true;
    }
    return e->first.token();
}

int32_t qovp_engine_set_mode(QovpEngine* e, int32_t sw) {
    int32_t n = sw > 100 ? sw - 100 : sw;
    if (n != QOVP_MODE_TABLEREF && n != QOVP_MODE_TABLEOPTS && n != QOVP_MODE_OPTIONS)
        return static_cast<int32_t>(QOV_S_BADARG);
    QovpSource* s = e->task->source;
    if (s == nullptr) return 0;
    int32_t before = s->modes;
    if (sw > 100) s->modes &= ~(1 << n);
    else s->modes |= (1 << n);
    if (before != s->modes) {
        /* tokens scanned ahead under the old modes are scanned again */
        while (!e->buf.empty() && !e->buf.back().t.synthetic && e->buf.back().t.terminal != e->T) {
            QovpTok& t = e->buf.back();
            s->offset = t.t.offset;
            s->line = t.t.line;
            s->column = t.t.column;
            s->pending = 0;
            e->buf.pop_back();
        }
    }
    return 0;
}

int32_t qovp_engine_set_text(QovpEngine* e, const char* text, int32_t length) {
    if (text == nullptr || length < 0) return static_cast<int32_t>(QOV_S_BADARG);
    QovpTok* t = qovp_lookahead(e, 0);
    t->s.assign(text, static_cast<size_t>(length));
    t->token();
    return 0;
}

void qovp_engine_error(QovpEngine* e, int32_t line, int32_t column, const char* text) {
    e->task->status = QOVP_STATUS_ERROR;
    ++e->task->errors;
    if (e->node != nullptr) ++e->node->errors;
    report(e, QOVP_REPORT_ERROR, line, column, text);
}

void qovp_set_current_task(void* taskBlock) { tCurrentTask = taskBlock; }
void* qovp_current_task(void) { return tCurrentTask; }

/* ------------------------------------------------------------------ */
/* The driver                                                          */
/* ------------------------------------------------------------------ */

int32_t xsproc(QovParseControl* pcb, void* taskBlock, int32_t mode, void* params, int64_t, int64_t) {
    /* a block of header word 2 is recognised only: its actions belong to another compiler and are not run */
    const bool syntaxOnly = pcb != nullptr && pcb->format == QOVP_FORMAT_SYNTAX;
    if (pcb == nullptr || taskBlock == nullptr || mode < 0 || mode > 3 ||
        pcb->tokenCallback == nullptr || (pcb->semanticCallback == nullptr && !syntaxOnly))
        return static_cast<int32_t>(QOV_S_BADARG);
    /*
    ** Owned, not deleted by hand: a step that ends inside a semantic or token
    ** routine leaves through this frame by the host's unwinding step end, and
    ** the engine with its tables and tokens must go with it.
    */
    std::unique_ptr<QovpEngine> owned(new (std::nothrow) QovpEngine);
    if (owned == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
    QovpEngine* e = owned.get();
    e->pcb = pcb;
    e->taskBlock = taskBlock;
    e->task = qovp_task(taskBlock);
    e->params = static_cast<QovParseParams*>(params);
    e->mode = mode;
    if (QovpSource* s = e->task->source) {
        e->startOffset = s->offset;
        e->startLine = s->line;
        e->startColumn = s->column;
    }
    int32_t rc = checkTables(e);
    if (rc != 0) return rc;
    qovp_semantic_reset(e);
    e->stack.assign({e->T, e->T + 1});
    int64_t idle = 0;
    size_t lastBuf = SIZE_MAX;
    while (!e->stack.empty()) {
        if (e->buf.size() != lastBuf) { lastBuf = e->buf.size(); idle = 0; }
        if (++idle > kMaxIdleSteps) { rc = static_cast<int32_t>(QOV_S_FAILED); break; }
        int32_t x = e->stack.back();
        if (x < 0) {
            e->stack.pop_back();
            if (syntaxOnly) continue;
            const uint16_t a = static_cast<uint16_t>(-x - 1);
            QovpAction act{};
            act.action = -x;
            act.routine = pcb->actionMap[a];
            uint16_t at = pcb->argumentIndex[a];
            if (at != 0xFFFF) { act.argCount = pcb->argumentTable[at]; act.args = pcb->argumentTable + at + 1; }
            rc = pcb->semanticCallback(pcb, e, &act);
            if (rc != 0) break;
            continue;
        }
        if (e->atStart) {
            int32_t cb = 0;
            if (boundary(e, &cb) == 1) {
                if (cb != 0) { rc = cb; break; }
                continue;
            }
        }
        QovpTok* la = qovp_lookahead(e, 0);
        if (e->atStart && !e->firstValid) { e->first = *la; e->firstValid = true; }
        int32_t t = la->t.terminal;
        if (x <= e->T) {
            if (x == t) {
                if (e->mode & QOVP_TRACE_SYN) qovp_trace(e, QOVP_TRACE_SYN, "match " + shown(e, la));
                e->stack.pop_back();
                if (x == e->T) break;
                e->atStart = (x == QOVP_ENDJB);
                if (e->atStart) { e->firstValid = false; e->stmtErrors = 0; ++e->statementsEnded; }
                consume(e);
                continue;
            }
        } else {
            int32_t p = predict(e, x, t);
            if (p != 0) {
                int32_t len = 0;
                const int16_t* rhs = production(e, p - 1, &len);
                if (e->mode & QOVP_TRACE_SYN)
                    qovp_trace(e, QOVP_TRACE_SYN, "predict production " + std::to_string(p) + " on " + shown(e, la));
                e->stack.pop_back();
                if (e->stack.size() + static_cast<size_t>(len) > kMaxStack) { rc = static_cast<int32_t>(QOV_S_FAILED); break; }
                for (int32_t k = 0; k < len; ++k) e->stack.push_back(rhs[k]);
                continue;
            }
        }
        /* a keyword where only a name fits stands for the name */
        if (la->fromName && t != QOVP_NAMEX && !la->t.synthetic && acceptsNow(e, QOVP_NAMEX)) {
            la->t.terminal = QOVP_NAMEX;
            la->t.tokenClass = QOVP_NAMEX;
            continue;
        }
        repair(e);
    }
    rewindSource(e);
    if (rc == 0 && e->params != nullptr && e->params->quit != nullptr) rc = e->params->quit();
    return rc;
}

int32_t xsparse(QovParseControl* pcb, void* params) {
    /* the task block set for this thread, else the running step's procedure block */
    void* task = tCurrentTask != nullptr ? tCurrentTask : xytgblk(xytcur());
    if (pcb == nullptr || task == nullptr) return static_cast<int32_t>(QOV_S_BADARG);
    if (pcb->tokenCallback == nullptr) pcb->tokenCallback = xttk;
    if (pcb->semanticCallback == nullptr) pcb->semanticCallback = xsem;
    if (pcb->anchor == nullptr) pcb->anchor = xtanch;
    const uint8_t* tb = static_cast<const uint8_t*>(task);
    int32_t mode = (tb[QOVP_TASK_SYNTRACE] ? QOVP_TRACE_SYN : 0) | (tb[QOVP_TASK_SEMTRACE] ? QOVP_TRACE_SEM : 0);
    return xsproc(pcb, task, mode, params, 0, 0);
}
