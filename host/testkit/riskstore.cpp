/*
** Test writers of RiskMetadata and RiskData stores (see riskstore.h): each
** member written field by field in the order of the export layout, with
** the fields of the given export version.
*/
#include "riskstore.h"

#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "qov/ext/qoveitem.h"
#include "qovcmpline.h"
#include "qovext.h"

namespace qovt {

/* ------------------------------------------------------------ Bytes */

namespace {

// Appends n bytes, turned round only for a number under representation 3. On a little-endian host
// i32(1) gives 01 00 00 00, and 00 00 00 01 with rep 3. Text passes number as false, so its
// characters keep their order under every representation.
void put(ItemWriter& w, const void* p, size_t n, bool number) {
    const auto* b = static_cast<const uint8_t*>(p);
    if (number && w.rep == 3) {
        for (size_t i = n; i > 0; --i) w.bytes.push_back(b[i - 1]);
    } else {
        w.bytes.insert(w.bytes.end(), b, b + n);
    }
}

}  // namespace

ItemWriter& ItemWriter::i32(int32_t v) { put(*this, &v, 4, true); return *this; }
ItemWriter& ItemWriter::i64(int64_t v) { put(*this, &v, 8, true); return *this; }
ItemWriter& ItemWriter::f64(double v) { put(*this, &v, 8, true); return *this; }
ItemWriter& ItemWriter::byte(uint8_t v) { bytes.push_back(v); return *this; }
ItemWriter& ItemWriter::raw(const std::string& t) { put(*this, t.data(), t.size(), false); return *this; }
// The length counts bytes and no terminator follows, so an empty text is just a zero count of four
// bytes.
ItemWriter& ItemWriter::lenText(const std::string& t) {
    i32(static_cast<int32_t>(t.size()));
    return raw(t);
}
// Exactly width bytes come out, cut or filled with zero bytes rather than blanks, and no length is
// written: "USD" at width 8 is three letters and five zeros. The width is thus part of the layout
// and must agree with what the reader expects.
ItemWriter& ItemWriter::fixed(const std::string& t, size_t width) {
    std::string f = t.substr(0, width);
    f.resize(width, '\0');
    return raw(f);
}

// Returns the new child, whereas item returns the node it was called on, so chained items become
// siblings. The reference points into the children vector: adding another child to the same parent
// may move it, so fill one store before adding the next.
StoreNode& StoreNode::store(const std::wstring& childName) {
    children.push_back(StoreNode{childName, true, {}, {}});
    return children.back();
}
StoreNode& StoreNode::item(const std::wstring& childName, const ItemWriter& w) { return item(childName, w.bytes); }
StoreNode& StoreNode::item(const std::wstring& childName, const std::vector<uint8_t>& b) {
    children.push_back(StoreNode{childName, false, b, {}});
    return *this;
}

namespace {

/* Writes the children of node into the open store s; false on any failure. */
bool writeChildren(QoveitemExt* x, QoveitemStore* s, const StoreNode& node) {
    // Members are written in the order they were added, each sub-store completely before its next
    // sibling.
    for (const StoreNode& c : node.children) {
        int32_t st = 0;
        int32_t len = static_cast<int32_t>(c.name.size());
        if (c.isStore) {
            QoveitemStore* sub = x->openStore(x, s, c.name.c_str(), len, QOVEITEM_CREATE, &st);
            if (sub == nullptr || st != 0) return false;
            bool ok = writeChildren(x, sub, c);
            // The sub-store is closed before ok is looked at, so a failure further down still
            // closes every store opened on the way.
            if (x->closeStore(x, sub) != 0 || !ok) return false;
        } else {
            QoveitemItem* it = x->openItem(x, s, c.name.c_str(), len, QOVEITEM_WRITE, &st);
            if (it == nullptr || st != 0) return false;
            // An item without bytes is opened and closed with no write, so it exists in the store
            // but is empty. A write error shows up in st, which is tested only after the close so
            // that the item is closed in either case.
            if (!c.bytes.empty())
                it->write(it, c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &st);
            if (it->close(it) != 0 || st != 0) return false;
        }
    }
    return true;
}

}  // namespace

bool writeStore(QOVHandle* h, const StoreNode& root, const std::string& path, int32_t rep) {
    auto* x = reinterpret_cast<QoveitemExt*>(h->qovExtensionLoad(h, L"qoveitem", 8, nullptr, nullptr));
    if (x == nullptr) return false;
    std::wstring wpath(path.begin(), path.end());
    int32_t st = 0;
    QoveitemStore* s = x->openStore(x, nullptr, wpath.c_str(), static_cast<int32_t>(wpath.size()),
                                    QOVEITEM_CREATE, &st);
    bool ok = s != nullptr && st == 0 && writeChildren(x, s, root);
    // The store is closed even if a member failed, and it must be closed before the file is opened
    // again below to change its header.
    if (s != nullptr) ok = x->closeStore(x, s) == 0 && ok;
    x->unload(x);
    if (!ok) return false;
    /* The representation code is header byte 12; the checksum covers the body only. */
    FILE* f = fopen(path.c_str(), "r+b");
    if (f == nullptr) return false;
    // Only the label in the header changes here. The item bytes were already laid out when each
    // ItemWriter ran, so rep must be the one those writers were given.
    uint8_t code = static_cast<uint8_t>(rep);
    ok = fseek(f, 12, SEEK_SET) == 0 && fwrite(&code, 1, 1, f) == 1;
    return fclose(f) == 0 && ok;
}

namespace {

// Low byte first whatever the host and whatever rep says: 0x0102 becomes 02 01 00 00. The
// container's own words use this, while numbers inside items go through ItemWriter and follow rep.
void putU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

/* One member record of the store file format (docs/item-store-format.md). */
void putRecord(std::vector<uint8_t>& b, const StoreNode& n) {
    // A kind byte and three zero bytes make the first word, then comes the name's length in
    // characters and four bytes for each character. LAGDATA therefore takes 4 + 4 + 28 = 36 bytes
    // before its size and content.
    b.push_back(n.isStore ? 1 : 2);
    b.insert(b.end(), 3, 0);
    putU32(b, static_cast<uint32_t>(n.name.size()));
    for (wchar_t c : n.name) putU32(b, static_cast<uint32_t>(c));
    if (n.isStore) {
        // The child count comes first and the children follow in place, so the tree is laid out
        // depth first with no offsets to keep up to date.
        putU32(b, static_cast<uint32_t>(n.children.size()));
        for (const StoreNode& c : n.children) putRecord(b, c);
    } else {
        // The 64-bit size goes out as two words, the low one first.
        uint64_t size = n.bytes.size();
        putU32(b, static_cast<uint32_t>(size));
        putU32(b, static_cast<uint32_t>(size >> 32));
        b.insert(b.end(), n.bytes.begin(), n.bytes.end());
    }
}

}  // namespace

/*
** The image is built in memory in the store file format, so tests that
** make thousands of stores touch no disk; writeStore goes through qoveitem.
*/
std::vector<uint8_t> storeImage(QOVHandle* h, const StoreNode& root, int32_t rep) {
    (void)h;
    std::vector<uint8_t> body;
    // Works on a copy, because the top record must be a nameless store whatever the caller's root
    // says, and root itself is left as it was.
    StoreNode top = root;
    top.name.clear();
    top.isStore = true;
    putRecord(body, top);
    std::vector<uint8_t> out = {'Q', 'O', 'V', 'I', 'T', 'E', 'M', 'S'};
    out.reserve(32 + body.size());
    putU32(out, 1);
    // Eight signature bytes and one word come before this, which puts rep at offset 12, the same
    // byte that writeStore overwrites. With the three bytes after it, the length, the checksum and
    // the last zero word, the header comes to the 32 bytes reserved above.
    out.push_back(static_cast<uint8_t>(rep));
    out.push_back(4);
    out.push_back(0);
    out.push_back(0);
    uint64_t len = body.size();
    putU32(out, static_cast<uint32_t>(len));
    putU32(out, static_cast<uint32_t>(len >> 32));
    putU32(out, static_cast<uint32_t>(crc32_z(0, body.data(), body.size()))); /* CRC-32 of the body */
    putU32(out, 0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

/* ------------------------------------------------ RiskMetadata members */

ItemWriter writeVersionInfo(const VersionDesc& d, int32_t rep) {
    ItemWriter w(rep);
    w.i32(d.version).i32(d.encoding);
    // The version comes first in the item because it decides whether the library and the three
    // texts follow at all.
    if (d.version >= 59) w.fixed(d.library, 8).lenText(d.text1).lenText(d.text2).lenText(d.text3);
    return w;
}

ItemWriter writeArrays(const std::vector<ArrayDesc>& arrays, int32_t rep) {
    ItemWriter w(rep);
    w.i32(static_cast<int32_t>(arrays.size()));
    for (const ArrayDesc& a : arrays) {
        w.lenText(a.name);
        // The sign tells two forms apart. An unnamedCount of 3 is written as -3 and neither names
        // nor values follow, even if the description has some; otherwise the count is that of
        // elementNames. The values get no count of their own, so there should be as many as the
        // count implies.
        int32_t n = a.unnamedCount > 0 ? -a.unnamedCount : static_cast<int32_t>(a.elementNames.size());
        w.i32(n).i32(a.role).lenText(a.group).fixed(a.currency, 3).fixed(a.fromCurrency, 3);
        if (n > 0) {
            for (const std::string& e : a.elementNames) w.lenText(e);
            for (double v : a.values) w.f64(v);
        }
        w.i32(a.method).i32(a.extrapolation);
        // The bounds are present for method 4 only; with any other method the dimension count
        // follows the extrapolation code directly.
        if (a.method == 4) w.i32(a.lowerCond).f64(a.lowerValue).i32(a.upperCond).f64(a.upperValue);
        w.i32(static_cast<int32_t>(a.dims.size()));
        for (const std::string& d : a.dims) w.lenText(d);
    }
    return w;
}

std::wstring methodsMemberName(MethodMember k) {
    // Indexed by the enumerator's value, so the order must be that of MethodMember. A new member
    // needs an entry at the same place here and in argsMemberName.
    static const wchar_t* const kNames[] = {L"PRICING_METHODS", L"RFT_METHODS", L"PV_METHODS", L"COMP_METHODS",
                                            L"MIT_METHODS", L"POSTLOAD_METHODS", L"MODEL_METHODS",
                                            L"MOVERRIDE_METHODS", L"PQRY_METHODS", L"ROLLUP_METHODS",
                                            L"INPUT_METHODS", L"PROJECT_METHODS"};
    return kNames[static_cast<int>(k)];
}

std::wstring argsMemberName(MethodMember k) {
    // Kept as a table of its own because the names don't follow from the methods' names by a
    // change of ending: the third entry is POSTVAR_MARGS beside PV_METHODS.
    static const wchar_t* const kNames[] = {L"PRICING_MARGS", L"RFT_MARGS", L"POSTVAR_MARGS", L"COMP_MARGS",
                                            L"MIT_MARGS", L"POSTLOAD_MARGS", L"MODEL_MARGS", L"MOVERRIDE_MARGS",
                                            L"PQRY_MARGS", L"ROLLUP_MARGS", L"INPUT_MARGS", L""};
    return kNames[static_cast<int>(k)];
}

ItemWriter writeMethods(MethodMember k, const std::vector<MethodDesc>& methods, int32_t version, int32_t rep) {
    ItemWriter w(rep);
    // These two flags choose the lists a kind of method has. Cash-flow variables or references set
    // on a method of another kind are left out without an error, and not even a zero count is
    // written for them.
    bool cf = k == MethodMember::PRICING || k == MethodMember::MIT;
    bool refs = k != MethodMember::RFT && k != MethodMember::COMP && k != MethodMember::PROJECT;
    w.i32(static_cast<int32_t>(methods.size()));
    for (const MethodDesc& m : methods) {
        w.lenText(m.name).i32(m.kind);
        if (cf) {
            w.i32(static_cast<int32_t>(m.cf.size()));
            for (const CfVarDesc& c : m.cf) w.fixed(c.name, 64).fixed(c.attribute, 32).i32(c.legKind).fixed(c.cast, 8);
        }
        if (refs) {
            w.i32(static_cast<int32_t>(m.refs.size()));
            for (const RefVarDesc& r : m.refs) w.fixed(r.name, 64).i32(r.castIndex).fixed(r.suffix, 8);
            w.i32(static_cast<int32_t>(m.casts.size()));
            for (const CastVarDesc& c : m.casts) w.fixed(c.name, 64).i32(c.castIndex);
        }
        // The trailing bytes differ in order and in starting version from kind to kind. At version
        // 60 a COMP method ends with opt1, opt2 and hidden, a PRICING one with hidden and noCache,
        // and one of the default case with hidden alone. From 131 on, opt3 goes between opt2 and
        // hidden, not at the end. ROLLUP and INPUT write their two flags at every version.
        switch (k) {
            case MethodMember::COMP:
                if (version >= 32) w.byte(m.opt1).byte(m.opt2);
                if (version >= 131) w.byte(m.opt3);
                if (version >= 59) w.byte(m.hidden);
                if (version >= 70) w.byte(m.noCache).lenText(m.text);
                break;
            case MethodMember::PRICING:
                if (version >= 59) w.byte(m.hidden).byte(m.noCache);
                if (version >= 70) w.lenText(m.text);
                break;
            case MethodMember::ROLLUP:
            case MethodMember::INPUT:
                w.byte(m.hidden).byte(m.noCache);
                if (version >= 70) w.lenText(m.text);
                break;
            default:
                if (version >= 59) w.byte(m.hidden);
                if (version >= 70) w.byte(m.noCache).lenText(m.text);
                break;
        }
    }
    return w;
}

ItemWriter writeMethodArgs(const std::vector<MethodDesc>& methods, int32_t rep) {
    ItemWriter w(rep);
    // There is no method count and no name here: the argument lists match the methods by position
    // alone. Pass the same vector, in the same order, as to writeMethods.
    for (const MethodDesc& m : methods) {
        w.i32(static_cast<int32_t>(m.args.size()));
        for (const ArgDesc& a : m.args) w.fixed(a.name, 64).i32(a.input).i32(a.output);
        // Only methods of kind 15 or 20 carry a result length, so a wrong kind shifts everything
        // after it.
        if (m.kind == 15 || m.kind == 20) w.i32(m.resultLength);
    }
    return w;
}

ItemWriter writeRefTypes(const std::vector<RefTypeDesc>& types, int32_t rep) {
    ItemWriter w(rep);
    // The list has no count. The zero after the loop stands where the next name's length would be
    // and so ends it, which means that an entry with an empty name would look like the end.
    // writeRefMaps and writeFormats end their lists in the same way.
    for (const RefTypeDesc& t : types) w.lenText(t.name).i32(t.type).i32(t.role);
    w.i32(0);
    return w;
}

ItemWriter writeRefMaps(const std::vector<RefMapDesc>& maps, int32_t rep) {
    ItemWriter w(rep);
    for (const RefMapDesc& m : maps) w.lenText(m.map).lenText(m.key1).lenText(m.key2).lenText(m.target);
    w.i32(0);
    return w;
}

ItemWriter writeVars(const std::vector<VarDesc>& vars, int32_t rep) {
    ItemWriter w(rep);
    w.i32(static_cast<int32_t>(vars.size()));
    for (const VarDesc& v : vars) {
        w.lenText(v.name).f64(v.maturity).f64(v.maturity2).i32(v.maturityCode).lenText(v.group);
        w.i32(v.post).i32(v.role).fixed(v.currency, 3).fixed(v.fromCurrency, 3).i32(v.valueType);
        w.lenText(v.lagGrid).lenText(v.baseVar).f64(v.svol).byte(v.flags).i32(v.type).i32(v.level);
        // Coordinates are written, with their count, for type 2 only; the label comes after them
        // and closes each variable in every case.
        if (v.type == 2) {
            w.i32(static_cast<int32_t>(v.coords.size()));
            for (const auto& c : v.coords) w.lenText(c.first).f64(c.second);
        }
        w.lenText(v.label);
    }
    return w;
}

ItemWriter writeInstVars(const std::vector<InstVarDesc>& vars, int32_t rep) {
    ItemWriter w(rep);
    w.i32(static_cast<int32_t>(vars.size()));
    for (const InstVarDesc& v : vars) w.fixed(v.name, 32).i32(v.type).i32(v.length).lenText(v.label);
    return w;
}

namespace {

void writeModel(ItemWriter& w, const ModelDesc& m, int32_t version) {
    // Shared by instrument types and counterparty types, so a change to these fields alters both
    // members.
    w.lenText(m.method).lenText(m.role).lenText(m.from).lenText(m.to).f64(m.overrideValue);
    if (version >= 59) w.lenText(m.overrideMethod).lenText(m.matrix);
}

}  // namespace

ItemWriter writeInstruments(const std::vector<InstTypeDesc>& types, int32_t version, int32_t rep) {
    ItemWriter w(rep);
    w.i32(static_cast<int32_t>(types.size()));
    for (const InstTypeDesc& t : types) {
        w.lenText(t.name).lenText(t.pricing);
        // Fields join in the middle of the record, not at its end. Version 24 has postLoad and
        // mcType with nothing between them; from 26 the models come between the two, and from 32
        // mcReps follows mcType.
        if (version >= 22) w.lenText(t.postLoad);
        if (version >= 26) {
            w.i32(static_cast<int32_t>(t.models.size()));
            for (const ModelDesc& m : t.models) writeModel(w, m, version);
        }
        if (version >= 22) w.i32(t.mcType);
        if (version >= 32) w.i32(t.mcReps);
        int32_t n = static_cast<int32_t>(t.defaults.size());
        // A negated count of 3 is written as -3. Zero has no negative form, so an empty list with
        // negatedCount set is written as -1111111111. Either way the entries themselves are
        // written as usual.
        w.i32(t.negatedCount ? (n == 0 ? -1111111111 : -n) : n);
        for (const DefaultDesc& d : t.defaults) {
            w.fixed(d.name, 32).i32(d.length).i32(d.type);
            // Type 1 is followed by a number and type 2 by a text; any other type has no value,
            // and the next entry starts at once.
            if (d.type == 1) w.f64(d.num);
            else if (d.type == 2) w.lenText(d.text);
        }
        w.i32(static_cast<int32_t>(t.extra.size()));
        for (const std::string& e : t.extra) w.fixed(e, 32);
    }
    return w;
}

namespace {

void writeOptions(ItemWriter& w, const OutVarDesc& o, int32_t version) {
    // The order on file is not the index order. Seven words are written at any version, option 9
    // joins from 59 and option 3 comes last from 100, making nine; option 7 is not written at all.
    for (int k : {0, 1, 2, 4, 5, 6, 8}) w.i32(o.options[k]);
    if (version >= 59) w.i32(o.options[9]);
    if (version >= 100) w.i32(o.options[3]);
}

}  // namespace

ItemWriter writeUserOutVars(const std::vector<OutVarDesc>& vars, int32_t version, int32_t rep) {
    ItemWriter w(rep);
    w.i32(static_cast<int32_t>(vars.size()));
    for (const OutVarDesc& o : vars) {
        w.fixed(o.name, 32).i32(o.kind);
        writeOptions(w, o, version);
    }
    return w;
}

ItemWriter writeMitigants(const std::vector<MitigantDesc>& types, int32_t rep) {
    ItemWriter w(rep);
    w.i32(static_cast<int32_t>(types.size()));
    for (const MitigantDesc& t : types) w.lenText(t.name).lenText(t.method);
    return w;
}

ItemWriter writeCounterparties(const std::vector<CptyDesc>& types, int32_t version, int32_t rep) {
    ItemWriter w(rep);
    w.i32(static_cast<int32_t>(types.size()));
    for (const CptyDesc& t : types) {
        w.lenText(t.name).lenText(t.scoring);
        // Here the models start with version 32, not with 26 as for instruments, and mcType
        // depends on the same check. There is no replication count.
        if (version >= 32) {
            w.i32(static_cast<int32_t>(t.models.size()));
            for (const ModelDesc& m : t.models) writeModel(w, m, version);
            w.i32(t.mcType);
        }
    }
    return w;
}

// One source with no count in front, as writeScenCf needs it; writeSources puts the count before a
// list of them.
void writeSource(ItemWriter& w, const SourceDesc& s, int32_t version) {
    w.lenText(s.path).lenText(s.library).lenText(s.member).i32(s.type);
    for (int32_t v : s.interval) w.i32(v);
    w.lenText(s.name);
    if (version >= 43) w.lenText(s.extraText).i32(s.extraNumber);
}

namespace {

void writeSources(ItemWriter& w, const std::vector<SourceDesc>& sources, int32_t version) {
    w.i32(static_cast<int32_t>(sources.size()));
    for (const SourceDesc& s : sources) writeSource(w, s, version);
}

}  // namespace

ItemWriter writeAnalyses(const std::vector<AnalysisDesc>& analyses, int32_t version, int32_t rep,
                         int32_t emptyEntries) {
    ItemWriter w(rep);
    // Empty entries are included in the count and come first, each as a single zero where a name's
    // length would stand. Two analyses with one empty entry give the count 3, one zero word and
    // then two full records.
    w.i32(static_cast<int32_t>(analyses.size()) + emptyEntries);
    for (int32_t i = 0; i < emptyEntries; ++i) w.i32(0);
    for (const AnalysisDesc& a : analyses) {
        w.lenText(a.name).lenText(a.label).i32(a.kind);
        bool sim = (a.kind >= 6 && a.kind <= 9) || a.kind == 15;
        // Kinds 2 and 10 have a block of their own only from version 43. Below that they fall
        // through every branch, and the output variables follow the kind directly.
        if (a.kind == 2 && version >= 43) {
            w.f64(a.evalDate).f64(a.epsilon).f64(a.horizonLower).i32(a.dateFactor).i32(a.crossGammas);
            w.i32(static_cast<int32_t>(a.factors.size()));
            // All the lengths come before all the texts, which run together without separators:
            // "IR" and "FX1" give the count 2, the lengths 2 and 3, then IRFX1.
            for (const std::string& f : a.factors) w.i32(static_cast<int32_t>(f.size()));
            for (const std::string& f : a.factors) w.raw(f);
        } else if (sim) {
            // Only the number of horizons is written here. The horizons themselves come much
            // later, after alpha and just before the sources.
            w.i32(a.replications).i32(static_cast<int32_t>(a.horizons.size()));
            for (int32_t v : a.interval) w.i32(v);
            w.byte(static_cast<uint8_t>(a.alignment)).f64(a.startDate);
            if (version >= 59) w.f64(a.endDate).i32(a.overlap);
            w.f64(a.wishart).i32(a.shock).i32(a.pivot).i32(a.errorModel).i32(a.tDegrees).i32(a.copula);
            // Copula 1 writes one count, then all probabilities, then all variances. The count is
            // that of the probabilities, so both vectors must have the same length. Copula 2
            // writes its degrees alone, and other values add nothing.
            if (a.copula == 1) {
                w.i32(static_cast<int32_t>(a.mixProbabilities.size()));
                for (double p : a.mixProbabilities) w.f64(p);
                for (double v : a.mixVariances) w.f64(v);
            } else if (a.copula == 2) {
                w.f64(a.copulaDegrees);
            }
            w.i32(a.useAsymmetry).i32(a.covWords[0]).i32(a.covWords[1]).i32(a.covWords[2]);
            w.i32(a.randomKind).i64(a.seed).f64(a.stressRandom).f64(a.lambda).f64(a.evalDate).f64(a.alpha);
            for (int32_t h : a.horizons) w.i32(h);
            writeSources(w, a.sources, version);
        } else if (a.kind == 10 && version >= 43) {
            for (int32_t v : a.interval) w.i32(v);
            w.byte(static_cast<uint8_t>(a.alignment)).f64(a.evalDate).f64(a.dn1).f64(a.dn2).f64(a.epsilon);
            w.f64(a.horizonLower);
            writeSources(w, a.sources, version);
        } else if (a.kind == 13) {
            w.lenText(a.refAnalysis).i32(a.cfMethod).i32(a.duration).i32(a.bucketType).f64(a.evalDate);
            w.i32(static_cast<int32_t>(a.rates.size()));
            for (const std::string& r : a.rates) w.lenText(r);
        }
        // The output variables have no count; after the last one comes one more 32-byte name
        // field, without a kind. Unlike in writeUserOutVars, a variable of kind 2 has no options
        // here.
        for (const OutVarDesc& o : a.outVars) {
            w.fixed(o.name, 32).i32(o.kind);
            if (o.kind != 2) writeOptions(w, o, version);
        }
        w.fixed("", 32);
    }
    return w;
}

ItemWriter writeTimeGrids(const std::vector<TimeGridDesc>& grids, int32_t rep) {
    ItemWriter w(rep);
    w.i32(static_cast<int32_t>(grids.size()));
    for (const TimeGridDesc& g : grids) {
        w.lenText(g.name).i32(static_cast<int32_t>(g.numbers.size()));
        // Each point is written as the number, the unit and the number divided by 12, whatever the
        // unit is: 6 gives 6, the unit and 0.5.
        for (double n : g.numbers) w.f64(n).i32(g.unit).f64(n / 12.0);
    }
    return w;
}

void addProject(StoreNode& root, int32_t n, const ProjectDesc& p, int32_t version, int32_t rep) {
    // c points into root.children, so nothing may be added to root until the project's items are
    // all in.
    StoreNode& c = root.store(L"PROJSTORE_" + std::to_wstring(n));
    ItemWriter pw(rep);
    pw.fixed(p.name, 32).lenText(p.portfolio);
    writeSources(pw, p.sources, version);
    pw.fixed(p.numeraire, 3).f64(p.runDate);
    pw.byte(p.fix).byte(p.pca).f64(p.compress).f64(p.alpha).f64(p.bandwidth).i32(p.ndens);
    pw.byte(p.kernel).byte(p.pctldef);
    // From version 22 the note format is always accounted for: a single zero if there is none,
    // otherwise the tag text, the format, its width and its decimals. Older versions write nothing
    // here.
    if (version >= 22 && p.noteFormat.empty()) pw.i32(0);
    else if (version >= 22) pw.lenText("_CFNOTE_FMT_").lenText(p.noteFormat).i32(p.noteWidth).i32(p.noteDecimals);
    pw.i32(static_cast<int32_t>(p.analyses.size()));
    for (const std::string& a : p.analyses) pw.lenText(a);
    pw.i32(p.setting).i32(p.netType);
    c.item(L"PROJECT", pw);
    if (p.withCf) {
        ItemWriter cw(rep);
        cw.i32(p.cfMax).i32(p.cfDistribution).f64(p.cfRatio).i32(p.buckets);
        // With buckets at 0 the item ends after its fourth field, and legs set in the description
        // are not written.
        if (p.buckets != 0) {
            cw.i32(static_cast<int32_t>(p.legs.size()));
            for (const LegDesc& l : p.legs) {
                cw.lenText(l.name).lenText(l.grid).i32(l.startType).f64(l.startDate);
                if (version >= 26) cw.i32(l.flag);
                cw.i32(static_cast<int32_t>(l.outVars.size()));
                for (const std::string& o : l.outVars) cw.lenText(o);
            }
        }
        c.item(L"CF", cw);
    }
    // Kept out of the table below because these names are written with their lengths, while the
    // other lists use 32-byte fields. For all of them an empty list means that the item is absent,
    // not that it holds a zero count.
    if (!p.rftMethods.empty()) {
        ItemWriter w(rep);
        w.i32(static_cast<int32_t>(p.rftMethods.size()));
        for (const std::string& m : p.rftMethods) w.lenText(m);
        c.item(L"RFT_METHNAMES", w);
    }
    const std::pair<const wchar_t*, const std::vector<std::string>*> lists[] = {
        {L"COMP_METHNAMES", &p.compMethods}, {L"PVAR_METHNAMES", &p.pvMethods}, {L"PARY_METHNAMES", &p.pqryMethods},
        {L"INPUT_METHNAMES", &p.inputMethods}, {L"CINPUT_METHNAMES", &p.cinputMethods},
        {L"PROJ_METHNAMES", &p.projMethods}};
    for (const auto& l : lists) {
        if (l.second->empty()) continue;
        ItemWriter w(rep);
        w.i32(static_cast<int32_t>(l.second->size()));
        for (const std::string& m : *l.second) w.fixed(m, 32);
        c.item(l.first, w);
    }
}

ItemWriter writeMarketData(const std::vector<SourceDesc>& sources, int32_t version, int32_t rep) {
    ItemWriter w(rep);
    writeSources(w, sources, version);
    return w;
}

namespace {

void writePortSource(ItemWriter& w, const PortSourceDesc& s) {
    w.lenText(s.path).lenText(s.library).lenText(s.member).lenText(s.type);
    // The renames are pairs without a count. The end value is written as given, at the place where
    // the next pair's length would stand, so the caller decides how the list is closed.
    for (const auto& r : s.renames) w.lenText(r.first).lenText(r.second);
    w.i32(s.end);
}

}  // namespace

ItemWriter writePortfolios(const std::vector<PortfolioDesc>& ports, int32_t rep) {
    ItemWriter w(rep);
    w.i32(static_cast<int32_t>(ports.size()));
    for (const PortfolioDesc& p : ports) {
        // The counterparty sources have their count on this line and the mitigant sources get one
        // of their own below, so either list can be empty.
        w.lenText(p.name).lenText(p.path).i32(static_cast<int32_t>(p.cpty.size()));
        for (const PortSourceDesc& s : p.cpty) writePortSource(w, s);
        w.i32(static_cast<int32_t>(p.mit.size()));
        for (const PortSourceDesc& s : p.mit) writePortSource(w, s);
    }
    return w;
}

ItemWriter writeFormats(const std::vector<FormatDesc>& formats, int32_t rep) {
    ItemWriter w(rep);
    for (const FormatDesc& f : formats) w.lenText(f.name).lenText(f.format).i32(f.width).i32(f.decimals);
    w.i32(0);
    return w;
}

ItemWriter writeTmxDescs(const std::vector<TmxDescDesc>& descs, int32_t rep) {
    ItemWriter w(rep);
    w.i32(static_cast<int32_t>(descs.size()));
    for (const TmxDescDesc& d : descs) w.fixed(d.name, 32).i32(d.type).i32(d.second);
    return w;
}

ItemWriter writeScenCf(const std::vector<ScenCfDescDesc>& descs, int32_t version, int32_t rep) {
    ItemWriter w(rep);
    w.i32(static_cast<int32_t>(descs.size()));
    for (const ScenCfDescDesc& d : descs) {
        w.lenText(d.name).i32(d.kind);
        if (version >= 59) w.i32(d.caseRule);
        w.i32(static_cast<int32_t>(d.names.size()));
        for (const std::string& n : d.names) w.lenText(n);
        writeSource(w, d.source, version);
    }
    return w;
}

ItemWriter writeFilters(const std::vector<FilterDesc>& filters, int32_t rep) {
    ItemWriter w(rep);
    w.i32(static_cast<int32_t>(filters.size()));
    for (const FilterDesc& f : filters) w.fixed(f.name, 32).lenText(f.text);
    return w;
}

ItemWriter writeDistMeasures(const std::vector<DistDesc>& measures, int32_t rep) {
    ItemWriter w(rep);
    w.i32(static_cast<int32_t>(measures.size()));
    for (const DistDesc& d : measures) {
        // The name and the function have a one-byte length, the text between them a four-byte one.
        // A name must stay below 256 bytes, since a size of 256 would be written as 0. The number
        // of parameters is a single byte too.
        w.byte(static_cast<uint8_t>(d.name.size())).raw(d.name).lenText(d.text);
        w.byte(static_cast<uint8_t>(d.func.size())).raw(d.func).byte(static_cast<uint8_t>(d.params.size()));
        for (double p : d.params) w.f64(p);
        w.byte(d.distribution).byte(d.profit).f64(d.minReps);
    }
    return w;
}

ItemWriter writeUserStats(const std::vector<UserStatDesc>& stats, int32_t rep) {
    ItemWriter w(rep);
    w.i32(static_cast<int32_t>(stats.size()));
    for (const UserStatDesc& u : stats) {
        w.byte(static_cast<uint8_t>(u.name.size())).raw(u.name).lenText(u.text);
        w.byte(static_cast<uint8_t>(u.func.size())).raw(u.func).byte(u.distribution);
    }
    return w;
}

ItemWriter writeDrivers(const std::vector<DriverDesc>& drivers, int32_t rep) {
    ItemWriter w(rep);
    w.i32(static_cast<int32_t>(drivers.size()));
    for (const DriverDesc& d : drivers) {
        w.lenText(d.name).lenText(d.label).i32(d.level).i32(static_cast<int32_t>(d.entries.size()));
        for (const DriverEntryDesc& e : d.entries) {
            // Each reference has a 0 or 1 before it, and the second is nested in the first: an
            // entry with ref1 alone gives iv, 1, ref1, 0. A ref2 without a ref1 is not written.
            w.lenText(e.iv).i32(e.ref1.empty() ? 0 : 1);
            if (!e.ref1.empty()) {
                w.lenText(e.ref1).i32(e.ref2.empty() ? 0 : 1);
                if (!e.ref2.empty()) w.lenText(e.ref2);
            }
        }
        w.i32(static_cast<int32_t>(d.rfs.size()));
        for (const std::string& r : d.rfs) w.lenText(r);
        w.i32(static_cast<int32_t>(d.drivers.size()));
        for (const std::string& r : d.drivers) w.lenText(r);
    }
    return w;
}

ItemWriter writeFormatXml(const std::string& xml, int32_t rep) {
    ItemWriter w(rep);
    w.lenText(xml);
    return w;
}

ItemWriter writeSourceLines(const std::vector<std::string>& lines, int32_t rep) {
    ItemWriter w(rep);
    // Every line has an eight-byte length, and neither a line count nor an end mark follows; the
    // lines simply run to the end of the item.
    for (const std::string& l : lines) w.i64(static_cast<int64_t>(l.size())).raw(l);
    return w;
}

ItemWriter writeMethodSource(QOVHandle* h, const std::vector<std::string>& lines, int32_t version, int32_t rep) {
    if (version < 59) return writeSourceLines(lines, rep);
    ItemWriter w(rep);
    ZscodeKeySet keys{};
    QOVPoolParams params{};
    QOVPool* pool = h->qovPoolCreate(h, &params, L"MethodSourceWriter", nullptr);
    if (pool == nullptr) return w;
    CipherLineBuffer b{};
    b.pool = pool;
    /* the keys are a setting of the kernel written for, which need not be the one last bound */
    QOVHandle* bound = Exported_QOVHandle;
    Exported_QOVHandle = h;
    bool ok = qovcmpMethodKeys(&keys) == 0;
    // Put back before ok is tested, so that the caller's kernel is bound again even if the keys
    // could not be had.
    Exported_QOVHandle = bound;
    for (size_t i = 0; ok && i < lines.size(); ++i) {
        const std::string& l = lines[i];
        ok = qovcmpObfuscateLine(&b, &keys, reinterpret_cast<const uint8_t*>(l.data()), static_cast<int64_t>(l.size())) == 0;
        // b serves every line in turn, so its bytes are copied into w before the next one. The
        // length written is that of the converted line, not of the source line.
        if (ok) w.i64(b.length).raw(std::string(reinterpret_cast<char*>(b.data), static_cast<size_t>(b.length)));
    }
    // The buffer works on the pool, so it is freed before the pool is destroyed.
    qovcmpLineBufferFree(&b);
    pool->destroy(pool);
    // A failure at any line drops the lines already written and gives an empty item, which is also
    // the result for no lines at all.
    return ok ? w : ItemWriter(rep);
}

ItemWriter writeProtoOptions(int32_t pricing, int32_t transformation, int32_t mitigation, int32_t rep) {
    ItemWriter w(rep);
    w.i32(1).i32(pricing).i32(transformation).i32(mitigation);
    return w;
}

/* ---------------------------------------------------- RiskData members */

ItemWriter writePmx(const PmxDesc& d, int32_t version, int32_t rep) {
    ItemWriter w(rep);
    if (version >= 59) {
        w.i32(d.sourceKind).fixed(d.library, 8).lenText(d.member).fixed(d.engine, 8);
        w.lenText(d.loc1).lenText(d.loc2).i32(1);
    }
    w.i32(static_cast<int32_t>(d.rows.size())).i32(static_cast<int32_t>(d.cols.size())).i32(d.nameLen);
    // The names have no lengths; nameLen in the item gives the width of them all. Two rows and
    // three columns at width 8 take 40 bytes, and longer names are cut.
    for (const std::string& r : d.rows) w.fixed(r, static_cast<size_t>(d.nameLen));
    for (const std::string& c : d.cols) w.fixed(c, static_cast<size_t>(d.nameLen));
    // From version 59 the numbers are stored here only for source kind 0; for other kinds the item
    // ends with the column names. Older versions have no source part and always hold the numbers.
    if (version < 59 || d.sourceKind == 0) {
        for (double v : d.values) w.f64(v);
        for (double v : d.mean) w.f64(v);
        for (double v : d.std) w.f64(v);
    }
    return w;
}

ItemWriter writeTmxData(const TmxDataDesc& d, int32_t version, int32_t rep) {
    ItemWriter w(rep);
    w.fixed(d.text1, 32).fixed(d.cdf, 64).fixed(d.invcdf, 64).i32(d.type);
    w.i32(static_cast<int32_t>(d.states.size())).i32(static_cast<int32_t>(d.horizons.size()));
    if (version >= 130) w.i32(d.cumulative);
    for (int32_t v : d.interval) w.i32(v);
    for (const std::string& s : d.states) w.fixed(s, 32);
    w.i32(d.form);
    // Form 1 has one matrix. Forms 2 and 3 have a block for each horizon, with its name and a
    // number counted from 1, and any other form ends the item here. The horizon count above is
    // written whatever the form.
    if (d.form == 1) {
        for (double v : d.matrix) w.f64(v);
    } else if (d.form == 2 || d.form == 3) {
        int32_t k = 0;
        for (const auto& h : d.horizons) {
            w.fixed(h.first, 32).i32(++k);
            for (double v : h.second) w.f64(v);
        }
    }
    return w;
}

ItemWriter writeLagData(const LagDesc& d, int32_t rep) {
    ItemWriter w(rep);
    // The grid is written once for all series, and a series has no count of its own, so each
    // should have as many values as the grid has points.
    w.i32(static_cast<int32_t>(d.series.size())).i32(static_cast<int32_t>(d.grid.size()));
    for (double g : d.grid) w.f64(g);
    for (const auto& s : d.series) {
        w.fixed(s.first, 40);
        for (double v : s.second) w.f64(v);
    }
    return w;
}

StoreNode riskData(int32_t version, const std::vector<PmxDesc>& pmx, const std::vector<TmxDataDesc>& tmx,
                   const LagDesc* lag, int32_t rep) {
    StoreNode root;
    // A negative version leaves out the version store altogether. The members are then written in
    // their oldest layout, because every version check below fails for it.
    if (version >= 0) {
        ItemWriter v(rep);
        v.i32(version);
        root.store(L"VERSION_STORE").item(L"VERSION_INFO", v);
    }
    if (!pmx.empty()) {
        // s is used up inside this block, before root gets its next child and the reference could
        // go stale.
        StoreNode& s = root.store(L"STATICPMXDATA");
        for (const PmxDesc& d : pmx) s.item(d.itemName, writePmx(d, version, rep));
    }
    if (!tmx.empty()) {
        StoreNode& s = root.store(L"TMXDATA");
        for (const TmxDataDesc& d : tmx) s.item(d.itemName, writeTmxData(d, version, rep));
    }
    if (lag != nullptr) root.item(L"LAGDATA", writeLagData(*lag, rep));
    return root;
}

}  // namespace qovt
