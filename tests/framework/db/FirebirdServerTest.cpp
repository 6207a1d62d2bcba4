// The helpers over TCP against a Firebird server on the loopback interface.
#include <gtest/gtest.h>

#include "framework/db/DatabaseHelper.h"
#include "framework/db/TransactionHelper.h"
#include "tests/support/FirebirdDatabase.h"
#include "tests/support/FirebirdServer.h"

namespace vexa {
namespace {

TEST(FirebirdLoopbackServer, HelpersWorkOverTcp) {
    test::FirebirdTestDatabase file;  // opened only through the server
    test::FirebirdServer server;

    TIBDatabase db;
    db.SetDatabaseName(TIBDatabase::DatabaseNameFor(server.server(), file.name()));
    EXPECT_EQ(db.DatabaseName(), "127.0.0.1/" + std::to_string(server.port()) + ":" + file.name());
    db.SetServerType(kVEXAServerTypeName);
    db.SetLoginPrompt(false);
    db.Params() = {"user_name=SYSDBA", "password=wrong", "lc_ctype=iSO8859_1"};
    try {
        TDatabaseHelper::Connect(db, 0, 0, false);
        FAIL() << "connected with a wrong password";
    } catch (const EIBInterBaseError& e) {
        EXPECT_NE(e.message().find("user name and password are not defined"), std::string::npos) << e.message();
    }

    db.SetParamValue("password", server.sysdbaPassword());
    auto t = TDatabaseHelper::NewTransaction(db, false);
    // UseQuery connects for the call and disconnects again; its work is committed.
    t->UseQuery("INSERT INTO DMA_PIO_FOLDER_ITEMS (INCKEY, STATUS) VALUES (?, ?)", {1, 7});
    EXPECT_FALSE(db.Connected());

    ASSERT_TRUE(t->Connect(5, 2000, false));
    EXPECT_EQ(t->SelectValue("SELECT MON$REMOTE_PROTOCOL FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = "
                             "CURRENT_CONNECTION").AsString(),
              "TCPv4");
    EXPECT_EQ(t->SelectValue("SELECT STATUS FROM DMA_PIO_FOLDER_ITEMS WHERE INCKEY = ?", {1}, true).AsInt64(), 7);
    EXPECT_TRUE(t->SelectValue("SELECT V_BOOLEAN FROM VEXA$DBINFO WHERE PROPERTY = 'use_mailservice'").AsBoolean());
    std::string bytes(70000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    t->UseTransaction([&](TCustomVexaTransaction& n) {
        EXPECT_GT(n.SelectValue("INSERT INTO DOCUMENTS (TYP, BLOBDATA) VALUES (1, ?) RETURNING INCKEY", {DbBytes{bytes}})
                      .AsInt64(),
                  0);
    });
    EXPECT_EQ(t->SelectValue("SELECT BLOBDATA FROM DOCUMENTS").AsString(), bytes);
    EXPECT_TRUE(t->DBHasProcedure("DMA_PIO_$EMAIL_MSG_INS_UPD"));
    EXPECT_TRUE(t->Active());  // DBHasProcedure on a connected database leaves the transaction active
    t->Commit();
    db.SetConnected(false);
}

}  // namespace
}  // namespace vexa
