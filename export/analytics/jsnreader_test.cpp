/*
** Tests of the value groups: documents read into trees (types by size,
** links checked on every node), documents the tree cannot hold refused,
** nesting bounded, trees written back to the same document, and the
** array builders.
*/
#include "jsnreader.h"

#include <rapidjson/document.h>

#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "qovext.h"
#include "testkit.h"

namespace {

// Each test gets its own kernel, pool and JSON service record, and drives the reader, the writer
// and the builders through them. Documents go in through read(), which passes a null journal and
// text service. Trees come out either as the compact text of dump(), which also checks the parent
// and prev links, or as JSON through write(). SetUp points the global Exported_QOVHandle at the
// test's kernel, and TearDown undoes the steps in reverse: record, pool, global handle.
class JsnReader : public ::testing::Test {
  protected:
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    QovejsonExt* x = nullptr;
    QOVHandle* saved = nullptr;
    void SetUp() override {
        // Saved before the first ASSERT: gtest runs TearDown even when SetUp fails fatally, and
        // TearDown then writes this value back. The same early exit is why TearDown tests x and
        // pool for null.
        saved = Exported_QOVHandle;
        Exported_QOVHandle = k.h;
        pool = k.h->qovPoolCreate(k.h, nullptr, L"jsn reader tests", nullptr);
        ASSERT_NE(pool, nullptr);
        x = reinterpret_cast<QovejsonExt*>(k.h->qovExtensionLoad(k.h, L"qovejson", 8, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override {
        if (x != nullptr) {
            EXPECT_EQ(x->release(x), QOV_OK);
        }
        if (pool != nullptr) pool->destroy(pool);
        Exported_QOVHandle = saved;
    }
    QovStatus read(const std::string& doc, JsnModValGrp** first) {
        return JsnToModValGroups(pool, nullptr, nullptr, x, doc.data(), static_cast<int64_t>(doc.size()), first);
    }
    /* The tree written back: its text without the NUL, checking that the length counts one. */
    std::string write(JsnModValGrp* first) {
        char* t = nullptr;
        int64_t n = 0;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // cannot stand in a function that returns a string. A null text becomes "<null>", which
        // matches no expected document.
        EXPECT_EQ(ModValGroupsToJsn(pool, nullptr, nullptr, x, first, &t, &n), QOV_OK);
        if (t == nullptr) return "<null>";
        EXPECT_EQ(n, static_cast<int64_t>(std::strlen(t)) + 1);
        return std::string(t);
    }
};

/* The tree as a short text; every link is checked on the way. */
std::string dump(const JsnModValGrp* n, const JsnModValGrp* parent) {
    // Recurses with n as the expected parent of its children, while prev trails one node behind in
    // the loop. For example {"a":[1.5,2]} gives "a[1.500000d,2i]": the suffix shows the stored
    // type, so an integer kept as the wrong width or as a double changes the text.
    std::string s;
    const JsnModValGrp* prev = nullptr;
    for (; n != nullptr; prev = n, n = n->next) {
        EXPECT_EQ(n->parent, parent);
        EXPECT_EQ(n->prev, prev);
        if (!s.empty()) s += ",";
        if (n->name != nullptr) s += n->name;
        switch (n->kind) {
            case JSN_GRP_OBJECT: s += "{" + dump(n->firstChild, n) + "}"; break;
            case JSN_GRP_ARRAY: s += "[" + dump(n->firstChild, n) + "]"; break;
            case JSN_GRP_VALUE:
                // Only a scalar with a name gets the colon: a member reads "a:1i", an array
                // element just "1i".
                s += n->name != nullptr ? ":" : "";
                switch (n->valueType) {
                    // Compared with exactly 1, so a true stored as another nonzero byte shows as
                    // false.
                    case JSN_BOOL: s += n->value.b == 1 ? "true" : "false"; break;
                    case JSN_INT32: s += std::to_string(n->value.i) + "i"; break;
                    case JSN_INT64: s += std::to_string(n->value.l) + "l"; break;
                    // std::to_string prints six decimals, so doubles are told apart only that far.
                    case JSN_DOUBLE: s += std::to_string(n->value.d) + "d"; break;
                    case JSN_STRING: s += std::string("'") + n->value.s + "'"; break;
                    case JSN_NULL: s += "null"; break;
                    default: s += "?"; break;
                }
                break;
            default: s += "<unset>"; break;
        }
    }
    return s;
}

// The integers sit at the 32-bit edge: -2147483648 still fits and stays "i", while -2147483649,
// one lower, becomes "l". The last case closes two objects before "r", which must then chain to
// "o" at the top level and not to "p" or "q".
TEST_F(JsnReader, DocumentsBecomeTreesWithTypesBySize) {
    struct Case {
        const char* doc;
        const char* tree;
    };
    const Case cases[] = {
        {"{\"a\":1}", "a:1i"},
        {"{\"a\":4294967296}", "a:4294967296l"},
        {"{\"a\":-2147483648,\"b\":-2147483649}", "a:-2147483648i,b:-2147483649l"},
        {"{\"a\":[1.5,2]}", "a[1.500000d,2i]"},
        {"{\"x\":{\"o\":{},\"n\":null}}", "x{o{},n:null}"},
        {"{\"a\":[{\"b\":true},{}],\"c\":\"t\\u00e9\",\"e\":[],\"f\":false}",
         "a[{b:true},{}],c:'t\xc3\xa9',e[],f:false"},
        {"{\"o\":{\"p\":{\"q\":1}},\"r\":2}", "o{p{q:1i}},r:2i"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doc);
        JsnModValGrp* first = nullptr;
        ASSERT_EQ(read(c.doc, &first), QOV_OK);
        EXPECT_EQ(dump(first, nullptr), c.tree);
    }
}

TEST_F(JsnReader, DocumentsATreeCannotHoldAreRefusedAndThePartialTreeIsHandedOut) {
    struct Case {
        const char* doc;
        QovStatus status;
        const char* partial; /* the tree handed out */
    };
    // The event that is refused leaves no node, so [1,{}] keeps just "1i". A name makes its node
    // before the value arrives, which is why a missing value or a number too big for 64 bits
    // leaves "<unset>". An empty object is refused only as the whole document, where there is no
    // node to hand out; as a member value it reads well.
    const Case cases[] = {
        {"[1]", JSN_S_NOTALLOWED, ""},
        {"{\"a\":[[1]]}", JSN_S_NOTALLOWED, "a[]"},
        {"{\"a\":[1,{}]}", JSN_S_NOTALLOWED, "a[1i]"},
        {"{\"a\":[{},1]}", JSN_S_NOTALLOWED, "a[{}]"},
        {"{}", JSN_S_NOTALLOWED, ""},
        {"\"s\"", JSN_S_NOTALLOWED, ""},
        {"{\"a\":1,\"b\":", QOVEJSON_S_SYNTAX, "a:1i,b<unset>"},
        {"{\"a\":99999999999999999999}", JSN_S_NUMBER, "a<unset>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doc);
        // Starts as a non-null pointer, so a null result must have been stored by the read itself.
        JsnModValGrp* first = reinterpret_cast<JsnModValGrp*>(&first);
        EXPECT_EQ(read(c.doc, &first), c.status);
        EXPECT_EQ(dump(first, nullptr), c.partial);
    }
    JsnModValGrp* first = nullptr;
    EXPECT_EQ(JsnToModValGroups(pool, nullptr, nullptr, nullptr, "{\"a\":1}", 7, &first), JSN_S_NOEXT);
    EXPECT_EQ(first, nullptr);
}

TEST_F(JsnReader, NestingPastItsBoundIsRefused) {
    // Builds levels objects in all, the innermost being {"v":1}: nested(1) is {"v":1} and
    // nested(2) is {"a":{"v":1}}. Hence the loops start at 1.
    auto nested = [](int32_t levels) {
        std::string d;
        for (int32_t i = 1; i < levels; ++i) d += "{\"a\":";
        d += "{\"v\":1}";
        for (int32_t i = 1; i < levels; ++i) d += "}";
        return d;
    };
    JsnModValGrp* first = nullptr;
    const std::string deepest = nested(JSN_READ_MAX_DEPTH);
    ASSERT_EQ(read(deepest, &first), QOV_OK);
    EXPECT_EQ(write(first), deepest); /* the writer takes as deep a tree */
    EXPECT_EQ(read(nested(JSN_READ_MAX_DEPTH + 1), &first), JSN_S_NOTALLOWED);
    // Puts an array around the second object: the opening five characters gain a "[", and the last
    // "}" becomes "]}". That makes 512 objects plus one array, 513 levels. An array of objects is
    // otherwise allowed, so the refusal shows that arrays count towards the depth.
    const std::string arrays = nested(JSN_READ_MAX_DEPTH).replace(0, 5, "{\"a\":[");
    EXPECT_EQ(read(arrays.substr(0, arrays.size() - 1) + "]}", &first), JSN_S_NOTALLOWED);
}

TEST_F(JsnReader, TreesWriteBackTheirDocument) {
    /* A row as the environment table's writer makes it, read and written again byte for byte. */
    JsnEnvWriter w{};
    ASSERT_EQ(JsnEnvWriteStart(pool, nullptr, nullptr, &w), QOV_OK);
    const int32_t three = 3;
    const int64_t big = 5000000000LL;
    // JSON has no literal for NaN, so whatever text the row gets for it must also survive the
    // reading and writing back.
    const double quarter = 0.25, missing = std::nan("");
    const uint8_t on = 1;
    ASSERT_EQ(JsnEnvWriteObjOpen(&w), QOV_OK);
    ASSERT_EQ(JsnEnvWriteLabel(&w, "varAttr"), QOV_OK);
    ASSERT_EQ(JsnEnvWriteObjOpen(&w), QOV_OK);
    ASSERT_EQ(JsnEnvWriteLabel(&w, "name"), QOV_OK);
    // The nine bytes include two quotes, which take the escaping through both directions.
    ASSERT_EQ(JsnEnvWriteStr(&w, "fx \"spot\"", 9), QOV_OK);
    ASSERT_EQ(JsnEnvWriteLabel(&w, "n"), QOV_OK);
    ASSERT_EQ(JsnEnvWriteInt(&w, &three), QOV_OK);
    ASSERT_EQ(JsnEnvWriteLabel(&w, "big"), QOV_OK);
    ASSERT_EQ(JsnEnvWriteInt64(&w, &big), QOV_OK);
    ASSERT_EQ(JsnEnvWriteLabel(&w, "w"), QOV_OK);
    ASSERT_EQ(JsnEnvWriteDouble(&w, &quarter), QOV_OK);
    ASSERT_EQ(JsnEnvWriteLabel(&w, "miss"), QOV_OK);
    ASSERT_EQ(JsnEnvWriteDouble(&w, &missing), QOV_OK);
    ASSERT_EQ(JsnEnvWriteLabel(&w, "on"), QOV_OK);
    ASSERT_EQ(JsnEnvWriteBool(&w, &on), QOV_OK);
    ASSERT_EQ(JsnEnvWriteLabel(&w, "elements"), QOV_OK);
    ASSERT_EQ(JsnEnvWriteArrayOpen(&w), QOV_OK);
    for (int32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(JsnEnvWriteObjOpen(&w), QOV_OK);
        ASSERT_EQ(JsnEnvWriteLabel(&w, "k"), QOV_OK);
        ASSERT_EQ(JsnEnvWriteInt(&w, &i), QOV_OK);
        ASSERT_EQ(JsnEnvWriteClose(&w), QOV_OK);
    }
    ASSERT_EQ(JsnEnvWriteClose(&w), QOV_OK);
    ASSERT_EQ(JsnEnvWriteLabel(&w, "none"), QOV_OK);
    ASSERT_EQ(JsnEnvWriteVal(&w, nullptr, 0, JSN_NULL), QOV_OK);
    ASSERT_EQ(JsnEnvWriteClose(&w), QOV_OK);
    // A member after the closed nested object, so the reader must come back up to the top level to
    // chain it.
    ASSERT_EQ(JsnEnvWriteLabel(&w, "after"), QOV_OK);
    ASSERT_EQ(JsnEnvWriteInt(&w, &three), QOV_OK);
    ASSERT_EQ(JsnEnvWriteClose(&w), QOV_OK);
    const char* t = nullptr;
    int64_t n = 0;
    ASSERT_EQ(JsnEnvWriteGetJsonStr(&w, &t, &n), QOV_OK);
    // Copied before the writer is ended, so nothing below depends on how long its text lives. The
    // comparison with write() holds only if n leaves out a NUL, unlike the length from
    // ModValGroupsToJsn.
    const std::string row(t, static_cast<size_t>(n));
    ASSERT_EQ(JsnEnvWriteEnd(&w), QOV_OK);

    JsnModValGrp* first = nullptr;
    ASSERT_EQ(read(row, &first), QOV_OK);
    EXPECT_EQ(write(first), row);
    rapidjson::Document d;
    d.Parse(row.c_str());
    // Checks the number's form in the text: 5000000000 parses as an integer, whereas 5000000000.0
    // would parse as a double.
    ASSERT_TRUE(d["varAttr"]["big"].IsInt64() && !d["varAttr"]["big"].IsDouble()) << row;
}

TEST_F(JsnReader, BuiltArraysChainAndWriteAsTheirValues) {
    JsnModValGrp* prev = nullptr;
    JsnModValGrp* a = nullptr;
    const uint8_t flags[] = {1, 1, 0};
    ASSERT_EQ(BoolValueArrayToJGrp(pool, nullptr, &prev, "flags", 3, flags, &a), QOV_OK);
    // Keeps the head of the chain, since a is reused for each later array and prev moves on.
    JsnModValGrp* first = a;
    EXPECT_EQ(prev, a);
    const char* names[] = {"x", "y"};
    ASSERT_EQ(StrValueArrayToJGrp(pool, nullptr, &prev, "names", 2, names, &a), QOV_OK);
    // Set to a non-null node first, so the null checked below must come from the builder.
    JsnModValGrp* none = a;
    ASSERT_EQ(IntValueArrayToJGrp(pool, nullptr, &prev, "nothing", 0, nullptr, &none), QOV_OK);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(prev, a); /* an empty count keeps the chain */
    const int32_t ints[] = {-1, 7};
    ASSERT_EQ(IntValueArrayToJGrp(pool, nullptr, &prev, "ints", 2, ints, &a), QOV_OK);
    const double reals[] = {0.5};
    ASSERT_EQ(DblValueArrayToJGrp(pool, nullptr, &prev, "reals", 1, reals, &a), QOV_OK);
    ASSERT_EQ(EmptyArrayToJGrp(pool, nullptr, &prev, "empty", &a), QOV_OK);
    EXPECT_EQ(write(first),
              "{\"flags\":[true,true,false],\"names\":[\"x\",\"y\"],\"ints\":[-1,7],\"reals\":[0.5],\"empty\":[]}");

    /* under a parent without children the array becomes its first child */
    JsnModValGrp* obj = nullptr;
    // Links obj after the last array but leaves its kind unset; without the kind given next, the
    // write would fail with JSN_S_NOTALLOWED.
    ASSERT_EQ(InitJsnModValGrp(pool, nullptr, prev, &obj), QOV_OK);
    obj->kind = JSN_GRP_OBJECT;
    obj->name = const_cast<char*>("o");
    // A fresh chain for the children: passing prev here would tie the member to the top-level
    // arrays. The count of 1 takes just the -1 from ints.
    JsnModValGrp* inner = nullptr;
    ASSERT_EQ(IntValueArrayToJGrp(pool, obj, &inner, "k", 1, ints, &a), QOV_OK);
    EXPECT_EQ(obj->firstChild, a);
    EXPECT_EQ(write(first),
              "{\"flags\":[true,true,false],\"names\":[\"x\",\"y\"],\"ints\":[-1,7],\"reals\":[0.5],"
              "\"empty\":[],\"o\":{\"k\":[-1]}}");
}

/* Numbers are converted by the host language service's text service; without one nothing is read. */
TEST_F(JsnReader, NumbersAreTheHostTextServicesConversions) {
    QOVLangService* ls = k.h->languageService;
    ASSERT_NE(ls, nullptr);
    // Puts the real function back on any way out, including the early return of a failed ASSERT.
    struct Restore {
        QOVLangService* ls;
        decltype(ls->textService) fn;
        ~Restore() { ls->textService = fn; }
    } restore{ls, ls->textService};
    // Static, because a lambda must capture nothing to convert to a function pointer, and so could
    // not return the address of a local.
    static QOVTextServiceOps ops;
    static QOVTextService svc;
    // Starts from the real operations and replaces only the integer conversion. So 12 reads as 7,
    // proving where the value came from, while 2.5 still converts as usual.
    ops = *restore.fn(ls, nullptr, nullptr)->ops;
    ops.toIntmax = [](QOVTextService*, const char*, int64_t len, intmax_t* out, int64_t* used) -> QovStatus {
        *out = 7;
        *used = len;
        return QOV_OK;
    };
    svc.ops = &ops;
    ls->textService = [](QOVLangService*, QOVJournal*, const void*) { return &svc; };
    JsnModValGrp* first = nullptr;
    ASSERT_EQ(read("{\"a\":12,\"b\":2.5}", &first), QOV_OK);
    EXPECT_EQ(dump(first, nullptr), "a:7i,b:2.500000d");

    ls->textService = [](QOVLangService*, QOVJournal*, const void*) -> QOVTextService* { return nullptr; };
    first = reinterpret_cast<JsnModValGrp*>(&first);
    EXPECT_EQ(read("{\"a\":1}", &first), JSN_S_NOSERVICE);
    EXPECT_EQ(first, nullptr);
}

TEST_F(JsnReader, NodesAndWritesWithoutTheirArguments) {
    JsnModValGrp* n = reinterpret_cast<JsnModValGrp*>(&n);
    EXPECT_EQ(InitJsnModValGrp(nullptr, nullptr, nullptr, &n), QOV_OK);
    EXPECT_EQ(n, nullptr);
    JsnModValGrp* parent = nullptr;
    ASSERT_EQ(InitJsnModValGrp(pool, nullptr, nullptr, &parent), QOV_OK);
    // Giving a parent sets only the child's own link; the caller, or an array builder, has to set
    // firstChild.
    ASSERT_EQ(InitJsnModValGrp(pool, parent, nullptr, &n), QOV_OK);
    EXPECT_EQ(n->kind, JSN_GRP_UNSET);
    EXPECT_EQ(n->valueType, -1);
    EXPECT_EQ(parent->firstChild, nullptr);

    char* t = reinterpret_cast<char*>(&t);
    // Nonzero beforehand, as t is non-null, so the checks show that a failed write clears both
    // outputs.
    int64_t len = 9;
    EXPECT_EQ(ModValGroupsToJsn(pool, nullptr, nullptr, nullptr, n, &t, &len), JSN_S_NOEXT);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(len, 0);
    n->name = const_cast<char*>("unset");
    EXPECT_EQ(ModValGroupsToJsn(pool, nullptr, nullptr, x, n, &t, &len), JSN_S_NOTALLOWED);
    EXPECT_EQ(t, nullptr);
}

}  // namespace
