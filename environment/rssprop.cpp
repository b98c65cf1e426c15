/*
** Properties of objects kept in their catalogue members: the sublist
** "PROPERTIES" with the description "DESC" and the modified datetime
** "MODIFIED", merged into an object's properties, put into a list, and
** stored back into the member. Callers: the object index, the host risk
** engine by name.
*/
#include <cstdio>
#include <cstring>

#include "qov/sup.h"
#include "skmem.h"
#include "rskmlog.h"
#include "rsolist.h"
#include "rssobj.h"

namespace {

/* The standard missing value. */
double missing() { return skMissVal('.'); }

/* A modified datetime that is set, not missing and not 0. */
bool validModified(const RiskProperties* p) {
    // The comparison of processed with itself fails for a NaN, so a value counts as set when the
    // flag is on and the number is neither NaN nor 0.
    return (p->flags & RSK_PROP_PROCESSED) != 0 && p->processed == p->processed && p->processed != 0.0;
}

}  // namespace

extern "C" {

// An object with both a label and a valid modified datetime keeps them and the list is not looked
// at. Otherwise a stored DESC replaces even an existing label, while a valid datetime of the
// object wins over MODIFIED. Example: label "mine" without a datetime, merged with "stored" and
// 5.0, ends as "stored" and 5.0.
int32_t rssptya(RiskSession* s, RiskProperties* p, SlList* list) {
    if (s == nullptr || p == nullptr) return 0;
    if (validModified(p) && p->label.length > 0) return 0;
    const char* desc = nullptr;
    int16_t dl = 0;
    double modified = missing();
    SlList* sub = nullptr;
    if (slgnl(list, "PROPERTIES", 10, SL_FIND_NOCASE | SL_FIND_TRIM, &sub) == 0) {
        if (slgnc(sub, "DESC", 4, SL_FIND_NOCASE | SL_FIND_TRIM, &desc, &dl) != 0) {
            desc = nullptr;
            dl = 0;
        }
        if (!validModified(p) && slgnd(sub, "MODIFIED", 8, SL_FIND_NOCASE | SL_FIND_TRIM, &modified) != 0)
            modified = missing();
    }
    char own[RSK_LABEL_MAX];
    // Without a stored description the object's label is passed on again. It goes through a copy,
    // because rssptyd can write into the label buffer that would otherwise also be its source.
    if (dl == 0 && p->label.length > 0) {
        dl = static_cast<int16_t>(p->label.length < RSK_LABEL_MAX ? p->label.length : RSK_LABEL_MAX);
        std::memcpy(own, p->label.text, static_cast<size_t>(dl));
        desc = own;
    }
    NameValue d{dl, dl, const_cast<char*>(desc)};
    RssPropUpdate u{RSK_PROP_PROCESSED, validModified(p) ? p->processed : modified};
    return rssptyd(s, p, dl > 0 ? &d : nullptr, nullptr, &u);
}

int32_t rssptyg(RiskSession*, const RiskProperties* p, SlList* list) {
    if (p == nullptr) return 1;
    NameValue d{p->label.capacity, p->label.length, p->label.text};
    const double m = (p->flags & RSK_PROP_PROCESSED) != 0 ? p->processed : missing();
    // The two results are added, so both inserts are tried and the sum is 0 when both return 0.
    return rsoinsc(list, &d, "DESC", 4, "PROPERTIES", 10) + rsoinsd(list, "MODIFIED", 8, "PROPERTIES", 10, m);
}

int32_t rssptys(RiskSession* s, const EnvironmentRecord* env, const NameValue* entryName, int32_t type,
                const RiskProperties* p) {
    if (s == nullptr || env == nullptr || entryName == nullptr || entryName->length <= 0 || p == nullptr) return 1;
    char memtype[8];
    if (rssobex(s, type, memtype) != 0) return 1;
    // memtype is blank padded to 8 bytes and not read as a terminated string, so its used length
    // is counted here for the name.
    int32_t tl = 8;
    while (tl > 0 && memtype[tl - 1] == ' ') --tl;
    char q[SL_QUALIFIED_MAX + 1];
    const int n = std::snprintf(q, sizeof q, "%.*s.%.*s.%.*s", env->symKeyLen, env->symKey,
                                static_cast<int>(entryName->length), entryName->text, tl, memtype);
    // snprintf returns the length the whole name needs, so a name that was cut is refused here
    // instead of addressing another member.
    if (n <= 0 || n > SL_QUALIFIED_MAX) return 1;
    SlList* list = nullptr;
    if (slnewl(&list) != 0) {
        rskmlog(&s->msgContext, 598, 113, 16, "STORE_PROPERTIES");
        return 1;
    }
    XoMemberAttr attr{};
    int32_t rc = slofile(SL_FILE_READ, q, n, list, &attr) != 0 ? 1 : 0;
    SlList* sub = nullptr;
    // The member is read whole and just this sublist is emptied or added, so its other items
    // survive the write below.
    if (rc == 0 && slgnl(list, "PROPERTIES", 10, SL_FIND_NOCASE | SL_FIND_TRIM, &sub) == 0) {
        slclear(sub);
    } else if (rc == 0) {
        sub = nullptr;
        if (slnewl(&sub) != 0 || slinsl(list, 0, "PROPERTIES", 10, sub) != 0) {
            sldel(sub);
            rskmlog(&s->msgContext, 598, 113, 16, "STORE_PROPERTIES");
            rc = 1;
        }
    }
    if (rc == 0 && rssptyg(s, p, sub) != 0) rc = 1;
    if (rc == 0 && slofile(SL_FILE_WRITE, q, n, list, &attr) != 0) rc = 1;
    sldel(list);
    // The session counts as changed once the write has succeeded; every failure leaves the flag as
    // it was.
    if (rc == 0) s->changed = 1;
    return rc;
}

}  // extern "C"
