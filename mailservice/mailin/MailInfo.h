#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexa::MailIn {

// One message on the server as listed by GetMailInfoList.
class TMailInfo {
  public:
    std::string UIDL;       // POP3: the server's UIDL; IMAP: the message's UID as decimal text
    std::int64_t Size = 0;  // bytes on the server
    // Where the client finds it again in the same session: POP3 message number, IMAP UID.
    std::uint32_t Index = 0;
};
using IMailInfo = std::shared_ptr<TMailInfo>;

class TMailInfoCollection {
  public:
    int Count() const { return static_cast<int>(items_.size()); }
    // Raises EMailInException outside 0 .. Count - 1.
    IMailInfo Item(int index) const;
    void Add(IMailInfo info) { items_.push_back(std::move(info)); }
    std::vector<IMailInfo>& items() { return items_; }

  private:
    std::vector<IMailInfo> items_;
};
using IMailInfoCollection = std::shared_ptr<TMailInfoCollection>;

// Option bits of the mail-info query.
enum : int {
    GetMailInfos_All = 1,
    GetMailInfos_NewOnly = 2,   // unread only (IMAP; POP3 has no flags and lists all)
    GetMailInfos_ReadOnly = 4,  // read only (IMAP; POP3 has no flags and lists all)
    GetMailInfos_DateRange = 64,
    GetMailInfos_OrderByDateTime = 128,
};

// Shapes the next GetMailInfoList. Dates are date-times (days since 1899-12-30) of which
// only the day counts, compared with the day written in the message's Date header:
// since is inclusive, before exclusive; 0 means no bound. Text filters match without
// regard to case; HeaderContains is "Name: text" (header Name contains text) or "Name"
// (the header exists). Filters other than the date range and the flags are applied to the
// server's search for IMAP and to the downloaded headers (and body) for POP3.
class IGetMailInfosParamType {
  public:
    int GetMailInfosOptions = GetMailInfos_All;
    double DateRangeSINCE = 0;
    double DateRangeBEFORE = 0;
    std::string SenderContains;
    std::string ToOrCcContains;
    std::string SubjectContains;
    std::string BodyContains;
    std::string HeaderContains;

    void Reset() { *this = IGetMailInfosParamType{}; }
};

}  // namespace vexa::MailIn
