/*
 * Wraps the POSIX user database and the Linux credential calls that the server uses to leave root.
 * They cover look-ups by name or id, the permanent switch to an account with a check that root
 * cannot be taken back, clearing of capabilities, and handing files over. Each name look-up goes
 * through LookUp with a fresh 16 KiB buffer.
 */
#include "platform/Account.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

bool LookUp(const std::string& Name, passwd& Entry, std::vector<char>& Buffer) {
  passwd* Found = nullptr;
  // An entry that needs more than this buffer makes getpwnam_r fail, and that reads here as not
  // found.
  Buffer.assign(16384, 0);
  return ::getpwnam_r(Name.c_str(), &Entry, Buffer.data(), Buffer.size(), &Found) == 0 && Found;
}

}  // namespace

bool RunningAsRoot() { return ::getuid() == 0 || ::geteuid() == 0; }

std::string CurrentAccountName() {
  passwd Entry{};
  passwd* Found = nullptr;
  std::vector<char> Buffer(16384);
  if (::getpwuid_r(::geteuid(), &Entry, Buffer.data(), Buffer.size(), &Found) == 0 && Found) return Entry.pw_name;
  return "uid " + std::to_string(::geteuid());
}

bool AccountExists(const std::string& Name) {
  passwd Entry{};
  std::vector<char> Buffer;
  return !Name.empty() && LookUp(Name, Entry, Buffer) && Entry.pw_uid != 0;
}

bool ChangeToAccount(const std::string& Name, std::string& Why) {
  passwd Entry{};
  std::vector<char> Buffer;
  if (Name.empty() || !LookUp(Name, Entry, Buffer)) {
    Why = "There is no account " + Name + " to run as";
    return false;
  }
  if (Entry.pw_uid == 0) {
    Why = "Account " + Name + " is root: give the server an account of its own";
    return false;
  }
  // Groups first: once the user id has changed, they can no longer be set.
  if (::initgroups(Entry.pw_name, Entry.pw_gid) != 0 || ::setresgid(Entry.pw_gid, Entry.pw_gid, Entry.pw_gid) != 0 ||
      ::setresuid(Entry.pw_uid, Entry.pw_uid, Entry.pw_uid) != 0) {
    Why = "Unable to change to account " + Name + ": " + std::strerror(errno);
    return false;
  }
  // Both calls are expected to fail. If either succeeds, the process still holds root's rights and
  // the switch counts as failed.
  if (::setuid(0) == 0 || ::seteuid(0) == 0) {
    Why = "Account " + Name + " could take root's rights back";
    return false;
  }
  return true;
}

void GiveUpCapabilities() {
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  // The ambient set is cleared for every process; root returns before its permitted and effective
  // sets are touched.
  if (RunningAsRoot()) return;
  __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Zeroed data for both 32-bit words empties the effective, permitted and inheritable sets of the
  // calling thread. The result of capset is not checked.
  __user_cap_data_struct None[_LINUX_CAPABILITY_U32S_3] = {};
  ::syscall(SYS_capset, &Header, None);
}

void GiveToAccount(const std::string& Path, const std::string& Name) {
  passwd Entry{};
  std::vector<char> Buffer;
  // lchown changes a link itself rather than its target; an account that is not found changes
  // nothing.
  if (LookUp(Name, Entry, Buffer)) ::lchown(Path.c_str(), Entry.pw_uid, Entry.pw_gid);
}

bool CanWrite(const std::string& Path, std::string* Why) {
  if (::access(Path.c_str(), W_OK) == 0) return true;
  if (Why) *Why = std::strerror(errno);
  return false;
}
