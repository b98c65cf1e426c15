/*
** A project store written by VEOEXPORT through the host session and read
** back by the method and metadata loader: an environment imported from
** plain files (variables with a volatility, an instrument type with a
** pricing and a model method, a history as market data, positions and a
** project) is exported, then the loader's client and full sets load the
** project store, its data store imports, and items equal what the test
** kit's writers make of the same objects.
*/
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "environment/rssenvimp.h"
#include "expstore_test.h"
#include "methods/qovrskutil.h"
#include "qovcmpline.h"
#include "rskintvl.h"
#include "zintqel2port.h"
#include "qov/risk.h"
#include "riskstore.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

/* The environment's plain files and its method file. */
const char* const kFiles[][2] = {
    {"env/JQX_VARIABLE.csv",
     "VARIABLE_NM,LABEL_TXT,KIND_CD,DATATYPE_CD,ROLE_CD,VAR_LENGTH,CURRENCY_CD,BASE_VARIABLE_NM\n"
     "Notional,Face amount,K1,D1,R3,8,,\n"
     "Rate,,K1,D1,R321,8,EUR,\n"
     "RateVol,,K1,D1,R501,8,EUR,Rate\n"},
    {"env/JQX_INSTRUMENT.csv", "INSTRUMENT_NM,LABEL_TXT\nBond,Plain bond\n"},
    {"env/JQX_INSTRUMENT_ITEM_VARIABLE.csv", "PARENT_NM,INST_ITEM_VARIABLE_NM\nBOND,NOTIONAL\n"},
    {"env/JQX_INSTRUMENT_ITEM_METHOD.csv",
     "PARENT_NM,INST_ITEM_METHOD_NM,INST_ITEM_METHOD_ACTION_CD,INST_ITEM_METHOD_ROLE_NM,INST_ITEM_METHOD_FROM_NM\n"
     "BOND,BondPV,A1,,\n"
     "BOND,BondModel,A4,PD,AA\n"},
    {"env/JQX_DS_INSTRUMENT.csv", "INSTDATA_NM,DATA_SET_FORMAT,DATA_SET_NM,LIBREF_NM\nPOSITIONS,FT1,POSITIONS,MKT\n"},
    {"env/JQX_DS_INSTRUMENT_ITEM.csv", "PARENT_NM,INSTDATA_ITEM_NM,YXU_NM\nPOSITIONS,NOTIONAL,NOTIONAL\n"},
    {"env/JQX_DS_MARKET.csv",
     "MARKETDATA_NM,DATA_SET_TYPE,DATA_SET_NM,LIBREF_NM\nHIST,T1,HIST,MKT\nCURRENT,T3,CURRENT,MKT\n"},
    {"env/JQX_DS_MARKET_ITEM.csv", "PARENT_NM,MARKETDATA_ITEM_NM,YXU_NM\nHIST,RATE,RATE\nCURRENT,RATE,RATE\nCURRENT,RATEVOL,RATEVOL\n"},
    {"env/JQX_PROJECT.csv", "PROJECT_NM,CURRENCY_CD\nRun,eur\n"},
    {"env/JQX_PROJECT_ITEM_INPUTDS.csv", "PARENT_NM,INPUTDS_NM,INDEX\nRUN,POSITIONS,0\nRUN,HIST,1\n"},
    {"bond.mth",
     "METHOD BondPV KIND=PRICE;\n  BEGINBLOCK MAIN;\n    _value_ = notional / (1 + rate);\n  ENDBLOCK;\nENDMETHOD;\n"
     "METHOD BondModel KIND=MODEL;\n  BEGINBLOCK MAIN;\n    x = 1;\n  ENDBLOCK;\nENDMETHOD;\n"},
    {"data/positions.csv", "INSTID,INSTTYPE,NOTIONAL\nB1,BOND,100\n"},
    {"data/hist.csv", "DATE,RATE\n1,0.02\n2,0.03\n"},
    {"data/current.csv", "_TYPE_,RATE,RATEVOL\nMEAN,0.01,0.1\nSTD,0.02,0.25\n"},
};

/* The program: the environment and its tables (and imports) imported, then VEOEXPORT of the project with statements after it. */
std::string program(const std::string& statements, const std::string& imports = "",
                    const std::string& options = "PROJECT=Run") {
    return "LIBRARY envlib 'envlib';\nLIBRARY _riskcur 'riskcur';\nLIBRARY mkt 'data';\nLIBRARY out 'out';\n"
           "IMPORT ENVIRONMENT envlib.risk FROM 'env' METHODS='bond.mth';\n"
           "IMPORT TABLE mkt.positions FROM 'data/positions.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32);\n"
           "IMPORT TABLE mkt.hist FROM 'data/hist.csv';\n"
           "IMPORT TABLE mkt.current FROM 'data/current.csv' COLUMNS=(_TYPE_ $ 8);\n" +
           imports + "VEOEXPORT ENV=envlib.risk " + options + " ITEMSTORELOCATION=out;\n" + statements + "QUIT;";
}

class StoreReadBack : public ::testing::Test {
protected:
    qovt::Kernel k{builtLibraries()};
    QovsSession* session = nullptr;
    fs::path dir;
    QOVJournal* j = nullptr;
    ExtensionRec* loader = nullptr;
    QoveitemExt* x = nullptr;
    QOVPool* pool = nullptr;
    std::string imports;                 /* statements of the program before VEOEXPORT */
    std::string options = "PROJECT=Run"; /* the options of VEOEXPORT */

    void SetUp() override {
        dir = fs::temp_directory_path() / ("readback." + std::to_string(getpid()));
        fs::remove_all(dir);
        for (const char* d : {"envlib", "riskcur", "out"}) fs::create_directories(dir / d);
        for (const auto& f : kFiles) {
            fs::create_directories((dir / f[0]).parent_path());
            std::ofstream(dir / f[0], std::ios::binary) << f[1];
        }
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(qovs_session_set_env_import(session, rssenvImportStatement), QOV_OK);
        ASSERT_EQ(qovs_session_set_directory(session, dir.c_str()), QOV_OK);
        ASSERT_EQ(k.h->qovJnlCreate(k.h, nullptr, L"ReadBackJnl", &j), QOV_OK);
        loader = k.h->qovExtensionLoad(k.h, L"sefrane", 7, nullptr, nullptr);
        ASSERT_NE(loader, nullptr);
        x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"read back", nullptr);
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override {
        if (pool != nullptr) pool->destroy(pool);
        if (x != nullptr) x->unload(x);
        if (loader != nullptr) loader->release(loader);
        if (j != nullptr) j->destroy(j);
        qovs_session_destroy(session);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    /* The program run; its highest return code, with the messages after a failure. */
    int32_t exportRun(std::string* messages, const std::string& statements = "") {
        qovt::clearHostRecords();
        int32_t rc = -1;
        const std::string text = program(statements, imports, options);
        qovs_session_run(session, text.data(), static_cast<int64_t>(text.size()), &rc);
        for (const qovt::HostMessage& m : qovt::hostMessages())
            *messages += std::to_string(m.group) + "/" + std::to_string(m.number) + (m.args.empty() ? "" : " " + m.args) + "\n";
        return rc;
    }
    std::wstring storePath(const char* file) const {
        const std::string p = (dir / "out" / file).string();
        return std::wstring(p.begin(), p.end());
    }
    std::string leaf(const std::wstring& name) { return storeLeaf(x, storePath("_tavrel_proj.qoveitem"), name); }
    /* An item of a group of the project store; "<none>" when either is missing. */
    std::string groupLeaf(const std::wstring& group, const std::wstring& name) {
        const std::wstring path = storePath("_tavrel_proj.qoveitem");
        int32_t st = 0;
        QoveitemStore* s = x->openStore(x, nullptr, path.c_str(), static_cast<int32_t>(path.size()), QOVEITEM_READ, &st);
        if (s == nullptr) return "<none>";
        QoveitemStore* g = x->openStore(x, s, group.c_str(), static_cast<int32_t>(group.size()), QOVEITEM_READ, &st);
        std::string out = "<none>";
        QoveitemItem* it =
            g == nullptr ? nullptr : x->openItem(x, g, name.c_str(), static_cast<int32_t>(name.size()), QOVEITEM_READ, &st);
        if (it != nullptr) {
            out.assign(static_cast<size_t>(it->size), '\0');
            if (!out.empty()) it->read(it, out.data(), static_cast<int32_t>(out.size()), nullptr, &st);
            it->close(it);
        }
        if (g != nullptr) x->closeStore(x, g);
        x->closeStore(x, s);
        return out;
    }
    /* A method item's lines deciphered. */
    std::vector<std::string> methodLines(const std::wstring& name) {
        const std::string bytes = leaf(name);
        std::vector<std::string> out;
        ZscodeKeySet keys{};
        EXPECT_EQ(qovcmpMethodKeys(&keys), 0);
        CipherLineBuffer b{};
        b.pool = pool;
        size_t at = 0;
        while (at + 8 <= bytes.size()) {
            int64_t len = 0;
            std::memcpy(&len, bytes.data() + at, 8);
            at += 8;
            if (len < 0 || at + static_cast<size_t>(len) > bytes.size()) break;
            EXPECT_EQ(qovcmpDeobfuscateLine(&b, &keys, reinterpret_cast<const uint8_t*>(bytes.data() + at), len), 0);
            out.emplace_back(reinterpret_cast<const char*>(b.data), static_cast<size_t>(b.length));
            at += static_cast<size_t>(len);
        }
        EXPECT_EQ(at, bytes.size()) << "a cut record";
        qovcmpLineBufferFree(&b);
        return out;
    }
    void** newInstance() {
        auto create = reinterpret_cast<void** (*)(ExtensionRec*, void*)>(qovExtWords(loader)[1]);
        return create(loader, j);
    }
    void destroyInstance(void** inst) {
        auto destroy = reinterpret_cast<QovStatus (*)(ExtensionRec*, void*)>(qovExtWords(loader)[2]);
        EXPECT_EQ(destroy(loader, inst), QOV_OK);
    }
};

template <typename F>
F slot(void** inst, int32_t n) {
    return reinterpret_cast<F>(inst[n]);
}

std::string bytes(const qovt::ItemWriter& w) { return std::string(w.bytes.begin(), w.bytes.end()); }

double missing() {
    const uint64_t bits = 0xFFFFFE0000000000ull;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

/* The names of a loader list in list order. */
template <typename T>
std::vector<std::string> names(const T* head) {
    std::vector<std::string> out;
    for (const T* e = head; e != nullptr; e = e->next) out.emplace_back(e->name);
    return out;
}

/*
** VEOEXPORT of the environment, then the loader's client set (slot 12)
** and full set (slot 2, subset 0) load the project store and give back its
** objects, its method items decipher to the methods' lines, its items
** equal the test kit's writers' bytes, and slot 3 imports the data store.
*/
TEST_F(StoreReadBack, ExportedEnvironmentLoadsBackWhole) {
    std::string messages;
    ASSERT_EQ(exportRun(&messages), 0) << messages;
    const std::wstring proj = storePath("_tavrel_proj.qoveitem");
    const std::wstring data = storePath("_tavrel_data.qoveitem");

    /* the client set of the grid's nodes, for the named project */
    void** client = newInstance();
    ASSERT_NE(client, nullptr);
    typedef int32_t (*MinimalFn)(void**, const void*, int32_t, const char*, int32_t, const char*);
    ASSERT_EQ(slot<MinimalFn>(client, RSKU_LOADTAVRELMINIMAL)(client, proj.c_str(), static_cast<int32_t>(proj.size()),
                                                              nullptr, 0, "Run"),
              0);
    typedef InstType* (*InstTypeFn)(void**, const char*, int32_t);
    const InstType* bond = slot<InstTypeFn>(client, RSKU_GETINSTTYPE)(client, "BOND", 4);
    ASSERT_NE(bond, nullptr);
    EXPECT_STREQ(bond->name, "Bond");
    EXPECT_STREQ(bond->pricingMethod, "BONDPV");
    ASSERT_NE(bond->modelHead, nullptr);
    EXPECT_STREQ(bond->modelHead->modelMethod, "BONDMODEL");
    EXPECT_STREQ(bond->modelHead->role, "PD");
    ASSERT_EQ(bond->extraCount, 1);
    EXPECT_STREQ(bond->extraNames[0], "NOTIONAL");
    typedef int32_t (*ListFn)(void**, void*);
    MethodSpec* pricing = nullptr;
    slot<ListFn>(client, RSKU_GETPRCMETHODS)(client, &pricing);
    EXPECT_EQ(names(pricing), (std::vector<std::string>{"BONDPV", "_QUAD_VALUE_"}));
    ASSERT_NE(pricing, nullptr);
    EXPECT_EQ(pricing->kind, 3);
    MethodSpec* models = nullptr;
    slot<ListFn>(client, RSKU_GETMODMETHODS)(client, &models);
    EXPECT_EQ(names(models), std::vector<std::string>{"BONDMODEL"});
    Project* run = nullptr;
    slot<ListFn>(client, RSKU_GETPROJECT)(client, &run);
    ASSERT_NE(run, nullptr);
    EXPECT_STREQ(run->name, "Run");
    EXPECT_EQ(std::string(run->numeraire, 3), "EUR");
    ASSERT_EQ(run->marketDataCount, 1);
    EXPECT_STREQ(run->marketData->name, "HIST");
    EXPECT_STREQ(run->marketData->memberName, "HIST");
    EXPECT_EQ(run->marketData->type, 1);
    destroyInstance(client);

    /* the full set, then the data store */
    void** full = newInstance();
    ASSERT_NE(full, nullptr);
    typedef int32_t (*ImportFn)(void**, const QOVChar*, int32_t, const char*, int32_t, int32_t);
    ASSERT_EQ(slot<ImportFn>(full, RSKU_IMPORTMETADATA)(full, proj.c_str(), static_cast<int32_t>(proj.size()), nullptr,
                                                        0, 0),
              0);
    typedef RfVarSpec* (*FindVarFn)(void**, const char*, int32_t);
    const RfVarSpec* vol = slot<FindVarFn>(full, RSKU_FINDVAR)(full, "RATEVOL", 7);
    ASSERT_NE(vol, nullptr);
    EXPECT_EQ(vol->roleCode, 501);
    EXPECT_STREQ(vol->baseVar, "Rate");
    EXPECT_TRUE(std::isnan(vol->svol));
    EXPECT_EQ(std::string(vol->currency, 3), "EUR");
    const RfVarSpec* rate = slot<FindVarFn>(full, RSKU_FINDVAR)(full, "RATE", 4);
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->roleCode, 321);
    EXPECT_EQ(rate->svol, 0.25);   /* the standard volatility the volatility variable supplies for its base */
    InstVar* ivars = nullptr;
    slot<ListFn>(full, RSKU_GETINSTVARS)(full, &ivars);
    std::vector<std::string> declared = names(ivars);
    ASSERT_EQ(declared.size(), 15u);
    EXPECT_EQ(std::vector<std::string>(declared.begin() + 12, declared.end()),
              (std::vector<std::string>{"Notional", "Rate", "RateVol"}));
    typedef int32_t (*DataFn)(void**, const QOVChar*, int32_t, int32_t, int32_t);
    EXPECT_EQ(slot<DataFn>(full, RSKU_IMPORTDATA)(full, data.c_str(), static_cast<int32_t>(data.size()), 0, 3), 0);
    destroyInstance(full);

    /* the method items hold the methods' lines */
    EXPECT_EQ(methodLines(L"METHOD_BONDPV"), (std::vector<std::string>{"METHOD BondPV KIND=PRICE;", "BEGINBLOCK MAIN;",
                                                                      "_value_ = notional / (1 + rate);", "ENDBLOCK;",
                                                                      "ENDMETHOD;"}));

    /* items as the test kit's writers make them of the same objects */
    const double missing = std::bit_cast<double>(0xFFFFFE0000000000ull);
    qovt::VersionDesc version;
    version.encoding = 1;
    version.library = "ENVLIB  ";
    version.text1 = (dir / "envlib").string() + "/";
    version.text2 = "risk";
    EXPECT_EQ(leaf(L"VERSION_INFO"), bytes(qovt::writeVersionInfo(version)));
    std::vector<qovt::InstVarDesc> instVars;
    for (int32_t i : {1, 2, 7, 17, 5, 6, 10, 15, 16, 12, 11, 9}) {
        const RiskStdInstVar& v = kRiskStdInstVars[i - 1];
        instVars.push_back({v.name, v.dataType, v.length, v.label});
    }
    instVars.push_back({"Notional", 1, 0, "Face amount"});
    instVars.push_back({"Rate", 1, 0, ""});
    instVars.push_back({"RateVol", 1, 0, ""});
    EXPECT_EQ(leaf(L"IVARS"), bytes(qovt::writeInstVars(instVars)));
    qovt::InstTypeDesc type;
    type.name = "Bond";
    type.pricing = "BONDPV";
    type.models = {{"BONDMODEL", "PD", "AA", "", missing, "", ""}};
    type.mcReps = 0;
    type.extra = {"NOTIONAL"};
    /* the session's cash class, defined by the open ahead of the stored types */
    qovt::InstTypeDesc cash;
    cash.name = "_SYSCASH_";
    cash.pricing = "_QUAD_VALUE_";
    cash.mcReps = 0;
    cash.extra = {"_SYSCASHAMOUNT_", "CURRENCY"};
    EXPECT_EQ(leaf(L"INSTRUMENTS"), bytes(qovt::writeInstruments({cash, type}, 131)));
    auto var = [missing](const char* name, int32_t role, const std::string& currency) {
        qovt::VarDesc v;
        v.name = name;
        v.maturity = v.maturity2 = v.svol = missing;
        v.role = role;
        v.currency = currency;
        v.fromCurrency = std::string(3, '\0');
        v.level = 0;
        return v;
    };
    qovt::VarDesc notional = var("NOTIONAL", 3, std::string(3, '\0'));
    notional.label = "Face amount";
    qovt::VarDesc rateVar = var("RATE", 321, "EUR");
    qovt::VarDesc volVar = var("RATEVOL", 501, "EUR");
    volVar.baseVar = "Rate";
    rateVar.svol = 0.25;
    EXPECT_EQ(leaf(L"RFVARS"), bytes(qovt::writeVars({notional, rateVar, volVar})));
    qovt::MethodDesc pv;
    pv.name = "BONDPV";
    pv.kind = 3;
    pv.args = {{"NOTIONAL", 1, 0}, {"RATE", 1, 0}};   /* the variables the method reads */
    EXPECT_EQ(leaf(L"PRICING_METHODS"), bytes(qovt::writeMethods(qovt::MethodMember::PRICING, {pv}, 131)));
    EXPECT_EQ(leaf(L"PRICING_MARGS"), bytes(qovt::writeMethodArgs({pv})));
    qovt::MethodDesc model;
    model.name = "BONDMODEL";
    model.kind = 17;
    EXPECT_EQ(leaf(L"MODEL_METHODS"), bytes(qovt::writeMethods(qovt::MethodMember::MODEL, {model}, 131)));
    EXPECT_EQ(leaf(L"MODEL_MARGS"), bytes(qovt::writeMethodArgs({model})));
    /* the history (the run's lag data, last word 1) and the current values, in their library's first directory */
    auto source = [this](const char* name, int32_t kind, int32_t last) {
        qovt::SourceDesc d;
        d.path = (dir / "data").string();
        d.library = "MKT     ";
        d.member = name;
        d.type = kind;
        for (int32_t& v : d.interval) v = 0;
        d.interval[0] = 1;
        d.name = name;
        d.extraNumber = last;
        return d;
    };
    EXPECT_EQ(leaf(L"MKTDATA"), bytes(qovt::writeMarketData({source("HIST", 1, 1), source("CURRENT", 3, 0)}, 131)));
    /* the items the environment has nothing for, and the method lists of the kinds it has no method of */
    EXPECT_EQ(leaf(L"REFMAPS"), bytes(qovt::writeRefMaps({})));
    EXPECT_EQ(leaf(L"REFTYPES"), bytes(qovt::writeRefTypes({})));
    EXPECT_EQ(leaf(L"TMXDESC"), bytes(qovt::writeTmxDescs({})));
    EXPECT_EQ(leaf(L"USEROUTVARS"), bytes(qovt::writeUserOutVars({}, 131)));
    EXPECT_EQ(leaf(L"ANALYSES"), bytes(qovt::writeAnalyses({}, 131)));
    EXPECT_EQ(leaf(L"PORTFOLIOS"), bytes(qovt::writePortfolios({})));
    EXPECT_EQ(leaf(L"ARRAY"), "<none>");
    for (qovt::MethodMember k : {qovt::MethodMember::PROJECT, qovt::MethodMember::MOVERRIDE,
                                 qovt::MethodMember::POSTLOAD, qovt::MethodMember::RFT, qovt::MethodMember::MIT}) {
        SCOPED_TRACE(static_cast<int>(k));
        EXPECT_EQ(leaf(qovt::methodsMemberName(k)), bytes(qovt::writeMethods(k, {}, 131)));
        if (!qovt::argsMemberName(k).empty()) {
            EXPECT_EQ(leaf(qovt::argsMemberName(k)), bytes(qovt::writeMethodArgs({})));
        }
    }
    /* the project: no run date, no portfolio, its history (last word 0), and the options a project without its own
       takes (fix and pca off, kernel 0 from option 106 = 1, percentile definition 1), with the default note format */
    qovt::ProjectDesc project;
    project.name = "Run";
    project.sources = {source("HIST", 1, 0)};
    project.runDate = 0;
    project.fix = project.pca = project.kernel = 0;
    project.pctldef = 1;
    project.bandwidth = 0.5;
    project.ndens = 32;
    project.noteFormat = "NLNUM";
    project.noteWidth = 16;
    project.noteDecimals = 2;
    project.cfMax = 10000;   /* a new project's cash-flow settings: 10,000 flows, distribution by ratio, no ratio */
    project.cfDistribution = 4;
    project.cfRatio = missing;
    qovt::StoreNode root;
    qovt::addProject(root, 0, project, 131);
    ASSERT_EQ(root.children.size(), 1u);
    ASSERT_FALSE(root.children[0].children.empty());
    EXPECT_EQ(root.children[0].children[0].name, L"PROJECT");
    for (const qovt::StoreNode& item : root.children[0].children) {
        SCOPED_TRACE(std::string(item.name.begin(), item.name.end()));
        EXPECT_EQ(groupLeaf(L"PROJSTORE_0", item.name), std::string(item.bytes.begin(), item.bytes.end()));
    }
}

/*
** A transformation set of the project with a transformation method:
** VEOEXPORT writes the method's enciphered source as its METHOD_ item and
** RFTRANS_FUNCTIONS (no functions referenced: empty), with exit 0.
*/
TEST_F(StoreReadBack, TransformationMethodsOfTheProjectAreExported) {
    std::ofstream(dir / "env" / "JQX_RFTRANS_SET.csv", std::ios::binary) << "RFT_SET_NM\nSHIFTS\n";
    std::ofstream(dir / "env" / "JQX_RFTRANS_SET_ITEM.csv", std::ios::binary)
        << "PARENT_NM,RFT_SET_ITEM_NM,ITEM_TYPE_CD\nSHIFTS,SHIFTRATE,IT3\n";
    std::ofstream(dir / "env" / "JQX_PROJECT_ITEM_RFT_SET.csv", std::ios::binary)
        << "PARENT_NM,RFT_SET_NM\nRUN,SHIFTS\n";
    std::ofstream(dir / "bond.mth", std::ios::app)
        << "METHOD ShiftRate KIND=TRANS;\n  BEGINBLOCK MAIN;\n    rate = rate + 0.01;\n  ENDBLOCK;\nENDMETHOD;\n";
    std::string messages;
    ASSERT_EQ(exportRun(&messages), 0) << messages;
    EXPECT_EQ(messages.find("976/900"), std::string::npos) << messages;
    EXPECT_EQ(methodLines(L"METHOD_SHIFTRATE"),
              (std::vector<std::string>{"METHOD ShiftRate KIND=TRANS;", "BEGINBLOCK MAIN;", "rate = rate + 0.01;",
                                        "ENDBLOCK;", "ENDMETHOD;"}));
    EXPECT_EQ(leaf(L"RFTRANS_FUNCTIONS"), "");
}

/*
** An array variable with its elements, a factor with reference-map pairs,
** a time grid and a distortion measure: VEOEXPORT writes them with exit
** 0 and the loader gives them back. A USERSTAT statement whose function
** the session does not hold ends the export with 976/250 and no store.
*/
TEST_F(StoreReadBack, ArraysGridsAndMeasuresExportAndLoadBack) {
    std::ofstream(dir / "env" / "JQX_VARIABLE.csv", std::ios::app) << "Curve,,K1,D60,R321,2,EUR,\n"
                                                                   << "Spread,,K2,D1,R3,8,,\n";
    std::ofstream(dir / "env" / "JQX_VARIABLE_ARRAY_ELEMENT.csv", std::ios::binary)
        << "PARENT_NM,VARIABLE_ARRAY_ELEMENTS_NM\nCURVE,RATE\nCURVE,RATEVOL\n";
    std::ofstream(dir / "env" / "JQX_VARIABLE_REF_MAP.csv", std::ios::binary)
        << "PARENT_NM,VARIABLE_REF_MAP_NM,VARIABLE_NM,VARIABLE_VALUE_TXT\nSPREAD,1,RATE,EUR:1Y\n";
    std::ofstream(dir / "env" / "JQX_TIMEGRID.csv", std::ios::binary) << "TIMEGRID_NM\nG4\n";
    std::ofstream(dir / "env" / "JQX_TIMEGRID_ITEM.csv", std::ios::binary)
        << "PARENT_NM,TIMEGRID_ITEM_NM,TIME_UOM_AMT,TIME_UOM_CD\nG4,1,6,TG3\nG4,2,1,TG4\n";
    std::ofstream(dir / "env" / "JQX_DISTORTION_MEASURE.csv", std::ios::binary)
        << "DISTMSR_NM,LABEL_TXT,DFUNC_NM,DISTTYPE_CD,MSRTYPE_FLG,MINREPS_CNT\nDM,Wang,wangf,DT1,1,500\n";
    std::string messages;
    ASSERT_EQ(exportRun(&messages), 0) << messages;
    EXPECT_EQ(messages.find("976/900"), std::string::npos) << messages;

    qovt::ArrayDesc curve;
    curve.name = "CURVE";
    curve.elementNames = {"RATE", "RATEVOL"};
    curve.values = {missing(), missing()};
    curve.role = 321;
    curve.fromCurrency = std::string(3, '\0');
    curve.method = 0;
    curve.extrapolation = 0;
    EXPECT_EQ(leaf(L"ARRAY"), bytes(qovt::writeArrays({curve}, 131)));
    EXPECT_EQ(leaf(L"REFMAPS"), bytes(qovt::writeRefMaps({{"RATE", "EUR", "1Y", "SPREAD"}}, 131)));
    EXPECT_EQ(leaf(L"TIMEGRID"),
              bytes(qovt::ItemWriter(131).i32(1).lenText("G4").i32(2).f64(6).i32(45).f64(0.5).f64(1).i32(60).f64(1)));
    EXPECT_NE(leaf(L"DISTMEASURES"), "<none>");
    EXPECT_NE(leaf(L"DISTMEASURE_FUNCTIONS"), "<none>");

    void** full = newInstance();
    ASSERT_NE(full, nullptr);
    const std::wstring proj = storePath("_tavrel_proj.qoveitem");
    typedef int32_t (*ImportFn)(void**, const QOVChar*, int32_t, const char*, int32_t, int32_t);
    ASSERT_EQ(
        slot<ImportFn>(full, RSKU_IMPORTMETADATA)(full, proj.c_str(), static_cast<int32_t>(proj.size()), nullptr, 1, 0),
        0);
    typedef ArraySpec* (*FindArrayFn)(void**, const char*, int32_t);
    const ArraySpec* a = slot<FindArrayFn>(full, RSKU_FINDARRAY)(full, "CURVE", 5);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->elementCount, 2);
    EXPECT_STREQ(a->elements[1].name, "RATEVOL");
    EXPECT_EQ(a->roleCode, 321);
    typedef int32_t (*MeasuresFn)(void**, DistortionMeasure**);
    DistortionMeasure* dm = nullptr;
    ASSERT_GE(slot<MeasuresFn>(full, RSKU_GETDISTORTIONMEASURES)(full, &dm), 0);
    ASSERT_NE(dm, nullptr);
    EXPECT_EQ(std::string(dm->name, dm->nameLen), "DM");
    EXPECT_EQ(std::string(dm->funcName, dm->funcLen), "wangf");
    EXPECT_EQ(dm->minReplications, 500);
    destroyInstance(full);

    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    messages.clear();
    EXPECT_EQ(exportRun(&messages, "USERSTAT us FUNC=f DIST_TYPE=STANDARD;\n"), 1012) << messages;
    EXPECT_NE(messages.find("976/250 f\n"), std::string::npos) << messages;
    EXPECT_NE(messages.find("976/146 USERSTATS\n"), std::string::npos) << messages;
    EXPECT_FALSE(fs::exists(dir / "out" / "_tavrel_proj.qoveitem"));
}

/* The records of an item of int64 lengths and plain bytes. */
std::vector<std::string> plainLines(const std::string& bytes) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        int64_t len = 0;
        std::memcpy(&len, bytes.data() + at, 8);
        at += 8;
        if (len < 0 || at + static_cast<size_t>(len) > bytes.size()) return {"<damaged>"};
        out.emplace_back(bytes.data() + at, static_cast<size_t>(len));
        at += static_cast<size_t>(len);
    }
    return at == bytes.size() ? out : std::vector<std::string>{"<damaged>"};
}

/*
** The functions of the method file reach the export with the environment:
** a USERSTAT statement and a distortion measure whose functions the file
** defines export with exit 0, each function's lines in its item (an
** unused function in neither), and the loader gives the statistics back.
** A statistic whose function takes no array first ends the export with
** 976/247 and no store.
*/
TEST_F(StoreReadBack, UserStatisticsExportTheMethodFileFunctions) {
    std::ofstream(dir / "env" / "JQX_DISTORTION_MEASURE.csv", std::ios::binary)
        << "DISTMSR_NM,LABEL_TXT,DFUNC_NM,DISTTYPE_CD,MSRTYPE_FLG,MINREPS_CNT\nDM,Wang,wangf,DT1,1,500\n";
    std::ofstream(dir / "bond.mth", std::ios::app) << "function wangf(x);\n  return (x * 2);\nendfunc;\n"
                                                   << "function tail(v[*], n, how $);\n  return (v[1]);\nendfunc;\n"
                                                   << "function unused();\n  return (0);\nendfunc;\n";
    std::string messages;
    ASSERT_EQ(
        exportRun(&messages, "USERSTAT us FUNC=Tail DIST_TYPE=STANDARD;\nUSERSTAT u2 FUNC=tail DIST_TYPE=CONTRIB;\n"),
        0)
        << messages;
    for (const char* refused : {"976/146", "976/24", "976/250", "976/900"})
        EXPECT_EQ(messages.find(refused), std::string::npos) << messages;
    EXPECT_EQ(plainLines(leaf(L"USERSTAT_FUNCTIONS")),
              (std::vector<std::string>{"function tail(v[*], n, how $);", "  return (v[1]);", "endfunc;"}));
    EXPECT_EQ(plainLines(leaf(L"DISTMEASURE_FUNCTIONS")),
              (std::vector<std::string>{"function wangf(x);", "  return (x * 2);", "endfunc;"}));

    void** full = newInstance();
    ASSERT_NE(full, nullptr);
    const std::wstring proj = storePath("_tavrel_proj.qoveitem");
    typedef int32_t (*ImportFn)(void**, const QOVChar*, int32_t, const char*, int32_t, int32_t);
    ASSERT_EQ(
        slot<ImportFn>(full, RSKU_IMPORTMETADATA)(full, proj.c_str(), static_cast<int32_t>(proj.size()), nullptr, 1, 0),
        0);
    typedef int32_t (*StatsFn)(void**, UserStatistic**);
    UserStatistic* us = nullptr;
    ASSERT_GE(slot<StatsFn>(full, RSKU_GETUSERSTATISTICS)(full, &us), 0);
    std::vector<std::string> got;
    for (const UserStatistic* u = us; u != nullptr; u = u->next)
        got.push_back(std::string(u->name, u->nameLen) + " " + std::string(u->funcName, u->funcLen));
    EXPECT_EQ(got, (std::vector<std::string>{"us Tail", "u2 tail"}));
    destroyInstance(full);

    /* a function whose first argument is no array: refused before the store is complete */
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    messages.clear();
    EXPECT_EQ(exportRun(&messages, "USERSTAT flat FUNC=wangf DIST_TYPE=STANDARD;\n"), 1012) << messages;
    EXPECT_NE(messages.find("976/247 wangf\n"), std::string::npos) << messages;
    EXPECT_NE(messages.find("976/146 USERSTATS\n"), std::string::npos) << messages;
    EXPECT_FALSE(fs::exists(dir / "out" / "_tavrel_proj.qoveitem"));
}

/*
** A transition matrix whose values are a host table: TMXDATA in the data
** store holds its states and the table's rows as the full matrix (mode 1),
** and the loader imports the store. A time variable with horizon rows of
** two of the three state columns ends the export with 976/902 and 193,
** and no data store.
*/
TEST_F(StoreReadBack, TransitionMatrixValuesComeFromTheirTable) {
    std::ofstream(dir / "env" / "JQX_TRANSITION_MATRIX.csv", std::ios::binary)
        << "TRANSMAT_NM,DATA_SET_NM,LIBREF_NM,MATRIX_TYPE,TIMEVAR\nRATINGS,RATINGS,MKT,MT1,\n"
        << "BYYEAR,BYYEAR,MKT,MT1,HORIZON\n";
    std::ofstream(dir / "env" / "JQX_TRANSITION_MATRIX_ITEM.csv", std::ios::binary)
        << "PARENT_NM,TRANSMAT_ITEM_NM,INDEX\nRATINGS,AAA,0\nRATINGS,BBB,1\nRATINGS,D,2\n"
        << "BYYEAR,AAA,0\nBYYEAR,BBB,1\nBYYEAR,D,2\n";
    std::ofstream(dir / "data" / "ratings.csv", std::ios::binary) << "AAA,BBB,D\n0.9,0.08,0.02\n0.1,0.8,0.1\n0,0,1\n";
    std::ofstream(dir / "data" / "byyear.csv", std::ios::binary)
        << "HORIZON,AAA,BBB,D\n1,0.9,0.08,0.02\n1,0.1,0.8,0.1\n1,0,0,1\n";
    imports = "IMPORT TABLE mkt.ratings FROM 'data/ratings.csv';\nIMPORT TABLE mkt.byyear FROM 'data/byyear.csv';\n";
    std::string messages;
    ASSERT_EQ(exportRun(&messages), 0) << messages;
    EXPECT_EQ(leaf(L"TMXDESC"), bytes(qovt::writeTmxDescs({{"RATINGS", 1, 3}, {"BYYEAR", 1, 3}}, 131)));

    const std::wstring data = storePath("_tavrel_data.qoveitem");
    qovt::TmxDataDesc want;
    want.text1 = "RATINGS";
    want.cumulative = 1;
    want.states = {"AAA", "BBB", "D"};
    want.matrix = {0.9, 0.08, 0.02, 0.1, 0.8, 0.1, 0, 0, 1};
    NarrowIntervalDesc year{};
    PortableIntervalExt rec{};
    get_interval_str("YEAR", 4, &year);
    zintqel2port(&year, &rec);
    std::memcpy(want.interval, &rec, sizeof want.interval);
    int32_t st = 0;
    QoveitemStore* s = x->openStore(x, nullptr, data.c_str(), static_cast<int32_t>(data.size()), QOVEITEM_READ, &st);
    ASSERT_NE(s, nullptr);
    QoveitemStore* g = x->openStore(x, s, L"TMXDATA", 7, QOVEITEM_READ, &st);
    ASSERT_NE(g, nullptr);
    QoveitemItem* it = x->openItem(x, g, L"RATINGS", 7, QOVEITEM_READ, &st);
    ASSERT_NE(it, nullptr);
    std::string got(static_cast<size_t>(it->size), '\0');
    it->read(it, got.data(), static_cast<int32_t>(got.size()), nullptr, &st);
    it->close(it);
    x->closeStore(x, g);
    x->closeStore(x, s);
    EXPECT_EQ(got, bytes(qovt::writeTmxData(want, 131, 131)));

    void** full = newInstance();
    ASSERT_NE(full, nullptr);
    typedef int32_t (*DataFn)(void**, const QOVChar*, int32_t, int32_t, int32_t);
    EXPECT_EQ(slot<DataFn>(full, RSKU_IMPORTDATA)(full, data.c_str(), static_cast<int32_t>(data.size()), 0, 3), 0);
    destroyInstance(full);

    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    std::ofstream(dir / "data" / "byyear.csv", std::ios::binary) << "HORIZON,AAA,BBB\n1,0.9,0.1\n1,0.2,0.8\n1,0,1\n";
    messages.clear();
    EXPECT_EQ(exportRun(&messages), 1012) << messages;
    EXPECT_NE(messages.find("976/902 BYYEAR 1 3 2 3 3\n"), std::string::npos) << messages;
    EXPECT_NE(messages.find("976/193"), std::string::npos) << messages;
    EXPECT_FALSE(fs::exists(dir / "out" / "_tavrel_data.qoveitem"));
}

/*
** ONLY=RMB_OVERRIDE writes the override store from the environment: its
** drivers as "DRIVER" and its filters as "FILTER", no version item; an
** environment with neither gives an empty store.
*/
TEST_F(StoreReadBack, OverrideStoreCarriesTheDriversAndFilters) {
    options = "ONLY=RMB_OVERRIDE";
    std::string messages;
    ASSERT_EQ(exportRun(&messages), 0) << messages;
    const std::wstring ovr = storePath("_tavrel_proj_ovr.qoveitem");
    EXPECT_EQ(storeLeaf(x, ovr, L"DRIVER"), "<none>");
    EXPECT_EQ(storeLeaf(x, ovr, L"FILTER"), "<none>");

    std::ofstream(dir / "env" / "JQX_DRIVER.csv", std::ios::binary) << "DRIVER_NM,LABEL_TXT,LEVEL\nRATES,Curves,2\n";
    std::ofstream(dir / "env" / "JQX_DRIVER_RISKFACTOR.csv", std::ios::binary)
        << "PARENT_NM,RISKFACTOR_NM\nRATES,Rate\n";
    const std::string text = "Notional > 50 and Currency = 'EUR'";
    std::ofstream(dir / "env" / "JQX_FILTER.csv", std::ios::binary)
        << "FILTER_NM,SEQUENCE_NO,TOTAL_FILTER_TXT_AMT,FILTER_TXT\nBIG,0,34," << text << "\n";
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    messages.clear();
    ASSERT_EQ(exportRun(&messages), 0) << messages;
    EXPECT_EQ(storeLeaf(x, ovr, L"DRIVER"), bytes(qovt::writeDrivers({{"RATES", "Curves", 2, {}, {"RATE"}, {}}}, 131)));
    EXPECT_EQ(storeLeaf(x, ovr, L"FILTER"), bytes(qovt::writeFilters({{"BIG", text}}, 131)));
    EXPECT_EQ(storeLeaf(x, ovr, L"VERSION_INFO"), "<none>") << "the override store has no version item";
}

/*
** The override store's "FILTER" is read from the environment's filter
** table row by row: piece k lands at character k x 1024 of a zero-filled
** text of the filter's total length, and blanks past the total are
** padding. A piece reaching
** past the total with text, a row without a usable piece number and a
** total that is no length end the export with 976/151 and no store.
*/
TEST_F(StoreReadBack, OverrideFiltersAreAssembledFromTheTableRows) {
    options = "ONLY=RMB_OVERRIDE";
    const std::string head = "FILTER_NM,SEQUENCE_NO,TOTAL_FILTER_TXT_AMT,FILTER_TXT\n";
    struct Case {
        const char* what;
        std::string csv;
        bool ok;
        std::string filter; /* the item's bytes */
    } cases[] = {
        {"a missing piece stays zero", head + "GAP,1,1030,abcdef\n", true,
         bytes(qovt::writeFilters({{"GAP", std::string(1024, '\0') + "abcdef"}}, 131))},
        {"blanks past the total", head + "PAD,0,3,\"abc   \"\n", true,
         bytes(qovt::writeFilters({{"PAD", "abc"}}, 131))},
        {"piece past the total", head + "CUT,0,5,abcdefgh\n", false, "<no store>"},
        {"piece starting past the total", head + "FAR,1,4,e\n", false, "<no store>"},
        {"no piece number", "FILTER_NM,TOTAL_FILTER_TXT_AMT,FILTER_TXT\nBIG,3,abc\n", false, "<no store>"},
        {"negative piece number", head + "NEG,-1,3,abc\n", false, "<no store>"},
        {"negative total", head + "LESS,0,-3,abc\n", false, "<no store>"},
        {"fractional total", head + "HALF,0,2.5,ab\n", false, "<no store>"},
    };
    for (const Case& c : cases) {
        std::ofstream(dir / "env" / "JQX_FILTER.csv", std::ios::binary | std::ios::trunc) << c.csv;
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        std::string messages;
        const int32_t rc = exportRun(&messages);
        EXPECT_EQ(rc == 0, c.ok) << c.what << ": " << messages;
        EXPECT_EQ(messages.find("976/151") != std::string::npos, !c.ok) << c.what << ": " << messages;
        EXPECT_EQ(storeLeaf(x, storePath("_tavrel_proj_ovr.qoveitem"), L"FILTER"), c.filter) << c.what;
    }
}

/*
** A portfolio of the environment is exported with its storage path in the
** environment's library (noted with 976/159 while it does not exist) and,
** without position data, no data sets.
*/
TEST_F(StoreReadBack, APortfolioCarriesItsStoragePath) {
    std::ofstream(dir / "env" / "JQX_PORTFOLIO.csv", std::ios::binary) << "PORTFOLIO_NM\nBook\n";
    std::string messages;
    ASSERT_EQ(exportRun(&messages), 0) << messages;
    EXPECT_NE(messages.find("976/159"), std::string::npos) << messages;
    const std::string path = (dir / "envlib" / "_JQX_PORTS" / "book").string();
    EXPECT_EQ(leaf(L"PORTFOLIOS"), bytes(qovt::ItemWriter(131).i32(1).lenText("BOOK").lenText(path).i32(0).i32(0)));
}

/*
** Drivers and portfolio filters: the environment's driver tables (a driver
** with instrument variables carrying no, one, only a second and two
** references, a risk factor; one with nothing; one naming another) and
** its filters (a text of 1024 characters, an empty text, a name of 32
** characters) are exported as "DRIVER" and "FILTER" and read
** back by the nodes' loader. An environment without either writes their
** counts 0.
*/
TEST_F(StoreReadBack, DriversAndFiltersAreExportedAndLoadBack) {
    std::string messages;
    ASSERT_EQ(exportRun(&messages), 0) << messages;
    EXPECT_EQ(leaf(L"DRIVER"), bytes(qovt::ItemWriter(131).i32(0)));
    EXPECT_EQ(leaf(L"FILTER"), bytes(qovt::ItemWriter(131).i32(0)));

    std::ofstream(dir / "env" / "JQX_DRIVER.csv", std::ios::binary)
        << "DRIVER_NM,LABEL_TXT,LEVEL\nRATES,All the curves,2\nBARE,,1\nTOP,,3\n";
    std::ofstream(dir / "env" / "JQX_DRIVER_INSTVAR.csv", std::ios::binary)
        << "PARENT_NM,INSTVAR_NM,REF1,REF2\nRATES,Currency,,\nRATES,Curve,Ccy,\nRATES,Spread,,Rating\nRATES,Basis,Ccy,Tenor\n";
    std::ofstream(dir / "env" / "JQX_DRIVER_RISKFACTOR.csv", std::ios::binary) << "PARENT_NM,RISKFACTOR_NM\nRATES,Rate\n";
    std::ofstream(dir / "env" / "JQX_DRIVER_DRIVER.csv", std::ios::binary) << "PARENT_NM,DRIVER_NM\nTOP,Rates\n";
    const std::string longText = std::string("Notional > 50 and Currency = 'EUR'").append(986, ' ').append("or 1");
    const std::string name32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    std::ofstream(dir / "env" / "JQX_FILTER.csv", std::ios::binary)
        << "FILTER_NM,SEQUENCE_NO,TOTAL_FILTER_TXT_AMT,FILTER_TXT\n"
        << "BIG,0,1024," << longText << "\n"
        << "NONE,0,0,\n" << name32 << ",0,3,a>b\n";
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    messages.clear();
    ASSERT_EQ(exportRun(&messages), 0) << messages;

    /* the drivers in the session's order; each one's instrument variables as it holds them, the last one read first */
    const std::vector<qovt::DriverDesc> drivers = {
        {"RATES", "All the curves", 2,
         {{"BASIS", "Ccy", "Tenor"}, {"SPREAD", "", ""}, {"CURVE", "Ccy", ""}, {"CURRENCY", "", ""}}, {"RATE"}, {}},
        {"BARE", "", 1, {}, {}, {}},
        {"TOP", "", 3, {}, {}, {"RATES"}},
    };
    EXPECT_EQ(leaf(L"DRIVER"), bytes(qovt::writeDrivers(drivers, 131)));
    const std::vector<qovt::FilterDesc> filters = {{"BIG", longText}, {"NONE", ""}, {name32, "a>b"}};
    EXPECT_EQ(leaf(L"FILTER"), bytes(qovt::writeFilters(filters, 131)));

    void** full = newInstance();
    ASSERT_NE(full, nullptr);
    const std::wstring proj = storePath("_tavrel_proj.qoveitem");
    typedef int32_t (*ImportFn)(void**, const QOVChar*, int32_t, const char*, int32_t, int32_t);
    ASSERT_EQ(slot<ImportFn>(full, RSKU_IMPORTMETADATA)(full, proj.c_str(), static_cast<int32_t>(proj.size()), nullptr,
                                                        1, 0),
              0);
    typedef DriverSpec* (*FindDriverFn)(void**, const char*, int32_t);
    const DriverSpec* rates = slot<FindDriverFn>(full, RSKU_FINDDRIVER)(full, "RATES", 5);
    ASSERT_NE(rates, nullptr);
    EXPECT_EQ(rates->level, 2);
    ASSERT_EQ(rates->ivCount, 4);
    EXPECT_STREQ(rates->entries[0].ivName, "BASIS");
    ASSERT_NE(rates->entries[0].ref2, nullptr);
    EXPECT_STREQ(rates->entries[0].ref2, "Tenor");
    EXPECT_EQ(rates->entries[1].ref1, nullptr) << "a second reference alone is not carried";
    ASSERT_EQ(rates->rfCount, 1);
    EXPECT_STREQ(rates->rfNames[0], "RATE");
    const DriverSpec* top = slot<FindDriverFn>(full, RSKU_FINDDRIVER)(full, "TOP", 3);
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->driverCount, 1);
    EXPECT_STREQ(top->driverNames[0], "RATES");
    typedef FilterSpec* (*FindFilterFn)(void**, const char*, int32_t);
    const FilterSpec* big = slot<FindFilterFn>(full, RSKU_FINDFILTER)(full, "BIG", 3);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(std::string(big->text, static_cast<size_t>(big->textLen)), longText);
    destroyInstance(full);
}

/*
** Counterparty types: each with its scoring method's name (0 without one),
** its model entries (actions with a role, their fields stripped) and its
** Monte Carlo type, and the loader reads them back; an environment
** without counterparty types writes the count 0 alone.
*/
TEST_F(StoreReadBack, CounterpartyTypesCarryTheirScoringMethodsAndModels) {
    std::string messages;
    ASSERT_EQ(exportRun(&messages), 0) << messages;
    EXPECT_EQ(leaf(L"COUNTERPARTIES"), std::string(4, '\0'));

    std::ofstream(dir / "env" / "JQX_COUNTERPARTY.csv", std::ios::binary)
        << "COUNTERPARTY_NM,MCTYPE_CD\nBank,MC1\nCorp,MC0\n";
    std::ofstream(dir / "env" / "JQX_COUNTERPARTY_ITEM_METHOD.csv", std::ios::binary)
        << "PARENT_NM,CPTY_ITEM_METHOD_NM,CPTY_ITEM_METHOD_ACTION_CD,CPTY_ITEM_METHOD_ROLE_NM,CPTY_ITEM_METHOD_FROM_NM,"
           "CPTY_ITEM_METHOD_TO_NM,CPTY_ITEM_METHOD_OVERRIDE,CPTY_ITEM_METHOD_TMX_NM\n"
           "BANK,BankScore,A1,,,,,\nBANK,BondModel,A4,PD,AA,D,0.5,RATINGS\n";
    std::ofstream(dir / "bond.mth", std::ios::app)
        << "METHOD BankScore KIND=SCORING;\n  BEGINBLOCK MAIN;\n    pd = 0.01;\n  ENDBLOCK;\nENDMETHOD;\n";
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    messages.clear();
    ASSERT_EQ(exportRun(&messages), 0) << messages;
    qovt::CptyDesc bank{"BANK", "BANKSCORE", {{"BONDMODEL", "PD", "AA", "D", 0.5, "", "RATINGS"}}, 1};
    qovt::CptyDesc corp{"CORP", "", {}, 0};
    const std::string got = leaf(L"COUNTERPARTIES");
    EXPECT_TRUE(got == bytes(qovt::writeCounterparties({bank, corp}, 131)) ||
                got == bytes(qovt::writeCounterparties({corp, bank}, 131)))
        << [&] {
               std::string h;
               for (unsigned char c : got) h += (c >= 32 && c < 127) ? std::string(1, static_cast<char>(c)) : "\\" + std::to_string(c);
               return h;
           }();

    void** full = newInstance();
    ASSERT_NE(full, nullptr);
    const std::wstring proj = storePath("_tavrel_proj.qoveitem");
    typedef int32_t (*ImportFn)(void**, const QOVChar*, int32_t, const char*, int32_t, int32_t);
    ASSERT_EQ(slot<ImportFn>(full, RSKU_IMPORTMETADATA)(full, proj.c_str(), static_cast<int32_t>(proj.size()), nullptr,
                                                        0, 0),
              0);
    typedef int32_t (*CptyFn)(void**, CptyType**);
    CptyType* types = nullptr;
    slot<CptyFn>(full, RSKU_GETCPTYLIST)(full, &types);
    std::vector<std::string> seen;
    for (const CptyType* t = types; t != nullptr; t = t->next) {
        seen.emplace_back(t->name);
        if (seen.back() == "BANK") {
            EXPECT_STREQ(t->scoringMethod, "BANKSCORE");
            EXPECT_EQ(t->mcType, 1);
            ASSERT_NE(t->modelHead, nullptr);
        }
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"BANK", "CORP"}));
    destroyInstance(full);
}

/*
** Mitigant types: each by its name, with the int32 0 for its mitigation
** method (a type of this environment names none); the mitigation method
** items are empty and the mitigation program's function list is written.
** The loader reads the store back and finds each type without a method.
** An environment without mitigant types writes the count 0 alone.
*/
TEST_F(StoreReadBack, MitigantTypesAreExportedByNameAndLoadBack) {
    std::string messages;
    ASSERT_EQ(exportRun(&messages), 0) << messages;
    EXPECT_EQ(leaf(L"MITIGANTS"), std::string(4, '\0'));

    std::ofstream(dir / "env" / "JQX_MITIGATION.csv", std::ios::binary) << "MITIGATION_NM\nColl\nGuarantee\n";
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    messages.clear();
    ASSERT_EQ(exportRun(&messages), 0) << messages;
    const std::string got = leaf(L"MITIGANTS");
    std::vector<qovt::MitigantDesc> types(2);
    types[0].name = "COLL";
    types[1].name = "GUARANTEE";
    const std::string inOrder = bytes(qovt::writeMitigants(types, 131));
    std::swap(types[0], types[1]);
    const std::string reversed = bytes(qovt::writeMitigants(types, 131));
    EXPECT_TRUE(got == inOrder || got == reversed) << got.size();
    EXPECT_EQ(leaf(L"MIT_METHODS"), bytes(qovt::ItemWriter(131).i32(0)));
    EXPECT_EQ(leaf(L"MIT_MARGS"), "");

    void** full = newInstance();
    ASSERT_NE(full, nullptr);
    const std::wstring proj = storePath("_tavrel_proj.qoveitem");
    typedef int32_t (*ImportFn)(void**, const QOVChar*, int32_t, const char*, int32_t, int32_t);
    ASSERT_EQ(slot<ImportFn>(full, RSKU_IMPORTMETADATA)(full, proj.c_str(), static_cast<int32_t>(proj.size()), nullptr,
                                                        0, 0),
              0);
    typedef int32_t (*MitigantMethodFn)(void**, void*, void*, const char*, int32_t, char*);
    for (const char* type : {"COLL", "GUARANTEE", "NONE"}) {
        char name[33];
        std::memset(name, 'x', sizeof name);
        slot<MitigantMethodFn>(full, RSKU_GETMITIGANTMETHOD)(full, nullptr, nullptr, type,
                                                             static_cast<int32_t>(std::strlen(type)), name);
        EXPECT_EQ(std::string(name, 33), std::string(33, '\0')) << type << ": no mitigation method";
    }
    destroyInstance(full);
}

/*
** Scenario cash flows: a cash-flow object loses its maturity and repricing
** legs (any case), a value-data object (type '2') keeps them (leg names are
** held in capitals as the environment loads them); each carries
** its market data's record, and the loader reads the item back. An object
** whose market data the environment lacks ends the export with 976/124.
*/
TEST_F(StoreReadBack, ScenarioCashFlowsCarryTheirLegsAndMarketData) {
    std::ofstream(dir / "env" / "JQX_SCENARIO_CF.csv", std::ios::binary)
        << "SCENARIOCF_NM,MARKETDATA_NM,VALUE_FLG,KEYCASE_FLG\nFLOWS,HIST,1,S\nVALUES,CURRENT,2,I\n";
    std::ofstream(dir / "env" / "JQX_SCENARIO_CF_ITEM.csv", std::ios::binary)
        << "PARENT_NM,LEG_NM\nFLOWS,Maturity\nFLOWS,Fixed\nFLOWS,REPRICING\nFLOWS,Float\n"
           "VALUES,maturity\nVALUES,Price\n";
    std::string messages;
    ASSERT_EQ(exportRun(&messages), 0) << messages;
    auto source = [this](const char* name, int32_t kind) {
        qovt::SourceDesc d;
        d.path = (dir / "data").string();
        d.library = "MKT     ";
        d.member = name;
        d.type = kind;
        for (int32_t& v : d.interval) v = 0;
        d.interval[0] = 1;
        d.name = name;
        return d;
    };
    const std::vector<qovt::ScenCfDescDesc> want = {{"FLOWS", '1', 'S', {"FIXED", "FLOAT"}, source("HIST", 1)},
                                                    {"VALUES", '2', 'I', {"MATURITY", "PRICE"}, source("CURRENT", 3)}};
    EXPECT_EQ(leaf(L"SCENCF"), bytes(qovt::writeScenCf(want, 131)));

    void** full = newInstance();
    ASSERT_NE(full, nullptr);
    const std::wstring proj = storePath("_tavrel_proj.qoveitem");
    typedef int32_t (*ImportFn)(void**, const QOVChar*, int32_t, const char*, int32_t, int32_t);
    ASSERT_EQ(slot<ImportFn>(full, RSKU_IMPORTMETADATA)(full, proj.c_str(), static_cast<int32_t>(proj.size()), nullptr,
                                                        0, 0),
              0);
    typedef int32_t (*ScenCfFn)(void**, ScenCfDesc**);
    ScenCfDesc* got = nullptr;
    ASSERT_EQ(slot<ScenCfFn>(full, RSKU_GETSCENCF)(full, &got), 2);
    EXPECT_STREQ(got[0].name, "FLOWS");
    EXPECT_EQ(got[0].caseRule, 'S');
    ASSERT_EQ(got[1].nameCount, 2);
    EXPECT_EQ(got[1].kind, 50);
    EXPECT_STREQ(got[1].names[0], "MATURITY");
    EXPECT_STREQ(got[1].source.memberName, "CURRENT");
    destroyInstance(full);

    std::ofstream(dir / "env" / "JQX_SCENARIO_CF.csv", std::ios::binary)
        << "SCENARIOCF_NM,MARKETDATA_NM,VALUE_FLG\nFLOWS,HIST,1\nLOST,NOSUCH,1\n";
    std::ofstream(dir / "env" / "JQX_SCENARIO_CF_ITEM.csv", std::ios::binary) << "PARENT_NM,LEG_NM\nFLOWS,Fixed\n";
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    messages.clear();
    EXPECT_EQ(exportRun(&messages), 1012) << messages;
    EXPECT_NE(messages.find("976/124\n"), std::string::npos) << messages;
    EXPECT_FALSE(fs::exists(dir / "out" / "_tavrel_proj.qoveitem"));
}

/*
** A pricing method that returns cash flows: the variables it reads and
** the leg variables it writes are its arguments in the session, so the
** export describes its maturity, repricing and user-leg variables and
** lists what it reads, and the nodes' loader gives the method its leg
** variables and its read arguments (what the grid declares and caches by).
*/
TEST_F(StoreReadBack, ACashFlowMethodsLegVariablesReachTheNodesLoader) {
    std::ofstream(dir / "env/JQX_VARIABLE.csv", std::ios::binary)
        << "VARIABLE_NM,LABEL_TXT,KIND_CD,DATATYPE_CD,ROLE_CD,VAR_LENGTH,CURRENCY_CD,BASE_VARIABLE_NM\n"
           "Notional,Face amount,K1,D1,R3,8,,\n"
           "Rate,,K1,D1,R321,8,EUR,\n"
           "RateVol,,K1,D1,R501,8,EUR,Rate\n"
           "_cashflow_,Cash flows,K1,D1,R3,8,,\n";
    std::ofstream(dir / "bond.mth", std::ios::binary)
        << "METHOD BondPV KIND=PRICE;\n  BEGINBLOCK MAIN;\n    _cashflow_.NUM = 2;\n"
           "    _cashflow_.MATDATE[1] = 100; _cashflow_.MATAMT[1] = notional * rate;\n"
           "    _cashflow_.MATDATE[2] = 200; _cashflow_.MATAMT[2] = notional;\n"
           "    _cashflow_.REPDATE[1] = 100; _cashflow_.REPAMT[1] = notional;\n"
           "    _cashflow_.FLOAT.MATAMT[1] = 1;\n"
           "    _value_ = notional / (1 + rate);\n  ENDBLOCK;\nENDMETHOD;\n"
           "METHOD BondModel KIND=MODEL;\n  BEGINBLOCK MAIN;\n    x = 1;\n  ENDBLOCK;\nENDMETHOD;\n";
    std::string messages;
    ASSERT_EQ(exportRun(&messages), 0) << messages;

    qovt::MethodDesc pv;
    pv.name = "BONDPV";
    pv.kind = 3;
    pv.cf = {{"_CASHFLOW_.NUM", "MATURITY", "NUM", 5},          {"_CASHFLOW_.MATDATE", "MATURITY", "MATDATE", 1},
             {"_CASHFLOW_.MATAMT", "MATURITY", "MATAMT", 2},     {"_CASHFLOW_.REPDATE", "REPRICING", "REPDATE", 1},
             {"_CASHFLOW_.REPAMT", "REPRICING", "REPAMT", 2},    {"_CASHFLOW_.FLOAT.MATAMT", "FLOAT", "MATAMT", 2}};
    pv.args = {{"NOTIONAL", 1, 0}, {"RATE", 1, 0}};   /* the leg variables are bound to _cashflow_: not listed */
    EXPECT_EQ(leaf(L"PRICING_METHODS"), bytes(qovt::writeMethods(qovt::MethodMember::PRICING, {pv}, 131)));
    EXPECT_EQ(leaf(L"PRICING_MARGS"), bytes(qovt::writeMethodArgs({pv})));

    const std::wstring proj = storePath("_tavrel_proj.qoveitem");
    void** client = newInstance();
    ASSERT_NE(client, nullptr);
    typedef int32_t (*MinimalFn)(void**, const void*, int32_t, const char*, int32_t, const char*);
    ASSERT_EQ(slot<MinimalFn>(client, RSKU_LOADTAVRELMINIMAL)(client, proj.c_str(), static_cast<int32_t>(proj.size()),
                                                              nullptr, 0, "Run"),
              0);
    typedef int32_t (*ListFn)(void**, void*);
    MethodSpec* pricing = nullptr;
    slot<ListFn>(client, RSKU_GETPRCMETHODS)(client, &pricing);
    ASSERT_NE(pricing, nullptr);
    ASSERT_STREQ(pricing->name, "BONDPV");
    std::vector<std::string> legs;
    for (const CashFlowVarSpec* v = pricing->cfList; v != nullptr; v = v->next)
        legs.push_back(std::string(v->name) + " " + std::string(v->attribute, strnlen(v->attribute, 32)) + " " +
                       std::to_string(v->legKind));
    std::sort(legs.begin(), legs.end());
    EXPECT_EQ(legs, (std::vector<std::string>{"_CASHFLOW_.FLOAT.MATAMT FLOAT 2", "_CASHFLOW_.MATAMT MATURITY 2",
                                              "_CASHFLOW_.MATDATE MATURITY 1", "_CASHFLOW_.NUM MATURITY 5",
                                              "_CASHFLOW_.REPAMT REPRICING 2", "_CASHFLOW_.REPDATE REPRICING 1"}));
    std::vector<std::string> reads;
    for (const MethodArg* a = pricing->argList; a != nullptr; a = a->next)
        reads.push_back(std::string(a->name) + (a->input != 0 ? " in" : "") + (a->output != 0 ? " out" : ""));
    std::sort(reads.begin(), reads.end());
    EXPECT_EQ(reads, (std::vector<std::string>{"NOTIONAL in", "RATE in"}));
    destroyInstance(client);
}

}  // namespace
