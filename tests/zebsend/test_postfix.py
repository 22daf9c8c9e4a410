#!/usr/bin/python3
"""ZEBSEND behind a real Postfix.

    test_postfix.py ZEBINIT ZEBUSER ZEBSEND UNSEAL

starts a private Postfix (its own configuration folder, queue and log,
smtpd on 127.0.0.1 at a free port) whose transport map routes the ZEB
domains to zebsend through pipe(8), as the README shows. Python's smtplib
sends; then UNSEAL reads the messages back (the eighteen lines of its
normal mode byte for byte, and Maildir mode through Python's email
package), a remote recipient's envelope lies in OUT\\ with its transport
record, and an unknown user is bounced with the status zebsend gave.

Exit code 77 (skipped) when Postfix is not installed or the test does not
run as root (Postfix starts only as root, and pipe(8) needs a user to run
zebsend as).
"""
import email
import email.policy
import mailbox
import os
import pwd
import shutil
import signal
import smtplib
import socket
import subprocess
import sys
import tempfile
import time
from email.message import EmailMessage

MASTER = "/usr/lib/postfix/sbin/master"
POSTFIX = "/usr/sbin/postfix"


def skip(why):
    print("skipped: " + why)
    sys.exit(77)


def fail(why):
    print("FAILED: " + why)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(args, env, check=True):
    r = subprocess.run(args, env=env, capture_output=True)
    if check and r.returncode != 0:
        fail("%s: %d %s %s" % (args, r.returncode, r.stdout, r.stderr))
    return r


MAIN_CF = """compatibility_level = 3.6
queue_directory = {root}/queue
data_directory = {root}/data
command_directory = /usr/sbin
daemon_directory = /usr/lib/postfix/sbin
meta_directory = /etc/postfix
shlib_directory = /usr/lib/postfix
mail_owner = postfix
setgid_group = postdrop
myhostname = zebtest.localdomain
mydomain = localdomain
myorigin = $myhostname
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
alias_maps =
alias_database =
local_recipient_maps =
relay_domains = office, far.hq
transport_maps = inline:{{office=zebsend:, far.hq=zebsend:}}
zebsend_destination_recipient_limit = 1
default_transport = error:this test sends no mail outside
local_transport = error:this test delivers nothing locally
smtpd_relay_restrictions = permit_mynetworks, reject_unauth_destination
smtputf8_enable = no
biff = no
maillog_file = {root}/maillog
maillog_file_prefixes = {root}
"""

MASTER_CF = """127.0.0.1:{port} inet n - n - - smtpd
pickup    unix n - n 60 1 pickup
cleanup   unix n - n - 0 cleanup
qmgr      unix n - n 300 1 qmgr
rewrite   unix - - n - - trivial-rewrite
bounce    unix - - n - 0 bounce
defer     unix - - n - 0 bounce
trace     unix - - n - 0 bounce
verify    unix - - n - 1 verify
flush     unix n - n 1000? 0 flush
proxymap  unix - - n - - proxymap
showq     unix n - n - - showq
error     unix - - n - - error
retry     unix - - n - - error
discard   unix - - n - - discard
anvil     unix - - n - 1 anvil
scache    unix - - n - 1 scache
postlog   unix-dgram n - n - 1 postlogd
zebsend   unix - n n - - pipe
  flags=Rq user=nobody argv=/usr/bin/env TZ=UTC ZEB_DRIVE_T={inst} MV=T:\\ ZEBSEND_GATEWAY=GATE
  {zebsend} -f ${{sender}} -- ${{recipient}}
"""


def wait_for(predicate, what, seconds=60):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return
        time.sleep(0.2)
    fail("timed out waiting for " + what)


def message_files(folder):
    if not os.path.isdir(folder):
        return []
    return sorted(n for n in os.listdir(folder) if n != "FLG.FLG" and not n.endswith(".$$$"))


def header_value(data, name):
    start = data.index(b"\n" + name + b": ") + len(name) + 3
    return data[start:data.index(b"\r\n", start)]


def main():
    zebinit, zebuser, zebsend, unseal = sys.argv[1:5]
    if os.geteuid() != 0:
        skip("Postfix and pipe(8) need root")
    if not (os.path.exists(MASTER) and os.path.exists(POSTFIX)):
        skip("Postfix is not installed (Debian: postfix)")
    nobody = pwd.getpwnam("nobody")
    root = tempfile.mkdtemp(prefix="zeb-postfix-")
    os.chmod(root, 0o755)
    master = None
    try:
        inst = os.path.join(root, "inst")
        os.mkdir(inst)
        env = dict(os.environ, ZEB_DRIVE_T=inst, MV="T:\\", TZ="UTC")
        env.pop("ZEB_FAULT", None)
        run([zebinit, "-HOFFICE", "-UADMIN", "-KAAAMAAAABA"], env)
        run([zebuser, "-X10", "-AMAIL", "-EMail", "-S"], env)
        for user in ("JOHN", "GATE"):
            run([zebuser, "-X01", "-U" + user, "-AMAIL", "-S"], env)
        for dirpath, dirnames, filenames in os.walk(inst):
            for name in dirnames + filenames:
                os.chown(os.path.join(dirpath, name), nobody.pw_uid, nobody.pw_gid)
        os.chown(inst, nobody.pw_uid, nobody.pw_gid)

        port = free_port()
        conf = os.path.join(root, "conf")
        os.mkdir(conf)
        with open(os.path.join(conf, "main.cf"), "w") as f:
            f.write(MAIN_CF.format(root=root))
        with open(os.path.join(conf, "master.cf"), "w") as f:
            f.write(MASTER_CF.format(port=port, inst=inst, zebsend=zebsend))
        os.mkdir(os.path.join(root, "queue"))
        os.mkdir(os.path.join(root, "data"))
        postfix_user = pwd.getpwnam("postfix")
        os.chown(os.path.join(root, "data"), postfix_user.pw_uid, postfix_user.pw_gid)
        pf_env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "MAIL_CONFIG": conf}
        r = run([POSTFIX, "-c", conf, "check"], pf_env, check=False)  # makes the queue's folders
        if r.returncode != 0:
            log = os.path.join(root, "maillog")
            fail("postfix check: %s" % (open(log).read() if os.path.exists(log) else r.stderr))
        master = subprocess.Popen([MASTER, "-c", conf, "-d"], env=pf_env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)

        def listening():
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return True
            except OSError:
                return False
        wait_for(listening, "smtpd on port %d" % port)

        mail = os.path.join(inst, "ZEB", "MAIL")
        john = os.path.join(mail, "USERS", "JOHN", "MAIL")
        iparcel = os.path.join(mail, "USERS", "JOHN", "IPARCEL")
        attachment = bytes(range(256)) * 40

        # 1. To a local user, with an attachment: UNSEAL's normal mode.
        m = EmailMessage()
        m["From"] = "Bob Example <bob@example.com>"
        m["To"] = "john.mail@office"
        m["Subject"] = "Quarterly report"
        m["Date"] = "Sat, 05 Mar 2005 13:30:00 +0000"
        m.set_content("The figures are attached.\nBob\n")
        m.add_attachment(attachment, maintype="application", subtype="octet-stream", filename="q1.bin")
        with smtplib.SMTP("127.0.0.1", port) as s:
            s.send_message(m)
        wait_for(lambda: message_files(john), "the first message in JOHN's mailbox")
        data = open(os.path.join(john, message_files(john)[0]), "rb").read()
        ident = header_value(data, b"Message-id")
        parcel = header_value(data, b"Attachment")
        if open(os.path.join(iparcel, parcel.decode()), "rb").read() != attachment:
            fail("the parcel's bytes differ")
        out = os.path.join(root, "C")
        os.mkdir(out)
        uenv = dict(env, ZEB_DRIVE_C=out, ZEB_CLOCK="2005-03-06 10:00:00", ZEB_DOS_SHARE="0")
        r = run([unseal, "-Ujohn", "-Amail", "-DC:\\"], uenv, check=False)
        if r.returncode != 0:
            fail("unseal: %d %r" % (r.returncode, r.stdout))
        written = [n for n in os.listdir(out)]
        if len(written) != 1:
            fail("unsealed files: %r" % written)
        got = open(os.path.join(out, written[0]), "rb").read()
        want = (b"ZEB-1\r\n18\r\n0\r\nNNNNP\r\nmail\r\nGATE\r\nOFFICE\r\njohn . mail\r\noffice\r\n"
                b"Quarterly report\r\nT:\\ZEB\\MAIL\\USERS\\john\\IPARCEL\\" + parcel + b"\r\n" + ident +
                b"\r\n.\r\n 5-Mar-05 13:30\r\n 6-Mar-05 10:00\r\n0\r\n0\r\n.\r\n"
                b"The figures are attached.\r\nBob\r\n")
        if got != want:
            fail("the unsealed file:\n%r\nwanted\n%r" % (got, want))

        # 2. A reply with accents: Maildir mode and a mail client's view.
        m = EmailMessage()
        m["From"] = "Jürgen Müller <juergen@example.com>"
        m["To"] = "John <john.mail@office>"
        m["Subject"] = "Re: Grüße aus Köln"
        m["In-Reply-To"] = "<%s@OFFICE>" % ident.decode()
        m.set_content("Schöne Grüße,\nJürgen\n", charset="utf-8", cte="quoted-printable")
        m.add_attachment(b"\x00\x01zip", maintype="application", subtype="zip", filename="k.zip")
        with smtplib.SMTP("127.0.0.1", port) as s:
            s.send_message(m)
        wait_for(lambda: message_files(john), "the second message in JOHN's mailbox")
        maildir = os.path.join(root, "Maildir")
        os.mkdir(maildir)
        r = run([unseal, "-Ujohn", "-Amail", "--maildir=" + maildir], uenv, check=False)
        if r.returncode != 0:
            fail("unseal --maildir: %d %r %r" % (r.returncode, r.stdout, r.stderr))
        box = mailbox.Maildir(maildir, factory=None, create=False)
        keys = box.keys()
        if len(keys) != 1:
            fail("Maildir messages: %d" % len(keys))
        back = email.message_from_bytes(box.get_bytes(keys[0]), policy=email.policy.default)
        checks = [
            (str(back["Subject"]), "Re: Grüße aus Köln"),
            (str(back["To"]), "John <john.mail@office>"),
            (str(back["In-Reply-To"]), "<%s@OFFICE>" % ident.decode()),
            (back["From"].addresses[0].display_name, "Jürgen Müller <juergen@example.com>"),
            (back["From"].addresses[0].addr_spec, "GATE@OFFICE"),
        ]
        body = attachments = None
        for part in back.walk():
            if part.get_content_disposition() == "attachment":
                attachments = (part.get_filename(), part.get_payload(decode=True))
            elif part.get_content_type() == "text/plain":
                body = part.get_content()
        checks += [(body.replace("\r\n", "\n").rstrip("\n"), "Schöne Grüße,\nJürgen"),
                   (attachments, ("k.zip", b"\x00\x01zip"))]
        for got, want in checks:
            if got != want:
                fail("round trip: %r, wanted %r" % (got, want))

        # 3. A remote ZEB recipient: OUT\ with the transport record.
        with smtplib.SMTP("127.0.0.1", port) as s:
            s.sendmail("bob@example.com", ["ann.email@far.hq"],
                       b"From: bob@example.com\r\nTo: ann.email@far.hq\r\nSubject: far away\r\n\r\nhello\r\n")
        queue = os.path.join(mail, "OUT")
        wait_for(lambda: message_files(queue), "the envelope in OUT")
        env_bytes = open(os.path.join(queue, message_files(queue)[0]), "rb").read()
        ident = header_value(env_bytes, b"Message-id")
        record = bytearray(128)
        for offset, text in ((0, b"GATE"), (9, b"OFFICE"), (18, b"far"), (27, b"ann"), (64, ident),
                             (81, b"email"), (90, b"hq")):
            record[offset:offset + len(text)] = text
        record[50:55] = env_bytes[50:55]  # the stamp of the moment of writing
        record[57] = 0x40 | 0x80          # EMAIL, a node
        record[58] = 1                    # no parcel
        record[61], record[62] = 0x38, 0x40
        if env_bytes[:128] != bytes(record):
            fail("transport record:\n%r\nwanted\n%r" % (env_bytes[:128], bytes(record)))
        if env_bytes[128:130] != b"\x03\n" or b"\r\nTo: ann . email @ far . hq\r\n" not in env_bytes:
            fail("envelope header: %r" % env_bytes[128:400])

        # 4. An unknown user: zebsend's EX_NOUSER bounces it.
        with smtplib.SMTP("127.0.0.1", port) as s:
            s.sendmail("bob@example.com", ["mary.mail@office"], b"Subject: nobody\r\n\r\nlost\r\n")
        log = os.path.join(root, "maillog")
        wait_for(lambda: os.path.exists(log) and b"status=bounced" in open(log, "rb").read(), "the bounce")
        lines = [l for l in open(log, "rb").read().splitlines() if b"status=bounced" in l]
        if not any(b"mary.mail@office" in l and b"dsn=5.1.1" in l and b"no such user" in l for l in lines):
            fail("bounce: %r" % lines)
        if message_files(john):
            fail("a message for mary in john's mailbox")
        print("ok")
    finally:
        if master:
            master.send_signal(signal.SIGTERM)
            try:
                master.wait(timeout=30)
            except subprocess.TimeoutExpired:
                master.kill()
                master.wait()
        shutil.rmtree(root, ignore_errors=True)


main()
