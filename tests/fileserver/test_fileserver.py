#!/usr/bin/python3
"""The mail root behind real file servers.

Samba: the test starts its own smbd on 127.0.0.1 (a free port, a private
configuration and private state folders, "posix locking = yes") serving a
mail root made by zebinit. A DOS station is an SMB client (impacket) that
opens PUBLIC\\ZEB.LCK deny-none and takes an exclusive one-byte lock, as a
DOS program's region lock arrives at the server. The programs run on the
server's own folder, and the two must keep each other out of lock 0 in both
directions (a define is slowed down under strace to be seen holding it).

bindfs: a FUSE view of a mail root, whose locks stay inside that one
mount: the programs refuse it (255 and one line saying why and the way
out) unless ZEB_LOCK_SCOPE=local, and zebinit refuses it before it makes
anything.

    test_fileserver.py ZEBINIT ZEBUSER HELPER [unittest arguments]

Exits 77 (skipped) when every test was skipped because a part is missing.
"""
import faulthandler
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PROGRAMS = {}
# A waiting ZEBUSER retries every 1.0 to 1.7 seconds: this is long enough
# to see that it waits, and far from any normal run.
WAIT_SECONDS = 3.0
# A run that should end must end within this (hang detection, not speed).
END_SECONDS = 30
# A whole test must end within this, well below ctest's timeout; a test
# that does not says where it waited (see BoundedResult).
TEST_SECONDS = int(os.environ.get("ZEB_TEST_SECONDS") or 100)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def program_env(drive):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZEB_") and k not in ("MV", "MAIL", "MAILBOX")}
    env.update({"ZEB_DRIVE_T": drive, "MV": "T:\\", "ZEB_CLOCK": "2024-05-06 07:08:09"})
    return env


def run(name, args, env, timeout=END_SECONDS):
    return subprocess.run([PROGRAMS[name]] + args, env=env, capture_output=True, timeout=timeout)


def make_installation(drive):
    env = program_env(drive)
    r = run("zebinit", ["-HMYHOST", "-UADMIN"], env)
    assert r.returncode == 0, r
    r = run("zebuser", ["-X10", "-AMAIL", "-EMail", "-S"], env)
    assert r.returncode == 0, r
    os.chmod(os.path.join(drive, "ZEB", "MAIL", "PUBLIC", "ZEB.LCK"), 0o666)
    return env


def users_of_mail(env):
    r = run("zebuser", ["-X03", "-AMAIL"], env)
    return r.stdout.decode("cp437")


class Smbd:
    """A private smbd serving one folder as the share MAIL."""

    def __init__(self, base, folder):
        self.base = base
        self.port = free_port()
        for d in ("lock", "state", "cache", "pid", "private", "ncalrpc"):
            os.makedirs(os.path.join(base, d))
        self.conf = os.path.join(base, "smb.conf")
        with open(self.conf, "w") as f:
            f.write(f"""[global]
  server role = standalone server
  smb ports = {self.port}
  interfaces = 127.0.0.1
  bind interfaces only = yes
  disable netbios = yes
  lock directory = {base}/lock
  state directory = {base}/state
  cache directory = {base}/cache
  pid directory = {base}/pid
  private dir = {base}/private
  ncalrpc dir = {base}/ncalrpc
  passdb backend = tdbsam:{base}/private/passdb.tdb
  log file = {base}/smbd.log
  map to guest = Bad User
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
  rpc start on demand helpers = no
[MAIL]
  path = {folder}
  read only = no
  guest ok = yes
  force user = root
  posix locking = yes
""")
        self.log = open(os.path.join(base, "smbd.out"), "w")
        self.process = subprocess.Popen(
            [shutil.which("smbd") or "/usr/sbin/smbd", "--foreground", "--no-process-group", "--debug-stdout",
             "-s", self.conf], stdout=self.log, stderr=subprocess.STDOUT,
            start_new_session=True)  # smbd signals its whole process group when it ends
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("smbd ended at once; see " + self.log.name)
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.5).close()
                return
            except OSError:
                time.sleep(0.1)
        self.stop()
        raise RuntimeError("smbd does not answer")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class Station:
    """A DOS station: an SMB client with PUBLIC\\ZEB.LCK open deny-none."""

    def __init__(self, port):
        from impacket import smb3structs
        from impacket.smbconnection import SMBConnection
        self.s3 = smb3structs
        self.connection = SMBConnection("127.0.0.1", "127.0.0.1", sess_port=port)
        self.connection.login("guest", "")
        self.tree = self.connection.connectTree("MAIL")
        share_all = smb3structs.FILE_SHARE_READ | smb3structs.FILE_SHARE_WRITE | smb3structs.FILE_SHARE_DELETE
        self.file = self.connection.openFile(self.tree, "PUBLIC\\ZEB.LCK",
                                             desiredAccess=smb3structs.FILE_READ_DATA | smb3structs.FILE_WRITE_DATA,
                                             shareMode=share_all)

    def _lock(self, offset, flags):
        # impacket's own lock() packs the lock elements as text; build the
        # request from their bytes.
        s3 = self.s3
        server = self.connection.getSMBServer()
        element = s3.SMB2_LOCK_ELEMENT()
        element["Offset"] = offset
        element["Length"] = 1
        element["Flags"] = flags
        request = s3.SMB2Lock()
        request["FileID"] = self.file
        request["LockCount"] = 1
        request["LockSequence"] = 0
        request["Locks"] = element.getData()
        packet = server.SMB_PACKET()
        packet["Command"] = s3.SMB2_LOCK
        packet["TreeID"] = self.tree
        packet["Data"] = request
        return server.recvSMB(server.sendSMB(packet))["Status"]

    def lock(self, offset):
        """True when the exclusive lock on the byte was granted."""
        return self._lock(offset, self.s3.SMB2_LOCKFLAG_EXCLUSIVE_LOCK | self.s3.SMB2_LOCKFLAG_FAIL_IMMEDIATELY) == 0

    def unlock(self, offset):
        return self._lock(offset, self.s3.SMB2_LOCKFLAG_UNLOCK) == 0

    def create(self, path, share):
        """A new file, open for reading and writing with the sharing mode."""
        s3 = self.s3
        return self.connection.createFile(self.tree, path, desiredAccess=s3.FILE_READ_DATA | s3.FILE_WRITE_DATA,
                                          shareMode=share, creationDisposition=s3.FILE_CREATE)

    def write(self, fid, data, offset):
        if data:
            self.connection.writeFile(self.tree, fid, data, offset)

    def close_file(self, fid):
        self.connection.closeFile(self.tree, fid)

    def take(self, path, through_handle):
        """What an UNSEAL on the station does with a message: open it
        deny-all, read it whole, and delete it: through_handle, while it is
        open (delete on close); otherwise as the DOS program does, closed
        first and then deleted. The bytes, or None when the open fails."""
        s3 = self.s3
        options = s3.FILE_NON_DIRECTORY_FILE | (s3.FILE_DELETE_ON_CLOSE if through_handle else 0)
        try:
            fid = self.connection.openFile(self.tree, path, desiredAccess=s3.FILE_READ_DATA | s3.DELETE, shareMode=0,
                                           creationOption=options)
        except Exception:  # noqa: BLE001 - impacket raises its SessionError for every refusal
            return None
        data = b""
        while True:
            block = self.connection.readFile(self.tree, fid, len(data), 65536)
            if not block:
                break
            data += block
        self.connection.closeFile(self.tree, fid)
        if not through_handle:
            self.connection.deleteFile("MAIL", path)
        return data

    def list(self, folder):
        return [f.get_longname() for f in self.connection.listPath("MAIL", folder + "\\*")
                if not f.is_directory()]

    def close(self):
        self.connection.closeFile(self.tree, self.file)
        self.connection.logoff()


def samba_missing():
    if not (shutil.which("smbd") or os.path.exists("/usr/sbin/smbd")):
        return "smbd is not installed (Debian package samba)"
    try:
        import impacket.smbconnection  # noqa: F401
    except ImportError:
        return "impacket is not installed (Debian package python3-impacket)"
    return None


class Samba(unittest.TestCase):
    def setUp(self):
        missing = samba_missing()
        if missing:
            self.skipTest(missing)
        # Cleanups run in reverse, also when a later step of the set-up fails.
        self.base = tempfile.mkdtemp(prefix="zeb12-samba-")
        self.addCleanup(shutil.rmtree, self.base)
        self.drive = os.path.join(self.base, "T")
        os.makedirs(self.drive)
        self.env = make_installation(self.drive)
        self.smbd = Smbd(os.path.join(self.base, "samba"), os.path.join(self.drive, "ZEB", "MAIL"))
        self.addCleanup(self.smbd.stop)
        self.station = Station(self.smbd.port)
        self.addCleanup(self.station.close)

    def test_zebuser_waits_for_the_station_lock_then_succeeds(self):
        self.assertTrue(self.station.lock(0))
        define = subprocess.Popen([PROGRAMS["zebuser"], "-X01", "-UJOHN", "-AMAIL", "-S"], env=self.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(WAIT_SECONDS)
        self.assertIsNone(define.poll(), "zebuser did not wait for the station's lock 0")
        self.assertNotIn("JOHN", users_of_mail(self.env))
        self.assertTrue(self.station.unlock(0))
        out, err = define.communicate(timeout=END_SECONDS)
        self.assertEqual(define.returncode, 0, err)
        self.assertIn("JOHN", users_of_mail(self.env))

    def test_station_lock_is_refused_while_a_program_holds_lock_0(self):
        holder = subprocess.Popen([PROGRAMS["helper"], "lock", "T:\\ZEB\\MAIL\\PUBLIC\\ZEB.LCK", "0", "60"],
                                  env=self.env, stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"locked")
            self.assertFalse(self.station.lock(0), "the station got lock 0 while a program held it")
            self.assertTrue(self.station.lock(1), "lock 1 is free and must be granted")
            self.assertTrue(self.station.unlock(1))
        finally:
            holder.kill()
            holder.wait()
            holder.stdout.close()
        self.assertTrue(self.station.lock(0), "lock 0 must be free once its holder ended")
        self.assertTrue(self.station.unlock(0))

    def test_station_lock_is_refused_while_a_define_holds_lock_0(self):
        # A real define, slowed down where it commits its files (strace
        # delays every fsync): all of that happens under lock 0.
        strace = shutil.which("strace")
        if not strace:
            self.skipTest("strace is not installed (Debian package strace)")
        define = subprocess.Popen([strace, "-f", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                                   "inject=fsync:delay_enter=1500000", PROGRAMS["zebuser"], "-X01", "-UJOHN", "-AMAIL",
                                   "-S"], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        refused = 0
        while define.poll() is None:
            if self.station.lock(0):
                self.station.unlock(0)  # before the define took it: give it back at once
            else:
                refused += 1
            time.sleep(0.05)
        out, err = define.communicate(timeout=END_SECONDS)
        self.assertEqual(define.returncode, 0, err)
        self.assertIn("JOHN", users_of_mail(self.env))
        self.assertGreater(refused, 0, "the station got lock 0 all the time the define ran")
        self.assertTrue(self.station.lock(0) and self.station.unlock(0))

    def test_station_lock_is_refused_while_zebuser_holds_the_id_lock(self):
        # Each message identifier is made under lock 1, held about a second.
        self.assertTrue(self.station.lock(1) and self.station.unlock(1))
        ids = subprocess.Popen([PROGRAMS["zebuser"], "-X21", "-I3"], env=self.env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        refused = 0
        while ids.poll() is None:
            if self.station.lock(1):
                self.station.unlock(1)  # between two identifiers: give it back at once
            else:
                refused += 1
            time.sleep(0.05)
        out, err = ids.communicate(timeout=END_SECONDS)
        self.assertEqual(ids.returncode, 0, err)
        self.assertEqual(len(out.split()), 3, out)
        self.assertGreater(refused, 0, "the station got lock 1 all the time zebuser made identifiers")


def message_of(n, options="NNNNP"):
    """A message from mary to john with a body of its own: the file's bytes,
    the length of its header and the body."""
    lines = ["MCB: ZEB-1", "MCB-size: 18", "MCB-type: 0", "MCB-options: " + options, "Application-name: MAIL",
             "From: mary @ MYHOST (Mary Major)", "To: john . mail @ MYHOST", "Subject: Number %d" % n,
             "Message-id: 1A2B3C4D0100%04X" % n, "Date: 5-Mar-05 14:30"]
    head = b"\x03\r\n" + "".join(line + "\r\n" for line in lines).encode() + b"\r\n"
    body = "".join("Message %d, line %d of the body.\r\n" % (n, i) for i in range(200)).encode()
    return head + body, len(head), body


def unsealed_body(data):
    """The body of an unsealed file: what follows its eighteen lines."""
    return data.split(b"\r\n", 18)[18]


def maildir_body(data):
    import email
    return email.message_from_bytes(data).get_payload(decode=True).replace(b"\r\n", b"\n")


class DrainedRun:
    """A program started without waiting for it, its output read as it
    comes. A program whose pipe nobody reads stops at its next write, and
    every lease it holds stops with it: a station's open of such a message
    would then wait for a lease break that no one answers."""

    def __init__(self, command, env):
        self.proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._said = ([], [])
        self._readers = [threading.Thread(target=self._read, args=(pipe, into), daemon=True)
                         for pipe, into in zip((self.proc.stdout, self.proc.stderr), self._said)]
        for reader in self._readers:
            reader.start()

    @staticmethod
    def _read(pipe, into):
        for block in iter(lambda: pipe.read1(65536), b""):
            into.append(block)

    @property
    def returncode(self):
        return self.proc.returncode

    def poll(self):
        return self.proc.poll()

    def communicate(self, timeout=None):
        """As Popen.communicate: waits for the end, then gives what the
        program wrote to standard output and standard error."""
        self.proc.wait(timeout=timeout)
        for reader in self._readers:
            reader.join(timeout)
        return b"".join(self._said[0]), b"".join(self._said[1])


# The sharing modes of a station's create, as DOS names them.
SHARING = {"deny-all": 0, "deny-write": 1, "deny-none": 7}  # FILE_SHARE_READ 1, WRITE 2, DELETE 4

# How far the station has written when it pauses: the bytes of the
# message, the length of its header.
STAGES = {
    "empty, just created": lambda data, head: 0,
    "header unfinished": lambda data, head: head // 2,
    "half the body": lambda data, head: head + (len(data) - head) // 2,
    "finished, held open": lambda data, head: len(data),
}

GROUP, MEMBER = "zeb21g", "zeb21u"


def can_make_users():
    return os.geteuid() == 0 and all(shutil.which(t) for t in ("groupadd", "useradd", "setpriv"))


def give_lease_capability(path):
    """What `setcap cap_lease+ep` writes (CAP_LEASE is 28)."""
    import struct
    os.setxattr(path, "security.capability", struct.pack("<5I", 0x02000001, 1 << 28, 0, 0, 0))


class SambaMessages(unittest.TestCase):
    """Messages that a DOS station holds open through Samba are left alone,
    as a sharing violation left them on DOS, and taken whole once the
    station lets go. The installation is a group's (zebinit -G) when users
    can be made; UNSEAL runs as root and as a member of the group whose
    copy has CAP_LEASE (the station's files belong to root there)."""

    def setUp(self):
        missing = samba_missing()
        if missing:
            self.skipTest(missing)
        self.base = tempfile.mkdtemp(prefix="zeb21-samba-")
        os.chmod(self.base, 0o755)
        self.addCleanup(shutil.rmtree, self.base)
        self.drive = os.path.join(self.base, "T")
        os.makedirs(self.drive)
        self.member = can_make_users()
        if self.member:
            self.make_member()
        self.env = program_env(self.drive)
        r = run("zebinit", ["-HMYHOST", "-UADMIN"] + (["-G" + GROUP] if self.member else []), self.env)
        self.assertEqual(r.returncode, 0, r)
        for args in (["-X10", "-AMAIL", "-EMail", "-S"], ["-X01", "-UJOHN", "-AMAIL", "-S"],
                     ["-X01", "-UMARY", "-AMAIL", "-S"]):
            r = run("zebuser", args, self.env)
            self.assertEqual(r.returncode, 0, r)
        self.mail = os.path.join(self.drive, "ZEB", "MAIL")
        self.box = os.path.join(self.mail, "USERS", "JOHN", "MAIL")
        self.out = os.path.join(self.drive, "OUT")
        # A Maildir for each user who runs UNSEAL.
        self.maildirs = {False: os.path.join(self.base, "Maildir"), True: os.path.join(self.base, "Maildir-member")}
        for folder in [self.out] + list(self.maildirs.values()):
            os.makedirs(folder)
        if self.member:
            for folder in (self.drive, self.out, self.maildirs[True]):
                shutil.chown(folder, MEMBER, GROUP)
        else:
            os.chmod(os.path.join(self.mail, "PUBLIC", "ZEB.LCK"), 0o666)
        self.programs = {True: self.copy_unseal("bin", True), False: self.copy_unseal("bin-plain", False)}
        self.smbd = Smbd(os.path.join(self.base, "samba"), self.mail)
        self.addCleanup(self.smbd.stop)
        self.station = Station(self.smbd.port)
        self.addCleanup(self.station.close)

    def make_member(self):
        def tool(*args):
            subprocess.run(list(args), capture_output=True)
        tool("userdel", MEMBER)
        tool("groupdel", GROUP)
        subprocess.run(["groupadd", GROUP], check=True, capture_output=True)
        self.addCleanup(tool, "groupdel", GROUP)
        subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", "-g", GROUP, MEMBER],
                       check=True, capture_output=True)
        self.addCleanup(tool, "userdel", MEMBER)

    def copy_unseal(self, folder, lease):
        folder = os.path.join(self.base, folder)
        os.makedirs(folder)
        copy = os.path.join(folder, "unseal")
        shutil.copy(PROGRAMS["unseal"], copy)
        os.chmod(copy, 0o755)
        if lease:
            give_lease_capability(copy)
        return copy

    def unseal(self, maildir=False, as_member=False, lease=True, env=None, wait=True):
        args = ["-UJOHN", "-AMAIL", "-V"] + (["--maildir=" + self.maildirs[as_member]] if maildir else ["-DT:\\OUT"])
        command = [self.programs[lease]] + args
        if as_member:
            command = ["setpriv", "--reuid=" + MEMBER, "--regid=" + GROUP, "--init-groups", "--"] + command
        full_env = dict(self.env, **(env or {}))
        if not wait:
            return DrainedRun(command, full_env)
        return subprocess.run(command, env=full_env, capture_output=True, timeout=END_SECONDS)

    def outputs(self, maildir, as_member=False):
        """The bodies unsealed so far; their files are removed."""
        folder = os.path.join(self.maildirs[as_member], "new") if maildir else self.out
        if not os.path.isdir(folder):
            return []
        bodies = []
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            bodies.append(maildir_body(data) if maildir else unsealed_body(data))
            os.unlink(os.path.join(folder, name))
        return bodies

    def mailbox(self):
        return sorted(name for name in os.listdir(self.box) if name != "FLG.FLG")

    def deliver(self, count, receipt_every=0):
        """Messages the transport delivered on the server: name -> body.
        Every receipt_every-th asks for a receipt."""
        bodies = {}
        for n in range(count):
            data, _, body = message_of(n, "NYNNP" if receipt_every and n % receipt_every == 0 else "NNNNP")
            name = "M%07d" % n
            with open(os.path.join(self.box, name), "wb") as f:
                f.write(data)
            bodies[name] = body
        return bodies

    def test_a_message_the_station_holds_is_left_until_it_lets_go(self):
        n = 0
        for as_member in [False, True] if self.member else [False]:
            for maildir in (False, True):
                for stage, cut in STAGES.items():
                    for sharing, share in SHARING.items():
                        n += 1
                        with self.subTest(member=as_member, maildir=maildir, stage=stage, sharing=sharing):
                            self.held_then_taken(n, as_member, maildir, cut, share)

    def held_then_taken(self, n, as_member, maildir, cut, share):
        data, head, body = message_of(n)
        name = "M%07d" % n
        fid = self.station.create("USERS\\JOHN\\MAIL\\" + name, share)
        written = cut(data, head)
        try:
            self.station.write(fid, data[:written], 0)
            r = self.unseal(maildir, as_member)
            self.assertEqual(r.returncode, 5, r)  # nothing counted
            self.assertIn(b" Can't find file to unseal: ", r.stdout)
            self.assertEqual(self.mailbox(), [name])  # no .BAD
            with open(os.path.join(self.box, name), "rb") as f:
                self.assertEqual(f.read(), data[:written])
            self.assertEqual(self.outputs(maildir, as_member), [])
            self.assertEqual(r.stderr, b"")
        finally:
            self.station.write(fid, data[written:], written)
            self.station.close_file(fid)
        r = self.unseal(maildir, as_member)
        self.assertEqual(r.returncode, 0, r)
        self.assertEqual(self.outputs(maildir, as_member), [body.replace(b"\r\n", b"\n") if maildir else body])
        self.assertEqual(self.mailbox(), [])

    def test_two_runs_of_one_mailbox_unseal_every_message_once(self):
        # Each receipt waits for its identifier under lock 1 (about a
        # second): a few of them, among many messages.
        bodies = self.deliver(200, receipt_every=25)
        runs = [self.unseal(wait=False) for _ in range(2)]
        said = b""
        for p in runs:
            out, err = p.communicate(timeout=END_SECONDS)
            self.assertIn(p.returncode, (0, 5), out + err)
            self.assertEqual(err, b"")
            said += out
        # The name each run shows for a message is the file that holds it,
        # though both runs write into one folder at once.
        shown = re.findall(rb"UnSealing: (M\d{7}) => ([0-9A-F]{8})", said)
        self.assertEqual(len(shown), len(bodies), said)
        for message, output in shown:
            with open(os.path.join(self.out, output.decode()), "rb") as f:
                self.assertEqual(unsealed_body(f.read()), bodies[message.decode()], (message, output))
        self.assertEqual(sorted(self.outputs(False)), sorted(bodies.values()))
        self.assertEqual(self.mailbox(), [])
        receipts = os.listdir(os.path.join(self.mail, "USERS", "MARY", "MAIL"))
        replies = []
        for name in receipts:
            with open(os.path.join(self.mail, "USERS", "MARY", "MAIL", name), "rb") as f:
                replies += [line for line in f.read().split(b"\r\n") if line.startswith(b"In-reply-to")]
        self.assertEqual(len(replies), len(bodies) // 25, (sorted(replies), said))

    def station_meets_unseal(self, through_handle):
        """The station takes the messages from the last one back while
        UNSEAL goes from the first on, until they meet: the bodies each
        side has, and what UNSEAL said."""
        bodies = self.deliver(3000)
        names = sorted(n for n in self.station.list("USERS\\JOHN\\MAIL") if "." not in n)
        run_ = self.unseal(wait=False)
        taken = []
        for name in reversed(names):
            data = self.station.take("USERS\\JOHN\\MAIL\\" + name, through_handle)
            if data is not None:
                self.assertIn(b"\r\n\r\n", data, (name, data))
                taken.append(data[data.index(b"\r\n\r\n") + 4:])
            if run_.poll() is not None:
                break
        out, err = run_.communicate(timeout=END_SECONDS)
        self.assertIn(run_.returncode, (0, 1), out + err)
        unsealed = self.outputs(False)
        self.assertTrue(taken and unsealed, "no meeting: the station took %d, UNSEAL %d" % (len(taken), len(unsealed)))
        self.assertEqual(self.mailbox(), [])
        numbers = {body: name for name, body in bodies.items()}
        self.assertEqual(set(numbers.get(b) for b in unsealed + taken), set(bodies), "a message was lost")
        doubled = sorted(numbers[b] for b in set(unsealed) & set(taken))
        return doubled, out

    def test_a_station_reading_the_mailbox_never_gets_a_second_copy(self):
        # A station's UNSEAL that deletes each message through its open
        # handle holds it the whole time.
        for _ in range(3):
            doubled, out = self.station_meets_unseal(through_handle=True)
            self.assertEqual(doubled, [], out[-2000:])

    def test_a_station_that_closes_before_it_deletes_loses_nothing(self):
        # As the DOS program does: between its close and its delete the
        # message is nobody's, and an UNSEAL on the server may take it
        # then, on DOS as here. Nothing is lost, and a message taken twice
        # is one that UNSEAL says it could not remove.
        doubled, out = self.station_meets_unseal(through_handle=False)
        for name in doubled:
            self.assertIn((" Cannot remove T:\\ZEB\\MAIL\\USERS\\JOHN\\MAIL\\%s " % name).encode(), out)

    def slowed_unseal(self, syscall, inject):
        """UNSEAL under strace, which holds one kind of system call up for
        1.5 seconds: the window in which someone else opens the message.
        Also the strace log, to see that the call was made at all."""
        strace = shutil.which("strace")
        if not strace:
            self.skipTest("strace is not installed (Debian package strace)")
        log = os.path.join(self.base, "strace.log")
        command = [strace, "-f", "-o", log, "-e", "trace=" + syscall, "-e",
                   "inject=%s:%s" % (syscall, inject), self.programs[True], "-UJOHN", "-AMAIL", "-V", "-DT:\\OUT"]
        return DrainedRun(command, self.env), log

    def open_meanwhile(self, syscall, inject, name, body):
        """Runs the slowed UNSEAL and opens the message on the server (an
        open that waits for UNSEAL's lease) in its window; keeps it open
        until UNSEAL ended. What it read, and UNSEAL's result."""
        run_, log = self.slowed_unseal(syscall, inject)
        time.sleep(0.7)
        with open(os.path.join(self.box, name), "rb") as f:  # waits until UNSEAL lets it in
            read = f.read()
            out, err = run_.communicate(timeout=END_SECONDS)
        return read, run_.returncode, out, err, log

    def test_an_open_before_the_output_has_its_name_costs_the_output(self):
        data, _, body = message_of(1, "NYNNP")
        with open(os.path.join(self.box, "M0000001"), "wb") as f:
            f.write(data)
        # The data commits are awaited through io_uring: held up there, the
        # message is opened before its output is named.
        read, code, out, err, log = self.open_meanwhile("io_uring_enter", "delay_exit=1500000:when=2", "M0000001", body)
        with open(log) as f:
            if "io_uring_enter" not in f.read():
                self.skipTest("this kernel commits without io_uring")
        self.assertEqual(read, data)
        self.assertEqual(code, 5, out + err)
        self.assertIn(b" Can't find file to unseal: ", out)
        self.assertEqual(self.outputs(False), [])
        self.assertEqual(self.mailbox(), ["M0000001"])
        self.assertEqual(os.listdir(os.path.join(self.mail, "USERS", "MARY", "MAIL")), ["FLG.FLG"])  # no receipt
        r = self.unseal()
        self.assertEqual(r.returncode, 0, r)
        self.assertEqual(self.outputs(False), [body])

    def test_an_open_after_the_output_has_its_name_keeps_the_message(self):
        data, _, body = message_of(1)
        with open(os.path.join(self.box, "M0000001"), "wb") as f:
            f.write(data)
        # The folder's commit comes after the names, before the removal.
        read, code, out, err, log = self.open_meanwhile("fsync", "delay_enter=1500000", "M0000001", body)
        self.assertEqual(read, data)
        self.assertEqual(code, 0, out + err)
        self.assertIn(b" Cannot remove ", out)
        self.assertIn(b"opened by someone else while it was unsealed", err)
        self.assertEqual(self.outputs(False), [body])
        self.assertEqual(self.mailbox(), ["M0000001"])  # twice rather than lost

    def test_a_station_that_opens_a_message_unseal_holds_waits_and_finds_it_gone(self):
        data, _, body = message_of(1)
        with open(os.path.join(self.box, "M0000001"), "wb") as f:
            f.write(data)
        run_, log = self.slowed_unseal("fsync", "delay_enter=1500000")
        time.sleep(0.7)
        self.assertIsNone(self.station.take("USERS\\JOHN\\MAIL\\M0000001", True))
        out, err = run_.communicate(timeout=END_SECONDS)
        self.assertEqual(run_.returncode, 0, out + err)
        self.assertEqual(err, b"")
        self.assertEqual(self.outputs(False), [body])
        self.assertEqual(self.mailbox(), [])

    def test_without_a_lease_recent_messages_wait_and_the_run_says_why(self):
        if not self.member:
            self.skipTest("needs root to make a Linux user who does not own the station's files")
        settle = {"ZEB_SETTLE_SECONDS": "2"}
        data, head, body = message_of(1)
        fid = self.station.create("USERS\\JOHN\\MAIL\\M0000001", SHARING["deny-none"])
        half = head + (len(data) - head) // 2
        self.station.write(fid, data[:half], 0)
        r = self.unseal(as_member=True, lease=False, env=settle)
        self.assertEqual(r.returncode, 5, r)
        lines = r.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertIn("CAP_LEASE", lines[0])
        self.assertIn("force user", lines[0])
        self.station.write(fid, data[half:], half)
        self.station.close_file(fid)
        closed = time.monotonic()
        r = self.unseal(as_member=True, lease=False, env=settle)
        if time.monotonic() - closed < 1.5:  # still within the settle time
            self.assertEqual(r.returncode, 5, r)
        with open(os.path.join(self.box, "M0000001"), "rb") as f:
            self.assertEqual(f.read(), data)
        time.sleep(max(0.0, closed + 2.5 - time.monotonic()))
        r = self.unseal(as_member=True, lease=False, env=settle)
        self.assertEqual(r.returncode, 0, r)
        self.assertEqual(len(r.stderr.decode().splitlines()), 1, r.stderr)
        self.assertEqual(self.outputs(False), [body])
        self.assertEqual(self.mailbox(), [])
        # A file that is no message, written long enough ago, is set aside
        # as ever: its rename is no sign that somebody opened it.
        with open(os.path.join(self.box, "JUNK"), "wb") as f:
            f.write(b"no start mark\r\n")
        r = self.unseal(as_member=True, lease=False, env={"ZEB_SETTLE_SECONDS": "0"})
        self.assertEqual(r.returncode, 2, r)
        self.assertEqual(self.mailbox(), ["JUNK.BAD"])


class Bindfs(unittest.TestCase):
    def setUp(self):
        if not shutil.which("bindfs"):
            self.skipTest("bindfs is not installed (Debian package bindfs)")
        if not os.path.exists("/dev/fuse"):
            self.skipTest("no /dev/fuse: FUSE cannot mount here")
        self.base = tempfile.mkdtemp(prefix="zeb12-bindfs-")
        self.real = os.path.join(self.base, "real")
        self.view = os.path.join(self.base, "view")
        os.makedirs(self.real)
        os.makedirs(self.view)
        self.addCleanup(shutil.rmtree, self.base)
        self.log = open(os.path.join(self.base, "bindfs.log"), "w+")
        self.addCleanup(self.log.close)
        self.bindfs = subprocess.Popen(["bindfs", "-f", self.real, self.view], stdout=self.log, stderr=self.log)
        self.addCleanup(self.unmount)
        deadline = time.monotonic() + 10
        while not os.path.ismount(self.view):
            if self.bindfs.poll() is not None or time.monotonic() > deadline:
                self.log.seek(0)
                self.skipTest("FUSE cannot mount here: " + self.log.read().strip())
            time.sleep(0.05)

    def unmount(self):
        if os.path.ismount(self.view):
            subprocess.run(["fusermount3", "-u", self.view], capture_output=True)
        try:
            self.bindfs.wait(10)
        except subprocess.TimeoutExpired:
            self.bindfs.kill()
            self.bindfs.wait()

    def assert_refused(self, r):
        self.assertEqual(r.returncode, 255, r)
        lines = r.stderr.decode().strip().splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertIn(self.view, lines[0])
        self.assertIn("FUSE", lines[0])
        self.assertIn("ZEB_LOCK_SCOPE=local", lines[0])

    def test_zebinit_refuses_before_it_makes_anything(self):
        env = program_env(self.view)
        self.assert_refused(run("zebinit", ["-HMYHOST", "-UADMIN"], env))
        self.assertEqual(os.listdir(self.real), [])
        env["ZEB_LOCK_SCOPE"] = "local"
        r = run("zebinit", ["-HMYHOST", "-UADMIN"], env)
        self.assertEqual(r.returncode, 0, r)
        self.assertTrue(os.path.exists(os.path.join(self.real, "ZEB", "MAIL", "PUBLIC", "ZEB.LCK")))

    def test_programs_refuse_the_view_unless_told_the_scope_is_local(self):
        make_installation(self.real)
        env = program_env(self.view)
        cases = [
            ("zebuser", ["-X01", "-UJOHN", "-AMAIL", "-S"]),
            ("zebuser", ["-X00"]),
            ("unseal", ["-UJOHN", "-AMAIL", "-DT:\\"]),
        ]
        for name, args in cases:
            with self.subTest(program=name, args=args):
                self.assert_refused(run(name, args, env))
        self.assertNotIn("JOHN", users_of_mail(program_env(self.real)))
        env["ZEB_LOCK_SCOPE"] = "local"
        r = run("zebuser", ["-X01", "-UJOHN", "-AMAIL", "-S"], env)
        self.assertEqual(r.returncode, 0, r)
        self.assertIn("JOHN", users_of_mail(env))
        r = run("unseal", ["-UJOHN", "-AMAIL", "-DT:\\"], env)
        self.assertEqual(r.returncode, 5, r)  # an empty mailbox, reached

    def test_unseal_on_a_fuse_view_asks_for_no_lease_and_says_so(self):
        # FUSE keeps the other users' opens to itself: a lease there would
        # tell nothing, so the settle time decides, and the run says so.
        make_installation(self.real)
        env = program_env(self.view)
        env["ZEB_LOCK_SCOPE"] = "local"
        self.assertEqual(run("zebuser", ["-X01", "-UJOHN", "-AMAIL", "-S"], env).returncode, 0)
        os.makedirs(os.path.join(self.real, "OUT"))
        data, _, body = message_of(1)
        with open(os.path.join(self.real, "ZEB", "MAIL", "USERS", "JOHN", "MAIL", "M0000001"), "wb") as f:
            f.write(data)
        r = run("unseal", ["-UJOHN", "-AMAIL", "-DT:\\OUT"], dict(env, ZEB_SETTLE_SECONDS="60"))
        self.assertEqual(r.returncode, 5, r)  # changed just now
        self.assertIn(b"leases do not reach", r.stderr)
        r = run("unseal", ["-UJOHN", "-AMAIL", "-DT:\\OUT"], dict(env, ZEB_SETTLE_SECONDS="0"))
        self.assertEqual(r.returncode, 0, r)
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        outputs = os.listdir(os.path.join(self.real, "OUT"))
        with open(os.path.join(self.real, "OUT", outputs[0]), "rb") as f:
            self.assertEqual(unsealed_body(f.read()), body)


def processes_below(pid):
    """Every process below pid, parents first."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    below = [pid]
    for p in below:
        below += [c for c, parent in parents.items() if parent == p]
    return below[1:]


def describe(pid):
    def read(name):
        try:
            with open("/proc/%d/%s" % (pid, name), "rb") as f:
                return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            return "?"
    return "process %d: %s\n  waits in %s\n%s" % (pid, read("cmdline"), read("wchan"), read("stack"))


class BoundedResult(unittest.TextTestResult):
    """Ends a test that runs past TEST_SECONDS: the Python stacks and the
    state of every process below this one go to standard error, those
    processes are killed, and the suite fails at once."""

    def startTest(self, test):
        super().startTest(test)
        self.timer = threading.Timer(TEST_SECONDS, self.overrun, [str(test)])
        self.timer.daemon = True
        self.timer.start()

    def stopTest(self, test):
        self.timer.cancel()
        super().stopTest(test)

    @staticmethod
    def overrun(name):
        sys.stderr.write("watchdog: %s did not end within %d s\n" % (name, TEST_SECONDS))
        faulthandler.dump_traceback(all_threads=True)
        below = processes_below(os.getpid())
        for pid in below:
            sys.stderr.write(describe(pid) + "\n")
        for pid in below:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        sys.stderr.flush()
        os._exit(1)


def main():
    if len(sys.argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    PROGRAMS.update(zebinit=sys.argv[1], zebuser=sys.argv[2], helper=sys.argv[3], unseal=sys.argv[4])
    argv = [sys.argv[0]] + sys.argv[5:]
    runner = unittest.TextTestRunner(resultclass=BoundedResult, verbosity=2)
    program = unittest.main(argv=argv, exit=False, testRunner=runner)
    result = program.result
    if not result.wasSuccessful():
        return 1
    if result.testsRun and len(result.skipped) == result.testsRun:
        for _, reason in result.skipped:
            print("SKIPPED: " + reason)
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
