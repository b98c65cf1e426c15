/*
** The library functions each executor kind registers, in install order:
** the compiler's register entry is wrapped by a recording one for the
** executor made through the runtime's slots. The shared result writers,
** called by recording routines: arrays, references, plain variables and
** literals, numeric and character.
*/
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cmpexecfixture_test.h"

namespace rskt {
namespace {

// Two fixtures exercise the runtime. InstallOrder puts a copy of the compiler's function table in
// place whose register entry notes each name and forwards the call, then compares the names with
// the expected lists and with the exported one. ResultWriter looks up the two writers in the
// loaded library, registers PUTV and PUTS to call them from compiled methods, and checks elements,
// journal lines and statuses. The callbacks are plain functions that get no test object, so they
// share file-level globals that SetUp fills, and only one test may run at a time in a process.
std::vector<std::string>* gNames = nullptr;
QovStatus (*gRegister)(DvxCompiler*, const FunctionDesc*) = nullptr;

// The name is noted before the real entry runs, so a registration the compiler refuses is listed
// too. The real status goes back to the installer, which therefore behaves as it would without the
// recording.
QovStatus recordingRegister(DvxCompiler* c, const FunctionDesc* d) {
    if (gNames != nullptr && d != nullptr && d->name != nullptr) gNames->push_back(d->name);
    return gRegister(c, d);
}

class InstallOrder : public Executor {
protected:
    // A full copy of the real table, so the other entries work unchanged while only
    // registerFunction is replaced. The original is never written to, and realApi keeps its
    // address for the way back.
    DvxApi table{};
    const DvxApi* realApi = nullptr;
    std::vector<std::string> names;

    void SetUp() override {
        Executor::SetUp();
        realApi = reinterpret_cast<DorvexExt*>(dvx)->api;
        table = *realApi;
        // Has to be set before the copied table comes into use, since recordingRegister forwards
        // through it without a null check.
        gRegister = realApi->registerFunction;
        table.registerFunction = &recordingRegister;
        names.clear();
        gNames = &names;
    }
    /* An executor of kind made with the compiler's own table, then installed through the recording one. */
    QovStatus makeRecorded(int32_t kind) {
        DvxCreateParams p{};
        p.slotCount = 1;
        // The executor goes into x at once, so TearDown destroys it even when the installation
        // below fails.
        x = rt<CreateFn>(QRI_CREATECMPEXECUTOR)(runtime(), &p);
        if (x == nullptr) return QOV_S_FAILED;
        reinterpret_cast<DorvexExt*>(dvx)->api = &table;
        CmpInstallOptions o{12, 8};
        return rt<InstallFn>(QRI_INSTALLFUNCS)(x, kind, &o);
    }
    void TearDown() override {
        // The null check matters because the tests call TearDown themselves before the first
        // executor exists. The order matters too: the executor goes first, then the real table
        // returns, as the copy lives in this fixture, and only then does the base class tear down.
        if (x != nullptr) rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
        x = nullptr;
        reinterpret_cast<DorvexExt*>(dvx)->api = realApi;
        Executor::TearDown();
        gNames = nullptr;
    }
};

/* The library functions among the names, in the order registered. */
std::vector<std::string> library(const std::vector<std::string>& all) {
    // Only a filter: the order of this array has no effect on the result. A new library function
    // has to be added here as well as to the expected lists, or the order test passes over it.
    static const char* kLibrary[] = {"PMXELEM",          "_LINTRANS",   "TRANSMAT_ELEM", "GET_RATING",
                                     "SET_TRANSITION",   "TRANSMAT_BALANCE", "GET_FX_SPOT", "PV_CASHFLOW",
                                     "REGISTER_FX",      "RLAG",        "RNAME",         "YXUMSGL",
                                     "YXUMSG",           "_DGVAL",      "SURFACE_VALUE", "SURFACE_NUM_DIMENSIONS",
                                     "SURFACE_DIMENSION_NAME", "SURFACE_DIMENSION_LENGTH",
                                     "SURFACE_DIMENSION_LOWER_BOUND", "SURFACE_DIMENSION_UPPER_BOUND",
                                     "SURFACE_COORDINATES", "VAR_INFO", "RINTERPOLATE", "NLPOPT", "OUTV_ELEM", "TOP",
                                     "GET_RF_BY_HORIZON", "WATERFALL", "RUN_MODELGROUP",   "RUN_MODEL",   "RSKRAND",     "__TORNAVEL",  "STATE_INFO",
                                     "GET_STATISTIC", "ANALYSIS_INFO", "GET_QUERYVAL", "GET_QUERYVAL_TOP", "GET_QUERYVAL_SCEN",
                                     "GET_MIT_VAL",   "SET_MIT_VAL",  "GET_RANKED_VALUES", "GET_RANKED_VALUES_TOP"};
    std::vector<std::string> out;
    // Walking the recorded names on the outside keeps registration order and keeps repeats, so a
    // function registered twice by one kind makes the comparison fail.
    for (const std::string& n : all)
        for (const char* l : kLibrary)
            if (n == l) out.push_back(n);
    return out;
}

TEST_F(InstallOrder, EachKindRegistersItsFunctionsInOrder) {
    // Expected of the kinds other than 1, 2 and 8; kind 3 gets two more names inserted below.
    const std::vector<std::string> captains = {"PMXELEM",        "_LINTRANS",   "TRANSMAT_ELEM",    "GET_RATING",
                                               "SET_TRANSITION", "TRANSMAT_BALANCE", "GET_FX_SPOT", "PV_CASHFLOW",
                                               "REGISTER_FX",    "RLAG",        "RNAME",            "YXUMSGL",
                                               "YXUMSG",         "_DGVAL",      "SURFACE_VALUE",    "SURFACE_NUM_DIMENSIONS",
                                               "SURFACE_DIMENSION_NAME", "SURFACE_DIMENSION_LENGTH",
                                               "SURFACE_DIMENSION_LOWER_BOUND", "SURFACE_DIMENSION_UPPER_BOUND",
                                               "SURFACE_COORDINATES", "VAR_INFO", "RINTERPOLATE", "NLPOPT", "GET_RF_BY_HORIZON", "WATERFALL",
                                               "GET_MIT_VAL", "SET_MIT_VAL", "RUN_MODELGROUP", "RUN_MODEL",   "GET_RANKED_VALUES", "GET_RANKED_VALUES_TOP", "RSKRAND",     "__TORNAVEL",       "STATE_INFO"};
    const std::vector<std::string> queries = {"GET_RANKED_VALUES", "GET_RANKED_VALUES_TOP", "STATE_INFO", "GET_STATISTIC", "PMXELEM", "_LINTRANS"};
    for (int32_t kind = 1; kind <= 10; ++kind) {
        // GoogleTest has already run SetUp once, so each round first closes that state and starts
        // afresh with an empty name list. The SetUp of the last round is matched by GoogleTest's
        // own TearDown.
        TearDown();
        SetUp();
        ASSERT_EQ(makeRecorded(kind), QOV_OK) << kind;
        bool query = kind == 1 || kind == 2 || kind == 8;
        std::vector<std::string> expected = query ? queries : captains;
        // The additions go in front of the common list: kind 1 expects these four and then the six
        // query names, ten in all, while kind 8 expects one and six.
        if (kind == 1) expected.insert(expected.begin(), {"GET_QUERYVAL", "GET_QUERYVAL_TOP", "ANALYSIS_INFO", "GET_QUERYVAL_SCEN"});
        if (kind == 8) expected.insert(expected.begin(), "GET_QUERYVAL_SCEN");
        /* the query-stage program alone has OUTV_ELEM and TOP, right after NLPOPT */
        if (kind == 3)
            expected.insert(std::find(expected.begin(), expected.end(), "NLPOPT") + 1, {"OUTV_ELEM", "TOP"});
        EXPECT_EQ(library(names), expected) << "kind " << kind;
        // PMXELEM is in both lists, so every kind must be able to compile a call of it. The method
        // is only compiled, never run, so no matrix named NONE is needed.
        EXPECT_EQ(compile("method m; call pmxelem('NONE', 1, 1, x, rc); endmethod;"), QOV_OK) << kind;
    }
}

/*
** The names the runtime exports for the import's check are exactly those
** its executor kinds register, each once and in upper case.
*/
TEST_F(InstallOrder, TheExportedFunctionNamesAreThoseTheKindsRegister) {
    std::vector<std::string> registered;
    for (int32_t kind = 1; kind <= 10; ++kind) {
        TearDown();
        SetUp();
        ASSERT_EQ(makeRecorded(kind), QOV_OK) << kind;
        // Takes the unfiltered names, so a function missing from kLibrary is still compared with
        // the exported list here.
        registered.insert(registered.end(), names.begin(), names.end());
    }
    std::sort(registered.begin(), registered.end());
    // Kinds share many functions. std::unique drops only neighbouring repeats, which is why the
    // sort comes first.
    registered.erase(std::unique(registered.begin(), registered.end()), registered.end());
    // With RTLD_NOLOAD, dlopen yields a handle only when the library is already in the process, so
    // the test looks at the copy the runtime uses and never loads another.
    void* lib = dlopen("libandrith.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    using NamesFn = const char* const* (*)(int32_t*);
    const auto exported = reinterpret_cast<NamesFn>(dlsym(lib, "rskEngineFunctionNames"));
    ASSERT_NE(exported, nullptr);
    int32_t count = 0;
    const char* const* list = exported(&count);
    // Gives back just the reference taken by the dlopen above; the library was loaded before that
    // and stays so, which keeps list readable afterwards.
    dlclose(lib);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> listed(list, list + count);
    for (const std::string& n : listed) {
        std::string up = n;
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(n, up);
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end());
    EXPECT_EQ(listed, registered);
}

/* ------------------------------------------------------------ Result writers */

typedef QovStatus (*VectorWriter)(DvxCall*, int32_t, const DvxArgDesc*, int64_t, int64_t, const double*, int32_t*,
                                  int32_t, const char*);
// Both pointer types repeat the header's declarations of setResultVector and setResultVectorStr by
// hand. The functions come from dlsym through a cast, so the compiler cannot notice a difference;
// a changed signature has to be changed here as well.
typedef QovStatus (*TextWriter)(DvxCall*, int32_t, const DvxArgDesc*, int64_t, int64_t, const DvxText*, int32_t*,
                                int32_t, const char*, const DvxText*);

const DvxApi* gApi = nullptr;
VectorWriter gVector = nullptr;
TextWriter gText = nullptr;
int32_t gCounter = 0;                  /* PUTV's truncation counter */
std::vector<QovStatus> gStatuses;      /* of each writer call */

// Borrows the characters without copying them, so s must outlive the record; the callers pass
// literals. The const_cast only fits the field's type, and the text must not be written through
// it.
DvxText textRec(const char* s) {
    DvxText t{};
    t.capacity = t.length = static_cast<int64_t>(strlen(s));
    t.text = const_cast<char*>(s);
    return t;
}

// Returning 0 accepts any call site, even one with a literal as result argument, so that such a
// call reaches the writer at run time.
int32_t acceptSite(DvxCall*) { return 0; }

/* PUTV(rows, cols, result): 1, 2, 3 ... through the vector writer, with the counter and the limit 1. */
int32_t runPutv(DvxCall* call) {
    // Six values cover the largest request of the test, 2 x 3; a call with more rows or columns
    // needs a longer array, as the writer is told only the count.
    static const double kValues[6] = {1, 2, 3, 4, 5, 6};
    const DvxApi* api = gApi;
    DvxArgDesc d{};
    api->argDesc(call, 3, &d);
    gStatuses.push_back(gVector(call, 3, &d, static_cast<int64_t>(*api->argNum(call, 1)),
                                static_cast<int64_t>(*api->argNum(call, 2)), kValues, &gCounter, 1, "PUTV"));
    // The run succeeds whatever the writer returned. Its status is kept in gStatuses, so the
    // method with the literal can still end in QOV_OK while the test sees DVX_S_SEMANTIC.
    return 0;
}

/* PUTS(rows, result): 'AB', 'CD', 'EF' through the text writer without a counter, '--' beyond them. */
int32_t runPuts(DvxCall* call) {
    static const DvxText kValues[3] = {textRec("AB"), textRec("CD"), textRec("EF")};
    static const DvxText kMissing = textRec("--");
    const DvxApi* api = gApi;
    DvxArgDesc d{};
    api->argDesc(call, 2, &d);
    gStatuses.push_back(gText(call, 2, &d, static_cast<int64_t>(*api->argNum(call, 1)), 0, kValues, nullptr, 1,
                              "PUTS", &kMissing));
    return 0;
}

class ResultWriter : public Executor {
protected:
    void SetUp() override {
        Executor::SetUp();
        void* lib = dlopen("libandrith.so", RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(lib, nullptr);
        gVector = reinterpret_cast<VectorWriter>(dlsym(lib, "setResultVector"));
        gText = reinterpret_cast<TextWriter>(dlsym(lib, "setResultVectorStr"));
        dlclose(lib);
        ASSERT_NE(gVector, nullptr);
        ASSERT_NE(gText, nullptr);
        gApi = api;
        gCounter = 0;
        gStatuses.clear();
        ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
        // The functions are registered after the executor is made and before the test compiles its
        // program, which calls them by name.
        for (auto [name, run] : {std::pair<const char*, DvxRunFn>{"PUTV", runPutv}, {"PUTS", runPuts}}) {
            FunctionDesc d{};
            d.check = acceptSite;
            d.run = run;
            d.name = name;
            d.fnClass = DVX_CLASS_ROUTINE;
            d.flags = DVX_FN_SELFCHECK;
            d.context = x;
            ASSERT_EQ(api->registerFunction(x->compiler, &d), QOV_OK) << name;
        }
    }
    /* The elements of a numeric array or reference on slot 0, missing values as kGap. */
    std::vector<double> elements(const char* name) {
        DvxSymbol* s = api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr);
        int64_t n = 0;
        double* v = s != nullptr ? api->matrixValue(s, exec(0), &n) : nullptr;
        std::vector<double> out;
        // A missing value is a NaN, which differs even from itself; replacing it with kGap lets
        // whole vectors be compared with ==.
        for (int64_t i = 0; v != nullptr && i < n; ++i) out.push_back(v[i] != v[i] ? kGap : v[i]);
        return out;
    }
    /* The value of a character variable on slot 0 without trailing blanks. */
    std::string text(const char* name) {
        DvxSymbol* s = api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr);
        DvxText* t = s != nullptr ? api->charValue(s, exec(0)) : nullptr;
        std::string v = t != nullptr ? std::string(t->text, static_cast<size_t>(t->length)) : "<none>";
        // For a text of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // result is an empty string.
        return v.substr(0, v.find_last_not_of(' ') + 1);
    }
    // Must not be a value that a test writes, or a real element would pass for a missing one.
    static constexpr double kGap = -99;
};

TEST_F(ResultWriter, ArraysAreFilledAndPaddedOrTruncatedWithAWarningAndOtherArgumentsAreBound) {
    // Declared ahead of the compile so that r in the program means this reference. With three
    // elements and two values written, its last element has to come out missing.
    DvxSymbol* ref = api->declareSymbol(x->compiler, "R", 1, 'n', 'm');
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(api->setMatrixCount(ref, 3), QOV_OK);
    ASSERT_EQ(compileAndInit("array a5[5]; array a2[2]; array a6[6]; array t3[3] $ 3; array t1[1] $ 2; length c $ 3;"
                             "method long; call putv(3, 0, a5); endmethod; method short; call putv(3, 0, a2); endmethod;"
                             "method grid; call putv(2, 3, a6); endmethod; method rows; call putv(2, 0, a6); endmethod;"
                             "method ref; call putv(2, 0, r); endmethod; method scalar; call putv(3, 0, v); endmethod;"
                             "method lit; call putv(1, 0, 5); endmethod;"
                             "method texts; call puts(2, t3); t31 = t3[1]; t33 = t3[3]; endmethod;"
                             "method tshort; call puts(3, t1); t11 = t1[1]; endmethod; method tscalar; call puts(2, c); endmethod;"),
              QOV_OK);
    const wchar_t* kShort = L"The array passed as the resultant argument to the PUTV call has length 2, while the resultant "
                            L"vector requires length 3. The resultant vector will be truncated.";
    const wchar_t* kTextShort = L"argument to the PUTS call has length 1, while the resultant vector requires length 3.";
    // The cases run in order on one slot and share gCounter, which is not reset between them. In
    // "short" the three runs find it at 0, 1 and 2; with the limit 1 the first two warn and raise
    // it, the third stays silent, so there are two lines and the counter ends at 2.
    struct Case {
        const char* method;
        int32_t runs;
        const char* array;              /* a numeric result and its elements, or null */
        std::vector<double> values;
        const wchar_t* line;            /* a journal line and how many the runs wrote */
        size_t lines;
        QovStatus status;               /* of the writer */
    };
    const Case cases[] = {
        {"long", 1, "a5", {1, 2, 3, kGap, kGap}, kShort, 0, QOV_OK},
        {"short", 3, "a2", {1, 2}, kShort, 2, QOV_OK},          /* written while the counter is at most 1 */
        {"grid", 1, "a6", {1, 2, 3, 4, 5, 6}, kShort, 0, QOV_OK},
        {"rows", 1, "a6", {1, 2, kGap, kGap, kGap, kGap}, kShort, 0, QOV_OK},  /* rows x 0 is rows */
        {"ref", 1, "r", {1, 2, kGap}, kShort, 0, QOV_OK},       /* a reference through its data record */
        {"scalar", 1, nullptr, {}, kShort, 0, QOV_OK},
        {"lit", 1, nullptr, {}, kShort, 0, DVX_S_SEMANTIC},     /* nothing can be written to a literal */
        {"texts", 1, nullptr, {}, kTextShort, 0, QOV_OK},
        {"tshort", 2, nullptr, {}, kTextShort, 2, QOV_OK},      /* an array without a counter: every time */
        {"tscalar", 1, nullptr, {}, kTextShort, 0, QOV_OK},
    };
    for (const Case& c : cases) {
        gStatuses.clear();
        // The slot's journal keeps the lines of earlier cases, so only those added after this
        // point are counted.
        size_t before = slotLines(0).size();
        for (int32_t i = 0; i < c.runs; ++i) ASSERT_EQ(runNamed(c.method, 0), QOV_OK) << c.method;
        std::vector<std::wstring> all = slotLines(0);
        EXPECT_EQ(count(std::vector<std::wstring>(all.begin() + static_cast<long>(before), all.end()), c.line), c.lines)
            << c.method;
        ASSERT_EQ(gStatuses.size(), static_cast<size_t>(c.runs)) << c.method;
        EXPECT_EQ(gStatuses.back(), c.status) << c.method;
        if (c.array != nullptr) {
            EXPECT_EQ(elements(c.array), c.values) << c.method;
        }
    }
    EXPECT_EQ(gCounter, 2) << "the counter grows by one per warning";
    EXPECT_EQ(num("v", 0), 1.0) << "a variable is bound to the first value";
    EXPECT_EQ(text("t31"), "AB");
    EXPECT_EQ(text("t33"), "--") << "elements beyond the values take the missing text";
    EXPECT_EQ(text("t11"), "AB") << "a shorter array keeps the first texts";
    EXPECT_EQ(text("c"), "AB") << "a character variable is bound to the first text";
}

}  // namespace
}  // namespace rskt
