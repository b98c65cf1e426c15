/*
** Tests of the computed columns and the compute program on a node with
** the real loader, runtime and compiler: the table's changes and their
** roll-back, the wrapped methods as the compiler receives them, the row
** layouts, and rows evaluated from class values, benchmark texts and
** added scenarios.
*/
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "grid/distribution/qovbench.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "methods/rskqscen.h"

namespace {

using pricingsetup::var;

constexpr uint64_t kMissing = 0xFFFFFE0000000000ull;

NameInfo column(const char* name, bool numeric, int32_t length = 8) {
    NameInfo d{};
    memcpy(d.name, name, strnlen(name, 32));
    d.kind = numeric ? 1 : 0;
    d.attr[0] = length;
    return d;
}

/* A node with the loader and the pricing store imported; its compute executor ends first. */
struct GcNode : pricingsetup::Captain {
    explicit GcNode(int32_t threads = 1, const std::vector<ostrelt::StoreMethod>& computed = {}) : Captain(threads) {
        EXPECT_EQ(GenLoadQovrskUtil(&ns), QOV_OK);
        image = qovt::storeImage(k.h, ostrelt::environmentStore(k.h, {ostrelt::instType("BOND", "")}, {}, computed));
        EXPECT_EQ(rsku_importMetadataFromMemory(&c, reinterpret_cast<const char*>(image.data()),
                                                static_cast<int32_t>(image.size()), 0),
                  QOV_OK);
    }
    ~GcNode() { ComputedColumnsRelease(&ns); }
    QovStatus add(const char* name, bool numeric, const char* body, int32_t length = 8, uint8_t flag = 0,
                  int32_t validate = 0) {
        const NameInfo d = column(name, numeric, length);
        const ComputedSource s{static_cast<int32_t>(strlen(body)), const_cast<char*>(body)};
        return AddOrValidateComputedColumn(&ns, &s, &d, flag, validate);
    }
    ComputedColumns* t() { return ns.computed; }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (int32_t i = 0; t() != nullptr && i < t()->count; ++i) out.emplace_back(t()->desc[i].name);
        return out;
    }
    /* Column i's number in a result row. */
    double number(const std::vector<uint8_t>& out, int32_t i) {
        double v;
        memcpy(&v, out.data() + t()->rowOffsets[i], 8);
        return v;
    }
    std::vector<uint8_t> row() {
        /* as the query code does per row: the program first, rebuilt when a change dropped it */
        EXPECT_EQ(GenerateComputeProgram(&ns), QOV_OK);
        std::vector<uint8_t> out(static_cast<size_t>(t()->rowLength), 0);
        EXPECT_EQ(ComputeColumns(&ns, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, out.data()), QOV_OK);
        return out;
    }
};

TEST(ComputedColumnTable, NamesAreCheckedCaseBlindAndEveryFailedChangeLeavesTheTableAsItWas) {
    GcNode n;
    ASSERT_EQ(n.add("C1", true, "C1 = 1"), QOV_OK);
    ASSERT_NE(n.t()->executor, nullptr);
    const struct {
        const char* name;
        const char* body;
        int32_t validate;
        QovStatus expect;
    } cases[] = {
        {"c1", "c1 = 2", 0, 2},                                        /* the same name in other case */
        {"C2", "C2 = 1; endmethod; method X kind=computed; X = 2", 0, 0x803FC009u},
        {"C2", "C2 = ", 0, 0x803FC009u},                               /* does not parse */
        {"a b", "x = 1", 0, 0x803FC009u},                              /* not a name */
        {"x;y", "x = 1", 0, 0x803FC009u},
        {"C2", "C2 = 5", 1, QOV_OK},                                   /* validated only */
        {"C1", "C1 = ", 1, 0x803FC009u},                               /* an added column checked anew */
        {"C1", "C1 = 9", 1, QOV_OK},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(n.add(k.name, true, k.body, 8, 0, k.validate), k.expect) << k.name << ": " << k.body;
        EXPECT_EQ(n.names(), std::vector<std::string>{"C1"}) << k.name << ": " << k.body;
        EXPECT_EQ(n.number(n.row(), 0), 1.0) << "the old definition stays in force after " << k.body;
    }
    EXPECT_NE(n.taskLines().find("Unable to generate program for ad hoc computed columns."), std::string::npos);
    EXPECT_NE(n.taskLines().find("The parsing of the compute program failed."), std::string::npos);
}

TEST(ComputedColumnTable, UpdateAndDeleteRollBackAndRelayTheLaterColumns) {
    GcNode n;
    ASSERT_EQ(n.add("A", true, "A = 1"), QOV_OK);
    ASSERT_EQ(n.add("S", false, "S = 'abc'", 5), QOV_OK);
    ASSERT_EQ(n.add("B", true, "B = A + 1"), QOV_OK);
    EXPECT_EQ(n.t()->desc[2].attr[1], 16);
    const NameInfo taken = column("b", true);
    EXPECT_EQ(UpdateComputedColumn(&n.ns, 1, &taken, 5, "b = 1", 0), 2);
    /* a longer text column moves the later one; a failed update moves it back */
    const NameInfo wide = column("S", false, 12);
    EXPECT_EQ(UpdateComputedColumn(&n.ns, 1, &wide, 5, "S = ;", 0), 0x803FC009u);
    EXPECT_EQ(n.t()->desc[2].attr[1], 16);
    EXPECT_EQ(GetComputedVarLength(&n.ns, 1), 5);
    EXPECT_EQ(UpdateComputedColumn(&n.ns, 1, &wide, 17, "S = 'abcdefghijk'", 0), QOV_OK);
    EXPECT_EQ(n.t()->desc[2].attr[1], 24);
    EXPECT_EQ(GetComputedVarLength(&n.ns, 1), 12);
    EXPECT_EQ(GetComputedVarLength(&n.ns, 0), -1);
    EXPECT_EQ(GetComputedVarLength(&n.ns, 3), -1);
    std::vector<uint8_t> out = n.row();
    EXPECT_EQ(n.number(out, 2), 2.0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(GetComputedVarAddr(&n.ns, out.data(), 1, 0)), 12), "abcdefghijk ");
    EXPECT_EQ(GetComputedVarAddr(&n.ns, out.data(), 3, 0), nullptr);
    /* deleting A leaves B unresolved: the delete is undone and the program generated again */
    EXPECT_EQ(DeleteComputedColumn(&n.ns, "nothere", 7), -1);
    EXPECT_EQ(DeleteComputedColumn(&n.ns, "s", 1), QOV_OK);
    EXPECT_EQ(n.names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(n.t()->desc[1].attr[1], 8);
    EXPECT_EQ(n.number(n.row(), 1), 2.0);
    EXPECT_EQ(DeleteComputedColumn(&n.ns, "", 0), QOV_OK);
    EXPECT_EQ(n.t()->count, 0);
}

TEST(ComputedColumnTable, TheRunsOwnColumnsComeFromTheInputRowOrTheEnvironmentAndTheirNamesAreTaken) {
    /* the roll-up column's method is compiled but never run on the row */
    GcNode n(1, {{"OWNCRU", {"method OWNCRU kind=computed;", "  OWNCRU = -1;", "endmethod;"}},
                 {"OWNCOL", {"method OWNCOL kind=computed;", "  OWNCOL = 5;", "endmethod;"}}});
    ComputedColumns* t = computedColumnsOf(&n.ns);
    t->desc = static_cast<NameInfo*>(ostrelAlloc(&n.ns, 2 * sizeof(NameInfo)));
    t->flags = static_cast<uint8_t*>(ostrelAlloc(&n.ns, 2));
    t->desc[0] = column("OWNCRU", true);
    t->desc[1] = column("OWNCOL", true);
    t->desc[1].attr[1] = 8;
    t->count = 2;
    n.ns.cruSize = 1;
    EXPECT_EQ(n.add("owncru", true, "x = 1"), 2);
    EXPECT_EQ(n.add("OWNCOL", true, "x = 1", 8, 0, 1), 2);
    ASSERT_EQ(n.add("TWICE", true, "TWICE = OWNCRU * 2 + OWNCOL"), QOV_OK) << n.taskLines();
    EXPECT_EQ(t->methods[0]->compiled, nullptr) << "a roll-up column gets no compiled method";
    std::vector<uint8_t> in(24, 0), out(24, 0);
    const double v = 21;
    memcpy(in.data(), &v, 8);
    ASSERT_EQ(ComputeColumns(&n.ns, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, in.data(), out.data()), QOV_OK);
    double got[3];
    memcpy(got, out.data(), 24);
    EXPECT_EQ(got[0], 21.0);
    EXPECT_EQ(got[1], 5.0);
    EXPECT_EQ(got[2], 47.0);
    /* a statistics query leaves a 0x20 column alone but still copies the roll-up column */
    t->flags[1] = COMPCOL_NOT_FOR_STATS;
    t->flags[2] = COMPCOL_NOT_FOR_STATS;
    t->queryKind = 3;
    std::vector<uint8_t> kept(24, 0x55);
    ASSERT_EQ(ComputeColumns(&n.ns, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, in.data(), kept.data()), QOV_OK);
    memcpy(got, kept.data(), 8);
    EXPECT_EQ(got[0], 21.0);
    EXPECT_EQ(std::vector<uint8_t>(kept.begin() + 8, kept.end()), std::vector<uint8_t>(16, 0x55));
    EXPECT_EQ(DeleteComputedColumn(&n.ns, "OWNCOL", 6), -1) << "only added columns are deleted by name";
    EXPECT_EQ(DeleteComputedColumn(&n.ns, "", 0), QOV_OK);
    EXPECT_EQ(t->count, 0) << "an empty name deletes the run's own columns too";
}

/* The compiler's table with its wrapped-body push recorded. */
struct PushRecorder {
    static inline std::vector<std::string> pushes;
    static inline const DvxApi* real = nullptr;
    static inline ExtensionRec* realRec = nullptr;
    static inline DvxApi table{};
    static inline int32_t failLink = 0;
    static DvxCompiler* create(ExtensionRec*, const DvxCreateParams* p, void* x) { return real->create(realRec, p, x); }
    static QovStatus pushBody(DvxCompiler* c, const char* name, int64_t nameLen, int32_t kind, const char* body,
                              int64_t len) {
        pushes.push_back(std::string(name, static_cast<size_t>(nameLen)) + "|" + std::to_string(kind) + "|" +
                         std::string(body, static_cast<size_t>(len)));
        return real->pushBody(c, name, nameLen, kind, body, len);
    }
    static QovStatus prepareSlot(DvxExec* e) { return failLink != 0 && real->slotOf(e) == 1 ? QOV_S_FAILED : real->prepareSlot(e); }
};

TEST(ComputeProgram, ACharacterColumnIsPushedAsOneWrappedComputedMethod) {
    GcNode n(2);
    n.ns.compiler = n.k.h->qovExtensionLoad(n.k.h, L"dorvex", 6, nullptr, nullptr);
    ASSERT_NE(n.ns.compiler, nullptr);
    DorvexExt fake = *reinterpret_cast<DorvexExt*>(n.ns.compiler);
    PushRecorder::real = fake.api;
    PushRecorder::realRec = n.ns.compiler;
    PushRecorder::table = *fake.api;
    PushRecorder::table.create = PushRecorder::create;
    PushRecorder::table.pushBody = PushRecorder::pushBody;
    PushRecorder::table.prepareSlot = PushRecorder::prepareSlot;
    PushRecorder::pushes.clear();
    PushRecorder::failLink = 0;
    fake.api = &PushRecorder::table;
    ExtensionRec* realRec = n.ns.compiler;
    n.ns.compiler = &fake.base;
    ASSERT_EQ(n.add("NAME", false, "NAME = 'twelve chars'", 12), QOV_OK);
    EXPECT_EQ(PushRecorder::pushes, std::vector<std::string>{"NAME|15|length NAME $12; NAME = 'twelve chars'; "});
    std::vector<uint8_t> out = n.row();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), 12), "twelve chars");
    /* bodies ending in ';' or empty compile as they stand */
    EXPECT_EQ(n.add("N2", true, "N2 = 3;"), QOV_OK);
    EXPECT_EQ(n.add("N3", true, ""), QOV_OK);
    EXPECT_EQ(n.number(n.row(), 1), 3.0);
    uint64_t bits;
    memcpy(&bits, n.row().data() + n.t()->rowOffsets[2], 8);
    EXPECT_EQ(bits, kMissing);
    /* generating again without a change keeps the executor */
    CmpExecutor* x = n.t()->executor;
    const int64_t made = n.t()->generations;
    EXPECT_EQ(GenerateComputeProgram(&n.ns), QOV_OK);
    EXPECT_EQ(n.t()->executor, x);
    EXPECT_EQ(n.t()->generations, made);
    /* a slot that cannot be linked fails the change, which is rolled back */
    PushRecorder::failLink = 1;
    EXPECT_EQ(n.add("N4", true, "N4 = 4"), 0x803FC009u);
    EXPECT_NE(n.taskLines().find("The application failed to link symbols for the computed columns program."),
              std::string::npos);
    EXPECT_EQ(n.names(), (std::vector<std::string>{"NAME", "N2", "N3"}));
    PushRecorder::failLink = 0;
    EXPECT_EQ(n.number(n.row(), 1), 3.0) << "the next row rebuilds the program";
    ComputedColumnsRelease(&n.ns);
    n.ns.compiler = realRec;
}

TEST(ComputeProgram, AddAndDeleteCyclesGiveTheNodePoolBack) {
    GcNode n;
    ASSERT_EQ(n.add("KEEP", true, "KEEP = 1"), QOV_OK);
    QOVPool* pool = n.ns.base.pool;
    auto cycle = [&] {
        ASSERT_EQ(n.add("X", false, "X = 'x'", 7), QOV_OK);
        ASSERT_EQ(DeleteComputedColumn(&n.ns, "X", 1), QOV_OK);
    };
    cycle();
    const uint64_t after = pool->size(pool);
    for (int32_t i = 0; i < 100; ++i) cycle();
    EXPECT_EQ(pool->size(pool), after);
}

TEST(ComputeProgram, ClassValuesAndBenchmarkTextsReachTheColumnsRowByRow) {
    GcNode n;
    ComputedColumns* t = computedColumnsOf(&n.ns);
    static const NameInfo classes[2] = {column("RATING", true), column("SECTOR", false, 5)};
    t->classVars = classes;
    t->classCount = 2;
    NameInfo bench[3] = {column("BNAME", false, 10), column("BVAL", true), column("HIDDEN", true)};
    bench[1].attr[1] = 16;
    bench[2].attr[1] = 24;
    bench[2].attr[3] = 1;  /* a class-1 benchmark variable is not one of the program's */
    BenchmarkStore store{bench, 3, 32};
    n.ns.benchStore = &store;
    ASSERT_EQ(n.add("SCORE", true, "SCORE = RATING * 10 + BVAL"), QOV_OK);
    ASSERT_EQ(n.add("LABEL", false, "LABEL = trim(BNAME) || '/' || SECTOR", 16), QOV_OK);
    EXPECT_EQ(t->classLength, 16);
    EXPECT_EQ(t->benchRecordLength, 32);
    EXPECT_EQ(t->rowLength, 24);
    std::vector<uint8_t> out(static_cast<size_t>(t->rowLength));
    uint8_t rec[32];
    for (int32_t r = 0; r < 1000; ++r) {
        const double rating = r;
        memcpy(t->classBuffer, &rating, 8);
        memcpy(t->classBuffer + 8, r % 2 == 0 ? "EVEN " : "ODD  ", 5);
        memset(rec, ' ', sizeof rec);
        char name[11];
        snprintf(name, sizeof name, "b%d", r);
        memcpy(rec, name, strlen(name));
        const double bval = 0.5;
        memcpy(rec + 16, &bval, 8);
        ASSERT_EQ(ComputeColumns(&n.ns, nullptr, 0, rec, nullptr, nullptr, 0, 0, nullptr, out.data()), QOV_OK);
        ASSERT_EQ(n.number(out, 0), r * 10 + 0.5) << r;
        std::string label = std::string(name) + "/" + (r % 2 == 0 ? "EVEN" : "ODD");
        label.resize(16, ' ');
        ASSERT_EQ(std::string(reinterpret_cast<char*>(out.data() + 8), 16), label) << r;
    }
}

TEST(ComputeProgram, APerScenarioColumnOfAStressRunFillsOneElementPerAddedScenario) {
    GcNode n;
    n.ns.options.runType = OSTREL_TASK_STRESS;
    ASSERT_EQ(n.add("PLAIN", true, "PLAIN = 7"), QOV_OK);
    ASSERT_EQ(n.add("SCEN", false, "SCEN = _ScenarioName_", 4, COMPCOL_PER_SCENARIO), QOV_OK);
    ASSERT_EQ(n.add("SEEN", true, "SEEN = length(SCEN)", 8, COMPCOL_PER_SCENARIO), QOV_OK);
    void** rt = n.t()->runtime;
    QueryScenario* first = nullptr;
    ASSERT_EQ(reinterpret_cast<QovStatus (*)(void**, int32_t, QueryScenario**)>(rt[119])(rt, 3, &first), QOV_OK);
    const char* names[3] = {"UP", "DOWN", "FLAT"};
    int32_t i = 0;
    for (QueryScenario* s = first; s != nullptr; s = s->next) strcpy(s->name, names[i++]);
    ASSERT_EQ(InitComputedColumnsStress(&n.ns), QOV_OK);
    ComputedColumns* t = n.t();
    EXPECT_EQ(t->rowLength, 8 + 3 * 8 + 3 * 8);
    EXPECT_EQ(t->bufferLength, 24) << "the compute buffer holds one value of each column";
    std::vector<uint8_t> out(static_cast<size_t>(t->rowLength), 0);
    ASSERT_EQ(ComputeColumns(&n.ns, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, out.data()), QOV_OK);
    EXPECT_EQ(n.number(out, 0), 7.0);
    for (int32_t u = 0; u < 3; ++u) {
        std::string want = names[u];
        want.resize(4, ' ');
        EXPECT_EQ(std::string(reinterpret_cast<char*>(GetComputedVarAddr(&n.ns, out.data(), 1, u)), 4), want);
        double seen;
        memcpy(&seen, GetComputedVarAddr(&n.ns, out.data(), 2, u), 8);
        EXPECT_EQ(seen, static_cast<double>(strlen(names[u]))) << "the earlier column's element of the same scenario";
    }
}

TEST(ComputeProgram, TheCodeListingIsWrittenOnlyWhileNoMethodSourceIsProtected) {
    GcNode n;
    n.ns.options.runFlags |= OSTREL_RUN_CODEGEN2_FILE;
    n.ns.options.modeFlags |= OSTREL_MODE_PROBE_DETAIL;
    int32_t* hidden = reinterpret_cast<int32_t*>(&n.ns.methodInstance[SEFRANE_W_HIDDEN]);
    *hidden = 1;
    ASSERT_EQ(n.add("C1", true, "C1 = 1"), QOV_OK);
    EXPECT_EQ(n.t()->listWrite, 0) << "a protected source leaves no listing";
    EXPECT_EQ(n.t()->listKeep, 1);
    EXPECT_EQ(n.taskLines().find("has been opened for code generation"), std::string::npos);
    *hidden = 0;
    ASSERT_EQ(n.add("C2", true, "C2 = 2"), QOV_OK);
    ASSERT_EQ(n.t()->listWrite, 1);
    const std::string file = n.t()->listFile;
    EXPECT_NE(n.taskLines().find("The utility file '" + file + "' has been opened for code generation."), std::string::npos);
    struct stat sb{};
    EXPECT_EQ(stat(file.c_str(), &sb), 0) << file;
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    unlink(file.c_str());
    EXPECT_EQ(n.number(n.row(), 1), 2.0);
    unlink(n.t()->listFile);
}

}  // namespace
