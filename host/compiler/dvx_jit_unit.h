/*
** The translation of one unit into LLVM IR, shared by the files that make
** it: dvx_jit_unit.cpp (storage, registers, instructions and the function),
** dvx_jit_loops.cpp (runs and loops made first without the tests of their
** results) and dvx_jit_text.cpp (text comparisons and moves in line).
*/
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/MDBuilder.h"
#include "llvm/IR/Module.h"

#include "dvx_exp.h"
#include "dvx_jit_ir.h"

namespace dvx::jitir {

using llvm::BasicBlock;
using llvm::Value;

/*
** Builds the function of one unit. Values live in the slot's storage as in
** the interpreter: each instruction reads its operands from their segments
** and writes its result there, so every run error, host call and nested
** run sees the same storage; the segment addresses are kept in registers
** and read again after every call that can change them. Numeric constants
** become immediates. key collects all that the code depends on besides
** the steps it calls (dvx_jit_steps.cpp), so equal keys make equal code.
*/
struct UnitIR {
    const Compiler* c;
    const Unit& u;
    llvm::LLVMContext& cx;
    llvm::Module* mod;
    llvm::IRBuilder<> b;
    llvm::Function* fn = nullptr;
    Value* argE = nullptr;
    Value* argStop = nullptr;
    Value* argUnit = nullptr;
    llvm::AllocaInst* bSlot = nullptr;      /* the address table, written by stepSlow */
    std::vector<llvm::AllocaInst*> segSlot; /* segment address by segment (null: unused) */
    std::vector<BasicBlock*> at;            /* block of each instruction, then the end */
    std::string key;
    bool ok = true;
    LoopFacts facts;            /* loops that end by themselves */
    uint32_t current = 0;       /* the instruction being translated */
    std::vector<uint8_t> joins; /* by instruction: a jump's target */

    /*
    ** A run of numeric instructions made twice: first without the test of
    ** each result for a value that is not finite, keeping every value it
    ** writes in registers; then, when one of its results is not finite or a
    ** subscript is out of range, again from the start with every test, from
    ** storage the first run has not touched. The values of the first run
    ** are stored only when all its results are finite, and then each test
    ** would have kept its result as it is.
    */
    struct Spec {
        struct Put {
            uint16_t seg;
            uint32_t off;
            Value* v;
            Value* whole; /* v as a 64-bit integer, or null */
        };
        std::vector<Put> puts;      /* the values written, by place */
        std::vector<Value*> open;   /* results whose test is put off and that no later tested result carries */
        std::vector<uint32_t> from; /* the instruction of each of open */
        BasicBlock* bail = nullptr; /* the start of the checked run */
        void mark(Value* r, uint32_t at) {
            open.push_back(r);
            from.push_back(at);
        }
        /* v is an operand of a tested result that is not finite when v is not (x + y, x - y, x * y,
        ** x / y for x, -x): that result's test covers v's */
        void carried(Value* v) {
            auto at = std::find(open.begin(), open.end(), v);
            if (at == open.end()) return;
            from.erase(from.begin() + (at - open.begin()));
            open.erase(at);
        }
    };
    Spec* spec = nullptr; /* the run being made without tests */

    /*
    ** A loop made twice, as a run is: first without any test of a result,
    ** every result whose test is put off added into one sum, the values it
    ** writes kept in registers (it writes nothing else); then, when that sum
    ** is not finite at its end, or a subscript is out of range, a step of a
    ** DO loop zero or the host asks the slot to stop, again from its start
    ** as checked code, from the values its places had on entry. The checked
    ** form notes the first failure and fixes up each result; the first form
    ** has then changed nothing the second reads, so every bit is the same.
    ** A result that a later tested result of the pass always carries (it is
    ** not finite when the result is not) is left out of the sum, and so is
    ** a sum the loop adds to (tested once with the sum at the end): each
    ** pass adds only what nothing after it vouches for.
    */
    struct Region {
        BasicBlock* bail = nullptr;      /* the entry values back, then the checked form */
        llvm::AllocaInst* acc = nullptr; /* the sum of the results whose tests are put off */
        std::vector<uint8_t> watch;      /* by instruction: a jump back that also tests the sum */
        std::vector<uint64_t> numbers;   /* places (placeKey) taken for numbers in it */
        std::vector<uint8_t> covered;    /* by instruction: its result is not added into the sum (kCarried, kKept) */
        std::vector<uint64_t> kept;      /* places whose value is added into the sum where it is tested */
        std::vector<uint64_t> round;     /* places whose value the jumps back that test the sum test too */
    };
    static constexpr uint8_t kCarried = 1; /* a later tested result of the same pass carries it */
    static constexpr uint8_t kKept = 2;    /* its place keeps it: tested with the sum at the loop's end */

    Region* region = nullptr; /* the loop being made without tests */
    /*
    ** exp in line at the unit's first sites only: a discounting loop has one
    ** or two, while a long method with an exp on every few lines would cost
    ** the optimiser many times its time for code that gains little.
    */
    static constexpr int32_t kExpSitesInLine = 8;
    int32_t expSites = 0;
    bool isNumber(uint16_t seg, uint32_t off) const {
        if (region == nullptr) return false;
        return std::find(region->numbers.begin(), region->numbers.end(), placeKey(seg, off)) != region->numbers.end();
    }

    llvm::Type* f64() { return b.getDoubleTy(); }
    llvm::Type* i32() { return b.getInt32Ty(); }
    llvm::Type* i64() { return b.getInt64Ty(); }
    llvm::PointerType* ptr() { return b.getPtrTy(); }

    UnitIR(const Compiler* cc, const Unit& uu, llvm::LLVMContext& ctx, llvm::Module* m)
        : c(cc), u(uu), cx(ctx), mod(m), b(ctx) {}

    void addKey(const void* p, size_t n) { key.append(static_cast<const char*>(p), n); }

    /* A step as a callable value: its declaration of type t in the module. */
    Value* stepAddr(llvm::FunctionType* t, StepId id) {
        return mod->getOrInsertFunction(kSteps[id].name, t).getCallee();
    }
    llvm::CallInst* call(llvm::FunctionType* t, Value* callee, llvm::ArrayRef<Value*> args, bool pure) {
        llvm::CallInst* ci = b.CreateCall(t, callee, args);
        ci->setDoesNotThrow();
        if (pure) {
            ci->setDoesNotAccessMemory();
            ci->addFnAttr(llvm::Attribute::WillReturn);
        }
        return ci;
    }
    /* A call of stepFailure for the current instruction's operands p and q (kept off the hot path). */
    void noteFailureV(Value* p, Value* q, int32_t fnCode) {
        auto* ft = llvm::FunctionType::get(b.getVoidTy(), {ptr(), i32(), i32(), f64(), f64(), i32()}, false);
        llvm::CallInst* ci = b.CreateCall(ft, stepAddr(ft, STEP_FAILURE),
                                          {argE, argUnit, b.getInt32(current), p, q, b.getInt32(uint32_t(fnCode))});
        ci->setDoesNotThrow();
        ci->setOnlyAccessesInaccessibleMemory();
        ci->addFnAttr(llvm::Attribute::WillReturn);
        ci->addFnAttr(llvm::Attribute::Cold);
    }
    /* r, the result of function fnCode, recorded as the slot's failure when missing. */
    Value* checkedV(Value* r, Value* p, Value* q, int32_t fnCode) {
        llvm::MDBuilder md(cx);
        BasicBlock* cold = BasicBlock::Create(cx, "", fn);
        BasicBlock* join = BasicBlock::Create(cx, "", fn);
        b.CreateCondBr(isMissV(r), cold, join, md.createBranchWeights(1, 1000));
        b.SetInsertPoint(cold);
        noteFailureV(p, q, fnCode);
        b.CreateBr(join);
        b.SetInsertPoint(join);
        return r;
    }

    Value* constNum(double v) {
        uint64_t bits = bitsOf(v);
        addKey(&bits, 8);
        return llvm::ConstantFP::get(cx, llvm::APFloat(llvm::APFloat::IEEEdouble(), llvm::APInt(64, bits)));
    }
    Value* missingNum() {
        return llvm::ConstantFP::get(cx, llvm::APFloat(llvm::APFloat::IEEEdouble(), llvm::APInt(64, kMissStandard)));
    }

    Value* segBase(uint16_t seg) {
        if (seg >= segSlot.size() || segSlot[seg] == nullptr) {
            ok = false;
            return llvm::ConstantPointerNull::get(ptr());
        }
        return b.CreateLoad(ptr(), segSlot[seg]);
    }
    Value* addr(uint16_t seg, uint32_t off) { return b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), segBase(seg), off); }
    Value* num(uint16_t seg, uint32_t off) {
        if (seg == SEG_CONST && uint64_t(off) + 8 <= c->consts.size()) {
            double v;
            std::memcpy(&v, c->consts.data() + off, 8);
            return constNum(v);
        }
        if (spec != nullptr)
            for (const Spec::Put& w : spec->puts)
                if (w.seg == seg && w.off == off) return w.v;
        if (int32_t k = wholeSlot(seg, off); k >= 0 && (curWhole >> k & 1) != 0)
            return b.CreateSIToFP(b.CreateLoad(i64(), wholeRegs[size_t(k)]), f64());
        if (llvm::AllocaInst* r = tempReg(seg, off)) return b.CreateLoad(f64(), r);
        if (llvm::AllocaInst* r = varReg(seg, off)) return b.CreateLoad(f64(), r);
        return tag(b.CreateLoad(f64(), addr(seg, off)), seg);
    }
    /* [seg:off] = v; whole: v as a 64-bit integer (exactly), or null */
    void setNum(uint16_t seg, uint32_t off, Value* v, Value* whole = nullptr) {
        if (seg == SEG_CONST) ok = false; /* never written */
        const int32_t k = wholeSlot(seg, off);
        if (k >= 0) curWhole = whole != nullptr ? curWhole | uint64_t(1) << k : curWhole & ~(uint64_t(1) << k);
        if (spec != nullptr) {
            for (Spec::Put& w : spec->puts)
                if (w.seg == seg && w.off == off) {
                    w.v = v;
                    w.whole = whole;
                    return;
                }
            spec->puts.push_back({seg, off, v, whole});
            return;
        }
        if (k >= 0 && whole != nullptr) b.CreateStore(whole, wholeRegs[size_t(k)]);
        if (llvm::AllocaInst* r = tempReg(seg, off)) {
            b.CreateStore(v, r);
            return;
        }
        if (llvm::AllocaInst* r = varReg(seg, off)) {
            b.CreateStore(v, r);
            return;
        }
        tag(b.CreateStore(v, addr(seg, off)), seg);
    }

    /*
    ** Temporaries that only this function's own steps read and write (no
    ** call out of it sees them: no host function, list, text or nested run)
    ** live in registers instead of the frame, by 8-byte word of the frame
    ** from the unit's first temporary; null where the frame holds them.
    */
    std::vector<llvm::AllocaInst*> tempRegs;
    llvm::AllocaInst* tempReg(uint16_t seg, uint32_t off) {
        if (seg != SEG_FRAME || off < u.tempBase || (off - u.tempBase) % 8 != 0) return nullptr;
        size_t w = (off - u.tempBase) / 8;
        return w < tempRegs.size() ? tempRegs[w] : nullptr;
    }
    /*
    ** The places of the slot's storage the code reaches other than as a
    ** number an instruction reads or writes in line: by mem(seg, from, to),
    ** the bytes a slow instruction, a text operation or a call it makes
    ** reads or writes; by num(seg, off), the number at [seg:off] an
    ** instruction run in line reads or writes.
    */
    template <typename Mem, typename Num>
    void scanPlaces(Mem mem, Num num) {
        auto word = [&](uint16_t seg, uint32_t off) { mem(seg, off, uint64_t(off) + 8); };
        for (const Ins& g : u.fast) {
            if (isTextCmpOp(g.op)) { /* a number from two texts the code reads in storage */
                num(g.sa, g.a);
                mem(g.sb, g.b, g.b + sizeof(DvxText));
                mem(g.sc, g.c, g.c + sizeof(DvxText));
                continue;
            }
            if (!isSlowOp(g.op)) {
                num(g.sa, g.a);
                num(g.sb, g.b);
                num(g.sc, g.c);
                continue;
            }
            word(g.sa, g.a);
            word(g.sb, g.b);
            word(g.sc, g.c);
            switch (g.op) {
                case OP_VARF:
                case OP_RAND:
                case OP_TVAR:
                    if (g.x < c->lists.size())
                        for (const Ref& r : c->lists[g.x].refs) word(r.seg, r.off);
                    break;
                case OP_RCALL:
                case OP_UCALL:
                    if (g.x < c->sites.size()) {
                        const Site& st = *c->sites[g.x];
                        for (const SiteArg& a : st.args) word(a.ref.seg, a.ref.off);
                        word(st.result.seg, st.result.off);
                        word(st.instance.seg, st.instance.off);
                    }
                    break;
                case OP_FILLM: mem(g.sa, g.a, g.a + 8ull * g.x); break;
                case OP_TINIT: mem(g.sa, g.a, g.a + sizeof(DvxText) + uint64_t(g.x)); break;
                case OP_RAGET:
                case OP_RASET:
                case OP_RADIM: mem(SEG_FRAME, g.x, g.x + sizeof(ArrayRef)); break;
                default: break;
            }
        }
    }

    void planTemps() {
        size_t words = u.frameSize > u.tempBase ? (u.frameSize - u.tempBase) / 8 : 0;
        std::vector<uint8_t> mem(words, 0), used(words, 0);
        auto range = [&](std::vector<uint8_t>& v, uint16_t seg, uint64_t from, uint64_t to) {
            if (seg != SEG_FRAME) return;
            for (uint64_t o = from & ~uint64_t(7); o < to; o += 8)
                if (o >= u.tempBase && (o - u.tempBase) / 8 < words) v[size_t((o - u.tempBase) / 8)] = 1;
        };
        scanPlaces([&](uint16_t seg, uint64_t from, uint64_t to) { range(mem, seg, from, to); },
                   [&](uint16_t seg, uint32_t off) { range(used, seg, off, uint64_t(off) + 8); });
        tempRegs.assign(words, nullptr);
        for (size_t w = 0; w < words; ++w) {
            if (mem[w] || !used[w]) continue;
            tempRegs[w] = b.CreateAlloca(f64());
            /* its value on entry, as the frame holds it */
            uint32_t off = uint32_t(u.tempBase + 8 * w);
            b.CreateStore(tag(b.CreateLoad(f64(), addr(SEG_FRAME, off)), SEG_FRAME), tempRegs[w]);
        }
        addKey(&u.tempBase, 4);
        addKey(&u.frameSize, 4);
        for (size_t w = 0; w < words; ++w) {
            char k = tempRegs[w] != nullptr ? 'r' : 'm';
            addKey(&k, 1);
        }
    }

    /*
    ** Variables of the slot's own storage (the frame below the temporaries,
    ** the storage chunks) that the code reaches only as numbers read and
    ** written in line: kept in registers for the whole run. Each is read
    ** from storage at entry and after every slow instruction (which can
    ** change any of them, as a nested run does), and the ones the code
    ** writes are written back before every slow instruction and at every
    ** return, so whatever runs outside this code, and the host after the
    ** run, sees storage as the interpreter leaves it. A place an array the
    ** code reads or writes in line holds stays in storage.
    */
    struct VarReg {
        uint16_t seg;
        uint32_t off;
        bool dirty; /* the code writes it */
        llvm::AllocaInst* r;
    };
    std::vector<VarReg> varRegs;
    std::unordered_map<uint64_t, size_t> varAt; /* index in varRegs by seg << 32 | off */
    static uint64_t placeKey(uint16_t seg, uint32_t off) { return uint64_t(seg) << 32 | off; }
    llvm::AllocaInst* varReg(uint16_t seg, uint32_t off) {
        if (varAt.empty()) return nullptr;
        auto at = varAt.find(placeKey(seg, off));
        return at == varAt.end() ? nullptr : varRegs[at->second].r;
    }
    /* Most stores written back over all the places that write back, so that compiling stays linear. */
    static constexpr size_t kWriteBackBudget = 20000;
    void planVars() {
        struct Cand {
            uint16_t seg;
            uint32_t off;
            uint32_t uses = 0;
            bool dirty = false;
            bool out = false;
        };
        std::unordered_map<uint64_t, size_t> at;
        std::vector<Cand> cands;
        auto own = [&](uint16_t seg, uint32_t off) {
            if (seg == SEG_FRAME) return uint64_t(off) + 8 <= u.tempBase;
            return seg < ownSeg.size() && ownSeg[seg] != 0;
        };
        for (const Ins& g : u.fast) {
            if (isSlowOp(g.op) && !isTextCmpOp(g.op)) continue;
            auto note = [&](uint16_t seg, uint32_t off, bool writes) {
                if (!own(seg, off)) return;
                auto [it, added] = at.emplace(placeKey(seg, off), cands.size());
                if (added) cands.push_back({seg, off});
                Cand& k = cands[it->second];
                ++k.uses;
                k.dirty = k.dirty || writes;
            };
            bool writesA = writesFirst(g.op);
            note(g.sa, g.a, writesA);
            if (!isTextCmpOp(g.op)) {
                note(g.sb, g.b, false);
                note(g.sc, g.c, false);
            }
            if (g.op == OP_AGET || g.op == OP_ASET) ownArrays.push_back(g.x);
        }
        if (cands.empty()) return;
        /* out: reached otherwise, held by an array used in line, or sharing bytes with another place */
        std::vector<size_t> order(cands.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
            return cands[x].seg != cands[y].seg ? cands[x].seg < cands[y].seg : cands[x].off < cands[y].off;
        });
        for (size_t k = 1; k < order.size(); ++k) {
            Cand& p = cands[order[k - 1]];
            Cand& q = cands[order[k]];
            if (p.seg == q.seg && uint64_t(p.off) + 8 > q.off) p.out = q.out = true;
        }
        scanPlaces(
            [&](uint16_t seg, uint64_t from, uint64_t to) {
                for (Cand& k : cands)
                    if (k.seg == seg && k.off < to && uint64_t(k.off) + 8 > from) k.out = true;
            },
            [](uint16_t, uint32_t) {});
        for (uint32_t arr : ownArrays)
            for (Cand& k : cands)
                if (!k.out && arrayHolds(c, arr, k.seg, k.off)) k.out = true;
        /* the places that write back: every slow instruction and every return */
        size_t exits = 1;
        for (const Ins& g : u.fast)
            if (isSlowOp(g.op) || g.op == OP_AGET || g.op == OP_ASET || g.op == OP_DOTEST || isJump(g.op) ||
                g.op == OP_RET || g.op == OP_RETV)
                ++exits;
        std::vector<size_t> keep;
        for (size_t k = 0; k < cands.size(); ++k)
            if (!cands[k].out) keep.push_back(k);
        /* the most used first, as many as the budget allows */
        std::stable_sort(keep.begin(), keep.end(), [&](size_t x, size_t y) { return cands[x].uses > cands[y].uses; });
        size_t dirty = 0, n = 0;
        for (; n < keep.size(); ++n) {
            if (cands[keep[n]].dirty && (dirty + 1) * exits > kWriteBackBudget) break;
            dirty += cands[keep[n]].dirty ? 1 : 0;
        }
        keep.resize(n);
        std::sort(keep.begin(), keep.end());
        for (size_t k : keep) {
            const Cand& d = cands[k];
            varAt.emplace(placeKey(d.seg, d.off), varRegs.size());
            varRegs.push_back({d.seg, d.off, d.dirty, b.CreateAlloca(f64())});
            char kk = d.dirty ? 'w' : 'v';
            addKey(&kk, 1);
            addKey(&d.seg, 2);
            addKey(&d.off, 4);
        }
        readVars();
    }
    std::vector<uint32_t> ownArrays; /* arrays read or written in line */
    /* Every variable register from storage. */
    void readVars() {
        for (const VarReg& v : varRegs) b.CreateStore(tag(b.CreateLoad(f64(), addr(v.seg, v.off)), v.seg), v.r);
    }
    /* The variables the code writes back to storage. */
    void writeVars() {
        for (const VarReg& v : varRegs)
            if (v.dirty) tag(b.CreateStore(b.CreateLoad(f64(), v.r), addr(v.seg, v.off)), v.seg);
    }

    /*
    ** Whole numbers kept as integers. A place kept in a register (a
    ** temporary or a variable) is also held as a 64-bit integer wherever
    ** every way to the instruction has set it to one: to a whole constant,
    ** to a copy of such a place, by the step of a loop that ends by itself,
    ** or by a DO loop's step on the way back into its loop. There a read
    ** takes the integer (a subscript, a comparison) or its exact double, so
    ** counted loops count in integer registers. The double register is kept
    ** as before and is what storage receives, so every bit stays the same.
    ** The integers stay within 2^32 in size, where their doubles and sums
    ** with constants are exact: constants are within 2^31, a loop that ends
    ** by itself starts at a constant and steps at most 2^12 for at most 2^16
    ** passes, and a DO loop's counter is held only while it lies between
    ** its start and a constant end within 2^31.
    */
    static constexpr int64_t kWholeConst = int64_t(1) << 31;
    static constexpr int64_t kWholeStep = int64_t(1) << 12;
    static constexpr int64_t kWholeExact = int64_t(1) << 32;
    std::unordered_map<uint64_t, int32_t> wholeAt; /* slot of each place that can hold an integer */
    std::vector<llvm::AllocaInst*> wholeRegs;      /* the integer of each slot */
    uint64_t varWholes = 0;                        /* slots of variables (read again after slow steps) */
    std::vector<uint64_t> wholeIn;                 /* by instruction: the slots holding their integer */
    std::vector<uint8_t> wholeWrite;               /* by instruction: it writes its result as an integer */
    uint64_t curWhole = 0;                         /* the slots holding their integer now */
    int32_t wholeSlot(uint16_t seg, uint32_t off) const {
        if (wholeAt.empty()) return -1;
        auto at = wholeAt.find(placeKey(seg, off));
        return at == wholeAt.end() ? -1 : at->second;
    }
    /* The whole number of constant [seg:off] of size at most lim (never -0, whose bits differ). */
    bool wholeConst(uint16_t seg, uint32_t off, int64_t lim, int64_t* v) const {
        if (seg != SEG_CONST || uint64_t(off) + 8 > c->consts.size()) return false;
        double d;
        std::memcpy(&d, c->consts.data() + off, 8);
        if (!(std::fabs(d) <= double(lim)) || d != std::trunc(d) || (d == 0 && std::signbit(d))) return false;
        *v = int64_t(d);
        return true;
    }
    /* v as the exact 64-bit integer it holds, or null: an integer's double, or a whole constant. */
    Value* intOf(Value* v) {
        if (auto* s = llvm::dyn_cast<llvm::SIToFPInst>(v))
            if (s->getOperand(0)->getType() == i64()) return s->getOperand(0);
        if (auto* k = llvm::dyn_cast<llvm::ConstantFP>(v)) {
            const double d = k->getValueAPF().convertToDouble();
            if (std::fabs(d) <= double(kWholeExact) && d == std::trunc(d) && !(d == 0 && std::signbit(d)))
                return b.getInt64(uint64_t(int64_t(d)));
        }
        return nullptr;
    }
    /* Whether instruction i writes an integer when the slots in `in` hold theirs. */
    bool writesWhole(size_t i, uint64_t in) const {
        const Ins& g = u.fast[i];
        int64_t v;
        auto held = [&](uint16_t seg, uint32_t off, int64_t lim) {
            if (wholeConst(seg, off, lim, &v)) return true;
            int32_t k = wholeSlot(seg, off);
            return k >= 0 && (in >> k & 1) != 0;
        };
        switch (g.op) {
            case OP_MOV: return held(g.sb, g.b, kWholeConst);
            case OP_ADD:
            case OP_SUB: return facts.exact[i] && held(g.sb, g.b, kWholeStep) && held(g.sc, g.c, kWholeStep);
            case OP_DOSTEP: {
                int64_t by = 0, to = 0;
                int32_t k = wholeSlot(g.sa, g.a);
                return k >= 0 && (in >> k & 1) != 0 && wholeConst(g.sc, g.c, kWholeStep, &by) && by != 0 &&
                       wholeConst(g.sb, g.b, kWholeConst, &to);
            }
            default: return false;
        }
    }
    /* The slots holding their integers after instruction i: *fall on the next instruction, *taken at its jump. */
    void wholeOut(size_t i, uint64_t in, uint64_t* fall, uint64_t* taken) const {
        const Ins& g = u.fast[i];
        uint64_t out = in;
        if (isSlowOp(g.op) && !isTextMoveOp(g.op)) out &= ~varWholes; /* storage may have changed */
        int32_t k = writesFirst(g.op) ? wholeSlot(g.sa, g.a) : -1;
        if (k >= 0) out = writesWhole(i, in) ? out | uint64_t(1) << k : out & ~(uint64_t(1) << k);
        *fall = *taken = out;
        if (g.op == OP_DOSTEP && k >= 0) *fall = out & ~(uint64_t(1) << k); /* left the loop past its end */
    }
    void planWholes() {
        const size_t n = u.fast.size();
        auto slotFor = [&](uint16_t seg, uint32_t off) {
            if (wholeAt.size() >= 64 || wholeAt.count(placeKey(seg, off)) != 0) return;
            bool isVar = varReg(seg, off) != nullptr;
            if (!isVar && tempReg(seg, off) == nullptr) return;
            int32_t k = int32_t(wholeAt.size());
            wholeAt.emplace(placeKey(seg, off), k);
            wholeRegs.push_back(b.CreateAlloca(i64()));
            if (isVar) varWholes |= uint64_t(1) << k;
        };
        int64_t v;
        for (size_t i = 0; i < n; ++i) {
            const Ins& g = u.fast[i];
            bool can = (g.op == OP_MOV && (wholeConst(g.sb, g.b, kWholeConst, &v) || tempReg(g.sb, g.b) != nullptr ||
                                           varReg(g.sb, g.b) != nullptr)) ||
                       ((g.op == OP_ADD || g.op == OP_SUB) && facts.exact[i]) || g.op == OP_DOSTEP;
            if (can) slotFor(g.sa, g.a);
        }
        if (wholeAt.empty()) return;
        /* the slots holding their integers on every way to each instruction, from none at entry */
        wholeIn.assign(n + 1, ~uint64_t(0));
        wholeIn[0] = 0;
        for (bool changed = true; changed;) {
            changed = false;
            auto meet = [&](size_t t, uint64_t out) {
                if (t > n || (wholeIn[t] & out) == wholeIn[t]) return;
                wholeIn[t] &= out;
                changed = true;
            };
            for (size_t i = 0; i < n; ++i) {
                const Ins& g = u.fast[i];
                if (g.op == OP_RET || g.op == OP_RETV) continue;
                uint64_t fall, taken;
                wholeOut(i, wholeIn[i], &fall, &taken);
                if (isJump(g.op)) meet(g.x, taken);
                if (g.op != OP_JMP) meet(i + 1, fall);
            }
        }
        wholeWrite.assign(n, 0);
        for (size_t i = 0; i < n; ++i) wholeWrite[i] = writesWhole(i, wholeIn[i]) ? 1 : 0;
        addKey(wholeIn.data(), wholeIn.size() * sizeof(uint64_t));
        addKey(wholeWrite.data(), wholeWrite.size());
    }

    /*
    ** Storage places of different groups never overlap: the frame (the slot's
    ** stack), each storage chunk (memory of the slot's own) and the host's
    ** data vector rows, which may overlap among themselves. An access names
    ** its group's scope, so the optimiser keeps values across the others' writes.
    */
    std::vector<int32_t> segGroup;     /* group of each segment, -1: none */
    std::vector<llvm::MDNode*> scopes; /* scope of each group */
    int32_t stopGroup = -1;
    void makeScopes() {
        segGroup.assign(c->segCount, -1);
        int32_t groups = 0;
        auto assign = [&](uint16_t seg, int32_t g) {
            if (seg < segGroup.size()) segGroup[seg] = g;
        };
        assign(SEG_FRAME, groups++);
        assign(SEG_CONST, groups++);
        for (const Chunk& ch : c->chunks) assign(ch.seg, groups++);
        int32_t rows = groups++;
        for (const auto& p : c->pdvs) assign(p->seg, rows);
        stopGroup = groups++; /* the stop request, in the slot's record */
        llvm::MDBuilder md(cx);
        llvm::MDNode* domain = md.createAnonymousAliasScopeDomain("dorvex storage");
        for (int32_t g = 0; g < groups; ++g) scopes.push_back(md.createAnonymousAliasScope(domain));
    }
    template <typename I>
    I* tag(I* in, uint16_t seg) {
        return tagGroup(in, seg < segGroup.size() ? segGroup[seg] : -1);
    }
    template <typename I>
    I* tagGroup(I* in, int32_t g) {
        if (g < 0) return in;
        std::vector<llvm::Metadata*> others;
        for (size_t k = 0; k < scopes.size(); ++k)
            if (int32_t(k) != g) others.push_back(scopes[k]);
        in->setMetadata(llvm::LLVMContext::MD_alias_scope, llvm::MDNode::get(cx, {scopes[size_t(g)]}));
        in->setMetadata(llvm::LLVMContext::MD_noalias, llvm::MDNode::get(cx, others));
        return in;
    }

    /* Segment addresses read anew from the address table (at entry and after calls out). */
    void reloadSegments(Value* table) {
        for (size_t s = 0; s < segSlot.size(); ++s) {
            if (segSlot[s] == nullptr) continue;
            Value* p = b.CreateLoad(ptr(), b.CreateConstInBoundsGEP1_64(ptr(), table, s));
            b.CreateStore(p, segSlot[s]);
        }
    }

    Value* isMissV(Value* x) { return b.CreateFCmpUNO(x, x); }
    Value* truthV(Value* x) { return b.CreateFCmpONE(x, llvm::ConstantFP::get(f64(), 0.0)); }
    /* Whether x is finite: x - x is a number (0) then, and not one (NaN) for an infinite or missing
    ** x. The test needs no constant, so nothing is kept in a register or loaded again after a call. */
    Value* finiteV(Value* x) { return b.CreateFCmpORD(b.CreateFSub(x, x), llvm::ConstantFP::get(f64(), 0.0)); }
    /*
    ** The value an operation at the current instruction has when its result
    ** is not finite: the slot's failure noted (the run's first is kept) and
    ** the missing value of p, of q, or the standard one, all in one call
    ** kept off the hot path.
    */
    Value* fixUpV(Value* p, Value* q, int32_t fnCode) {
        auto* ft = llvm::FunctionType::get(f64(), {ptr(), i32(), i32(), f64(), f64(), i32()}, false);
        llvm::CallInst* ci = b.CreateCall(ft, stepAddr(ft, STEP_FIX),
                                          {argE, argUnit, b.getInt32(current), p, q, b.getInt32(uint32_t(fnCode))});
        ci->setDoesNotThrow();
        ci->setOnlyAccessesInaccessibleMemory();
        ci->addFnAttr(llvm::Attribute::WillReturn);
        ci->addFnAttr(llvm::Attribute::Cold);
        return ci;
    }
    /* r when finite, else the missing value of p, of q, or the standard one */
    Value* fixedV(Value* r, Value* p, Value* q, int32_t fnCode = kFailArith) {
        if (spec != nullptr) { /* tested once at the end of the run */
            spec->mark(r, current);
            return r;
        }
        /* a branch, not a select: the finite result goes on at once, the test off its path */
        Value* fin = finiteV(r);
        BasicBlock* here = b.GetInsertBlock();
        BasicBlock* cold = BasicBlock::Create(cx, "", fn);
        BasicBlock* join = BasicBlock::Create(cx, "", fn);
        llvm::MDBuilder md(cx);
        b.CreateCondBr(fin, join, cold, md.createBranchWeights(1000, 1));
        b.SetInsertPoint(cold);
        return joinV(join, r, here, fixUpV(p, q, fnCode));
    }
    /* From the current block to join, where the value is a (from block from) or c (from the current one). */
    Value* joinV(BasicBlock* join, Value* a, BasicBlock* from, Value* c) {
        BasicBlock* here = b.GetInsertBlock();
        b.CreateBr(join);
        b.SetInsertPoint(join);
        llvm::PHINode* phi = b.CreatePHI(f64(), 2);
        phi->addIncoming(a, from);
        phi->addIncoming(c, here);
        return phi;
    }
    /* The module's copy of the exp table (dvx_exp.h), made at its first use. */
    llvm::GlobalVariable* expTable() {
        if (llvm::GlobalVariable* g = mod->getNamedGlobal("dvx.exptable")) return g;
        std::vector<uint64_t> words(kExpTable, kExpTable + 2 * kExpTableSize);
        llvm::Constant* init = llvm::ConstantDataArray::get(cx, words);
        auto* g = new llvm::GlobalVariable(*mod, init->getType(), true, llvm::GlobalValue::PrivateLinkage, init,
                                           "dvx.exptable");
        g->setUnnamedAddr(llvm::GlobalValue::UnnamedAddr::Global);
        g->setAlignment(llvm::Align(64));
        return g;
    }
    Value* fmaV(Value* p, Value* q, Value* a) { return b.CreateIntrinsic(llvm::Intrinsic::fma, {f64()}, {p, q, a}); }
    Value* numV(double v) { return llvm::ConstantFP::get(f64(), v); }
    /*
    ** The method language's exp of x (dvx_exp.cpp) in the code itself, step
    ** by step as there, where the processor has its fused form; the rare x
    ** outside the table's range calls it. Elsewhere, and past the unit's
    ** first sites, every x calls it.
    */
    Value* expCallV(Value* x) {
        auto* ft = llvm::FunctionType::get(f64(), {f64()}, false);
        if (!kExpFused || expSites++ >= kExpSitesInLine) return call(ft, stepAddr(ft, STEP_EXP), {x}, true);
        llvm::MDBuilder md(cx);
        Value* bits = b.CreateBitCast(x, i64());
        Value* top = b.CreateAnd(b.CreateTrunc(b.CreateLShr(bits, 52), i32()), 0x7FF);
        Value* inside = b.CreateICmpULT(b.CreateSub(top, b.getInt32(kExpTopLow)), b.getInt32(kExpTopSpan));
        BasicBlock* table = BasicBlock::Create(cx, "", fn);
        BasicBlock* calls = BasicBlock::Create(cx, "", fn);
        BasicBlock* join = BasicBlock::Create(cx, "", fn);
        b.CreateCondBr(inside, table, calls, md.createBranchWeights(1000, 1));
        b.SetInsertPoint(table);
        Value* shifted = fmaV(x, numV(kExpInvLn2N), numV(kExpShift));
        Value* ki = b.CreateBitCast(shifted, i64());
        Value* kd = b.CreateFSub(shifted, numV(kExpShift));
        Value* r = fmaV(kd, numV(kExpNegLn2HiN), x);
        r = fmaV(kd, numV(kExpNegLn2LoN), r);
        Value* idx = b.CreateShl(b.CreateAnd(ki, kExpTableSize - 1), 1);
        llvm::GlobalVariable* tab = expTable();
        Value* tailAt = b.CreateInBoundsGEP(i64(), tab, idx);
        Value* tail = b.CreateBitCast(b.CreateLoad(i64(), tailAt), f64());
        Value* scaleAt = b.CreateInBoundsGEP(i64(), tailAt, b.getInt64(1));
        Value* sbits = b.CreateAdd(b.CreateLoad(i64(), scaleAt), b.CreateShl(ki, 45));
        Value* r2 = b.CreateFMul(r, r);
        Value* low = fmaV(fmaV(r, numV(kExpC3), numV(kExpC2)), r2, b.CreateFAdd(r, tail));
        Value* tmp = fmaV(b.CreateFMul(r2, r2), fmaV(r, numV(kExpC5), numV(kExpC4)), low);
        Value* scale = b.CreateBitCast(sbits, f64());
        Value* fast = fmaV(scale, tmp, scale);
        BasicBlock* fromTable = b.GetInsertBlock();
        b.CreateBr(join);
        b.SetInsertPoint(calls);
        return joinV(join, fast, fromTable, call(ft, stepAddr(ft, STEP_EXP), {x}, true));
    }
    /*
    ** exp(x) as the interpreter gives it: x itself when x is missing, else
    ** the method language's exp(x), or the standard missing value when that
    ** is not finite. A missing x makes no call, so x need not outlive the call.
    */
    Value* expV(Value* x) {
        if (spec != nullptr) {
            /* a run without tests calls exp whatever x is: a missing x gives a result that is not a
            ** number either, which sends the run to its checked form as x itself would. In a loop
            ** made without tests the results tested so far go into its sum before the call, so
            ** that none of them needs keeping across it. */
            if (region != nullptr) {
                accumulate(*spec);
                spec->open.clear();
                spec->from.clear();
            }
            Value* r = expCallV(x);
            spec->mark(r, current); /* tested once at the end of the run */
            return r;
        }
        llvm::MDBuilder md(cx);
        BasicBlock* calls = BasicBlock::Create(cx, "", fn);
        BasicBlock* join = BasicBlock::Create(cx, "", fn);
        /* a missing x and a result that is not finite are the slot's failure, fixed up by one step:
        ** x itself when missing, else the standard missing value */
        BasicBlock* cold = BasicBlock::Create(cx, "", fn);
        b.CreateCondBr(isMissV(x), cold, calls, md.createBranchWeights(1, 1000));
        b.SetInsertPoint(calls);
        Value* r = expCallV(x);
        BasicBlock* called = b.GetInsertBlock();
        b.CreateCondBr(finiteV(r), join, cold, md.createBranchWeights(1000, 1));
        b.SetInsertPoint(cold);
        return joinV(join, r, called, fixUpV(x, x, kFailMath1 + M_EXP));
    }
    Value* oneOrZero(Value* cond) {
        return b.CreateSelect(cond, llvm::ConstantFP::get(f64(), 1.0), llvm::ConstantFP::get(f64(), 0.0));
    }

    /* Whether a DO loop's counter iv is still inside its end to for its step by (never when missing). */
    Value* inRange(Value* iv, Value* to, Value* by) {
        Value* xi = intOf(iv);
        Value* xt = intOf(to);
        Value* xb = intOf(by);
        if (xi != nullptr && xt != nullptr && xb != nullptr)
            return b.CreateSelect(b.CreateICmpSGT(xb, b.getInt64(0)), b.CreateICmpSLE(xi, xt), b.CreateICmpSGE(xi, xt));
        Value* zero = llvm::ConstantFP::get(f64(), 0.0);
        return b.CreateSelect(b.CreateFCmpOGT(by, zero), b.CreateFCmpOLE(iv, to), b.CreateFCmpOGE(iv, to));
    }

    /*
    ** Whether p rel q holds (0..5: = ^= < <= > >=), missing values ordered
    ** below numbers. pn, qn: p, q taken for numbers (in a loop made without
    ** tests, a place whose every value there has its test put off: were it
    ** missing, the loop would be made again as checked code).
    */
    Value* relV(int32_t rel, Value* p, Value* q, bool pn = false, bool qn = false) {
        static const llvm::CmpInst::Predicate kF[6] = {llvm::CmpInst::FCMP_OEQ, llvm::CmpInst::FCMP_ONE,
                                                       llvm::CmpInst::FCMP_OLT, llvm::CmpInst::FCMP_OLE,
                                                       llvm::CmpInst::FCMP_OGT, llvm::CmpInst::FCMP_OGE};
        static const llvm::CmpInst::Predicate kI[6] = {llvm::CmpInst::ICMP_EQ,  llvm::CmpInst::ICMP_NE,
                                                       llvm::CmpInst::ICMP_SLT, llvm::CmpInst::ICMP_SLE,
                                                       llvm::CmpInst::ICMP_SGT, llvm::CmpInst::ICMP_SGE};
        /* against a number (a constant, not missing) only p can be missing, and a missing p
        ** is below it: one compare whose unordered case gives that answer */
        static const llvm::CmpInst::Predicate kMissBelow[6] = {llvm::CmpInst::FCMP_OEQ, llvm::CmpInst::FCMP_UNE,
                                                               llvm::CmpInst::FCMP_ULT, llvm::CmpInst::FCMP_ULE,
                                                               llvm::CmpInst::FCMP_OGT, llvm::CmpInst::FCMP_OGE};
        static const int32_t kMirror[6] = {0, 1, 4, 5, 2, 3};
        if (Value* xp = intOf(p))
            if (Value* xq = intOf(q)) return b.CreateICmp(kI[rel], xp, xq); /* two integers: neither missing */
        auto* cq = llvm::dyn_cast<llvm::ConstantFP>(q);
        auto* cp = llvm::dyn_cast<llvm::ConstantFP>(p);
        if ((cq != nullptr && !cq->isNaN()) || qn) return b.CreateFCmp(kMissBelow[rel], p, q);
        if ((cp != nullptr && !cp->isNaN()) || pn) return b.CreateFCmp(kMissBelow[kMirror[rel]], q, p);
        BasicBlock* fast = BasicBlock::Create(cx, "", fn);
        BasicBlock* slow = BasicBlock::Create(cx, "", fn);
        BasicBlock* join = BasicBlock::Create(cx, "", fn);
        llvm::MDBuilder md(cx);
        b.CreateCondBr(b.CreateFCmpUNO(p, q), slow, fast, md.createBranchWeights(1, 1000));
        b.SetInsertPoint(fast);
        Value* r1 = b.CreateFCmp(kF[rel], p, q);
        b.CreateBr(join);
        b.SetInsertPoint(slow);
        auto* ft = llvm::FunctionType::get(i32(), {f64(), f64()}, false);
        Value* k = call(ft, stepAddr(ft, STEP_CMPNUM), {p, q}, true);
        Value* r2 = b.CreateICmp(kI[rel], k, b.getInt32(0));
        b.CreateBr(join);
        b.SetInsertPoint(join);
        llvm::PHINode* phi = b.CreatePHI(b.getInt1Ty(), 2);
        phi->addIncoming(r1, fast);
        phi->addIncoming(r2, slow);
        return phi;
    }

    /*
    ** The 0-based element number of subscript iv of an array of count
    ** elements, or the jump to bad: iv in [1, count + 1), which is exactly
    ** when its whole part minus one is below count. Tested as one unsigned
    ** compare of its bits: positive numbers order as their bits do, and
    ** negative ones, infinities and NaNs all lie outside the range. The
    ** optimiser folds the test of a subscript it knows. Continues in good.
    */
    Value* elementNumber(Value* iv, int64_t count, BasicBlock* good, BasicBlock* bad) {
        llvm::MDBuilder md(cx);
        const uint64_t one = bitsOf(1.0), end = bitsOf(double(count) + 1.0);
        Value* rel = b.CreateSub(b.CreateBitCast(iv, i64()), b.getInt64(one));
        b.CreateCondBr(b.CreateICmpULT(rel, b.getInt64(end - one)), good, bad, md.createBranchWeights(1000, 1));
        b.SetInsertPoint(good);
        return b.CreateSub(b.CreateFPToSI(iv, i64()), b.getInt64(1));
    }
    /* Counts up to this are exact with one added, as elementNumber needs. */
    static constexpr int64_t kExactCount = int64_t(1) << 52;

    /* Ends the function with the status of a step's call. */
    void retStatus(Value* st) {
        writeVars();
        b.CreateRet(st);
    }

    /* Jump from instruction i to target t; a jump back first tests the stop request. */
    void jump(size_t i, uint32_t t) {
        if (t >= at.size()) {
            ok = false;
            t = uint32_t(at.size() - 1);
        }
        if (t > i || facts.quiet[t]) { /* forward, or back into a loop that ends by itself */
            b.CreateBr(at[t]);
            return;
        }
        /* an atomic read is never moved out of the loop; its scope keeps the loop's values in registers */
        llvm::LoadInst* s = tagGroup(b.CreateLoad(i32(), argStop), stopGroup);
        s->setAtomic(llvm::AtomicOrdering::Monotonic);
        s->setAlignment(llvm::Align(4));
        llvm::MDBuilder md(cx);
        if (region != nullptr) {
            /* a stop, or (where the way round may hang on a value the checked form would not
            ** have) a sum that is not finite, leaves for the checked form, which stops itself */
            Value* leave = b.CreateICmpNE(s, b.getInt32(0));
            if (region->watch[i] != 0) leave = b.CreateOr(leave, b.CreateNot(finiteV(sumSoFar(true))));
            b.CreateCondBr(leave, region->bail, at[t], md.createBranchWeights(1, 1000));
            return;
        }
        BasicBlock* stop = BasicBlock::Create(cx, "", fn);
        b.CreateCondBr(b.CreateICmpNE(s, b.getInt32(0)), stop, at[t], md.createBranchWeights(1, 1000));
        b.SetInsertPoint(stop);
        auto* ft = llvm::FunctionType::get(i32(), {ptr(), i32()}, false);
        retStatus(call(ft, stepAddr(ft, STEP_STOP), {argE, argUnit}, false));
    }
    void condJump(size_t i, Value* cond, uint32_t t) {
        BasicBlock* taken = BasicBlock::Create(cx, "", fn);
        b.CreateCondBr(cond, taken, at[i + 1]);
        b.SetInsertPoint(taken);
        jump(i, t);
    }

    /*
    ** Whether the elements of a numeric array that is not contiguous all lie
    ** in one segment other than the constants (*seg), so that native code
    ** finds them through a table of their offsets.
    */
    static bool elementTable(const ArrayInfo& a, uint16_t* seg) {
        if (a.contiguous || a.type != 'n' || a.count <= 0 || a.elems.size() != size_t(a.count)) return false;
        *seg = a.elems[0].seg;
        for (const Ref& r : a.elems)
            if (r.seg != *seg) return false;
        return *seg != SEG_CONST;
    }
    /* The read-only table of an array's element offsets in the module (one per array). */
    std::unordered_map<uint32_t, llvm::GlobalVariable*> tables;
    llvm::GlobalVariable* offsetTable(uint32_t arr, const std::vector<uint32_t>& offs) {
        auto at = tables.find(arr);
        if (at != tables.end()) return at->second;
        llvm::Constant* init = llvm::ConstantDataArray::get(cx, llvm::ArrayRef<uint32_t>(offs));
        auto* g = new llvm::GlobalVariable(*mod, init->getType(), true, llvm::GlobalValue::PrivateLinkage, init);
        g->setUnnamedAddr(llvm::GlobalValue::UnnamedAddr::Global);
        tables.emplace(arr, g);
        return g;
    }

    /*
    ** Address of numeric element [seg:off] + k of array arr, or the run error
    ** of instruction i; *group: the segment whose scope the element has
    ** (SEG_CONST when it has none).
    */
    Value* element(size_t i, uint32_t arr, uint16_t seg, uint32_t off, int32_t k, uint16_t* group) {
        *group = SEG_CONST;
        if (arr >= c->arrays.size()) {
            ok = false;
            return llvm::ConstantPointerNull::get(ptr());
        }
        const ArrayInfo& a = c->arrays[arr];
        Value* iv = num(seg, off);
        Value* whole = intOf(iv); /* an integer subscript: its element number in integers */
        if (k != 0) iv = b.CreateFAdd(iv, llvm::ConstantFP::get(f64(), double(k))); /* + 0 changes no index */
        char how = whole != nullptr ? 'i' : 'd';
        addKey(&how, 1);
        BasicBlock* bad = BasicBlock::Create(cx, "", fn);
        BasicBlock* good = BasicBlock::Create(cx, "", fn);
        llvm::MDBuilder md(cx);
        Value* p;
        uint16_t tableSeg = 0;
        auto number = [&](int64_t count) {
            if (whole == nullptr) return elementNumber(iv, count, good, bad);
            Value* n = b.CreateNSWAdd(whole, b.getInt64(uint64_t(int64_t(k) - 1)));
            b.CreateCondBr(b.CreateICmpULT(n, b.getInt64(uint64_t(count))), good, bad, md.createBranchWeights(1000, 1));
            b.SetInsertPoint(good);
            return n;
        };
        char tag = a.contiguous && a.type == 'n' && a.stride == 8 && a.count >= 0 && a.count <= kExactCount ? 'c'
                   : elementTable(a, &tableSeg) && a.count <= kExactCount                                   ? 't'
                                                                                                            : 'e';
        addKey(&tag, 1);
        addKey(&arr, 4);
        if (tag == 't') {
            /* the elements' offsets in their one segment as a table of the code: the same range
            ** test as the contiguous form, then the element's offset read from the table */
            addKey(&a.count, 8);
            addKey(&tableSeg, 2);
            std::vector<uint32_t> offs;
            for (const Ref& r : a.elems) offs.push_back(r.off);
            addKey(offs.data(), offs.size() * sizeof(uint32_t));
            Value* n = number(a.count);
            Value* elemOff = b.CreateLoad(i32(), b.CreateInBoundsGEP(i32(), offsetTable(arr, offs), n));
            p = b.CreateInBoundsGEP(b.getInt8Ty(), segBase(tableSeg), b.CreateZExt(elemOff, i64()));
            *group = tableSeg;
        } else if (tag == 'c') {
            addKey(&a.count, 8);
            addKey(&a.base.seg, 2);
            addKey(&a.base.off, 4);
            Value* n = number(a.count);
            Value* base = b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), segBase(a.base.seg), a.base.off);
            p = b.CreateInBoundsGEP(f64(), base, n);
            *group = a.base.seg;
        } else {
            auto* ft = llvm::FunctionType::get(ptr(), {ptr(), i32(), f64()}, false);
            Value* ep = call(ft, stepAddr(ft, STEP_ELEM), {argE, b.getInt32(arr), iv}, false);
            b.CreateCondBr(b.CreateIsNotNull(ep), good, bad, md.createBranchWeights(1000, 1));
            b.SetInsertPoint(good);
            p = ep;
        }
        BasicBlock* cont = b.GetInsertBlock();
        b.SetInsertPoint(bad);
        if (spec != nullptr) { /* the checked run reports it, with storage as it was */
            b.CreateBr(spec->bail);
            b.SetInsertPoint(cont);
            return p;
        }
        auto* ft = llvm::FunctionType::get(i32(), {ptr(), i32(), i32(), f64(), i32()}, false);
        retStatus(call(ft, stepAddr(ft, STEP_SUBSCRIPT), {argE, argUnit, b.getInt32(uint32_t(i)), iv, b.getInt32(arr)},
                       false));
        b.SetInsertPoint(cont);
        return p;
    }

    /*
    ** The bytes of the text constant at [seg:off] without its trailing
    ** blanks (which no comparison counts), or false when [seg:off] is not
    ** a constant of at most kInlineText bytes.
    */
    static constexpr int64_t kInlineText = 32;
    bool constText(uint16_t seg, uint32_t off, std::string* bytes);

    /*
    ** Whether the text at [seg:off] equals the constant k (trailing blanks
    ** dropped): its bytes in use (those of the whole room at most; none
    ** without room or bytes) start with k and go on with blanks only.
    */
    Value* equalsConst(uint16_t seg, uint32_t off, const std::string& k);

    /*
    ** Whether text comparison g holds, as the interpreter's cmpText orders
    ** the two texts: = and ^= with a short constant in line, the rest
    ** through a call of cmpText that only reads storage.
    */
    Value* textRel(const Ins& g);

    /*
    ** TINIT in line, as textInit does it: the header cleared, the room and
    ** the bytes' place after the header set, then the bytes blank with the
    ** room as length (g.b 1) or the temporary's mark (its trailing blanks count).
    */
    void textInitV(const Ins& g);

    /*
    ** TMOV in line, as textMove does it: the source's bytes in use (at most
    ** its room; a variable's without its trailing blanks), then as many as
    ** the destination has room for; a variable is blank-padded to its room,
    ** a temporary takes the count as its length. The bytes themselves may be
    ** anywhere (a data vector's row, a text buffer), so their accesses have
    ** no scope.
    */
    void textMoveV(const Ins& g);

    /* One instruction i of fast; ends its block. */
    void instruction(size_t i);

    /* True for the instructions a run made without tests may hold: numbers into the slot's own storage. */
    std::vector<uint8_t> ownSeg; /* by segment: the frame or a storage chunk */
    static bool speculable(uint16_t op);
    /* Whether instruction k's result has the not-finite test. */
    bool testsResult(size_t k) const;
    /*
    ** The end of the run of instructions from s that can be made without
    ** tests: no jump lands inside it, each writes a number into the slot's
    ** own storage, and no place it reads or writes overlaps a place it
    ** wrote before other than as the same place (an element read counts
    ** every element of its array). *tests: the results tested in it.
    */
    size_t runEnd(size_t s, int32_t* tests);
    /* Instructions [s, e) as a run made first without tests, then with them when one would act. */
    void speculated(size_t s, size_t e);

    /* The sum of vs (finite numbers give a finite sum or one too large; one not finite, one not finite). */
    Value* sumOf(std::vector<Value*> vs);
    /* The results of sp whose test the loop's sum takes now, added into it. */
    void accumulate(const Spec& sp);
    /* The loop's sum with the values of the places that keep theirs (region->kept); round: at a jump
    ** back, also those of region->round. */
    Value* sumSoFar(bool round);
    /* Whether instruction m's result, when tested, is not finite when operand [seg:off] is not. */
    bool carries(size_t m, uint16_t seg, uint32_t off) const;
    /*
    ** By instruction of loop [s, e) (watch: its jumps back that test the sum):
    ** kCarried for a result whose test is put off when every way on from it
    ** reaches a tested result that carries it before the loop's end and before
    ** its place is written again (its place in *round when a way goes round
    ** through a watched jump); kKept for the results of a place every write of
    ** which in the loop is a tested result carrying the place's own value (a
    ** sum: not finite from the first value that is not), its place in *kept.
    */
    std::vector<uint8_t> coverage(size_t s, size_t e, const std::vector<uint8_t>& watch, std::vector<uint64_t>* kept,
                                  std::vector<uint64_t>* round);
    /* A stack slot of type t made in the function's entry, where it becomes a register. */
    llvm::AllocaInst* entrySlot(llvm::Type* t);

    /* Instructions a loop made without tests may hold: numbers into registers, reads of elements, jumps. */
    static bool regionOp(const Ins& g);
    /* The register a place is kept in, null where storage holds it. */
    llvm::AllocaInst* regOf(uint16_t seg, uint32_t off);
    /*
    ** Whether instructions [s, e) (a loop: the jump back to s at e - 1) can
    ** be made as a loop without tests: each of regionOp, writing only
    ** places kept in registers, every jump landing in [s, e], none from
    ** outside landing in (s, e), and at least two results tested in it.
    */
    bool regionFits(size_t s, size_t e);
    /* Whether instruction k of [s, e) writes the 8 bytes at [seg:off] (or bytes of them). */
    bool writesPlace(size_t k, uint16_t seg, uint32_t off) const;
    /*
    ** The jumps back of [s, e) that must also test the sum: all but a DO
    ** loop's step whose counter only it writes in [s, e) and whose end and
    ** step [s, e) does not write, which goes round exactly as often in both
    ** forms; a loop that ends by itself tests nothing.
    */
    std::vector<uint8_t> watched(size_t s, size_t e);
    /*
    ** The places of loop [s, e) taken for numbers in its form without tests:
    ** each written, before it is read, by the instructions every pass
    ** starts with (up to the first jump or place a jump lands on), and
    ** written in the loop only by instructions whose result has its test
    ** put off (so that the sum is not finite when one of its values is not).
    */
    std::vector<uint64_t> numbersOf(size_t s, size_t e);
    /* Instructions [s, e) of a loop made without tests: a run as a run, its put-off tests into the sum. */
    void regionRun(size_t s, size_t e);
    /* Entries of a loop that take its checked form at once after its first form has given way. */
    static constexpr uint8_t kCheckedRuns = 8;
    /* Instructions [s, e), a loop, made first without tests, then checked from its entry values when one would act. */
    void regioned(size_t s, size_t e);
    /* By instruction: the end of the loop starting there that is made without tests first (0: none). */
    std::vector<size_t> regionEnd;
    void planRegions();

    /* The function named name; false when the unit holds what it cannot translate. */
    bool build(const std::string& name);
};

}  // namespace dvx::jitir
