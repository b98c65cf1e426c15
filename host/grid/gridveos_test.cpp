/*
** Tests of the server component on the host's tables: an output instance
** written by a node appears as its member only when the node ends it and
** reads back, as an input bound by its data name, in whole rows with its
** columns at their places; ids, data names and writes it cannot serve
** answer a status; an abort request goes to the grid table.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gridhost.h"
#include "qov/ext/qovveos.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

int32_t gAbortCode = 0;
QovStatus recordAbort(QovGridHandle, int32_t code) {
    gAbortCode = code;
    return QOV_OK;
}

/* The line the tests write: a number at 0 and a text of 5 bytes at 8 (16 bytes). */
struct Line {
    double value;
    char text[8];
};
static_assert(sizeof(Line) == 16);

struct ServerComponent : ::testing::Test {
    qovt::Kernel k;
    fs::path dir;
    GridFunctionSlots table{};
    std::vector<QovVeosExt*> open;

    void SetUp() override {
        ASSERT_EQ(qovg_install(k.h), QOV_OK);
        char tmpl[] = "/tmp/veostest-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        const std::string text = dir.string();
        const std::wstring path(text.begin(), text.end());
        ASSERT_EQ(k.h->qovNameValueSet(k.h, QOVVEOS_LIBRARY_SETTING, 0, QOV_NV_SET, QOV_NV_TEXT, path.data(),
                                       static_cast<int64_t>(path.size() * sizeof(QOVChar)), nullptr, nullptr),
                  QOV_OK);
        table.abort = recordAbort;
    }
    void TearDown() override {
        for (QovVeosExt* v : open) k.h->qovExtensionRelease(k.h, &v->rec);
        fs::remove_all(dir);
    }
    /* A node's component, started as rank. */
    QovVeosExt* node(int32_t rank) {
        ExtensionRec* rec = k.h->qovExtensionLoad(k.h, L"qovveos", 7, nullptr, nullptr);
        EXPECT_NE(rec, nullptr);
        auto* v = reinterpret_cast<QovVeosExt*>(rec);
        EXPECT_EQ(v->start(v, nullptr, rank, &table), QOV_OK);
        open.push_back(v);
        return v;
    }
    void release(QovVeosExt* v) {
        std::erase(open, v);
        k.h->qovExtensionRelease(k.h, &v->rec);
    }
};

/* The two columns of a Line in the host's variable-list form. */
struct Columns {
    std::wstring names[2] = {L"Value", L"Label"};
    QovVeosVar vars[2]{};
    QovVeosVarList list{};
    Columns() {
        vars[0].kind = 1;
        vars[0].length = 8;
        vars[0].offset = 0;
        vars[1].kind = 0;
        vars[1].length = 5;
        vars[1].offset = 8;
        for (int i = 0; i < 2; ++i) {
            vars[i].number = i + 1;
            vars[i].name = names[i].c_str();
            vars[i].nameLen = static_cast<int64_t>(names[i].size());
        }
        vars[0].next = &vars[1];
        list.nVars = 2;
        list.first = &vars[0];
        list.last = &vars[1];
    }
};

QovStatus columns(QovVeosExt* v, QovVeosColumnList* rec) { return v->request(v, QOVVEOS_REQ_COLUMNS, &rec); }

TEST_F(ServerComponent, AnEndedOutputReadsBackInWholeRowsWithItsColumnsAtTheirPlaces) {
    const int32_t id = qovVeosId(1, 0);
    QovVeosExt* captain = node(2);
    Columns c;
    QovVeosColumnList out{};
    out.vars = &c.list;
    out.lineLength = sizeof(Line);
    ASSERT_EQ(captain->select(captain, QOVVEOS_SEL_OUTPUT, id), QOV_OK);
    ASSERT_EQ(columns(captain, &out), QOV_OK);
    std::vector<Line> lines(5);
    for (int i = 0; i < 5; ++i) {
        lines[static_cast<size_t>(i)].value = i == 3 ? -0.5 : i * 10.0;
        std::memcpy(lines[static_cast<size_t>(i)].text, "ab c   ", 8);
        lines[static_cast<size_t>(i)].text[3] = static_cast<char>('0' + i);
    }
    /* blocks of any whole number of lines; a part line is refused */
    ASSERT_EQ(captain->write(captain, lines.data(), 3 * sizeof(Line)), QOV_OK);
    EXPECT_EQ(captain->write(captain, &lines[3], sizeof(Line) - 1), QOV_S_BADARG);
    ASSERT_EQ(captain->write(captain, &lines[3], 2 * sizeof(Line)), QOV_OK);
    const std::string member = "VEOS_" + std::to_string(id) + "_2";
    QovVeosExt* reader = node(0);
    QovVeosColumnList in{};
    in.dataName = member.c_str();
    in.dataNameLength = static_cast<int32_t>(member.size());
    ASSERT_EQ(reader->select(reader, QOVVEOS_SEL_INPUT, qovVeosId(9, 2)), QOV_OK);
    EXPECT_EQ(columns(reader, &in), QOVVEOS_S_UNKNOWN) << "the member is there before its end";
    ASSERT_EQ(captain->select(captain, QOVVEOS_SEL_OUTPUT, id), QOV_OK);
    ASSERT_EQ(captain->write(captain, nullptr, 0), QOV_OK);

    QovVeosColumnList* answer = &in;
    ASSERT_EQ(reader->request(reader, QOVVEOS_REQ_COLUMNS, &answer), QOV_OK);
    ASSERT_NE(answer->vars, nullptr);
    const auto* list = static_cast<const QovVeosVarList*>(answer->vars);
    ASSERT_EQ(list->nVars, 2);
    EXPECT_EQ(answer->lineLength, 16); /* the text of 5 bytes takes a place of 8 */
    const QovVeosVar* v = list->first;
    EXPECT_EQ(std::wstring(v->name, static_cast<size_t>(v->nameLen)), L"Value");
    EXPECT_EQ(v->kind, 1);
    EXPECT_EQ(v->offset, 0);
    v = v->next;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::wstring(v->name, static_cast<size_t>(v->nameLen)), L"Label");
    EXPECT_EQ(v->kind, 0);
    EXPECT_EQ(v->length, 5);
    EXPECT_EQ(v->offset, 8);
    EXPECT_EQ(v->number, 2);
    EXPECT_EQ(v->next, nullptr);

    /* rows come whole, as many as fit; the end comes alone, with no rows */
    std::vector<uint8_t> buf(2 * 16 + 7);
    std::vector<Line> got;
    int32_t end = 0;
    for (int guard = 0; guard < 10; ++guard) {
        const int64_t rows = reader->read(reader, buf.data(), static_cast<int64_t>(buf.size()), 0, &end);
        if (rows <= 0) break;
        EXPECT_LE(rows, 2);
        EXPECT_EQ(end, 0);
        for (int64_t r = 0; r < rows; ++r) {
            Line l{};
            std::memcpy(&l.value, buf.data() + r * 16, 8);
            std::memcpy(l.text, buf.data() + r * 16 + 8, 5);
            got.push_back(l);
        }
    }
    EXPECT_EQ(end, 1);
    ASSERT_EQ(got.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i].value, lines[i].value);
        EXPECT_EQ(std::string(got[i].text, 5), std::string(lines[i].text, 5));
    }
    /* the General reads with no buffer: nothing, and the end */
    end = 0;
    EXPECT_EQ(reader->read(reader, nullptr, 0, 0, &end), 0);
    EXPECT_EQ(end, 1);
}

TEST_F(ServerComponent, WhatItCannotServeAnswersAStatusAndAnOutputNotEndedIsNotWritten) {
    QovVeosExt* v = node(1);
    struct Case {
        int32_t code, id;
        QovStatus want;
    };
    const Case cases[] = {
        {QOVVEOS_SEL_INPUT, qovVeosId(8, 0), QOV_OK},              /* schemas are read */
        {QOVVEOS_SEL_INPUT, qovVeosId(0, 0), QOVVEOS_S_UNKNOWN},   /* prices are written, never read */
        {QOVVEOS_SEL_OUTPUT, qovVeosId(13, 0), QOVVEOS_S_UNKNOWN}, /* a parameter matrix is only read */
        {QOVVEOS_SEL_OUTPUT, qovVeosId(15, 3), QOV_OK},
        {QOVVEOS_SEL_OUTPUT, 0, QOVVEOS_S_UNKNOWN},
        {QOVVEOS_SEL_OUTPUT, qovVeosId(16, 0), QOVVEOS_S_UNKNOWN},
        {2, qovVeosId(8, 0), QOVVEOS_S_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code * 10000 + c.id);
        EXPECT_EQ(v->select(v, c.code, c.id), c.want);
    }
    /* a data name the library does not hold, and none at all */
    ASSERT_EQ(v->select(v, QOVVEOS_SEL_INPUT, qovVeosId(11, 0)), QOV_OK);
    for (const char* name : {"NOSUCHTABLE", ""}) {
        QovVeosColumnList in{};
        in.dataName = name;
        in.dataNameLength = static_cast<int32_t>(std::strlen(name));
        EXPECT_EQ(columns(v, &in), QOVVEOS_S_UNKNOWN) << name;
    }
    /* lines of an output whose columns were never given */
    const Line line{1.0, "x"};
    ASSERT_EQ(v->select(v, QOVVEOS_SEL_OUTPUT, qovVeosId(0, 0)), QOV_OK);
    EXPECT_EQ(v->write(v, &line, sizeof line), QOVVEOS_S_UNKNOWN);
    /* columns that do not fit the line */
    Columns bad;
    bad.vars[1].offset = 12;
    QovVeosColumnList rec{};
    rec.vars = &bad.list;
    rec.lineLength = sizeof(Line);
    EXPECT_EQ(columns(v, &rec), QOVVEOS_S_UNKNOWN);
    /* an output the node leaves without its end mark leaves no member */
    Columns good;
    rec.vars = &good.list;
    ASSERT_EQ(columns(v, &rec), QOV_OK);
    ASSERT_EQ(v->write(v, &line, sizeof line), QOV_OK);
    release(v);
    QovVeosExt* reader = node(0);
    ASSERT_EQ(reader->select(reader, QOVVEOS_SEL_INPUT, qovVeosId(11, 0)), QOV_OK);
    QovVeosColumnList in{};
    in.dataName = "VEOS_1_1";
    in.dataNameLength = 8;
    EXPECT_EQ(columns(reader, &in), QOVVEOS_S_UNKNOWN);
    /* the abort request reaches the grid table with its code */
    int32_t code = QOVVEOS_ABORT_CODE;
    int32_t* entry[1] = {&code};
    gAbortCode = 0;
    EXPECT_EQ(reader->request(reader, QOVVEOS_REQ_ABORT, entry), QOV_OK);
    EXPECT_EQ(gAbortCode, QOVVEOS_ABORT_CODE);
}

/* The values of the rows node rank reads of member as an input of type, on a grid of two Captains. */
std::vector<double> readShare(ServerComponent& f, int32_t rank, int32_t type, const std::string& member) {
    f.table.generalRank = 2;
    QovVeosExt* v = f.node(rank);
    EXPECT_EQ(v->select(v, QOVVEOS_SEL_INPUT, qovVeosId(type, 0)), QOV_OK);
    QovVeosColumnList in{};
    in.dataName = member.c_str();
    in.dataNameLength = static_cast<int32_t>(member.size());
    EXPECT_EQ(columns(v, &in), QOV_OK);
    std::vector<double> got;
    std::vector<uint8_t> buf(64);
    int32_t end = 0;
    for (int64_t rows; (rows = v->read(v, buf.data(), 64, 0, &end)) > 0;)
        for (int64_t r = 0; r < rows; ++r) {
            double d = 0;
            std::memcpy(&d, buf.data() + r * 16, 8);
            got.push_back(d);
        }
    f.release(v);
    return got;
}

/* The Captains share an input's rows in turn, as the client deals them; a parameter matrix goes whole to the first. */
TEST_F(ServerComponent, TheCaptainsShareTheRowsInTurnAndTheFirstTakesAMatrixWhole) {
    QovVeosExt* writer = node(0);
    Columns c;
    QovVeosColumnList out{};
    out.vars = &c.list;
    out.lineLength = sizeof(Line);
    ASSERT_EQ(writer->select(writer, QOVVEOS_SEL_OUTPUT, qovVeosId(14, 0)), QOV_OK);
    ASSERT_EQ(columns(writer, &out), QOV_OK);
    std::vector<Line> lines(5);
    for (int i = 0; i < 5; ++i) lines[static_cast<size_t>(i)] = Line{static_cast<double>(i), "r"};
    ASSERT_EQ(writer->write(writer, lines.data(), 5 * sizeof(Line)), QOV_OK);
    ASSERT_EQ(writer->write(writer, nullptr, 0), QOV_OK);
    release(writer);
    const std::string member = "VEOS_1401_0";
    struct Case {
        int32_t rank, type;
        std::vector<double> rows;
    };
    const Case cases[] = {
        {0, 11, {0, 2, 4}},
        {1, 11, {1, 3}},
        {0, 13, {0, 1, 2, 3, 4}},
        {1, 13, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rank * 100 + k.type);
        EXPECT_EQ(readShare(*this, k.rank, k.type, member), k.rows);
    }
}

/*
** An input whose column request names no data is bound to the member the
** client handed over for its id; the job's list keeps only plain member
** names, and a name the node gives still comes first.
*/
TEST_F(ServerComponent, AnInputNamingNoDataIsBoundToTheMemberHandedOverForItsId) {
    QovVeosExt* writer = node(0);
    Columns c;
    QovVeosColumnList out{};
    out.vars = &c.list;
    out.lineLength = sizeof(Line);
    ASSERT_EQ(writer->select(writer, QOVVEOS_SEL_OUTPUT, qovVeosId(14, 0)), QOV_OK);
    ASSERT_EQ(columns(writer, &out), QOV_OK);
    const Line lines[3] = {{1, "a"}, {2, "b"}, {3, "c"}};
    ASSERT_EQ(writer->write(writer, lines, sizeof lines), QOV_OK);
    ASSERT_EQ(writer->write(writer, nullptr, 0), QOV_OK);
    release(writer);
    const std::wstring list = L"801=VEOS_1401_0;x=VEOS_1401_0;802=../VEOS_1401_0;;=;904=VEOS_1401_0";
    ASSERT_EQ(k.h->qovNameValueSet(k.h, QOVVEOS_MEMBERS_SETTING, 0, QOV_NV_SET, QOV_NV_TEXT, list.data(),
                                   static_cast<int64_t>(list.size() * sizeof(QOVChar)), nullptr, nullptr),
              QOV_OK);
    table.generalRank = 1;
    struct Case {
        int32_t id;
        const char* name; /* the node's own data name, or null */
        QovStatus status;
        int64_t rows;
    };
    const Case cases[] = {
        {801, nullptr, QOV_OK, 3},             /* the member handed over for the id */
        {904, nullptr, QOV_OK, 3},             /* after entries the list leaves out */
        {802, nullptr, QOVVEOS_S_UNKNOWN, 0},  /* a member that is no plain name is not in the list */
        {803, nullptr, QOVVEOS_S_UNKNOWN, 0},  /* an id nothing was handed over for */
        {801, "NOSUCH", QOVVEOS_S_UNKNOWN, 0}, /* the node's own name comes first */
        {1101, "VEOS_1401_0", QOV_OK, 3},      /* and binds without a list entry */
    };
    for (const Case& e : cases) {
        SCOPED_TRACE(e.id);
        QovVeosExt* v = node(0);
        ASSERT_EQ(v->select(v, QOVVEOS_SEL_INPUT, e.id), QOV_OK);
        QovVeosColumnList in{};
        in.dataName = e.name;
        in.dataNameLength = e.name != nullptr ? static_cast<int32_t>(std::strlen(e.name)) : 0;
        EXPECT_EQ(columns(v, &in), e.status);
        int64_t rows = 0;
        uint8_t buf[64];
        int32_t end = 0;
        for (int64_t n; e.status == QOV_OK && (n = v->read(v, buf, sizeof buf, 0, &end)) > 0;) rows += n;
        EXPECT_EQ(rows, e.rows);
        release(v);
    }
}

}  // namespace
