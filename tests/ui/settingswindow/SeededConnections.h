#pragma once
// Connections stored in the registry before a settings window opens.
#include <initializer_list>
#include <map>
#include <string>

#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"

namespace vexa::test {

// Stores one connection per name (database "/data/<name>.fdb", the password when one is
// given) and answers their keys by name.
inline std::map<std::string, std::string> SeedConnections(std::initializer_list<const char*> names,
                                                          const std::string& password = {}) {
    const auto settings = MailService_Common_Settings(false);
    std::map<std::string, std::string> keys;
    for (const char* name : names) {
        const IConnectionItemPtr item = settings->GetConnections().AddItem(std::string());
        item->SetConnectionName(name);
        item->SetDatabaseFileName(std::string("/data/") + name + ".fdb");
        if (!password.empty()) item->SetPassword(password);
        keys[name] = item->GetConnectionKey();
    }
    settings->Save();
    return keys;
}

}  // namespace vexa::test
