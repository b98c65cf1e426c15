/*
** The Monte Carlo store through quvirel: the bond example's environment
** with a Monte Carlo project whose model is a parameter table of the
** environment's library. VEOEXPORT ONLY=MONTE writes the store and ends 0,
** the store holds the model's variables and seeds, and qovmonte reads them
** back, also in a folder named in letters outside ASCII; a store that
** cannot be written whole (a full folder) fails the step with its messages
** and leaves nothing behind.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "hostsession.h"
#include "qov/ext/qoveitem.h"
#include "qov/ext/qovmonte.h"
#include "qov/sup.h"
#include "qov/tables.h"
#include "qovimage.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using bondrun::slurp;

const char* const kFiles[][2] = {
    {"environment/JQX_PROJECT.csv",
     "PROJECT_NM,LABEL_TXT,CURRENCY_CD\nBondRun,Bond portfolio priced under the states,EUR\n"
     "McRun,The rates simulated,EUR\n"},
    {"environment/JQX_PROJECT_ITEM_ANALYSIS.csv", "PARENT_NM,ANALYSIS_NM,INDEX\nMcRun,MC,0\n"},
    {"environment/JQX_PROJECT_ITEM_MODEL.csv",
     "PARENT_NM,PROJECT_ITEM_MODEL_NM,DATA_SET_NM,MODEL_NM\nMcRun,MODELS.RATES,MODELS,RATES\n"},
    {"environment/JQX_ANALYSIS.csv", "ANALYSIS_NM,LABEL_TXT,ANALYSIS_TYPE_CD\nMC,Monte Carlo of the rates,T7\n"},
    {"environment/JQX_ANALYSIS_ITEM_SIMULATION.csv",
     "PARENT_NM,ANALYSIS_ITEM_SIM_NM,SEED_VALUE,INTERVAL\nMC,SIM,12345,MONTH\n"},
};

constexpr const char* kModel = "VAR EUR_Z1Y 0 0.0008\nVAR EUR_Z5Y 0 0.0007\nCORR EUR_Z1Y EUR_Z5Y 0.9\n";

/* The work copy: the example's environment and method with the Monte Carlo files and the model's table. */
void writeWork(const fs::path& work) {
    const bondrun::Example ex;
    fs::remove_all(work);
    fs::create_directories(work / "store");
    fs::create_directories(work / "riskcur");
    fs::copy(ex.dir / "environment", work / "environment");
    fs::copy(ex.dir / "bond.mth", work / "bond.mth");
    for (const auto& f : kFiles) std::ofstream(work / f[0], std::ios::binary | std::ios::trunc) << f[1];
    qovt::Kernel k;
    QovsSessionConfig cfg{};
    cfg.quiet = 1;
    QovsSession* session = qovs_session_create(k.h, &cfg);
    ASSERT_NE(session, nullptr);
    qovt::runAsStep([&] {
        qovBindAnchors(qovt::globalAnchor(), nullptr);
        const std::string dir = work.string();
        ASSERT_GE(xhlasn2("RISK    ", nullptr, dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr), 0);
        XoCatalog* c = nullptr;
        ASSERT_EQ(xlopen("RISK    ", "MODELS", 6, 2, &c), XO_OK);
        XoCatEntry* e = nullptr;
        ASSERT_EQ(xlmopen(c, "RATES", 5, "MODPARMS", 2, &e), XO_OK);
        ASSERT_EQ(xlmwrite(e, kModel, static_cast<int64_t>(std::strlen(kModel))), XO_OK);
        XoMemberAttr attr{};
        ASSERT_EQ(xlmclose(e, 1, &attr), XO_OK);
        ASSERT_EQ(xlclose(c), XO_OK);
    });
    qovs_session_destroy(session);
}

/*
** The program's exit status, run in work: setup before and after behind it,
** all in a mount namespace of their own when setup is given.
*/
int run(const fs::path& work, const std::string& exportOptions, const std::string& setup = "",
        const std::string& after = "", const std::string& store = "store") {
    std::ofstream(work / "mc.qv", std::ios::binary | std::ios::trunc)
        << "LIBRARY risk '.';\nIMPORT ENVIRONMENT risk.bonds FROM 'environment' METHODS='bond.mth';\n"
           "LIBRARY out '"
        << store
        << "';\nLIBRARY _riskcur 'riskcur';\nVEOEXPORT ENV=risk.bonds PROJECT=McRun "
           "ITEMSTORELOCATION=out ONLY=MONTE "
        << exportOptions << ";\nQUIT;\n";
    const std::string inner = (setup.empty() ? "" : setup + "; ") + "timeout 300 \"" + QUVIREL_PROGRAM +
                              "\" --log run.log mc.qv > run.out 2>&1; echo $? > run.status" +
                              (after.empty() ? "" : "; " + after);
    const std::string command =
        "cd '" + work.string() + "' && " + (setup.empty() ? "sh -c '" : "unshare -m sh -c '") + inner + "'";
    std::system(command.c_str());
    std::ifstream in(work / "run.status");
    int status = -1;
    return in >> status ? status : -1;
}

TEST(VeoexportMonte, WritesTheStoreThatQovmonteReads) {
    const fs::path work = fs::temp_directory_path() / ("veomonte-" + std::to_string(getpid()));
    writeWork(work);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_EQ(run(work, "NSEEDS=3"), 0) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(log.find("[976-138]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[976-900]"), std::string::npos) << log;

    qovt::Kernel k;
    const std::string path = (work / "store" / "_tavrel_monte.qoveitem").string();
    const std::wstring w(path.begin(), path.end());
    auto* m = reinterpret_cast<QovmonteExt*>(k.h->qovExtensionLoad(k.h, L"qovmonte", 8, nullptr, nullptr));
    ASSERT_NE(m, nullptr);
    int32_t info = 0;
    QovmonteVar* vars = nullptr;
    ASSERT_EQ(m->read(m, w.c_str(), static_cast<int32_t>(w.size()), nullptr, &info, &vars), 0);
    EXPECT_EQ(info, 2);
    std::vector<std::string> names;
    for (QovmonteVar* v = vars; v != nullptr; v = v->next) names.emplace_back(v->name, static_cast<size_t>(v->nameLen));
    EXPECT_EQ(names, (std::vector<std::string>{"EUR_Z1Y", "EUR_Z5Y"}));
    m->freeVars(m, vars);
    m->base.release(&m->base);

    auto* x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
    ASSERT_NE(x, nullptr);
    int32_t st = 0;
    QoveitemStore* s = x->openStore(x, nullptr, w.c_str(), static_cast<int32_t>(w.size()), QOVEITEM_READ, &st);
    ASSERT_NE(s, nullptr);
    QoveitemItem* it = x->openItem(x, s, L"SEED", 4, QOVEITEM_READ, &st);
    ASSERT_NE(it, nullptr);
    int64_t seeds[3] = {};
    ASSERT_EQ(it->size, 24);
    it->read(it, seeds, 24, nullptr, &st);
    EXPECT_EQ(std::vector<int64_t>(seeds, seeds + 3), (std::vector<int64_t>{12345, 779374329, 1600293460}));
    it->close(it);
    x->closeStore(x, s);
    x->unload(x);
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/* A store location named in letters outside ASCII holds the store under its own name. */
TEST(VeoexportMonte, AStoreLocationNamedInLettersOutsideAsciiHoldsTheStore) {
    const fs::path work = fs::temp_directory_path() / ("veomonte-name-" + std::to_string(getpid()));
    writeWork(work);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const std::string folder = "magasin-\xc3\xa9t\xc3\xa9";
    fs::create_directories(work / folder);
    EXPECT_EQ(run(work, "NSEEDS=3", "", "", folder), 0) << slurp(work / "run.log");
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(work / folder)) names.push_back(f.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"_tavrel_monte.qoveitem"})) << slurp(work / "run.log");
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

TEST(VeoexportMonte, AStoreThatCannotBeWrittenWholeFailsTheStepAndLeavesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "a full folder is a small tmpfs, which only root can mount";
    const fs::path work = fs::temp_directory_path() / ("veomontefull-" + std::to_string(getpid()));
    writeWork(work);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    /* 200,000 seeds are 1.6 MB: more than the 64 KiB folder holds */
    const int status = run(work, "NSEEDS=200000", "mount -t tmpfs -o size=64k tmpfs store", "ls -A store > after.list");
    const std::string log = slurp(work / "run.log");
    EXPECT_NE(status, 0) << log;
    EXPECT_NE(log.find("[936-4]"), std::string::npos) << log;
    EXPECT_NE(log.find("[975-170]"), std::string::npos) << log;
    EXPECT_NE(log.find("[976-139]"), std::string::npos) << log;
    EXPECT_NE(log.find("highest return code 1012"), std::string::npos) << log;
    /* nothing of the store in the full folder, as the run saw it */
    EXPECT_EQ(slurp(work / "after.list"), "") << log;
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

}  // namespace
