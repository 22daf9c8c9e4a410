// The programs on file systems this machine does not have, told apart and
// emulated through the DOS layer's host table:
//
// - CIFS and NFS clients, which turn flock() into a byte-range lock over
//   the whole file owned by the open file description (flock(2));
// - mount tables whose options keep locks on this host;
// - a file system that refuses both RENAME_NOREPLACE and second names (as
//   smbnetfs does: EINVAL and EPERM).
//
// Each program runs in a child process whose host table is changed first;
// a run that does not end within a generous limit counts as hung.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/private/host.h"
#include "dos/private/mounts.h"
#include "support/installation.h"
#include "unseal/unseal.h"
#include "zebinit/zebinit.h"
#include "zebuser/zebuser.h"

namespace {

using dos::detail::FsFamily;
using zebtest::Installation;
using zebtest::Machine;

constexpr long kCifsMagic = 0xFF534D42;
constexpr long kNfsMagic = 0x6969;
constexpr int kHangSeconds = 20;  // far beyond any normal run: only a hang gets there

// ------------------------------------------------------------ emulations

// What the emulated file system says about itself; set before a child runs.
struct Emulation {
  long magic = 0;          // 0: the real answer
  std::string mountinfo;   // "" : the real table
};
Emulation g_emulation;

int emulated_fstatfs(int fd, struct statfs* st) {
  int r = ::fstatfs(fd, st);
  if (r == 0 && g_emulation.magic) st->f_type = g_emulation.magic;
  return r;
}

bool emulated_mountinfo(std::string* text) {
  *text = g_emulation.mountinfo;
  return true;
}

// flock as the CIFS and NFS clients do it: a record lock over the whole
// file, owned by the open file description.
int whole_file_flock(int fd, int operation) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_whence = SEEK_SET;
  fl.l_type = (operation & LOCK_UN) ? F_UNLCK : (operation & LOCK_EX) ? F_WRLCK : F_RDLCK;
  return fcntl(fd, (operation & LOCK_NB) ? F_OFD_SETLK : F_OFD_SETLKW, &fl);
}

void emulate_network_client() {
  dos::host_calls().fstatfs = emulated_fstatfs;
  dos::host_calls().mountinfo = emulated_mountinfo;
  dos::host_calls().flock = whole_file_flock;
}

// No RENAME_NOREPLACE and no second names; a plain rename still works.
int renameat2_without_noreplace(int a, const char* from, int b, const char* to, unsigned flags) {
  if (flags & RENAME_NOREPLACE) {
    errno = EINVAL;
    return -1;
  }
  return renameat(a, from, b, to);
}
int no_second_names(int, const char*, int, const char*, int) {
  errno = EPERM;
  return -1;
}

void refuse_noreplace_and_link() {
  dos::host_calls().renameat2 = renameat2_without_noreplace;
  dos::host_calls().linkat = no_second_names;
}

// A mountinfo line for the folder's own device, as a client mount would
// have it.
std::string mount_line(const std::string& folder, const std::string& type, const std::string& source,
                       const std::string& options) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return "";
  return "36 28 " + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) + " / " + folder +
         " rw,relatime shared:1 - " + type + " " + source + " " + options + "\n";
}

// ------------------------------------------------------------- children

struct Outcome {
  int code = -1;
  bool hung = false;
  std::string out, err;
};

using Main = int (*)(int, char**);

// Runs a program's main in a child prepared by `prepare`, standard output
// and error to files, and waits for it (killing it when it hangs).
Outcome run_child(const Machine& m, Main main_fn, std::vector<std::string> args, void (*prepare)()) {
  const std::string out_path = m.root() + "/child.out", err_path = m.root() + "/child.err";
  pid_t pid = fork();
  if (pid == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(120);
    dos::reset();
    if (prepare) prepare();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    _exit(main_fn(static_cast<int>(args.size()), argv.data()) & 0xFF);
  }
  Outcome o;
  int status = 0;
  for (int tenth = 0; tenth < kHangSeconds * 10; ++tenth) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      o.out = m.read_file("child.out");
      o.err = m.read_file("child.err");
      return o;
    }
    usleep(100 * 1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  o.hung = true;
  o.err = m.read_file("child.err");
  return o;
}

// A message from MARY to JOHN asking for a receipt.
std::string receipt_asking_message() {
  return "\x03\r\nMCB: ZEB-1\r\nMCB-size: 18\r\nMCB-type: 0\r\nMCB-options: NYNNP\r\nApplication-name: MAIL\r\n"
         "From: mary @ MYHOST\r\nTo: john . mail @ MYHOST\r\nSubject: Quarterly\r\nMessage-id: 1A2B3C4D01000000\r\n"
         "Date: 5-Mar-05 14:30\r\n\r\nThe figures.\r\n";
}

// The message files of a folder: the names without an extension (a
// mailbox also holds its FLG.FLG marker).
std::vector<std::string> messages(const Machine& m, const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : m.list(folder))
    if (name.find('.') == std::string::npos) names.push_back(name);
  return names;
}

// Files of a folder under a message name that are empty, or that still
// carry the temporary extension: what a final name must never show.
std::vector<std::string> partial_files(const Machine& m, const std::string& folder) {
  std::vector<std::string> bad;
  for (const std::string& name : m.list(folder)) {
    struct stat st;
    std::string path = m.host(folder + "/" + name);
    bool message = name.find('.') == std::string::npos;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ((message && st.st_size == 0) || name.find(".$$$") != std::string::npos))
      bad.push_back(name);
  }
  return bad;
}

// An installation with MAIL, JOHN and MARY, made by the real programs.
class Users : public Installation {
 public:
  Users() {
    set("ZEB_CLOCK", "2005-03-06 10:00:00");
    EXPECT_EQ(zebuser({"-X10", "-AMAIL", "-EMail", "-S"}).exit_code, 0);
    for (const char* user : {"-UJOHN", "-UMARY"}) EXPECT_EQ(zebuser({"-X01", user, "-AMAIL", "-S"}).exit_code, 0);
    mkdirs("C/OUT");
  }
};

// ------------------------------------------------------------ the tests

TEST(MountTable, TellsWhereLocksStayOnThisHost) {
  const dev_t dev = makedev(0, 52);
  struct Case {
    const char* name;
    FsFamily family;
    std::string line;
    bool local_only;
    const char* because;
  };
  const Case cases[] = {
      {"nfs with its lock service", FsFamily::Nfs,
       "40 28 0:52 / /srv/mail rw,relatime - nfs4 fs:/mail rw,vers=4.2,local_lock=none,addr=10.0.0.1", false, ""},
      {"nfs nolock", FsFamily::Nfs, "40 28 0:52 / /srv/mail rw - nfs fs:/mail rw,vers=3,nolock,local_lock=all", true,
       "nolock"},
      {"nfs local_lock=all", FsFamily::Nfs, "40 28 0:52 / /srv/mail rw - nfs fs:/mail rw,vers=3,local_lock=all",
       true, "local_lock=all"},
      {"nfs local_lock=posix", FsFamily::Nfs, "40 28 0:52 / /srv/mail rw - nfs fs:/mail rw,local_lock=posix", true,
       "local_lock=posix"},
      {"nfs local_lock=flock", FsFamily::Nfs, "40 28 0:52 / /srv/mail rw - nfs fs:/mail rw,local_lock=flock", false,
       ""},
      {"cifs", FsFamily::Cifs, "40 28 0:52 / /srv/mail rw - cifs //fs/mail rw,vers=3.1.1,cache=strict", false, ""},
      {"cifs nobrl", FsFamily::Cifs, "40 28 0:52 / /srv/mail rw - cifs //fs/mail rw,vers=3.1.1,nobrl", true, "nobrl"},
      {"sshfs", FsFamily::Fuse, "40 28 0:52 / /srv/mail rw - fuse.sshfs me@fs:/mail rw,user_id=0", true, "FUSE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Other mounts of other devices, and a shorter mount point of the same
    // device, must not be taken for it.
    std::string table = "28 1 254:0 / / rw - ext4 /dev/vda rw\n40 28 0:52 / /srv rw - tmpfs x rw,nobrl,nolock\n" +
                        c.line + "\n41 28 0:53 / /srv/mail/sub rw - ext4 /dev/vdb rw\n";
    std::optional<dos::detail::MountLine> m = dos::detail::mount_of(table, dev, "/srv/mail/ZEB/MAIL/PUBLIC/ZEB.LCK");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->mount_point, "/srv/mail");
    std::string reason = dos::detail::local_only_reason(c.family, *m);
    EXPECT_EQ(!reason.empty(), c.local_only) << reason;
    EXPECT_NE(reason.find(c.because), std::string::npos) << reason;
  }
  EXPECT_FALSE(dos::detail::mount_of("28 1 254:0 / / rw - ext4 /dev/vda rw\n", dev, "/srv/mail").has_value());
  std::optional<dos::detail::MountLine> spaced =
      dos::detail::mount_of("40 28 0:52 / /srv/my\\040mail rw - nfs fs:/m rw,nolock\n", dev, "/srv/my mail/X");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(spaced->mount_point, "/srv/my mail");
}

TEST(MountTable, FamiliesOfTheFileSystems) {
  struct Case {
    long magic;
    FsFamily family;
  };
  const Case cases[] = {{EXT4_SUPER_MAGIC, FsFamily::Local}, {TMPFS_MAGIC, FsFamily::Local},
                        {BTRFS_SUPER_MAGIC, FsFamily::Local}, {0x58465342, FsFamily::Local},
                        {OVERLAYFS_SUPER_MAGIC, FsFamily::Local}, {kNfsMagic, FsFamily::Nfs},
                        {kCifsMagic, FsFamily::Cifs}, {0xFE534D42, FsFamily::Cifs},
                        {0x65735546, FsFamily::Fuse}, {0x00C36400, FsFamily::Other}};
  for (const Case& c : cases) EXPECT_EQ(dos::detail::fs_family(c.magic), c.family) << std::hex << c.magic;
}

// lock_reach through the host table: an NFS client without its lock
// service is named with its mount point and type; a CIFS client with
// byte-range locks passes.
TEST(MountTable, LockReachNamesTheMount) {
  Machine m;
  m.mkdirs("C/ZEB/MAIL/PUBLIC");
  const std::string folder = m.host("C");
  struct Case {
    long magic;
    std::string table;
    bool other_hosts;
  };
  const Case cases[] = {
      {kNfsMagic, mount_line(folder, "nfs", "fs:/mail", "rw,vers=3,local_lock=all"), false},
      {kCifsMagic, mount_line(folder, "cifs", "//fs/mail", "rw,vers=3.1.1"), true},
      {kCifsMagic, mount_line(folder, "cifs", "//fs/mail", "rw,vers=3.1.1,nobrl"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    g_emulation = {c.magic, c.table};
    emulate_network_client();
    dos::reset();
    dos::LockReach reach;
    // The file does not exist yet: its nearest folder is asked.
    ASSERT_EQ(dos::lock_reach("C:\\ZEB\\MAIL\\PUBLIC\\ZEB.LCK", &reach), 0);
    EXPECT_EQ(reach.other_hosts, c.other_hosts);
    if (!c.other_hosts) {
      EXPECT_EQ(reach.mount, folder);
      EXPECT_FALSE(reach.reason.empty());
    }
    dos::restore_host_calls();
  }
}

// The trouble the emulation stands for: with flock as a whole-file lock a
// compatibility-mode open would block lock 0 of another handle, so on such
// a client no sharing mode may be taken.
TEST(NetworkClients, NoWholeFileLockBlocksLockZero) {
  Machine m;
  m.write_file("C/ZEB.LCK", std::string(7, '\0'));
  for (long magic : {static_cast<long>(EXT4_SUPER_MAGIC), kCifsMagic, kNfsMagic}) {
    SCOPED_TRACE(magic);
    g_emulation = {magic, ""};
    emulate_network_client();
    dos::reset();
    dos::Handle reader, locker;
    ASSERT_EQ(dos::open("C:\\ZEB.LCK", dos::kAccessRead, &reader), 0);
    ASSERT_EQ(dos::open("C:\\ZEB.LCK", dos::kAccessReadWrite | dos::kShareDenyNone, &locker), 0);
    EXPECT_EQ(dos::lock_region(locker, 0, 1), magic == EXT4_SUPER_MAGIC ? dos::kLockViolation : 0);
    (void)dos::close(locker);
    (void)dos::close(reader);
    dos::restore_host_calls();
  }
}

struct ClientCase {
  const char* name;
  long magic;
  const char* type;
  const char* source;
  const char* options;
};
const ClientCase kClients[] = {
    {"CIFS", kCifsMagic, "cifs", "//fs/mail", "rw,vers=3.1.1,cache=strict"},
    {"NFS", kNfsMagic, "nfs4", "fs:/mail", "rw,vers=4.2,local_lock=none"},
};

void emulate_client_for(const Machine& m, const ClientCase& c) {
  g_emulation = {c.magic, mount_line(m.host("T"), c.type, c.source, c.options)};
}

// Another program on the same client with the lock file open (holding
// lock 2, which these programs never take), for longer than a run may
// last; killed by the caller.
pid_t other_program_with_the_lock_file_open() {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dos::reset();
    emulate_network_client();
    dos::Handle h;
    if (dos::open("T:\\ZEB\\MAIL\\PUBLIC\\ZEB.LCK", dos::kAccessReadWrite | dos::kShareDenyNone, &h) ||
        dos::lock_region(h, 2, 1))
      _exit(1);
    if (write(ready[1], "r", 1) != 1) _exit(1);
    sleep(kHangSeconds + 10);
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  bool ok = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  if (!ok) {
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

TEST(NetworkClients, DefineDeleteAndUnsealWithAReceiptFinish) {
  for (const ClientCase& c : kClients) {
    SCOPED_TRACE(c.name);
    Users m;
    emulate_client_for(m, c);
    const pid_t other = other_program_with_the_lock_file_open();
    ASSERT_GT(other, 0);
    Outcome define = run_child(m, zeb::zebuser_main, {"zebuser", "-X01", "-UANN", "-AMAIL", "-S"}, emulate_network_client);
    EXPECT_FALSE(define.hung);
    EXPECT_EQ(define.code, 0) << define.err;
    EXPECT_NE(m.zebuser({"-X03", "-AMAIL"}).out.find("ANN"), std::string::npos);

    Outcome remove = run_child(m, zeb::zebuser_main, {"zebuser", "-X02", "-UANN", "-AMAIL", "-S"}, emulate_network_client);
    EXPECT_FALSE(remove.hung);
    EXPECT_EQ(remove.code, 0) << remove.err;
    EXPECT_EQ(m.zebuser({"-X03", "-AMAIL"}).out.find("ANN"), std::string::npos);

    m.write_file(m.mail("USERS/JOHN/MAIL/MSG1"), receipt_asking_message());
    // A network client asks for no lease, so a message written just now
    // would wait for the settle time.
    m.set("ZEB_SETTLE_SECONDS", "0");
    Outcome unseal = run_child(m, zeb::unseal_main, {"unseal", "-Ujohn", "-Amail", "-DC:\\OUT"}, emulate_network_client);
    EXPECT_FALSE(unseal.hung);
    EXPECT_EQ(unseal.code, 0) << unseal.err;
    EXPECT_EQ(m.list("C/OUT").size(), 1u);
    EXPECT_TRUE(messages(m, m.mail("USERS/JOHN/MAIL")).empty());
    EXPECT_EQ(messages(m, m.mail("USERS/MARY/MAIL")).size(), 1u);  // the receipt
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
  }
}

// Where the locks stay on this host the programs stop before their work,
// with the one line, and run when told the scope is local.
TEST(NetworkClients, LocalOnlyLocksStopTheProgramsUnlessTheScopeIsLocal) {
  Users m;
  g_emulation = {kNfsMagic, mount_line(m.host("T"), "nfs", "fs:/mail", "rw,vers=3,nolock,local_lock=all")};
  Outcome refused = run_child(m, zeb::zebuser_main, {"zebuser", "-X01", "-UANN", "-AMAIL", "-S"}, emulate_network_client);
  EXPECT_EQ(refused.code, 255);
  EXPECT_NE(refused.err.find(m.host("T")), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("nolock"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("ZEB_LOCK_SCOPE=local"), std::string::npos) << refused.err;
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  EXPECT_EQ(m.zebuser({"-X03", "-AMAIL"}).out.find("ANN"), std::string::npos);

  Outcome unseal = run_child(m, zeb::unseal_main, {"unseal", "-Ujohn", "-Amail", "-DC:\\OUT"}, emulate_network_client);
  EXPECT_EQ(unseal.code, 255) << unseal.err;

  m.set("ZEB_LOCK_SCOPE", "local");
  Outcome allowed = run_child(m, zeb::zebuser_main, {"zebuser", "-X01", "-UANN", "-AMAIL", "-S"}, emulate_network_client);
  EXPECT_EQ(allowed.code, 0) << allowed.err;
  EXPECT_NE(m.zebuser({"-X03", "-AMAIL"}).out.find("ANN"), std::string::npos);
}

// ---------------------------------------------- no no-replace rename, no link

TEST(NoRenameNoLink, RenameStillNeverReplaces) {
  Machine m;
  m.write_file("C/A", "whole file");
  m.write_file("C/TAKEN", "someone else's");
  m.mkdirs("C/DIR");
  refuse_noreplace_and_link();
  dos::reset();
  EXPECT_EQ(dos::rename("C:\\A", "C:\\TAKEN"), dos::kAccessDenied);
  EXPECT_EQ(m.read_file("C/TAKEN"), "someone else's");
  EXPECT_EQ(m.read_file("C/A"), "whole file");
  EXPECT_EQ(dos::rename("C:\\A", "C:\\B"), 0);
  EXPECT_FALSE(m.exists("C/A"));
  EXPECT_EQ(m.read_file("C/B"), "whole file");
  EXPECT_EQ(dos::rename("C:\\DIR", "C:\\DIR2"), dos::kAccessDenied);  // a folder has no safe way here
  EXPECT_TRUE(m.exists("C/DIR"));
  // When the last step fails too, the reservation goes again.
  dos::host_calls().renameat2 = [](int, const char*, int, const char*, unsigned flags) {
    errno = (flags & RENAME_NOREPLACE) ? EINVAL : EIO;
    return -1;
  };
  EXPECT_NE(dos::rename("C:\\B", "C:\\C"), 0);
  EXPECT_FALSE(m.exists("C/C"));
  EXPECT_EQ(m.read_file("C/B"), "whole file");
  dos::restore_host_calls();
}

TEST(NoRenameNoLink, ASecondNameIsPreferredWhereThereIsOne) {
  Machine m;
  m.write_file("C/A", "whole file");
  m.write_file("C/TAKEN", "kept");
  dos::host_calls().renameat2 = renameat2_without_noreplace;
  dos::reset();
  EXPECT_EQ(dos::rename("C:\\A", "C:\\TAKEN"), dos::kAccessDenied);
  EXPECT_EQ(dos::rename("C:\\A", "C:\\B"), 0);
  EXPECT_EQ(m.read_file("C/B"), "whole file");
  EXPECT_EQ(m.read_file("C/TAKEN"), "kept");
  EXPECT_FALSE(m.exists("C/A"));
  dos::restore_host_calls();
}

TEST(NoRenameNoLink, ZebinitDefineAndUnsealWithAReceiptWork) {
  Machine m;
  m.drive('T');
  m.set("MV", "T:\\");
  m.set("ZEB_CLOCK", "2005-03-06 10:00:00");
  Outcome init = run_child(m, zeb::zebinit_main, {"zebinit", "-HMYHOST", "-UADMIN"}, refuse_noreplace_and_link);
  ASSERT_EQ(init.code, 0) << init.err;
  EXPECT_EQ(m.list("T/ZEB/MAIL/PUBLIC"), (std::vector<std::string>{"NETDIR.TAB", "ZEB.LCK"}));
  EXPECT_EQ(m.read_file("T/ZEB/MAIL/PUBLIC/ZEB.LCK"), std::string(7, '\0'));
  EXPECT_EQ(m.read_file("T/ZEB/MAIL/PUBLIC/NETDIR.TAB").size(), 128u);

  for (std::vector<std::string> args : {std::vector<std::string>{"zebuser", "-X10", "-AMAIL", "-EMail", "-S"},
                                        {"zebuser", "-X01", "-UJOHN", "-AMAIL", "-S"},
                                        {"zebuser", "-X01", "-UMARY", "-AMAIL", "-S"}}) {
    Outcome r = run_child(m, zeb::zebuser_main, args, refuse_noreplace_and_link);
    EXPECT_EQ(r.code, 0) << args[2] << r.err;
  }
  std::string users = m.read_file("T/ZEB/MAIL/PUBLIC/NETDIR.TAB");
  EXPECT_NE(users.find("JOHN"), std::string::npos);
  EXPECT_NE(users.find("MARY"), std::string::npos);

  // Files that already carry the names the unsealed file and the receipt
  // would take first (the clock's seconds in hexadecimal) stay as they are.
  struct tm start = {};
  start.tm_year = 105, start.tm_mon = 2, start.tm_mday = 6, start.tm_hour = 10;
  const long t = static_cast<long>(timegm(&start));
  m.mkdirs("C/OUT");
  std::vector<std::string> taken;
  for (long s = t; s < t + 4; ++s) {
    char name[16];
    std::snprintf(name, sizeof name, "%08lX", s);
    taken.push_back(name);
    m.write_file(std::string("C/OUT/") + name, "someone else's");
    m.write_file(std::string("T/ZEB/MAIL/USERS/MARY/MAIL/") + name, "someone else's");
  }
  m.write_file("T/ZEB/MAIL/USERS/JOHN/MAIL/MSG1", receipt_asking_message());
  Outcome unseal = run_child(m, zeb::unseal_main, {"unseal", "-Ujohn", "-Amail", "-DC:\\OUT"}, refuse_noreplace_and_link);
  EXPECT_FALSE(unseal.hung);
  EXPECT_EQ(unseal.code, 0) << unseal.err;
  for (const std::string& name : taken) {
    EXPECT_EQ(m.read_file("C/OUT/" + name), "someone else's") << name;
    EXPECT_EQ(m.read_file("T/ZEB/MAIL/USERS/MARY/MAIL/" + name), "someone else's") << name;
  }
  EXPECT_EQ(m.list("C/OUT").size(), taken.size() + 1);
  EXPECT_EQ(messages(m, "T/ZEB/MAIL/USERS/MARY/MAIL").size(), taken.size() + 1);  // the receipt
  EXPECT_TRUE(messages(m, "T/ZEB/MAIL/USERS/JOHN/MAIL").empty());
  for (const char* folder : {"C/OUT", "T/ZEB/MAIL/USERS/MARY/MAIL", "T/ZEB/MAIL/PUBLIC", "T/ZEB/MAIL/OUT"})
    EXPECT_TRUE(partial_files(m, folder).empty()) << folder;
}

// A receipt whose envelope cannot take its name in the sender's mailbox
// (every rename there fails) is reported as the envelope that failed: the
// mailbox and the application exist.
// The host path of the folder a descriptor holds (the layer names entries
// relative to held folders).
std::string folder_held_by(int fd) {
  char path[4096];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

int renames_fail_in_marys_mailbox(int a, const char* from, int b, const char* to, unsigned flags) {
  if ((folder_held_by(b) + "/" + to).find("USERS/MARY/") != std::string::npos) {
    errno = EIO;
    return -1;
  }
  return renameat2_without_noreplace(a, from, b, to, flags);
}

TEST(NoRenameNoLink, ANoticeThatCannotBeWrittenIsReportedAsSuch) {
  Users m;
  m.set("ZEB_DOS_SHARE", "0");  // no pause for the identifier
  m.write_file(m.mail("USERS/JOHN/MAIL/MSG1"), receipt_asking_message());
  Outcome unseal = run_child(m, zeb::unseal_main, {"unseal", "-Ujohn", "-Amail", "-DC:\\OUT", "-V"}, [] {
    refuse_noreplace_and_link();
    dos::host_calls().renameat2 = renames_fail_in_marys_mailbox;
  });
  EXPECT_EQ(unseal.code, 0) << unseal.out;  // the message itself was unsealed
  EXPECT_EQ(messages(m, "C/OUT").size(), 1u);
  EXPECT_EQ(unseal.out.find("Inexistant application"), std::string::npos) << unseal.out;
  EXPECT_NE(unseal.out.find("Can't create ZEB transport envelope!"), std::string::npos) << unseal.out;
  EXPECT_TRUE(messages(m, m.mail("USERS/MARY/MAIL")).empty());
  EXPECT_TRUE(partial_files(m, m.mail("USERS/MARY/MAIL")).empty());
}

}  // namespace
