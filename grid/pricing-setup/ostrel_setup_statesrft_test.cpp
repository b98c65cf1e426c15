/*
** The transformation program of a states-only PRICE run on a Captain,
** built on the real loader, runtime and compiler: the project's methods
** on their own executor, the base case they transform in step 32, the
** project's INIT block and its abort, and a project without methods.
*/
#include <gtest/gtest.h>

#include "grid/distribution/ostrelmkt.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"

namespace {

using pricingsetup::Captain;

const std::vector<std::string> kDoubling = {"method RFT1 kind=trans;", "  SPOT = SPOT * 2;", "endmethod;"};

/*
** A states-only run whose base case is the only state (flags 0x800): the
** set-up builds the transformation program on an executor with one slot
** per pricing thread and step 32 transforms the base case once, then runs
** the project's MAIN block, whose abort gives 269; a project without
** transformation methods sets nothing up.
*/
TEST(StatesOnlyTransformations, TheSetUpBuildsTheProgramThatStep32RunsOnTheBaseCase) {
    const std::vector<std::string> aborting = {"method PROJ_MAIN kind=project;", "  _Project_Abort_ = 5;",
                                               "endmethod;"};
    struct Case {
        const char* what;
        int32_t threads;
        bool methods, aborts;
        QovStatus step32;
        double spot; /* the base case's SPOT after step 32 */
    } const cases[] = {
        {"one thread", 1, true, false, QOV_OK, 3.0},
        {"four threads", 4, true, false, QOV_OK, 3.0},
        {"a MAIN block that aborts", 2, true, true, 0x84BFF90Du, 3.0},
        {"no transformation methods", 2, false, false, QOV_OK, 1.5},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        Captain cap(x.threads);
        cap.ns.options.userStates = 0;
        cap.ns.options.runFlags = 0x800u | OSTREL_RUN_STATES_ONLY | OSTREL_RUN_GENERIC;
        cap.ns.program = nullptr;
        std::vector<ostrelt::StoreMethod> rft, project;
        if (x.methods) rft.push_back({"RFT1", kDoubling});
        if (x.aborts) project.push_back({"PROJ_MAIN", aborting});
        const qovt::StoreNode store = ostrelt::environmentStore(
            cap.k.h, {ostrelt::instType("BOND", "PRICE_BOND")},
            {{"PRICE_BOND",
              std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod))}},
            {}, {}, {}, {}, {}, {}, project, rft);
        ASSERT_EQ(GenLoadQovrskUtil(&cap.ns), QOV_OK);
        ASSERT_EQ(CaptainComputeCreate(&cap.c), QOV_OK);
        cap.image = qovt::storeImage(cap.k.h, store);
        ASSERT_EQ(rsku_importMetadataFromMemory(&cap.c, reinterpret_cast<const char*>(cap.image.data()),
                                                static_cast<int32_t>(cap.image.size()), 0),
                  QOV_OK);
        cap.c.stateVars = cap.marketVars;
        cap.c.stateVarCount = 2;
        CubeRecord cube{};
        cube.StateGenMethod = 6;
        cap.ns.cubes = &cube;
        double base[2] = {0.02, 1.5};
        cap.c.stateRow = base;
        double* b = base;
        ValueSet(computeOf(&cap.c), CV_BASE_STATE, &b);
        const QovStatus st = StatesOnlyTransformSetUp(&cap.c);
        EXPECT_EQ(st, QOV_OK) << cap.taskLines();
        EXPECT_EQ(cap.ns.program != nullptr, x.methods);
        if (st == QOV_OK && x.methods) {
            EXPECT_EQ(cap.ns.program->rftCount, -1) << "the base case waits for step 32";
            EXPECT_EQ(ComputeMarketStates(&cap.c), x.step32) << cap.taskLines();
            EXPECT_EQ(cap.ns.program->rftCount, 1);
        }
        EXPECT_EQ(cap.taskLines().find("A method set _PROJECT_ABORT_ to 5.") != std::string::npos, x.aborts)
            << cap.taskLines();
        EXPECT_EQ(base[1], x.spot);
        EXPECT_EQ(base[0], 0.02);
        cap.ns.cubes = nullptr;
    }
}

}  // namespace
