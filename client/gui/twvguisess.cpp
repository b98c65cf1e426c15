/*
** The interactive session: the record, the opening handshake (listening
** socket, hello to the web server, the GUI connecting back with the
** session's check value), progress texts and error codes while the run is
** set up, the GUI's density settings, shutdown and clean-up.
*/
#include <cstring>
#include <cwchar>

#include "client/front/morvane.h"
#include "qovext.h"
#include "client/front/twvparse.h"
#include "twvgui.h"
#include "twvguiconn.h"

namespace {

// Runs the client's end of a GUI session from record to clean-up. TwvSetWebHostPort makes the
// GuiConnection kept in state->gui; opening then listens, tells the web server the port and a
// check value, and waits for a GUI to connect and echo that value. Until the state reaches
// TWV_GUI_SERVING, progress texts go straight to the GUI while only the latest error code is kept,
// for the end notice. A checkValue of -1 marks a refused GUI throughout.
constexpr int32_t kSocketParams[4] = {2, 1, 6, 1};
constexpr int32_t kBacklog = 64;

/* A wide setting of at most 512 bytes into text[129]: its length in characters, -1 when absent. */
int64_t setting(const QOVChar* name, QOVChar* text) {
    QOVHandle* h = Exported_QOVHandle;
    // In and out: the room offered, then the bytes found. Offering 128 characters leaves text[128]
    // free for the terminator set below.
    int64_t bytes = 128 * static_cast<int64_t>(sizeof(QOVChar));
    if (h == nullptr || h->qovNameValueGet == nullptr ||
        h->qovNameValueGet(h, name, static_cast<int64_t>(std::wcslen(name)), QOV_NV_TEXT, text, &bytes) != QOV_OK)
        return -1;
    const int64_t n = bytes / static_cast<int64_t>(sizeof(QOVChar));
    text[n] = 0;
    return n;
}

/* The session's check value: four random bytes, never -1 (the refused mark). */
int32_t drawCheckValue() {
    QOVHandle* h = Exported_QOVHandle;
    int32_t v = -1;
    while (v == -1) {
        // Without random bytes the clock is scrambled instead, or 1 is used when there is no
        // clock; the loop draws again if the result happens to be -1.
        if (h == nullptr || h->qovRandomBytes == nullptr || h->qovRandomBytes(h, &v, sizeof v) != QOV_OK) {
            v = static_cast<int32_t>(h != nullptr && h->qovClockMs != nullptr ? h->qovClockMs(h) * 2654435761u : 1);
        }
    }
    return v;
}

/* a == b without an early exit. */
bool sameValue(int32_t a, int32_t b) {
    volatile uint32_t d = static_cast<uint32_t>(a) ^ static_cast<uint32_t>(b);
    return d == 0;
}

/* The wait of one attempt: the setting "OSENV.TAVREL_GUIWAIT_MS" when given (tests), else 2000 ms. */
int32_t waitMs() {
    QOVChar text[129];
    const int64_t n = setting(L"OSENV.TAVREL_GUIWAIT_MS", text);
    int32_t ms = 0;
    // Reads leading digits only: "250ms" gives 250, "abc" gives 0 and so the default. The bound on
    // ms stops the loop before the int32 can overflow; 999999 is the largest result.
    for (int64_t i = 0; i < n && text[i] >= '0' && text[i] <= '9' && ms < 100000; ++i) ms = ms * 10 + (text[i] - '0');
    return n > 0 && ms > 0 ? ms : TWV_GUI_WAIT_MS;
}

/* Say hello to the web server at host:port: 5682, the listening port, the check value. */
void sendHello(GuiConnection* g, const QOVChar* host, int64_t hostLen, uint16_t port) {
    QovStatus st = QOV_OK;
    QovitcpSocket* web = g->tcp->createSocket(g->tcp, kSocketParams, "webserver", &st);
    if (web == nullptr) return;
    if (web->connect(web, host, hostLen, port) == QOV_OK) {
        // Stored before it is sent, because awaitGui compares the echo with this field. Failures
        // here are not reported; the caller goes on to wait either way.
        g->checkValue = drawCheckValue();
        const int32_t fields[3] = {TWV_GUI_HELLO_TAG, static_cast<int32_t>(g->listenPort), g->checkValue};
        for (int32_t f : fields) twvGuiPutI32(web, f);
        twvGuiFlush(web);
    }
    web->destroy(web);
}

/* Wait for the GUI in at most 31 attempts; the first connection that sends its echo ends the wait. */
void awaitGui(GuiConnection* g) {
    const int32_t ms = waitMs();
    for (int32_t attempt = 1; attempt <= TWV_GUI_WAITS; ++attempt) {
        // Reset for each attempt, since wait() writes its count through this pointer. A count of 0
        // uses up one attempt, so at 2000 ms a GUI that never comes costs about 62 seconds.
        int32_t ready = 1;
        if (g->selector->wait(g->selector, &ready, ms) != QOV_OK) {
            xpmlog(TWV_MSG_GROUP, 405, nullptr);
            return;
        }
        if (ready <= 0) continue;
        QovitcpSocket* c = g->listener->accept(g->listener);
        if (c == nullptr) continue;
        // Only a connection whose echo could not be read can still be here; the new one takes its
        // place.
        if (g->gui != nullptr) g->gui->destroy(g->gui);
        g->gui = c;
        int32_t echo = 0;
        int64_t n = 4;
        if (safeRead(c, &echo, &n, nullptr) != 0) {
            // The mark stays for the rest of the wait: a later connection is still accepted and
            // read, but the test below refuses it whatever it echoes.
            g->checkValue = -1;
            continue;
        }
        if (g->checkValue == -1 || !sameValue(echo, g->checkValue)) g->checkValue = -1;
        return;
    }
}

}  // namespace

void TwvSetWebHostPort(RGRDStr* state, int32_t apiVersion, const char* webHost, int32_t port) {
    if (state == nullptr || state->procPool == nullptr) return;
    /* a session set up again gives back the sockets of the one before */
    TwvCleanupGuiConnection(state);
    auto* g =
        static_cast<GuiConnection*>(state->procPool->alloc(state->procPool, sizeof(GuiConnection), QOV_ALLOC_ZERO));
    // The lines below use g unchecked, so they count on this call not returning.
    if (g == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    g->apiVersion = apiVersion;
    // Only the pointer is kept, so the caller's string must live until the session has been
    // opened.
    g->webHost = webHost;
    g->webPort = static_cast<uint16_t>(port);
    g->rowLimit = 500;
    g->detailLimit = 500;
    state->gui = g;
}

void TwvInitForGuiRequests(RGRDStr* state) { TwvInitForGuiRequestsMode(state, 0); }

void TwvInitForGuiRequestsMode(RGRDStr* state, int32_t mode) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr) return;
    // Set before anything can fail, so that TwvShutDownGui does not open the session a second
    // time.
    g->state = TWV_GUI_OPENED;
    QOVHandle* h = Exported_QOVHandle;
    if (g->tcp == nullptr && h != nullptr)
        g->tcp = reinterpret_cast<QovitcpExt*>(h->qovExtensionLoad(h, L"qovitcp", 7, nullptr, nullptr));
    if (g->tcp == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    static const char kZero[24] = {};
    g->selector = g->tcp->createSelector(g->tcp, kZero, "skselect");
    if (g->selector == nullptr) {
        xpmlog(TWV_MSG_GROUP, 452, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    QovStatus st = QOV_OK;
    g->listener = g->tcp->createSocket(g->tcp, kSocketParams, "skserver", &st);
    // From here each step runs only if the ones before it worked. A failure skips the hello and
    // the wait, and the run goes on without a GUI.
    bool listening =
        g->listener != nullptr && g->selector->add(g->selector, g->listener, QOVITCP_EVENTS_ACCEPT) == QOV_OK;
    QOVChar iface[129];
    const int64_t ifaceLen = setting(L"OSENV.TAVREL_GUILISTEN", iface);
    listening = listening &&
                g->listener->listen(g->listener, ifaceLen > 0 ? iface : nullptr, ifaceLen, g->listenPort) == QOV_OK;
    uint16_t bound = 0;
    listening = listening && g->listener->localPort(g->listener, &bound) == QOV_OK;
    if (listening) {
        // The port really bound replaces the one asked for, because the hello must carry a port
        // the GUI can reach.
        g->listenPort = bound;
        // Must come before the hello: the GUI may connect as soon as the web server has the port.
        listening = g->listener->setup(g->listener, kBacklog) == QOV_OK;
    }
    if (listening) {
        QOVChar host[129];
        int64_t hostLen = setting(L"OSENV.WEBSERVERHOST", host);
        // The setting wins, then the host given to TwvSetWebHostPort, cut at 128 characters, then
        // localhost. Going through unsigned char keeps a byte such as 0xE9 at 233 instead of a
        // negative value.
        if (hostLen <= 0 && g->webHost != nullptr && g->webHost[0] != '\0') {
            hostLen = 0;
            for (const char* p = g->webHost; *p != '\0' && hostLen < 128; ++p)
                host[hostLen++] = static_cast<QOVChar>(static_cast<unsigned char>(*p));
            host[hostLen] = 0;
        }
        if (hostLen <= 0) {
            std::wcscpy(host, L"localhost");
            hostLen = 9;
        }
        QOVChar portText[129];
        const int64_t portLen = setting(L"OSENV.WEBSERVERPORT", portText);
        // A setting that is present but empty or without digits, such as "PORT", parses to 0 and
        // ends the run below; webPort is used only when the setting is absent.
        uint16_t port = portLen >= 0 ? twvGuiParsePort(portText, portLen) : g->webPort;
        if (port == 0) {
            xpmlog(TWV_MSG_GROUP, 453, nullptr);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        sendHello(g, host, hostLen, port);
    }
    if (state->debugFlag != 0 && mode == 0) xpmlog(TWV_MSG_GROUP, 524, "%d", static_cast<int32_t>(g->listenPort));
    if (listening) awaitGui(g);
    static const char kOpenError[] = "open.error";
    // The default reason for the end notice until a later code replaces it. It has to follow
    // awaitGui, as a code is dropped while no GUI is connected.
    TwvRegisterGuiErrorCode(state, kOpenError, static_cast<int32_t>(sizeof kOpenError - 1));
    /* a refused GUI hears the session-end notice now and is closed: it sees none of the run's progress */
    if (g->gui != nullptr && g->checkValue == -1) ProcessGuiRequests(state, 1);
}

void TwvSendGuiMessage(RGRDStr* state, const char* text, int32_t length) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr || g->gui == nullptr || g->state >= TWV_GUI_SERVING) return;
    if (length < 0 || text == nullptr) length = 0;
    // On the wire this is int32 1 and a counted text; an empty step sends a count of 0. A failed
    // write drops the message quietly.
    if (twvGuiPutI32(g->gui, 1) != 0 || twvGuiPutText(g->gui, text, length) != 0) return;
    /* the GUI sees the step now, not after the next long wait */
    twvGuiFlush(g->gui);
}

QovStatus TwvRegisterGuiErrorCode(RGRDStr* state, const char* code, int32_t len) {
    GuiConnection* g = twvGui(state);
    // QOV_OK here means there was nothing to keep the code for, not that it was stored.
    if (g == nullptr || g->gui == nullptr || g->state >= TWV_GUI_SERVING || code == nullptr || len < 0) return QOV_OK;
    if (len > INT16_MAX) len = INT16_MAX;
    if (len > g->errorCap || g->errorText == nullptr) {
        void* grown = g->errorText == nullptr
                          ? state->procPool->alloc(state->procPool, static_cast<uint64_t>(len) + 1, QOV_ALLOC_ZERO)
                          : state->procPool->realloc(state->procPool, g->errorText, static_cast<uint64_t>(len) + 1,
                                                     QOV_ALLOC_ZERO);
        if (grown == nullptr) return QOV_S_NOMEM;
        g->errorText = static_cast<char*>(grown);
        g->errorCap = len;
    }
    std::memcpy(g->errorText, code, static_cast<size_t>(len));
    // Clears the tail of a longer earlier code and the terminator: after a code of 23 characters,
    // one of 18 clears 6 bytes. errorCap leaves out the extra byte allocated for the terminator.
    std::memset(g->errorText + len, 0, static_cast<size_t>(g->errorCap - len) + 1);
    g->errorLength = len;
    return QOV_OK;
}

void TwvShutDownGui(RGRDStr* state) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr) return;
    // A session never opened is opened now so that a GUI can still hear how the run ended, which
    // may take the full wait. Mode 1 leaves out the debug note of the port.
    if (g->state == TWV_GUI_CLOSED) TwvInitForGuiRequestsMode(state, 1);
    ProcessGuiRequests(state, 1);
}

void TwvCleanupGuiConnection(RGRDStr* state) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr) return;
    // The selector goes before the sockets registered with it, and the extension that created them
    // all is released last.
    if (g->selector != nullptr) g->selector->destroy(g->selector);
    if (g->gui != nullptr) g->gui->destroy(g->gui);
    if (g->listener != nullptr) g->listener->destroy(g->listener);
    if (g->tcp != nullptr) g->tcp->base.release(&g->tcp->base);
    g->selector = nullptr;
    g->gui = nullptr;
    g->listener = nullptr;
    g->tcp = nullptr;
    state->gui = nullptr;
}

void TwvSetUIDensityOptions(RGRDStr* state) {
    GuiConnection* g = twvGui(state);
    TwvQuerySession& q = state->querySession;
    if (g != nullptr) {
        // Copied before the defaults below are set, so the record holds the values as they stood
        // on entry.
        g->densityBandwidth = q.density.value0;
        g->densityPoints = q.density.word8;
        g->densityKernel = q.density.word12;
        g->densityMode = q.density.word16;
    }
    // An alpha of exactly 0 counts as not set and replaces the point count, kernel and bandwidth
    // too, even if those were given; word16 is left alone.
    if (q.alpha == 0.0) {
        q.alpha = 0.05;
        q.pctldef = 1;
        q.density.word8 = 32;
        q.density.word12 = 0;
        q.density.value0 = 0.5;
    }
}
