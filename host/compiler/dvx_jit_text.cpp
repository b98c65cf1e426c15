/*
** Texts in a unit's native code (see UnitIR in dvx_jit_unit.h): = and ^=
** with a short constant compared in line, the other comparisons through
** the interpreter's cmpText, and the text moves and set-ups in line.
*/
#include "dvx_jit_unit.h"

namespace dvx::jitir {

// Gives the bytes of the text constant at off, without its trailing blanks, or false when the
// operand is no constant, is malformed or is longer than kInlineText; textRel then takes another
// way. The bounds are checked twice: first for the header alone, then, once the capacity is known,
// for the bytes behind it. The 64-bit sums keep a large off from wrapping.
bool UnitIR::constText(uint16_t seg, uint32_t off, std::string* bytes) {
    if (seg != SEG_CONST || uint64_t(off) + sizeof(DvxText) > c->consts.size()) return false;
    // Copied out, so that nothing is assumed about the alignment of off in the byte pool.
    DvxText t;
    std::memcpy(&t, c->consts.data() + off, sizeof t);
    if (t.reserved[0] != 'T' || t.length < 0 || t.length > t.capacity ||
        uint64_t(off) + sizeof(DvxText) + uint64_t(t.capacity) > c->consts.size())
        return false;
    int64_t n = t.length;
    // The bytes are taken from right behind the header in the pool, not through the header's text
    // pointer. A length of 4 holding ab and two blanks leaves n = 2.
    const char* s = c->consts.data() + off + sizeof(DvxText);
    while (n > 0 && s[n - 1] == ' ') --n;
    if (n > kInlineText) return false;
    bytes->assign(s, size_t(n));
    return true;
}

// Emits one bit: whether the text at off in seg equals k, blanks at the end not counting. k must
// come from constText, its own trailing blanks cut. The bytes of k are built into the code while
// the instruction holds only their offset, so the key takes them too, their length first. The
// insert point is left in a new block, done.
Value* UnitIR::equalsConst(uint16_t seg, uint32_t off, const std::string& k) {
    int64_t kn = int64_t(k.size());
    addKey(&kn, 8);
    key.append(k);
    Value* h = addr(seg, off);
    Value* cap = tag(b.CreateLoad(i64(), h), seg);
    Value* len =
        tag(b.CreateLoad(i64(), b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), h, offsetof(DvxText, length))), seg);
    Value* txt = tag(b.CreateLoad(ptr(), b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), h, offsetof(DvxText, text))), seg);
    Value* zero = b.getInt64(0);
    // A text without bytes, length or capacity counts as n = 0 and so equals an empty k. Otherwise
    // n is the smaller of length and capacity: length 12 with capacity 8 gives 8.
    Value* valid =
        b.CreateAnd(b.CreateAnd(b.CreateIsNotNull(txt), b.CreateICmpSGT(len, zero)), b.CreateICmpSGT(cap, zero));
    Value* n = b.CreateSelect(valid, b.CreateSelect(b.CreateICmpSLT(len, cap), len, cap), zero);
    BasicBlock* bytes = BasicBlock::Create(cx, "", fn);
    BasicBlock* rest = BasicBlock::Create(cx, "", fn);
    BasicBlock* blanks = BasicBlock::Create(cx, "", fn);
    BasicBlock* done = BasicBlock::Create(cx, "", fn);
    llvm::PHINode* r;
    BasicBlock* head = b.GetInsertBlock();
    // The last byte of k is not blank, so a text shorter than k cannot equal it, even when padded.
    b.CreateCondBr(b.CreateICmpSGE(n, b.getInt64(uint64_t(kn))), bytes, done);
    b.SetInsertPoint(bytes); /* n >= kn: the first kn bytes are there */
    Value* same = b.getTrue();
    for (int64_t j = 0; j < kn; ++j) {
        Value* ch = b.CreateLoad(b.getInt8Ty(), b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), txt, uint64_t(j)));
        same = b.CreateAnd(same, b.CreateICmpEQ(ch, b.getInt8(uint8_t(k[size_t(j)]))));
    }
    BasicBlock* bytesEnd = b.GetInsertBlock();
    b.CreateCondBr(same, rest, done);
    b.SetInsertPoint(rest);
    // For a k of ab, a text with n = 2 is equal at this point; with n = 4, stepAllBlank gets the 2
    // bytes from offset 2 and decides.
    b.CreateCondBr(b.CreateICmpEQ(n, b.getInt64(uint64_t(kn))), done, blanks);
    b.SetInsertPoint(blanks);
    auto* ft = llvm::FunctionType::get(i32(), {ptr(), i64()}, false);
    llvm::CallInst* ab = call(
        ft, stepAddr(ft, STEP_ALLBLANK),
        {b.CreateInBoundsGEP(b.getInt8Ty(), txt, b.getInt64(uint64_t(kn))), b.CreateSub(n, b.getInt64(uint64_t(kn)))},
        false);
    // stepAllBlank only reads its bytes and ends, and saying so lets the optimiser move or merge
    // the call.
    ab->setOnlyReadsMemory();
    ab->addFnAttr(llvm::Attribute::WillReturn);
    Value* allBlank = b.CreateICmpNE(ab, b.getInt32(0));
    b.CreateBr(done);
    b.SetInsertPoint(done);
    r = b.CreatePHI(b.getInt1Ty(), 4);
    r->addIncoming(b.getFalse(), head);
    r->addIncoming(b.getFalse(), bytesEnd);
    r->addIncoming(b.getTrue(), rest);
    r->addIncoming(allBlank, blanks);
    return r;
}

// Emits the truth of one text comparison. For = and ^= the constant may stand on either side,
// since equality reads the same both ways; with two short constants c is built in and b is read in
// place. The letter in how goes into the key to tell these forms apart.
Value* UnitIR::textRel(const Ins& g) {
    std::string k;
    if (g.op == OP_TEQ || g.op == OP_TNE) {
        char how = 'v';
        Value* eq = nullptr;
        if (constText(g.sc, g.c, &k)) {
            how = 'c';
            addKey(&how, 1);
            eq = equalsConst(g.sb, g.b, k);
        } else if (constText(g.sb, g.b, &k)) {
            how = 'b';
            addKey(&how, 1);
            eq = equalsConst(g.sc, g.c, k);
        }
        if (eq != nullptr) return g.op == OP_TEQ ? eq : b.CreateNot(eq);
    }
    auto* ft = llvm::FunctionType::get(i32(), {ptr(), ptr()}, false);
    llvm::CallInst* r = call(ft, stepAddr(ft, STEP_CMPTEXT), {addr(g.sb, g.b), addr(g.sc, g.c)}, false);
    r->setOnlyReadsMemory();
    r->addFnAttr(llvm::Attribute::WillReturn);
    // Indexed by the distance from OP_TEQ, so the order must follow the op codes: OP_TGE is entry
    // 5 and asks whether cmpText gave 0 or more.
    static const llvm::CmpInst::Predicate kRel[6] = {llvm::CmpInst::ICMP_EQ,  llvm::CmpInst::ICMP_NE,
                                                     llvm::CmpInst::ICMP_SLT, llvm::CmpInst::ICMP_SLE,
                                                     llvm::CmpInst::ICMP_SGT, llvm::CmpInst::ICMP_SGE};
    return b.CreateICmp(kRel[g.op - OP_TEQ], r, b.getInt32(0));
}

// Sets up a text of capacity g.x whose bytes lie right behind its header. The clearing must come
// first: it wipes the whole header, and each branch below relies on it for the field it does not
// store.
void UnitIR::textInitV(const Ins& g) {
    Value* t = addr(g.sa, g.a);
    tag(b.CreateMemSet(t, b.getInt8(0), sizeof(DvxText), llvm::MaybeAlign(1)), g.sa);
    tag(b.CreateStore(b.getInt64(g.x), t), g.sa);
    Value* bytes = b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), t, sizeof(DvxText));
    tag(b.CreateStore(bytes, b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), t, offsetof(DvxText, text))), g.sa);
    // With b = 1 the text starts as all blanks, its length equal to its capacity. Otherwise it
    // gets the mark 'T' and length 0, and its bytes stay unset; textMoveV neither strips nor pads
    // a text so marked.
    if (g.b == 1) {
        tag(b.CreateMemSet(bytes, b.getInt8(' '), g.x, llvm::MaybeAlign(1)), g.sa);
        tag(b.CreateStore(b.getInt64(g.x), b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), t, offsetof(DvxText, length))),
            g.sa);
    } else {
        tag(b.CreateStore(b.getInt8('T'), b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), t, offsetof(DvxText, reserved))),
            g.sa);
    }
}

// Copies one text into another, cut to the destination's capacity. For example, ab in an unmarked
// source of 8 bytes is stripped from 8 to 2; an unmarked destination of 5 bytes then gets ab, 3
// blanks and length 5, while one marked 'T' gets ab and length 2.
void UnitIR::textMoveV(const Ins& g) {
    Value* d = addr(g.sa, g.a);
    Value* src = addr(g.sb, g.b);
    auto field = [&](Value* t, uint16_t seg, size_t off, llvm::Type* ty) -> Value* {
        return tag(b.CreateLoad(ty, b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), t, off)), seg);
    };
    Value* zero = b.getInt64(0);
    Value* scap = field(src, g.sb, offsetof(DvxText, capacity), i64());
    Value* slen = field(src, g.sb, offsetof(DvxText, length), i64());
    Value* stext = field(src, g.sb, offsetof(DvxText, text), ptr());
    Value* smark = field(src, g.sb, offsetof(DvxText, reserved), b.getInt8Ty());
    Value* some =
        b.CreateAnd(b.CreateAnd(b.CreateIsNotNull(stext), b.CreateICmpSGT(slen, zero)), b.CreateICmpSGT(scap, zero));
    Value* n0 = b.CreateSelect(some, b.CreateSelect(b.CreateICmpSLT(slen, scap), slen, scap), zero);
    Value* strip = b.CreateICmpNE(smark, b.getInt8('T'));
    /* a variable's trailing blanks never count */
    BasicBlock* head = b.GetInsertBlock();
    BasicBlock* loop = BasicBlock::Create(cx, "", fn);
    BasicBlock* body = BasicBlock::Create(cx, "", fn);
    BasicBlock* done = BasicBlock::Create(cx, "", fn);
    b.CreateBr(loop);
    b.SetInsertPoint(loop);
    llvm::PHINode* n = b.CreatePHI(i64(), 2);
    n->addIncoming(n0, head);
    b.CreateCondBr(b.CreateAnd(strip, b.CreateICmpSGT(n, zero)), body, done);
    b.SetInsertPoint(body);
    Value* last = b.CreateSub(n, b.getInt64(1));
    Value* ch = b.CreateLoad(b.getInt8Ty(), b.CreateInBoundsGEP(b.getInt8Ty(), stext, last));
    n->addIncoming(last, body);
    b.CreateCondBr(b.CreateICmpEQ(ch, b.getInt8(' ')), loop, done);
    b.SetInsertPoint(done);
    // From body the length is n and not last: the byte just tested is not blank and still counts.
    llvm::PHINode* len = b.CreatePHI(i64(), 2);
    len->addIncoming(n, loop);
    len->addIncoming(n, body);
    /* the destination: nothing without bytes or room */
    Value* dcap = field(d, g.sa, offsetof(DvxText, capacity), i64());
    Value* dtext = field(d, g.sa, offsetof(DvxText, text), ptr());
    BasicBlock* fill = BasicBlock::Create(cx, "", fn);
    BasicBlock* end = BasicBlock::Create(cx, "", fn);
    b.CreateCondBr(b.CreateAnd(b.CreateIsNotNull(dtext), b.CreateICmpSGT(dcap, zero)), fill, end);
    b.SetInsertPoint(fill);
    Value* m = b.CreateSelect(b.CreateICmpSLT(len, dcap), len, dcap);
    // A move rather than a copy, since both operands may name the same bytes. A source without
    // bytes has length 0 here, so its null pointer is not read.
    b.CreateMemMove(dtext, llvm::MaybeAlign(1), stext, llvm::MaybeAlign(1), m);
    Value* dmark = field(d, g.sa, offsetof(DvxText, reserved), b.getInt8Ty());
    Value* temp = b.CreateICmpEQ(dmark, b.getInt8('T'));
    b.CreateMemSet(b.CreateInBoundsGEP(b.getInt8Ty(), dtext, m), b.getInt8(' '),
                   b.CreateSelect(temp, zero, b.CreateSub(dcap, m)), llvm::MaybeAlign(1));
    tag(b.CreateStore(b.CreateSelect(temp, m, dcap),
                      b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), d, offsetof(DvxText, length))),
        g.sa);
    b.CreateBr(end);
    b.SetInsertPoint(end);
}

}  // namespace dvx::jitir
