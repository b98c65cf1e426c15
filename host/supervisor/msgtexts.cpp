/*
** Host message tables of the procedure libraries (table, number -> text in
** the host's format) and the current output line: wkread, xpmpstr, xpslf,
** xpoflsh, xpslstv. Callers: the environment store's message family.
*/
#include <cstring>

#include "supstate.h"

using namespace qovs;

namespace {

// A row is addressed by its table and number together. The rows are constants whose texts are
// string literals, so they need no set-up and a pointer to a text stays valid for as long as the
// program runs. Rows of one table need not stand together: those of 667 are interrupted by rows of
// 670 and 598, and a new row may go beside the texts it belongs with.
struct TableText {
    int32_t table;            /* message table */
    // Numbers repeat across tables: 1001 is an error about a METHOD statement in table 672 and the
    // label "Value" in table 975. A number without its table therefore picks no text.
    int32_t number;           /* number within the table */
    // The conversions are a contract with the callers. The arguments arrive as a va_list, which
    // carries neither their count nor their types, so a conversion added, dropped or moved here
    // must be matched wherever the number is used. Numbered conversions let the wording take
    // arguments out of order: 598, 1607 prints its fifth argument first. Texts such as "portfolio"
    // (598, 3700) carry no level marker and are plain words.
    const char* text;         /* host format; "%1z" error, "%2z" warning, "%3z" note */
};

/* Texts in the host's format; each names the arguments its callers pass. */
constexpr TableText kTableTexts[] = {
    /* the compiled-model store: a header's date-time as its bound format shows it */
    {167, 322, "%.*s"},
    /* the method store: METHOD and BLOCK statements, the catalogue, the compiler bridge */
    {672, 23, "%1zThere is no memory to check the method."},
    {672, 1000, "%1zA METHOD statement cannot begin while another METHOD is open."},
    {672, 1001, "%1zA METHOD statement cannot begin inside an open DO, SELECT, FUNCTION or SUBROUTINE."},
    {672, 1002, "%1zThe METHOD name %.*s is longer than %d characters."},
    {672, 1003, "%1zThe method %.*s is already defined."},
    {672, 1004, "%1zThe statement's token cannot hold the label that replaces it."},
    {672, 1005, "%1zThe method %.*s has no KIND= option."},
    {672, 1006, "%1zThe ENDMETHOD token cannot hold the method's end label."},
    {672, 1007, "%1zThe label %.*s is longer than %d characters."},
    {672, 1008, "%1zRUNMETHOD names the unknown method %.*s."},
    {672, 1010, "%1zThere is no memory for a method record."},
    {672, 1017, "%3zThe method %.*s declares variables whose sizes come from the data."},
    {672, 1018, "%3zThe method %.*s of the catalogue %s is defined again."},
    {672, 1020, "%1zThe method has no %s block."},
    {672, 1021, "%3zOnly the first %s statement is used; a later %s statement is ignored."},
    {672, 1022, "%1zThere is no memory for the operands of %s."},
    {672, 1023, "%1zThe output catalogue may have at most two levels."},
    {672, 1024, "%1zThe METHOD= name may have at most three levels."},
    {672, 1025, "%1zThe METHOD= name of DELETEMETHOD needs three levels."},
    {672, 1026, "%1zThe method %.*s cannot be converted."},
    {672, 1027, "%1zThe method %.*s cannot be copied: it cannot be loaded or has no source."},
    {672, 1029, "%1zA method catalogue of the library %.8s needs a name."},
    {672, 1030, "%1zThe catalogue directory of the library %.8s cannot be created (status %d)."},
    {672, 1031, "%1zNo library reference can be assigned to the catalogue %.*s."},
    {672, 1032, "%1zThe library %.8s is not available."},
    {672, 1033, "%1zThe library %.8s cannot take the new catalogue %.*s."},
    {672, 1034, "%1zENDMETHOD without METHOD."},
    {672, 1035, "%1zENDMETHOD inside an open block."},
    {672, 2000, "%1zBEGINBLOCK inside an open block."},
    {672, 2001, "%1zBEGINBLOCK outside a METHOD."},
    {672, 2002, "%1zThe block section %.*s is longer than %d characters."},
    {672, 2003, "%1zThe block %.*s is defined twice."},
    {672, 2004, "%1zThere is no memory for a block record."},
    {672, 2005, "%1zThe ENDBLOCK token cannot hold the block's end label."},
    {672, 2008, "%1zThe method %.*s has blocks but no MAIN block."},
    {672, 2009, "%1zENDBLOCK without BEGINBLOCK."},
    {672, 3000, "%1zNo memory pool can be made for the method compilation."},
    {672, 3001, "%1zThere is no memory for the method compile state."},
    {672, 3002, "%1zThere is no memory for the compiler record."},
    {672, 3003, "%1zThe method compiler cannot be set up."},
    {667, 19, "%1zThe data set %.*s cannot be added to the source %.*s."},
    {667, 151, "%3zThe %.8s member %.*s was not found in the directory search list."},
    {667, 152, "%3zThe %.8s member %.*s does not exist."},
    {667, 154, "%3zThe %.8s member %.*s does not exist; the directory search list is searched for %.*s."},
    {667, 155, "%1zThe library %.8s is not assigned."},
    {667, 156, "%1z%.*s is not a valid %s name."},
    {667, 157, "%1zThe name %.*s cannot be used to %s a table."},
    {667, 158, "%1zThe directory %.*s does not exist."},
    {667, 702, "%1zThe list of paths %.*s is not valid."},
    {667, 3140, "%1zThe kind %.*s of the variable %.*s is not valid."},
    {667, 3141, "%1zThe code %.*s of the variable %.*s is not valid."},
    {667, 5000, "%1zThe dimension unit %d is not valid."},
    {667, 4000, "%1zNo library reference %.*s could be assigned to %.*s."},
    {667, 4005, "%1zThe library reference %.8s named by the environment %.8s.%.*s cannot be found."},
    {667, 4010, "%3zThe library reference %.8s is assigned to %.*s."},
    {667, 159, "%3zThe %.8s member %.8s.%.*s does not exist."},
    {667, 160, "%3zThe %.8s member %.8s.%.*s does not exist; the directory search list is searched for it."},
    {667, 161, "%3zThe member %.*s was found in the search-list library %.8s."},
    {667, 1511, "%3zThe environment %.*s was not found in the directory search list."},
    {667, 1510, "%1zThe file %.*s was not found in the directory search list."},
    {667, 1520, "%1zThe file %.*s does not exist."},
    {667, 1540, "%3zThe file %.*s does not exist; the directory search list is searched for %.*s."},
    {667, 4002, "%1zThe table %.8s.%s of the environment %.*s could not be opened."},
    {667, 4003, "%1zThe library %.8s of the environment %.*s could not be saved (location %.*s)."},
    {667, 4017, "%1zThe inherited environment %.*s cannot be located and is too long to keep by name; it is not saved."},
    {667, 4011, "%1zThe library reference %.8s is stored for %.*s but is assigned to %.*s; it is not used for the environment %.8s.%.*s."},
    {667, 4012, "%1zThe stored catalog reference %.*s is not valid."},
    {667, 4013, "%1zThe stored table reference %.*s is not valid."},
    {667, 4016, "%1zThe stored location of the library %.8s cannot be read."},
    {667, 4018, "%1zThe directory %.*s of the library does not exist."},
    {667, 4020, "%3zLibraries of the session%s%s%s:"},
    {667, 4021, "%3z  Library reference: %.8s"},
    {667, 4022, "%3z    Location: %.*s"},
    {667, 4023, "%3z    Owned by the environment %.8s.%.*s"},
    {667, 4024, "%3z    Inherited"},
    {667, 4025, "%3z    Kept at the end of the session"},
    {667, 4026, "%3z    Engine: %.8s"},
    {670, 1046, "%1zThe instrument data %.*s cannot be defined."},
    {670, 1052, "%1zThe market data %.*s cannot be defined."},
    {670, 1094, "%1zThe stored table of a %s object cannot be named in this session."},
    {670, 1089, "%1zThe %s %.*s cannot be defined."},
    {667, 605, "%1zThe aggregation %.*s cannot be defined."},
    {667, 671, "%1zThere is not enough memory for the instrument variable %.*s of a driver."},
    {598, 1751, "%1zThe code %d of the %s column %s does not fit in its one digit; the object is not saved."},
    {598, 94, "%3zDirectory search list%s%s%s:"},
    {598, 98, "%3z  %d  %.8s  %.*s"},
    {598, 1600, "%1zA point of %d dimensions cannot be interpolated on a grid of two."},
    {598, 1607, "%1zThe coordinate %5$g lies outside its bracket (%1$g: %2$g, %3$g: %4$g)."},
    {598, 1608, "%1zThe bracket of equal coordinates %1$g and %3$g holds different values %2$g and %4$g."},
    {598, 1749, "%1zThe table %s holds a row whose index %g is out of range."},
    {670, 1089, "%1zThe %s %.*s cannot be defined."},
    {670, 1166, "%1zA hierarchy cannot be added to the cross-classification %.*s."},
    {670, 1086, "%1zThe variable %.*s cannot be added to a hierarchy of the cross-classification %.*s."},
    {670, 1213, "%1zThe copula %.*s cannot be defined."},
    {598, 3210, "%1zThe statistic set %.*s cannot be defined."},
    {598, 3211, "%1zThe statistic of the variable %.*s cannot be added to the statistic set %.*s."},
    {598, 321, "%1zThe mitigation objects could not be set up."},
    {598, 322, "%1zThe table of mitigation types or data could not be set up."},
    {598, 3861, "%1zNo import into an environment is under way."},
    /* importing objects from another environment: description, object name, source environment */
    {598, 3850, "%1zThe %.*s %.*s is not found in the environment %.*s."},
    {598, 3852, "%1zThe %.*s %.*s of the environment %.*s cannot be stored in the open environment."},
    {598, 3853, "%1zThe %.*s %.*s cannot be loaded from the environment %.*s."},
    {598, 3860, "%1zThe import state of the session is not valid."},
    {598, 3049, "%1zThe temporary environment cannot be made."},
    /* the output directories a save-as copies */
    {598, 3039, "%3zThe output %.*s is copied."},
    {598, 3043, "%1zThe former copy %.*s of an output cannot be removed."},
    {598, 3045, "%1zThe output %.*s cannot be copied into %.*s."},
    {598, 3059, "%1zThe output directory %.*s of the environment %.*s cannot be made."},
    {598, 3062, "%1zThe output %.*s is not saved with the environment."},
    /* the audit trail: user, then what was done */
    {598, 3902, "Audit: %.*s saved the environment as %.*s."},
    {598, 3903, "Audit: %.*s saved the environment."},
    {598, 3904, "Audit: %.*s opened the environment %.*s in %.*s."},
    {598, 3905, "Audit: %.*s defined the %.*s %.*s."},
    {598, 3856, "%1zThe environment %.*s is open or inherited in this session; it cannot be made anew."},
    /* registering environments with the metadata server, and removing their registration */
    {667, 4200, "%1zThe metadata repository of the environment %.*s is not given or cannot be found."},
    {667, 4201, "%1zThere is no connection to the metadata server for the environment %.*s."},
    {667, 4202, "%1zThe environment %.*s cannot be registered in the metadata repository %s."},
    {667, 4203, "%1zThe registration of the environment %.*s cannot be removed (object %s)."},
    {667, 4204, "%1zThe new registration of the environment %.*s is not found in the metadata repository %s."},
    {667, 4205, "%3zThe registration was made under the connection identity %.*s."},
    {667, 4206, "%1zThe software component of this product is not found in the metadata server."},
    {598, 7720, "%1zThe counterparty objects could not be set up."},
    {598, 7726, "%1zThe table of counterparty types or data could not be set up."},
    {598, 327, "%1zThe mitigation objects are not set up in this session."},
    {598, 500, "%1zThere is not enough memory for the class name of a type."},
    {598, 7744, "%1zThere is not enough memory for the class reference of a type."},
    {598, 7730, "%1zThe type cannot be defined."},
    {598, 7731, "%1zThe type cannot be attached to its parent type."},
    {598, 371, "%1zThe display currency %.3s could not be stored."},
    {598, 1015, "%1zThe table %.*s cannot be resolved; %.*s is not stored."},
    {598, 3002, "%1zThe risk factor %.*s of the analysis %.*s is not a variable."},
    {598, 3003, "%1zThe curve of %.*s cannot be added to the analysis %.*s."},
    {598, 3009, "%1zThe curve of %.*s in the analysis %.*s has no minimum."},
    {598, 3010, "%1zThe curve of %.*s in the analysis %.*s has no maximum."},
    {598, 3011, "%1zThe curve of %.*s in the analysis %.*s has a minimum %g that is not below its maximum %g."},
    {598, 3012, "%1zThe curve of %.*s in the analysis %.*s has %g grid points; 2 to 32767 are allowed."},
    {598, 3019, "%1zThe surface of %.*s and %.*s cannot be added to the analysis %.*s."},
    {598, 8125, "%1zThe simulation %.*s of the optimization %.*s cannot be found or loaded."},
    {598, 8126, "%1zThe objective and the constraint type of the optimization %.*s do not combine."},
    {598, 8128, "%1zThe simulation of an optimization may have one output variable, not %d (optimization %.*s)."},
    {670, 3528, "%1zThe analysis %.*s named by the cash-flow analysis %.*s cannot be found or loaded."},
    /* the environment lifecycle: open, inheritance, loading */
    {598, 113, "%1zNo option list could be made (%d, %s)."},
    {598, 3044, "%1zThe output path %.*s of the environment %.*s cannot be used; the default output directory is used."},
    {598, 3050, "%1zThe inherited environment %.*s cannot be opened; it is not inherited."},
    {598, 3053, "%1zCannot %s the environment %.*s."},
    {598, 3056, "%1zThe environments inherit one another in a circle:"},
    {598, 3066, "  the environment %.*s in %.*s"},
    {598, 3067, "    labelled %.*s"},
    {598, 505, "%1zNo environment is open; there is nothing to save."},
    {598, 3035, "%1zThe environment %.*s is inherited by the open environment; it cannot be saved over."},
    {598, 3047, "%3zSaving the environment %.*s in %.*s."},
    {598, 3048, "%1zThe environment %.*s could not be saved; its tables as they were before the save are put back."},
    {598, 3078, "%2zThe former environment %.*s in %.*s could not be deleted."},
    {598, 3084, "%1zThe environment %.*s cannot be written."},
    {598, 3220, "%1zThe backup directory %.*s cannot be used: a file of that name cannot be removed."},
    {598, 3221, "%1zNo backup of the environment %.*s can be made."},
    {598, 3222, "%1zThe %s of the environment %.*s could not be saved."},
    {598, 3086, "%1zThe environment %.*s could not be created."},
    {598, 3087, "%1zThe environment %.*s could not be opened."},
    {598, 3100, "%1zThe object type %d is not supported here."},
    {598, 3104, "%1zThe stored definition of the object %.*s cannot be read."},
    {598, 3135, "%1zThe method %.*s cannot be defined from its stored details."},
    {598, 3136, "%1zThe source of the method %.*s cannot be installed."},
    /* display texts of the method type codes */
    {668, 6801, "Unknown method type"},
    {668, 6802, "Method type 1"},
    {668, 6803, "Input method"},
    {668, 6804, "Pricing method"},
    {668, 6805, "Method type 4"},
    {668, 6806, "Transformation method"},
    {668, 6807, "Method type 6"},
    {668, 6808, "Pre-pricing method"},
    {668, 6809, "Project method"},
    {668, 6810, "Post-valuation method"},
    {668, 6811, "Post-pricing method"},
    {668, 6812, "Method type 60"},
    {668, 6814, "Scoring method"},
    {668, 6816, "Method type 80"},
    {668, 6821, "Method type 102"},
    {668, 6824, "Method type 104"},
    {668, 6826, "Method type 231"},
    {668, 6827, "Method type 232"},
    {668, 6829, "Method type 233"},
    {668, 6830, "Method type 234"},
    {668, 6831, "Method type 221"},
    {668, 6832, "Method type 222"},
    {668, 6833, "Method type 223"},
    {668, 6834, "Method type 225"},
    {668, 6841, "Method type 70 or 241"},
    {668, 6842, "Method type 242"},
    {668, 6843, "Method type 243"},
    {668, 6844, "Method type 244"},
    {668, 6845, "Method type 245"},
    {668, 6846, "Method type 226"},
    {598, 3102, "%1zThe object %.*s belongs to an inherited environment and cannot be freed."},
    {670, 1057, "%1zThe variable %.*s is an element of an array and is kept."},
    {598, 3101, "%3zThe environment %.*s in %.*s could not be loaded completely."},
    {598, 3192, "%3zThe catalogue of %.*s.%.*s holds model members of the older form; they are registered as they stand."},
    {598, 3052, "%2zThe environment %.*s in %.*s is replaced; environments that inherited it no longer find it."},
    {598, 3063, "Environments in the order they are searched:"},
    {598, 3064, "Permanent environment:"},
    {598, 3065, "Risk environment"},
    {598, 3068, "    output directory %.*s"},
    {598, 3073, "%1zThe environment %.*s to delete cannot be found."},
    {598, 3074, "%1zThe environment %.*s is open or inherited in this session and cannot be deleted."},
    {598, 3077, "%1zThe directory %.*s was not removed."},
    {598, 3079, "%1zThe environment %.*s could not be deleted."},
    {598, 3231, "    last changed by %.*s at %.0f"},
    {598, 3232, "Objects in the session:"},
    {598, 3244, "    variables: %lld"},
    {598, 3245, "    instruments: %lld"},
    {598, 3246, "    sources: %lld"},
    {598, 3248, "    filters: %lld"},
    {598, 3249, "    instrument data: %lld"},
    {598, 3250, "    time grids: %lld"},
    {598, 3252, "    parameter matrices: %lld"},
    {598, 3253, "    methods: %lld"},
    {598, 3254, "    transition matrices: %lld"},
    {598, 3255, "    projects: %lld"},
    {598, 3256, "    analyses: %lld"},
    {598, 3257, "    portfolios: %lld"},
    {598, 3258, "    market data: %lld"},
    {598, 3259, "    outputs: %lld"},
    {667, 10, "    (none)"},
    {598, 3700, "portfolio"},
    {598, 3701, "output"},
    {598, 3702, "variable"},
    {598, 3704, "source"},
    {598, 3705, "project"},
    {598, 3706, "analysis"},
    {598, 3708, "instrument data"},
    {598, 3709, "cross-classification"},
    {598, 3710, "risk-factor transformation set"},
    {598, 3711, "filter"},
    {598, 3712, "market data"},
    {598, 3713, "report"},
    {598, 3714, "time grid"},
    {598, 3715, "method"},
    {598, 3716, "parameter matrix"},
    {598, 3717, "statistic"},
    {598, 3718, "model parameters"},
    {598, 3719, "model specification"},
    {598, 3720, "stored program"},
    {598, 3721, "catalogue object"},
    {598, 3722, "function class"},
    {598, 3723, "report registry entry"},
    {598, 3725, "transition matrix"},
    {598, 3727, "aggregation"},
    {598, 3728, "securitization"},
    {598, 3729, "counterparty"},
    {598, 3730, "counterparty data"},
    {598, 3733, "mitigation"},
    {598, 3734, "mitigation data"},
    {598, 3737, "copula"},
    {598, 3738, "distortion measure"},
    {598, 3739, "scenario cash flows"},
    {598, 3740, "driver"},
    {874, 1226, "instrument"},
    /* option-list accessors: the item and the caller that asked for it */
    {667, 54, "%3zThe character item %.*s could not be read or placed for %.*s."},
    {667, 55, "%3zThe numeric item %.*s could not be read for %.*s."},
    {667, 56, "%3zThe list has no sublist %.*s for %.*s."},
    {667, 57, "%3zThe item %.*s is not a sublist for %.*s."},
    {667, 59, "%3zItem %d is not a sublist for %.*s."},
    {667, 60, "%3zThe character item %.*s could not be added for %.*s (value %.*s)."},
    {667, 61, "%3zThe numeric item %.*s could not be added for %.*s (value %g)."},
    {667, 62, "%3zThe sublist %.*s could not be added for %.*s."},
    {667, 49, "%3zThe object has no option list for %.*s."},
    {667, 50, "%3zThe option list has no pool for %.*s."},
    {667, 52, "%3zThere is no memory for a table of %d pointers."},
    {667, 67, "%3zNo list was given for %.*s (%d)."},
    {667, 68, "%3zNo object was given for %.*s."},
    {667, 70, "%3zFor %.*s the list of type %.*s was expected; %.*s is of type %.*s."},
    {667, 90, "%3zItem %d could not be read as a character item for %.*s."},
    {667, 91, "%3zItem %d has a negative length for %.*s."},
    {667, 92, "%3zItem %d could not be read as a numeric item for %.*s."},
    {667, 93, "%3zItem %d could not be read as a sublist for %.*s."},
    {667, 704, "%3zThe option FMTSEARCH cannot be read or changed."},
    {667, 507, "%1zThe host anchor of the code submission cannot be found; nothing is saved."},
    {667, 534, "%1zThe changes to the table %s could not be saved."},
    {667, 4051, "%1zThe permanent environment has changed since its working copy began; it cannot be opened for update."},
    /* the labels of the output variables VALUE, PL, EXPOSURE and RETURN */
    {975, 1001, "Value"},
    {975, 1002, "Profit and loss"},
    {975, 1003, "Exposure"},
    {975, 1004, "Return"},
};

// Finds a text by walking the table from the top and comparing both keys. The rows are not sorted,
// so a binary search would miss some of them. If a pair is listed more than once, the earliest row
// answers. The result is the raw host format, with its markers and conversions still in it, and
// belongs to the table: callers read it and do not free it.
const char* findText(int32_t table, int32_t number) {
    for (const TableText& t : kTableTexts)
        if (t.table == table && t.number == number) return t.text;
    // Null means that the pair is not listed, as with 672, 1009, which lies between the listed
    // 1008 and 1010. Both wkread and xpmpstr turn it into QOVS_S_NOVARIABLE.
    return nullptr;
}

}  // namespace

extern "C" {

// Gives access to a stored text without formatting it: a marker such as "%1z" is still in front
// and is counted in the length. The pointer handed out is the table's own literal, so the caller
// must neither change nor free it. For 975, 1001 the answer is "Value" with length 5; for 667, 10
// it is "    (none)" with length 10, the four leading blanks included.
QovStatus wkread(int32_t table, int32_t number, const char** text, int64_t* len) {
    // Both outputs are required, and neither is written when one of them is missing.
    if (text == nullptr || len == nullptr) return QOV_S_BADARG;
    const char* t = findText(table, number);
    *text = t;
    *len = t != nullptr ? static_cast<int64_t>(std::strlen(t)) : 0;
    // An unknown pair still sets both outputs, to null and 0, so a caller that tests the pointer
    // instead of the status does not see a value left from an earlier call.
    return t != nullptr ? QOV_OK : QOVS_S_NOVARIABLE;
}

// Formats a table text into the caller's buffer, always ending it with a zero byte when there is a
// text to store. It needs no session and leaves the current output line alone. With an unknown
// number or a bad buffer it returns before writing, so buf and len then keep what they held and
// must not be read as a result.
QovStatus xpmpstr(char* buf, int64_t cap, int64_t* len, int32_t table, int32_t number, va_list ap) {
    // One byte is the least that can hold the closing zero. The cut further down relies on this:
    // with cap at 1 it copies nothing and stores the zero at buf[0], while a cap of 0 would make
    // cap - 1 negative.
    if (buf == nullptr || cap < 1) return QOV_S_BADARG;
    const char* t = findText(table, number);
    if (t == nullptr) return QOVS_S_NOVARIABLE;
    int32_t level = 1;
    // The arguments are used up here. A caller that wants to format again, for instance after
    // QOV_S_TOOSMALL, has to start a fresh va_list, because the one it passed cannot be read a
    // second time. The level is needed only for the call: this function has no output for it, so a
    // caller learns the text but not its severity.
    std::string out = formatHost(t, ap, &level);
    int64_t n = static_cast<int64_t>(out.size());
    // The length is that of the whole formatted text without the closing zero, and it is stored
    // before the capacity is tested. After QOV_S_TOOSMALL it therefore says how much room is
    // needed, len + 1 bytes, and not how much was stored.
    if (len != nullptr) *len = n;
    // The added byte is for the closing zero. With cap 10, a text of 9 bytes just fits (10 is not
    // above 10), while one of 25 bytes is cut: 9 bytes are copied, buf[9] becomes the zero and len
    // is 25. The cut counts bytes, so it can fall inside a character that takes more than one.
    if (n + 1 > cap) {
        std::memcpy(buf, out.data(), static_cast<size_t>(cap - 1));
        buf[cap - 1] = '\0';
        return QOV_S_TOOSMALL;
    }
    // The extra byte copied is the string's own terminator, which c_str() guarantees, so no
    // separate store is needed on this path.
    std::memcpy(buf, out.c_str(), static_cast<size_t>(n) + 1);
    return QOV_OK;
}

// Appends one formatted piece to the session's current output line. Nothing is written to a log or
// listing here: pieces gather in outLine until xpoflsh writes them, so "Rows: " followed by "%d"
// with 4 becomes the single line "Rows: 4". No blank or newline is put between pieces, and the
// caller has to bring its own. The session is tested first, so outside a session even a null
// format gives QOVS_S_NOSTEP.
QovStatus xpslfv(const char* format, va_list ap) {
    Session* s = current();
    if (s == nullptr) return QOVS_S_NOSTEP;
    if (format == nullptr) return QOV_S_BADARG;
    // The piece starts at 1, the same value xpoflsh puts back into outLevel. A piece whose format
    // sets no level therefore does not raise a line that has just been reset.
    int32_t level = 1;
    s->outLine += formatHost(format, ap, &level);
    // The line has one level for all its pieces, the highest seen since the last flush. Pieces of
    // levels 1, 3 and 2 leave it at 3. Assigning the level without the comparison would let a
    // later plain piece undo the marker of an earlier one.
    if (level > s->outLevel) s->outLevel = level;
    return QOV_OK;
}

// The variadic form of xpslfv, which does the checks and the appending. A null format is passed on
// and refused there.
QovStatus xpslf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    QovStatus st = xpslfv(format, ap);
    // The list must be closed in the function that opened it, so the status is kept and returned
    // only afterwards.
    va_end(ap);
    return st;
}

// Ends the current line: writes what xpslfv gathered and makes the session ready for the next
// line. An empty line writes nothing and still returns QOV_OK, so calling it twice in a row adds
// no blank line. A caller that wants a blank line has to put something into it first, for example
// with xpslfill.
QovStatus xpoflsh(void) {
    Session* s = current();
    if (s == nullptr) return QOVS_S_NOSTEP;
    // The destination is chosen now and not when the pieces were added, so the value of selected
    // at the time of the flush decides for the whole line, whatever it was during the xpslf calls.
    if (!s->outLine.empty()) writeLines(s, s->selected == -2 ? 2 : 1, s->outLevel, s->outLine);
    s->outLine.clear();
    // The text and the level are reset together and only after the write that uses them. If the
    // level stayed, an error marker in one line would colour every line after it.
    s->outLevel = 1;
    return QOV_OK;
}

// Pads the current line with blanks up to the session's line size; it does not write it. A line of
// 20 characters at size 132 gets 112 blanks, and one that is already as long or longer is left as
// it is, not cut. On an empty line it makes a full row of blanks, which xpoflsh then writes
// because the line is no longer empty. The level of the line does not change.
QovStatus xpslfill(void) {
    Session* s = current();
    if (s == nullptr) return QOVS_S_NOSTEP;
    // This is the width used when the option lookup stores nothing, since the status of that
    // lookup is not tested.
    int64_t ls = 132;
    xoptigt("LINESIZE", -1, &ls);
    // The comparison is made in signed 64-bit numbers, so a line size of 0 or below is never
    // greater than the length and never reaches the cast to size_t, where a negative value would
    // turn into a huge one.
    if (static_cast<int64_t>(s->outLine.size()) < ls) s->outLine.resize(static_cast<size_t>(ls), ' ');
    return QOV_OK;
}

// Formats into a line buffer of the caller without touching the session's current line, and works
// without a session. There is no capacity argument: buf must have room for QOVS_LINE_BUFFER bytes,
// and a smaller one would be overrun by a long text. As in the other functions that take a
// va_list, the caller's list is used up by the call.
QovStatus xpslstv(char* buf, int64_t* len, const char* format, va_list ap) {
    if (buf == nullptr || format == nullptr) return QOV_S_BADARG;
    int32_t level = 1;
    std::string out = formatHost(format, ap, &level);
    // At most QOVS_LINE_BUFFER - 1 bytes are kept, which leaves the last byte for the zero stored
    // below. Taking the limit without the - 1 would put that zero one byte behind the buffer.
    size_t n = out.size() < QOVS_LINE_BUFFER - 1 ? out.size() : QOVS_LINE_BUFFER - 1;
    std::memcpy(buf, out.data(), n);
    buf[n] = '\0';
    // This is the stored length, after any cut, unlike xpmpstr, whose length is that of the full
    // text. A cut here also returns QOV_OK, so a length of QOVS_LINE_BUFFER - 1 can mean either a
    // text that just fits or one that lost its end.
    if (len != nullptr) *len = static_cast<int64_t>(n);
    return QOV_OK;
}

}  // extern "C"
