#pragma once
// The message items and lists the mail clients exchange with their callers.
#include "mailservice/mail/MessageItem.h"
#include "framework/core/Enumeration.h"
#include "mailservice/mail/ReceiveMessageItem.h"
#include "mailservice/mail/ReceiveMessageItems.h"
#include "mailservice/mail/SendMessageItem.h"
#include "mailservice/mail/SendMessageItems.h"
