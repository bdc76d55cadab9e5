#pragma once
// Runs part of a test as the unprivileged user `nobody` in a forked child, for the cases that
// need a user without root's powers (root ignores permission bits) or a second user, so that
// they run instead of being skipped when the tests run as root. POSIX only.

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace zelmo::testing {

struct UnprivilegedUser {
  uid_t uid;
  gid_t gid;
};

// The account `nobody` (65534 where the system does not name it).
inline UnprivilegedUser nobody() {
  if (const passwd* entry = ::getpwnam("nobody")) return {entry->pw_uid, entry->pw_gid};
  return {65534, 65534};
}

// Forks; the child becomes `user` (no supplementary groups), runs `body` and ends with 0 when
// no expectation failed in it. The child's failures are printed by the child and fail the test
// here, as does a child that could not change user, ended by a signal or ended early (an
// ASSERT_* in `body` returns from it, which still counts as a failure). Needs root.
template <class Body>
void run_in_child_as(UnprivilegedUser user, Body&& body) {
  std::fflush(nullptr);  // nothing buffered here is written twice
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) {
      std::fprintf(stderr, "the test's child could not become user %u\n", static_cast<unsigned>(user.uid));
      ::_exit(125);
    }
    body();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the child as user " << user.uid << " ended by signal " << WTERMSIG(status);
  if (WIFEXITED(status)) {
    EXPECT_NE(WEXITSTATUS(status), 125) << "the child could not become user " << user.uid;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the part run as user " << user.uid << " failed (its output is above)";
  }
}

// Runs `body` as an unprivileged user: here when this process is not root, else in a child
// as `nobody` (see run_in_child_as).
template <class Body>
void run_unprivileged(Body&& body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  run_in_child_as(nobody(), std::forward<Body>(body));
}

}  // namespace zelmo::testing
