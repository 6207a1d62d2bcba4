#include "mailservice/service/MailServiceThread.h"

namespace vexa {

TMailServiceThreadMakers DefaultMailServiceThreadMakers() { return {}; }

}  // namespace vexa
