// Journal and format wrappers: which host operation each calls, with which
// arguments and argument list, the choice of handle and the default-locale rule.
#include <gtest/gtest.h>

#include <string>

#include "qovext.h"
#include "qovjnl.h"
#include "testkit.h"

namespace {

/* What the last host operation saw. */
struct Seen {
    std::string op;
    const void* self = nullptr;     /* journal or handle */
    int32_t level = -1;
    QovStatus status = 0;
    const QOVChar* fmt = nullptr;
    int64_t fmtLen = -1;
    QOVChar* buf = nullptr;
    int64_t cap = -1;
    int64_t* outLen = nullptr;
    int32_t flags = -1;
    QOVLocaleRef* ref = nullptr;
    QOVLocale* refLocale = nullptr;  /* the reference's locale at the time of the call */
    const void* a = nullptr;         /* capture and render arguments */
    const void* b = nullptr;
    int listInt = 0;                 /* first int of the argument list */
    double listDouble = 0;           /* second argument of the list */
};
Seen gSeen;
constexpr QovStatus kHostResult = 0x12345u;

void readList(va_list ap) {
    gSeen.listInt = va_arg(ap, int);
    gSeen.listDouble = va_arg(ap, double);
}

/* A journal record of the test's own whose operations record their arguments. */
QOVJournal makeJournal() {
    QOVJournal j{};
    j.mark = QOV_JOURNAL_MARK;
    j.MessageToBuf = [](QOVJournal* jj, const QOVChar* fmt, int64_t fmtLen, QOVChar* buf,
                        int64_t cap, int64_t* outLen, va_list ap) -> QovStatus {
        gSeen = Seen{};
        gSeen.op = "MessageToBuf";
        gSeen.self = jj; gSeen.fmt = fmt; gSeen.fmtLen = fmtLen; gSeen.buf = buf;
        gSeen.cap = cap; gSeen.outLen = outLen;
        readList(ap);
        return kHostResult;
    };
    j.MessageToJnl = [](QOVJournal* jj, int32_t level, const QOVChar* fmt, int64_t fmtLen,
                        va_list ap) -> QovStatus {
        gSeen = Seen{};
        gSeen.op = "MessageToJnl";
        gSeen.self = jj; gSeen.level = level; gSeen.fmt = fmt; gSeen.fmtLen = fmtLen;
        readList(ap);
        return kHostResult;
    };
    j.StatusToBuf = [](QOVJournal* jj, QovStatus st, QOVChar* buf, int64_t cap, int64_t* outLen,
                       va_list ap) -> QovStatus {
        gSeen = Seen{};
        gSeen.op = "StatusToBuf";
        gSeen.self = jj; gSeen.status = st; gSeen.buf = buf; gSeen.cap = cap; gSeen.outLen = outLen;
        readList(ap);
        return kHostResult;
    };
    j.StatusToJnl = [](QOVJournal* jj, int32_t level, QovStatus st, va_list ap) -> QovStatus {
        gSeen = Seen{};
        gSeen.op = "StatusToJnl";
        gSeen.self = jj; gSeen.level = level; gSeen.status = st;
        readList(ap);
        return kHostResult;
    };
    j.GetLocale = [](QOVJournal* jj, QOVLocaleRef* out) -> QovStatus {
        gSeen = Seen{};
        gSeen.op = "GetLocale";
        gSeen.self = jj; gSeen.ref = out;
        return kHostResult;
    };
    return j;
}

/* A kernel handle of the test's own with recording formatting operations. */
struct FakeHandle {
    QOVHandle h{};
    QOVDefaultLocale record{};
    QOVHandle* saved;
    FakeHandle() : saved(Exported_QOVHandle) {
        h.capture = [](QOVHandle* hh, QOVCapture* out, const QOVChar* fmt, va_list ap) -> QovStatus {
            gSeen = Seen{};
            gSeen.op = "capture";
            gSeen.self = hh; gSeen.a = out; gSeen.fmt = fmt;
            readList(ap);
            return kHostResult;
        };
        h.formatBuff = [](QOVHandle* hh, QOVLocaleRef* ref, const QOVChar* fmt, int64_t fmtLen,
                          QOVChar* buf, int64_t cap, int64_t* outLen, int32_t flags,
                          va_list ap) -> QovStatus {
            gSeen = Seen{};
            gSeen.op = "formatBuff";
            gSeen.self = hh; gSeen.ref = ref; gSeen.refLocale = ref ? ref->locale : nullptr;
            gSeen.fmt = fmt; gSeen.fmtLen = fmtLen; gSeen.buf = buf; gSeen.cap = cap;
            gSeen.outLen = outLen; gSeen.flags = flags;
            readList(ap);
            return kHostResult;
        };
        h.render = [](QOVHandle* hh, QOVLocaleRef* ref, const QOVCapture* in,
                      QOVCapture* out) -> QovStatus {
            gSeen = Seen{};
            gSeen.op = "render";
            gSeen.self = hh; gSeen.ref = ref; gSeen.refLocale = ref ? ref->locale : nullptr;
            gSeen.a = in; gSeen.b = out;
            return kHostResult;
        };
        h.renderFmt = [](QOVHandle* hh, QOVLocaleRef* ref, QOVCapture* out, const QOVChar* fmt,
                         int64_t fmtLen, va_list ap) -> QovStatus {
            gSeen = Seen{};
            gSeen.op = "renderFmt";
            gSeen.self = hh; gSeen.ref = ref; gSeen.refLocale = ref ? ref->locale : nullptr;
            gSeen.a = out; gSeen.fmt = fmt; gSeen.fmtLen = fmtLen;
            readList(ap);
            return kHostResult;
        };
        h.statusBuff = [](QOVHandle* hh, QOVLocaleRef* ref, QovStatus st, QOVChar* buf,
                          int64_t cap, int64_t* outLen, va_list ap) -> QovStatus {
            gSeen = Seen{};
            gSeen.op = "statusBuff";
            gSeen.self = hh; gSeen.ref = ref; gSeen.refLocale = ref ? ref->locale : nullptr;
            gSeen.status = st; gSeen.buf = buf; gSeen.cap = cap; gSeen.outLen = outLen;
            readList(ap);
            return kHostResult;
        };
        Exported_QOVHandle = &h;
    }
    ~FakeHandle() { Exported_QOVHandle = saved; }
};

TEST(JournalWrappers, ForwardTheFixedArgumentsAndTheList) {
    QOVJournal j = makeJournal();
    QOVChar buf[8];
    int64_t out = 0;
    const QOVChar* fmt = L"x%d";
    EXPECT_EQ(kHostResult, qovlMessageToBuf(&j, fmt, 3, buf, 8, &out, 41, 2.5));
    EXPECT_EQ("MessageToBuf", gSeen.op);
    EXPECT_EQ(&j, gSeen.self);
    EXPECT_EQ(fmt, gSeen.fmt);
    EXPECT_EQ(3, gSeen.fmtLen);
    EXPECT_EQ(buf, gSeen.buf);
    EXPECT_EQ(8, gSeen.cap);
    EXPECT_EQ(&out, gSeen.outLen);
    EXPECT_EQ(41, gSeen.listInt);
    EXPECT_EQ(2.5, gSeen.listDouble);

    EXPECT_EQ(kHostResult, qovlMessageToJnl(&j, QOV_LVL_INFO, fmt, 0, 42, 3.5));
    EXPECT_EQ("MessageToJnl", gSeen.op);
    EXPECT_EQ(QOV_LVL_INFO, gSeen.level);
    EXPECT_EQ(0, gSeen.fmtLen);
    EXPECT_EQ(42, gSeen.listInt);
    EXPECT_EQ(3.5, gSeen.listDouble);

    EXPECT_EQ(kHostResult, qovlStatusToBuf(&j, 0x84BFF801u, buf, 8, nullptr, 43, 4.5));
    EXPECT_EQ("StatusToBuf", gSeen.op);
    EXPECT_EQ(0x84BFF801u, gSeen.status);
    EXPECT_EQ(nullptr, gSeen.outLen);
    EXPECT_EQ(43, gSeen.listInt);

    EXPECT_EQ(kHostResult, qovlStatusToJnl(&j, QOV_LVL_ERROR, QOV_S_NOMEM, 44, 5.5));
    EXPECT_EQ("StatusToJnl", gSeen.op);
    EXPECT_EQ(QOV_LVL_ERROR | QOV_LVL_ARGS(2), gSeen.level) << "the line says how many arguments follow";
    EXPECT_EQ(QOV_S_NOMEM, gSeen.status);
    EXPECT_EQ(44, gSeen.listInt);
    EXPECT_EQ(5.5, gSeen.listDouble);

    QOVLocaleRef ref{};
    EXPECT_EQ(kHostResult, qovlGetLocale(&j, &ref));
    EXPECT_EQ("GetLocale", gSeen.op);
    EXPECT_EQ(&ref, gSeen.ref);
}

TEST(JournalWrappers, NullJournalOrMissingOperationIsABadArgument) {
    QOVJournal empty{};
    for (QOVJournal* j : {static_cast<QOVJournal*>(nullptr), &empty}) {
        gSeen = Seen{};
        EXPECT_EQ(QOV_S_BADARG, qovlMessageToBuf(j, L"x", 1, nullptr, 0, nullptr, 1));
        EXPECT_EQ(QOV_S_BADARG, qovlMessageToJnl(j, 1, L"x", 1, 1));
        EXPECT_EQ(QOV_S_BADARG, qovlStatusToBuf(j, 1, nullptr, 0, nullptr));
        EXPECT_EQ(QOV_S_BADARG, qovlStatusToJnl(j, 4, 1));
        EXPECT_EQ(QOV_S_BADARG, qovlGetLocale(j, nullptr));
        EXPECT_EQ("", gSeen.op);
    }
}

TEST(FormatWrappers, NullLocaleUsesTheGlobalHandleAndAGivenLocaleItsOwner) {
    FakeHandle global, owner;
    Exported_QOVHandle = &global.h;
    QOVLocale loc{};
    loc.owner = &owner.h;
    QOVChar buf[512];
    int64_t out = 0;

    struct Case { QOVLocale* locale; QOVHandle* expected; };
    const Case cases[] = {{nullptr, &global.h}, {&loc, &owner.h}};
    for (const Case& c : cases) {
        EXPECT_EQ(kHostResult, qovzFormatBuff(c.locale, L"Machine%d", 9, buf, 512, &out, 7, 1.5));
        EXPECT_EQ("formatBuff", gSeen.op);
        EXPECT_EQ(c.expected, gSeen.self);
        EXPECT_EQ(c.locale, gSeen.refLocale);
        EXPECT_EQ(9, gSeen.fmtLen);
        EXPECT_EQ(buf, gSeen.buf);
        EXPECT_EQ(512, gSeen.cap);
        EXPECT_EQ(&out, gSeen.outLen);
        EXPECT_EQ(0, gSeen.flags);
        EXPECT_EQ(7, gSeen.listInt);
        EXPECT_EQ(1.5, gSeen.listDouble);

        QOVCapture in{}, res{};
        EXPECT_EQ(kHostResult, qovzRender(c.locale, &in, &res));
        EXPECT_EQ("render", gSeen.op);
        EXPECT_EQ(c.expected, gSeen.self);
        EXPECT_EQ(c.locale, gSeen.refLocale);
        EXPECT_EQ(&in, gSeen.a);
        EXPECT_EQ(&res, gSeen.b);

        EXPECT_EQ(kHostResult, qovzRenderFmt(c.locale, &res, L"%d", 2, 8, 2.5));
        EXPECT_EQ("renderFmt", gSeen.op);
        EXPECT_EQ(c.expected, gSeen.self);
        EXPECT_EQ(&res, gSeen.a);
        EXPECT_EQ(2, gSeen.fmtLen);
        EXPECT_EQ(8, gSeen.listInt);
        EXPECT_EQ(2.5, gSeen.listDouble);
    }

    /* The 2 forms pass the caller's reference itself. */
    QOVLocaleRef ref{&loc, nullptr};
    EXPECT_EQ(kHostResult, qovzFormat2Buff(&ref, L"%d", 2, buf, 4, &out, 9, 0.5));
    EXPECT_EQ(&owner.h, gSeen.self);
    EXPECT_EQ(&ref, gSeen.ref);
    EXPECT_EQ(9, gSeen.listInt);
    QOVLocaleRef empty{};
    QOVCapture in{}, res{};
    EXPECT_EQ(kHostResult, qovzRender2(&empty, &in, &res));
    EXPECT_EQ(&global.h, gSeen.self);
    EXPECT_EQ(&empty, gSeen.ref);
    EXPECT_EQ(kHostResult, qovzRender2Fmt(&ref, &res, L"%d", 2, 10, 0.25));
    EXPECT_EQ(&owner.h, gSeen.self);
    EXPECT_EQ(10, gSeen.listInt);
    EXPECT_EQ(0.25, gSeen.listDouble);
    /* A null reference reaches the host as a reference without a locale. */
    EXPECT_EQ(kHostResult, qovzFormat2Buff(nullptr, L"%d", 2, buf, 4, &out, 11, 0.0));
    EXPECT_EQ(&global.h, gSeen.self);
    ASSERT_NE(nullptr, gSeen.ref);
    EXPECT_EQ(nullptr, gSeen.refLocale);
}

TEST(FormatWrappers, CaptureUsesTheGivenHandle) {
    FakeHandle global, other;
    Exported_QOVHandle = &global.h;
    QOVCapture cap{};
    EXPECT_EQ(kHostResult, qovzCapture(&other.h, &cap, L"%d", 12, 6.5));
    EXPECT_EQ("capture", gSeen.op);
    EXPECT_EQ(&other.h, gSeen.self);
    EXPECT_EQ(&cap, gSeen.a);
    EXPECT_EQ(12, gSeen.listInt);
    EXPECT_EQ(6.5, gSeen.listDouble);
    EXPECT_EQ(QOV_S_BADARG, qovzCapture(nullptr, &cap, L"%d", 1));
}

TEST(FormatWrappers, NoHandleOrOwnerlessLocaleIsABadArgument) {
    QOVHandle* saved = Exported_QOVHandle;
    Exported_QOVHandle = nullptr;
    QOVLocale orphan{};
    QOVChar buf[4];
    int64_t out;
    gSeen = Seen{};
    EXPECT_EQ(QOV_S_BADARG, qovzFormatBuff(nullptr, L"x", 1, buf, 4, &out));
    EXPECT_EQ(QOV_S_BADARG, qovzFormatBuff(&orphan, L"x", 1, buf, 4, &out));
    EXPECT_EQ(QOV_S_BADARG, qovzRender(nullptr, nullptr, nullptr));
    EXPECT_EQ(QOV_S_BADARG, qovzStatusBuff(nullptr, 1, buf, 4, &out));
    EXPECT_EQ("", gSeen.op);
    Exported_QOVHandle = saved;
}

TEST(StatusWrappers, DefaultLocaleRuleOfBothForms) {
    FakeHandle global, owner;
    Exported_QOVHandle = &global.h;
    QOVLocale deflt{}, mine{};
    deflt.owner = &global.h;
    mine.owner = &owner.h;
    QOVChar buf[64];
    int64_t out = 0;

    enum Record { kNone, kEmpty, kHolding };
    struct Case {
        Record record;
        QOVLocale* given;
        QovStatus expected;
        QOVLocale* passed;   /* locale the host sees */
        QOVHandle* handle;
    };
    const Case cases[] = {
        {kNone, nullptr, kHostResult, nullptr, &global.h},
        {kEmpty, nullptr, QOV_S_BADARG, nullptr, nullptr},
        {kHolding, nullptr, kHostResult, &deflt, &global.h},
        {kEmpty, &mine, kHostResult, &mine, &owner.h},
    };
    for (const Case& c : cases) {
        global.h.defaultLocale = c.record == kNone ? nullptr : &global.record;
        global.record.locale = c.record == kHolding ? &deflt : nullptr;
        owner.h.defaultLocale = nullptr;

        gSeen = Seen{};
        EXPECT_EQ(c.expected, qovzStatusBuff(c.given, 0x84BFF805u, buf, 64, &out, 13, 7.5));
        if (c.expected == kHostResult) {
            EXPECT_EQ("statusBuff", gSeen.op);
            EXPECT_EQ(c.handle, gSeen.self);
            EXPECT_EQ(c.passed, gSeen.refLocale);
            EXPECT_EQ(0x84BFF805u, gSeen.status);
            EXPECT_EQ(buf, gSeen.buf);
            EXPECT_EQ(64, gSeen.cap);
            EXPECT_EQ(&out, gSeen.outLen);
            EXPECT_EQ(13, gSeen.listInt);
            EXPECT_EQ(7.5, gSeen.listDouble);
        } else {
            EXPECT_EQ("", gSeen.op);   /* nothing formatted */
        }

        QOVLocaleRef ref{c.given, nullptr};
        gSeen = Seen{};
        EXPECT_EQ(c.expected, qovzStatus2Buff(&ref, 0x84BFF805u, buf, 64, &out, 14, 8.5));
        if (c.expected == kHostResult) {
            EXPECT_EQ(&ref, gSeen.ref);
            EXPECT_EQ(c.passed, gSeen.refLocale);
            EXPECT_EQ(c.passed, ref.locale);   /* the reference is filled in */
            EXPECT_EQ(14, gSeen.listInt);
        } else {
            EXPECT_EQ(nullptr, ref.locale);
            EXPECT_EQ("", gSeen.op);
        }
    }
    EXPECT_EQ(QOV_S_BADARG, qovzStatus2Buff(nullptr, 1, buf, 64, &out));
}

}  // namespace

namespace {

TEST(JournalWrappersOnTheKernel, LinesAndTextsComeFromTheHost) {
    qovt::Kernel k;
    ASSERT_NE(nullptr, k.h);
    QOVHandle* saved = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    QOVJournal* j = k.h->defaultJournal;
    ASSERT_NE(nullptr, j);
    EXPECT_EQ(QOV_OK, qovlMessageToJnl(j, QOV_LVL_ERROR, L"value %d of %hs", 0, 42, "limit"));
    EXPECT_EQ(QOV_OK, qovlMessageToJnl(j, QOV_LVL_NOTE, L"%.*S!", 0, 3, L"abcdef"));
    j->flush(j);
    ASSERT_GE(k.captured.lines.size(), 2u);
    const qovt::Line& first = k.captured.lines[k.captured.lines.size() - 2];
    const qovt::Line& second = k.captured.lines.back();
    EXPECT_EQ(QOV_LVL_ERROR, first.level);
    EXPECT_EQ(L"ERROR: value 42 of limit", first.text);
    EXPECT_EQ(QOV_LVL_NOTE, second.level);
    EXPECT_NE(std::wstring::npos, second.text.find(L"abc!"));

    QOVChar buf[512];
    int64_t out = -1;
    EXPECT_EQ(QOV_OK, qovzFormatBuff(nullptr, L"Machine%d", 9, buf, 512, &out, 7));
    EXPECT_EQ(8, out);
    EXPECT_EQ(std::wstring(L"Machine7"), std::wstring(buf, static_cast<size_t>(out)));
    Exported_QOVHandle = saved;
}

}  // namespace
