#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vexa::MailOut {

// A raw message split into its header fields and its body. Fields keep their exact
// bytes (folding and line ends included), so a message whose header is not edited is
// reproduced byte for byte; the body is never touched.
//
// The header is read as the recipient's server reads it: lines end where the DATA phase
// ends them on the wire (CR LF, a bare CR, a bare LF), and every line is a field
// ("Name:", or "Name :" with blanks before the colon) or the continuation of one (a
// leading blank). Envelope, Bcc removal, Message-ID and the text sent all come from this
// one reading, which knows a field by its name alone, however its colon is spaced.
class TRawMessage {
public:
    // False when the text is no message this reading can stand behind: it does not start
    // with a header field, or a header line is neither a field nor a continuation, or the
    // header holds a NUL. Error() then says which.
    bool Parse(const std::string& raw);
    const std::string& Error() const { return error_; }

    // The unfolded value of the first field of that name (case ignored), trimmed; empty
    // when there is none. `found` tells which.
    std::string Value(std::string_view name, bool* found = nullptr) const;
    std::vector<std::string> Values(std::string_view name) const;
    bool Has(std::string_view name) const;
    // Replaces the first field of that name (removing the others) or appends one at the
    // end of the header block; line breaks in the value become blanks.
    void Set(std::string_view name, const std::string& value);
    void Remove(std::string_view name);

    // Header block + blank line + body.
    std::string Text() const;
    const std::string& Eol() const { return eol_; }

private:
    struct Field {
        std::string name;  // without the blanks before the colon
        std::string raw;   // "Name: value" with continuation lines and line ends
        std::size_t colon; // where in raw the name's colon stands
    };
    std::vector<Field> fields_;
    std::string separator_;  // the blank line (with its line end), empty when none
    std::string body_;
    std::string eol_ = "\r\n";
    std::string error_;
};

// The mailbox addresses of an address list header value (groups flattened).
std::vector<std::string> ParseAddressList(const std::string& value);
// "addr", or a display name (quoted or RFC 2047 encoded as needed) followed by "<addr>".
std::string FormatAddress(const std::string& name, const std::string& address);
// A text for a header value: unchanged when printable ASCII, else RFC 2047 B-encoded UTF-8.
std::string EncodeHeaderText(const std::string& text);
// A new unique Message-ID in angle brackets with the domain of `address`.
std::string NewMessageId(const std::string& address);
// The current date and time in RFC 5322 form.
std::string RfcDate();

}  // namespace vexa::MailOut
