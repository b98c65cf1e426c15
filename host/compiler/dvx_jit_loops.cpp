/*
** Runs and loops of a unit's native code made first without the tests of
** their results (see UnitIR in dvx_jit_unit.h): a straight run whose values
** are stored only when all its results are finite, and a loop that writes
** only registers, made again as checked code from its entry values when
** the sum of its results is not finite.
*/
#include "dvx_jit_unit.h"

namespace dvx::jitir {

bool UnitIR::speculable(uint16_t op) {
    switch (op) {
        case OP_NOP:
        case OP_MOV:
        case OP_ADD:
        case OP_SUB:
        case OP_MUL:
        case OP_DIV:
        case OP_POW:
        case OP_NEG:
        case OP_NOT:
        case OP_AND:
        case OP_OR:
        case OP_EQ:
        case OP_NE:
        case OP_LT:
        case OP_LE:
        case OP_GT:
        case OP_GE:
        case OP_MATH1:
        case OP_MATH2:
        case OP_AGET: return true;
        default: return false;
    }
}

bool UnitIR::testsResult(size_t k) const {
    const Ins& g = u.fast[k];
    if (g.op >= OP_ADD && g.op <= OP_DIV) return !facts.exact[k];
    return g.op == OP_MATH1 && (g.x == M_EXP || g.x == M_ABS || g.x == M_INT || g.x == M_FLOOR || g.x == M_CEIL);
}

size_t UnitIR::runEnd(size_t s, int32_t* tests) {
    std::vector<Spec::Put> wrote;
    *tests = 0;
    auto clash = [&](uint16_t seg, uint32_t off) {
        if (seg == SEG_CONST) return false;
        for (const Spec::Put& w : wrote)
            if (w.seg == seg && w.off != off && w.off < uint64_t(off) + 8 && uint64_t(w.off) + 8 > off) return true;
        return false;
    };
    size_t k = s;
    bool wroteVariable = false; /* a place other than a temporary written in the run so far */
    for (; k < u.fast.size(); ++k) {
        const Ins& g = u.fast[k];
        if (!speculable(g.op) || (k > s && joins[k]) || g.sa >= ownSeg.size() || !ownSeg[g.sa]) break;
        if (g.op == OP_NOP) continue;
        /* a call keeps the values in registers across it only by saving them: the run stops before it;
        ** but exp, the discounting's own call, when the run has written only temporaries before it
        ** (an expression's steps, which it would save anyway), goes on in the run, where it loses its
        ** tests of the argument and of the result */
        bool calls = g.op == OP_POW || g.op == OP_MATH2 ||
                     (g.op == OP_MATH1 && g.x != M_ABS && g.x != M_INT && g.x != M_FLOOR && g.x != M_CEIL &&
                      (g.x != M_EXP || wroteVariable));
        if (calls && k > s) break;
        wroteVariable = wroteVariable || g.sa != SEG_FRAME || g.a < u.tempBase;
        bool readsC = !(g.op == OP_MOV || g.op == OP_NEG || g.op == OP_NOT || g.op == OP_MATH1 || g.op == OP_AGET);
        if (clash(g.sa, g.a) || clash(g.sb, g.b) || (readsC && clash(g.sc, g.c))) break;
        if (g.op == OP_AGET) {
            bool held = false;
            for (const Spec::Put& w : wrote) held = held || arrayHolds(c, g.x, w.seg, w.off);
            if (held) break;
        }
        bool again = false;
        for (const Spec::Put& w : wrote) again = again || (w.seg == g.sa && w.off == g.a);
        if (!again) wrote.push_back({g.sa, g.a, nullptr, nullptr});
        if (testsResult(k)) ++*tests;
    }
    return k;
}

void UnitIR::speculated(size_t s, size_t e) {
    addKey(&s, sizeof s);
    addKey(&e, sizeof e);
    std::vector<BasicBlock*> saved(at.begin() + std::ptrdiff_t(s), at.begin() + std::ptrdiff_t(e) + 1);
    BasicBlock* check = BasicBlock::Create(cx, "", fn);
    BasicBlock* commit = BasicBlock::Create(cx, "", fn);
    BasicBlock* checked = BasicBlock::Create(cx, "", fn);
    Spec sp;
    sp.bail = checked;
    spec = &sp;
    for (size_t k = s + 1; k < e; ++k) at[k] = BasicBlock::Create(cx, "", fn);
    at[e] = check;
    for (size_t k = s; k < e && ok; ++k) instruction(k);
    spec = nullptr;
    /* the sum of finite numbers is finite or too large; one not finite makes it not finite */
    b.SetInsertPoint(check);
    std::vector<Value*> sum = sp.open;
    while (sum.size() > 1) {
        std::vector<Value*> half;
        for (size_t k = 0; k + 1 < sum.size(); k += 2) half.push_back(b.CreateFAdd(sum[k], sum[k + 1]));
        if (sum.size() % 2 != 0) half.push_back(sum.back());
        sum.swap(half);
    }
    Value* allFinite = sum.empty() ? static_cast<Value*>(b.getTrue()) : finiteV(sum[0]);
    llvm::MDBuilder md(cx);
    b.CreateCondBr(allFinite, commit, checked, md.createBranchWeights(1000, 1));
    b.SetInsertPoint(commit);
    for (const Spec::Put& w : sp.puts) setNum(w.seg, w.off, w.v, w.whole);
    b.CreateBr(saved.back());
    /* the checked run */
    at[s] = checked;
    for (size_t k = s + 1; k < e; ++k) at[k] = BasicBlock::Create(cx, "", fn);
    at[e] = saved.back();
    for (size_t k = s; k < e && ok; ++k) instruction(k);
    /* no jump lands inside the run: its first blocks go, the checked run's stand for it */
    for (size_t k = s + 1; k < e; ++k) saved[k - s]->eraseFromParent();
    at[s] = saved.front();
}

Value* UnitIR::sumOf(std::vector<Value*> vs) {
    while (vs.size() > 1) {
        std::vector<Value*> half;
        for (size_t k = 0; k + 1 < vs.size(); k += 2) half.push_back(b.CreateFAdd(vs[k], vs[k + 1]));
        if (vs.size() % 2 != 0) half.push_back(vs.back());
        vs.swap(half);
    }
    return vs.empty() ? nullptr : vs[0];
}

void UnitIR::accumulate(const Spec& sp) {
    std::vector<Value*> due;
    for (size_t k = 0; k < sp.open.size(); ++k)
        if (region->covered[sp.from[k]] == 0) due.push_back(sp.open[k]);
    if (Value* sum = sumOf(due)) b.CreateStore(b.CreateFAdd(b.CreateLoad(f64(), region->acc), sum), region->acc);
}

Value* UnitIR::sumSoFar(bool round) {
    Value* sum = b.CreateLoad(f64(), region->acc);
    auto add = [&](const std::vector<uint64_t>& places) {
        for (uint64_t w : places) sum = b.CreateFAdd(sum, b.CreateLoad(f64(), regOf(uint16_t(w >> 32), uint32_t(w))));
    };
    add(region->kept);
    if (round) add(region->round);
    return sum;
}

bool UnitIR::carries(size_t m, uint16_t seg, uint32_t off) const {
    const Ins& g = u.fast[m];
    const bool b = g.sb == seg && g.b == off, c = g.sc == seg && g.c == off;
    switch (g.op) {
        case OP_ADD:
        case OP_SUB:
        case OP_MUL: return !facts.exact[m] && (b || c);
        case OP_DIV: return !facts.exact[m] && b; /* x / y is finite for an infinite y */
        case OP_NEG: return b;                    /* its result's test is put off in the loop too */
        default: return false;
    }
}

std::vector<uint8_t> UnitIR::coverage(size_t s, size_t e, const std::vector<uint8_t>& watch,
                                      std::vector<uint64_t>* kept, std::vector<uint64_t>* round) {
    std::vector<uint8_t> out(u.fast.size(), 0);
    auto marked = [&](size_t k) { return testsResult(k) || u.fast[k].op == OP_NEG; };
    auto add = [](std::vector<uint64_t>* v, uint64_t w) {
        if (std::find(v->begin(), v->end(), w) == v->end()) v->push_back(w);
    };
    /* a place written only by tested results that carry its own value keeps a value not finite */
    for (size_t k = s; k < e; ++k) {
        const Ins& g = u.fast[k];
        if (!writesFirst(g.op) || !marked(k) || g.op == OP_NEG || !carries(k, g.sa, g.a)) continue;
        bool sum = true;
        for (size_t m = s; m < e && sum; ++m)
            if (writesPlace(m, g.sa, g.a))
                sum = u.fast[m].sa == g.sa && u.fast[m].a == g.a && marked(m) && u.fast[m].op != OP_NEG &&
                      carries(m, g.sa, g.a);
        if (!sum) continue;
        add(kept, placeKey(g.sa, g.a));
        for (size_t m = s; m < e; ++m)
            if (writesPlace(m, g.sa, g.a)) out[m] = kKept;
    }
    /*
    ** Every way on from each other result: what it reaches before a tested
    ** result that carries it (each instruction met once). Leaving the loop or
    ** a write of the place first leaves the result to the sum; a way that
    ** goes round for ever goes through a jump back that tests the sum, which
    ** then tests the place's value too.
    */
    constexpr size_t kBudget = 200000; /* steps over the whole loop, so that compiling stays bounded */
    size_t steps = 0;
    std::vector<uint8_t> seen(e - s, 0);
    std::vector<size_t> todo;
    for (size_t k = s; k < e && steps < kBudget; ++k) {
        const Ins& g = u.fast[k];
        if (out[k] != 0 || !writesFirst(g.op) || !marked(k)) continue;
        std::fill(seen.begin(), seen.end(), 0);
        todo.assign(1, k + 1);
        bool all = true, roundAbout = false;
        while (all && !todo.empty()) {
            const size_t q = todo.back();
            todo.pop_back();
            if (q >= e || ++steps >= kBudget) {
                all = false; /* leaves the loop untested */
                break;
            }
            if (seen[q - s] != 0) continue;
            seen[q - s] = 1;
            const Ins& h = u.fast[q];
            if (marked(q) && carries(q, g.sa, g.a)) continue; /* carried on this way */
            if (writesPlace(q, g.sa, g.a)) {
                all = false;
                break;
            }
            if (isJump(h.op)) {
                if (h.x < s || h.x > e) {
                    all = false;
                    break;
                }
                roundAbout = roundAbout || (h.x <= q && watch[q] != 0);
                todo.push_back(h.x);
                if (h.op == OP_JMP) continue;
            }
            todo.push_back(q + 1);
        }
        if (!all) continue;
        out[k] = kCarried;
        if (roundAbout) add(round, placeKey(g.sa, g.a));
    }
    return out;
}

llvm::AllocaInst* UnitIR::entrySlot(llvm::Type* t) {
    llvm::BasicBlock& entry = fn->getEntryBlock();
    llvm::IRBuilder<> eb(&entry, entry.begin());
    return eb.CreateAlloca(t);
}

bool UnitIR::regionOp(const Ins& g) {
    switch (g.op) {
        case OP_NOP:
        case OP_MOV:
        case OP_ADD:
        case OP_SUB:
        case OP_MUL:
        case OP_DIV:
        case OP_NEG:
        case OP_NOT:
        case OP_AND:
        case OP_OR:
        case OP_EQ:
        case OP_NE:
        case OP_LT:
        case OP_LE:
        case OP_GT:
        case OP_GE:
        case OP_AGET:
        case OP_DOTEST:
        case OP_DOSTEP: return true;
        case OP_MATH1: return g.x == M_EXP || g.x == M_ABS || g.x == M_INT || g.x == M_FLOOR || g.x == M_CEIL;
        default: return isJump(g.op);
    }
}

llvm::AllocaInst* UnitIR::regOf(uint16_t seg, uint32_t off) {
    if (llvm::AllocaInst* r = tempReg(seg, off)) return r;
    return varReg(seg, off);
}

bool UnitIR::regionFits(size_t s, size_t e) {
    const size_t n = u.fast.size();
    int32_t tests = 0;
    for (size_t k = s; k < e; ++k) {
        const Ins& g = u.fast[k];
        if (!regionOp(g)) return false;
        if (writesFirst(g.op) && regOf(g.sa, g.a) == nullptr) return false;
        if (isJump(g.op) && (g.x < s || g.x > e)) return false;
        if (testsResult(k)) ++tests;
    }
    for (size_t k = 0; k < n; ++k)
        if ((k < s || k >= e) && isJump(u.fast[k].op) && u.fast[k].x > s && u.fast[k].x < e) return false;
    return tests >= 2;
}

bool UnitIR::writesPlace(size_t k, uint16_t seg, uint32_t off) const {
    const Ins& g = u.fast[k];
    return writesFirst(g.op) && g.sa == seg && g.a < uint64_t(off) + 8 && uint64_t(g.a) + 8 > off;
}

std::vector<uint8_t> UnitIR::watched(size_t s, size_t e) {
    std::vector<uint8_t> w(u.fast.size(), 0);
    for (size_t i = s; i < e; ++i) {
        const Ins& g = u.fast[i];
        if (!isJump(g.op) || g.x > i || facts.quiet[g.x]) continue;
        bool counted = g.op == OP_DOSTEP;
        for (size_t k = s; k < e && counted; ++k) {
            if (k != i && writesPlace(k, g.sa, g.a)) counted = false;
            if (g.sb != SEG_CONST && writesPlace(k, g.sb, g.b)) counted = false;
            if (g.sc != SEG_CONST && writesPlace(k, g.sc, g.c)) counted = false;
        }
        w[i] = counted ? 0 : 1;
    }
    return w;
}

std::vector<uint64_t> UnitIR::numbersOf(size_t s, size_t e) {
    std::vector<uint64_t> first, out;
    std::vector<uint64_t> read;
    for (size_t k = s; k < e && !isJump(u.fast[k].op) && (k == s || !joins[k]); ++k) {
        const Ins& g = u.fast[k];
        read.push_back(placeKey(g.sb, g.b));
        read.push_back(placeKey(g.sc, g.c));
        const uint64_t w = placeKey(g.sa, g.a);
        if (writesFirst(g.op) && std::find(read.begin(), read.end(), w) == read.end()) first.push_back(w);
        read.push_back(w); /* written: a later read sees this pass's value */
    }
    for (uint64_t w : first) {
        const uint16_t seg = uint16_t(w >> 32);
        const uint32_t off = uint32_t(w);
        bool tested = true;
        for (size_t k = s; k < e && tested; ++k)
            if (writesPlace(k, seg, off))
                tested = u.fast[k].sa == seg && u.fast[k].a == off && (testsResult(k) || u.fast[k].op == OP_NEG);
        if (tested && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
    }
    return out;
}

void UnitIR::regionRun(size_t s, size_t e) {
    BasicBlock* after = at[e];
    BasicBlock* flush = BasicBlock::Create(cx, "", fn);
    Spec sp;
    sp.bail = region->bail;
    spec = &sp;
    at[e] = flush;
    for (size_t k = s; k < e && ok; ++k) instruction(k);
    spec = nullptr;
    b.SetInsertPoint(flush);
    accumulate(sp);
    for (const Spec::Put& w : sp.puts) setNum(w.seg, w.off, w.v, w.whole);
    b.CreateBr(after);
    at[e] = after;
}

void UnitIR::regioned(size_t s, size_t e) {
    char tagR = 'R';
    addKey(&tagR, 1);
    addKey(&s, sizeof s);
    addKey(&e, sizeof e);
    Region rg;
    rg.watch = watched(s, e);
    addKey(rg.watch.data() + s, e - s);
    rg.numbers = numbersOf(s, e);
    for (uint64_t k : rg.numbers) addKey(&k, sizeof k);
    rg.covered = coverage(s, e, rg.watch, &rg.kept, &rg.round);
    addKey(rg.covered.data() + s, e - s);
    std::vector<BasicBlock*> saved(at.begin() + std::ptrdiff_t(s), at.begin() + std::ptrdiff_t(e) + 1);
    /* the registers it writes, each with a copy of its value on entry */
    struct Keep {
        llvm::AllocaInst* r;
        llvm::AllocaInst* copy;
        llvm::Type* t;
    };
    std::vector<Keep> keep;
    auto kept = [&](llvm::AllocaInst* r, llvm::Type* t) {
        for (const Keep& k : keep)
            if (k.r == r) return;
        keep.push_back({r, entrySlot(t), t});
    };
    for (size_t k = s; k < e; ++k) {
        const Ins& g = u.fast[k];
        if (!writesFirst(g.op)) continue;
        kept(regOf(g.sa, g.a), f64());
        if (int32_t w = wholeSlot(g.sa, g.a); w >= 0) kept(wholeRegs[size_t(w)], i64());
    }
    rg.acc = entrySlot(f64());
    BasicBlock* fast = BasicBlock::Create(cx, "", fn);
    BasicBlock* checked = BasicBlock::Create(cx, "", fn);
    BasicBlock* end = BasicBlock::Create(cx, "", fn);
    rg.bail = BasicBlock::Create(cx, "", fn);
    /*
    ** After the first form has had to give way, the next kCheckedRuns
    ** entries (of any slot: the count is the code's own) take the checked
    ** form at once: a loop whose values keep coming out missing is not
    ** made twice each time. Either form gives the same bits, so which one
    ** a run takes changes nothing but its time.
    */
    auto* count = new llvm::GlobalVariable(*mod, b.getInt8Ty(), false, llvm::GlobalValue::PrivateLinkage, b.getInt8(0));
    auto atomic = [&](auto* in) {
        in->setAtomic(llvm::AtomicOrdering::Monotonic);
        in->setAlignment(llvm::Align(1));
        tagGroup(in, stopGroup);
    };
    llvm::MDBuilder md(cx);
    BasicBlock* tries = BasicBlock::Create(cx, "", fn);
    BasicBlock* skips = BasicBlock::Create(cx, "", fn);
    b.SetInsertPoint(saved.front());
    llvm::LoadInst* left = b.CreateLoad(b.getInt8Ty(), count);
    atomic(left);
    b.CreateCondBr(b.CreateICmpEQ(left, b.getInt8(0)), tries, skips, md.createBranchWeights(1000, 1));
    b.SetInsertPoint(skips);
    atomic(b.CreateStore(b.CreateSub(left, b.getInt8(1)), count));
    b.CreateBr(checked);
    b.SetInsertPoint(tries);
    b.CreateStore(llvm::ConstantFP::get(f64(), 0.0), rg.acc);
    for (const Keep& k : keep) b.CreateStore(b.CreateLoad(k.t, k.r), k.copy);
    b.CreateBr(fast);
    b.SetInsertPoint(rg.bail);
    atomic(b.CreateStore(b.getInt8(kCheckedRuns), count));
    for (const Keep& k : keep) b.CreateStore(b.CreateLoad(k.t, k.copy), k.r);
    b.CreateBr(checked);
    /* the form without tests */
    at[s] = fast;
    for (size_t k = s + 1; k < e; ++k) at[k] = BasicBlock::Create(cx, "", fn);
    at[e] = end;
    region = &rg;
    for (size_t k = s; k < e && ok;) {
        int32_t tests = 0;
        size_t r = std::min(runEnd(k, &tests), e);
        if (r > k) {
            regionRun(k, r);
            k = r;
        } else {
            instruction(k);
            ++k;
        }
    }
    b.SetInsertPoint(end);
    b.CreateCondBr(finiteV(sumSoFar(false)), saved.back(), rg.bail, md.createBranchWeights(1000, 1));
    region = nullptr;
    /* the checked form */
    at[s] = checked;
    for (size_t k = s + 1; k < e; ++k) at[k] = BasicBlock::Create(cx, "", fn);
    at[e] = saved.back();
    for (size_t k = s; k < e && ok;) {
        int32_t tests = 0;
        size_t r = std::min(runEnd(k, &tests), e);
        if (tests >= 2) {
            speculated(k, r);
            k = r;
        } else {
            instruction(k);
            ++k;
        }
    }
    for (size_t k = s + 1; k < e; ++k) saved[k - s]->eraseFromParent();
    at[s] = saved.front();
}

void UnitIR::planRegions() {
    const size_t n = u.fast.size();
    regionEnd.assign(n, 0);
    std::vector<std::pair<size_t, size_t>> cands;
    for (size_t i = 0; i < n; ++i)
        if (isJump(u.fast[i].op) && u.fast[i].x <= i) cands.push_back({u.fast[i].x, i + 1});
    /* the outermost first */
    std::sort(cands.begin(), cands.end(), [](const auto& x, const auto& y) {
        return x.first != y.first ? x.first < y.first : x.second > y.second;
    });
    size_t taken = 0; /* instructions before this are in a loop taken or passed */
    for (const auto& [s, e] : cands) {
        if (s < taken || !regionFits(s, e)) continue;
        regionEnd[s] = e;
        taken = e;
    }
}

}  // namespace dvx::jitir
