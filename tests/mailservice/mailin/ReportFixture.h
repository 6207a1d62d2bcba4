#pragma once
// Delivery-report fixtures shared by the incoming-mail tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mailservice/mailin/Mail.h"
#include "tests/support/TempDir.h"

namespace vexa::MailIn::test {

inline std::string reportFixture(const std::string& name) {
    return vexa::test::readFile(std::filesystem::path(VEXA_TEST_SUPPORT_DIR) / "fixtures" / "reports" / name);
}

// Loads raw into mail, which must read as a report of the given type and status code;
// the report, or null (a failure recorded) when the mail is no report.
inline IMailReportPtr loadExpectedReport(TMail& mail, const std::string& raw, int type, const std::string& errCode) {
    mail.Load(raw);
    if (!mail.IsReport()) {
        ADD_FAILURE() << "not read as a report";
        return nullptr;
    }
    auto report = mail.GetReport();
    EXPECT_EQ(report->ReportType, type);
    EXPECT_EQ(report->ErrCode, errCode);
    return report;
}

}  // namespace vexa::MailIn::test
