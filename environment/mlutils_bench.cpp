/*
** Benchmark of the method store's XML records: records of about 1 KiB
** and 64 KiB (symbol entries of S, N and nested L elements) turned into
** map lists by one parser reset between records, beside the host XML
** parser alone with callbacks that do nothing (the baseline). MB/s.
*/
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "mlutils.h"
#include "qov/hostapi.h"
#include "qovext.h"

namespace {

struct World {
    QOVHandle* h = nullptr;
    QOVPool* pool = nullptr;
    World() {
        QovhKernelConfig cfg{};
        cfg.noCatalogue = 1;
        h = qovh_kernel_create(&cfg);
        Exported_QOVHandle = h;
        QOVPoolParams pp{};
        pool = h->qovPoolCreate(h, &pp, L"bench", nullptr);
    }
};

World& world() {
    static World w;
    return w;
}

/* A record of symbol entries, as the compiled-model store writes them, of at least bytes. */
std::string record(size_t bytes) {
    std::string s = "<L n=\"Header\"><S n=\"Name\"><![CDATA[T.BONDPV]]></S><N n=\"Version\">1</N></L>";
    for (int i = 0; s.size() < bytes; ++i) {
        char e[256];
        std::snprintf(e, sizeof e,
                      "<L n=\"Symbol\"><S n=\"Name\"><![CDATA[VAR%05d]]></S><N n=\"Kind\">%d</N>"
                      "<N n=\"Size\">%d</N><S n=\"Format\"><![CDATA[BEST12.]]></S><N n=\"Init\">%.6f</N></L>",
                      i, i % 7, 8 * (i % 5 + 1), i * 0.25);
        s += e;
    }
    return s;
}

void BM_XmlToMapList(benchmark::State& state) {
    World& w = world();
    std::string doc = record(static_cast<size_t>(state.range(0)));
    ml_xml_parser* p = init_xml_parser_enc(w.pool, 0, QOV_ENC_UTF8);
    for (auto _ : state) {
        reset_xml_parser(p);
        MapList* ml = xml2ml(doc.data(), static_cast<int64_t>(doc.size()), nullptr, p);
        if (ml == nullptr) state.SkipWithError("record not read");
        benchmark::DoNotOptimize(ml);
    }
    delete_xml_parser(p);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_XmlToMapList)->Arg(1024)->Arg(65536)->UseRealTime();

QovStatus noStart(void*, void*, void*, int64_t, void*, const char*, int64_t, uint8_t, int64_t, void*, int64_t,
                  const QovexmlAttr*) {
    return QOV_OK;
}
QovStatus noChars(void*, const char*, int64_t) { return QOV_OK; }
QovStatus noEnd(void*, void*, const char*, int64_t) { return QOV_OK; }

void BM_HostXmlParserAlone(benchmark::State& state) {
    World& w = world();
    std::string doc = record(static_cast<size_t>(state.range(0)));
    auto* x = reinterpret_cast<QovexmlExt*>(w.h->qovExtensionLoad(w.h, L"qovexml", 7, nullptr, nullptr));
    QovexmlCallbacks cb{noChars, {}, noEnd, noStart};
    QovexmlParams params{QOV_ENC_UTF8, QOV_ENC_UTF8, &cb};
    QovexmlParser* p = nullptr;
    x->create(x, &params, nullptr, L"bench", &p);
    for (auto _ : state) {
        x->reset(p, nullptr);
        if (x->parse(p, doc.data(), static_cast<int64_t>(doc.size()), 1, nullptr) != QOV_OK)
            state.SkipWithError("record not read");
    }
    x->release(p);
    x->base.release(&x->base);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_HostXmlParserAlone)->Arg(1024)->Arg(65536)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
