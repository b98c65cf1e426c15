/*
** The interactive session's own record and the framing every command
** handler uses on the GUI socket: fields move whole (a short move is
** repeated with the rest, a failed or empty one ends the transfer with
** message 265), little-endian, no padding; a short text is an int16 count
** and its bytes; the acknowledgement is an int16 0.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"
#include "qov/ext/qovitcp.h"

namespace twvrec {
struct RfVarSpec;
}

/* Handler results beside 0 (go on) and a failing status. */
inline constexpr int32_t TWV_GUI_SOCKET_FAILED = -99; /* a GUI read or write failed */
inline constexpr int32_t TWV_GUI_GRID_FAILED = -98;   /* a grid channel read or write failed */
inline constexpr int32_t TWV_GUI_NO_MEMORY = -97;     /* a request buffer could not be had */
inline constexpr int32_t TWV_GUI_SERVER_API = 600;    /* the API version the server answers VERSION with */
inline constexpr int32_t TWV_GUI_HELLO_TAG = 5682;
inline constexpr int32_t TWV_GUI_WAITS = 31;     /* attempts to see the GUI connect */
inline constexpr int32_t TWV_GUI_WAIT_MS = 2000; /* each at most this long */

enum : int32_t { TWV_GUI_CLOSED = 0, TWV_GUI_OPENED = 1, TWV_GUI_SERVING = 2 };

struct GuiConnection {
    int32_t apiVersion;  /* the GUI API version of the statement, -1 none */
    int32_t state;       /* TWV_GUI_* */
    QovitcpExt* tcp;     /* the loaded "qovitcp", null until opened */
    uint16_t listenPort; /* 0 before opening: any free port */
    uint16_t webPort;    /* the statement's web-server port (-1 reads as 65535) */
    int32_t checkValue;  /* the value of the hello; -1 once the echo was refused */
    const char* webHost; /* the statement's web-server host, may be null */
    QovitcpSocket* gui;  /* the GUI's connection, null when none */
    QovitcpSocket* listener;
    QovitcpSelector* selector;
    int32_t rowLimit;    /* NROWS, 500 */
    int32_t detailLimit; /* NDETAILS, 500 */
    char* errorText;     /* the last registered error code (procedure pool) */
    int32_t errorCap;
    int32_t errorLength;
    double densityBandwidth; /* the GUI's density settings */
    int32_t densityPoints;
    int32_t densityKernel;
    int32_t densityMode;
    int32_t journalSent; /* the procedure journal went to the web server */
    /* The GUI's numbering of the output variables (one entry per variable of the set, procedure pool). */
    int32_t* ovListable;   /* its number among the listable variables, -1 never listed; null before the first use */
    int32_t* ovShown;      /* 1 when the GUI shows it */
    int32_t* ovOrder;      /* GUI position -> index in the set */
    int32_t ovShownCount;  /* positions of ovOrder */
    int32_t ovCount;       /* entries of the per-variable arrays */
    int32_t ovValueIndex;  /* the last variable of kind 3, -1 none */
    int32_t gridStopped;   /* the grid failed a query and left its loop: no later query goes to it */
    double* densPoints[3]; /* the density and value-vector queries' point arrays (procedure pool), grown only */
    int32_t densCapacity;  /* points each array holds */
    /* The session's statistics list of the last STATSLIST (null names: none yet) and the full lists (procedure pool). */
    const char** statNames;
    const char** statLabels;
    int32_t* statFormats;
    uint8_t* statMap; /* per entry its number in the full list */
    int32_t statCount;
    const char** allStatNames; /* the built-in statistics, then the user statistics */
    const char** allStatLabels;
    int32_t* allStatFormats;
    int32_t allStatCount;
    int32_t dfltHorizonCount; /* the default horizons' positions the last HORIZONS sent (procedure pool) */
    int32_t* dfltHorizons;
    /* The environment's risk factors not on the market state, as the last full RISKFACTORLIST sent them (procedure pool). */
    const twvrec::RfVarSpec** offState;
    int32_t offStateCount;
    void* rfHistory; /* the risk-factor history cache of RFHISTORY (procedure pool), null before the first use */
};

inline GuiConnection* twvGui(RGRDStr* state) {
    return state != nullptr ? static_cast<GuiConnection*>(state->gui) : nullptr;
}

/*
** Move exactly *count bytes: 0; else the socket's failure status or -1 for
** a move of 0 bytes, *count the bytes moved so far and message 265 written.
** A write counts as failed when the buffered bytes could not go out.
*/
int32_t safeRead(QovitcpSocket* s, void* buffer, int64_t* count, int32_t* status);
int32_t safeWrite(QovitcpSocket* s, const void* buffer, int64_t* count, int32_t* status);

/* Field helpers on top of them: 0 or TWV_GUI_SOCKET_FAILED. */
int32_t twvGuiPut(QovitcpSocket* s, const void* bytes, int64_t n);
int32_t twvGuiGet(QovitcpSocket* s, void* bytes, int64_t n);
int32_t twvGuiPutI16(QovitcpSocket* s, int16_t v);
int32_t twvGuiPutI32(QovitcpSocket* s, int32_t v);
int32_t twvGuiPutF64(QovitcpSocket* s, double v);
int32_t twvGuiPutText(QovitcpSocket* s, const char* text, int32_t n); /* short text: int16 n, n bytes */
int32_t twvGuiAck(QovitcpSocket* s);                                  /* int16 0 */
int32_t twvGuiGetI16(QovitcpSocket* s, int16_t* v);
int32_t twvGuiGetI32(QovitcpSocket* s, int32_t* v);
int32_t twvGuiGetF64(QovitcpSocket* s, double* v);
/* Read n bytes and keep the first cap of them in keep (may be null): the stream stays in step. */
int32_t twvGuiGetKeep(QovitcpSocket* s, char* keep, int64_t cap, int64_t n);
/* Pending writes out: 0 or TWV_GUI_SOCKET_FAILED (message 265). */
int32_t twvGuiFlush(QovitcpSocket* s);

/* The grid channel's side of a handler: 0 or TWV_GUI_GRID_FAILED (no channel, or the move failed). */
int32_t twvGuiGridPut(RGRDStr* state, const void* bytes, int64_t n);
int32_t twvGuiGridPutI32(RGRDStr* state, int32_t v);
int32_t twvGuiGridGetI32(RGRDStr* state, int32_t* v); /* through the int32 type map */

/* Parse a port text as the web-server settings are read: 8080, X1F and 0X1F (31), 80A (810), PORT (0). */
uint16_t twvGuiParsePort(const QOVChar* text, int64_t len);

/* Open the session: mode 0 at set-up, mode 1 at shutdown (no note 524). */
void TwvInitForGuiRequestsMode(RGRDStr* state, int32_t mode);
/* Serve the session (mode 0) or only send the session-end notice (mode 1). */
void ProcessGuiRequests(RGRDStr* state, int32_t mode);

/*
** Session information handlers, each answering one GUI command: 0, or
** TWV_GUI_SOCKET_FAILED. EXTERNALLINKS: ack, int16 link count (0 without
** links), per link its name, URL, int16 parameter count and per parameter
** source, target and int32 required flag. GRIDJOBID: ack and the grid job
** identifier as a short text (empty without one).
*/
int32_t TwvGuiSendExternalLinks(RGRDStr* state, QovitcpSocket* s);
int32_t TwvGuiSendGridJobId(RGRDStr* state, QovitcpSocket* s);
/*
** CAPABILITIES: ack, the GUI's int32 read, 600, now, then the session's
** flags (9 of them, from API 200 three more). CAPABILITIES3_8: the same
** head, 7 session flags, the cube count n and six flags per cube.
*/
int32_t TwvGuiSendCapabilities(RGRDStr* state, QovitcpSocket* s);
int32_t TwvGuiSendCapabilitiesPerCube(RGRDStr* state, QovitcpSocket* s);
/*
** 1 when a distribution view may be offered: MIN, MAX, MEDIAN, MEAN, Q1
** and Q3 are all kept (none dropped) by the statistics selection, or,
** without one, a QUERY whose analyses allow each of them; else 0.
*/
int32_t isDistributionAllowed(RGRDStr* state);
/*
** RESULTSETS: ack, int32 count, per stored result set its name, an empty
** label, cube number, date and scenarios: name, label, version, number,
** horizon count, interval name, base-date flag and per horizon its date
** and number (the set's own dates when valid, else the evaluation date
** when positive, else the result set's date).
*/
int32_t TwvGuiSendResultSets(RGRDStr* state, QovitcpSocket* s);
/*
** HORIZONS: ack; in a QUERY task per cube (a comparison's members in
** order) and horizon its label, interval name, date, number and cube
** index; from API 200 the hide-values flag; the default horizons' positions.
*/
int32_t processHorizons(RGRDStr* state, QovitcpSocket* s);
/*
** CUBEINFO: ack, now, the cube's name and label, store and join type,
** (API 300) state method, the time stamps and as-of date (missing for a
** comparison), replications, positions, the currency, the alignment
** letter ("S" when none), what it holds, then the members of a joined cube.
*/
int32_t processCubeInfo(RGRDStr* state, QovitcpSocket* s);
/*
** RUNSCENS: ack, the definitions' count, each definition made a listed
** scenario by activateScenario; the active scenarios evaluated on the grid
** when one was accepted; then the accepted keys. activateScenario: one
** definition read whole, its table read and its stresses sent: 0 and
** *out, 1 for an over-long text or a name the host would not take (415),
** -99 on a socket failure, else the failing step's status. SCENSTATES: the market states of the base case and of
** each listed scenario's horizons, as the grid gives them; when it has
** none, no room can be had or it counts other states than the list, its
** states are drained and the GUI gets ack, the length and 0.
*/
int32_t processRunScens(RGRDStr* state, QovitcpSocket* s);
int32_t activateScenario(RGRDStr* state, QovitcpSocket* s, struct Scenario** out);
int32_t processScenStates(RGRDStr* state, QovitcpSocket* s);
/*
** CLASSLIST: ack, per class variable its name, label, value count (-1),
** type code and position column, the hierarchies with their levels, the
** default class variables. CLASSINFO: the request for one variable's
** values (a page, or the matches of a pattern or range), the ack, then the
** grid's counts, range and tallied values as they come.
*/
int32_t processClassList(RGRDStr* state, QovitcpSocket* s);
/* CLASSINFO's request as the replay gives it in place of the GUI. */
struct TwvClassInfoReplay {
    int32_t var;        /* class-variable index */
    int32_t countsOnly; /* tallies without the values */
    int32_t first;      /* first value of the page (from 1) */
    int32_t page;       /* page size */
    int32_t noRange;    /* no numeric range (clears the grid's tallies) */
    int32_t match;      /* match mode 1-8, else 0 */
    const char* text;   /* the match text (a character variable's pattern), or null */
    double low;         /* the lower bound of a numeric match */
    int32_t hasHigh;    /* an upper bound is given */
    double high;        /* the upper bound */
    int32_t other;      /* the further flag */
    int32_t selector;   /* logical cube, or -1 */
};
int32_t processClassInfo(RGRDStr* state, QovitcpSocket* s, const TwvClassInfoReplay* replay);
/* The GUI's name of an interval: YEAR, DAY, WEEK, TENDAY, MONTH, QUARTER, HALFYEAR, else (or null) UNDEF. */
const char* getIntervalString(const IntervalDesc* interval);

/* The line sink that writes a journal's lines to a socket. */
struct TwvSockSink {
    QOVLineSink base;
    int32_t target;
    QovitcpSocket* socket;
    QOVTranscoder* transcoder; /* kernel text to the session encoding, or null */
};
/* The socket sink's own operations (the log sink has operations of the same names). */
namespace twvsock {
/* A line in pieces of at most 8191 characters; raw bytes in pieces of at most 999. */
QovStatus jnltolog_writeline(QOVLineSink* sink, const QOVChar* text, int64_t len, int32_t level);
QovStatus jnltolog_write(QOVLineSink* sink, const char* bytes, int64_t n);
}  // namespace twvsock

/* Replay journal into a connected socket as counted records: 0, or -1 when the sink cannot be attached. */
int32_t jnltosock(QOVJournal* journal, int32_t target, QovitcpSocket* socket);

/*
** GETQRYOPTIONS (mode 1): ack, the option count (10 from API 400, else 9
** without HIERARCHY), per option its name, the results to ask again, its
** type and value. SETQRYOPTIONS (mode 0): ack, then entries of a name and
** a value, each applied when accepted. A null socket (the replay) reads
** nothing and traces the table for mode 1. 0, or a handler result.
*/
int32_t processQryOptions(RGRDStr* state, QovitcpSocket* s, int32_t mode);

/*
** STATSLIST: ack, 3 row statistics, the session list's built-in entries
** (name, display format) and the default ones' ordinals; outside STRESS
** tasks the list is built again from the cube's selection and analyses.
** USERSTATSLIST (mode 0): its user statistics (name, label, format) and
** defaults. ACTIVATESTATS (1), DEACTIVATESTATS (2): ack, then the numbers
** of the user statistics to switch (none: every distortion measure).
*/
int32_t processStats(RGRDStr* state, QovitcpSocket* s);
int32_t processUserStats(RGRDStr* state, QovitcpSocket* s, int32_t mode);
/*
** OUTVARLIST: ack, the shown output variables' count, the cash-flow
** variables' count, per shown variable its listed name, label, (API above
** 500) the not-only-value flag and type code, then the defaults' GUI
** positions. A null socket traces it when logReplay is set. -1 when the
** GUI's numbering cannot be built.
*/
int32_t processOutVarList(RGRDStr* state, QovitcpSocket* s, int32_t logReplay);
/* COMPVARLIST and BENCHVARLIST: the query's computed (with their by-scenario flags) and benchmark variables. */
int32_t processCompVarList(RGRDStr* state, QovitcpSocket* s);
int32_t processBenchVarList(RGRDStr* state, QovitcpSocket* s);
/* RESTRICTEDSTATS: the restricted statistics in force with their output variables' GUI positions and horizons. */
int32_t processRestrictedStats(RGRDStr* state, QovitcpSocket* s);
/* Forget the session's statistics list (names, labels, formats and map); the next STATSLIST builds it again. */
void TwvGuiDropStatList(RGRDStr* state, GuiConnection* g);
/*
** The session's statistics list as the UI defaults open it: outside STRESS
** tasks from the cube's default statistics when it has any, else every
** statistic the cube's analyses allow. 0, or TWV_GUI_NO_MEMORY (342).
*/
int32_t TwvGuiStatListForDefaults(RGRDStr* state, GuiConnection* g);
/*
** The statistics the GUI is offered: the session list's count, else 4
** outside QUERY tasks, else the full list's (0 without memory); a
** position's name, display format (0: none) and label from the session
** list, else from the full list (null without memory).
*/
int32_t TwvQueryGetNumStats(RGRDStr* state);
const char* TwvQueryGetStatName(RGRDStr* state, int32_t position);
int32_t TwvQueryGetStatFormat(RGRDStr* state, int32_t position);
const char* TwvQueryGetStatLabel(RGRDStr* state, int32_t position);
/* The full list's names (labels) and count: 0, 0x803FC009 without an out argument, 0x803FC002 without memory. */
QovStatus getStatNameList(RGRDStr* state, const char*** names, int32_t* count);
QovStatus getStatLabelList(RGRDStr* state, const char*** labels, int32_t* count);
/* The name of full-list number m (built-in or user statistic). */
const char* twvGuiStatNumberName(RGRDStr* state, int32_t number);
/*
** The values of statistics first .. end - 1 (by full-list number): with a
** session list the entries after the row statistics, built-in ones first;
** without one the block as it stands. A null socket traces them.
*/
int32_t twvGuiSendStatValues(RGRDStr* state, QovitcpSocket* s, int32_t first, int32_t end, const double* values);

/*
** ADDEXPR (tag -26) and VALIDATEEXPR (tag -28): ack, the count, then per
** expression its column name, type and text to the General and the
** General's status to the GUI. ADDEXPR keeps the columns the General
** accepted. A null socket (the replay) sends the built-in expressions.
*/
int32_t processSendExpressions(RGRDStr* state, QovitcpSocket* s, int32_t tag);
/* Drop the GUI's accepted column of that name (same length, case ignored); a null name drops them all. */
void twvGuiDropOwnColumn(RGRDStr* state, const char* name, int32_t length);
