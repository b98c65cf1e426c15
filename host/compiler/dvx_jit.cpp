/*
** The native back end of the method compiler: each unit's untraced register
** bytecode, translated into LLVM IR (dvx_jit_unit.cpp), is optimised and
** compiled with LLVM's ORC JIT into one function per unit, or linked from
** the cache folder (dvx_jit_cache.cpp). Called by the compiler object after
** code generation and when an array's layout changes; the interpreter stays
** the reference and runs whatever has no native code.
**
** A large compile is made twice on its thread: first a quick build (a short
** list of passes and the fast code generator, some tens of milliseconds),
** which the units run at once, then the optimised build, which takes their
** place when it is linked. Neither uses fast-math, so every build gives the
** interpreter's bits and a run does not depend on which one it meets.
*/
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <unordered_map>
#include <vector>

#include "llvm/Config/llvm-config.h"
#include "llvm/ExecutionEngine/Orc/CompileUtils.h"
#include "llvm/ExecutionEngine/Orc/ExecutionUtils.h"
#include "llvm/ExecutionEngine/Orc/LLJIT.h"
#include "llvm/ExecutionEngine/Orc/ThreadSafeModule.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Support/TargetSelect.h"
#include "llvm/Target/TargetMachine.h"
#include "llvm/Transforms/Utils/Cloning.h"
#if defined(__SANITIZE_THREAD__)
#include "llvm/Transforms/Instrumentation/ThreadSanitizer.h"
#endif

#include "dvx_jit_ir.h"
#include "qov/sup.h"

namespace dvx {
namespace {

/* -------------------------------------------------------------- The JIT */

/* The process's JIT: one for every compiler object, its compiled units kept by their code. */
struct Jit {
    std::unique_ptr<llvm::orc::LLJIT>    lljit;
    std::unique_ptr<llvm::TargetMachine> tm;       /* the host's, for the optimiser */
    std::unique_ptr<llvm::TargetMachine> codegen;  /* the JIT's own settings, for code kept in the cache */
    std::unique_ptr<llvm::TargetMachine> quick;    /* the fast code generator, for the quick build */
    std::mutex                           mu;       /* one compile at a time */
    std::unordered_map<std::string, NativeFn> cache; /* optimised native code by the unit's code key */
    uint64_t                             serial = 0;
    uint64_t quickSerial = 0; /* names of the quick builds' own */
};

std::string errText(llvm::Error err) { return llvm::toString(std::move(err)); }

/* The JIT, made on first use; null when this machine's target cannot be set up (journaled). */
Jit* theJit(QOVJournal* j) {
    static Jit* jit = [j]() -> Jit* {
        llvm::InitializeNativeTarget();
        llvm::InitializeNativeTargetAsmPrinter();
        auto jtmb = llvm::orc::JITTargetMachineBuilder::detectHost();
        if (!jtmb) {
            journalLine(j, QOV_LVL_WARN, "Native code is off: " + errText(jtmb.takeError()));
            return nullptr;
        }
        jtmb->setCodeGenOptLevel(llvm::CodeGenOptLevel::Default);
        /* the small model: constants and code of a module lie together, read relative to the code */
        jtmb->setCodeModel(llvm::CodeModel::Small);
        auto tm = jtmb->createTargetMachine();
        if (!tm) {
            journalLine(j, QOV_LVL_WARN, "Native code is off: " + errText(tm.takeError()));
            return nullptr;
        }
        /* as the JIT makes its own code: position-independent, which its linker places anywhere */
        llvm::orc::JITTargetMachineBuilder pic = *jtmb;
        pic.setRelocationModel(llvm::Reloc::PIC_);
        auto codegen = pic.createTargetMachine();
        if (!codegen) {
            journalLine(j, QOV_LVL_WARN, "Native code is off: " + errText(codegen.takeError()));
            return nullptr;
        }
        /* the quick build: instruction selection and register allocation at their fastest */
        llvm::orc::JITTargetMachineBuilder fast = pic;
        fast.setCodeGenOptLevel(llvm::CodeGenOptLevel::None);
        auto quick = fast.createTargetMachine();
        if (!quick) {
            journalLine(j, QOV_LVL_WARN, "Native code is off: " + errText(quick.takeError()));
            return nullptr;
        }
        auto lljit = llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(std::move(*jtmb)).create();
        if (!lljit) {
            journalLine(j, QOV_LVL_WARN, "Native code is off: " + errText(lljit.takeError()));
            return nullptr;
        }
        llvm::orc::SymbolMap steps;
        for (const StepSym& st : kSteps)
            steps[(*lljit)->mangleAndIntern(st.name)] = {
                llvm::orc::ExecutorAddr(st.addr), llvm::JITSymbolFlags::Exported | llvm::JITSymbolFlags::Callable};
#if defined(__SANITIZE_THREAD__)
        /* the sanitized code's block moves: GCC's sanitizer library has them as its memory interceptors only */
        const StepSym moves[] = {{"__tsan_memcpy", reinterpret_cast<uint64_t>(&memcpy)},
                                 {"__tsan_memmove", reinterpret_cast<uint64_t>(&memmove)},
                                 {"__tsan_memset", reinterpret_cast<uint64_t>(&memset)}};
        for (const StepSym& st : moves)
            steps[(*lljit)->mangleAndIntern(st.name)] = {
                llvm::orc::ExecutorAddr(st.addr), llvm::JITSymbolFlags::Exported | llvm::JITSymbolFlags::Callable};
#endif
        if (llvm::Error err = (*lljit)->getMainJITDylib().define(llvm::orc::absoluteSymbols(std::move(steps)))) {
            journalLine(j, QOV_LVL_WARN, "Native code is off: " + errText(std::move(err)));
            return nullptr;
        }
        auto* x = new (std::nothrow) Jit;
        if (x == nullptr) return nullptr;
        x->lljit = std::move(*lljit);
        x->tm = std::move(*tm);
        x->codegen = std::move(*codegen);
        x->quick = std::move(*quick);
        return x;
    }();
    return jit;
}

/* The interpreter's step record of each instruction native code leaves to it. */
void slowSteps(Unit* u) {
    u->nativeSlow.assign(u->fast.size(), LIns{});
    for (size_t i = 0; i < u->fast.size(); ++i) {
        const Ins& g = u->fast[i];
        if (!isSlowOp(g.op) || isTextMoveOp(g.op)) continue;
        LIns& l = u->nativeSlow[i];
        l.op = L_SLOW;
        l.sop = g.op;
        l.sa = g.sa;
        l.sb = g.sb;
        l.sc = g.sc;
        l.a = g.a;
        l.b = g.b;
        l.c = g.c;
        l.x = g.x;
        l.org = uint32_t(i);
    }
}

/*
** The revision of the translation into IR (dvx_jit_unit.cpp): counted up
** whenever the code it makes changes, so that no entry of an earlier one is used.
*/
constexpr int32_t kTranslation = 9;

/* Native code of the thread sanitizer's tree calls its run-time library: no other build may use it. */
#if defined(__SANITIZE_THREAD__)
constexpr const char* kSanitized = "; thread sanitizer";
#else
constexpr const char* kSanitized = "";
#endif

/* What the code generator makes its code by: a cache entry made by other settings is not used. */
std::string cacheSettings(const Jit* jit) {
    const llvm::TargetMachine& tm = *jit->codegen;
    return std::string("LLVM ") + LLVM_VERSION_STRING + "; " + tm.getTargetTriple().str() + "; " +
           tm.getTargetCPU().str() + "; " + tm.getTargetFeatureString().str() +
           "; O2, default code generation, small code model, position-independent; translation " +
           std::to_string(kTranslation) + kSanitized;
}

/*
** The quick build's passes: the units' registers out of their stack slots,
** common and redundant values gone, the instructions and branches made
** simple. Without loop passes or inlining it costs a fraction of O2, and
** the method's straight-line arithmetic comes out much as O2 makes it.
*/
constexpr const char* kQuickPasses =
    "function(sroa,early-cse,instcombine,simplifycfg,reassociate,gvn,instcombine,simplifycfg)";

/* O2 on the module, for the host's processor; quick: the quick build's passes instead. */
bool optimise(llvm::Module* m, llvm::TargetMachine* tm, bool quick = false) {
    llvm::LoopAnalysisManager lam;
    llvm::FunctionAnalysisManager fam;
    llvm::CGSCCAnalysisManager cgam;
    llvm::ModuleAnalysisManager mam;
    llvm::PassBuilder pb(tm);
    pb.registerModuleAnalyses(mam);
    pb.registerCGSCCAnalyses(cgam);
    pb.registerFunctionAnalyses(fam);
    pb.registerLoopAnalyses(lam);
    pb.crossRegisterProxies(lam, fam, cgam, mam);
    llvm::ModulePassManager mpm;
    if (!quick) {
        mpm = pb.buildPerModuleDefaultPipeline(llvm::OptimizationLevel::O2);
    } else if (llvm::Error err = pb.parsePassPipeline(mpm, kQuickPasses)) {
        llvm::consumeError(std::move(err));
        return false;
    }
    mpm.run(*m, mam);
#if defined(__SANITIZE_THREAD__)
    /* the thread sanitizer's tree: native code reports its loads, stores and atomics as the host's does */
    for (llvm::Function& f : *m)
        if (!f.isDeclaration()) f.addFnAttr(llvm::Attribute::SanitizeThread);
    llvm::ModulePassManager tsan;
    tsan.addPass(llvm::createModuleToFunctionPassAdaptor(llvm::ThreadSanitizerPass()));
    tsan.run(*m, mam);
#endif
    return true;
}

/*
** A line of the session's debug output (its log and terminal) when the
** session's DEBUG option is set; nothing otherwise, and nothing outside a
** session (a grid node), so that the journals and lines at the default
** level stay the same.
*/
void debugLine(const std::string& text) {
    const char* value = nullptr;
    int64_t len = 0;
    if (xoptcgt("DEBUG", -1, &value, &len) != QOV_OK || value == nullptr || len <= 0) return;
    if (std::string(value, size_t(len)).find_first_not_of(' ') == std::string::npos) return;
    xebug("%s", text.c_str());
}

/* Most instructions of a unit compiled to native code: the compile's cost stays bounded (about
** a second); a longer unit is left to the interpreter. */
constexpr size_t kNativeMaxCode = 2500;

/* IR instructions of a compile from which a quick build comes first: below, the optimised build
** itself takes some tens of milliseconds (a bond's pricing method is about 1,100). */
constexpr size_t kQuickFrom = 2000;

}  // namespace

/*
** A compile that finishes on a thread of its own: the module made from the
** units' code, optimised, turned into object code (kept in the cache folder
** when that is on) and linked, then each unit's cell set. It holds nothing
** of the compiler object but the cells, so that a unit made again (a new
** cell) or a compiler destroyed meanwhile lose nothing but the work.
*/
struct NativeJob {
    struct Piece {
        std::string name; /* the function's symbol */
        std::string key;  /* the unit's code key */
        std::shared_ptr<NativeCell> cell;
    };
    std::unique_ptr<llvm::LLVMContext> cx;
    std::unique_ptr<llvm::Module> mod;
    std::vector<Piece> pieces;
    NativeCache cache;
    std::string settings, key;
    std::string note;   /* a warning for the compile journal, empty: none */
    bool quick = false; /* a quick build first */
    std::thread thread;
    std::mutex mu; /* guards the join */
    std::atomic<bool> joined{false};
    /* set once every piece has the code it runs from then on (quick or optimised), or none will come */
    std::mutex firstMu;
    std::condition_variable firstCv;
    bool first = false;
    void join() {
        std::lock_guard<std::mutex> lock(mu);
        if (!joined && thread.joinable()) thread.join();
        joined = true;
    }
    void setFirst() {
        std::lock_guard<std::mutex> lock(firstMu);
        first = true;
        firstCv.notify_all();
    }
    void waitFirst() {
        std::unique_lock<std::mutex> lock(firstMu);
        firstCv.wait(lock, [this] { return first; });
    }
    bool done() {
        std::lock_guard<std::mutex> lock(firstMu);
        return finished;
    }
    void setDone() {
        std::lock_guard<std::mutex> lock(firstMu);
        first = finished = true;
        firstCv.notify_all();
    }

  private:
    bool finished = false;
};

namespace {

/* The compiles in hand of the process: waited for before it exits and before it forks, so that no
** thread is inside the JIT when its objects go or when a child starts without that thread. */
struct JobList {
    std::mutex mu;
    std::vector<std::shared_ptr<NativeJob>> jobs;
};
JobList& jobList() {
    static JobList* list = new JobList; /* never destroyed: threads may still reach it at exit */
    return *list;
}
void waitAllJobs() {
    std::vector<std::shared_ptr<NativeJob>> all;
    {
        std::lock_guard<std::mutex> lock(jobList().mu);
        all.swap(jobList().jobs);
    }
    for (const auto& j : all) j->join();
}
void keepJob(const std::shared_ptr<NativeJob>& job) {
    static const bool hooked = [] {
        std::atexit(waitAllJobs);
        pthread_atfork(waitAllJobs, nullptr, nullptr);
        return true;
    }();
    (void)hooked;
    std::lock_guard<std::mutex> lock(jobList().mu);
    /* the finished ones go: their threads are joined by whoever waits for them, or here */
    auto& v = jobList().jobs;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [](const std::shared_ptr<NativeJob>& j) { return j.use_count() == 1 && j->joined; }),
            v.end());
    v.push_back(job);
}

/* Each linked piece's code found by its name, kept by its code key and given to its cell; a piece not
** found leaves its cell empty (the interpreter runs it) and its reason in note. Under the JIT's lock. */
void linkPieces(Jit* jit, const std::vector<NativeJob::Piece>& pieces, std::string* note) {
    for (const NativeJob::Piece& p : pieces) {
        auto sym = jit->lljit->lookup(p.name);
        if (!sym) {
            *note = "Native code could not be made: " + errText(sym.takeError());
            continue;
        }
        NativeFn f = sym->toPtr<NativeFn>();
        jit->cache.emplace(p.key, f);
        p.cell->fn.store(f, std::memory_order_release);
    }
}

/*
** The quick build of the job's module: a copy of it through the quick
** passes and the fast code generator, linked under names of its own, each
** piece's cell set to it until the optimised code replaces it. Nothing is
** set when it cannot be made (the note says so): the units then stay with
** the interpreter until the optimised build. Under the JIT's lock.
*/
void quickBuild(Jit* jit, NativeJob* job) {
    std::unique_ptr<llvm::Module> m = llvm::CloneModule(*job->mod);
    const std::string tag = ".q" + std::to_string(++jit->quickSerial);
    m->setModuleIdentifier(job->mod->getModuleIdentifier() + tag);
    std::vector<std::string> names;
    for (const NativeJob::Piece& p : job->pieces) {
        llvm::Function* f = m->getFunction(p.name);
        if (f == nullptr) return;
        f->setName(p.name + tag);
        names.push_back(f->getName().str());
    }
    if (!optimise(m.get(), jit->tm.get(), true)) {
        job->note = "Quick native code could not be made: its passes were refused.";
        return;
    }
    auto made = llvm::orc::SimpleCompiler(*jit->quick)(*m);
    if (!made) {
        job->note = "Quick native code could not be made: " + errText(made.takeError());
        return;
    }
    if (llvm::Error err = jit->lljit->addObjectFile(std::move(*made))) {
        job->note = "Quick native code could not be made: " + errText(std::move(err));
        return;
    }
    std::vector<NativeFn> fns;
    for (const std::string& name : names) {
        auto sym = jit->lljit->lookup(name);
        if (!sym) {
            job->note = "Quick native code could not be made: " + errText(sym.takeError());
            return;
        }
        fns.push_back(sym->toPtr<NativeFn>());
    }
    for (size_t k = 0; k < fns.size(); ++k) job->pieces[k].cell->fn.store(fns[k], std::memory_order_release);
    job->setFirst();
}

/* The object code of the job's module, linked into the JIT; its units' cells set. Under the JIT's lock. */
void buildJob(Jit* jit, NativeJob* job) {
    std::lock_guard<std::mutex> lock(jit->mu);
    /* another compile of the same code may have finished meanwhile */
    bool all = true;
    for (const NativeJob::Piece& p : job->pieces) all = all && jit->cache.count(p.key) != 0;
    if (all) {
        for (const NativeJob::Piece& p : job->pieces) p.cell->fn.store(jit->cache[p.key], std::memory_order_release);
        return;
    }
    if (job->quick) quickBuild(jit, job);
    optimise(job->mod.get(), jit->tm.get());
    llvm::Error err = llvm::Error::success();
    if (!job->cache.on) {
        err = jit->lljit->addIRModule(llvm::orc::ThreadSafeModule(std::move(job->mod), std::move(job->cx)));
    } else {
        auto made = llvm::orc::SimpleCompiler(*jit->codegen)(*job->mod);
        if (!made) {
            job->note = "Native code could not be made: " + errText(made.takeError());
            return;
        }
        std::string object((*made)->getBufferStart(), (*made)->getBufferSize());
        nativeCacheWrite(job->cache, job->settings, job->key, object);
        err = jit->lljit->addObjectFile(llvm::MemoryBuffer::getMemBufferCopy(object, "dvx_" + job->cache.name));
    }
    if (err) {
        job->note = "Native code could not be made: " + errText(std::move(err));
        return;
    }
    linkPieces(jit, job->pieces, &job->note);
}

/* The job's thread: its builds, then its end made known (also when no code came). */
void finishJob(Jit* jit, NativeJob* job) {
    buildJob(jit, job);
    job->setDone();
}

}  // namespace

void nativeWait(Compiler* c) {
    /* held through the waits: a second thread asking meanwhile waits for the same compiles, its answer then final */
    std::lock_guard<std::mutex> lock(c->nativeMu);
    std::vector<std::shared_ptr<NativeJob>> left;
    for (const auto& j : c->nativeJobs) {
        j->waitFirst();
        if (!j->done()) {
            left.push_back(j); /* its optimised build still in hand */
            continue;
        }
        j->join();
        if (!j->note.empty()) journalLine(c->cjournal, QOV_LVL_WARN, j->note);
    }
    c->nativeJobs.swap(left);
}

void nativeFinish(Compiler* c) {
    std::lock_guard<std::mutex> lock(c->nativeMu);
    for (const auto& j : c->nativeJobs) {
        j->join();
        if (!j->note.empty()) journalLine(c->cjournal, QOV_LVL_WARN, j->note);
    }
    c->nativeJobs.clear();
}

void nativeCompile(Compiler* c) {
    if (!c->jit) return;
    std::vector<size_t> todo;
    for (size_t i = 0; i < c->units.size(); ++i) {
        Unit& u = c->units[i];
        if (u.nativeTried || u.fast.empty()) continue;
        u.nativeTried = true;  /* once per run form: a unit refused stays with the interpreter */
        if (u.fast.size() > kNativeMaxCode) {
            journalLine(c->cjournal, QOV_LVL_NOTE,
                        "The interpreter runs " + u.label + ": its " + std::to_string(u.fast.size()) +
                            " instructions are more than native code is made for (" +
                            std::to_string(kNativeMaxCode) + ").");
            continue;
        }
        todo.push_back(i);
    }
    if (todo.empty()) return;
    Jit* jit = theJit(c->cjournal);
    if (jit == nullptr) return;
    std::unique_lock<std::mutex> lock(jit->mu);
    auto cx = std::make_unique<llvm::LLVMContext>();
    std::string modName = "dvx" + std::to_string(++jit->serial);
    auto mod = std::make_unique<llvm::Module>(modName, *cx);
    mod->setDataLayout(jit->tm->createDataLayout());
    mod->setTargetTriple(jit->tm->getTargetTriple().str());
    struct Pending {
        size_t unit;
        std::string name;
        std::string key;
        llvm::Function* fn;
    };
    std::vector<Pending> pending;
    for (size_t k = 0; k < todo.size(); ++k) {
        Unit& u = c->units[todo[k]];
        slowSteps(&u);
        std::string name = modName + "_" + std::to_string(k);
        llvm::Function* fn = nullptr;
        std::string unitKey;
        bool built = buildUnitIR(c, u, *cx, mod.get(), name, &fn, &unitKey);
        auto hit = built ? jit->cache.find(unitKey) : jit->cache.end();
        if (!built || hit != jit->cache.end()) {
            if (hit != jit->cache.end())
                u.native->fn.store(hit->second, std::memory_order_release); /* compiled before */
            fn->eraseFromParent();
            continue;
        }
        pending.push_back({todo[k], name, std::move(unitKey), fn});
    }
    if (pending.empty()) return;
    NativeCache cache = nativeCacheOpen(c);
    std::string settings, key, object;
    bool kept = false;
    if (cache.on) {
        settings = cacheSettings(jit);
        for (const Pending& p : pending) key += std::to_string(p.key.size()) + ":" + p.key;
        cache.name = nativeCacheName(settings, key);
        /* the entry's object code depends on nothing of this process: not on its count of compiles either */
        mod->setModuleIdentifier("dvx_" + cache.name);
        mod->setSourceFileName("dvx_" + cache.name);
        /* names of the entry's own, so that its object code links as it was made */
        for (size_t k = 0; k < pending.size(); ++k) {
            pending[k].name = "dvx_" + cache.name + "_" + std::to_string(k);
            pending[k].fn->setName(pending[k].name);
        }
        kept = nativeCacheRead(c, cache, settings, key, &object);
    }
    if (!kept) {
        if (llvm::verifyModule(*mod, nullptr)) {
            journalLine(c->cjournal, QOV_LVL_WARN, "Native code could not be made; the interpreter runs the program.");
            return;
        }
        /* the interpreter runs the units until their native code is made on a thread of its own */
        auto job = std::make_shared<NativeJob>();
        job->cx = std::move(cx);
        job->mod = std::move(mod);
        for (const Pending& p : pending) job->pieces.push_back({p.name, p.key, c->units[p.unit].native});
        job->cache = cache;
        job->settings = std::move(settings);
        job->key = std::move(key);
        size_t size = 0;
        for (const llvm::Function& f : *job->mod) size += f.getInstructionCount();
        job->quick = size >= kQuickFrom;
        lock.unlock();
        job->thread = std::thread(finishJob, jit, job.get());
        keepJob(job);
        std::lock_guard<std::mutex> jobs(c->nativeMu);
        c->nativeJobs.push_back(std::move(job));
        return;
    }
    /* code kept by an earlier run: linked at once */
    llvm::Error err = jit->lljit->addObjectFile(llvm::MemoryBuffer::getMemBufferCopy(object, "dvx_" + cache.name));
    if (err) {
        journalLine(c->cjournal, QOV_LVL_WARN, "Native code could not be made: " + errText(std::move(err)));
        return;
    }
    const std::string hit = "Native code of " + std::to_string(pending.size()) + " unit" +
                            (pending.size() == 1 ? "" : "s") + " read from the cache entry " + cache.name + ".";
    if (cache.logHits) journalLine(c->cjournal, QOV_LVL_TRACE, hit);
    debugLine(hit);
    std::vector<NativeJob::Piece> pieces;
    for (const Pending& p : pending) pieces.push_back({p.name, p.key, c->units[p.unit].native});
    std::string note;
    linkPieces(jit, pieces, &note);
    if (!note.empty()) journalLine(c->cjournal, QOV_LVL_WARN, note);
}

}  // namespace dvx
