// The user nobody, outside the group dialout, for tests that open a device of that group as a
// user who may not: the test runs as root and a child of it becomes that user.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct OutsideUser {
  uid_t uid;
  gid_t gid;      // the user's own group
  gid_t dialout;  // the group it is outside of
};

// The user, or nothing with the reason in `why` when the test cannot change to it.
inline std::optional<OutsideUser> FindOutsideUser(std::string* why) {
  if (geteuid() != 0) {
    *why = "changing to another user needs root";
    return std::nullopt;
  }
  const passwd* nobody = getpwnam("nobody");
  const group* dialout = getgrnam("dialout");
  if (nobody == nullptr || dialout == nullptr) {
    *why = "no user nobody or no group dialout";
    return std::nullopt;
  }
  return OutsideUser{nobody->pw_uid, nobody->pw_gid, dialout->gr_gid};
}

// In a child process: becomes the user, with `groups` as its only supplementary groups. False
// when the system refused.
inline bool BecomeOutsideUser(const OutsideUser& user, const std::vector<gid_t>& groups = {}) {
  return setgroups(groups.size(), groups.data()) == 0 && setgid(user.gid) == 0 &&
         setuid(user.uid) == 0;
}

// Whether the user may use `path` for `mode` (access(2) as that user, in a child process). A
// folder above it that is closed to others, as a private temporary folder is, keeps the user out.
inline bool UserMayReach(const OutsideUser& user, const std::string& path, int mode) {
  const pid_t pid = fork();
  if (pid == 0) _exit(BecomeOutsideUser(user) && access(path.c_str(), mode) == 0 ? 0 : 1);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace testsupport
