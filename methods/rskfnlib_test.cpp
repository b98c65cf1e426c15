/*
** The library functions each executor kind registers, in install order:
** the compiler's register entry is wrapped by a recording one for the
** executor made through the runtime's slots.
*/
#include <string>
#include <vector>

#include "cmpexecfixture_test.h"

namespace rskt {
namespace {

std::vector<std::string>* gNames = nullptr;
QovStatus (*gRegister)(DvxCompiler*, const FunctionDesc*) = nullptr;

QovStatus recordingRegister(DvxCompiler* c, const FunctionDesc* d) {
    if (gNames != nullptr && d != nullptr && d->name != nullptr) gNames->push_back(d->name);
    return gRegister(c, d);
}

class InstallOrder : public Executor {
protected:
    DvxApi table{};
    const DvxApi* realApi = nullptr;
    std::vector<std::string> names;

    void SetUp() override {
        Executor::SetUp();
        realApi = reinterpret_cast<DorvexExt*>(dvx)->api;
        table = *realApi;
        gRegister = realApi->registerFunction;
        table.registerFunction = &recordingRegister;
        names.clear();
        gNames = &names;
    }
    /* An executor of kind made with the compiler's own table, then installed through the recording one. */
    QovStatus makeRecorded(int32_t kind) {
        DvxCreateParams p{};
        p.slotCount = 1;
        x = rt<CreateFn>(QRI_CREATECMPEXECUTOR)(runtime(), &p);
        if (x == nullptr) return QOV_S_FAILED;
        reinterpret_cast<DorvexExt*>(dvx)->api = &table;
        CmpInstallOptions o{12, 8};
        return rt<InstallFn>(QRI_INSTALLFUNCS)(x, kind, &o);
    }
    void TearDown() override {
        if (x != nullptr) rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
        x = nullptr;
        reinterpret_cast<DorvexExt*>(dvx)->api = realApi;
        Executor::TearDown();
        gNames = nullptr;
    }
};

/* The library functions among the names, in the order registered. */
std::vector<std::string> library(const std::vector<std::string>& all) {
    static const char* kLibrary[] = {"PMXELEM",          "_LINTRANS",   "TRANSMAT_ELEM", "GET_RATING",
                                     "SET_TRANSITION",   "TRANSMAT_BALANCE", "GET_FX_SPOT", "PV_CASHFLOW",
                                     "REGISTER_FX",      "RLAG",        "RNAME",         "YXUMSGL",
                                     "YXUMSG",           "_DGVAL",      "SURFACE_VALUE", "SURFACE_NUM_DIMENSIONS",
                                     "SURFACE_DIMENSION_NAME", "SURFACE_DIMENSION_LENGTH",
                                     "SURFACE_DIMENSION_LOWER_BOUND", "SURFACE_DIMENSION_UPPER_BOUND",
                                     "SURFACE_COORDINATES", "VAR_INFO", "RINTERPOLATE", "NLPOPT", "GET_RF_BY_HORIZON", "WATERFALL",
                                     "RUN_MODELGROUP",   "RUN_MODEL",   "RSKRAND",     "__TORNAVEL",  "STATE_INFO",
                                     "GET_STATISTIC", "ANALYSIS_INFO"};
    std::vector<std::string> out;
    for (const std::string& n : all)
        for (const char* l : kLibrary)
            if (n == l) out.push_back(n);
    return out;
}

TEST_F(InstallOrder, EachKindRegistersItsFunctionsInOrder) {
    const std::vector<std::string> captains = {"PMXELEM",        "_LINTRANS",   "TRANSMAT_ELEM",    "GET_RATING",
                                               "SET_TRANSITION", "TRANSMAT_BALANCE", "GET_FX_SPOT", "PV_CASHFLOW",
                                               "REGISTER_FX",    "RLAG",        "RNAME",            "YXUMSGL",
                                               "YXUMSG",         "_DGVAL",      "SURFACE_VALUE",    "SURFACE_NUM_DIMENSIONS",
                                               "SURFACE_DIMENSION_NAME", "SURFACE_DIMENSION_LENGTH",
                                               "SURFACE_DIMENSION_LOWER_BOUND", "SURFACE_DIMENSION_UPPER_BOUND",
                                               "SURFACE_COORDINATES", "VAR_INFO", "RINTERPOLATE", "NLPOPT", "GET_RF_BY_HORIZON", "WATERFALL",
                                               "RUN_MODELGROUP", "RUN_MODEL",   "RSKRAND",     "__TORNAVEL",       "STATE_INFO"};
    const std::vector<std::string> queries = {"STATE_INFO", "GET_STATISTIC", "PMXELEM", "_LINTRANS"};
    for (int32_t kind = 1; kind <= 10; ++kind) {
        TearDown();
        SetUp();
        ASSERT_EQ(makeRecorded(kind), QOV_OK) << kind;
        bool query = kind == 1 || kind == 2 || kind == 8;
        std::vector<std::string> expected = query ? queries : captains;
        if (kind == 1) expected.insert(expected.begin(), "ANALYSIS_INFO");
        EXPECT_EQ(library(names), expected) << "kind " << kind;
        EXPECT_EQ(compile("method m; call pmxelem('NONE', 1, 1, x, rc); endmethod;"), QOV_OK) << kind;
    }
}

}  // namespace
}  // namespace rskt
