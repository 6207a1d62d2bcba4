#include "mailservice/mail/CustomMailClient.h"

namespace vexa {

namespace {
// The choice of one of two integers.
std::int32_t IfThen(bool aValue, std::int32_t aTrue, std::int32_t aFalse) { return aValue ? aTrue : aFalse; }
constexpr std::int32_t MaxInt = 2147483647;
}  // namespace

Tvx_Custom_MailClient::Tvx_Custom_MailClient() : workingDir_(SystemTempFolder()) {}

bool Tvx_Custom_MailClient::TestConnectionParams() { throw EAbstractError(); }

void Tvx_Custom_MailClient::SetWorkingDir(const std::string& value) {
    if (value != workingDir_) workingDir_ = value;
}

std::int32_t Tvx_Custom_MailClient::ComponentTimeout() const { return IfThen(timeoutSec_ == MaxInt, 60, timeoutSec_); }

void Tvx_Custom_MailClient::DoException(const std::exception& aException) {
    if (exceptionAction_) exceptionAction_(*this, aException);
    if (onException_) onException_(*this, aException);
}

void Tvx_Custom_MailClient::DoLogChanged(TLogLines& aLogData) {
    if (logChangedAction_) logChangedAction_(*this, aLogData);
    if (onLogChanged_) onLogChanged_(*this, aLogData);
}

void Tvx_Custom_MailClient::DoQueryPassword(std::string& aPassword) {
    if (queryPasswordAction_) queryPasswordAction_(*this, aPassword);
    if (onQueryPassword_) onQueryPassword_(*this, aPassword);
}

std::string Tvx_Custom_MailClient::GetPassword() {
    std::string password = userPassword_;
    DoQueryPassword(password);
    return password;
}

TLogLines SplitLogLines(const std::string& text) {
    TLogLines lines;
    std::size_t start = 0;
    const std::size_t n = text.size();
    while (start < n) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + ((text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

std::string JoinLogLines(const TLogLines& lines) {
    std::string text;
    for (const std::string& l : lines) {
        text += l;
        text += "\r\n";
    }
    return text;
}

}  // namespace vexa
