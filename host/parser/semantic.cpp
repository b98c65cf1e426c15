/*
** The host semantic routines 1 to 36 (xsem): statement nodes, flags, option
** slots, lists, table references, range checks and scanner modes, built in
** the step's parse memory. Called by the engine at every action point of a
** grammar that uses the host routines; the layouts are those of parser.h.
*/
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "parser_impl.h"

/* Parse memory: chunks chained from the task, freed at the end of the step. */
struct QovpArena {
    QovpArena* next;       /* older chunk */
    size_t     used;       /* bytes used of data */
    size_t     capacity;   /* bytes of data */
    alignas(16) unsigned char data[16];
};

void* qovp_arena_alloc(QovpParseTask* task, size_t bytes) {
    if (task == nullptr || bytes > (size_t{1} << 30)) return nullptr;
    bytes = (bytes + 15) & ~size_t{15};
    QovpArena* a = task->arena;
    if (a == nullptr || a->capacity - a->used < bytes) {
        size_t cap = bytes > 65536 ? bytes : 65536;
        void* raw = std::calloc(1, offsetof(QovpArena, data) + cap);
        if (raw == nullptr) return nullptr;
        QovpArena* n = static_cast<QovpArena*>(raw);
        n->next = a;
        n->capacity = cap;
        task->arena = a = n;
    }
    void* p = a->data + a->used;
    a->used += bytes;
    return p;
}

void qovp_task_release(QovpParseTask* task) {
    if (task == nullptr) return;
    for (QovpArena* a = task->arena; a != nullptr;) {
        QovpArena* next = a->next;
        std::free(a);
        a = next;
    }
    task->arena = nullptr;
    task->head = task->tail = nullptr;
    task->status = 0;
    task->errors = 0;
}

int32_t qovp_node_flag(const QovpStmtNode* node, int32_t k) {
    if (node == nullptr || k < 0 || k >= 320) return 0;
    return (node->flags[k / 8] & (0x80 >> (k % 8))) != 0;
}

QovpSlot* qovp_node_slot(const QovpStmtNode* node, int32_t k) {
    if (node == nullptr || k < 0 || k >= node->slotCount) return nullptr;
    return &node->options[k];
}

int32_t qovp_list_name(const QovpNameBlock* b, int64_t index, const char** name, int32_t* length) {
    if (index < 0) return 1;
    while (b != nullptr && index > b->lastIndex) b = b->next;
    if (b == nullptr || index < b->firstIndex) return 1;
    int64_t at = 0;
    for (int64_t i = b->firstIndex; i < index; ++i) at += 1 + b->names[at];
    *name = reinterpret_cast<const char*>(&b->names[at + 1]);
    *length = b->names[at];
    return 0;
}

namespace {

constexpr int32_t kMaxSlots = 4096;
constexpr int32_t kMaxRangeItems = 100000;

/* Reports a semantic error at token tok (or at the statement start). */
void semError(QovpEngine* e, const QovpToken* tok, const std::string& text) {
    int32_t line = 1, column = 1;
    if (tok != nullptr) { line = tok->line; column = tok->column; }
    else if (e->node != nullptr) { line = e->node->line; column = e->node->column; }
    qovp_engine_error(e, line, column, text.c_str());
}

char* dupText(QovpEngine* e, const char* s, size_t n) {
    char* p = static_cast<char*>(qovp_arena_alloc(e->task, n + 1));
    if (p != nullptr) std::memcpy(p, s, n);
    return p;
}

std::string upper(const std::string& s) {
    std::string u = s;
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

int32_t arg(const QovpAction* a, int32_t i, int32_t dflt) { return i < a->argCount ? a->args[i] : dflt; }

/* Whether the lookahead can carry a value: a class token or a name, not ";" or the end. */
bool isValueToken(const QovpEngine* e, const QovpToken* t) {
    if (t->synthetic || t->terminal == e->T || t->tokenClass == QOVP_ENDJB) return false;
    if (t->tokenClass != 0) return true;
    return t->length > 0 && (std::isalpha(static_cast<unsigned char>(t->text[0])) || t->text[0] == '_');
}

bool isNumberToken(const QovpToken* t) {
    switch (t->tokenClass) {
        case QOVP_INT: case QOVP_NBR: case QOVP_DATE: case QOVP_TIME: case QOVP_DATETIME: case QOVP_MISSING:
            return true;
        default:
            return false;
    }
}

/* Slot k of the current statement, or null after reporting. */
QovpSlot* slotOf(QovpEngine* e, int32_t k) {
    if (e->node == nullptr) {
        semError(e, qovp_engine_peek(e), "option outside a statement (grammar error)");
        return nullptr;
    }
    QovpSlot* s = qovp_node_slot(e->node, k);
    if (s == nullptr && !e->node->shared)
        semError(e, qovp_engine_peek(e), "slot " + std::to_string(k) + " is outside the statement's option record");
    return s;
}

/* Begins a statement node with n slots (options shared with proc when given). */
int32_t beginNode(QovpEngine* e, int32_t n, QovpStmtNode* proc) {
    if (n < 0 || n > kMaxSlots) return static_cast<int32_t>(QOV_S_BADARG);
    QovpStmtNode* node = static_cast<QovpStmtNode*>(qovp_arena_alloc(e->task, sizeof(QovpStmtNode)));
    if (node == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
    if (proc != nullptr) {
        node->options = proc->options;
        node->slotCount = proc->slotCount;
        node->shared = 1;
    } else if (n > 0) {
        node->options = static_cast<QovpSlot*>(qovp_arena_alloc(e->task, sizeof(QovpSlot) * static_cast<size_t>(n)));
        if (node->options == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
        node->slotCount = n;
    }
    const QovpToken* first = qovp_engine_first(e);
    std::string kw = first->synthetic ? std::string() : upper(first->text);
    if (!kw.empty() && kw.back() == '$') kw.pop_back();
    if (kw.size() > sizeof(node->keyword) - 1) {
        semError(e, first, "statement keyword is longer than 31 characters");
        kw.resize(sizeof(node->keyword) - 1);
    }
    std::memcpy(node->keyword, kw.data(), kw.size());
    node->line = first->line;
    node->column = first->column;
    node->group = e->group;
    e->node = node;
    e->lists.clear();
    e->ref = nullptr;
    return 0;
}

/*
** The supervisor hands a step's text with the source positioned just behind
** the procedure keyword, so the procedure statement's options are the first
** tokens the parse sees. When the text before the start offset ends with a
** name, that name is the procedure statement's keyword, line and column.
** A source that starts at its first byte (the statement keyword is a
** terminal of the grammar) keeps what beginNode took from the first token.
*/
void nameAfterProcedureKeyword(QovpEngine* e, QovpStmtNode* node) {
    const QovpSource* s = e->task->source;
    if (node == nullptr || s == nullptr || s->text == nullptr || e->startOffset <= 0 ||
        e->startOffset > s->length)
        return;
    auto nameChar = [](unsigned char c) { return std::isalnum(c) || c == '_'; };
    int64_t b = e->startOffset;
    while (b > 0 && nameChar(static_cast<unsigned char>(s->text[b - 1]))) --b;
    int64_t len = e->startOffset - b;
    if (len == 0 || std::isdigit(static_cast<unsigned char>(s->text[b])) ||
        len > static_cast<int64_t>(sizeof(node->keyword) - 1))
        return;
    std::string kw = upper(std::string(s->text + b, static_cast<size_t>(len)));
    std::memset(node->keyword, 0, sizeof(node->keyword));
    std::memcpy(node->keyword, kw.data(), kw.size());
    node->line = e->startLine;
    node->column = e->startColumn - static_cast<int32_t>(len) >= 1 ? e->startColumn - static_cast<int32_t>(len) : 1;
}

/* Writes list k into its slot. */
int32_t flushList(QovpEngine* e, int32_t k, QovpList& l) {
    QovpSlot* s = qovp_node_slot(e->node, k);
    if (s == nullptr) {
        if (!e->node->shared)
            semError(e, nullptr, "list " + std::to_string(k) + " is outside the statement's option record");
        return 0;
    }
    int32_t count = 0;
    void* data = nullptr;
    if (l.kind == QOVP_SLOT_NUMLIST) {
        count = static_cast<int32_t>(l.numbers.size());
        if (count > 0) {
            data = qovp_arena_alloc(e->task, sizeof(double) * l.numbers.size());
            if (data == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
            std::memcpy(data, l.numbers.data(), sizeof(double) * l.numbers.size());
        }
    } else if (l.kind == QOVP_SLOT_TEXTLIST) {
        count = static_cast<int32_t>(l.texts.size());
        size_t bytes = 0;
        for (const std::string& t : l.texts) bytes += t.size() + 1;
        if (count > 0) {
            char* p = static_cast<char*>(qovp_arena_alloc(e->task, bytes));
            if (p == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
            data = p;
            for (const std::string& t : l.texts) { std::memcpy(p, t.c_str(), t.size() + 1); p += t.size() + 1; }
        }
    } else {
        count = static_cast<int32_t>(l.texts.size());
        QovpNameBlock* head = nullptr;
        QovpNameBlock* cur = nullptr;
        int64_t index = 0;
        for (const std::string& t : l.texts) {
            if (cur == nullptr || cur->used + 1 + static_cast<int64_t>(t.size()) > static_cast<int64_t>(sizeof(cur->names))) {
                QovpNameBlock* b = static_cast<QovpNameBlock*>(qovp_arena_alloc(e->task, sizeof(QovpNameBlock)));
                if (b == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
                b->firstIndex = index;
                b->lastIndex = index - 1;
                if (cur != nullptr) cur->next = b; else head = b;
                cur = b;
            }
            cur->names[cur->used] = static_cast<uint8_t>(t.size());
            std::memcpy(&cur->names[cur->used + 1], t.data(), t.size());
            cur->used += 1 + static_cast<int64_t>(t.size());
            cur->lastIndex = index++;
        }
        data = head;
    }
    s->mark = 1;
    s->kind = static_cast<uint8_t>(l.kind);
    s->v.number = 0;
    s->v.count = count;
    s->ptr = data;
    return 0;
}

/* Ends the statement: lists into slots, counts into count slots, node into the list. */
int32_t endNode(QovpEngine* e, const std::unordered_map<int32_t, int32_t>& counts) {
    if (e->node == nullptr) return 0;
    for (auto& [k, l] : e->lists) {
        int32_t rc = flushList(e, k, l);
        if (rc != 0) return rc;
    }
    for (const auto& [a, b] : counts) {
        QovpSlot* s = qovp_node_slot(e->node, a);
        if (s == nullptr) continue;
        int32_t* c = static_cast<int32_t*>(qovp_arena_alloc(e->task, sizeof(int32_t)));
        if (c == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
        auto f = e->lists.find(b);
        *c = (f == e->lists.end()) ? 0
             : static_cast<int32_t>(f->second.kind == QOVP_SLOT_NUMLIST ? f->second.numbers.size() : f->second.texts.size());
        s->mark = 1;
        s->kind = QOVP_SLOT_COUNT;
        s->v.number = 0;
        s->v.count = *c;
        s->ptr = c;
    }
    QovpParseTask* t = e->task;
    if (t->tail != nullptr) t->tail->next = e->node; else t->head = e->node;
    t->tail = e->node;
    e->node = nullptr;
    e->lists.clear();
    e->ref = nullptr;
    return 0;
}

QovpList* listOf(QovpEngine* e, int32_t k, int32_t kindIfNew) {
    auto f = e->lists.find(k);
    if (f != e->lists.end()) return &f->second;
    QovpList& l = e->lists[k];
    l.kind = kindIfNew;
    return &l;
}

/* Text of a value token within maxLen; false after reporting. */
bool valueText(QovpEngine* e, const QovpToken* t, int32_t maxLen, std::string& out) {
    out.assign(t->text, static_cast<size_t>(t->length));
    if (maxLen > 0 && t->length > maxLen) {
        semError(e, t, "value is longer than " + std::to_string(maxLen) + " characters");
        return false;
    }
    return true;
}

}  // namespace

void qovp_semantic_reset(QovpEngine* e) {
    e->node = nullptr;
    e->procNode = nullptr;
    e->ref = nullptr;
    e->lists.clear();
}

/*
** Host semantic routine: applies routine act->routine with its arguments to
** the statement being built. Value routines read the lookahead token; a
** token inserted by error repair stores nothing. Returns 0, QOV_S_NOMEM,
** or QOV_S_UNSUPPORTED for a routine number with no host effect.
*/
int32_t xsem(QovParseControl* pcb, QovpEngine* e, const QovpAction* act) {
    (void)pcb;
    std::unordered_map<int32_t, int32_t>& cnt = e->counts;
    if (e->mode & QOVP_TRACE_SEM) {
        std::string s = "action " + std::to_string(act->action) + ": routine " + std::to_string(act->routine);
        for (int32_t i = 0; i < act->argCount; ++i) s += (i == 0 ? " (" : ", ") + std::to_string(act->args[i]);
        if (act->argCount > 0) s += ")";
        qovp_trace(e, QOVP_TRACE_SEM, s);
    }
    const int32_t r = act->routine;
    const int32_t a0 = arg(act, 0, 0), a1 = arg(act, 1, 0);
    switch (r) {
        case 1:   /* begin the procedure statement */
            if (e->node == nullptr) {
                int32_t rc = beginNode(e, a0, nullptr);
                if (rc != 0) return rc;
                cnt.clear();
            }
            if (e->statementsEnded == 0) nameAfterProcedureKeyword(e, e->node);
            e->procNode = e->node;
            return 0;
        case 2: { /* statement whose options go into the procedure statement's record */
            if (e->procNode == nullptr) {
                semError(e, qovp_engine_first(e), "statement needs the procedure statement before it");
                int32_t rc = beginNode(e, 0, nullptr);
                if (rc == 0) e->node->shared = 1;  /* its options go nowhere, without further reports */
                cnt.clear();
                return rc;
            }
            int32_t rc = beginNode(e, 0, e->procNode);
            cnt.clear();
            return rc;
        }
        case 3: { /* begin a node of n slots */
            int32_t rc = beginNode(e, a0, nullptr);
            cnt.clear();
            return rc;
        }
        case 4: { /* end of statement */
            int32_t rc = endNode(e, cnt);
            cnt.clear();
            return rc;
        }
        case 5:   /* set flag k */
            if (e->node == nullptr || a0 < 0 || a0 >= 320) {
                semError(e, qovp_engine_peek(e), "flag " + std::to_string(a0) + " cannot be set here (grammar error)");
                return 0;
            }
            e->node->flags[a0 / 8] |= static_cast<uint8_t>(0x80 >> (a0 % 8));
            return 0;
        case 6: { /* store the next value in slot k */
            const QovpToken* t = qovp_engine_peek(e);
            if (!isValueToken(e, t)) return 0;  /* the syntax check reports it */
            QovpSlot* s = slotOf(e, a0);
            if (s == nullptr) return 0;
            int32_t kind = arg(act, 1, 1);
            std::string text;
            switch (kind) {
                case 1:
                    if (!isNumberToken(t)) { semError(e, t, "a number is expected"); return 0; }
                    *s = QovpSlot{};
                    s->mark = 1;
                    s->kind = QOVP_SLOT_NUMBER;
                    s->v.number = t->value;
                    return 0;
                case 2:
                    if (!valueText(e, t, 8, text)) return 0;
                    *s = QovpSlot{};
                    s->mark = 2;
                    s->kind = QOVP_SLOT_LIBNAME;
                    std::memset(s->v.libname, ' ', 8);
                    text = upper(text);
                    std::memcpy(s->v.libname, text.data(), text.size());
                    return 0;
                case 3:
                case 5: {
                    if (!valueText(e, t, arg(act, 2, kind == 3 ? 32 : 0), text)) return 0;
                    char* p = dupText(e, text.data(), text.size());
                    if (p == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
                    *s = QovpSlot{};
                    s->mark = 1;
                    s->kind = kind == 3 ? QOVP_SLOT_NAME : QOVP_SLOT_TEXT;
                    s->v.length = static_cast<int64_t>(text.size());
                    s->ptr = p;
                    return 0;
                }
                default:
                    semError(e, t, "value kind " + std::to_string(kind) + " is not known (grammar error)");
                    return 0;
            }
        }
        case 7: { /* append the next value to list k */
            const QovpToken* t = qovp_engine_peek(e);
            if (!isValueToken(e, t) || e->node == nullptr) return 0;
            int32_t kind = a1;
            QovpList* l = listOf(e, a0, kind == 1 ? QOVP_SLOT_NUMLIST : QOVP_SLOT_TEXTLIST);
            e->lastList = a0;
            if (l->kind == QOVP_SLOT_NUMLIST) {
                if (!isNumberToken(t)) { semError(e, t, "a number is expected"); return 0; }
                l->numbers.push_back(t->value);
                return 0;
            }
            std::string text;
            int32_t maxLen = arg(act, 2, l->kind == QOVP_SLOT_VARLIST ? 255 : 0);
            if (l->kind == QOVP_SLOT_VARLIST && (maxLen <= 0 || maxLen > 255)) maxLen = 255;
            if (!valueText(e, t, maxLen, text)) return 0;
            l->texts.push_back(text);
            return 0;
        }
        case 8: { /* start list k */
            if (e->node == nullptr) return 0;
            int32_t kind = a1 == 9 || a1 == 3 ? QOVP_SLOT_VARLIST : a1 == 4 ? QOVP_SLOT_NUMLIST
                         : a1 == 5 ? QOVP_SLOT_TEXTLIST : 0;
            if (kind == 0) {
                semError(e, qovp_engine_peek(e), "list kind " + std::to_string(a1) + " is not known (grammar error)");
                return 0;
            }
            QovpList& l = e->lists[a0];
            l = QovpList{};
            l.kind = kind;
            e->lastList = a0;
            return 0;
        }
        case 9: { /* variable kinds of the BY list: 1 _NUMERIC_, 2 _CHARACTER_, 3 _ALL_ */
            static const char* const kKinds[] = {"_NUMERIC_", "_CHARACTER_", "_ALL_"};
            if (e->node == nullptr || a1 < 1 || a1 > 3) return 0;
            listOf(e, a0, QOVP_SLOT_VARLIST)->texts.push_back(kKinds[a1 - 1]);
            return 0;
        }
        case 10:  /* DESCENDING mark (v, default 1) of the next BY name, in attribute list a */
        case 24:  /* attribute v of the current item in attribute list k */
            if (e->node == nullptr) return 0;
            listOf(e, a0, QOVP_SLOT_NUMLIST)->numbers.push_back(arg(act, 1, r == 10 ? 1 : 0));
            return 0;
        case 29: { /* NOTSORTED: slot k = 1 */
            QovpSlot* s = slotOf(e, a0);
            if (s == nullptr) return 0;
            *s = QovpSlot{};
            s->mark = 1;
            s->kind = QOVP_SLOT_NUMBER;
            s->v.number = 1;
            return 0;
        }
        case 15: { /* begin a table reference; the next token names the table */
            const QovpToken* t = qovp_engine_peek(e);
            QovpTableRef* ref = static_cast<QovpTableRef*>(qovp_arena_alloc(e->task, sizeof(QovpTableRef)));
            if (ref == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
            ref->direction = static_cast<uint8_t>(a1 == 2 ? 2 : 1);
            ref->attributes = arg(act, 2, 0);
            ref->line = t->line;
            e->ref = ref;
            if (!isValueToken(e, t)) return 0;
            std::string text(t->text, static_cast<size_t>(t->length));
            if (t->tokenClass == QOVP_QS) {
                ref->nameKind = 4;
                ref->path = dupText(e, text.data(), text.size());
                if (ref->path == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
                return 0;
            }
            std::string lib, mem = text;
            uint8_t nameKind = 1;
            if (t->tokenClass == QOVP_COMPOUND) {
                size_t dot = text.find('.');
                lib = text.substr(0, dot);
                mem = text.substr(dot + 1);
                nameKind = 2;
            } else if (t->tokenClass == QOVP_VLITERAL) {
                nameKind = 3;
            } else if (t->tokenClass == QOVP_FMT) {
                if (text.back() != '.') { semError(e, t, "a table name is expected"); return 0; }
                mem.pop_back();
                nameKind = 5;
            } else if (t->tokenClass != QOVP_NAMEX && !(t->tokenClass == 0 && t->length > 0 &&
                                                          (std::isalpha(static_cast<unsigned char>(t->text[0])) || t->text[0] == '_'))) {
                semError(e, t, "a table name is expected");
                return 0;
            }
            if (lib.size() > 8 || mem.empty() || mem.size() > 32) {
                semError(e, t, "table name must be a library of at most 8 and a member of at most 32 characters");
                return 0;
            }
            if (nameKind != 3) { lib = upper(lib); mem = upper(mem); }
            std::memcpy(ref->libref, lib.data(), lib.size());
            std::memcpy(ref->member, mem.data(), mem.size());
            ref->nameKind = nameKind;
            return 0;
        }
        case 17: { /* store the table reference in slot k */
            if (e->ref == nullptr) { semError(e, qovp_engine_peek(e), "no table reference to store (grammar error)"); return 0; }
            QovpSlot* s = slotOf(e, a0);
            if (s == nullptr) return 0;
            if (a1 == 1 || a1 == 2) e->ref->direction = static_cast<uint8_t>(a1);
            *s = QovpSlot{};
            s->mark = 4;
            s->kind = QOVP_SLOT_TABLE;
            s->v.ref = e->ref;
            e->ref = nullptr;
            return 0;
        }
        case 36: { /* the table's options in parentheses, unparsed */
            const QovpToken* t = qovp_engine_peek(e);
            if (e->ref == nullptr) { semError(e, t, "table options without a table reference (grammar error)"); return 0; }
            if (t->synthetic || t->tokenClass != QOVP_QS) return 0;
            e->ref->options = dupText(e, t->text, static_cast<size_t>(t->length));
            return e->ref->options == nullptr ? static_cast<int32_t>(QOV_S_NOMEM) : 0;
        }
        case 19: { /* number-list ranges: 1 start, 2 TO end, 3 BY step, 4 end of item, 5 ALT or format step */
            auto f = e->lists.find(act->argCount > 1 ? a1 : e->lastList);
            QovpList* l = (f == e->lists.end()) ? nullptr : &f->second;
            if (l == nullptr || l->kind != QOVP_SLOT_NUMLIST) return 0;
            const QovpToken* t = qovp_engine_peek(e);
            switch (a0) {
                case 1: l->hasEnd = l->hasStep = l->altStep = false; l->rangeStep = 1; return 0;
                case 2:
                    if (!isValueToken(e, t)) return 0;
                    if (!isNumberToken(t)) { semError(e, t, "a number is expected after TO"); return 0; }
                    l->rangeEnd = t->value; l->hasEnd = true;
                    l->endLine = t->line; l->endColumn = t->column;
                    return 0;
                case 3:
                    if (!isValueToken(e, t)) return 0;
                    if (!isNumberToken(t)) { semError(e, t, "a number is expected after BY"); return 0; }
                    l->rangeStep = t->value; l->hasStep = true; return 0;
                case 5: l->altStep = true; return 0;
                case 4: {
                    if (!l->hasEnd || l->numbers.empty()) return 0;
                    l->hasEnd = false;
                    if (l->altStep) { l->numbers.push_back(l->rangeEnd); return 0; }
                    double start = l->numbers.back(), end = l->rangeEnd, step = l->rangeStep;
                    QovpToken at{};
                    at.line = l->endLine;
                    at.column = l->endColumn;
                    if (step == 0 || std::isnan(step) || std::isnan(start) || std::isnan(end) || (end - start) / step < 0) {
                        semError(e, &at, "range cannot reach its end with that step");
                        return 0;
                    }
                    double n = std::floor((end - start) / step + 1e-9);
                    if (n > kMaxRangeItems) { semError(e, &at, "range has more than 100000 values"); return 0; }
                    for (int32_t i = 1; i <= static_cast<int32_t>(n); ++i) l->numbers.push_back(start + i * step);
                    return 0;
                }
                default: return 0;
            }
        }
        case 20: { /* range check of the integer that follows */
            const QovpToken* t = qovp_engine_peek(e);
            if (!isValueToken(e, t) || (t->tokenClass != QOVP_INT && t->tokenClass != QOVP_NBR)) return 0;
            if (t->value != std::floor(t->value)) { semError(e, t, "an integer is expected"); return 0; }
            bool low = t->value < a0, high = act->argCount > 1 && t->value > a1;
            if (low || high) {
                std::string range = act->argCount > 1 ? std::to_string(a0) + " to " + std::to_string(a1)
                                                      : "at least " + std::to_string(a0);
                semError(e, t, std::string("value ") + t->text + " is out of range (" + range + ")");
            }
            return 0;
        }
        case 25: { /* a range first-last in variable list k: the marker "-" after the first */
            if (e->node == nullptr) return 0;
            QovpList* l = listOf(e, a0, QOVP_SLOT_VARLIST);
            if (l->texts.empty() || l->texts.back() == "-") { semError(e, qovp_engine_peek(e), "a range needs a first name"); return 0; }
            l->texts.push_back("-");
            l->rangeOpen = true;
            return 0;
        }
        case 26: { /* end of the range */
            if (e->node == nullptr) return 0;
            QovpList* l = listOf(e, a0, QOVP_SLOT_VARLIST);
            if (l->rangeOpen && !l->texts.empty() && l->texts.back() == "-") {
                semError(e, qovp_engine_peek(e), "a range needs a last name");
                l->texts.pop_back();
            }
            l->rangeOpen = false;
            return 0;
        }
        case 30: { /* scanner mode n on, 100 + n off */
            int32_t rc = qovp_engine_set_mode(e, a0);
            if (rc != 0) semError(e, qovp_engine_peek(e), "scanner mode " + std::to_string(a0) + " is not known (grammar error)");
            return 0;
        }
        case 31:  /* close list b, its count into slot a */
            if (e->node != nullptr) cnt[a0] = a1;
            return 0;
        case 33: { /* slot k = v */
            QovpSlot* s = slotOf(e, a0);
            if (s == nullptr) return 0;
            *s = QovpSlot{};
            s->mark = 1;
            s->kind = QOVP_SLOT_NUMBER;
            s->v.number = a1;
            return 0;
        }
        case 35: { /* one- or two-level name into slots a and b */
            const QovpToken* t = qovp_engine_peek(e);
            if (!isValueToken(e, t)) return 0;
            std::string text(t->text, static_cast<size_t>(t->length));
            std::string parts[2] = {text, {}};
            int32_t level = 1;
            if (t->tokenClass == QOVP_COMPOUND) {
                size_t dot = text.find('.');
                parts[0] = text.substr(0, dot);
                parts[1] = text.substr(dot + 1);
                level = 2;
            }
            for (int32_t i = 0; i < level; ++i) {
                QovpSlot* s = slotOf(e, i == 0 ? a0 : a1);
                if (s == nullptr) return 0;
                if (parts[i].size() > 32767) { semError(e, t, "name is too long"); return 0; }
                char* p = static_cast<char*>(qovp_arena_alloc(e->task, 2 + parts[i].size() + 1));
                if (p == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
                int16_t n = static_cast<int16_t>(parts[i].size());
                std::memcpy(p, &n, 2);
                std::memcpy(p + 2, parts[i].data(), parts[i].size());
                *s = QovpSlot{};
                s->mark = 1;
                s->level = static_cast<uint8_t>(level);
                s->kind = QOVP_SLOT_LEVNAME;
                s->v.length = n;
                s->ptr = p;
            }
            return 0;
        }
        default:
            semError(e, qovp_engine_peek(e), "semantic routine " + std::to_string(r) + " has no host effect (grammar error)");
            return static_cast<int32_t>(QOV_S_UNSUPPORTED);
    }
}
