/*
** Tests of qovexml: the event sequence of a document (names, keys, empty
** elements, depth), character data joined across CDATA sections and
** entities, callback statuses stopping the parse, syntax errors, reset.
*/
#include "qov/ext/qovexml.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

/* A callback record that writes every event as one line of text. */
struct Recorder {
    // Must stay the first member: the reader passes the address of this block as the context, and
    // the callbacks cast it back to Recorder.
    QovexmlCallbacks cb;
    std::vector<std::string> events;
    int stopAt = -1;          /* event number whose callback fails */
    void* seenUser = nullptr;
};

// Called after the event is stored, so event numbers count from zero: stopAt 2 fails once three
// events are held. With -1 the comparison is against zero events, which cannot be true by then.
QovStatus verdict(Recorder* r) {
    return static_cast<int>(r->events.size()) == r->stopAt + 1 ? QOV_S_FAILED : QOV_OK;
}

// Writes the empty-element flag after "f" and the depth after "d". The unnamed arguments are ones
// the reader passes as null or zero.
QovStatus onStart(void* ctx, void* user, void*, int64_t, void*, const char* name, int64_t nameLen,
                  uint8_t flag, int64_t depth, void*, int64_t n, const QovexmlAttr* a) {
    auto* r = static_cast<Recorder*>(ctx);
    r->seenUser = user;
    std::string e = "<" + std::string(name, static_cast<size_t>(nameLen)) + " f" + std::to_string(flag) +
                    " d" + std::to_string(depth);
    for (int64_t i = 0; i < n; ++i)
        e += " " + std::string(a[i].name, static_cast<size_t>(a[i].nameLen)) + "=" +
             std::string(a[i].value, static_cast<size_t>(a[i].valueLen));
    r->events.push_back(e);
    return verdict(r);
}

QovStatus onChars(void* ctx, const char* text, int64_t len) {
    auto* r = static_cast<Recorder*>(ctx);
    r->events.push_back("'" + std::string(text, static_cast<size_t>(len)) + "'");
    return verdict(r);
}

QovStatus onEnd(void* ctx, void*, const char* name, int64_t nameLen) {
    auto* r = static_cast<Recorder*>(ctx);
    r->events.push_back("/" + std::string(name, static_cast<size_t>(nameLen)));
    return verdict(r);
}

class Exml : public ::testing::Test {
protected:
    qovt::Kernel k;
    QovexmlExt* x = nullptr;
    QovexmlParser* p = nullptr;
    Recorder rec{};
    void SetUp() override {
        ASSERT_NE(k.h, nullptr);
        x = reinterpret_cast<QovexmlExt*>(k.h->qovExtensionLoad(k.h, L"qovexml", 0, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
        rec.cb.chars = onChars;
        rec.cb.end = onEnd;
        rec.cb.start = onStart;
        // create copies this block, so a local will do, but the copy keeps pointing at rec.cb. The
        // recorder must therefore outlive the parser.
        QovexmlParams params{QOV_ENC_UTF8, QOV_ENC_UTF8, &rec.cb};
        ASSERT_EQ(x->create(x, &params, k.h->defaultJournal, L"XML2MLParser", &p), QOV_OK);
    }
    void TearDown() override {
        EXPECT_EQ(x->release(p), QOV_OK);
        EXPECT_EQ(x->base.release(&x->base), QOV_OK);
    }
    // Parses doc as one final piece and joins the events with bars. It does not reset the parser,
    // so a test must do that between documents. The address of user only has to come back
    // unchanged in the start callback.
    std::string run(const std::string& doc, QovStatus want = QOV_OK) {
        rec.events.clear();
        int user = 0;
        EXPECT_EQ(x->parse(p, doc.data(), static_cast<int64_t>(doc.size()), 1, &user), want) << doc;
        if (want == QOV_OK && !rec.events.empty()) {
            EXPECT_EQ(rec.seenUser, &user);
        }
        std::string all;
        for (const std::string& e : rec.events) all += e + "|";
        return all;
    }
};

TEST_F(Exml, ReportsElementsKeysEmptyElementsAndDepth) {
    // An element written as <S/> has flag 1 and gets no end event. Depth starts at 0 because the
    // reader's own enclosing element is not counted.
    EXPECT_EQ(run("<L n=\"A\"><N n=\"x\">1.5</N><S n=\"s\"/></L>"),
              "<L f0 d0 n=A|<N f0 d1 n=x|'1.5'|/N|<S f1 d1 n=s|/L|");
    /* Whitespace between elements arrives as text; attribute values are unescaped. */
    EXPECT_EQ(x->reset(p, nullptr), QOV_OK);
    // <S></S> is empty too, but written with two tags, so it has flag 0 and does get its end
    // event.
    EXPECT_EQ(run("<L>\n <S n=\"a&quot;&lt;b&amp;\"></S></L>"), "<L f0 d0|'\n '|<S f0 d1 n=a\"<b&|/S|/L|");
}

TEST_F(Exml, JoinsCharacterDataOfSplitSectionsAndEntities) {
    // The first section holds "a]]" and the second ">b". The reader only collects text until the
    // next tag, so both arrive as one event.
    EXPECT_EQ(run("<S n=\"k\"><![CDATA[a]]]]><![CDATA[>b]]></S>"), "<S f0 d0 n=k|'a]]>b'|/S|");
    EXPECT_EQ(x->reset(p, nullptr), QOV_OK);
    EXPECT_EQ(run("<S>x &amp; y</S>"), "<S f0 d0|'x & y'|/S|");
}

TEST_F(Exml, CallbackStatusStopsTheParse) {
    // Events 0 and 1 are the two start tags. The text is handed over when </N> is met, so its
    // failure also suppresses that end event.
    rec.stopAt = 2; /* the character data of N */
    EXPECT_EQ(run("<L><N>2</N><N>3</N></L>", QOV_S_FAILED), "<L f0 d0|<N f0 d1|'2'|");
    EXPECT_EQ(x->parse(p, "<x/>", 4, 1, nullptr), QOV_S_FAILED); /* stays stopped until reset */
    rec.stopAt = -1;
    EXPECT_EQ(x->reset(p, nullptr), QOV_OK);
    EXPECT_EQ(run("<x/>"), "<x f1 d0|");
}

TEST_F(Exml, MalformedDocumentsFailWithTheSyntaxStatus) {
    // "</a>" fails because it would close the reader's enclosing element under the wrong name. The
    // last entry is fed as a declaration and fails before that element is opened.
    const char* bad[] = {"<L><N></L>", "<L", "</a>", "<a>&bogus;</a>", "<S n=\"x></S>", "<\xff/>", "<?xml x?>"};
    QOVJournal* j = k.h->defaultJournal;
    for (const char* d : bad) {
        EXPECT_EQ(x->reset(p, nullptr), QOV_OK);
        int64_t before = j->lineCount(j);
        // The events are not compared, since elements ahead of the error may already have been
        // reported.
        run(d, QOVEXML_S_SYNTAX);
        EXPECT_EQ(j->lineCount(j), before + 1) << d;
    }
    EXPECT_EQ(x->reset(p, nullptr), QOV_OK);
    run("<L/>");
    EXPECT_EQ(x->reset(nullptr, nullptr), QOV_S_BADARG);
    EXPECT_EQ(x->parse(nullptr, "<a/>", 4, 1, nullptr), QOV_S_BADARG);
}

TEST_F(Exml, RecordsAreElementsBackToBack) {
    EXPECT_EQ(run("<N n=\"a\">1</N><L n=\"b\"/>"), "<N f0 d0 n=a|'1'|/N|<L f1 d0 n=b|");
    EXPECT_EQ(x->reset(p, nullptr), QOV_OK);
    // The declaration has to come first in an XML document, so the reader feeds it before its
    // enclosing element. The two UTF-8 bytes of the text pass through unchanged.
    EXPECT_EQ(run("<?xml version=\"1.0\" encoding=\"UTF-8\"?><S>\xc3\xa9</S>"), "<S f0 d0|'\xc3\xa9'|/S|");
    EXPECT_EQ(x->reset(p, nullptr), QOV_OK);
    // Only the enclosing element is parsed, and that is never reported.
    EXPECT_EQ(run(""), "");
}

TEST_F(Exml, PiecesOfOneDocumentAcrossCalls) {
    rec.events.clear();
    const std::string doc = "<L n=\"A\"><S n=\"t\">abc</S></L>";
    // One byte per call splits tags and text alike, yet "abc" is still one event. Only the last
    // byte carries the final flag, which closes the enclosing element. The document has no XML
    // declaration, as that would have to be whole in the first piece.
    for (size_t i = 0; i < doc.size(); ++i)
        ASSERT_EQ(x->parse(p, doc.data() + i, 1, i + 1 == doc.size() ? 1 : 0, nullptr), QOV_OK);
    std::string all;
    for (const std::string& e : rec.events) all += e + "|";
    EXPECT_EQ(all, "<L f0 d0 n=A|<S f0 d1 n=t|'abc'|/S|/L|");
}

}  // namespace
