#include "mailservice/mailin/MailClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <sstream>

#include "mailservice/core/CurlTransportOptions.h"
#include "mailservice/mailin/GMimeSupport.h"
#include "mailservice/mailin/ImapConnection.h"
#include "mailservice/mailin/MailInException.h"
#include "mailservice/mailin/ProtocolLog.h"
#include "mailservice/mailin/TextUtil.h"

namespace vexa::MailIn {

std::string ProtocolName(int protocol) {
    switch (protocol) {
        case ProtocolPOP3:
            return "POP3";
        case ProtocolIMAP4:
            return "IMAP4";
        case ProtocolEWS:
            return "EWS";
        case ProtocolWebDAV:
            return "WebDAV";
        case ProtocolMsGraph:
            return "MsGraph";
        default:
            return "protocol " + std::to_string(protocol);
    }
}

IMailInfo TMailInfoCollection::Item(int index) const {
    if (index < 0 || index >= Count()) throw EMailInException("Mail info index out of range");
    return items_[static_cast<std::size_t>(index)];
}

namespace {

void ensureCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::size_t end = eol == std::string_view::npos ? text.size() : eol;
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (eol == std::string_view::npos) break;
        pos = eol + 1;
    }
    return out;
}

bool parseUnsigned(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// Day number (days since 1899-12-30) of a calendar date.
long dayNumber(int year, int month, int day) {
    GDateTime* dt = g_date_time_new_utc(year, month, day, 0, 0, 0);
    if (!dt) return 0;
    const gint64 unixTime_ = g_date_time_to_unix(dt);
    g_date_time_unref(dt);
    return static_cast<long>(std::floor(static_cast<double>(unixTime_) / 86400.0)) + 25569;
}

// The day written in a Date header (its own time zone, as IMAP's SENTSINCE takes it).
bool writtenDay(const std::string& dateHeader, long& day, double& unixTime) {
    if (dateHeader.empty()) return false;
    GDateTime* dt = g_mime_utils_header_decode_date(dateHeader.c_str());
    if (!dt) return false;
    day = dayNumber(g_date_time_get_year(dt), g_date_time_get_month(dt), g_date_time_get_day_of_month(dt));
    unixTime = static_cast<double>(g_date_time_to_unix(dt));
    g_date_time_unref(dt);
    return true;
}

// The day of a date bound (days since 1899-12-30); 0 (no bound) for none, NaN or a day
// before 01.01.1900, and at most 31.12.9999.
long boundDay(double dateTime) {
    if (!(dateTime >= 2)) return 0;
    return static_cast<long>(std::floor(std::min(dateTime, 2958465.0)));
}

std::string imapDate(long day) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const gint64 unixTime_ = static_cast<gint64>(day - 25569) * 86400;
    GDateTime* dt = g_date_time_new_from_unix_utc(unixTime_);
    std::string out = std::to_string(g_date_time_get_day_of_month(dt)) + "-" +
                      months[g_date_time_get_month(dt) - 1] + "-" + std::to_string(g_date_time_get_year(dt));
    g_date_time_unref(dt);
    return out;
}

std::string imapQuote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\r' || c == '\n') continue;
        out += c;
    }
    return out + "\"";
}

std::string uidSet(const std::vector<std::uint32_t>& uids) {
    std::string out;
    for (std::size_t i = 0; i < uids.size();) {
        std::size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
        if (!out.empty()) out += ',';
        out += std::to_string(uids[i]);
        if (j > i) out += ":" + std::to_string(uids[j]);
        i = j + 1;
    }
    return out;
}

// Seconds since the epoch of an IMAP INTERNALDATE ("11-Dec-2026 10:00:00 +0100").
double parseInternalDate(std::string_view text) {
    static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    int d = 0, y = 0, hh = 0, mm = 0, ss = 0, tz = 0;
    char mon[4] = {};
    char sign = '+';
    std::string s(Trim(text));
    if (std::sscanf(s.c_str(), "%d-%3s-%d %d:%d:%d %c%d", &d, mon, &y, &hh, &mm, &ss, &sign, &tz) < 6)
        return 0;
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (AsciiLower(mon) == months[i]) month = i + 1;
    if (month == 0) return 0;
    const double offset = ((tz / 100) * 3600 + (tz % 100) * 60) * (sign == '-' ? -1 : 1);
    return (static_cast<double>(dayNumber(y, month, d)) - 25569) * 86400 + hh * 3600 + mm * 60 + ss - offset;
}

// The UID of a FETCH response ("* 5 FETCH (UID 7 BODY[] {4096})"); false when it names none.
bool fetchUid(std::string_view text, std::uint32_t& uid) {
    for (std::size_t at = text.find("UID "); at != std::string_view::npos; at = text.find("UID ", at + 1)) {
        if (at == 0 || (text[at - 1] != '(' && text[at - 1] != ' ')) continue;
        std::size_t end = at + 4;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        std::uint64_t value = 0;
        if (!parseUnsigned(text.substr(at + 4, end - at - 4), value) || value > 0xFFFFFFFFu) return false;
        uid = static_cast<std::uint32_t>(value);
        return true;
    }
    return false;
}

// UIDs per FETCH command: large enough that round trips vanish beside parsing, small
// enough that a command line stays short whatever the gaps between the UIDs.
constexpr std::size_t kFetchBatch = 500;
constexpr std::size_t kListBatch = 1000;

}  // namespace

struct TMailClient::Impl {
    explicit Impl(TMailClient& o) : owner(o) {}
    ~Impl() { closeHandle(); }

    TMailClient& owner;
    CURL* curl = nullptr;
    TMailServer server;
    std::string base;
    bool imap = false;
    ProtocolLog log;
    IGetMailInfosParamType params;
    std::string body;
    std::string lastResponse;
    std::exception_ptr pending;
    bool cancelled = false;
    bool greeted = false;
    bool deletedAny = false;
    std::chrono::steady_clock::time_point lastIdle{};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string loginOptions;
    // IMAP: libcurl connects and logs in, the commands after that are ours.
    std::unique_ptr<ImapConnection> imapConn;
    bool selected = false;
    bool loggedOut = false;
    bool quiet = false;  // the handle's own clean-up after our LOGOUT is no part of the conversation

    // An event raised from inside libcurl: no exception may cross libcurl, so it is kept
    // and the transfer aborted.
    void fireInside(const TMailClientEvent& event) {
        if (!event || pending) return;
        bool cancel = false;
        try {
            event(owner, cancel);
        } catch (...) {
            pending = std::current_exception();
            cancel = true;
        }
        if (cancel) cancelled = true;
    }

    void fireOutside(const TMailClientEvent& event) {
        if (!event) return;
        bool cancel = false;
        event(owner, cancel);
        if (cancel) throw EMailInException("The operation was cancelled");
    }

    static int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (self->quiet) return 0;
        std::string_view text(data, size);
        switch (type) {
            case CURLINFO_HEADER_OUT:
                for (auto line : splitLines(text)) {
                    if (line.empty()) continue;
                    self->log.clientLine(line);
                    self->fireInside(self->owner.OnSendCommand);
                    if (EqualsNoCase(line, "STLS") ||
                        (line.find(' ') != std::string_view::npos &&
                         EqualsNoCase(line.substr(line.find(' ') + 1), "STARTTLS")))
                        self->fireInside(self->owner.OnSecuring);
                }
                break;
            case CURLINFO_HEADER_IN:
                for (auto line : splitLines(text)) {
                    if (line.empty()) continue;
                    self->log.serverLine(line);
                    self->lastResponse = std::string(line);
                    if (!self->greeted) {
                        self->greeted = true;
                        self->fireInside(self->owner.OnConnected);
                    }
                    self->fireInside(self->owner.OnReceiveResponse);
                }
                break;
            case CURLINFO_TEXT:
                if (text.find("SSL connection using") != std::string_view::npos) {
                    self->log.note(text);
                    self->fireInside(self->owner.OnSecuring);
                }
                break;
            case CURLINFO_DATA_IN:
                self->fireInside(self->owner.OnReceivingDataStream);
                break;
            case CURLINFO_DATA_OUT:
                self->fireInside(self->owner.OnSendingDataStream);
                break;
            default:
                break;
        }
        return 0;
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (self->cancelled || self->pending) return 0;
        self->body.append(data, size * count);
        return size * count;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Impl*>(user);
        const auto now = std::chrono::steady_clock::now();
        if (now - self->lastIdle >= std::chrono::milliseconds(100)) {
            self->lastIdle = now;
            self->fireInside(self->owner.OnIdle);
        }
        return (self->cancelled || self->pending) ? 1 : 0;
    }

    void closeHandle() {
        if (imapConn) {
            // Logged out, or left in an unknown state: nothing more may be said on it, and the
            // handle's clean-up must not wait for an answer.
            if (loggedOut || !imapConn->usable()) {
                quiet = true;
                imapConn->shutdown();
            }
            imapConn.reset();
        }
        selected = false;
        if (curl) {
            CURL* handle = curl;
            curl = nullptr;
            // Sends QUIT / LOGOUT on the open connection; the debug callback still logs it.
            curl_easy_cleanup(handle);
        }
        quiet = false;
    }

    // Connects and logs in through libcurl's connect-only mode, then takes the connection over.
    void connectImap() {
        curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
        perform(base + "/");
        ImapConnection::Hooks hooks;
        hooks.sent = [this] { fireOutside(owner.OnSendCommand); };
        hooks.received = [this] { fireOutside(owner.OnReceiveResponse); };
        hooks.data = [this] { fireOutside(owner.OnReceivingDataStream); };
        hooks.idle = [this] { fireOutside(owner.OnIdle); };
        imapConn = std::make_unique<ImapConnection>(curl, log, std::move(hooks), owner.Timeout);
        loggedOut = false;
    }

    ImapConnection& imapSession() {
        if (!curl || !imapConn) throw EMailInException("Not connected");
        return *imapConn;
    }

    void ensureSelected() {
        if (selected) return;
        imapSession().Run("SELECT INBOX");
        selected = true;
    }

    std::string perform(const std::string& url, const std::string& custom = {}, bool noBody = false) {
        if (!curl) throw EMailInException("Not connected");
        body.clear();
        cancelled = false;
        pending = nullptr;
        errorBuffer[0] = 0;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, custom.empty() ? nullptr : custom.c_str());
        curl_easy_setopt(curl, CURLOPT_NOBODY, noBody ? 1L : 0L);
        const CURLcode rc = curl_easy_perform(curl);
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
        if (pending) {
            auto e = pending;
            pending = nullptr;
            std::rethrow_exception(e);
        }
        if (cancelled) throw EMailInException("The operation was cancelled");
        if (rc != CURLE_OK) {
            std::string message =
                ProtocolName(server.Protocol) + " error: " +
                (errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc)));
            if (!lastResponse.empty()) message += " (last response: " + lastResponse + ")";
            throw EMailInException(message);
        }
        return std::move(body);
    }

    void setup() {
        curl = curl_easy_init();
        if (!curl) throw EMailInException("Cannot create a mail session");
        const bool tls = server.SSLConnection && server.SSLType != SSLNone;
        bool implicitTls = false;
        long useSsl = CURLUSESSL_NONE;
        const int tlsPort = imap ? 993 : 995;
        if (tls) {
            if (server.SSLType == SSLDirect)
                implicitTls = true;
            else if (server.SSLType == SSLStartTLS)
                useSsl = CURLUSESSL_ALL;
            else if (server.Port <= 0 || server.Port == tlsPort)
                implicitTls = true;
            else
                useSsl = CURLUSESSL_TRY;
        }
        const int port = server.Port > 0 ? server.Port : (implicitTls ? tlsPort : (imap ? 143 : 110));
        std::string host = std::string(Trim(server.Server));
        if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
        base = std::string(imap ? "imap" : "pop3") + (implicitTls ? "s" : "") + "://" + host + ":" +
               std::to_string(port);

        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &Impl::onDebug);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        SetMailTransportOptions(curl, owner.Timeout);
        curl_easy_setopt(curl, CURLOPT_USE_SSL, useSsl);
        curl_easy_setopt(curl, CURLOPT_USERNAME, server.User.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, server.Password.c_str());
        switch (server.AuthType) {
            case AuthCRAM5:
                loginOptions = "AUTH=CRAM-MD5";
                break;
            case AuthNTLM:
                loginOptions = "AUTH=NTLM";
                break;
            case AuthXOAUTH2:
                loginOptions = "AUTH=XOAUTH2";
                curl_easy_setopt(curl, CURLOPT_XOAUTH2_BEARER, server.Password.c_str());
                break;
            default:
                loginOptions = "AUTH=*";
                break;
        }
        curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, loginOptions.c_str());

        if (!server.SocksProxyServer.empty() && server.SocksProxyPort > 0) {
            const char* scheme = server.ProxyProtocol == ProxySocks5 ? "socks5h"
                                 : server.ProxyProtocol == ProxyHttp ? "http"
                                                                     : "socks4a";
            const std::string proxy = std::string(scheme) + "://" +
                                      std::string(Trim(server.SocksProxyServer)) + ":" +
                                      std::to_string(server.SocksProxyPort);
            curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
            if (server.ProxyProtocol == ProxyHttp) curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, server.SocksProxyUser.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, server.SocksProxyPassword.c_str());
        } else {
            // No proxy from the environment either: the account's settings decide.
            curl_easy_setopt(curl, CURLOPT_PROXY, "");
        }
    }

    IMailInfoCollection listPop3() {
        auto result = std::make_shared<TMailInfoCollection>();
        const std::string uidls = perform(base + "/", "UIDL");
        const std::string sizes = perform(base + "/");
        std::map<std::uint64_t, std::int64_t> sizeOf;
        for (auto line : splitLines(sizes)) {
            auto sp = line.find(' ');
            std::uint64_t n = 0, s = 0;
            if (sp != std::string_view::npos && parseUnsigned(line.substr(0, sp), n) &&
                parseUnsigned(Trim(line.substr(sp + 1)), s))
                sizeOf[n] = static_cast<std::int64_t>(s);
        }
        for (auto line : splitLines(uidls)) {
            auto sp = line.find(' ');
            std::uint64_t n = 0;
            if (sp == std::string_view::npos || !parseUnsigned(line.substr(0, sp), n)) continue;
            auto info = std::make_shared<TMailInfo>();
            info->Index = static_cast<std::uint32_t>(n);
            info->UIDL = std::string(Trim(line.substr(sp + 1)));
            info->Size = sizeOf.count(n) ? sizeOf[n] : 0;
            result->Add(info);
        }
        return filterPop3(result);
    }

    bool textFilters() const {
        return !params.SenderContains.empty() || !params.ToOrCcContains.empty() ||
               !params.SubjectContains.empty() || !params.BodyContains.empty() ||
               !params.HeaderContains.empty();
    }

    static bool headerMatches(const IHeaderCollection& headers, const std::string& filter) {
        auto colon = filter.find(':');
        if (colon == std::string::npos) return headers.Contains(Trim(filter));
        const std::string name(Trim(std::string_view(filter).substr(0, colon)));
        const std::string value(Trim(std::string_view(filter).substr(colon + 1)));
        for (int i = 0; i < headers.Count(); ++i)
            if (EqualsNoCase(headers.Name(i), name) && ContainsNoCase(headers.Value(i), value)) return true;
        return false;
    }

    // POP3 has no server-side search: the headers (and, for a body filter, the message) of
    // each message are read and judged here, as IMAP's SEARCH would.
    IMailInfoCollection filterPop3(IMailInfoCollection all) {
        const int options = params.GetMailInfosOptions;
        const bool dateRange = (options & GetMailInfos_DateRange) != 0;
        const bool order = (options & GetMailInfos_OrderByDateTime) != 0;
        if (!dateRange && !order && !textFilters()) return all;
        const long since = boundDay(params.DateRangeSINCE);
        const long before = boundDay(params.DateRangeBEFORE);
        std::vector<std::pair<double, IMailInfo>> kept;
        for (const auto& info : all->items()) {
            TMail head;
            head.Load(perform(base + "/", "TOP " + std::to_string(info->Index) + " 0"));
            const IHeaderCollection& h = *head.Headers();
            long day = 0;
            double when = 0;
            const bool dated = writtenDay(h.GetValueOfKey("Date"), day, when);
            if (dateRange && dated) {
                if (since && day < since) continue;
                if (before && day >= before) continue;
            }
            if (!params.SenderContains.empty() &&
                !ContainsNoCase(h.GetValueOfKey("From"), params.SenderContains))
                continue;
            if (!params.ToOrCcContains.empty() &&
                !ContainsNoCase(h.GetValueOfKey("To"), params.ToOrCcContains) &&
                !ContainsNoCase(h.GetValueOfKey("Cc"), params.ToOrCcContains))
                continue;
            if (!params.SubjectContains.empty() && !ContainsNoCase(head.Subject(), params.SubjectContains))
                continue;
            if (!params.HeaderContains.empty() && !headerMatches(h, params.HeaderContains)) continue;
            if (!params.BodyContains.empty()) {
                TMail full;
                full.Load(perform(base + "/" + std::to_string(info->Index)));
                if (!ContainsNoCase(full.TextBody(), params.BodyContains) &&
                    !ContainsNoCase(full.HtmlBody(), params.BodyContains))
                    continue;
            }
            kept.emplace_back(when, info);
        }
        if (order)
            std::stable_sort(kept.begin(), kept.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        auto result = std::make_shared<TMailInfoCollection>();
        for (auto& k : kept) result->Add(k.second);
        return result;
    }

    std::string imapCriteria() const {
        const int options = params.GetMailInfosOptions;
        std::string c;
        auto add = [&](const std::string& part) { c += (c.empty() ? "" : " ") + part; };
        if (options & GetMailInfos_NewOnly) add("UNSEEN");
        if (options & GetMailInfos_ReadOnly) add("SEEN");
        if (options & GetMailInfos_DateRange) {
            if (const long since = boundDay(params.DateRangeSINCE)) add("SENTSINCE " + imapDate(since));
            if (const long before = boundDay(params.DateRangeBEFORE)) add("SENTBEFORE " + imapDate(before));
        }
        if (!params.SenderContains.empty()) add("FROM " + imapQuote(params.SenderContains));
        if (!params.ToOrCcContains.empty())
            add("OR TO " + imapQuote(params.ToOrCcContains) + " CC " + imapQuote(params.ToOrCcContains));
        if (!params.SubjectContains.empty()) add("SUBJECT " + imapQuote(params.SubjectContains));
        if (!params.BodyContains.empty()) add("BODY " + imapQuote(params.BodyContains));
        if (!params.HeaderContains.empty()) {
            auto colon = params.HeaderContains.find(':');
            std::string_view f(params.HeaderContains);
            if (colon == std::string::npos)
                add("HEADER " + imapQuote(Trim(f)) + " \"\"");
            else
                add("HEADER " + imapQuote(Trim(f.substr(0, colon))) + " " +
                    imapQuote(Trim(f.substr(colon + 1))));
        }
        return c.empty() ? "ALL" : c;
    }

    static void parseFetch(const std::string& fetched,
                           std::map<std::uint32_t, std::pair<std::int64_t, double>>& facts) {
        for (auto line : splitLines(fetched)) {
            auto numberAfter = [&](std::string_view key, std::uint64_t& v) {
                auto p = line.find(key);
                if (p == std::string_view::npos) return false;
                p += key.size();
                auto e = line.find_first_of(" )", p);
                return parseUnsigned(
                    line.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p), v);
            };
            std::uint64_t uid = 0, size = 0;
            if (!numberAfter("UID ", uid)) continue;
            numberAfter("RFC822.SIZE ", size);
            double date = 0;
            if (auto p = line.find("INTERNALDATE \""); p != std::string_view::npos) {
                p += 14;
                auto e = line.find('"', p);
                if (e != std::string_view::npos) date = parseInternalDate(line.substr(p, e - p));
            }
            facts[static_cast<std::uint32_t>(uid)] = {static_cast<std::int64_t>(size), date};
        }
    }

    IMailInfoCollection listImap() {
        auto result = std::make_shared<TMailInfoCollection>();
        ImapConnection& imap = imapSession();
        imap.Run("SELECT INBOX");
        selected = true;
        const std::string criteria = imapCriteria();
        const bool eightBit = std::any_of(criteria.begin(), criteria.end(),
                                          [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
        std::vector<std::uint32_t> uids;
        imap.Run("UID SEARCH " + std::string(eightBit ? "CHARSET UTF-8 " : "") + criteria, [&](ImapResponse& r) {
            if (!StartsWithNoCase(r.text, "* SEARCH")) return;
            std::string_view rest = std::string_view(r.text).substr(8);
            while (!rest.empty()) {
                const auto sp = rest.find(' ');
                std::uint64_t v = 0;
                if (parseUnsigned(rest.substr(0, sp), v) && v <= 0xFFFFFFFFu) uids.push_back(static_cast<std::uint32_t>(v));
                if (sp == std::string_view::npos) break;
                rest.remove_prefix(sp + 1);
            }
        });
        std::sort(uids.begin(), uids.end());
        uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
        if (uids.empty()) return result;
        std::map<std::uint32_t, std::pair<std::int64_t, double>> facts;
        for (std::size_t first = 0; first < uids.size(); first += kListBatch) {
            const std::vector<std::uint32_t> slice(
                uids.begin() + static_cast<std::ptrdiff_t>(first),
                uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), first + kListBatch)));
            imap.Run("UID FETCH " + uidSet(slice) + " (UID RFC822.SIZE INTERNALDATE)",
                     [&](ImapResponse& r) { parseFetch(r.text, facts); });
        }
        std::vector<std::pair<double, IMailInfo>> infos;
        for (auto uid : uids) {
            auto info = std::make_shared<TMailInfo>();
            info->Index = uid;
            info->UIDL = std::to_string(uid);
            auto it = facts.find(uid);
            if (it != facts.end()) info->Size = it->second.first;
            infos.emplace_back(it != facts.end() ? it->second.second : 0, info);
        }
        if (params.GetMailInfosOptions & GetMailInfos_OrderByDateTime)
            std::stable_sort(infos.begin(), infos.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& i : infos) result->Add(i.second);
        return result;
    }

    // Many messages per FETCH, each handed over as soon as its literal is complete. A batch
    // is a run of the list with rising UIDs, as the server answers in mailbox order.
    void fetchImap(const std::vector<IMailInfo>& infos, const TMailArrived& onMail, const TMailFailed& onFailure) {
        ensureSelected();
        ImapConnection& imap = imapSession();
        const EMailInException gone("The message is no longer on the server");
        for (std::size_t i = 0; i < infos.size();) {
            std::size_t j = i + 1;
            while (j < infos.size() && j - i < kFetchBatch && infos[j]->Index > infos[j - 1]->Index) ++j;
            std::vector<std::uint32_t> uids;
            for (std::size_t k = i; k < j; ++k) uids.push_back(infos[k]->Index);
            std::size_t next = i;
            imap.Run("UID FETCH " + uidSet(uids) + " BODY[]", [&](ImapResponse& r) {
                std::uint32_t uid = 0;
                if (r.literals.empty() || !fetchUid(r.text, uid)) return;
                while (next < j && infos[next]->Index < uid) {
                    if (onFailure) onFailure(*infos[next], gone);
                    ++next;
                }
                if (next >= j || infos[next]->Index != uid) return;
                const TMailInfo& info = *infos[next++];
                auto mail = std::make_shared<TMail>();
                mail->Load(r.literals.front());
                std::string().swap(r.literals.front());
                onMail(info, std::move(mail));
            });
            for (; next < j; ++next)
                if (onFailure) onFailure(*infos[next], gone);
            i = j;
        }
    }
};

TMailClient::TMailClient() : impl_(std::make_unique<Impl>(*this)) {}
TMailClient::~TMailClient() {
    try {
        impl_->closeHandle();
    } catch (...) {
    }
}

void TMailClient::Connect(const TMailServer& server) {
    if (impl_->curl) Quit();
    if (server.Protocol != ProtocolPOP3 && server.Protocol != ProtocolIMAP4)
        throw EMailInException("The protocol " + ProtocolName(server.Protocol) +
                               " is not supported by this mail service (only POP3 and IMAP4)");
    if (Trim(server.Server).empty()) throw EMailInException("No mail server given");
    ensureCurl();
    EnsureGMime();
    impl_->server = server;
    impl_->imap = server.Protocol == ProtocolIMAP4;
    impl_->greeted = false;
    impl_->deletedAny = false;
    impl_->lastResponse.clear();
    impl_->setup();
    try {
        if (impl_->imap)
            impl_->connectImap();
        else
            impl_->perform(impl_->base + "/", "NOOP", true);
    } catch (...) {
        impl_->closeHandle();
        throw;
    }
    impl_->fireOutside(OnAuthorized);
}

IGetMailInfosParamType& TMailClient::GetMailInfosParam() {
    return impl_->params;
}

IMailInfoCollection TMailClient::GetMailInfoList() {
    return impl_->imap ? impl_->listImap() : impl_->listPop3();
}

IMail TMailClient::GetMail(const TMailInfo& info) {
    if (impl_->imap) {
        IMail result;
        std::exception_ptr failure;
        const auto one = std::make_shared<TMailInfo>(info);
        impl_->fetchImap(
            {one}, [&](const TMailInfo&, IMail mail) { result = std::move(mail); },
            [&](const TMailInfo&, const std::exception& e) { failure = std::make_exception_ptr(EMailInException(e.what())); });
        if (failure) std::rethrow_exception(failure);
        return result;
    }
    auto mail = std::make_shared<TMail>();
    mail->Load(impl_->perform(impl_->base + "/" + std::to_string(info.Index)));
    return mail;
}

void TMailClient::GetMails(const std::vector<IMailInfo>& infos, const TMailArrived& onMail,
                           const TMailFailed& onFailure) {
    if (impl_->imap) {
        impl_->fetchImap(infos, onMail, onFailure);
        return;
    }
    // POP3 has one message per command.
    for (const auto& info : infos) {
        IMail mail;
        try {
            mail = GetMail(*info);
        } catch (const std::exception& e) {
            if (!onFailure) throw;
            onFailure(*info, e);
            continue;
        }
        onMail(*info, std::move(mail));
    }
}

void TMailClient::Delete(const TMailInfo& info) {
    if (impl_->imap) {
        impl_->ensureSelected();
        impl_->imapSession().Run("UID STORE " + std::to_string(info.Index) + " +FLAGS.SILENT (\\Deleted)");
        impl_->deletedAny = true;
    } else {
        impl_->perform(impl_->base + "/" + std::to_string(info.Index), "DELE", true);
    }
}

void TMailClient::Quit() {
    if (!impl_->curl) return;
    std::exception_ptr error;
    try {
        if (impl_->imap) {
            ImapConnection& imap = impl_->imapSession();
            // A connection left in an unknown state is only closed.
            if (imap.usable()) {
                // CLOSE expunges without an untagged line per message.
                if (impl_->deletedAny && impl_->selected) imap.Run("CLOSE");
                impl_->fireOutside(OnQuit);
                imap.Run("LOGOUT");
                impl_->loggedOut = true;
            } else {
                impl_->fireOutside(OnQuit);
            }
        } else {
            impl_->fireOutside(OnQuit);
            // Sent here rather than left to the handle's clean-up, so that the answer is part
            // of the conversation and a failure is seen.
            impl_->perform(impl_->base + "/", "QUIT", true);
        }
    } catch (...) {
        error = std::current_exception();
    }
    impl_->closeHandle();
    impl_->deletedAny = false;
    if (error) std::rethrow_exception(error);
}

std::string TMailClient::Conversation() const {
    return impl_->log.text();
}

bool TMailClient::Connected() const {
    return impl_->curl != nullptr;
}

}  // namespace vexa::MailIn
