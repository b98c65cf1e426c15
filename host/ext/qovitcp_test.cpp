/*
 * Exercises the buffered sockets and the selector of the qovitcp extension over loopback
 * connections. The fixture loads the extension through a kernel, listens on a port it reads back,
 * and registers the listener with the selector; dial then makes clients for that port. Both ends
 * of a connection live in one thread, so one end must be flushed or closed before the other reads,
 * or the read would wait with nobody left to write. The client's sendCalls counter shows when
 * buffered bytes leave.
 */
#include "qov/ext/qovitcp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testkit.h"

namespace {

constexpr int32_t kParams[4] = {2, 1, 6, 1};

class ItcpTest : public ::testing::Test {
  protected:
    qovt::Kernel k;
    QovitcpExt* x = nullptr;
    QovitcpSocket* listener = nullptr;
    QovitcpSelector* sel = nullptr;
    uint16_t port = 0;

    // A failed ASSERT ends the set-up early and TearDown still runs, which is why the pointers
    // start as null and are tested there.
    void SetUp() override {
        x = reinterpret_cast<QovitcpExt*>(k.h->qovExtensionLoad(k.h, L"qovitcp", 7, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
        QovStatus st = QOV_OK;
        listener = x->createSocket(x, kParams, "skserver", &st);
        ASSERT_NE(listener, nullptr);
        ASSERT_EQ(listener->listen(listener, nullptr, 0, 0), QOV_OK);
        // The listener was given port 0, so the port that dial needs has to be asked for.
        ASSERT_EQ(listener->localPort(listener, &port), QOV_OK);
        ASSERT_EQ(listener->setup(listener, 64), QOV_OK);
        static const char kZero[24] = {};
        sel = x->createSelector(x, kZero, "skselect");
        ASSERT_NE(sel, nullptr);
        ASSERT_EQ(sel->add(sel, listener, QOVITCP_EVENTS_ACCEPT), QOV_OK);
    }
    void TearDown() override {
        // Taken down in reverse order of creation: the selector that refers to the listener, the
        // listener, then the extension that made both.
        if (sel != nullptr) sel->destroy(sel);
        if (listener != nullptr) listener->destroy(listener);
        if (x != nullptr) x->base.release(&x->base);
    }
    QovitcpSocket* dial(const QOVChar* host) {
        QovStatus st = QOV_OK;
        QovitcpSocket* s = x->createSocket(x, kParams, "webserver", &st);
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_NE(s, nullptr);
        if (s != nullptr && s->connect(s, host, -1, port) != QOV_OK) {
            s->destroy(s);
            return nullptr;
        }
        return s;
    }
    /* Read exactly n bytes from s, however the system splits them. */
    static std::string readExactly(QovitcpSocket* s, size_t n) {
        std::string got(n, '\0');
        size_t at = 0;
        while (at < n) {
            const int64_t r = s->read(s, got.data() + at, static_cast<int64_t>(n - at));
            // An end or an error stops the loop, and the string is cut to what arrived, so a short
            // read shows up as a wrong size.
            if (r <= 0) break;
            at += static_cast<size_t>(r);
        }
        got.resize(at);
        return got;
    }
};

TEST_F(ItcpTest, TheSelectorCountsAWaitingConnectionAndNothingElse) {
    // Preset to the wrong answer, so that the 0 below proves that wait stored a count.
    int32_t ready = 1;
    ASSERT_EQ(sel->wait(sel, &ready, 20), QOV_OK);
    EXPECT_EQ(ready, 0);
    QovitcpSocket* c = dial(L"127.0.0.1");
    ASSERT_NE(c, nullptr);
    ready = 1;
    ASSERT_EQ(sel->wait(sel, &ready, 2000), QOV_OK);
    EXPECT_EQ(ready, 1);
    QovitcpSocket* a = listener->accept(listener);
    ASSERT_NE(a, nullptr);
    a->destroy(a);
    c->destroy(c);
}

TEST_F(ItcpTest, WritesWaitInTheBufferUntilAReadAFullBufferOrTheClose) {
    QovitcpSocket* c = dial(L"localhost");
    ASSERT_NE(c, nullptr);
    int32_t ready = 1;
    ASSERT_EQ(sel->wait(sel, &ready, 2000), QOV_OK);
    QovitcpSocket* a = listener->accept(listener);
    ASSERT_NE(a, nullptr);
    /* small fields stay until the writer reads: then they go in one call */
    for (int32_t i = 0; i < 100; ++i) ASSERT_EQ(c->write(c, &i, 4), 0);
    EXPECT_EQ(c->sendCalls, 0);
    ASSERT_EQ(a->write(a, "ok", 2), 0);
    ASSERT_EQ(a->flush(a), 0);
    // The reply is already on its way, so this read cannot hang; before waiting it sends the
    // client's 400 buffered bytes in one call.
    EXPECT_EQ(readExactly(c, 2), "ok");
    EXPECT_EQ(c->sendCalls, 1);
    const std::string first = readExactly(a, 400);
    ASSERT_EQ(first.size(), 400u);
    int32_t last = 0;
    // The hundredth integer starts at byte 99 * 4 = 396.
    std::memcpy(&last, first.data() + 396, 4);
    EXPECT_EQ(last, 99);
    /* a write larger than the buffer goes out as the buffer fills, the rest on close */
    const std::string big(QOVITCP_WRITE_BUFFER + 1000, 'b');
    ASSERT_EQ(c->write(c, big.data(), static_cast<int64_t>(big.size())), 0);
    // One send from the read above and at least one for the buffer that filled.
    EXPECT_GE(c->sendCalls, 2);
    c->close(c);
    EXPECT_EQ(readExactly(a, big.size()), big);
    EXPECT_EQ(a->read(a, &last, 4), 0); /* then the end */
    EXPECT_NE(c->write(c, "x", 1), 0);  /* a closed socket takes nothing */
    a->destroy(a);
    c->destroy(c);
}

TEST_F(ItcpTest, BadHostsPortsAndKindsAreRefused) {
    QovStatus st = QOV_OK;
    QovitcpSocket* s = x->createSocket(x, kParams, "webserver", &st);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->connect(s, L"no.such.host.invalid", -1, port), QOV_S_BADARG);
    // Ports run from 1 to 65535, so 0 and 70000 lie just outside and well outside the range.
    EXPECT_EQ(s->connect(s, L"localhost", -1, 0), QOV_S_BADARG);
    EXPECT_EQ(s->connect(s, L"localhost", -1, 70000), QOV_S_BADARG);
    s->destroy(s);
    const int32_t udp[4] = {2, 2, 17, 1};
    EXPECT_EQ(x->createSocket(x, udp, "skserver", &st), nullptr);
    EXPECT_EQ(st, QOV_S_BADARG);
    EXPECT_EQ(x->createSocket(x, kParams, "other", &st), nullptr);
    EXPECT_EQ(x->createSelector(x, nullptr, "select"), nullptr);
}

}  // namespace
