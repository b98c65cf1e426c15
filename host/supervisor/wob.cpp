/*
** The host's output objects: the listing class, whose objects open
** listings below the root object and print their heading and rows to the
** print route. Layout and method numbers in qov/wob.h.
*/
#include "qov/wob.h"

#include <cstring>
#include <new>
#include <string>

#include "qov/sup.h"

namespace {

/* A listing object: its class word first. */
struct Listing {
    // The methods cast the WobObject pointer straight back to Listing, which holds only while this
    // member sits at offset zero.
    WobObject   base;
    std::string kind, member, name, templ, path;
    int32_t     state = 0;   /* 0 new, 1 begun, 2 data ended, 3 closed */
    // Set only on the object wobroot returns; each method but listingNew refuses such an object
    // with QOV_S_BADARG.
    bool        root = false;
};

// Gives null when the argument is past argc, the vector is missing or the slot is null, so callers
// need one test for all three.
const char* text(void* const* argv, int32_t argc, int32_t i) {
    return i < argc && argv != nullptr && argv[i] != nullptr ? static_cast<const char*>(argv[i]) : nullptr;
}

// The receiver need only be non-null, so a listing can be made from the root or from another
// listing. The fourth argument is where the new object's pointer goes; it stays untouched on
// failure. The caller gives the object back through listingFree.
QovStatus listingNew(WobObject* o, void*, int32_t, int32_t argc, void* const* argv, WobMethod*) {
    const char* kind = text(argv, argc, 0);
    const char* member = text(argv, argc, 1);
    const char* name = text(argv, argc, 2);
    auto** out = argc > 3 && argv != nullptr ? static_cast<WobObject**>(argv[3]) : nullptr;
    if (o == nullptr || kind == nullptr || member == nullptr || name == nullptr || out == nullptr) return QOV_S_BADARG;
    auto* l = new (std::nothrow) Listing{};
    if (l == nullptr) return QOV_S_NOMEM;
    l->base.cls = woblisting();
    l->kind = kind;
    l->member = member;
    l->name = name;
    *out = &l->base;
    return QOV_OK;
}

QovStatus listingTemplate(WobObject* o, void*, int32_t, int32_t argc, void* const* argv, WobMethod*) {
    auto* l = reinterpret_cast<Listing*>(o);
    const char* t = text(argv, argc, 0);
    if (l == nullptr || l->root || t == nullptr) return QOV_S_BADARG;
    // The heading is printed at begin, so a template set later could not change it.
    if (l->state != 0) return WOB_S_ORDER;
    l->templ = t;
    return QOV_OK;
}

QovStatus listingBegin(WobObject* o, void*, int32_t, int32_t, void* const*, WobMethod*) {
    auto* l = reinterpret_cast<Listing*>(o);
    if (l == nullptr || l->root) return QOV_S_BADARG;
    if (l->state != 0) return WOB_S_ORDER;
    l->state = 1;
    // An empty template falls back to the kind: kind "Table" and name "A" print "Table: A", and
    // with template "Report" it becomes "Report: A".
    xpsnprn(nullptr, "%s: %s", l->templ.empty() ? l->kind.c_str() : l->templ.c_str(), l->name.c_str());
    return QOV_OK;
}

QovStatus listingPath(WobObject* o, void*, int32_t, int32_t argc, void* const* argv, WobMethod*) {
    auto* l = reinterpret_cast<Listing*>(o);
    const char* t = text(argv, argc, 0);
    if (l == nullptr || l->root || t == nullptr) return QOV_S_BADARG;
    if (l->state != 1) return WOB_S_ORDER;
    l->path = t;
    return QOV_OK;
}

QovStatus listingRow(WobObject* o, void*, int32_t, int32_t argc, void* const* argv, WobMethod*) {
    auto* l = reinterpret_cast<Listing*>(o);
    const char* t = text(argv, argc, 0);
    // The length comes as a pointer to an int32_t, not as a number stored in the slot itself.
    const auto* n = argc > 1 && argv != nullptr ? static_cast<const int32_t*>(argv[1]) : nullptr;
    if (l == nullptr || l->root || t == nullptr || n == nullptr || *n < 0 || *n > WOB_ROW_MAX) return QOV_S_BADARG;
    if (l->state != 1) return WOB_S_ORDER;
    // The precision bounds the read, so the text needs no terminating null when it holds *n bytes:
    // "ABCDEFG" with 5 prints "ABCDE". A negative precision counts as none under printf rules,
    // hence the range test above.
    xpsnprn(nullptr, "%.*s", *n, t);
    return QOV_OK;
}

QovStatus listingDataEnd(WobObject* o, void*, int32_t, int32_t, void* const*, WobMethod*) {
    auto* l = reinterpret_cast<Listing*>(o);
    if (l == nullptr || l->root) return QOV_S_BADARG;
    if (l->state != 1) return WOB_S_ORDER;
    // From here rows and paths get WOB_S_ORDER; only close still moves the state on.
    l->state = 2;
    return QOV_OK;
}

QovStatus listingClose(WobObject* o, void*, int32_t, int32_t, void* const*, WobMethod*) {
    auto* l = reinterpret_cast<Listing*>(o);
    if (l == nullptr || l->root) return QOV_S_BADARG;
    // States 1 and 2 both pass, so a listing may be closed without a data end, but not before
    // begin or twice.
    if (l->state == 0 || l->state == 3) return WOB_S_ORDER;
    l->state = 3;
    return QOV_OK;
}

// Works in any state, closed or not, and leaves the caller's pointer dangling. The root is refused
// because it has static storage and was never made with new.
QovStatus listingFree(WobObject* o, void*, int32_t, int32_t, void* const*, WobMethod*) {
    auto* l = reinterpret_cast<Listing*>(o);
    if (l == nullptr || l->root) return QOV_S_BADARG;
    delete l;
    return QOV_OK;
}

/* The listing class: eight methods in eight buckets. */
WobMethod gMethods[] = {
    {WOB_LISTING_NEW, 0, listingNew, nullptr, nullptr},         {WOB_LISTING_TEMPLATE, 0, listingTemplate, nullptr, nullptr},
    {WOB_LISTING_BEGIN, 0, listingBegin, nullptr, nullptr},     {WOB_LISTING_PATH, 0, listingPath, nullptr, nullptr},
    {WOB_LISTING_ROW, 0, listingRow, nullptr, nullptr},         {WOB_LISTING_DATAEND, 0, listingDataEnd, nullptr, nullptr},
    {WOB_LISTING_CLOSE, 0, listingClose, nullptr, nullptr},     {WOB_LISTING_FREE, 0, listingFree, nullptr, nullptr},
};
// Static storage starts these as null, which the chaining in woblisting relies on to find each
// chain's end.
WobMethod* gBuckets[8];
WobClass gListing{nullptr, 7, gBuckets, "listing"};

}  // namespace

extern "C" {

WobClass* woblisting(void) {
    // A static local's initializer runs once even when first calls race; linking a method a second
    // time would turn its chain into a loop.
    static const bool chained = [] {
        for (WobMethod& m : gMethods) {
            // The mask keeps the low three bits, so a number 10 would go to bucket 2. Methods
            // sharing a bucket are appended at the tail, in table order.
            WobMethod** at = &gBuckets[static_cast<uint32_t>(m.number) & gListing.mask];
            while (*at != nullptr) at = &(*at)->next;
            *at = &m;
        }
        return true;
    }();
    (void)chained;
    return &gListing;
}

WobObject* wobroot(void) {
    // Each call returns this same object. It carries the listing class, so listingNew is among its
    // methods.
    static Listing root = [] {
        Listing l;
        l.base.cls = woblisting();
        l.root = true;
        return l;
    }();
    return &root.base;
}

}  // extern "C"
