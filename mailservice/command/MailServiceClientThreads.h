#pragma once
#include <cstdint>
#include <string>

#include "mailservice/command/CommandNumbers.h"
#include "mailservice/command/CustomClient.h"

namespace vexa {

// The request of each mail-service command: what it writes after the acknowledgement and
// what it reads after reply 3.

class TVEXA_MailService_CheckConnection_Thread : public TVexa_Services_CustomServiceThread {
public:
    using TVexa_Services_CustomServiceThread::TVexa_Services_CustomServiceThread;
    bool Result = false;
    std::int64_t GetCommandCode() const override { return cmdCheckConnection; }
    void ReadResult() override { Result = IOHandler().ReadBoolean(); }
};

class TVEXA_MailService_VersionInfo_Thread : public TVexa_Services_CustomServiceThread {
public:
    using TVexa_Services_CustomServiceThread::TVexa_Services_CustomServiceThread;
    bool Result = false;
    std::string VersionInfo;
    std::int64_t GetCommandCode() const override { return cmdVersionInfo; }
    void ReadResult() override {
        Result = IOHandler().ReadBoolean();
        VersionInfo = IOHandler().ReadString();
    }
};

class TVEXA_MailService_StatusInfo_Thread : public TVexa_Services_DatabaseGetBooleanProperty_Thread {
public:
    using TVexa_Services_DatabaseGetBooleanProperty_Thread::TVexa_Services_DatabaseGetBooleanProperty_Thread;
    std::int64_t AccountKey = 0;
    void WriteParameters() override {
        IOHandler().WriteString(Database);
        IOHandler().WriteInt64(AccountKey);
    }
    void ReadResult() override {
        Result = IOHandler().ReadBoolean();
        SetStatusInfo(IOHandler().ReadString());
    }
};

template <std::int64_t Code, typename Base>
class TVEXA_MailService_CommandThread : public Base {
public:
    using Base::Base;
    std::int64_t GetCommandCode() const override { return Code; }
};

using TVEXA_MailService_CheckInbox_Thread =
    TVEXA_MailService_CommandThread<cmdCheckInbox, TVEXA_MailService_StatusInfo_Thread>;
using TVEXA_MailService_CheckOutbox_Thread =
    TVEXA_MailService_CommandThread<cmdCheckOutbox, TVEXA_MailService_StatusInfo_Thread>;
using TVEXA_MailService_ReceiveMails_Thread =
    TVEXA_MailService_CommandThread<cmdReceiveMails, TVEXA_MailService_StatusInfo_Thread>;
using TVEXA_MailService_BeginRestore_Thread =
    TVEXA_MailService_CommandThread<cmdBeginRestore, TVexa_Services_DatabaseGetBooleanProperty_Thread>;
using TVEXA_MailService_EndRestore_Thread =
    TVEXA_MailService_CommandThread<cmdEndRestore, TVexa_Services_DatabaseGetBooleanProperty_Thread>;
using TVEXA_MailService_NewMailsAvailableForSent_Thread =
    TVEXA_MailService_CommandThread<cmdNewMailsAvailableForSent, TVexa_Services_DatabaseGetBooleanProperty_Thread>;
using TVEXA_MailService_GetConnectionState_Thread =
    TVEXA_MailService_CommandThread<cmdGetCurrentState, TVexa_Services_DatabaseGetInt64Property_Thread>;

// The connection-settings requests: one text out, a flag (and for 15112 the XML) back.
class TVEXA_MailService_ConnectionText_Thread : public TVexa_Services_CustomServiceThread {
public:
    using TVexa_Services_CustomServiceThread::TVexa_Services_CustomServiceThread;
    bool Result = false;
    std::string ConnectionGUID;
    std::string ConnectionData;
};

class TVEXA_MailService_CheckConnectionSettings_Thread : public TVEXA_MailService_ConnectionText_Thread {
public:
    using TVEXA_MailService_ConnectionText_Thread::TVEXA_MailService_ConnectionText_Thread;
    std::int64_t GetCommandCode() const override { return cmdCheckConnectionSettings; }
    void WriteParameters() override { IOHandler().WriteString(ConnectionData); }
    void ReadResult() override { Result = IOHandler().ReadBoolean(); }
};

class TVEXA_MailService_UpdateConnectionSettings_Thread : public TVEXA_MailService_CheckConnectionSettings_Thread {
public:
    using TVEXA_MailService_CheckConnectionSettings_Thread::TVEXA_MailService_CheckConnectionSettings_Thread;
    std::int64_t GetCommandCode() const override { return cmdUpdateConnectionSettings; }
};

class TVEXA_MailService_DeleteConnectionSettings_Thread : public TVEXA_MailService_ConnectionText_Thread {
public:
    using TVEXA_MailService_ConnectionText_Thread::TVEXA_MailService_ConnectionText_Thread;
    std::int64_t GetCommandCode() const override { return cmdDeleteConnectionSettings; }
    void WriteParameters() override { IOHandler().WriteString(ConnectionGUID); }
    void ReadResult() override { Result = IOHandler().ReadBoolean(); }
};

class TVEXA_MailService_GetConnectionSettings_Thread : public TVEXA_MailService_DeleteConnectionSettings_Thread {
public:
    using TVEXA_MailService_DeleteConnectionSettings_Thread::TVEXA_MailService_DeleteConnectionSettings_Thread;
    std::int64_t GetCommandCode() const override { return cmdGetConnectionSettings; }
    void ReadResult() override {
        Result = IOHandler().ReadBoolean();
        ConnectionData = IOHandler().ReadString();
    }
};

}  // namespace vexa
