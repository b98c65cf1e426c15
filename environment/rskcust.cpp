/*
** METHOD and BLOCK statements: the action entry the host method compiler
** calls at every action point (kinds 70 and 71 here, every other kind to
** the host's handler), the method and block records of a compilation, the
** labels that turn methods into jumped-over sections and RUNMETHOD into a
** call, the operands of the catalogue statements, and the end check.
*/
#include <cctype>
#include <cstdio>
#include <cstring>

#include "rskmeth.h"
#include "rskmlog.h"
#include "qov/sup.h"

namespace {

// Turns METHOD, BLOCK and RUNMETHOD actions into labels and jumps for the host compiler, and
// records the methods and blocks in lists held by the method state. rskcust picks a handler by the
// action's kind, and the handler picks the step by its first argument. One statement can take
// several calls, so the open flags and the current method, block and run target carry the position
// from call to call. A block opens only inside an open method and must close before it does. The
// handlers return 0 on errors too; failure is reported through the compiler record's returnCode.
constexpr const char* kStatementName[3] = {"CONVERTMETHOD", "COPYMETHOD", "DELETEMETHOD"};

const RskMsgContext* ctx(const RskMethodState* st) {
    return st != nullptr && st->session != nullptr ? &st->session->msgContext : nullptr;
}

// Sets the code and returns to the caller, so each caller must leave its step itself. A later
// failure overwrites an earlier code.
void fail(RskMethodState* st, int32_t code) {
    if (st != nullptr && st->compiler != nullptr) st->compiler->returnCode = code;
}

bool sameName(const char* a, const char* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

/* Writes text into the token's three buffers; false when the token cannot hold it. */
bool rewrite(CmpTokenRecord* tok, const char* text) {
    size_t n = std::strlen(text);
    // The size includes the NUL: "xLBLx0" needs a capacity of 7. On refusal the token is left
    // untouched.
    if (tok == nullptr || n + 1 > tok->capacity) return false;
    // The original spelling is lost here, so whatever is still needed from the token must be
    // copied before the call.
    for (char* b : tok->text) std::memcpy(b, text, n + 1);
    tok->length = static_cast<uint16_t>(n);
    return true;
}

/* A 32-byte text of the compiler's pool holding "xPASTMETHx<n>". */
const char* pastLabel(RskMethodState* st) {
    auto* t = static_cast<char*>(cmpalloc(st->compiler, 32));
    // Reads the counter without advancing it, so the jump and its label get the same text until
    // action 101 moves on. Ten fixed characters, up to eleven for the number and the NUL fit in 32
    // bytes.
    if (t != nullptr) std::snprintf(t, 32, "xPASTMETHx%i", st->pastCounter);
    return t;
}

bool nameChars(const char* s, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!std::isalnum(c) && c != '_') return false;
    }
    // An empty name is refused as well.
    return n > 0;
}

/* Operation 0: the METHOD statement's name. */
int32_t methodName(RskMethodState* st, CmpTokenRecord* tok) {
    CmpRecord* r = st->compiler;
    // Points into the token, so it is valid only until rewrite replaces the text.
    const char* name = tok->text[0];
    int32_t len = tok->length;
    if (st->methodOpen) { rskmlog(ctx(st), RSKM_GROUP, 1000); fail(st, 3000); return 0; }
    if (cmpmthok(r) == 0) { rskmlog(ctx(st), RSKM_GROUP, 1001); fail(st, 3000); return 0; }
    // Must come before the copy into m->name, which needs room for the name and its NUL.
    if (len > RSKM_NAME_MAX) { rskmlog(ctx(st), RSKM_GROUP, 1002, len, name, RSKM_NAME_MAX); fail(st, 3000); return 0; }
    if (!nameChars(name, len)) {
        xpslog("%1zThe METHOD name \"%.*s\" contains unsupported characters. METHOD names can only contain "
               "alphanumeric characters and underscores.", len, name);
        fail(st, 3000);
        return 0;
    }
    st->methodOpen = 1;
    RskMethod* m = find_method(st, tok->text[2], len);
    if (m != nullptr && m->defined) {
        rskmlog(ctx(st), RSKM_GROUP, 1003, len, name);
        fail(st, 3000);
        return 0;
    }
    // A record that RUNMETHOD referenced earlier is taken over without a message. One that is
    // known but neither defined nor referenced logs its source catalog and counts as a new
    // definition; an unknown name gets a fresh record.
    if (m != nullptr && m->referenced) {
        if (m->flags[2] != 0 && r->current != nullptr) r->current->flags |= CMPA_STMT_NOLIST;
    } else if (m != nullptr) {
        rskmlog(ctx(st), RSKM_GROUP, 1018, len, name, m->sourceCatalog);
        m->newDefinition = 1;
    } else {
        m = create_method(st, name, len, nullptr);
        if (m == nullptr) { fail(st, 1016); return 0; }
        m->newDefinition = 1;
    }
    // Lookup ignores case, so the record may hold another spelling. From here on it has the one in
    // this statement: "calc" becomes "Calc" after METHOD Calc.
    std::memcpy(m->name, name, static_cast<size_t>(len));
    m->name[len] = '\0';
    m->nameLength = len;
    st->current = m;
    // The method name in the token becomes the begin label that RUNMETHOD uses as its target.
    if (!rewrite(tok, m->beginLabel)) { rskmlog(ctx(st), RSKM_GROUP, 1004); fail(st, 3000); return 0; }
    m->beginStmt = r->current;
    // Remembers the ends of both lists, so that methodEnd can tell which symbols and arrays the
    // method added. Null means the list was still empty.
    st->symbolMark = r->symbolsTail;
    st->arrayMark = r->arraysTail;
    return 0;
}

/* Marks every entry after mark (all from head without one). */
void markFrom(CmpSymbol* head, CmpSymbol* mark) {
    // Starting after the mark leaves out what existed before the method.
    for (CmpSymbol* s = mark != nullptr ? mark->next : head; s != nullptr; s = s->next) s->flags |= CMPA_SYM_INMETHOD;
}

/* Operation 1: ENDMETHOD. */
int32_t methodEnd(RskMethodState* st, CmpTokenRecord* tok) {
    CmpRecord* r = st->compiler;
    if (!st->methodOpen) { rskmlog(ctx(st), RSKM_GROUP, 1034); fail(st, 3000); return 0; }
    // Tested before methodOpen is cleared, so an ENDMETHOD inside a block fails and leaves the
    // method open.
    if (st->blockOpen) { rskmlog(ctx(st), RSKM_GROUP, 1035); fail(st, 3000); return 0; }
    st->methodOpen = 0;
    RskMethod* m = st->current;
    if (m == nullptr) return 0;
    // create_method starts every record with 'N'; operation 3 must have replaced it by now.
    if (m->kind == 'N') { rskmlog(ctx(st), RSKM_GROUP, 1005, m->nameLength, m->name); fail(st, 3000); return 0; }
    if (!rewrite(tok, m->endLabel)) { rskmlog(ctx(st), RSKM_GROUP, 1006); fail(st, 3000); return 0; }
    m->endStmt = r->current;
    // The first symbol added is the one after the mark, or the head if the list was empty at
    // METHOD. If nothing was added, first and last are both null.
    m->firstSymbol = st->symbolMark != nullptr ? st->symbolMark->next : r->symbols;
    m->lastSymbol = m->firstSymbol != nullptr ? r->symbolsTail : nullptr;
    // Symbols are marked as belonging to the method only when the compilation has no risk session.
    if (!st->riskSession) {
        markFrom(r->symbols, st->symbolMark);
        markFrom(r->arrays, st->arrayMark);
    }
    // Set before the block check, so a method that fails the check is still defined, with the
    // failure in returnCode.
    m->defined = 1;
    if (check_blocks(st, m) != 0) fail(st, 3000);
    else if (m->flags[2] != 0 && r->current != nullptr) r->current->flags |= CMPA_STMT_OBFUSCATED;
    return 0;
}

/* Operation 4: RUNMETHOD (the name, a section, the end of the statement). */
int32_t runMethod(RskMethodState* st, CmpTokenRecord* tok, const CmpActionRecord* act) {
    if (act->count < 2) {
        RskMethod* m = find_method(st, tok->text[2], tok->length);
        // Cleared first, so an unknown name leaves no target from an earlier statement.
        st->runMethod = nullptr;
        st->runBlock = nullptr;
        if (m == nullptr) { rskmlog(ctx(st), RSKM_GROUP, 1008, static_cast<int32_t>(tok->length), tok->text[0]); fail(st, 3000); return 0; }
        if (!m->defined) load_method(st, m);
        st->runMethod = m;
        return 0;
    }
    RskMethod* m = st->runMethod;
    if (m == nullptr) return 0;
    int16_t section = act->args[1];
    if (section >= 0 && section < RSKM_SECTIONS) {
        st->runBlock = find_block(st, m, section);
        // Dropping runMethod makes the closing call return early, so the token is not rewritten
        // after the error.
        if (st->runBlock == nullptr) { rskmlog(ctx(st), RSKM_GROUP, 1020, rskcompn(section)); fail(st, 3000); st->runMethod = nullptr; }
        return 0;
    }
    if (section != 100) return 0;
    // Without a section the MAIN block is the target, and a method without blocks is entered at
    // its own begin label.
    RskBlock* b = st->runBlock != nullptr ? st->runBlock : find_block(st, m, RSKM_SECTION_MAIN);
    // Tells a later METHOD statement of this name that the record was made for a call.
    m->referenced = 1;
    if (!rewrite(tok, b != nullptr ? b->beginLabel : m->beginLabel)) { rskmlog(ctx(st), RSKM_GROUP, 1004); fail(st, 3000); }
    if (m->flags[1] != 0) rskmlog(ctx(st), RSKM_GROUP, 1017, m->nameLength, m->name);
    st->runMethod = nullptr;
    st->runBlock = nullptr;
    return 0;
}

/* A "lib.cat" text (and a method level after its NUL) from the state's pool; false without memory. */
bool setOperand(RskMethodState* st, RskText* cat, RskText* method, const CmpSlot& s) {
    // A one-level name is a catalog in WORK: "CAT" gives "WORK.CAT".
    const char* lib = s.levels >= 2 && s.level[0][0] != '\0' ? s.level[0] : "WORK";
    const char* c = s.levels >= 2 ? s.level[1] : s.level[0];
    const char* meth = s.levels >= 3 ? s.level[2] : "";
    // Both texts share one buffer. For WORK, CAT and M1 it needs 5 + 4 + 3 = 12 bytes: "WORK.CAT"
    // with its NUL takes 9, and the method text starts at offset 9.
    size_t need = std::strlen(lib) + 1 + std::strlen(c) + 1 + std::strlen(meth) + 1;
    auto* buf = static_cast<char*>(st->pool->alloc(st->pool, need, QOV_ALLOC_ZERO));
    if (buf == nullptr) return false;
    int n = std::snprintf(buf, need, "%s.%s", lib, c);
    cat->text = buf;
    cat->length = n;
    cat->capacity = static_cast<int32_t>(need);
    if (method != nullptr) {
        method->text = buf + n + 1;
        std::memcpy(method->text, meth, std::strlen(meth) + 1);
        method->length = static_cast<int32_t>(std::strlen(meth));
        method->capacity = method->length + 1;
    }
    return true;
}

/* Operations 5, 6 and 7: the operands of CONVERTMETHOD, COPYMETHOD and DELETEMETHOD. */
int32_t operands(RskMethodState* st, int32_t which) {
    CmpRecord* r = st->compiler;
    RskOperands& ops = st->ops[which];
    const char* stmt = kStatementName[which];
    // A stored catalog text has at least the dot and so a length above 0, which makes the length a
    // marker for operands already given. A repeated statement is logged and the first operands
    // stay, without a failure code.
    if (ops.methodCatalog.length > 0) { rskmlog(ctx(st), RSKM_GROUP, 1021, stmt, stmt); return 0; }
    const CmpSlot& s1 = r->slots[1];
    const CmpSlot& s2 = r->slots[2];
    // CONVERTMETHOD and COPYMETHOD take the output catalog from slot 1 and the methods' catalog
    // from slot 2, where a third level names one method. DELETEMETHOD has only slot 1 and needs
    // all three levels.
    if (which != RSKM_OPS_DELETE) {
        if (s1.levels > 2) { rskmlog(ctx(st), RSKM_GROUP, 1023); fail(st, 2000); return 0; }
        if (!setOperand(st, &ops.outCatalog, nullptr, s1)) rskmlog(ctx(st), RSKM_GROUP, 1022, stmt);
        if (s2.levels > 3) { rskmlog(ctx(st), RSKM_GROUP, 1024); fail(st, 2000); return 0; }
    } else if (s1.levels != 3) {
        rskmlog(ctx(st), RSKM_GROUP, 1025);
        fail(st, 2000);
        return 0;
    }
    if (!setOperand(st, &ops.methodCatalog, &ops.methodName, which == RSKM_OPS_DELETE ? s1 : s2))
        rskmlog(ctx(st), RSKM_GROUP, 1022, stmt);
    return 0;
}

}  // namespace

extern "C" {

// Accepts a null state, so callers may pass the result of rskmState unchecked. The lengths are
// compared first, which keeps the text comparison in range.
RskMethod* find_method(RskMethodState* st, const char* name, int32_t length) {
    if (st == nullptr || name == nullptr) return nullptr;
    for (RskMethod* m = st->methods; m != nullptr; m = m->next)
        if (m->nameLength == length && sameName(m->name, name, length)) return m;
    return nullptr;
}

// With a state the record gets labels and joins the list. Without one it is a bare record from the
// given pool, with neither. Null means no pool or name, a bad length, or no memory.
RskMethod* create_method(RskMethodState* st, const char* name, int32_t length, QOVPool* pool) {
    QOVPool* from = st != nullptr ? st->pool : pool;
    if (from == nullptr || name == nullptr || length < 0 || length > RSKM_NAME_MAX) return nullptr;
    auto* m = static_cast<RskMethod*>(from->alloc(from, sizeof(RskMethod), QOV_ALLOC_ZERO));
    if (m == nullptr) {
        rskmlog(ctx(st), RSKM_GROUP, 1010);
        return nullptr;
    }
    std::memcpy(m->name, name, static_cast<size_t>(length));
    m->nameLength = length;
    m->kind = 'N';
    if (st != nullptr) {
        // Each method takes an even and an odd number, so labels never repeat: counter 3 gives
        // xLBLx6 and xLBLx7. Block labels have their own prefix and counter.
        std::snprintf(m->beginLabel, sizeof m->beginLabel, "xLBLx%i", 2 * st->methodCounter);
        std::snprintf(m->endLabel, sizeof m->endLabel, "xLBLx%i", 2 * st->methodCounter + 1);
        ++st->methodCounter;
        // Appended at the tail, so the list keeps the order of creation.
        if (st->methodsTail != nullptr) st->methodsTail->next = m;
        else st->methods = m;
        st->methodsTail = m;
    }
    return m;
}

RskBlock* find_block(RskMethodState*, RskMethod* m, int32_t section) {
    if (m == nullptr) return nullptr;
    for (RskBlock* b = m->blocks; b != nullptr; b = b->next)
        if (b->section == section) return b;
    return nullptr;
}

// At most one block exists per section: a second call returns the same record, with its labels,
// and only sets defined again.
RskBlock* create_block(RskMethodState* st, RskMethod* m, int32_t section, int32_t defined) {
    if (st == nullptr || m == nullptr || section < 0 || section >= RSKM_SECTIONS) return nullptr;
    if (RskBlock* b = find_block(st, m, section)) {
        b->defined = static_cast<uint8_t>(defined);
        return b;
    }
    auto* b = static_cast<RskBlock*>(st->pool->alloc(st->pool, sizeof(RskBlock), QOV_ALLOC_ZERO));
    if (b == nullptr) {
        rskmlog(ctx(st), RSKM_GROUP, 2004);
        return nullptr;
    }
    std::snprintf(b->beginLabel, sizeof b->beginLabel, "xBBLx%i", 2 * st->blockCounter);
    std::snprintf(b->endLabel, sizeof b->endLabel, "xBBLx%i", 2 * st->blockCounter + 1);
    b->section = static_cast<uint8_t>(section);
    if (m->blocksTail != nullptr) m->blocksTail->next = b;
    else m->blocks = b;
    m->blocksTail = b;
    // One bit per section, from the top: section 0 sets 0x80 and section 2 sets 0x20.
    m->flags[0] |= static_cast<uint8_t>(0x80 >> section);
    ++st->blockCounter;
    b->defined = static_cast<uint8_t>(defined);
    return b;
}

int32_t check_blocks(RskMethodState* st, RskMethod* m) {
    // A method without any blocks passes. As soon as it has one it needs a MAIN block too, unless
    // its kind is 'J'.
    if (m == nullptr || m->blocks == nullptr) return 0;
    if (m->kind != 'J' && find_block(st, m, RSKM_SECTION_MAIN) == nullptr) {
        rskmlog(ctx(st), RSKM_GROUP, 2008, m->nameLength, m->name);
        return 1;
    }
    return 0;
}

int32_t handle_method(void*, CmpTokenRecord* tok, CmpActionRecord* act, CmpRecord* r) {
    RskMethodState* st = rskmState(r);
    if (st == nullptr || act == nullptr || act->count < 1 || tok == nullptr) return 0;
    switch (act->args[0]) {
        case 0: return methodName(st, tok);
        case 1: return methodEnd(st, tok);
        case 2: {
            RskMethod* m = st->methodOpen ? st->current : nullptr;
            if (m == nullptr) return 0;
            // Drops the first and last character, the quotes of a quoted text: a token of 10
            // characters gives a label of 8. Tokens shorter than 2 give an empty label.
            int32_t n = tok->length >= 2 ? tok->length - 2 : 0;
            if (n > RSKM_LABEL_MAX) { rskmlog(ctx(st), RSKM_GROUP, 1007, n, tok->text[0] + 1, RSKM_LABEL_MAX); fail(st, 3000); return 0; }
            std::memcpy(m->label, tok->text[0] + 1, static_cast<size_t>(n));
            m->label[n] = '\0';
            return 0;
        }
        case 3: {
            static const char kLetters[] = "ITPJVRSMZACLGOQKB";
            RskMethod* m = st->methodOpen ? st->current : nullptr;
            // The argument counts from 1, so 4 picks 'J'. Outside 1 to 17 the kind stays as it
            // was, and methodEnd refuses a method still at 'N'.
            if (m != nullptr && act->count >= 2 && act->args[1] >= 1 && act->args[1] <= 17) m->kind = kLetters[act->args[1] - 1];
            return 0;
        }
        case 4: return runMethod(st, tok, act);
        case 5: return operands(st, RSKM_OPS_CONVERT);
        case 6: return operands(st, RSKM_OPS_COPY);
        case 7: return operands(st, RSKM_OPS_DELETE);
        case 100:
            if (r->current != nullptr) {
                // Copies exactly 8 characters, padded with blanks and without a NUL.
                std::memcpy(r->current->keyword, "GOTO    ", 8);
                if ((r->current->target = pastLabel(st)) == nullptr) fail(st, 1016);
            }
            return 0;
        case 101:
            if (r->current != nullptr && (r->current->label = pastLabel(st)) == nullptr) fail(st, 1016);
            // Advanced only after the label is placed: the jump of action 100 and this label both
            // use xPASTMETHx0, the next pair xPASTMETHx1.
            ++st->pastCounter;
            return 0;
        default: return 0;
    }
}

int32_t handle_block(void*, CmpTokenRecord* tok, CmpActionRecord* act, CmpRecord* r) {
    RskMethodState* st = rskmState(r);
    if (st == nullptr || act == nullptr || act->count < 1 || tok == nullptr) return 0;
    if (act->args[0] == 0) {
        if (st->blockOpen) { rskmlog(ctx(st), RSKM_GROUP, 2000); fail(st, 3000); return 0; }
        if (!st->methodOpen || st->current == nullptr) { rskmlog(ctx(st), RSKM_GROUP, 2001); fail(st, 3000); return 0; }
        if (tok->length > RSKM_NAME_MAX) { rskmlog(ctx(st), RSKM_GROUP, 2002, static_cast<int32_t>(tok->length), tok->text[0], RSKM_NAME_MAX); fail(st, 3000); return 0; }
        st->blockOpen = 1;
        // Without a section argument this is -1, which matches no block and which create_block
        // refuses, so the statement fails with 1016.
        int32_t section = act->count >= 2 ? act->args[1] : -1;
        RskBlock* old = find_block(st, st->current, section);
        // Only a block already defined is a duplicate. One merely known is reused by create_block
        // and becomes defined.
        if (old != nullptr && old->defined) { rskmlog(ctx(st), RSKM_GROUP, 2003, static_cast<int32_t>(tok->length), tok->text[0]); fail(st, 3000); return 0; }
        RskBlock* b = create_block(st, st->current, section, 1);
        if (b == nullptr) { fail(st, 1016); return 0; }
        st->currentBlock = b;
        if (!rewrite(tok, b->beginLabel)) { rskmlog(ctx(st), RSKM_GROUP, 1004); fail(st, 3000); return 0; }
        b->beginStmt = r->current;
        return 0;
    }
    if (act->args[0] == 1) {
        if (!st->blockOpen) { rskmlog(ctx(st), RSKM_GROUP, 2009); fail(st, 3000); return 0; }
        st->blockOpen = 0;
        RskBlock* b = st->currentBlock;
        // The end statement is recorded only once the end label is in the token.
        if (b != nullptr && rewrite(tok, b->endLabel)) {
            b->endStmt = r->current;
        } else {
            rskmlog(ctx(st), RSKM_GROUP, 2005);
            fail(st, 3000);
        }
    }
    return 0;
}

// Actions of other kinds go to the chained handler, whose result is passed on unchanged. Without a
// state or such a handler the action is logged and 0 is returned.
int32_t rskcust(void* ignored, CmpTokenRecord* tok, CmpActionRecord* act, CmpRecord* r) {
    RskMethodState* st = rskmState(r);
    if (act != nullptr && act->kind == CMPA_ACT_METHOD) return handle_method(ignored, tok, act, r);
    if (act != nullptr && act->kind == CMPA_ACT_BLOCK) return handle_block(ignored, tok, act, r);
    if (st != nullptr && st->chained != nullptr) return st->chained(ignored, tok, act, r);
    xebug("%1zrskcust: Unknown semantic action type.");
    return 0;
}

int32_t method_endcheck(CmpRecord* r) {
    RskMethodState* st = rskmState(r);
    if (st == nullptr) return 0;
    // Checked only while no error is recorded, so an earlier failure keeps its own code. The
    // result is 0 either way; the caller must look at returnCode.
    if (r->returnCode == 0 && r->errorStatus == 0 && st->methodOpen) {
        xpslog("%1zENDMETHOD statement missing.");
        r->returnCode = 3000;
    }
    return 0;
}

}  // extern "C"
