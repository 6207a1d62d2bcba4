#!/usr/bin/python3
# Reference IMAP fetches for mail_bench, with the standard library's imaplib:
#   imap_reference.py PORT USER PASSWORD loop|bulk
# loop: one UID FETCH of BODY[] per message (after one UID SEARCH ALL);
# bulk: one UID FETCH 1:* BODY[] for the whole mailbox.
# Prints "<messages> <bytes> <seconds>": what arrived, counted from the server's answers,
# and the time from connecting to logging out (the interpreter's start-up left out).
import imaplib
import sys
import time

port, user, password, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
start = time.perf_counter()
imap = imaplib.IMAP4("127.0.0.1", port)
imap.login(user, password)
imap.select("INBOX")
messages = 0
size = 0


def count(answer):
    global messages, size
    for part in answer:
        if isinstance(part, tuple):
            messages += 1
            size += len(part[1])


if mode == "loop":
    _, found = imap.uid("SEARCH", None, "ALL")
    for uid in found[0].split():
        _, answer = imap.uid("FETCH", uid, "(BODY[])")
        count(answer)
else:
    _, answer = imap.uid("FETCH", "1:*", "(BODY[])")
    count(answer)
imap.logout()
print(messages, size, time.perf_counter() - start)
