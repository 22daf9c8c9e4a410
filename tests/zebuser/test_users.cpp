// The user and application commands through the real program: statuses,
// the records as bytes, the listings, the folders and markers on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "netdir_check.h"
#include "support/installation.h"

namespace {

using zebtest::find_record_bytes;
using zebtest::Installation;
using zebtest::text_at;
using zebtest::word_at;

// A user record as the directory stores it.
std::string user_record(const std::string& name, const std::string& password,
                        const std::vector<std::string>& slots) {
  // Every field starts as zeros, and each replace overwrites exactly as many bytes as it writes,
  // so the record stays 128 bytes long. The callers' names and passwords must therefore fit their
  // fields.
  std::string r(128, '\0');
  r[0] = 2;
  r.replace(1, name.size(), name);
  r.replace(35, password.size(), password);
  // Slots are 9 bytes apart from byte 46. An empty string leaves its slot zeroed, so {"", "MAIL"}
  // leaves slot 0 empty and puts MAIL at byte 55.
  for (size_t i = 0; i < slots.size(); ++i) r.replace(46 + 9 * i, slots[i].size(), slots[i]);
  return r;
}

// Inserts records into the directory bytes, keeping the order.
void add_records(Installation& m, std::vector<std::string> records) {
  std::string netdir = m.netdir();
  // The first 128 bytes are the header, which must not be sorted among the records, so the loop
  // starts at the second block.
  for (size_t i = 128; i < netdir.size(); i += 128) records.push_back(netdir.substr(i, 128));
  // The key is the type byte and the nine name bytes, so users (2) come before applications (9).
  // std::sort does not keep the order of equal keys, so the new records should not repeat a key
  // that is already there.
  std::sort(records.begin(), records.end(), [](const std::string& a, const std::string& b) {
    return zeb::compare_ignoring_case(a.substr(0, 10), b.substr(0, 10), 10) < 0;
  });
  std::string out = netdir.substr(0, 128);
  for (const std::string& r : records) out += r;
  m.set_netdir(out);
}

bool read_only(const Installation& m, const std::string& relative) {
  struct stat st;
  // A missing file gives false, so a true result also proves that the marker exists. The mode bits
  // are read directly because an access check would let root write to a file without write
  // permission.
  return stat(m.host(relative).c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

int user_count(const Installation& m, const std::string& application) {
  std::string r = find_record_bytes(m.netdir(), 9, application);
  // The -1 tells an absent application record from one that has no users.
  return r.empty() ? -1 : word_at(r, 45);
}

int status(const Installation& m, const std::vector<std::string>& args) { return m.zebuser(args).exit_code; }

struct Registered : Installation {
  Registered() {
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow. A test therefore goes on even when this registration fails.
    EXPECT_EQ(status(*this, {"-X10", "-AMAIL", "-S", "-EElectronic_mail"}), 0);
  }
};

TEST(ZebuserDefine, RegisteredApplication) {
  Registered m;
  std::string netdir = m.netdir();
  netdir[115] = 7;  // the rewrite word is cleared by every rewrite
  m.set_netdir(netdir);
  EXPECT_EQ(status(m, {"-X01", "-Ujohn", "-Amail", "-S"}), 0);
  // The user name is stored in capitals, but the slot keeps the application as it was typed. Slot
  // 0 stays empty and the first application joined goes into slot 1.
  EXPECT_EQ(find_record_bytes(m.netdir(), 2, "JOHN"), user_record("JOHN", "", {"", "mail"}));
  EXPECT_EQ(user_count(m, "MAIL"), 1);
  // The backup holds the bytes from before the rewrite, including the 7 set in byte 115.
  EXPECT_EQ(m.read_file(m.mail("PUBLIC/NETDIR.BAK")), netdir);
  EXPECT_FALSE(m.exists(m.mail("PUBLIC/NETDIR.$$$")));
  EXPECT_EQ(m.netdir()[115], 0);
  for (const char* marker : {"USERS/JOHN/MAIL/FLG.FLG", "USERS/JOHN/IPARCEL/FLG.FLG"})
    EXPECT_TRUE(read_only(m, m.mail(marker))) << marker;
  EXPECT_TRUE(read_only(m, "T/MAIL/BOX/JOHN/FLG.FLG"));

  const std::string before = m.netdir();
  // The slot holds "mail", so finding the existing membership under MAIL depends on a comparison
  // that ignores case.
  EXPECT_EQ(status(m, {"-X01", "-UJOHN", "-AMAIL", "-S"}), 2);
  EXPECT_EQ(m.netdir(), before);
}

TEST(ZebuserDefine, ListAndLimits) {
  Registered m;
  for (const char* app : {"-AFAX", "-ATELEX", "-APAGER"})
    EXPECT_EQ(status(m, {"-X10", app, "-S", "-Eapp"}), 0);
  EXPECT_EQ(status(m, {"-X10", "-AONE", "-S", "-Eone", "-M1"}), 0);
  // These four applications fill slots 1 to 4, so the next one finds no free slot although ONE
  // still has room for its single user.
  for (const char* app : {"-AMAIL", "-AFAX", "-ATELEX", "-APAGER"})
    EXPECT_EQ(status(m, {"-X01", "-Ujohn", app, "-S"}), 0);
  EXPECT_EQ(status(m, {"-X01", "-Ujohn", "-AONE", "-S"}), 7);  // slot 0 is never filled
  EXPECT_EQ(status(m, {"-X01", "-Usue", "-AONE", "-S"}), 0);
  // sue is the one user that -M1 allows. The refusal must come before bob's record is written,
  // which the lookup of BOB below confirms.
  EXPECT_EQ(status(m, {"-X01", "-Ubob", "-AONE", "-S"}), 6);
  EXPECT_EQ(status(m, {"-X01", "-Usue", "-AONE", "-S"}), 2);  // reported before the limit
  EXPECT_EQ(find_record_bytes(m.netdir(), 2, "BOB"), "");
  EXPECT_EQ(user_count(m, "ONE"), 1);
}

TEST(ZebuserDefine, UnregisteredApplications) {
  Installation m;
  EXPECT_EQ(status(m, {"-X01", "-Ujohn", "-Afax", "-S"}), 0);
  // An unregistered application takes no slot. The membership exists as a folder under USERS/JOHN,
  // which is why joining telex afterwards leaves the directory bytes alone.
  EXPECT_EQ(find_record_bytes(m.netdir(), 2, "JOHN"), user_record("JOHN", "", {}));
  const std::string after_first = m.netdir();
  EXPECT_EQ(status(m, {"-X01", "-Ujohn", "-Atelex", "-S"}), 0);
  EXPECT_EQ(m.netdir(), after_first);
  EXPECT_EQ(m.list(m.mail("USERS/JOHN")), (std::vector<std::string>{"FAX", "IPARCEL", "TELEX"}));
  EXPECT_EQ(status(m, {"-X01", "-Ujohn", "-Afax", "-S"}), 2);
  // The user's last unregistered application takes the user with it.
  EXPECT_EQ(status(m, {"-X02", "-Ujohn", "-Afax", "-S"}), 0);
  // john still exists because of TELEX, so the status is 4 for the missing application and not 3
  // for a missing user.
  EXPECT_EQ(status(m, {"-X02", "-Ujohn", "-Afax", "-S"}), 4);
  EXPECT_NE(find_record_bytes(m.netdir(), 2, "JOHN"), "");
  EXPECT_EQ(status(m, {"-X02", "-Ujohn", "-Atelex", "-S"}), 0);
  EXPECT_EQ(find_record_bytes(m.netdir(), 2, "JOHN"), "");
  // The IPARCEL folder does not count as an application: it neither keeps the user alive nor
  // survives the delete.
  EXPECT_FALSE(m.exists(m.mail("USERS/JOHN")));
}

TEST(ZebuserDefine, AccentedName) {
  Registered m;
  EXPECT_EQ(status(m, {"-X01", "-Um\xC3\xBCller", "-AMAIL", "-S"}), 0);
  // The two UTF-8 bytes of the typed letter become the single DOS byte 9A, its capital form, in
  // the record. Folder names and listings use UTF-8 again, where the capital is C3 9C.
  std::string r = find_record_bytes(m.netdir(), 2, "M\x9ALLER");
  ASSERT_FALSE(r.empty());
  // The length is given so that the closing zero is compared too, which proves that the stored
  // name is exactly six bytes long.
  EXPECT_EQ(r.substr(1, 7), std::string("M\x9ALLER\0", 7));
  EXPECT_TRUE(m.exists(m.mail("USERS/M\xC3\x9CLLER/MAIL/FLG.FLG")));
  EXPECT_EQ(m.zebuser({"-X03", "-AMAIL"}).out, "M\xC3\x9CLLER\r\n");
  EXPECT_EQ(status(m, {"-X04", "-Um\xC3\xBCller", "-AMAIL"}), 0);
}

// A directory of many blocks: the new copy written from the records in
// memory keeps every old record in its place, byte for byte, with the new
// user at its place among them and the count changed, and the delete
// gives the old directory back.
TEST(ZebuserDefine, ManyBlocksAreRewrittenRecordForRecord) {
  Registered m;
  std::vector<std::string> users;
  for (int i = 0; i < 1500; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "U%04d", i);
    // Each third user, starting with U0000, is in MAIL: 500 of the 1500.
    users.push_back(user_record(name, "", {"", i % 3 ? "OTHER" : "MAIL"}));
  }
  add_records(m, users);
  std::string netdir = m.netdir();
  std::string mail = find_record_bytes(netdir, 9, "MAIL");
  const size_t mail_at = netdir.find(mail);
  // The true count is 500. A program that added one to the stored number would give 101, while a
  // recount gives 501.
  mail[45] = 100;  // a count to be set right
  netdir.replace(mail_at, 128, mail);
  m.set_netdir(netdir);

  ASSERT_EQ(status(m, {"-X01", "-UU0700X", "-AMAIL", "-S"}), 0);
  const std::string added = user_record("U0700X", "", {"", "MAIL"});
  std::string expected = netdir;
  // The MAIL record is taken from the result itself, so the comparison of the whole directory says
  // nothing about its count; the separate check of 501 does. The replacement must come before the
  // insertion, which moves the application records 128 bytes further on.
  expected.replace(mail_at, 128, find_record_bytes(m.netdir(), 9, "MAIL"));
  // U0700X sorts after U0700 and before U0701, so its place is where U0701 stood.
  expected.insert(netdir.find(find_record_bytes(netdir, 2, "U0701")), added);
  EXPECT_EQ(user_count(m, "MAIL"), 501);
  EXPECT_EQ(m.netdir(), expected);

  ASSERT_EQ(status(m, {"-X02", "-UU0700X", "-A*", "-S"}), 0);
  EXPECT_EQ(user_count(m, "MAIL"), 500);
  expected = netdir;
  // 500 is 0x01F4, stored low byte first as F4 01. The delete thus gives back the old records with
  // the count set right, not the 100 that was planted.
  expected.replace(mail_at + 45, 2, std::string("\xF4\x01", 2));
  EXPECT_EQ(m.netdir(), expected);
}

TEST(ZebuserDelete, WholeUserAndApplications) {
  Registered m;
  EXPECT_EQ(status(m, {"-X10", "-AFAX", "-S", "-Efax"}), 0);
  // ADMIN is written straight into the directory so that the refusal to delete it can be tested
  // below.
  add_records(m, {user_record("ADMIN", "", {})});
  for (const char* user : {"-Ujohn", "-Usue"}) {
    EXPECT_EQ(status(m, {"-X01", user, "-AMAIL", "-S"}), 0);
    EXPECT_EQ(status(m, {"-X01", user, "-AFAX", "-S"}), 0);
  }
  // A message in the mailbox makes the folder non-empty, so deleting the user has to remove
  // contents as well as folders.
  m.write_file(m.mail("USERS/JOHN/MAIL/MSG1"), "x");
  EXPECT_EQ(status(m, {"-X02", "-Ujohn", "-AFAX", "-S"}), 0);
  EXPECT_EQ(find_record_bytes(m.netdir(), 2, "JOHN"), user_record("JOHN", "", {"", "MAIL"}));
  EXPECT_EQ(user_count(m, "FAX"), 1);
  EXPECT_FALSE(m.exists(m.mail("USERS/JOHN/FAX")));
  EXPECT_EQ(status(m, {"-X02", "-Ujohn", "-A*", "-S"}), 0);
  EXPECT_EQ(find_record_bytes(m.netdir(), 2, "JOHN"), "");
  EXPECT_FALSE(m.exists(m.mail("USERS/JOHN")));
  EXPECT_EQ(user_count(m, "MAIL"), 1);
  EXPECT_EQ(status(m, {"-X02", "-Ujohn", "-A*", "-S"}), 3);
  EXPECT_EQ(status(m, {"-X02", "-Uadmin", "-A*", "-S"}), 1);
  // The default application cannot be taken away.
  add_records(m, {user_record("BOB", "", {"MAIL"})});
  // BOB's record has MAIL in slot 0, the default application, whereas joining through -X01 fills
  // slots from 1 on.
  EXPECT_EQ(status(m, {"-X02", "-Ubob", "-AMAIL", "-S"}), 1);
}

TEST(ZebuserDelete, ANonMemberWritesNothing) {
  Registered m;
  EXPECT_EQ(status(m, {"-X10", "-AOTHER", "-S", "-Eother"}), 0);
  EXPECT_EQ(status(m, {"-X01", "-UJOHN", "-AMAIL", "-S"}), 0);
  std::string netdir = m.netdir(), backup = m.read_file(m.mail("PUBLIC/NETDIR.BAK"));
  // OTHER is registered but not in JOHN's slots, and leaving it succeeds with status 0. For an
  // unregistered application that the user lacks, the same command gives 4.
  EXPECT_EQ(status(m, {"-X02", "-UJOHN", "-AOTHER", "-S"}), 0);
  EXPECT_EQ(m.netdir(), netdir);
  EXPECT_EQ(m.read_file(m.mail("PUBLIC/NETDIR.BAK")), backup);
}

// The directory with records put in place of those with the same keys.
std::string with_records(std::string netdir, const std::vector<std::string>& records) {
  for (const std::string& r : records) {
    // The key is read from the replacement record itself: the type from byte 0 and the name from
    // the nine bytes after it. Old and new records have the same size, so later offsets do not
    // move.
    size_t at = netdir.find(find_record_bytes(netdir, static_cast<uint8_t>(r[0]), text_at(r, 1, 9)));
    EXPECT_NE(at, std::string::npos) << text_at(r, 1, 9);
    if (at != std::string::npos) netdir.replace(at, 128, r);
  }
  return netdir;
}

std::string with_word(std::string record, size_t offset, int value) {
  // Words are stored low byte first, so 2 becomes 02 00. The record is passed by value, so the
  // caller's copy stays as it was.
  record[offset] = static_cast<char>(value & 0xFF);
  record[offset + 1] = static_cast<char>(value >> 8);
  return record;
}

// Changes of records that are present are written over the old bytes: the
// file keeps its size and every other record, the header keeps its bytes
// 115-116 and NETDIR.BAK is not renewed. The user counts are counted anew
// (FAX starts with a wrong one).
TEST(ZebuserDirectory, ChangesInPlaceTouchOnlyTheirRecords) {
  struct Case {
    std::vector<std::string> args;
    // The expected records are built from the directory as it stands just before the command, so
    // bytes that a case does not mention are carried over. The lambdas capture nothing, which lets
    // them convert to plain function pointers.
    std::vector<std::string> (*changed)(const std::string& before);
  } cases[] = {
      {{"-X01", "-UJOHN", "-AFAX", "-S"},  // joins a second application
       [](const std::string& b) {
         // FAX has one real member, SUE, and a planted count of 7. With JOHN the recount gives 2,
         // not 8.
         return std::vector<std::string>{user_record("JOHN", "", {"", "MAIL", "FAX"}),
                                         with_word(find_record_bytes(b, 9, "FAX"), 45, 2)};
       }},
      {{"-X02", "-USUE", "-AFAX", "-S"},  // leaves one
       [](const std::string& b) {
         return std::vector<std::string>{user_record("SUE", "", {"", "MAIL"}),
                                         with_word(find_record_bytes(b, 9, "FAX"), 45, 0)};
       }},
      {{"-X02", "-USUE", "-AMAIL", "-S"},  // leaves one, the list closes up
       [](const std::string& b) {
         // FAX moves from slot 2 to slot 1, from byte 64 to byte 55. Its count also changes from 7
         // to 1 although the command names MAIL, because the recount covers both applications.
         return std::vector<std::string>{user_record("SUE", "", {"", "FAX"}),
                                         with_word(find_record_bytes(b, 9, "MAIL"), 45, 1),
                                         with_word(find_record_bytes(b, 9, "FAX"), 45, 1)};
       }},
      {{"-X05", "-UJOHN", "-Pnew", "-S"},
       [](const std::string&) { return std::vector<std::string>{user_record("JOHN", "new", {"", "MAIL"})}; }},
      {{"-X10", "-AMAIL", "-S", "-Eother"},  // the members stay counted
       [](const std::string& b) {
         std::string r = find_record_bytes(b, 9, "MAIL");
         // The description field is 25 bytes. The 20 zeros after "other" clear what is left of the
         // longer "Electronic mail". FAX keeps its wrong 7 here, as it does in the password case,
         // since no membership changes.
         r.replace(10, 25, std::string("other").append(20, '\0'));
         return std::vector<std::string>{r};
       }},
  };
  for (const Case& c : cases) {
    Registered m;
    ASSERT_EQ(status(m, {"-X10", "-AFAX", "-S", "-Efax"}), 0);
    for (const char* user : {"-Ujohn", "-Usue"}) ASSERT_EQ(status(m, {"-X01", user, "-AMAIL", "-S"}), 0);
    ASSERT_EQ(status(m, {"-X01", "-Usue", "-AFAX", "-S"}), 0);
    std::string netdir = with_records(m.netdir(), {with_word(find_record_bytes(m.netdir(), 9, "FAX"), 45, 7)});
    netdir[115] = 0x34;  // the rewrite word: only rewrites clear it
    netdir[116] = 0x12;
    m.set_netdir(netdir);
    // A rewrite would replace this text with a copy of the directory, so finding it unchanged
    // shows that the change was made in place.
    m.write_file(m.mail("PUBLIC/NETDIR.BAK"), "mark");
    const std::string expected = with_records(netdir, c.changed(netdir));
    // Guards the table: a case that expected no change would pass even if the command did nothing.
    ASSERT_NE(expected, netdir);

    EXPECT_EQ(status(m, c.args), 0) << c.args[0] << c.args[1];
    EXPECT_EQ(m.netdir(), expected) << c.args[0] << c.args[1];
    EXPECT_EQ(m.read_file(m.mail("PUBLIC/NETDIR.BAK")), "mark") << c.args[0] << c.args[1];
    EXPECT_FALSE(m.exists(m.mail("PUBLIC/NETDIR.$$$")));
  }
}

TEST(ZebuserDirectory, FailedChangeIsReportedAndChangesNothing) {
  Registered m;
  // A folder under the name of the new copy stops it from being created as a file. Each command
  // below adds a record, which needs a rewrite and cannot be done in place.
  m.mkdirs(m.mail("PUBLIC/NETDIR.$$$"));  // the new copy cannot be made
  const std::string before = m.netdir();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-X01", "-Ujohn", "-AMAIL", "-S"}, {"-X01", "-Ujohn", "-Afax", "-S"}, {"-X10", "-AFAX", "-S", "-Ef"}}) {
    auto r = m.zebuser(args);
    EXPECT_EQ(r.exit_code, 1) << args[1];
    EXPECT_EQ(m.netdir(), before);
  }
}

TEST(ZebuserList, Formats) {
  Registered m;
  // ANN's EMAIL is in slot 0, so the listing shows it first as her default. JOHN's empty slot 0 is
  // shown as NULL.
  add_records(m, {user_record("ANN", "", {"EMAIL"}), user_record("NOBOX", "", {})});
  m.mkdirs(m.mail("USERS/ANN/EMAIL"));
  m.mkdirs(m.mail("USERS/ANN/FAX"));
  m.mkdirs(m.mail("USERS/ANN/IPARCEL"));
  m.mkdirs(m.mail("USERS/GHOST/MAIL"));  // no record: not listed
  m.mkdirs(m.mail("USERS/NOBOX/IPARCEL"));
  EXPECT_EQ(status(m, {"-X01", "-Ujohn", "-AMAIL", "-S"}), 0);
  auto all = m.zebuser({"-X03"});
  EXPECT_EQ(all.exit_code, 0);
  // ANN's EMAIL folder is not listed a second time and IPARCEL is left out. NOBOX, which has
  // nothing but IPARCEL, does not appear and gives status 3 when asked for by name.
  EXPECT_EQ(all.out, "\r\nANN       \tEMAIL\tFAX\t\r\nJOHN       \tNULL\tMAIL\t\r\n");
  auto one = m.zebuser({"-X03", "-Ujohn"});
  EXPECT_EQ(one.out, "\r\nJOHN       \tNULL\tMAIL\t\r\n");
  EXPECT_EQ(m.zebuser({"-X03", "-Unobox"}).exit_code, 3);
  EXPECT_EQ(m.zebuser({"-X03", "-Uwho"}).exit_code, 3);
  auto with_app = m.zebuser({"-X03", "-AFAX"});
  EXPECT_EQ(with_app.exit_code, 0);
  // FAX is not registered and is in no slot, so ANN is found through her folder.
  EXPECT_EQ(with_app.out, "ANN\r\n");
  EXPECT_EQ(m.zebuser({"-X03", "-APAGER"}).exit_code, 4);
}

TEST(ZebuserVerify, PasswordsAndMailboxes) {
  Registered m;
  add_records(m, {user_record("ANN", "Pw", {}), user_record("BOB", "", {})});
  EXPECT_EQ(status(m, {"-X01", "-Uann", "-AMAIL", "-S"}), 0);
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"-X04", "-Uann"}, 0},          {{"-X04", "-Uann", "-PPW"}, 0},       {{"-X04", "-Uann", "-Px"}, 5},
      {{"-X04", "-Uann", "-P"}, 5},    {{"-X04", "-Ubob", "-P"}, 0},         {{"-X04", "-Uann", "-AMAIL"}, 0},
      {{"-X04", "-Uann", "-AFAX"}, 4}, {{"-X04", "-Unone"}, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(status(m, c.args), c.status) << c.args.back();
}

TEST(ZebuserPassword, Change) {
  Installation m;
  add_records(m, {user_record("ADMIN", "boss", {}), user_record("ANN", "old", {})});
  EXPECT_EQ(status(m, {"-X05", "-Uann", "-Pnew", "-Qwrong", "-Swrong"}), 5);
  // The user's old password is enough without -S, and its case does not matter.
  EXPECT_EQ(status(m, {"-X05", "-Uann", "-Pnew", "-QOLD"}), 0);
  EXPECT_EQ(text_at(find_record_bytes(m.netdir(), 2, "ANN"), 35, 10), "new");
  // -S is compared with the password in ADMIN's record and stands in for the user's old one. The
  // empty -P clears the password.
  EXPECT_EQ(status(m, {"-X05", "-Uann", "-P", "-SBOSS"}), 0);
  EXPECT_EQ(text_at(find_record_bytes(m.netdir(), 2, "ANN"), 35, 10), "");
  EXPECT_EQ(status(m, {"-X05", "-Unone", "-Px", "-S"}), 3);
}

TEST(ZebuserRegister, RecordAndModification) {
  Installation m;
  EXPECT_EQ(status(m, {"-X10", "-AMAIL", "-SPw", "-Eabcdefghij_klmnopqrstuvwxyz0123", "-M7"}), 0);
  std::string r = find_record_bytes(m.netdir(), 9, "MAIL");
  std::string expected(128, '\0');
  expected[0] = 9;
  expected.replace(1, 4, "MAIL");
  // Underscores become spaces and the text is cut to 24 characters, which leaves byte 34 as the
  // closing zero of the 25-byte field.
  expected.replace(10, 24, "abcdefghij klmnopqrstuvw");
  expected.replace(35, 2, "Pw");
  expected[47] = 7;
  expected[49] = 64;
  expected[50] = 1;
  EXPECT_EQ(r, expected);
  EXPECT_TRUE(m.exists("T/MAIL/EXE"));
  EXPECT_TRUE(m.exists("T/MAIL/BOX"));

  EXPECT_EQ(status(m, {"-X01", "-Ujohn", "-AMAIL", "-S"}), 0);
  const std::string before = m.netdir();
  m.write_file(m.mail("PUBLIC/NETDIR.BAK"), "mark");
  // The password and description differ from the stored ones in case alone, and the cut-off tail
  // is left out, so this counts as no change and the original capitals stay.
  EXPECT_EQ(status(m, {"-X10", "-AMAIL", "-Spw", "-EABCDEFGHIJ_KLMNOPQRSTUVW", "-M7"}), 0);
  EXPECT_EQ(m.netdir(), before);  // nothing differs: nothing written
  EXPECT_EQ(m.read_file(m.mail("PUBLIC/NETDIR.BAK")), "mark");
  EXPECT_EQ(status(m, {"-X10", "-AMAIL", "-Spw", "-Eother", "-M7"}), 0);
  r = find_record_bytes(m.netdir(), 9, "MAIL");
  EXPECT_EQ(text_at(r, 10, 25), "other");
  EXPECT_EQ(word_at(r, 45), 1);  // the member stays counted

  std::string locked = m.netdir();
  size_t at = locked.find(r);
  // With byte 50 at zero the application refuses modification with status 8.
  locked[at + 50] = 0;
  m.set_netdir(locked);
  EXPECT_EQ(status(m, {"-X10", "-AMAIL", "-S", "-Enew"}), 8);
  EXPECT_EQ(m.netdir(), locked);
}

TEST(ZebuserRemove, Application) {
  Registered m;
  EXPECT_EQ(status(m, {"-X01", "-Ujohn", "-AMAIL", "-S"}), 0);
  EXPECT_EQ(status(m, {"-X01", "-Usue", "-AMAIL", "-S"}), 0);
  // fax is unregistered, so it exists as a folder of SUE's. Removing it has to search the user
  // folders, and a second removal finds nothing and gives 4.
  EXPECT_EQ(status(m, {"-X01", "-Usue", "-Afax", "-S"}), 0);
  EXPECT_EQ(status(m, {"-X11", "-Afax", "-S"}), 0);
  EXPECT_FALSE(m.exists(m.mail("USERS/SUE/FAX")));
  EXPECT_EQ(status(m, {"-X11", "-Afax", "-S"}), 4);
  EXPECT_EQ(status(m, {"-X11", "-AMAIL", "-S"}), 0);
  EXPECT_EQ(find_record_bytes(m.netdir(), 9, "MAIL"), "");
  // Removing a registered application empties the slot but keeps the user, even one left with no
  // application.
  EXPECT_EQ(find_record_bytes(m.netdir(), 2, "JOHN"), user_record("JOHN", "", {}));
  EXPECT_FALSE(m.exists(m.mail("USERS/JOHN/MAIL")));
  // PAGER is BOB's default in slot 0, and that alone makes the removal fail with the directory
  // untouched.
  add_records(m, {user_record("BOB", "", {"PAGER"})});
  const std::string before = m.netdir();
  EXPECT_EQ(status(m, {"-X11", "-APAGER", "-S"}), 1);
  EXPECT_EQ(m.netdir(), before);
}

}  // namespace
