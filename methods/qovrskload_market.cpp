/*
** The readers of a RiskMetadata item store's data sources: the market
** data of the environment and the portfolio sources. The analyses, the
** projects and the scenario cash flows read their sources with them.
*/
#include "qovrskload.h"

#include <cstring>

#include "qovrskload_internal.h"
#include "qovcmp.h"

using namespace qovrskload;

/* --------------------------------------------------------- Market data */

namespace qovrskload {

/*
** The rest of one market-data source after its library-path length:
** path, library and member names, type, interval record, name and, from
** version 43, the extra text and number.
*/
QovStatus loadOneMarketData(void** inst, RskMember& m, MarketDataSource* src, int32_t pathLen) {
    SefranePrivate* priv = rskPrivate(inst);
    if (pathLen < 0 || pathLen > m.remaining()) return RSK_S_READ;
    if (pathLen > 0) {
        src->libraryPath = rskNew<char>(priv->pool, static_cast<int64_t>(pathLen) + 1);
        if (src->libraryPath == nullptr) return RSK_S_NOMEM;
        if (!m.text(src->libraryPath, pathLen)) return RSK_S_READ;
    }
    QovStatus st = allocText(m, priv->pool, &src->libraryName);
    if (st == QOV_OK) st = allocText(m, priv->pool, &src->memberName);
    if (st != QOV_OK) return st;
    if (!m.i32(&src->type) || !m.i32s(src->interval, 12)) return RSK_S_READ;
    st = allocText(m, priv->pool, &src->name);
    if (st != QOV_OK) return st;
    if (priv->exportVersion >= 43) {
        st = allocText(m, priv->pool, &src->extraText);
        if (st != QOV_OK) return st;
        if (!m.i32(&src->extraNumber)) return RSK_S_READ;
    }
    return QOV_OK;
}

/* A market-data count and, when it is not 0, the array of that many sources. */
QovStatus readSourceArray(void** inst, RskMember& m, MarketDataSource** out, int32_t* outCount, bool link) {
    int32_t n = 0;
    if (!m.count(&n, 72)) return RSK_S_READ;
    if (n == 0) return QOV_OK;
    MarketDataSource* arr = rskNew<MarketDataSource>(rskPrivate(inst)->pool, n);
    if (arr == nullptr) return RSK_S_NOMEM;
    *out = arr;
    *outCount = n;
    for (int32_t i = 0; i < n; ++i) {
        int32_t pathLen = 0;
        if (!m.i32(&pathLen)) return RSK_S_READ;
        QovStatus st = loadOneMarketData(inst, m, &arr[i], pathLen);
        if (st != QOV_OK) return st;
        if (link && i + 1 < n) arr[i].next = &arr[i + 1];
    }
    return QOV_OK;
}

/* A 48-byte interval record and its descriptor. */
QovStatus readInterval(void** inst, RskMember& m, int32_t* rec, IntervalDesc** desc) {
    if (!m.i32s(rec, 12)) return RSK_S_READ;
    *desc = rskNew<IntervalDesc>(rskPrivate(inst)->pool);
    if (*desc == nullptr) return RSK_S_NOMEM;
    zintport2qov(reinterpret_cast<const PortableInterval*>(rec), *desc);
    if ((*desc)->multiplier == 1 && (*desc)->nameLen > 0) (*desc)->nameLen--;
    return QOV_OK;
}

}  // namespace qovrskload

/* loadMarketDataSources: "MKTDATA" (version 43 on, optional): the environment's sources. */
QovStatus loadMarketDataSources(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    if (priv->exportVersion < 43) return QOV_OK;
    RskMember m;
    if (!openMember(m, inst, x, s, L"MKTDATA")) return QOV_OK;
    return readSourceArray(inst, m, &priv->marketData, &priv->marketDataCount, false);
}

/* ------------------------------------------------------------ Portfolios */

namespace {

/* One portfolio source: output path, names, type name and its rename pairs. */
QovStatus loadPortSource(void** inst, RskMember& m, PortSource* src) {
    SefranePrivate* priv = rskPrivate(inst);
    QovStatus st = allocText(m, priv->pool, &src->outputPath);
    if (st == QOV_OK) st = fieldText(m, src->libraryName, 8);
    if (st == QOV_OK) st = fieldText(m, src->memberName, 32);
    if (st == QOV_OK) st = fieldText(m, src->typeName, 37);
    if (st != QOV_OK) return st;
    for (;;) {
        int32_t len = 0;
        if (!m.i32(&len)) return RSK_S_READ;
        if (len <= 0) {
            if (len == -2) src->endFlag = 1;
            return QOV_OK;
        }
        if (len > m.remaining()) return RSK_S_READ;
        RenamePair* rp = rskNew<RenamePair>(priv->pool);
        if (rp == nullptr) return RSK_S_NOMEM;
        rp->sourceName = rskNew<char>(priv->pool, static_cast<int64_t>(len) + 1);
        if (rp->sourceName == nullptr) return RSK_S_NOMEM;
        if (!m.text(rp->sourceName, len)) return RSK_S_READ;
        rp->sourceLen = qovcmp_zstrip(rp->sourceName, len);
        int32_t nl = 0;
        st = allocText(m, priv->pool, &rp->newName, &nl);
        if (st != QOV_OK) return st;
        rp->newLen = rp->newName != nullptr ? qovcmp_zstrip(rp->newName, nl) : 0;
        rp->next = src->renames;
        src->renames = rp;
    }
}

/* A source count and that many sources appended to a portfolio's list. */
QovStatus readPortSources(void** inst, RskMember& m, int32_t* count, PortSource** head, PortSource** tail) {
    if (!m.i32(count)) return RSK_S_READ;
    for (int32_t i = 0; i < *count; ++i) {
        PortSource* src = rskNew<PortSource>(rskPrivate(inst)->pool);
        if (src == nullptr) return RSK_S_NOMEM;
        if (*tail == nullptr) *head = src;
        else (*tail)->next = src;
        *tail = src;
        QovStatus st = loadPortSource(inst, m, src);
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

}  // namespace

/*
** loadPortfolioSources: "PORTFOLIOS" (optional): portfolios in store
** order; then every project gets the portfolio of its name (case counts).
*/
QovStatus loadPortfolioSources(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"PORTFOLIOS")) return QOV_OK;
    int32_t count = 0;
    if (!m.i32(&count)) return RSK_S_READ;
    Portfolio* tail = priv->portfolioList;
    while (tail != nullptr && tail->next != nullptr) tail = tail->next;
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < count && st == QOV_OK; ++i) {
        Portfolio* pf = rskNew<Portfolio>(priv->pool);
        if (pf == nullptr) return RSK_S_NOMEM;
        if (tail == nullptr) priv->portfolioList = pf;
        else tail->next = pf;
        tail = pf;
        st = fieldText(m, pf->name, 39);
        if (st == QOV_OK) st = allocText(m, priv->pool, &pf->outputPath);
        if (st == QOV_OK) st = readPortSources(inst, m, &pf->cptyCount, &pf->cptyHead, &pf->cptyTail);
        if (st == QOV_OK) st = readPortSources(inst, m, &pf->mitCount, &pf->mitHead, &pf->mitTail);
    }
    for (Project* p = priv->projectList; p != nullptr; p = p->next) {
        size_t pl = strlen(p->portfolioName);
        if (pl == 0) continue;
        for (Portfolio* pf = priv->portfolioList; pf != nullptr; pf = pf->next)
            if (strlen(pf->name) == pl && memcmp(pf->name, p->portfolioName, pl) == 0) {
                p->portfolio = pf;
                break;
            }
    }
    return st;
}
