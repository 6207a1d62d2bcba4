#pragma once
#include <string>

namespace vexa::MailIn {

// Protocol codes (account key inbox_protocol).
enum : int { ProtocolPOP3 = 0, ProtocolIMAP4 = 1, ProtocolEWS = 2, ProtocolWebDAV = 3, ProtocolMsGraph = 4 };
// Authentication codes (account key inbox_auth_mode). AuthLogin lets the server's best
// mechanism be used, falling back to USER/PASS or LOGIN; AuthCRAM5 is CRAM-MD5.
enum : int { AuthLogin = 0, AuthCRAM5 = 1, AuthNTLM = 2, AuthXOAUTH2 = 3 };
// Security type codes (account key inbox_ssl_type). Only used while SSLConnection is true:
// SSLAuto is implicit TLS on the protocol's TLS port (993, 995, or no port given) and
// STARTTLS when the server offers it on any other port; SSLDirect is implicit TLS;
// SSLStartTLS requires STARTTLS; SSLNone is plain text.
enum : int { SSLNone = -1, SSLAuto = 0, SSLDirect = 1, SSLStartTLS = 2 };
// Proxy protocol codes.
enum : int { ProxySocks4 = 0, ProxySocks5 = 1, ProxyHttp = 2 };

// The server object: where and how a mail client object connects. Plain settings; the
// client reads them when it connects.
class TMailServer {
  public:
    std::string Server;
    int Port = 0;  // 0: the protocol's default port for the chosen security
    std::string User;
    std::string Password;  // password, or the access token with AuthXOAUTH2
    int Protocol = ProtocolPOP3;
    int AuthType = AuthLogin;
    bool SSLConnection = false;
    int SSLType = SSLAuto;
    std::string SocksProxyServer;
    int SocksProxyPort = 0;
    std::string SocksProxyUser;
    std::string SocksProxyPassword;
    int ProxyProtocol = ProxySocks4;
};

// Readable name of a protocol code ("POP3", "IMAP4", "EWS", ...).
std::string ProtocolName(int protocol);

}  // namespace vexa::MailIn
