/*
** The bridge to the analytics server ("qovukx"): settings read at init
** (address and token file, both checked before anything is sent), the
** parameter lists as ordered trees, one POST per action with the
** parameters as a JSON document and the bearer token, and the answer's
** result items handed to the caller one by one. Transport is libcurl:
** redirects are not followed, HTTPS certificates and host names are
** checked, and plain HTTP is accepted only to the loopback interface.
*/
#include "qov/ukxbridge.h"

#include <curl/curl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "qov/sup.h"
#include "qov/tables.h"
#include "supstate.h"

namespace {

constexpr int32_t kGroup = 976;
constexpr int32_t kMsgNoSetting = 920;
constexpr int32_t kMsgPlainHttp = 921;
constexpr int32_t kMsgTokenFile = 922;
constexpr int32_t kMsgRefused = 923;
constexpr int32_t kMsgUnreached = 924;
constexpr int32_t kMsgAnswer = 925;
constexpr int32_t kMsgUnread = 926;
constexpr char kUploadAction[] = "table.upload";
constexpr long kTimeoutSeconds = 120;

/* A parameter item: a string, an integer or a nested list, with its name (empty: unnamed). */
struct Item;
struct List {
    UkxParamList pub; /* first */
    std::vector<std::unique_ptr<Item>> items;
    bool owned = false; /* added to another list */
};
struct Item {
    bool named = false;
    std::string name;
    int32_t kind = 0; /* 1 string, 2 integer, 3 list */
    std::string text;
    int64_t number = 0;
    List* list = nullptr;
    ~Item();
};

QovStatus listDestroy(UkxParamList* l);

Item::~Item() {
    if (list != nullptr) listDestroy(&list->pub);
}

List* of(UkxParamList* l) { return reinterpret_cast<List*>(l); }

QovStatus addItem(UkxParamList* l, const char* name, std::unique_ptr<Item> it) {
    if (l == nullptr || it == nullptr) return QOV_S_BADARG;
    it->named = name != nullptr;
    if (name != nullptr) it->name = name;
    of(l)->items.push_back(std::move(it));
    return QOV_OK;
}

QovStatus listAddString(UkxParamList* l, const char* name, const char* text) {
    if (text == nullptr) return QOV_S_BADARG;
    auto it = std::unique_ptr<Item>(new (std::nothrow) Item);
    if (it == nullptr) return QOV_S_NOMEM;
    it->kind = 1;
    it->text = text;
    return addItem(l, name, std::move(it));
}

QovStatus listAddText(UkxParamList* l, const char* name, const char* text, int64_t len) {
    if (len < 0 || (text == nullptr && len > 0) || static_cast<uint64_t>(len) > UINT32_MAX) return QOV_S_BADARG;
    auto it = std::unique_ptr<Item>(new (std::nothrow) Item);
    if (it == nullptr) return QOV_S_NOMEM;
    it->kind = 1;
    if (len > 0) it->text.assign(text, static_cast<size_t>(len));
    return addItem(l, name, std::move(it));
}

QovStatus listAddInt(UkxParamList* l, const char* name, int64_t v) {
    auto it = std::unique_ptr<Item>(new (std::nothrow) Item);
    if (it == nullptr) return QOV_S_NOMEM;
    it->kind = 2;
    it->number = v;
    return addItem(l, name, std::move(it));
}

QovStatus listAddList(UkxParamList* l, const char* name, UkxParamList* nested) {
    if (nested == nullptr || nested == l || of(nested)->owned) return QOV_S_BADARG;
    auto it = std::unique_ptr<Item>(new (std::nothrow) Item);
    if (it == nullptr) return QOV_S_NOMEM;
    it->kind = 3;
    it->list = of(nested);
    of(nested)->owned = true;
    return addItem(l, name, std::move(it));
}

QovStatus listDestroy(UkxParamList* l) {
    if (l == nullptr) return QOV_S_BADARG;
    delete of(l);
    return QOV_OK;
}

UkxParamListOps makeListOps() {
    UkxParamListOps o{};
    o.addString = listAddString;
    o.addInt = listAddInt;
    o.addText = listAddText;
    o.addList = listAddList;
    o.destroy = listDestroy;
    return o;
}
const UkxParamListOps kListOps = makeListOps();

/* The bridge's own state of an instance. */
struct State {
    std::string url;
    std::string token; /* never logged */
    std::string actionSet;
    bool loaded = false;
};
State* stateOf(UkxBridgeInstance* b) { return b != nullptr ? static_cast<State*>(b->state) : nullptr; }

/* Every state of the process: an instance is its caller's and is never released, its state stays ours. */
std::mutex gStatesLock;
/* never destroyed: the states outlive the static destructors, as the instances that hold them do */
std::vector<State*>& gStates = *new std::vector<State*>;

State* newState() {
    auto* s = new (std::nothrow) State;
    if (s == nullptr) return nullptr;
    std::lock_guard<std::mutex> g(gStatesLock);
    gStates.push_back(s);
    return s;
}

void dropState(State* s) {
    if (s == nullptr) return;
    {
        std::lock_guard<std::mutex> g(gStatesLock);
        for (State*& p : gStates)
            if (p == s) {
                p = gStates.back();
                gStates.pop_back();
                break;
            }
    }
    delete s;
}

/* A setting's text (UTF-8, ASCII expected), or false when it is not set or empty. */
bool setting(const wchar_t* name, std::string* out) {
    qovs::Session* s = qovs::current();
    QOVHandle* h = s != nullptr ? s->h : nullptr;
    if (h == nullptr || h->qovNameValueGet == nullptr) return false;
    QOVChar text[2048];
    int64_t bytes = sizeof text;
    if (h->qovNameValueGet(h, name, static_cast<int64_t>(std::wcslen(name)), QOV_NV_TEXT, text, &bytes) != QOV_OK)
        return false;
    out->clear();
    for (int64_t i = 0; i < bytes / static_cast<int64_t>(sizeof(QOVChar)); ++i) {
        if (text[i] < 0x20 || text[i] > 0x7E) return false; /* addresses and paths of this machine: printable ASCII */
        out->push_back(static_cast<char>(text[i]));
    }
    return !out->empty();
}

/* Is the URL's host this machine's loopback interface? */
bool loopback(const std::string& host) {
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    return host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string::npos;
}

/* The address: plain HTTP only to the loopback interface, else HTTPS; logged when refused. */
QovStatus checkUrl(const std::string& url) {
    CURLU* u = curl_url();
    if (u == nullptr) return QOV_S_NOMEM;
    char* scheme = nullptr;
    char* host = nullptr;
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
              curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK;
    if (ok) {
        const std::string sch = scheme;
        ok = sch == "https" || (sch == "http" && loopback(host));
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(u);
    if (!ok) xpmlog(kGroup, kMsgPlainHttp, "%s", "OSENV.TAVREL_UKX_URL");
    return ok ? QOV_OK : UKX_S_SETTING;
}

/* The token: the first line of a regular file of this user that nobody else may read or write. */
QovStatus readToken(const std::string& path, std::string* token) {
    /* opened first and checked on the open file, so the file checked is the file read */
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    const bool ok =
        fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 && st.st_uid == ::geteuid();
    if (!ok) {
        if (fd >= 0) ::close(fd);
        xpmlog(kGroup, kMsgTokenFile, "%s %s", "OSENV.TAVREL_UKX_TOKENFILE", path.c_str());
        return UKX_S_SETTING;
    }
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    token->assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    std::memset(buf, 0, sizeof buf);
    const size_t eol = token->find_first_of("\r\n");
    if (eol != std::string::npos) token->erase(eol);
    while (!token->empty() && token->back() == ' ') token->pop_back();
    return QOV_OK;
}

/* The address and the token of the settings, checked: 0, or a status after its message. */
QovStatus readSettings(State* s) {
    std::string tokenFile;
    if (!setting(L"OSENV.TAVREL_UKX_URL", &s->url)) {
        xpmlog(kGroup, kMsgNoSetting, "%s", "OSENV.TAVREL_UKX_URL");
        return UKX_S_SETTING;
    }
    QovStatus st = checkUrl(s->url);
    if (st == QOV_OK && setting(L"OSENV.TAVREL_UKX_TOKENFILE", &tokenFile)) st = readToken(tokenFile, &s->token);
    return st;
}

QovStatus loadActionSet(UkxBridgeInstance* b, const char* name) {
    State* s = stateOf(b);
    if (s == nullptr || name == nullptr || b->valid != UKX_BRIDGE_VALID) return QOV_S_BADARG;
    s->actionSet = name;
    s->loaded = true;
    return QOV_OK;
}

QovStatus createList(UkxBridgeInstance* b, QOVPool*, int32_t, int32_t, UkxParamList** out) {
    if (out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    if (stateOf(b) == nullptr) return QOV_S_BADARG;
    auto* l = new (std::nothrow) List;
    if (l == nullptr) return QOV_S_NOMEM;
    l->pub.ops = &kListOps;
    *out = &l->pub;
    return QOV_OK;
}

typedef rapidjson::Writer<rapidjson::StringBuffer> Json;

/* A list as an object, or as an array when none of its items is named. */
void writeList(Json& w, const List* l) {
    bool anyNamed = false;
    for (const auto& it : l->items) anyNamed = anyNamed || it->named;
    anyNamed ? w.StartObject() : w.StartArray();
    for (const auto& it : l->items) {
        if (anyNamed) w.Key(it->name.c_str(), static_cast<rapidjson::SizeType>(it->name.size()));
        if (it->kind == 1) w.String(it->text.c_str(), static_cast<rapidjson::SizeType>(it->text.size()));
        else if (it->kind == 2) w.Int64(it->number);
        else writeList(w, it->list);
    }
    anyNamed ? w.EndObject() : w.EndArray();
}

size_t gather(char* p, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

void curlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

/* POST body to the server: 0 and the answer, or a status after its message. */
QovStatus post(const State* s, const char* action, const std::string& body, std::string* answer) {
    curlOnce();
    CURL* c = curl_easy_init();
    if (c == nullptr) return QOV_S_NOMEM;
    const std::string auth = "Authorization: Bearer " + s->token;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:"); /* the body at once, without waiting for 100 Continue */
    if (!s->token.empty()) headers = curl_slist_append(headers, auth.c_str());
    curl_easy_setopt(c, CURLOPT_URL, s->url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, gather);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, answer);
    const CURLcode rc = curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(c);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
        xpmlog(kGroup, kMsgUnreached, "%s %s", action, curl_easy_strerror(rc));
        return UKX_S_UNREACHED;
    }
    if (code != 200) {
        xpmlog(kGroup, kMsgRefused, "%s %ld", action, code);
        return UKX_S_REFUSED;
    }
    return QOV_OK;
}

/* Hands each result item of the answer to the callback: 0, or the first failure. */
QovStatus deliver(const rapidjson::Document& d, const char* action, void* context, UkxResultFn cb) {
    if (!d.IsObject() || !d.HasMember("results") || !d["results"].IsArray()) {
        xpmlog(kGroup, kMsgAnswer, "%s", action);
        return UKX_S_ANSWER;
    }
    for (const rapidjson::Value& r : d["results"].GetArray()) {
        if (!r.IsObject() || !r.HasMember("kind") || !r["kind"].IsInt() || !r.HasMember("name") ||
            !r["name"].IsString() || !r.HasMember("value")) {
            xpmlog(kGroup, kMsgAnswer, "%s", action);
            return UKX_S_ANSWER;
        }
        UkxActionResult item{};
        item.kind = r["kind"].GetInt();
        item.name = r["name"].GetString();
        const rapidjson::Value& v = r["value"];
        if (item.kind == UKX_RESULT_INT) {
            if (!v.IsInt()) {
                xpmlog(kGroup, kMsgAnswer, "%s", action);
                return UKX_S_ANSWER;
            }
            item.value.i = v.GetInt();
        } else {
            item.value.handle = const_cast<rapidjson::Value*>(&v);
        }
        if (cb != nullptr && cb(context, &item) != 0) return QOV_S_FAILED;
    }
    return QOV_OK;
}

int32_t run(UkxBridgeInstance* b, const UkxActionRequest* request, UkxParamList* params, void* context,
            UkxResultFn cb) {
    State* s = stateOf(b);
    if (s == nullptr || b->valid != UKX_BRIDGE_VALID || request == nullptr || request->action == nullptr ||
        params == nullptr)
        return static_cast<int32_t>(QOV_S_BADARG);
    const std::string action = request->action;
    if (!s->loaded || action.rfind(s->actionSet + ".", 0) != 0) return static_cast<int32_t>(UKX_S_NOSET);
    rapidjson::StringBuffer buf;
    Json w(buf);
    w.StartObject();
    w.Key("action");
    w.String(action.c_str(), static_cast<rapidjson::SizeType>(action.size()));
    w.Key("parameters");
    writeList(w, of(params));
    w.EndObject();
    std::string answer;
    QovStatus st = post(s, action.c_str(), std::string(buf.GetString(), buf.GetSize()), &answer);
    if (st != QOV_OK) return static_cast<int32_t>(st);
    rapidjson::Document d;
    d.Parse(answer.data(), answer.size());
    st = deliver(d, action.c_str(), context, cb);
    return st == QOV_OK ? UKX_RUN_DONE : static_cast<int32_t>(st);
}

QovStatus stringResult(UkxBridgeInstance*, QOVPool* pool, void* handle, char** text, int64_t* len) {
    if (pool == nullptr || handle == nullptr || text == nullptr) return QOV_S_BADARG;
    const auto* v = static_cast<const rapidjson::Value*>(handle);
    if (!v->IsString()) return QOV_S_BADARG;
    const size_t n = v->GetStringLength();
    auto* t = static_cast<char*>(pool->alloc(pool, n + 1, QOV_ALLOC_ZERO));
    if (t == nullptr) return QOV_S_NOMEM;
    std::memcpy(t, v->GetString(), n);
    *text = t;
    if (len != nullptr) *len = static_cast<int64_t>(n);
    return QOV_OK;
}

QovStatus tableResult(UkxBridgeInstance*, void* handle, const char* typeName, int32_t) {
    if (handle == nullptr || typeName == nullptr || std::strcmp(typeName, UKX_COLUMN_INFO_TYPE) != 0)
        return QOV_S_BADARG;
    return static_cast<const rapidjson::Value*>(handle)->IsArray() ? QOV_OK : QOV_S_BADARG;
}

/* The instance's registration: a task resource of kind 2 whose value is the instance. */
QovStatus registerInstance(UkxBridgeInstance* b) {
    void* res = nullptr;
    void* value = nullptr;
    QovStatus st = xytngl(nullptr, UKX_BRIDGE_REGNAME, -1, 2, &res, &value);
    if (st == QOV_OK) return wtrsset(res, b);
    if (st != QOVS_S_NONAME) return st;
    if ((st = wtrscrt(nullptr, nullptr, &res)) != QOV_OK) return st;
    if ((st = xytnsl(nullptr, res, UKX_BRIDGE_REGNAME, -1, 2)) != QOV_OK) return st;
    return wtrsset(res, b);
}

}  // namespace

extern "C" QovStatus qovukx_init(UkxBridgeInstance* b, const UkxBridgeInit* init, QovStatus* status) {
    auto done = [status](QovStatus st) {
        if (status != nullptr) *status = st;
        return st;
    };
    if (b == nullptr || init == nullptr || init->actionSet == nullptr) return done(QOV_S_BADARG);
    const void* vector = b->vector;
    if (b->valid == UKX_BRIDGE_VALID) dropState(stateOf(b)); /* set up again: the settings are read anew */
    std::memset(b, 0, sizeof *b);
    b->vector = vector;
    State* s = newState();
    if (s == nullptr) return done(QOV_S_NOMEM);
    QovStatus st = readSettings(s);
    if (st != QOV_OK) {
        dropState(s);
        return done(st);
    }
    b->state = s;
    b->loadActionSet = loadActionSet;
    b->run = run;
    b->stringResult = stringResult;
    b->tableResult = tableResult;
    b->createList = createList;
    b->valid = UKX_BRIDGE_VALID;
    if ((st = registerInstance(b)) != QOV_OK) {
        dropState(stateOf(b));
        b->state = nullptr;
        b->valid = 0;
        return done(st);
    }
    return done(QOV_OK);
}

namespace {

/* A member's rows as CSV text (header line first, missing numbers empty): false after message 926. */
bool memberText(const char* libref, const char* member, std::string* text) {
    qovs::Session* ss = qovs::current();
    const char* tmp = std::getenv("TMPDIR");
    std::string file = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qovukxXXXXXX";
    const int fd = ss != nullptr ? ::mkstemp(file.data()) : -1;
    bool ok = fd >= 0;
    if (ok) {
        ::close(fd);
        ok = qovs::exportTable(ss, std::string(libref) + "." + member, file, "") == QOV_OK;
    }
    if (ok) {
        const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ok = in >= 0;
        char buf[65536];
        for (ssize_t n = 0; ok && (n = ::read(in, buf, sizeof buf)) != 0;) {
            if (n < 0) ok = false;
            else text->append(buf, static_cast<size_t>(n));
        }
        if (in >= 0) ::close(in);
    }
    if (fd >= 0) ::unlink(file.c_str());
    if (!ok) xpmlog(kGroup, kMsgUnread, "%s %s", libref, member);
    return ok;
}

}  // namespace

extern "C" int32_t qovukx_upload(const char* libref, const char* member) {
    if (libref == nullptr || member == nullptr) return XO_S_BADARG;
    State s;
    QovStatus st = readSettings(&s);
    std::string csv;
    if (st == QOV_OK && !memberText(libref, member, &csv)) st = XO_S_UPLOAD;
    if (st != QOV_OK) return static_cast<XoStatus>(st);
    rapidjson::StringBuffer buf;
    Json w(buf);
    w.StartObject();
    w.Key("action");
    w.String(kUploadAction);
    w.Key("parameters");
    w.StartObject();
    /* the server knows the library by its UKXLIB= name, as the export's references do */
    char ref[8];
    std::memset(ref, ' ', sizeof ref);
    std::memcpy(ref, libref, strnlen(libref, sizeof ref));
    char item[2 + XO_SERVERLIB_MAX];
    int16_t n = 0;
    if (xhlsrv2(ref, item) == XO_OK) std::memcpy(&n, item, 2);
    w.Key("ukxlib");
    if (n > 0 && n <= XO_SERVERLIB_MAX) w.String(item + 2, static_cast<rapidjson::SizeType>(n));
    else w.String(libref);
    w.Key("name");
    w.String(member);
    w.Key("replace");
    w.Int(1);
    w.Key("rows");
    w.String(csv.c_str(), static_cast<rapidjson::SizeType>(csv.size()));
    w.EndObject();
    w.EndObject();
    std::string answer;
    st = post(&s, kUploadAction, std::string(buf.GetString(), buf.GetSize()), &answer);
    return static_cast<XoStatus>(st);
}
