// UNSEAL --maildir served by a real IMAP server: Dovecot (Debian's
// dovecot-imapd) on 127.0.0.1 on a free port, with a private configuration,
// a passwd-file with one test user and the Maildir UNSEAL wrote; Python's
// imaplib logs in, lists INBOX and fetches every message.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "unseal/maildir_support.h"

namespace {

namespace fs = std::filesystem;
using unsealtest::Mail;

constexpr const char* kDovecot = "/usr/sbin/dovecot";
constexpr const char* kUser = "zeb17a";  // the system user the mail belongs to
constexpr const char* kLogin = "zeb17";
constexpr const char* kPassword = "unseal-into-maildir";

int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A port on 127.0.0.1 that nothing listens on now.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The test's own system user, made and removed by the test: Dovecot
// serves no mail as root.
struct SystemUser {
  bool made = false;
  SystemUser() {
    shell(std::string("userdel ") + kUser);  // left over by a killed run
    made = shell(std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + kUser) == 0;
  }
  ~SystemUser() {
    if (made) shell(std::string("userdel ") + kUser);
  }
};

// The test user's uid or gid ("-u", "-g"), or "".
std::string id_of(const char* flag) {
  std::string out;
  FILE* p = popen((std::string("id ") + flag + " " + kUser).c_str(), "r");
  char buffer[32] = "";
  if (p && fgets(buffer, sizeof buffer, p)) out = buffer;
  if (p) pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Dovecot in the foreground, stopped by its process id.
struct Server {
  pid_t pid = -1;
  ~Server() { stop(); }
  bool start(const std::string& config) {
    pid = fork();
    if (pid == 0) {
      execl(kDovecot, kDovecot, "-F", "-c", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid > 0;
  }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

std::string config_text(const std::string& dir, const std::string& maildir, int port, const std::string& uid,
                        const std::string& gid) {
  return "base_dir = " + dir + "/run\n"
         "state_dir = " + dir + "/state\n"
         "log_path = " + dir + "/dovecot.log\n"
         "protocols = imap\n"
         "listen = 127.0.0.1\n"
         "ssl = no\n"
         "disable_plaintext_auth = no\n"
         "auth_mechanisms = plain\n"
         "mail_location = maildir:" + maildir + "\n"
         "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + dir + "/passwd\n}\n"
         "userdb {\n  driver = static\n  args = uid=" + uid + " gid=" + gid + " home=" + dir + "/home\n}\n"
         "service imap-login {\n  chroot =\n"
         "  inet_listener imap {\n    address = 127.0.0.1\n    port = " + std::to_string(port) + "\n  }\n"
         "  inet_listener imaps {\n    port = 0\n  }\n}\n"
         "service anvil {\n  chroot =\n}\n"
         "service pop3-login {\n  inet_listener pop3 {\n    port = 0\n  }\n}\n";
}

TEST(UnsealMaildirDovecot, ImapClientFetchesWhatWasUnsealed) {
  if (access(kDovecot, X_OK) != 0) GTEST_SKIP() << "dovecot-imapd is not installed (./test.sh installs it as root)";
  if (geteuid() != 0) GTEST_SKIP() << "the test user for Dovecot can only be made by root";
  SystemUser user;
  ASSERT_TRUE(user.made) << "useradd " << kUser;

  Mail m;
  maildirtest::prepare(m);
  const auto list = maildirtest::samples();
  maildirtest::deliver(m, list);
  zebtest::RunResult r = m.unseal({"-Ujohn", "-Amail", "--maildir=" + m.host("Maildir")});
  ASSERT_EQ(r.exit_code, 0) << r.out;

  // The mail now belongs to the test user, who reaches it through the
  // machine's folder.
  const std::string dir = m.host("dovecot");
  m.mkdirs("dovecot/run");
  m.mkdirs("dovecot/state");
  m.mkdirs("dovecot/home");
  chmod(m.root().c_str(), 0755);
  ASSERT_EQ(shell("chown -R " + std::string(kUser) + ": " + m.host("Maildir") + " " + dir + "/home"), 0);
  std::ofstream(dir + "/passwd") << kLogin << ":{PLAIN}" << kPassword << "\n";
  const int port = free_port();
  ASSERT_GT(port, 0);
  const std::string uid = id_of("-u"), gid = id_of("-g");
  ASSERT_FALSE(uid.empty() || gid.empty());
  std::ofstream(dir + "/dovecot.conf") << config_text(dir, m.host("Maildir"), port, uid, gid);

  Server server;
  ASSERT_TRUE(server.start(dir + "/dovecot.conf"));
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    up = accepts(port);
  }
  ASSERT_TRUE(up) << m.read_file("dovecot/dovecot.log");

  std::string error;
  const auto found = maildirtest::read_back({"imap", std::to_string(port), kLogin, kPassword}, &error);
  ASSERT_EQ(error, "") << m.read_file("dovecot/dovecot.log");
  maildirtest::expect_samples(found, list);
  server.stop();
}

}  // namespace
