#!/usr/bin/python3
"""Reads back the messages UNSEAL wrote, as a mail client would.

    maildir_read.py maildir DIR              through mailbox.Maildir
    maildir_read.py imap PORT USER PASSWORD  through IMAP on 127.0.0.1
    maildir_read.py fields DIR               every header field, and defects

For every message, sorted by Message-ID, it prints lines of hexadecimal
UTF-8 that the test compares with what it delivered:

    MESSAGE
    HEADER <name> <decoded value>      Date, From, To, Cc, Subject, ...
    BODY <the text part's bytes, line breaks as CR LF>
    ATTACHMENT <file name> <bytes>

The fields mode prints, for every message, every header field in order
as the parser decoded it, the parsed address parts of the address fields,
and every defect the parser found in the message, its fields or its
parts:

    MESSAGE
    FIELD <name> <decoded value>
    ADDRESS <name> <display name> <addr-spec>
    DEFECT <where> <defect class>
    PART <content type> <charset or -> <file name> <bytes>
"""
import email
import email.policy
import imaplib
import mailbox
import sys

FIELDS = ["Date", "From", "To", "Cc", "Subject", "Message-ID", "In-Reply-To",
          "X-ZEB-Subject", "X-ZEB-From", "X-ZEB-Date", "X-ZEB-Comment"]


def hx(data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    return data.hex() or "-"


def text_bytes(part):
    """The text part's content in its canonical form: the quoted-printable
    text is decoded with its line breaks as CR LF, so every byte the body
    had (a lone line feed among them) is compared."""
    raw = part.get_payload(decode=False)
    if isinstance(raw, str):
        raw = raw.encode("ascii")
    raw = raw.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    import quopri
    data = quopri.decodestring(raw)
    # The part's own content cannot end in the line break before the
    # boundary; decoding text also checks the charset really is UTF-8.
    data.decode(part.get_content_charset())
    return data


def describe(msg, out):
    out.append("MESSAGE")
    for name in FIELDS:
        value = msg.get(name)
        if value is not None:
            out.append("HEADER %s %s" % (name, hx(str(value))))
    for part in msg.walk():
        if part.is_multipart():
            continue
        if part.get_content_disposition() == "attachment":
            out.append("ATTACHMENT %s %s" % (hx(part.get_filename()), hx(part.get_payload(decode=True))))
        elif part.get_content_type() == "text/plain":
            if part.get_content_charset() != "utf-8":
                raise SystemExit("charset %r" % part.get_content_charset())
            out.append("BODY %s" % hx(text_bytes(part)))


def from_maildir(folder):
    box = mailbox.Maildir(folder, factory=None, create=False)
    messages = []
    for key in box.keys():
        data = box.get_bytes(key)
        messages.append(email.message_from_bytes(data, policy=email.policy.default))
    return messages


def from_imap(port, user, password):
    imap = imaplib.IMAP4("127.0.0.1", int(port))
    imap.login(user, password)
    typ, listing = imap.list()
    if typ != "OK" or not any(b"INBOX" in line for line in listing):
        raise SystemExit("no INBOX in %r" % listing)
    typ, data = imap.select("INBOX", readonly=True)
    if typ != "OK":
        raise SystemExit("select: %r" % data)
    messages = []
    typ, data = imap.search(None, "ALL")
    for number in data[0].split():
        typ, fetched = imap.fetch(number, "(RFC822)")
        if typ != "OK":
            raise SystemExit("fetch: %r" % fetched)
        messages.append(email.message_from_bytes(fetched[0][1], policy=email.policy.default))
    imap.logout()
    return messages


def describe_fields(msg, out):
    out.append("MESSAGE")
    for name, value in msg.items():
        out.append("FIELD %s %s" % (name, hx(str(value))))
        for defect in getattr(value, "defects", []):
            out.append("DEFECT %s %s" % (name, type(defect).__name__))
        for address in getattr(value, "addresses", ()):
            out.append("ADDRESS %s %s %s" % (name, hx(address.display_name), hx(address.addr_spec)))
    for part in msg.walk():
        for defect in part.defects:
            out.append("DEFECT message %s" % type(defect).__name__)
        if part.is_multipart() or part is msg and msg.get_content_maintype() == "multipart":
            continue
        if part.get_content_disposition() == "attachment":
            out.append("PART %s %s %s %s" % (part.get_content_type(), part.get_content_charset() or "-",
                                             hx(part.get_filename()), hx(part.get_payload(decode=True))))


def main():
    if sys.argv[1] == "fields":
        out = []
        for msg in sorted(from_maildir(sys.argv[2]), key=lambda m: str(m.get("Message-ID", ""))):
            describe_fields(msg, out)
        print("\n".join(out))
        return
    if sys.argv[1] == "maildir":
        messages = from_maildir(sys.argv[2])
    else:
        messages = from_imap(sys.argv[2], sys.argv[3], sys.argv[4])
    messages.sort(key=lambda m: str(m.get("Message-ID", "")))
    out = []
    for msg in messages:
        describe(msg, out)
    print("\n".join(out))


main()
