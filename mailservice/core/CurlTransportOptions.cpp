#include "mailservice/core/CurlTransportOptions.h"

#include <curl/curl.h>

#include <cstdlib>

namespace vexa {

void SetMailTransportOptions(CURL* curl, long timeoutSec) {
    const long timeout = timeoutSec > 0 ? timeoutSec : 60;
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout);
    if (const char* ca = std::getenv("VEXA_MAIL_CA_FILE"); ca && *ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
}

}  // namespace vexa
