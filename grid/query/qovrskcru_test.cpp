/*
** Computed roll-up units: the counters and the stress sizing, and the
** units' program on a Captain with the real loader, runtime and compiler:
** built once, with its position symbols (an array's dimension in its last
** 8 bytes) and its units' compiled methods, and failing with its journal
** line when the compiler cannot be had or the methods do not parse.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "grid/pricing-setup/ostrelgc.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "grid/query/qovrskcru.h"
#include "methods/cmpexecutor.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qov/dorvex.h"

namespace {

using pricingsetup::var;

// Builds nodes around a hand-made computed-column table and checks the unit counters, the stress
// sizing and the program build on them. Units is a bare node for the counters; CruNode adds the
// loader, an imported set of computed methods, class variables and two cubes, so that
// GenerateComputeRUProgram has what it needs to run. In both, the column descriptors and flags
// stay in vectors of the test object and the table only points at them, so the object must outlive
// the calls on its node.
NameInfo column(const char* name, int32_t place) {
    NameInfo d{};
    // Copies at most 32 characters and no terminator; a shorter name stays padded by the zeros of
    // the initialisation above.
    memcpy(d.name, name, strnlen(name, 32));
    d.kind = 1;
    d.attr[0] = 8;
    d.attr[1] = place;
    return d;
}

/* A node whose computed-column table holds count columns with the given flag bytes. */
struct Units {
    NodeState ns{};
    std::vector<NameInfo> desc;
    std::vector<uint8_t> flags;
    ComputedColumns t{};
    explicit Units(std::vector<uint8_t> f) : flags(std::move(f)) {
        // The 8-byte columns lie side by side: U0 at offset 0, U1 at 8, U2 at 16.
        for (size_t i = 0; i < flags.size(); ++i) desc.push_back(column(("U" + std::to_string(i)).c_str(), static_cast<int32_t>(8 * i)));
        t.count = static_cast<int32_t>(flags.size());
        // The pointers are taken once both vectors have their final size; growing either one later
        // could move its storage and leave the table pointing at freed memory.
        t.desc = desc.data();
        t.flags = flags.data();
        ns.computed = &t;
    }
};

TEST(ComputedRollupUnits, TheCountersAndTheStressSizeOfTheUnits) {
    Units none({});
    qovrskSetNumCrus(&none.ns, 0);
    EXPECT_EQ(qovrskGetCrusNeedToRun(&none.ns), 0) << "no units, nothing to run";
    qovrskSetCrusNeedToRun(&none.ns, 1);
    EXPECT_EQ(qovrskGetCrusNeedToRun(&none.ns), 0) << "setting takes effect only with units";
    // The 5 is a marker: the stress sizing reports success for a node without units and must leave
    // this value as it is.
    qovrskSetCruSize(&none.ns, 5);
    EXPECT_EQ(CalcCruSizeStress(&none.ns, 10), QOV_OK);
    EXPECT_EQ(qovrskGetCruSize(&none.ns), 5) << "without units the size stays";

    // The expected size is one per plain unit plus the scenarios per flagged unit: the first case
    // gives 1 + 10 + 1 = 12. In the third, 1 + 7 = 8 shows that only the first two of four columns
    // count. In the last, 0x21 lacks the bit 0x08, so two units give 2.
    struct Case {
        std::vector<uint8_t> flags;
        int32_t units, scenarios, size;
    } cases[] = {
        {{0, CRU_PER_SCENARIO, 0}, 3, 10, 12},
        {{CRU_PER_SCENARIO, CRU_PER_SCENARIO}, 2, 4, 8},
        {{0, CRU_PER_SCENARIO, 0, 0}, 2, 7, 8},     /* the fourth column is no unit */
        {{0x01 | 0x20, 0}, 2, 9, 2},                 /* other bits count one value */
    };
    for (const Case& k : cases) {
        Units u(k.flags);
        qovrskSetNumCrus(&u.ns, k.units);
        EXPECT_EQ(qovrskGetNumCrus(&u.ns), k.units);
        EXPECT_EQ(qovrskGetCrusNeedToRun(&u.ns), 1) << "units arrived";
        EXPECT_EQ(CalcCruSizeStress(&u.ns, k.scenarios), QOV_OK);
        EXPECT_EQ(qovrskGetCruSize(&u.ns), k.size) << k.units << " units, " << k.scenarios << " scenarios";
        qovrskSetCrusNeedToRun(&u.ns, 0);
        EXPECT_EQ(qovrskGetCrusNeedToRun(&u.ns), 0);
        // A nonzero flag is not stored as given: 7 reads back as 1.
        qovrskSetCrusNeedToRun(&u.ns, 7);
        EXPECT_EQ(qovrskGetCrusNeedToRun(&u.ns), 1);
    }
    Units more({0});
    qovrskSetNumCrus(&more.ns, 3);
    EXPECT_EQ(qovrskGetNumCrus(&more.ns), 1) << "never more units than columns";
}

/* A Captain with the loader and an environment of computed methods, its class variables A (array), B (text), C. */
struct CruNode : pricingsetup::Captain {
    // A takes the bytes 0 to 39 of a position row with its dimension in 32 to 39, B the bytes 40
    // to 44, and C starts at 48 so that its double is aligned to 8.
    NameInfo classes[3] = {var("A", 2, 40, 0), var("B", 0, 5, 40), var("C", 1, 8, 48)};
    std::vector<NameInfo> desc;
    std::vector<uint8_t> flags;
    explicit CruNode(const std::vector<ostrelt::StoreMethod>& computed, int32_t threads = 2) : Captain(threads) {
        EXPECT_EQ(GenLoadQovrskUtil(&ns), QOV_OK);
        image = qovt::storeImage(k.h, ostrelt::environmentStore(k.h, {ostrelt::instType("BOND", "")}, {}, computed));
        EXPECT_EQ(rsku_importMetadataFromMemory(&c, reinterpret_cast<const char*>(image.data()),
                                                static_cast<int32_t>(image.size()), 0),
                  QOV_OK);
        ns.options.runType = OSTREL_TASK_QUERY;
        ns.nameInfo = classes;
        ns.classVars = 3;
        ns.base.cubeCount = 2;
        ComputedColumns* t = computedColumnsOf(&ns);
        // Units are the first entries of the table, so with a count of 2 RU1 and RU2 are units and
        // COL is an ordinary computed column behind them.
        desc = {column("RU1", 0), column("RU2", 8), column("COL", 16)};
        flags = {0, CRU_PER_SCENARIO, 0};
        t->desc = desc.data();
        t->flags = flags.data();
        t->count = 3;
        // Set after the table has its three columns, because the count read back is at most the
        // number of columns.
        qovrskSetNumCrus(&ns, 2);
    }
    ~CruNode() {
        ComputedColumns* t = ns.computed;
        // The descriptors and flags belong to this object's vectors, so they are taken out of the
        // table before ComputedColumnsRelease gets it.
        if (t != nullptr) {
            t->desc = nullptr;
            t->flags = nullptr;
            t->count = 0;
        }
        CruProgramRelease(&ns);
        ComputedColumnsRelease(&ns);
    }
    const DvxApi* api() const { return reinterpret_cast<DorvexExt*>(ns.compiler)->api; }
    // Needs a built program, since it goes through cruProgram and its executor unconditionally.
    bool has(const char* name) const {
        DvxCompiler* cc = ns.cruProgram->executor->compiler;
        return api()->findSymbol(cc, name, static_cast<int64_t>(strlen(name)), nullptr) != nullptr;
    }
};

// RU1 reads a position variable, while RU2 reads an array's dimension and the unit before it, so
// RU2 can compile only when the position symbols and RU1's own symbol are both known.
const std::vector<ostrelt::StoreMethod> kMethods = {
    {"RU1", {"method RU1 kind=computed;", "  RU1 = C * 2;", "endmethod;"}},
    {"RU2", {"method RU2 kind=computed;", "  RU2 = A.DIM + RU1;", "endmethod;"}},
    {"COL", {"method COL kind=computed;", "  COL = 5;", "endmethod;"}},
};

TEST(ComputedRollupUnits, TheProgramIsBuiltOnceWithThePositionAndUnitSymbols) {
    CruNode n(kMethods);
    ASSERT_EQ(GenerateComputeRUProgram(&n.ns), QOV_OK) << n.taskLines();
    CruProgram* p = n.ns.cruProgram;
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->executor, nullptr);
    EXPECT_EQ(p->executor->kind, CMPE_KIND_SCENQUERY);
    for (const char* s : {"_ScenarioName_", "A", "A.DIM", "B", "C", "RU1", "RU2"}) EXPECT_TRUE(n.has(s)) << s;
    ASSERT_EQ(p->units, 2);
    for (int32_t i = 0; i < 2; ++i) {
        ASSERT_NE(p->methods[i], nullptr);
        EXPECT_NE(p->methods[i]->compiled, nullptr) << "unit " << i << " compiled";
    }
    ASSERT_EQ(p->cubes, 2);
    EXPECT_NE(p->work8[1], nullptr);
    EXPECT_NE(p->work4[1], nullptr);
    CmpExecutor* first = p->executor;
    ASSERT_EQ(GenerateComputeRUProgram(&n.ns), QOV_OK);
    EXPECT_EQ(n.ns.cruProgram->executor, first) << "a second call compiles nothing";

    CruNode none(kMethods);
    qovrskSetNumCrus(&none.ns, 0);
    EXPECT_EQ(GenerateComputeRUProgram(&none.ns), QOV_OK);
    EXPECT_EQ(none.ns.cruProgram, nullptr) << "no units, no program";
}

TEST(ComputedRollupUnits, AFailedBuildWritesItsLineAndIsTriedAgain) {
    struct Case {
        std::vector<ostrelt::StoreMethod> methods;
        const char* line;
    };
    std::vector<ostrelt::StoreMethod> bad = kMethods;
    // The statement loses its expression but the method keeps its name and frame, so it still
    // loads and the build gets as far as parsing.
    bad[0].lines[1] = "  RU1 = ;";
    const Case cases[] = {
        {bad, "The parsing of the compute program failed."},
        {{kMethods[0]}, "The computed methods cannot be loaded from the item store."},
    };
    for (const Case& k : cases) {
        CruNode n(k.methods);
        EXPECT_EQ(GenerateComputeRUProgram(&n.ns), 0x803FC009u);
        EXPECT_NE(n.taskLines().find(k.line), std::string::npos) << n.taskLines();
        ASSERT_NE(n.ns.cruProgram, nullptr);
        EXPECT_EQ(n.ns.cruProgram->executor, nullptr);
        EXPECT_EQ(n.ns.cruProgram->methods, nullptr) << "not built: the next call tries again";
        // A failed build leaves its record on the node; this second failure shows that the record
        // does not pass for a built program, which would have returned 0.
        EXPECT_EQ(GenerateComputeRUProgram(&n.ns), 0x803FC009u);
    }
    {
        CruNode n(kMethods);
        // Two units of 8 bytes fill the offsets 0 to 15, so a unit at 16 lies just behind their
        // group.
        n.desc[1].attr[1] = 16;   /* a unit outside the units' group */
        EXPECT_EQ(GenerateComputeRUProgram(&n.ns), 0x803FC009u);
    }
    {
        CruNode n(kMethods);
        // The replacement must be a plain function pointer, so the lambda cannot capture; a static
        // variable lets it reach the real function for other extensions.
        static decltype(QOVHandle::qovExtensionLoad) real = nullptr;
        real = n.k.h->qovExtensionLoad;
        n.k.h->qovExtensionLoad = [](QOVHandle* h, const QOVChar* name, int64_t len, QOVJournal* j, void* s) -> ExtensionRec* {
            if (len == 6 && wcsncmp(name, L"dorvex", 6) == 0) return nullptr;
            return real(h, name, len, j, s);
        };
        EXPECT_EQ(GenerateComputeRUProgram(&n.ns), 0x803FC009u);
        // Put back before the node and its kernel are torn down, so that the clean-up works with
        // the real function again.
        n.k.h->qovExtensionLoad = real;
        EXPECT_NE(n.taskLines().find("QOVCMP"), std::string::npos) << n.taskLines();
    }
}

}  // namespace
