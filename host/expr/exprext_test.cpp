/*
** Tests of the two WHERE extensions loaded by name: qovcmpewh as the
** position filter and the query clauses call it, qovewh as the HDFS row
** filter calls it (descriptor resolver, WHERE buffer, in-memory record).
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qov/ext/qovcmpewh.h"
#include "qov/ext/qovewh.h"
#include "testkit.h"

namespace {

// Copies the pattern byte for byte, so a test can store a NaN with a chosen payload. The tests use
// such NaNs as missing values, and they differ in the payload bits alone.
double bits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, 8);
    return d;
}

/* A position row: InstID $8 at 0, Value at 8, Ccy $3 at 16. */
struct Var {
    const char* name;
    int64_t offset;
    int32_t width;
    int32_t kind;      /* 0 character, else numeric */
};
const Var kVars[] = {
    {"InstID", 0, 8, 0},
    {"Value", 8, 8, 1},
    {"Ccy", 16, 3, 0},
    {"value", 24, 8, 1},   /* a second spelling: the first one wins */
};

struct Filter {
    int calls = 0;
};

/* Resolves like the position filter: exact length, case-blind, first match. */
int32_t resolvePortf(void* ctx, const char* name, int32_t len, QovcmpewhVar* out) {
    // Counts the request before the search, so a refused name adds to calls as well.
    static_cast<Filter*>(ctx)->calls++;
    for (const Var& v : kVars) {
        // The length test comes first because strncasecmp stops after len bytes. Without it a name
        // such as "val" would match the start of "Value".
        if ((int32_t)std::strlen(v.name) == len && strncasecmp(v.name, name, (size_t)len) == 0) {
            out->offset = v.offset;
            out->length = v.kind == 0 ? v.width : 8;
            out->type = v.kind == 0 ? QOVCMPEWH_CHAR : QOVCMPEWH_NUMERIC;
            return 0;
        }
    }
    // A nonzero answer refuses the name. The extension's resolveThrough passes the refusal on to
    // the engine, and prepare then reports QOVCMPEWH_S_NOVAR.
    return 1;
}

// The row starts as 32 blanks and the strings are copied without their terminator, so short texts
// stay blank padded. The offsets repeat those of kVars and must change with them. inst may have at
// most 8 bytes and ccy at most 3, or they run into the bytes that follow.
std::vector<uint8_t> position(const char* inst, double value, const char* ccy) {
    std::vector<uint8_t> r(32, ' ');
    std::memcpy(r.data(), inst, std::strlen(inst));
    std::memcpy(r.data() + 8, &value, 8);
    std::memcpy(r.data() + 16, ccy, std::strlen(ccy));
    return r;
}

// Flushes first so that buffered lines reach the capture, then joins everything captured since the
// lines were last cleared. The cast to char suits the ASCII messages searched for here.
std::string journalText(qovt::Kernel& k) {
    QOVJournal* j = k.h->defaultJournal;
    if (j->flush) j->flush(j);
    std::string out;
    for (const qovt::Line& l : k.captured.lines) {
        for (wchar_t c : l.text) out += (char)c;
        out += '\n';
    }
    return out;
}

class Cmpewh : public ::testing::Test {
protected:
    qovt::Kernel k;
    QovcmpewhExt* x = nullptr;
    Filter f;
    void SetUp() override {
        ASSERT_NE(k.h, nullptr);
        // The cast back from the base record works because the factory allocates a whole
        // QovcmpewhExt and returns the address of its base. The 9 is the length of the name.
        x = reinterpret_cast<QovcmpewhExt*>(k.h->qovExtensionLoad(k.h, L"qovcmpewh", 9, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->base.tag, QOV_TAG_NEVO);
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT in SetUp, so x can still be null here.
        if (x != nullptr) {
            EXPECT_EQ(x->base.release(&x->base), QOV_OK);
        }
    }
    /* An expression with the character variables declared, as the filter makes it. */
    QovcmpewhExpr* make() {
        // extCreate accepts no mode but 1. The fixture's Filter is the resolver context, so
        // f.calls counts the names asked for during prepare.
        QovcmpewhExpr* e = x->create(x, k.h->defaultJournal, 1, resolvePortf, &f, 0);
        if (e == nullptr) return nullptr;
        for (const Var& v : kVars) {
            if (v.kind == 0) {
                EXPECT_EQ(e->decl->declare(e, v.name, (int32_t)std::strlen(v.name), 99, 118), 0);
            }
        }
        return e;
    }
};

}  // namespace

TEST_F(Cmpewh, FilterItemsJoinThenParsePrepareAndEvaluate) {
    QovcmpewhExpr* e = make();
    ASSERT_NE(e, nullptr);
    const char* items[] = {"upcase(instid) eq \"BOND1\" or", "value gt 100 and ccy in ('EUR', 'USD')"};
    // setText puts a blank between two pieces, so "or" and "value" stay separate words although
    // neither item has a blank at the join.
    for (const char* it : items) ASSERT_EQ(e->setText(e, it, (int32_t)std::strlen(it), 0), 0);
    // A null text with length 0 parses what setText collected. Passing a text here would append it
    // to the items first.
    ASSERT_EQ(e->parse(e, nullptr, 0, 0), 0);
    ASSERT_EQ(e->prepare(e), 0);
    EXPECT_EQ(f.calls, 3);   /* instid, value, ccy: once each */
    struct Pos {
        const char* inst;
        double value;
        const char* ccy;
        int32_t want;
    };
    // "and" binds tighter than "or". The first row passes on instid alone, although its value is 0
    // and GBP is not in the list. SWAP7 needs both 150 gt 100 and EUR, SWAP8 fails on CHF and
    // SWAP9 on 99. The last row holds a missing value, which is not greater than 100.
    const Pos rows[] = {
        {"bond1", 0, "GBP", 1},
        {"SWAP7", 150, "EUR", 1},
        {"SWAP8", 150, "CHF", 0},
        {"SWAP9", 99, "USD", 0},
        {"SWAP9", bits(0xFFFFFE0000000000ull), "USD", 0},
    };
    for (const Pos& p : rows) {
        std::vector<uint8_t> r = position(p.inst, p.value, p.ccy);
        EXPECT_EQ(e->evaluate(e, r.data(), 0) & 0xFF, p.want) << p.inst << " " << p.value << " " << p.ccy;
    }
    EXPECT_EQ(x->destroyExpr(x, e), 0);
}

TEST_F(Cmpewh, QueryClauseSeesLevelsWithoutValuesAsUnderscoreAndPlus) {
    QovcmpewhExpr* e = make();
    ASSERT_NE(e, nullptr);
    const char* text = "value eq ._ and ccy eq '+'";
    ASSERT_EQ(e->parse(e, text, (int32_t)std::strlen(text), 0), 0);
    ASSERT_EQ(e->prepare(e), 0);
    // The two patterns differ in a single bit and both are NaNs, so an ordinary floating-point
    // comparison could not tell them apart. The clause must match ._ and reject the other missing
    // value.
    std::vector<uint8_t> none = position("", bits(0xFFFFFF0000000000ull), "+");
    std::vector<uint8_t> std = position("", bits(0xFFFFFE0000000000ull), "+");
    EXPECT_EQ(e->evaluate(e, none.data(), 0), 1);
    EXPECT_EQ(e->evaluate(e, std.data(), 0), 0);
    EXPECT_EQ(x->destroyExpr(x, e), 0);
}

TEST_F(Cmpewh, FailuresAreStatusesWithColumnsInTheJournal) {
    struct FailCase {
        const char* text;
        int32_t parseSt;
        int32_t prepareSt;
        int32_t column;
        const char* line;
    };
    // Columns count from 1. A clause that ends too early is reported one past its end: "value gt"
    // has 8 characters, so column 9. An unknown name is reported where it starts, and a type
    // mismatch at its operator, here the gt at column 5.
    const FailCase cases[] = {
        {"value gt", QOVCMPEWH_S_SYNTAX, QOVCMPEWH_S_STATE, 9, "WHERE clause: clause ends where an operand is expected at column 9."},
        {"value gt 1 and book eq 'A'", 0, QOVCMPEWH_S_NOVAR, 16, "WHERE clause: unknown column book at column 16."},
        {"ccy gt 1", 0, QOVCMPEWH_S_TYPE, 5, "WHERE clause: a text is compared with a number at column 5."},
        {"instid eq 'A'; x", QOVCMPEWH_S_SYNTAX, QOVCMPEWH_S_STATE, 14, "WHERE clause: unexpected character ';' at column 14."},
    };
    for (const FailCase& c : cases) {
        // Without this, a line left by an earlier case could satisfy the search below.
        k.captured.lines.clear();
        QovcmpewhExpr* e = make();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->parse(e, c.text, (int32_t)std::strlen(c.text), 0), c.parseSt) << c.text;
        // The column is read before prepare because prepare on an unparsed clause fails too and
        // resets errorColumn to 0. When the parse succeeded, the column comes from prepare and is
        // read again after it.
        int32_t col = e->errorColumn;
        EXPECT_EQ(e->prepare(e), c.prepareSt) << c.text;
        if (c.parseSt == 0) col = e->errorColumn;
        EXPECT_EQ(col, c.column) << c.text;
        EXPECT_NE(journalText(k).find(c.line), std::string::npos) << c.text << "\n" << journalText(k);
        std::vector<uint8_t> r = position("A", 5, "EUR");
        EXPECT_EQ(e->evaluate(e, r.data(), 0), 0) << c.text;   /* a failed clause passes nothing */
        EXPECT_EQ(x->destroyExpr(x, e), 0);
    }
}

TEST_F(Cmpewh, DeclarationsAndArgumentsAreChecked) {
    QovcmpewhExpr* e = make();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->decl->declare(e, "Ccy", 3, 120, 118), QOVCMPEWH_S_BADARG);
    EXPECT_EQ(e->decl->declare(e, "Ccy", 3, 99, 1), QOVCMPEWH_S_BADARG);
    EXPECT_EQ(e->decl->declare(e, nullptr, 3, 99, 118), QOVCMPEWH_S_BADARG);
    /* a declaration the resolver contradicts fails prepare */
    EXPECT_EQ(e->decl->declare(e, "VALUE", 5, 99, 118), 0);
    ASSERT_EQ(e->parse(e, "value eq 'x'", 12, 0), 0);
    EXPECT_EQ(e->prepare(e), QOVCMPEWH_S_TYPE);
    // Comparing a number with 'x' is a type error in itself and would give the same status. The
    // journal text shows that the declaration was the cause.
    EXPECT_NE(journalText(k).find("variable value is declared with another type"), std::string::npos);
    EXPECT_EQ(e->setText(e, "x", -1, 0), QOVCMPEWH_S_BADARG);
    EXPECT_EQ(x->destroyExpr(x, e), 0);
    EXPECT_EQ(x->create(x, nullptr, 2, resolvePortf, &f, 0), nullptr);
    EXPECT_EQ(x->create(x, nullptr, 1, nullptr, &f, 0), nullptr);
    EXPECT_EQ(x->destroyExpr(x, nullptr), QOVCMPEWH_S_BADARG);
}

TEST_F(Cmpewh, NewTextReplacesThePreparedProgramOnlyAfterParse) {
    QovcmpewhExpr* e = make();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->parse(e, "value gt 10", 11, 0), 0);
    ASSERT_EQ(e->prepare(e), 0);
    std::vector<uint8_t> r = position("A", 50, "EUR");
    EXPECT_EQ(e->evaluate(e, r.data(), 0), 1);
    /* more text: the old program is gone until the whole text is parsed and prepared again */
    ASSERT_EQ(e->setText(e, "and value lt 20", 15, 0), 0);
    // Adding text drops both the parse tree and the program, and evaluate returns 0 without a
    // program. Prepare therefore reports a state error until parse has run again.
    EXPECT_EQ(e->evaluate(e, r.data(), 0), 0);
    EXPECT_EQ(e->prepare(e), QOVCMPEWH_S_STATE);
    ASSERT_EQ(e->parse(e, nullptr, 0, 0), 0);
    ASSERT_EQ(e->prepare(e), 0);
    EXPECT_EQ(e->evaluate(e, r.data(), 0), 0);
    // The joined clause is "value gt 10 and value lt 20". The 0 for 50 looks the same as having no
    // program, so 15 is needed to show that the new one works.
    std::vector<uint8_t> r15 = position("A", 15, "EUR");
    EXPECT_EQ(e->evaluate(e, r15.data(), 0), 1);
    EXPECT_EQ(x->destroyExpr(x, e), 0);
}

namespace {

/* A CSV-like table for qovewh: names, kinds, lengths; the resolver lays out a WHERE buffer. */
struct Table {
    std::vector<std::string> names;   /* column names */
    std::vector<int32_t> kinds;       /* 1 numeric, 2 character */
    std::vector<int32_t> lengths;
    int32_t bufferSize = 0;           /* grows by each resolved column, rounded to 8 */
    std::vector<int32_t> offsets;     /* per column, -1 unused */
    int calls = 0;
};

// Describes a column through the descriptor: a positive signedLength means character and must
// equal valueLength, a negative one means numeric. The offset is taken before bufferSize grows, so
// columns are laid out in the order they are asked for.
int32_t resolveCsv(void* ctx, QovewhVar* v) {
    Table* t = static_cast<Table*>(ctx);
    t->calls++;
    if (v->kind != QOVEWH_KIND_VARIABLE) return QOVEWH_NOTVAR;
    for (size_t c = 0; c < t->names.size(); c++) {
        if ((int)t->names[c].size() != v->nameLength ||
            strncasecmp(t->names[c].c_str(), v->name, (size_t)v->nameLength) != 0)
            continue;
        int32_t len = t->lengths[c];
        v->signedLength = (int16_t)(t->kinds[c] == 2 ? len : -len);
        v->column = (int32_t)c + 1;
        v->valueLength = (int16_t)len;
        v->valueOffset = t->bufferSize;
        t->offsets[c] = t->bufferSize;
        // Rounding up to a multiple of 8 keeps later numbers aligned: Region with length 5 takes
        // (5 + 7) / 8 * 8 = 8 bytes.
        t->bufferSize += (len + 7) / 8 * 8;
        return QOVEWH_RESOLVED;
    }
    return QOVEWH_NOCOLUMN;
}

Table csvTable() {
    Table t;
    t.names = {"Region", "Amount", "Book", "Rate"};
    t.kinds = {2, 1, 2, 1};
    t.lengths = {5, 8, 8, 8};
    // resolveCsv writes offsets by column index without growing the vector, so it needs one entry
    // per column beforehand.
    t.offsets.assign(4, -1);
    return t;
}

class Ewh : public ::testing::Test {
protected:
    qovt::Kernel k;
    QovewhExt* x = nullptr;
    QovewhOptions opt{};
    void SetUp() override {
        ASSERT_NE(k.h, nullptr);
        x = reinterpret_cast<QovewhExt*>(k.h->qovExtensionLoad(k.h, L"qovewh", 6, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
        // evCreate copies the options, so a test must change opt before it calls create.
        opt.flags = QOVEWH_OPT_CALLER;
        opt.optionValue = 42;
        opt.encoding = 20;
    }
    void TearDown() override {
        if (x != nullptr) {
            EXPECT_EQ(x->base.release(&x->base), QOV_OK);
        }
    }
};

}  // namespace

TEST_F(Ewh, CompileResolveAndTestWhereBuffers) {
    QovewhEval* e = x->create(x, &opt, k.h->defaultJournal);
    ASSERT_NE(e, nullptr);
    const char* clause = "AMOUNT gt 100 and upcase(region) in ('EAST', 'WEST') or amount eq .";
    ASSERT_EQ(x->compile(e, clause, (int32_t)std::strlen(clause), nullptr), 0);
    Table t = csvTable();
    ASSERT_EQ(x->resolve(e, nullptr, resolveCsv, &t), 0);
    EXPECT_EQ(t.calls, 2);                 /* AMOUNT and amount are one name */
    EXPECT_EQ(t.offsets[1], 0);            /* amount first, in order of first use */
    EXPECT_EQ(t.offsets[0], 8);
    EXPECT_EQ(t.bufferSize, 16);
    struct R {
        const char* region;
        double amount;
        int32_t want;
    };
    // 100 is not greater than 100, so the fourth row fails. The fifth has no region but passes
    // through "amount eq ." after the "or". The last holds another missing value, which neither
    // equals . nor exceeds 100.
    const R rows[] = {
        {"east", 150, 1}, {"West", 101, 1}, {"north", 150, 0}, {"EAST", 100, 0}, {"", bits(0xFFFFFE0000000000ull), 1},
        {"EAST", bits(0xFFFFFD0000000000ull), 0},
    };
    for (const R& r : rows) {
        std::vector<uint8_t> buf((size_t)t.bufferSize, ' ');
        std::memcpy(buf.data() + t.offsets[1], &r.amount, 8);
        std::memcpy(buf.data() + t.offsets[0], r.region, std::strlen(r.region));
        EXPECT_EQ(x->test(e, buf.data()) != 0, r.want != 0) << r.region << " " << r.amount;
    }
    EXPECT_EQ(x->destroyEval(e), 0);
}

TEST_F(Ewh, RefusalsPassTheResolverAnswerAndWriteTheJournal) {
    QovewhEval* e = x->create(x, &opt, k.h->defaultJournal);
    ASSERT_NE(e, nullptr);
    Table t = csvTable();
    // Without a compiled clause, resolve fails before it calls the resolver, so t is still unused
    // afterwards.
    EXPECT_EQ(x->resolve(e, nullptr, resolveCsv, &t), QOVEWH_S_STATE);
    EXPECT_EQ(x->compile(e, "amount gt", 9, nullptr), QOVEWH_S_SYNTAX);
    EXPECT_NE(journalText(k).find("at column 10"), std::string::npos) << journalText(k);
    ASSERT_EQ(x->compile(e, "amount gt 1 and desk eq 'A'", 27, nullptr), 0);
    // The resolver's own nonzero answer comes back unchanged instead of a status of the extension.
    EXPECT_EQ(x->resolve(e, nullptr, resolveCsv, &t), QOVEWH_NOCOLUMN);
    EXPECT_NE(journalText(k).find("unknown column desk at column 17"), std::string::npos) << journalText(k);
    std::vector<uint8_t> buf(64, ' ');
    EXPECT_EQ(x->test(e, buf.data()), 0);
    ASSERT_EQ(x->compile(e, "book gt 1", 9, nullptr), 0);
    // A fresh table, because the resolve above already placed amount in t.
    Table t2 = csvTable();
    EXPECT_EQ(x->resolve(e, nullptr, resolveCsv, &t2), QOVEWH_S_TYPE);
    /* a resolver that fills the descriptor badly */
    auto bad = [](void*, QovewhVar* v) -> int32_t {
        // A negative signedLength is a valid numeric mark, so the valueLength of 0 is what gets
        // the descriptor refused. The resolver did answer QOVEWH_RESOLVED, so the failure is
        // reported as QOVEWH_S_BADARG.
        v->signedLength = -8;
        v->valueLength = 0;
        return QOVEWH_RESOLVED;
    };
    ASSERT_EQ(x->compile(e, "rate gt 1", 9, nullptr), 0);
    EXPECT_EQ(x->resolve(e, nullptr, bad, nullptr), QOVEWH_S_BADARG);
    EXPECT_EQ(x->destroyEval(e), 0);
    EXPECT_EQ(x->destroyEval(nullptr), QOVEWH_S_BADARG);
    EXPECT_EQ(x->create(x, nullptr, nullptr), nullptr);
}

TEST_F(Ewh, InMemoryRecordMustCarryItsWord) {
    QovewhInMemory mem{};
    const char* word = "INMEMORY";
    // Each character fills a 32-bit element of its own, so the word cannot be copied in as a
    // string.
    for (int i = 0; i < 8; i++) mem.word[i] = (uint32_t)word[i];
    static const char table[16] = {};
    mem.table = table;
    mem.length = 16;
    opt.inMemory = &mem;
    QovewhEval* e = x->create(x, &opt, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(x->destroyEval(e), 0);
    // One wrong character is enough: evCreate compares all 8 elements and returns null before it
    // allocates an evaluator.
    mem.word[3] = 'X';
    EXPECT_EQ(x->create(x, &opt, k.h->defaultJournal), nullptr);
    EXPECT_NE(journalText(k).find("INMEMORY"), std::string::npos);
}
