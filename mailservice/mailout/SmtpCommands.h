#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexa::MailOut {

// What the client says in one mail transaction: the envelope commands and the bytes of
// the DATA phase.

// The NOTIFY parameter of RCPT TO for a delivery-notification code (an OR of 2 success,
// 4 failure, 8 delay, 16 never): " NOTIFY=" with SUCCESS, FAILURE and DELAY for the bits
// set among 2, 4 and 8, comma-joined in that order; " NOTIFY=NEVER" alone when 16 is set
// (it excludes the others); empty when the code names none of them.
std::string NotifyParameter(std::int32_t code);

// "MAIL FROM:<from>", with " SIZE=<size>" and " SMTPUTF8" when asked, and CR LF.
std::string MailFromCommand(std::string_view from, std::size_t size, bool withSize, bool utf8);

// "RCPT TO:<address>" followed by `parameters` (each with its leading blank) and CR LF.
// Angle brackets the address already carries are not doubled.
std::string RcptToCommand(std::string_view address, std::string_view parameters);

// True when the text holds no byte above 127.
bool IsAscii(std::string_view text);

// The DATA phase carries the message in the form every server reads the same way: each
// line end goes out as CR LF (a bare LF and a bare CR each become one, a CR LF stays one)
// and a dot is doubled at the start of every line (the message's first line included).
// So no content, whatever line ends it holds, can end the DATA phase early or reach the
// server as a command, also on a server that takes a bare LF for a line end.

// Appends the DATA phase's bytes for message[from, to). Slices taken one after another
// give what the whole message gives (a CR LF cut between two slices included), so a large
// message need not be held twice.
void AppendMessageSlice(std::string& out, std::string_view message, std::size_t from, std::size_t to);

// Appends the end-of-data line, preceded by CR LF unless the message is empty or already
// ends with a line end.
void AppendEndOfData(std::string& out, std::string_view message);

// The size of the message as the server keeps it: line ends as CR LF and a last line end
// where the message has none, without the doubled dots and the end-of-data line (what
// SIZE= announces).
std::size_t DataSize(std::string_view message);

}  // namespace vexa::MailOut
