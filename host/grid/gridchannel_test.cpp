/*
** Tests of the client grid channel: type-map conversion only where the two
** ends differ, buffered writes flushed before reads, bounded reads, machine
** names from GRIDHOST, and the one-process run of the test grid extension
** through "qovempiclient" with its fixed exchange and transcript.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gridhost.h"
#include "testgrid/exchange_client.h"
#include "testkit.h"

namespace {

// It must stay well above a run limit of one second plus its margin, or the tests of that limit
// could no longer tell which of the two bounds ended a read.
constexpr int64_t kReadBoundMs = 20000;   /* no channel read in these tests waits longer */

QovGridDataRep localRep(QOVHandle* h) {
    QovGridDataRep r{};
    qovg_local_rep(h, &r);
    return r;
}

// Takes the representation by value, so the caller's own stays as it was. The encoding is split
// over two bytes: 0x0123 would give encodingHigh 0x01 and encodingLow 0x23. Byte order and widths
// are carried over, so a case built with this differs from its base only in characters.
QovGridDataRep withEncoding(QovGridDataRep r, int32_t enc, uint8_t charClass) {
    r.encodingHigh = static_cast<uint8_t>(enc >> 8);
    r.encodingLow = static_cast<uint8_t>(enc);
    r.charClass = charClass;
    return r;
}

// Copies the bytes in memory order, so numbers appear as this machine stores them: 0x01020304
// gives 04 03 02 01 where the low byte comes first. Being a copy, the result stays valid after the
// source is gone.
std::vector<uint8_t> bytesOf(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

/* ------------------------------------------------------- conversion */

TEST(GridChannelMaps, ConvertOnlyWhereTheTwoEndsDiffer) {
    qovt::Kernel k;
    // Encoding and class are fixed instead of taken from the kernel, so that the expected
    // characters do not depend on the session's encoding.
    const QovGridDataRep here = withEncoding(localRep(k.h), QOV_ENC_LATIN1, QOVG_CHARCLASS_SINGLE);
    QovGridDataRep swapped = here;
    // The order is flipped from whatever this machine has, so the swapped cases need a conversion
    // on either kind of host.
    swapped.byteOrder = here.byteOrder == QOVG_ORDER_LITTLE ? QOVG_ORDER_BIG : QOVG_ORDER_LITTLE;
    QovGridDataRep narrowWide = here;
    narrowWide.wcharWidth = 2;
    // Differs from here in the encoding alone, so the numbers of the record must come through this
    // case unchanged.
    const QovGridDataRep cp1252 = withEncoding(here, QOV_ENC_WLATIN1, QOVG_CHARCLASS_SINGLE);

    const uint32_t intmap[] = {0x1B000000, 0};
    const uint32_t wmap[] = {0x1F000000, 0};
    const uint32_t chrmap[] = {0x06000000, 0};
    const uint32_t recmap[] = {0x09000000, 0x03000001, 0x05000001, 0x06400004, 0x0A000000, 0};

    /* a record: int32 0x01020304, pad, a NaN with a payload, "Ab\xE9\x80" */
    uint8_t rec[24] = {};
    // The int32 lies at 0, the double at 8 after four bytes of padding, and the characters at 16
    // to 19; four more bytes of padding bring the record to 24, a multiple of the double's
    // alignment.
    const uint32_t i32 = 0x01020304u;
    // The payload in the low bits shows whether the number is moved as bits. It is copied with
    // memcpy and compared as bytes, because a NaN compares unequal to itself and arithmetic need
    // not keep its payload.
    const uint64_t nan = 0x7FF8000000ABCDEFull;
    memcpy(rec, &i32, 4);
    memcpy(rec + 8, &nan, 8);
    memcpy(rec + 16, "Ab\xE9\x80", 4);
    uint8_t recSwapped[24] = {};
    memcpy(recSwapped, rec, 24);
    // Each number is reversed within its own extent, bytes 0 to 3 and 8 to 15. Reversing the
    // record as a whole would move the fields; the characters from 16 on have no byte order.
    std::reverse(recSwapped, recSwapped + 4);
    std::reverse(recSwapped + 8, recSwapped + 16);
    /* from cp1252: 0x80 is the euro sign, which Latin-1 has not */
    uint8_t recChars[24] = {};
    memcpy(recChars, rec, 24);
    // Index 19 is the fourth character, 16 + 3. The 0xE9 before it is the same letter in both sets
    // and stays, so one record shows both a character that maps and one that is replaced.
    recChars[19] = '?';

    // Two bytes for each character, low byte first; narrowWide keeps this machine's byte order, so
    // the case is about width alone. The last pair, 0xE9 and 0, must become the single QOVChar
    // 0xE9.
    const uint8_t wide2[] = {'g', 0, 'r', 0, 0xE9, 0};
    const QOVChar wide4[] = {L'g', L'r', 0xE9};

    // wire holds the bytes as the other end sends them, expect the same data in this machine's
    // form. The two may differ in length: three wide characters are 6 bytes on the wire and 12
    // here where QOVChar has 4 bytes.
    struct Case {
        const char* what;
        const uint32_t* map;
        QovGridDataRep from;
        std::vector<uint8_t> wire;
        std::vector<uint8_t> expect;
    };
    const uint32_t one = 0x01020304u, oneSwapped = 0x04030201u;
    const Case cases[] = {
        {"same ends: the record's bits pass as they are", recmap, here, bytesOf(rec, 24), bytesOf(rec, 24)},
        {"same ends: no map", nullptr, here, bytesOf(rec, 24), bytesOf(rec, 24)},
        {"byte order: int32 scalar", intmap, swapped, bytesOf(&oneSwapped, 4), bytesOf(&one, 4)},
        {"byte order: record numbers swapped, characters kept", recmap, swapped, bytesOf(recSwapped, 24),
         bytesOf(rec, 24)},
        {"byte order only: characters alone are untouched", chrmap, swapped, bytesOf("Ab\xE9\x80", 4),
         bytesOf("Ab\xE9\x80", 4)},
        {"wide characters of 2 bytes widened", wmap, narrowWide, bytesOf(wide2, 6), bytesOf(wide4, sizeof wide4)},
        {"single-byte character sets transcoded byte for byte", recmap, cp1252, bytesOf(rec, 24),
         bytesOf(recChars, 24)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t wire = -1;
        // The length goes in as bytes in this machine's form and comes back as bytes on the wire.
        // It is asserted before the conversion, which takes wire as the size of its input; a wrong
        // count would make it read past the case's data.
        ASSERT_EQ(qovg_map_wire_length(c.map, &c.from, &here, static_cast<int64_t>(c.expect.size()), &wire),
                  QOV_OK);
        ASSERT_EQ(wire, static_cast<int64_t>(c.wire.size()));
        // Prefilled with a value that occurs in none of the expected results, so a byte the
        // conversion leaves unwritten shows up. This covers the record's padding too, which is
        // expected to be zero.
        std::vector<uint8_t> out(c.expect.size(), 0xAA);
        ASSERT_EQ(qovg_map_convert(k.h, c.map, &c.from, &here, c.wire.data(), wire, out.data(),
                                   static_cast<int64_t>(out.size())),
                  QOV_OK);
        EXPECT_EQ(out, c.expect);
    }
}

TEST(GridChannelMaps, RefusesMapsThatDoNotFitAndPairsThatCannotConvert) {
    qovt::Kernel k;
    const QovGridDataRep here = withEncoding(localRep(k.h), QOV_ENC_LATIN1, QOVG_CHARCLASS_SINGLE);
    // Differs from here in both encoding and character class, the pair for which characters are
    // refused while numbers still pass.
    const QovGridDataRep utf8 = withEncoding(here, QOV_ENC_UTF8, QOVG_CHARCLASS_MULTI);
    const uint32_t recmap[] = {0x09000000, 0x03000001, 0x05000001, 0x0A000000, 0};   /* 16 bytes */
    const uint32_t unknown[] = {0x77000000, 0};
    // Within a record a count of 0 is refused, whereas in the column map below the same count
    // stands for one element. The two cases together hold that distinction.
    const uint32_t zeroCount[] = {0x09000000, 0x03000000, 0x0A000000, 0};
    const uint32_t openRecord[] = {0x09000000, 0x03000001, 0};
    const uint32_t chrmap[] = {0x06000000, 0};
    const uint32_t intmap[] = {0x1B000000, 0};
    // Has no words that open or close a record. The row is 8 + 8 + 8 = 24 bytes, since each word
    // of count 0 adds one double.
    const uint32_t columns[] = {0x06000008, 0x05000000, 0x05000000, 0};   /* 24 bytes: 8 characters, 2 doubles */
    // bytes is the length in this machine's form, as a caller would ask for it; no data is needed,
    // because map, pair and length are judged before anything is converted.
    struct Case {
        const char* what;
        const uint32_t* map;
        QovGridDataRep from;
        int64_t bytes;
        QovStatus expect;
    };
    // Lengths are checked against whole elements: with the 16-byte record, 32 is two records,
    // while 20 leaves 4 bytes over. For the int32 scalar 8 bytes are two numbers, and 6 are one
    // and a half.
    const Case cases[] = {
        {"length not a whole number of records", recmap, here, 20, QOVG_S_BADMAP},
        {"two records fit", recmap, here, 32, QOV_OK},
        {"unknown kind", unknown, here, 8, QOVG_S_BADMAP},
        {"field of no elements", zeroCount, here, 4, QOVG_S_BADMAP},
        {"a column map's word of count 0 is one element", columns, here, 24, QOV_OK},
        {"a column map's row of the wrong length", columns, here, 20, QOVG_S_BADMAP},
        {"record without its end", openRecord, here, 4, QOVG_S_BADMAP},
        {"int scalar of 6 bytes", intmap, here, 6, QOVG_S_BADMAP},
        {"characters between a multi-byte and a single-byte set", chrmap, utf8, 4, QOVG_S_NOTCONVERT},
        {"numbers between those sets need no character conversion", intmap, utf8, 8, QOV_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t wire = -1;
        // EXPECT instead of ASSERT, so that one wrong case does not hide those after it. Only the
        // status is compared; wire has no use after a refusal.
        EXPECT_EQ(qovg_map_wire_length(c.map, &c.from, &here, c.bytes, &wire), c.expect);
    }
}

/* ---------------------------------------------------- channel ends */

/* A transport that records what was sent and serves prepared bytes. */
struct FakeTransport {
    // One entry for each call of send, so a test can check how writes were grouped and in which
    // order they left, and not only which bytes went out.
    std::vector<std::vector<uint8_t>> sends;
    std::vector<uint8_t> incoming;
    size_t pos = 0;
    bool closed = false;
    bool destroyed = false;

    static QovStatus send(void* s, const void* buf, int64_t n) {
        auto* f = static_cast<FakeTransport*>(s);
        f->sends.push_back(bytesOf(buf, static_cast<size_t>(n)));
        return QOV_OK;
    }
    // Never waits, and ignores the time allowed, which is its unnamed last argument. Its only
    // failure is QOVG_S_CLOSED, so a time-out seen by a test must come from the channel itself.
    static QovStatus recv(void* s, void* buf, int64_t n, int64_t) {
        auto* f = static_cast<FakeTransport*>(s);
        // All or nothing: when too few bytes are left, none is copied and pos stays. pos never
        // passes the size of incoming, so the unsigned subtraction cannot wrap.
        if (f->incoming.size() - f->pos < static_cast<size_t>(n)) return QOVG_S_CLOSED;
        memcpy(buf, f->incoming.data() + f->pos, static_cast<size_t>(n));
        f->pos += static_cast<size_t>(n);
        return QOV_OK;
    }
    // close and destroy only set flags and free nothing, so a test can still look at the object
    // after the channel has been destroyed.
    static void close(void* s) { static_cast<FakeTransport*>(s)->closed = true; }
    static void destroy(void* s) { static_cast<FakeTransport*>(s)->destroyed = true; }
    // The table carries the address of this object, so the object must outlive the channel and
    // must not be moved while the channel is in use.
    QovgTransport transport() { return QovgTransport{this, send, recv, close, destroy, nullptr, nullptr}; }
};

/*
** A channel under a time limit of one second whose other end keeps
** answering (every read finds its bytes there): reads go through until the
** limit and its margin have passed, and then none does, though the bytes
** are there, with the limit's line in the journal.
*/
TEST(GridChannel, PastTheTimeLimitNoReadGoesThroughThoughTheAnswerHasCome) {
    qovt::Kernel k;
    FakeTransport f;
    f.incoming.assign(64, 1);
    QovgTransport t = f.transport();
    QovGridChannel* ch = qovg_channel_over(k.h, &t, nullptr);
    ASSERT_NE(ch, nullptr);
    // The journal has to be set for the time limit's line to reach k.captured, which is searched
    // below. Options are passed as int64_t, so the pointer is cast.
    ch->setOption(ch, QOVG_OPT_JOURNAL, reinterpret_cast<int64_t>(k.h->defaultJournal));
    ch->setOption(ch, QOVG_OPT_TIME_LIMIT, 1);
    uint8_t b[4];
    EXPECT_EQ(ch->read(ch, b, 4, nullptr), QOV_OK);
    /* past the limit of one second and the margin of a second and a half */
    std::this_thread::sleep_for(std::chrono::milliseconds(2700));
    // The limit and its margin come to 1000 + 1500 = 2500 ms, and the sleep of 2700 ms leaves 200
    // ms to spare. 60 of the 64 prepared bytes are still unread, so a lack of data cannot be what
    // stops this read.
    EXPECT_EQ(ch->read(ch, b, 4, nullptr), QOVG_S_TIMEOUT);
    EXPECT_EQ(f.pos, 4u) << "nothing more was taken from the transport";
    bool said = false;
    for (const qovt::Line& l : k.captured.lines)
        said = said || l.text.find(L"did not answer within the run's time limit of 1 seconds") != std::wstring::npos;
    EXPECT_TRUE(said);
    ch->destroy(ch);
}

TEST(GridChannel, WritesAreBufferedAndFlushedBeforeEveryRead) {
    qovt::Kernel k;
    FakeTransport f;
    const int32_t answer = 8806;
    f.incoming = bytesOf(&answer, 4);
    QovgTransport t = f.transport();
    // No representation is given for the other end; the read with a map below then returns the
    // answer unchanged, as between two ends that are alike.
    QovGridChannel* ch = qovg_channel_over(k.h, &t, nullptr);
    ASSERT_NE(ch, nullptr);
    const int32_t words[2] = {8811, 724};
    ASSERT_EQ(ch->write(ch, &words[0], 4), QOV_OK);
    ASSERT_EQ(ch->write(ch, &words[1], 4), QOV_OK);
    EXPECT_TRUE(f.sends.empty());
    const uint32_t intmap[] = {0x1B000000, 0};
    int32_t got = 0;
    // The read must first send what is pending: the other end may need those words before it can
    // answer, and both would wait for ever if they stayed in the buffer. The two writes leave as
    // one send of 8 bytes.
    ASSERT_EQ(ch->read(ch, &got, 4, intmap), QOV_OK);
    EXPECT_EQ(got, 8806);
    ASSERT_EQ(f.sends.size(), 1u);
    EXPECT_EQ(f.sends[0], bytesOf(words, 8));
    /* a large write goes out whole, after what was pending */
    std::vector<uint8_t> big(200000, 7);
    ASSERT_EQ(ch->write(ch, &words[0], 4), QOV_OK);
    ASSERT_EQ(ch->write(ch, big.data(), static_cast<int64_t>(big.size())), QOV_OK);
    // One send from before, then two new ones: the 4 pending bytes and the 200000 unsplit. Sending
    // the large block first would put the stream out of order for the receiver.
    ASSERT_EQ(f.sends.size(), 3u);
    EXPECT_EQ(f.sends[1], bytesOf(&words[0], 4));
    EXPECT_EQ(f.sends[2].size(), big.size());
    /* the table's end-of-set member sends what is pending, and nothing when nothing is */
    ASSERT_EQ(qovg_table_client_write(ch, &words[1], 4), QOV_OK);
    EXPECT_EQ(f.sends.size(), 3u);
    ASSERT_EQ(qovg_table_client_end_set(ch), QOV_OK);
    ASSERT_EQ(f.sends.size(), 4u);
    EXPECT_EQ(f.sends[3], bytesOf(&words[1], 4));
    // Called again with an empty buffer, it succeeds and the count stays at 4, so an end of set
    // may be repeated without an empty send reaching the transport.
    ASSERT_EQ(qovg_table_client_end_set(ch), QOV_OK);
    EXPECT_EQ(f.sends.size(), 4u);
    /* shutdown flushes and closes; writing after it fails */
    ASSERT_EQ(ch->write(ch, &words[1], 4), QOV_OK);
    // One word is left pending on purpose: shutdown has to send it before it closes the transport,
    // or the last words of a run would be lost.
    ch->shutdown(ch);
    EXPECT_TRUE(f.closed);
    EXPECT_EQ(f.sends.back(), bytesOf(&words[1], 4));
    EXPECT_EQ(ch->write(ch, &words[1], 4), QOVG_S_CLOSED);
    // The channel also gives up its transport here, although that was closed already; close and
    // destroy are separate steps.
    ch->destroy(ch);
    EXPECT_TRUE(f.destroyed);
}

TEST(GridChannel, ReadConvertsFromAPeerOfOtherByteOrderAndRefusesBadMaps) {
    qovt::Kernel k;
    QovGridDataRep peer = localRep(k.h);
    peer.byteOrder = peer.byteOrder == QOVG_ORDER_LITTLE ? QOVG_ORDER_BIG : QOVG_ORDER_LITTLE;
    FakeTransport f;
    // 0x226E is 0x22 * 256 + 0x6E = 8704 + 110 = 8814. Two copies are needed because the first is
    // read with a map and the second without.
    const uint8_t wire[] = {0, 0, 0x22, 0x6E, 0, 0, 0x22, 0x6E};   /* 8814 big-endian, twice */
    f.incoming = bytesOf(wire, sizeof wire);
    QovgTransport t = f.transport();
    QovGridChannel* ch = qovg_channel_over(k.h, &t, &peer);
    ASSERT_NE(ch, nullptr);
    const uint32_t intmap[] = {0x1B000000, 0};
    int32_t v = 0;
    ASSERT_EQ(ch->read(ch, &v, 4, intmap), QOV_OK);
    EXPECT_EQ(v, 8814);
    uint8_t raw[4];
    ASSERT_EQ(ch->read(ch, raw, 4, nullptr), QOV_OK);   /* no map: the bytes as they came */
    EXPECT_EQ(bytesOf(raw, 4), bytesOf(wire, 4));
    const uint32_t recmap[] = {0x09000000, 0x05000001, 0x0A000000, 0};
    uint8_t buf[12];
    // The map describes 8 bytes and 12 is not a multiple of that. The prepared bytes are used up
    // by now, so a read that reached the transport would give QOVG_S_CLOSED; QOVG_S_BADMAP shows
    // that the map is checked first.
    EXPECT_EQ(ch->read(ch, buf, 12, recmap), QOVG_S_BADMAP);
    EXPECT_EQ(f.pos, sizeof wire);   /* nothing was taken for the refused read */
    QovGridDataRep first{}, second{};
    ASSERT_EQ(qovg_table_data_reps(ch, &first, &second), QOV_OK);
    EXPECT_EQ(first.byteOrder, peer.byteOrder);             /* the client's first */
    EXPECT_EQ(second.byteOrder, localRep(k.h).byteOrder);   /* then this node's */
    ch->destroy(ch);
}

TEST(GridChannel, MachinesComeFromGridhostOrAreThisMachine) {
    qovt::Kernel k;
    QovEmpiClientExt* ext = nullptr;
    // The extension is loaded by name below, so it has to be installed in the kernel before that.
    // The 13 passed there is the length of the name in characters.
    ASSERT_EQ(qovg_install(k.h), QOV_OK);
    ext = reinterpret_cast<QovEmpiClientExt*>(k.h->qovExtensionLoad(k.h, L"qovempiclient", 13, nullptr, nullptr));
    ASSERT_NE(ext, nullptr);
    QovGridChannel* ch = ext->create(ext);
    ASSERT_NE(ch, nullptr);
    QOVChar** names = nullptr;
    int32_t n = 0;
    // The names are read while the channel still exists, and the test frees none of them.
    ASSERT_EQ(ch->enumMachines(ch, &names, &n), QOV_OK);
    ASSERT_EQ(n, 1);
    char host[256];
    ASSERT_EQ(qovg_host_name(host, sizeof host), QOV_OK);
    // The host name is widened char by char, which gives the right text for ASCII names.
    EXPECT_EQ(std::wstring(names[0]), std::wstring(host, host + strlen(host)));
    ch->destroy(ch);

    // One value covers the whole syntax: quotes around the list, a comma followed by a blank, and
    // a semicolon. None of them may end up in a name. It is set before the next channel is
    // created.
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.GRIDHOST", "'n1.example.org, n2;n3'"), QOV_OK);
    ch = ext->create(ext);
    ASSERT_EQ(ch->enumMachines(ch, &names, &n), QOV_OK);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::wstring(names[0]), L"n1.example.org");
    EXPECT_EQ(std::wstring(names[1]), L"n2");
    EXPECT_EQ(std::wstring(names[2]), L"n3");
    ch->destroy(ch);
    ext->rec.release(&ext->rec);
}

/* ------------------------------------------------- one-process runs */

std::string readFile(const char* path) {
    std::ifstream in(path);
    std::stringstream ss;
    // A file that cannot be opened gives an empty string and no error, so a missing transcript
    // shows up as a failed comparison.
    ss << in.rdbuf();
    return ss.str();
}

/* A kernel that finds the test grid extension, with qovempiclient installed. */
struct GridKernel {
    // The kernel must outlive the extension: the destructor's body releases ext first, and k is
    // destroyed only after that.
    qovt::Kernel k;
    QovEmpiClientExt* ext = nullptr;
    // Static because it is called while k is being initialized, before the other members are set
    // up.
    static QovhKernelConfig config() {
        QovhKernelConfig c{};
        c.extensionPath = QOVG_TEST_EXTDIR;
        return c;
    }
    // A failed install or load leaves ext null, since a constructor cannot use ASSERT. Each test
    // therefore checks ext before it calls channel(), which uses it unchecked.
    GridKernel() : k(config()) {
        if (qovg_install(k.h) == QOV_OK)
            ext = reinterpret_cast<QovEmpiClientExt*>(
                k.h->qovExtensionLoad(k.h, L"qovempiclient", 13, nullptr, nullptr));
    }
    ~GridKernel() {
        if (ext != nullptr) ext->rec.release(&ext->rec);
    }
    /* A channel as the client sets it up; every read bounded. */
    QovGridChannel* channel() {
        // The caller owns the channel and must destroy it before the GridKernel goes out of scope,
        // because extension and kernel are released there.
        QovGridChannel* ch = ext->create(ext);
        if (ch == nullptr) return nullptr;
        ch->setOption(ch, QOVG_OPT_JOURNAL, reinterpret_cast<int64_t>(k.h->defaultJournal));
        ch->setOption(ch, QOVG_OPT_EIGHT, 1);
        // This bound is in milliseconds, unlike QOVG_OPT_TIME_LIMIT, which counts seconds. It
        // turns an exchange that hangs into a failed test.
        ch->setOption(ch, QOVG_OPT_READ_TIMEOUT, kReadBoundMs);
        return ch;
    }
};

TEST(GridChannelOneProcess, FixedExchangeGivesTheExpectedTranscript) {
    GridKernel g;
    ASSERT_NE(g.ext, nullptr);
    QovGridChannel* ch = g.channel();
    ASSERT_NE(ch, nullptr);
    ASSERT_EQ(ch->startExtension(ch, L"qovtestgrid", 11, 1), QOV_OK);
    std::string transcript;
    EXPECT_EQ(qovgt::runExchangeClient(ch, qovgt::kGiveUpNone, &transcript), QOV_OK);
    // Preset to a failure, so the QOV_OK expected below must really have been written by the
    // shutdown. The channel is given the address, so the variable has to live until then.
    QovStatus end = QOVG_S_NODEFAILED;
    ch->setOption(ch, QOVG_OPT_END_STATUS, reinterpret_cast<int64_t>(&end));
    ch->shutdown(ch);
    EXPECT_EQ(end, QOV_OK) << "both sides ended well";
    int32_t general = -1, captain = -1;
    EXPECT_EQ(qovg_channel_results(ch, &general, &captain), QOV_OK);
    EXPECT_EQ(general, 0);
    EXPECT_EQ(captain, 0);
    ch->destroy(ch);
    EXPECT_EQ(transcript, readFile(QOVG_TEST_TRANSCRIPT));
}

/*
** Client and General each waiting for the other (a word the client never
** sends): neither end waits past the run's time limit and its margin; the
** client's read ends in a time-out that the journal names, both nodes end,
** and the channel's end reports the time-out.
*/
TEST(GridChannelOneProcess, EndsThatWaitForEachOtherStopAtTheRunsTimeLimit) {
    GridKernel g;
    ASSERT_NE(g.ext, nullptr);
    // Set before the extension is started, so that the run begins with a limit of one second.
    ASSERT_EQ(qovh_set_text(g.k.h, "OSENV.QOVMPI_MAXRUNTIME", "1"), QOV_OK);
    QovGridChannel* ch = g.channel();
    ASSERT_NE(ch, nullptr);
    ASSERT_EQ(ch->startExtension(ch, L"qovtestgrid", 11, 1), QOV_OK);
    std::string transcript;
    // The wait ends about 2.5 seconds into the run, limit plus margin. The read bound would not
    // act until 20 seconds and would not put the limit's line in the journal.
    EXPECT_EQ(qovgt::runExchangeClient(ch, qovgt::kGeneralWaitsForClient, &transcript), QOVG_S_TIMEOUT)
        << "the limit, not the read bound of " << kReadBoundMs << " ms, ends the wait";
    // The client stalls before its first answer, so no line has been written yet.
    EXPECT_EQ(transcript, "");
    QovStatus end = QOV_OK;
    ch->setOption(ch, QOVG_OPT_END_STATUS, reinterpret_cast<int64_t>(&end));
    ch->shutdown(ch);
    EXPECT_EQ(end, QOVG_S_TIMEOUT);
    int32_t general = -1, captain = -1;
    EXPECT_EQ(qovg_channel_results(ch, &general, &captain), QOV_OK);
    // Only a failure is required of both nodes, not a particular result. The preset -1 would pass
    // as well, so the QOV_OK of the call above is what shows that results were delivered.
    EXPECT_NE(general, 0);
    EXPECT_NE(captain, 0);
    ch->destroy(ch);
    bool said = false;
    for (const qovt::Line& l : g.k.captured.lines)
        said = said || l.text.find(L"did not answer within the run's time limit of 1 seconds") != std::wstring::npos;
    EXPECT_TRUE(said);
}

/*
** A node that gives up ends the in-process run as a grid job whose node
** fails: the caller asking for the verdict hears QOVG_S_NODEFAILED, and
** the journal names the side once, also when the channel is shut down
** again by its destroy. A quiet end (a step that has failed already and
** said why) gets the verdict without the line; an end nobody asks about
** (the exit handler's) writes nothing.
*/
TEST(GridChannelOneProcess, ANodeThatGivesUpMidExchangeFailsBothSidesAndTheClient) {
    enum Ask { kAsked, kAskedQuietly, kNotAsked };
    // Two nodes by three ways of asking make six runs. Each has its own kernel, so the journal
    // lines counted at the end belong to that run alone.
    for (int32_t who : {qovgt::kGiveUpCaptain, qovgt::kGiveUpGeneral})
        for (Ask ask : {kAsked, kAskedQuietly, kNotAsked}) {
            SCOPED_TRACE(std::string(who == qovgt::kGiveUpCaptain ? "Captain gives up" : "General gives up") +
                         (ask == kAsked          ? ", verdict asked"
                          : ask == kAskedQuietly ? ", asked quietly"
                                                 : ", not asked"));
            GridKernel g;
            ASSERT_NE(g.ext, nullptr);
            QovGridChannel* ch = g.channel();
            ASSERT_NE(ch, nullptr);
            ASSERT_EQ(ch->startExtension(ch, L"qovtestgrid", 11, 1), QOV_OK);
            std::string transcript;
            /* the client's reads fail once the General has ended, well before the bound */
            EXPECT_EQ(qovgt::runExchangeClient(ch, who, &transcript), QOVG_S_CLOSED);
            // The node gives up after the first answer, so that line is there and nothing follows
            // it.
            EXPECT_EQ(transcript, "answer 8806\n");
            QovStatus end = QOV_OK;
            // When nobody asks, end keeps its preset QOV_OK, which is what the check after the
            // shutdown expects for that case. Both options must be set before shutdown, where they
            // take effect.
            if (ask != kNotAsked) ch->setOption(ch, QOVG_OPT_END_STATUS, reinterpret_cast<int64_t>(&end));
            if (ask == kAskedQuietly) ch->setOption(ch, QOVG_OPT_END_QUIET, 1);
            ch->shutdown(ch);
            EXPECT_EQ(end, ask != kNotAsked ? QOVG_S_NODEFAILED : QOV_OK);
            int32_t general = -1, captain = -1;
            EXPECT_EQ(qovg_channel_results(ch, &general, &captain), QOV_OK);
            // Both results are 1 whichever node gave up, because the other one fails with it.
            EXPECT_EQ(general, 1);
            EXPECT_EQ(captain, 1);
            // Destroyed before the lines are counted, so a second line written by the repeated
            // shutdown would be found.
            ch->destroy(ch);
            int32_t said = 0;
            for (const qovt::Line& l : g.k.captured.lines)
                if (l.text.find(L"Grid in this process:") != std::wstring::npos) {
                    ++said;
                    // The line names the General in both variants, also when it was the Captain
                    // that gave up.
                    EXPECT_EQ(l.text, L"ERROR: Grid in this process: the General ended abnormally (result 1).");
                }
            EXPECT_EQ(said, ask == kAsked ? 1 : 0);
        }
}

std::wstring textSetting(QOVHandle* h, const wchar_t* name) {
    QOVChar buf[64] = {};
    // The size goes in as the buffer's length in bytes and comes back as the length of the value
    // in bytes. With a QOVChar of 4 bytes "3600" gives 16, and 16 / 4 = 4 characters.
    int64_t size = sizeof buf;
    // Every status but QOV_OK gives the marker, so a comparison with it covers a missing setting
    // without a check of its own.
    if (h->qovNameValueGet(h, name, static_cast<int64_t>(wcslen(name)), QOV_NV_TEXT, buf, &size) != QOV_OK)
        return L"<unset>";
    return std::wstring(buf, static_cast<size_t>(size) / sizeof(QOVChar));
}

TEST(GridChannelOneProcess, StartSuppliesTheRequiredRunTimeAndKeepsTheSessionsOwn) {
    struct Case {
        const char* given;        /* null: the session gives none */
        const wchar_t* expect;
    };
    // Without a value from the session the start supplies 3600; a value of 120 must survive it.
    const Case cases[] = {{nullptr, L"3600"}, {"120", L"120"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given == nullptr ? "not given" : c.given);
        GridKernel g;
        ASSERT_NE(g.ext, nullptr);
        if (c.given != nullptr) {
            ASSERT_EQ(qovh_set_text(g.k.h, "OSENV.QOVMPI_MAXRUNTIME", c.given), QOV_OK);
        }
        QovGridChannel* ch = g.channel();
        ASSERT_NE(ch, nullptr);
        ASSERT_EQ(ch->startExtension(ch, L"qovtestgrid", 11, 1), QOV_OK);
        // Read only after the start, because that is what fills in the missing value.
        EXPECT_EQ(textSetting(g.k.h, L"OSENV.QOVMPI_MAXRUNTIME"), c.expect);
        // A setting that the start does not supply must stay unset.
        EXPECT_EQ(textSetting(g.k.h, L"OSENV.QOVMPI_MAX_MSGS_BEFORE_SYNC"), L"<unset>");
        std::string transcript;
        // The exchange is run to its end, so both nodes finish by themselves before the channel is
        // destroyed.
        EXPECT_EQ(qovgt::runExchangeClient(ch, qovgt::kGiveUpNone, &transcript), QOV_OK);
        ch->destroy(ch);
    }
}

TEST(GridChannelOneProcess, StartRefusesAMissingExtensionAndASecondStart) {
    GridKernel g;
    ASSERT_NE(g.ext, nullptr);
    QovGridChannel* ch = g.channel();
    ASSERT_NE(ch, nullptr);
    // A failed start must not use up the channel: the same one is started with success further
    // down.
    EXPECT_EQ(ch->startExtension(ch, L"qovnosuchgrid", 13, 1), QOV_S_FAILED);
    bool named = false;
    for (const qovt::Line& l : g.k.captured.lines)
        named = named || l.text.find(L"qovnosuchgrid") != std::wstring::npos;
    EXPECT_TRUE(named);
    // A name with a blank in it is refused as a bad argument, a different status from that of a
    // well-formed name for which no extension is found.
    EXPECT_EQ(ch->startExtension(ch, L"bad name", 8, 1), QOV_S_BADARG);
    ASSERT_EQ(ch->startExtension(ch, L"qovtestgrid", 11, 1), QOV_OK);
    EXPECT_EQ(ch->startExtension(ch, L"qovtestgrid", 11, 1), QOV_S_FAILED);
    std::string transcript;
    // Runs the whole exchange to show that the refused second start did not disturb the run
    // already going.
    EXPECT_EQ(qovgt::runExchangeClient(ch, qovgt::kGiveUpNone, &transcript), QOV_OK);
    ch->destroy(ch);
}

}  // namespace
