#pragma once

namespace vexa {

// The mail service's entry in the guardian's registration list (of the machine the
// REMOTE_MACHINE switch names, this one's without it). Failures raise.
class TVEXA_MailServiceRegistration {
public:
    TVEXA_MailServiceRegistration() = delete;

    // A new entry gets state 1; an existing one keeps its state and gets name and
    // properties.
    static void RegisterService();
    static void UnRegisterService();
    // The program file's version into the entry.
    static void UpdateVersionInfo();
};

// Clears the running bits a crashed run may have left: the common state's and every
// connection's worker bits, in one registry transaction. Call only once this process
// is sure to be the only running instance of the service.
void ClearLeftoverRunningBits();

}  // namespace vexa
