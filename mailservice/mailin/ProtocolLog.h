#pragma once
#include <string>
#include <string_view>

namespace vexa::MailIn {

// The protocol conversation of a mail client object: "C: " lines sent, "S: " lines received.
// Secrets never enter it: the arguments of PASS, APOP and LOGIN, the initial response of
// AUTH / AUTHENTICATE and every client line of a SASL exchange are replaced by "****"
// before a line is kept.
class ProtocolLog {
  public:
    void clientLine(std::string_view line);
    void serverLine(std::string_view line);
    void note(std::string_view text);
    const std::string& text() const { return text_; }

    // The masked form of a client command line (no line end), given whether a SASL
    // exchange is running; updates that state.
    static std::string maskClientLine(std::string_view line, bool& inSasl);

  private:
    std::string text_;
    bool inSasl_ = false;
};

}  // namespace vexa::MailIn
