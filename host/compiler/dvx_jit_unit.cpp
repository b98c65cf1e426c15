/*
** The translation of one unit's untraced register bytecode into LLVM IR:
** one function per unit, its values kept in the slot's storage as the
** interpreter keeps them, with the runs and loops that allow it kept in
** registers.
*/
#include "dvx_jit_unit.h"

namespace dvx {

namespace jitir {

// Emits the code of instruction i into its block at[i]. Each path must end that code with a branch
// or a return, since blocks do not run on into each other. The instruction's bytes go into the
// key, and current holds its position for the helpers that note failures. Setting ok to false
// gives up the whole unit.
void UnitIR::instruction(size_t i) {
    const Ins& g = u.fast[i];
    addKey(&g, sizeof g);
    current = uint32_t(i);
    b.SetInsertPoint(at[i]);
    curWhole = wholeIn.empty() ? 0 : wholeIn[i];
    auto next = [&] { b.CreateBr(at[i + 1]); };
    // Set by planWholes when the result is also kept as an integer. The operands must then have
    // integer forms; where intOf finds none, the plan does not hold and the build fails.
    const bool whole = !wholeWrite.empty() && wholeWrite[i] != 0;
    switch (g.op) {
        case OP_NOP: next(); return;
        case OP_MOV: {
            Value* v = num(g.sb, g.b);
            Value* x = whole ? intOf(v) : nullptr;
            if (whole && x == nullptr) ok = false;
            setNum(g.sa, g.a, v, x);
            next();
            return;
        }
        case OP_ADD:
        case OP_SUB:
        case OP_MUL:
        case OP_DIV: {
            Value* p = num(g.sb, g.b);
            Value* q = num(g.sc, g.c);
            // Only OP_ADD and OP_SUB may be planned whole, as any other op would be emitted here
            // as a subtraction. The sums are marked as never overflowing, so the plan must keep
            // them within 64 bits. After a failure the zeros merely give the builder operands
            // until build stops.
            if (whole) { /* a counted step on integers, exact and finite */
                Value* xp = intOf(p);
                Value* xq = intOf(q);
                if (xp == nullptr || xq == nullptr) {
                    ok = false;
                    xp = xq = b.getInt64(0);
                }
                Value* x = g.op == OP_ADD ? b.CreateNSWAdd(xp, xq) : b.CreateNSWSub(xp, xq);
                setNum(g.sa, g.a, b.CreateSIToFP(x, f64()), x);
                next();
                return;
            }
            Value* r = g.op == OP_ADD   ? b.CreateFAdd(p, q)
                       : g.op == OP_SUB ? b.CreateFSub(p, q)
                       : g.op == OP_MUL ? b.CreateFMul(p, q)
                                        : b.CreateFDiv(p, q);
            // A missing or infinite operand of +, - or * makes the result non-finite too, so a
            // finite result clears both operands. Division differs: 5 / infinity is 0, which says
            // nothing about q.
            if (spec != nullptr && !facts.exact[i]) {
                spec->carried(p);
                if (g.op != OP_DIV) spec->carried(q); /* x / y is finite for an infinite y */
            }
            setNum(g.sa, g.a, facts.exact[i] ? r : fixedV(r, p, q)); /* a counted step stays finite */
            next();
            return;
        }
        case OP_POW:
        case OP_MATH2: {
            Value* p = num(g.sb, g.b);
            Value* q = num(g.sc, g.c);
            Value* r;
            if (g.op == OP_POW) {
                auto* ft = llvm::FunctionType::get(f64(), {f64(), f64()}, false);
                r = checkedV(call(ft, stepAddr(ft, STEP_POW), {p, q}, true), p, q, kFailPower);
            } else {
                // The function number g.x is passed on to math2Of and also added to kFailMath2, so
                // that a failure tells which function it came from.
                auto* ft = llvm::FunctionType::get(f64(), {i32(), f64(), f64()}, false);
                r = checkedV(call(ft, stepAddr(ft, STEP_MATH2), {b.getInt32(g.x), p, q}, true), p, q,
                             kFailMath2 + int32_t(g.x));
            }
            setNum(g.sa, g.a, r);
            next();
            return;
        }
        case OP_NEG: {
            Value* p = num(g.sb, g.b);
            if (spec != nullptr) { /* a missing p, whose sign this turns, sends the run to its checked form */
                Value* r = b.CreateFNeg(p);
                spec->carried(p);
                spec->mark(r, current);
                setNum(g.sa, g.a, r);
                next();
                return;
            }
            // Turning the sign of a missing value would change which value it is, so a missing p
            // is passed through as it stands.
            setNum(g.sa, g.a, b.CreateSelect(isMissV(p), p, b.CreateFNeg(p)));
            next();
            return;
        }
        case OP_NOT:
            setNum(g.sa, g.a, oneOrZero(b.CreateNot(truthV(num(g.sb, g.b)))));
            next();
            return;
        case OP_AND:
        case OP_OR: {
            // Both operands are evaluated; there is no short cut past the second one.
            Value* p = truthV(num(g.sb, g.b));
            Value* q = truthV(num(g.sc, g.c));
            setNum(g.sa, g.a, oneOrZero(g.op == OP_AND ? b.CreateAnd(p, q) : b.CreateOr(p, q)));
            next();
            return;
        }
        case OP_EQ:
        case OP_NE:
        case OP_LT:
        case OP_LE:
        case OP_GT:
        case OP_GE: {
            Value* p = num(g.sb, g.b);
            Value* q = num(g.sc, g.c);
            // relV takes the distance from the first op of the group, so the six relations must
            // keep one order here and in both groups of jumps below.
            setNum(g.sa, g.a, oneOrZero(relV(int32_t(g.op - OP_EQ), p, q, isNumber(g.sb, g.b), isNumber(g.sc, g.c))));
            next();
            return;
        }
        case OP_MATH1: {
            Value* x = num(g.sb, g.b);
            Value* r;
            if (g.x == M_EXP) {
                // M_INT cuts toward zero and M_FLOOR goes down: -2.7 gives -2 and -3.
                r = expV(x);
            } else if (g.x == M_ABS || g.x == M_INT || g.x == M_FLOOR || g.x == M_CEIL) {
                /* exact in line; a missing x stays itself, an infinite one becomes missing */
                const llvm::Intrinsic::ID id = g.x == M_ABS     ? llvm::Intrinsic::fabs
                                               : g.x == M_INT   ? llvm::Intrinsic::trunc
                                               : g.x == M_FLOOR ? llvm::Intrinsic::floor
                                                                : llvm::Intrinsic::ceil;
                r = fixedV(b.CreateUnaryIntrinsic(id, x), x, x, kFailMath1 + int32_t(g.x));
            } else {
                auto* ft = llvm::FunctionType::get(f64(), {i32(), f64()}, false);
                r = call(ft, stepAddr(ft, STEP_MATH1), {b.getInt32(g.x), x}, true);
                // The result of M_MISSING is an answer about x and not a failed computation, so it
                // is taken unchecked.
                if (g.x != M_MISSING) r = checkedV(r, x, x, kFailMath1 + int32_t(g.x));
            }
            setNum(g.sa, g.a, r);
            next();
            return;
        }
        case OP_JMP: jump(i, g.x); return;
        case OP_JF: condJump(i, b.CreateNot(truthV(num(g.sa, g.a))), g.x); return;
        case OP_JT: condJump(i, truthV(num(g.sa, g.a)), g.x); return;
        case OP_JNEQ:
        case OP_JNNE:
        case OP_JNLT:
        case OP_JNLE:
        case OP_JNGT:
        case OP_JNGE:
            // The jump is taken when the relation does not hold. The answer of relV is negated,
            // not replaced by the opposite relation, so each of these jumps is the exact
            // complement of its counterpart below.
            condJump(i,
                     b.CreateNot(relV(int32_t(g.op - OP_JNEQ), num(g.sa, g.a), num(g.sb, g.b), isNumber(g.sa, g.a),
                                      isNumber(g.sb, g.b))),
                     g.x);
            return;
        case OP_JEQ:
        case OP_JNE:
        case OP_JLT:
        case OP_JLE:
        case OP_JGT:
        case OP_JGE:
            condJump(
                i,
                relV(int32_t(g.op - OP_JEQ), num(g.sa, g.a), num(g.sb, g.b), isNumber(g.sa, g.a), isNumber(g.sb, g.b)),
                g.x);
            return;
        // The test at the head of a counted loop: leaves for g.x when iv is out of range. A step
        // of zero is sorted out first. The comparison is an ordered one, so a missing step is not
        // taken for zero and goes on to inRange.
        case OP_DOTEST: {
            Value* iv = num(g.sa, g.a);
            Value* to = num(g.sb, g.b);
            Value* by = num(g.sc, g.c);
            Value* zero = llvm::ConstantFP::get(f64(), 0.0);
            BasicBlock* bad = BasicBlock::Create(cx, "", fn);
            BasicBlock* good = BasicBlock::Create(cx, "", fn);
            llvm::MDBuilder md(cx);
            b.CreateCondBr(b.CreateFCmpOEQ(by, zero), bad, good, md.createBranchWeights(1, 1000));
            b.SetInsertPoint(bad);
            auto* ft = llvm::FunctionType::get(i32(), {ptr(), i32(), i32()}, false);
            // Inside a region no error is raised here: the code leaves for the region's bail
            // block. Elsewhere stepByZero builds the error and its status ends the unit.
            if (region != nullptr) { /* the checked form reports it */
                b.CreateBr(region->bail);
            } else {
                retStatus(call(ft, stepAddr(ft, STEP_BYZERO), {argE, argUnit, b.getInt32(uint32_t(i))}, false));
            }
            b.SetInsertPoint(good);
            condJump(i, b.CreateNot(inRange(iv, to, by)), g.x); /* also when missing */
            return;
        }
        // The foot of a counted loop: steps the variable, stores it, then jumps back to g.x while
        // it is in range. The store comes before the test, so the variable keeps the value that
        // ended the loop: from 1 to 3 by 1 it ends as 4.
        case OP_DOSTEP: {
            Value* by = num(g.sc, g.c);
            Value* cur = num(g.sa, g.a);
            Value* x = nullptr;
            if (whole) {
                Value* xc = intOf(cur);
                Value* xb = intOf(by);
                if (xc == nullptr || xb == nullptr) ok = false;
                else x = b.CreateNSWAdd(xc, xb);
            }
            Value* iv = x != nullptr ? b.CreateSIToFP(x, f64()) : b.CreateFAdd(cur, by);
            setNum(g.sa, g.a, iv, x);
            condJump(i, inRange(iv, num(g.sb, g.b), by), g.x);
            return;
        }
        case OP_AGET: {
            uint16_t grp;
            // element gives the address and, through grp, the group that the load must be tagged
            // with.
            Value* p = element(i, g.x, g.sb, g.b, int32_t(g.c), &grp);
            setNum(g.sa, g.a, tag(b.CreateLoad(f64(), p), grp));
            next();
            return;
        }
        case OP_ASET: {
            uint16_t grp;
            Value* p = element(i, g.x, g.sb, g.b, int32_t(g.c), &grp);
            tag(b.CreateStore(num(g.sa, g.a), p), grp);
            next();
            return;
        }
        case OP_TEQ:
        case OP_TNE:
        case OP_TLT:
        case OP_TLE:
        case OP_TGT:
        case OP_TGE:
            setNum(g.sa, g.a, oneOrZero(textRel(g)));
            next();
            return;
        // isSlowOp also lists this op, OP_TINIT and OP_TBLANK, but these cases return before it is
        // asked, so none of them goes through stepSlow.
        case OP_TMOV:
            textMoveV(g);
            next();
            return;
        case OP_TINIT:
            textInitV(g);
            next();
            return;
        case OP_TBLANK: {
            auto* ft = llvm::FunctionType::get(b.getVoidTy(), {ptr()}, false);
            call(ft, stepAddr(ft, STEP_TEXTBLANK), {addr(g.sa, g.a)}, false);
            next();
            return;
        }
        case OP_RET:
        case OP_RETV: retStatus(b.getInt32(0)); return;
        default: break;
    }
    // The block still gets a return to close it, though build will report failure.
    if (!isSlowOp(g.op)) {
        ok = false; /* not a construct of untraced code: the unit stays interpreted */
        b.CreateRet(b.getInt32(0));
        return;
    }
    // The interpreter's step works on the slot's storage, so variables held in registers must be
    // written there before the call.
    writeVars();
    auto* ft = llvm::FunctionType::get(i32(), {ptr(), i32(), i32(), ptr()}, false);
    Value* st = call(ft, stepAddr(ft, STEP_SLOW), {argE, argUnit, b.getInt32(uint32_t(i)), bSlot}, false);
    BasicBlock* fail = BasicBlock::Create(cx, "", fn);
    BasicBlock* cont = BasicBlock::Create(cx, "", fn);
    b.CreateCondBr(b.CreateICmpNE(st, b.getInt32(0)), fail, cont);
    b.SetInsertPoint(fail);
    b.CreateRet(st); /* storage as the step left it: nothing written back over it */
    b.SetInsertPoint(cont);
    // The step may have changed the address table, and stepSlow has put the current one in bSlot.
    // The segment addresses are renewed first, because readVars loads the variables back through
    // them.
    reloadSegments(b.CreateLoad(ptr(), bSlot));
    readVars();
    next();
}

// Builds the function for the whole unit, which takes the Exec, the address table, the stop
// argument and the unit number and returns a status, 0 for success. The order matters: segment
// slots, then facts and plans, then code. On false the function is left half built in the module,
// with blocks that may lack an ending, and must not be compiled.
bool UnitIR::build(const std::string& name) {
    auto* ft = llvm::FunctionType::get(i32(), {ptr(), ptr(), ptr(), i32()}, false);
    fn = llvm::Function::Create(ft, llvm::Function::ExternalLinkage, name, mod);
    fn->setDoesNotThrow();
    argE = fn->getArg(0);
    Value* argB = fn->getArg(1);
    argStop = fn->getArg(2);
    argUnit = fn->getArg(3);
    makeScopes();
    BasicBlock* entry = BasicBlock::Create(cx, "entry", fn);
    // One block more than there are instructions: the last is where jumps to the end and code
    // running off the end arrive.
    at.resize(u.fast.size() + 1);
    for (BasicBlock*& bb : at) bb = BasicBlock::Create(cx, "", fn);
    b.SetInsertPoint(entry);
    // The table's address lives in memory, not just in a register, because stepSlow writes a new
    // one through a pointer to it.
    bSlot = b.CreateAlloca(ptr());
    b.CreateStore(argB, bSlot);
    /* every segment the code reaches, so that each has its register from the start */
    auto use = [&](uint16_t s) {
        // Constants get a slot only where a text comparison or move reads one in place, which the
        // scan below finds.
        if (s == SEG_CONST) return;
        if (s >= segSlot.size()) segSlot.resize(size_t(s) + 1, nullptr);
        if (segSlot[s] == nullptr) segSlot[s] = b.CreateAlloca(ptr());
    };
    for (const Ins& g : u.fast) {
        use(g.sa);
        use(g.sb);
        use(g.sc);
        if ((g.op == OP_AGET || g.op == OP_ASET) && g.x < c->arrays.size()) {
            const ArrayInfo& a = c->arrays[g.x];
            uint16_t tableSeg = 0;
            // An array whose elements are reached through a table is entered by the table's
            // segment, not by that of its base.
            use(elementTable(a, &tableSeg) ? tableSeg : a.base.seg);
        }
        if ((isTextCmpOp(g.op) || g.op == OP_TMOV) && (g.sb == SEG_CONST || g.sc == SEG_CONST)) {
            /* a text constant read in place */
            if (segSlot.size() <= SEG_CONST) segSlot.resize(size_t(SEG_CONST) + 1, nullptr);
            if (segSlot[SEG_CONST] == nullptr) segSlot[SEG_CONST] = b.CreateAlloca(ptr());
        }
    }
    use(SEG_FRAME);
    // These facts decide which checks are emitted, so they belong in the key beside the
    // instructions themselves.
    facts = loopFacts(c, u.fast);
    addKey(facts.quiet.data(), facts.quiet.size());
    addKey(facts.exact.data(), facts.exact.size());
    // Must follow the scan above, which creates the slots this fills.
    reloadSegments(argB);
    planTemps();
    // Marks the frame and the segments of the compiler's chunks, before the planning that follows.
    ownSeg.assign(c->segCount, 0);
    ownSeg[SEG_FRAME] = 1;
    for (const Chunk& ch : c->chunks)
        if (ch.seg < ownSeg.size()) ownSeg[ch.seg] = 1;
    // Both run while the insert point is still in entry, ahead of the branch to the first
    // instruction. instruction later reads what planWholes leaves in wholeIn and wholeWrite.
    planVars();
    planWholes();
    b.CreateBr(at[0]);
    planRegions();
    // Marks each position that a jump lands on, the end included, before runEnd is first asked for
    // a run.
    joins.assign(u.fast.size() + 1, 0);
    for (const Ins& g : u.fast)
        if (isJump(g.op) && g.x <= u.fast.size()) joins[g.x] = 1;
    // Each position is translated once, in one of three ways: as part of a planned region, as part
    // of a speculated run, or alone. A run from 4 to 9 with 3 tests is emitted whole and i becomes
    // 9; with 1 test only instruction 4 is emitted and i becomes 5.
    for (size_t i = 0; i < u.fast.size() && ok;) {
        if (regionEnd[i] != 0) {
            regioned(i, regionEnd[i]);
            i = regionEnd[i];
            continue;
        }
        int32_t tests = 0;
        size_t e = runEnd(i, &tests);
        if (tests >= 2) {
            speculated(i, e);
            i = e;
        } else {
            instruction(i);
            ++i;
        }
    }
    if (!ok) return false;
    b.SetInsertPoint(at.back());
    retStatus(b.getInt32(0));
    return true;
}

}  // namespace jitir

// Runs one UnitIR over the unit. The function belongs to mod and outlives the builder, while the
// key is moved out of it. Both are handed over even when the result is false; the key then covers
// only the part reached.
bool buildUnitIR(const Compiler* c, const Unit& u, llvm::LLVMContext& cx, llvm::Module* mod, const std::string& name,
                 llvm::Function** fn, std::string* key) {
    jitir::UnitIR ir(c, u, cx, mod);
    bool built = ir.build(name);
    *fn = ir.fn;
    *key = std::move(ir.key);
    return built;
}

}  // namespace dvx
