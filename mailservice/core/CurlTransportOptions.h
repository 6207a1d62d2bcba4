#pragma once
typedef void CURL;

namespace vexa {

// What every mail connection libcurl opens shares, for the send and the receive side
// alike: no signals, the time-out for connecting and for each answer (a stalled transfer
// counts as a time-out, a slow but moving one does not), and TLS peers verified against
// the system's CA store, or against the bundle VEXA_MAIL_CA_FILE names.
void SetMailTransportOptions(CURL* curl, long timeoutSec);

}  // namespace vexa
