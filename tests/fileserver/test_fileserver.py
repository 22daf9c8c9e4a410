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
