/*
** Fixture of the grid client's tests: a kernel that loads the scripted
** General as "ostrel", a quiet host session, a zero-filled state record
** with its pool and journal, and a one-process channel started on a script.
*/
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <variant>
#include <vector>
#include <string>

#include "client/grid/twvgridcli.h"
#include "qov/tables.h"
#include "hostsession.h"
#include "qovext.h"
#include "qovimage.h"
#include "scriptgeneral.h"
#include "testkit.h"
#include "worktable.h"

extern "C" QovStatus qovg_install(QOVHandle* h);

/* The General's acknowledgement of a group of blocks: an empty journal block, then 8806. */
inline constexpr char kGeneralAck[] = "journal begin\njournal end\nwrite i32 8806\n";
/* A one-process handshake the General accepts, with an empty journal block and the locale "en_US". */
inline constexpr char kGeneralHandshake[] =
    "read i32 8811\nread i32 724\nwrite i32 8806\njournal begin\njournal end\n"
    "read i32 5\nread bytes 20 650000006e0000005f0000005500000053000000\n";

/* The General played its whole script: no mismatch, and its end reached. */
inline void expectPlayed(const std::string& transcript) {
    EXPECT_EQ(transcript.find("MISMATCH"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("END"), std::string::npos) << transcript;
}

/* Bytes as the lowercase hex digits a script item takes. */
inline std::string hexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += kDigits[c >> 4];
        s += kDigits[c & 15];
    }
    return s;
}

/* One row as read back. */
struct Row {
    std::string task, action, description;
    double dttm, step, total, failure, importance;
};

inline std::string trimmed(const char* p, size_t n) {
    while (n > 0 && p[n - 1] == ' ') --n;
    return std::string(p, n);
}

/*
** A channel that keeps every write (reads fail: nothing is answered) and
** fails the write numbered failAt (1-based; 0 never).
*/
struct WriteRecorder {
    QovGridChannel rec{};
    std::vector<std::string> writes;   /* one entry per write */
    int32_t failAt = 0;

    WriteRecorder() {
        rec.tag = QOVG_CHANNEL_TAG;
        rec.host = this;
        rec.write = [](QovGridChannel* ch, const void* buf, int64_t n) -> QovStatus {
            auto* self = static_cast<WriteRecorder*>(ch->host);
            if (self->failAt != 0 && static_cast<int32_t>(self->writes.size()) + 1 == self->failAt)
                return QOVG_S_CLOSED;
            self->writes.emplace_back(static_cast<const char*>(buf), static_cast<size_t>(n));
            return QOV_OK;
        };
        rec.read = [](QovGridChannel*, void*, int64_t, const uint32_t*) -> QovStatus { return QOVG_S_CLOSED; };
    }
    /* Every byte written, in order. */
    std::string bytes() const {
        std::string all;
        for (const std::string& w : writes) all += w;
        return all;
    }
};

/* Bytes a client is expected to write, built item by item. */
struct Bytes {
    std::string s;
    Bytes& raw(const void* p, size_t n) {
        s.append(static_cast<const char*>(p), n);
        return *this;
    }
    Bytes& i32(int32_t v) { return raw(&v, 4); }
    Bytes& f64(double v) { return raw(&v, 8); }
    Bytes& text(const std::string& t) { return raw(t.data(), t.size()); }
    Bytes& zeros(size_t n) {
        s.append(n, '\0');
        return *this;
    }
};

class GridClientTest : public ::testing::Test {
protected:
    /* The kernel loads the scripted General as "ostrel" unless the test says otherwise. */
    explicit GridClientTest(QovhKernelConfig cfg = qovt::scriptedKernelConfig()) : k(cfg) {}

    qovt::Kernel k;
    QovsSession* session = nullptr;
    QOVPool* pool = nullptr;
    std::unique_ptr<RGRDStr> state{new RGRDStr{}};
    std::unique_ptr<qovt::ScriptedGeneral> general;
    ExtensionRec* empi = nullptr;

    void SetUp() override {
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        ASSERT_NE(session, nullptr);
        Exported_QOVHandle = k.h;
        qovBindAnchors(qovt::globalAnchor(), nullptr);
        ASSERT_EQ(qovg_install(k.h), QOV_OK);
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"GridClientTestPool", nullptr);
        ASSERT_NE(pool, nullptr);
        state->procPool = pool;
        state->procJournal = k.h->defaultJournal;
    }

    void TearDown() override {
        closeChannel();
        if (pool != nullptr) pool->destroy(pool);
        qovBindAnchors(nullptr, nullptr);
        qovs_session_destroy(session);
        Exported_QOVHandle = nullptr;
    }

    /* A one-process channel of the state record, its General to play script (not started yet). */
    void createChannel(const std::string& script, int64_t readMs = 10000) {
        general = std::make_unique<qovt::ScriptedGeneral>(script);
        general->install(k.h, readMs);
        empi = k.h->qovExtensionLoad(k.h, L"qovempiclient", 13, k.h->defaultJournal, nullptr);
        ASSERT_NE(empi, nullptr);
        QovEmpiClientExt* ext = reinterpret_cast<QovEmpiClientExt*>(empi);
        QovGridChannel* ch = ext->create(ext);
        ASSERT_NE(ch, nullptr);
        ch->setOption(ch, QOVG_OPT_READ_TIMEOUT, 10000);
        state->gridChannel = ch;
    }

    /* The same, with the scripted General started on it. */
    void start(const std::string& script, int64_t readMs = 10000) {
        createChannel(script, readMs);
        ASSERT_NE(state->gridChannel, nullptr);
        ASSERT_EQ(state->gridChannel->startExtension(state->gridChannel, L"ostrel", 6, 1), QOV_OK);
    }

    /* Shut the channel down (the General's run ends with it) and give the transcript. */
    std::string finish() {
        closeChannel();
        return general != nullptr ? general->transcript() : std::string();
    }

    void closeChannel() {
        if (state->gridChannel != nullptr) {
            state->gridChannel->shutdown(state->gridChannel);
            state->gridChannel->destroy(state->gridChannel);
            state->gridChannel = nullptr;
        }
        if (empi != nullptr) k.h->qovExtensionRelease(k.h, empi);
        empi = nullptr;
    }

    /* Every row of WORK.member. */
    std::vector<Row> rows(const char* member) {
        std::vector<Row> out;
        cmpdsx_request r;
        cmpdsx_initRequest(&r);
        EXPECT_EQ(cmpdsx_setDSName(&r, member, -1), 0);
        r.allColumns = 1;
        int32_t o = 0;
        cmpdsx_handle* h = cmpdsx_openReadOnly(&r, &o, nullptr);
        if (h == nullptr) return out;
        EXPECT_EQ(cmpdsx_getRecInfoL(h), RSK_PRG_COLUMNS);
        while (cmpdsx_readRecord(h) == 0) {
            Row row;
            auto num = [&](int32_t c) {
                double v;
                std::memcpy(&v, cmpdsx_getAddr(h, c), 8);
                return v;
            };
            row.task = trimmed(static_cast<const char*>(cmpdsx_getAddr(h, 0)), RSK_PRG_NAME_BYTES);
            row.action = trimmed(static_cast<const char*>(cmpdsx_getAddr(h, 1)), RSK_PRG_NAME_BYTES);
            row.dttm = num(2);
            row.description = trimmed(static_cast<const char*>(cmpdsx_getAddr(h, 3)), RSK_PRG_DESC_BYTES);
            row.step = num(4);
            row.total = num(5);
            row.failure = num(6);
            row.importance = num(7);
            out.push_back(row);
        }
        cmpdsx_close(h);
        return out;
    }

    QovStatus put(int32_t v) { return state->gridChannel->write(state->gridChannel, &v, 4); }

    /*
    ** A run of task kind on one node as the send sequences' tests start it:
    ** its progress table WORK.prog, two threads, the options' defaults, a
    ** base-case analysis of a states cube and the cash-flow batch size 100.
    */
    void runOfKind(int32_t kind) {
        state->taskKind = kind;
        state->progressTable = rskPrgDsInit(state.get(), "WORK    ", "prog", -1);
        ASSERT_NE(state->progressTable, nullptr);
        OSTREL_OPTIONS& o = state->options;
        o.runType = kind;
        o.threadsPerNode = 2;
        o.maxHorizon = 360;
        o.queryBlockSize = OSTREL_DEFAULT_QUERY_BLOCK;
        o.alongsideBlockSize = OSTREL_DEFAULT_ALONGSIDE_BLOCK;
        state->cubeHeader.cubeDateTime = 1.9e9;
        state->analysisItem.method = 1;
        std::memset(state->analysisItem.name, ' ', sizeof state->analysisItem.name);
        state->cubeKind = 1;
        state->runOptions.cfObsInBatch = 100;
        state->runOptions.stressBatchSize = -1;
        state->startWorker = state->endWorker = -1;
    }
    /* The end of such a run: its progress table closed. */
    void endRun() {
        rskPrgDsFini(static_cast<RskPrgDs*>(state->progressTable));
        state->progressTable = nullptr;
    }

    /* The rows of task in WORK.prog, each "action:description:failure". */
    std::vector<std::string> progressOf(const char* task) {
        std::vector<std::string> out;
        for (const Row& r : rows("work.prog"))
            if (r.task == task)
                out.push_back(r.action + ":" + r.description + ":" + std::to_string(static_cast<int>(r.failure)));
        return out;
    }
    /* The host's text of message number of group 975 (the description of its progress row). */
    static std::string text(int32_t number) {
        char b[512];
        int64_t n = 0;
        if (xpmstr(975, number, b, sizeof b, &n) != QOV_OK) return "";
        return std::string(b, static_cast<size_t>(n));
    }
    /* Message 975/number was printed since the host records were last cleared. */
    static bool noted(int32_t number) {
        for (int32_t n : qovt::hostMessageNumbers(975))
            if (n == number) return true;
        return false;
    }

    /*
    ** The General's reads of the options stream this state sends in one
    ** process (one node, map entry 1), its acknowledgement, and the two words
    ** that follow it. The stream's content has tests of its own.
    */
    std::string optionsScript();
};

/* The same fixture with the state record's channel a write recorder. */
class RecordedGridTest : public GridClientTest {
protected:
    WriteRecorder ch;

    void SetUp() override {
        GridClientTest::SetUp();
        state->gridChannel = &ch.rec;
    }
    void TearDown() override {
        state->gridChannel = nullptr;
        GridClientTest::TearDown();
    }
};

/* The fixture's options script (see its declaration). */
inline std::string GridClientTest::optionsScript() {
    int32_t index[2] = {1, 0};
    state->nodesRequested = state->nodesInUse = 1;
    state->gridClient.machineIndex = index;
    WriteRecorder rec;
    QovGridChannel* keep = state->gridChannel;
    state->gridChannel = &rec.rec;
    sendOptions(state.get(), &state->options);
    state->gridChannel = keep;
    state->gridClient.machineIndex = nullptr;
    qovt::clearHostRecords();
    const std::string b = rec.bytes();
    return "read bytes " + std::to_string(b.size()) + " " + hexOf(b) + "\n" + kGeneralAck + "read i32 0\nread i32 0\n";
}
