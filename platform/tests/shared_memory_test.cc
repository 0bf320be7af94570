/*
 * Exercises named shared objects: SharedObjectName turns a name into a POSIX one, and
 * SharedObjectOpen maps a body of a given kind and size, calling the init function only for the
 * opener that creates it. Each test takes a fresh name from UniqueName, which unlinks it when the
 * test ends, so tests and concurrent runs share nothing.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using platform::SharedObject;
using platform::SharedObjectClose;
using platform::SharedObjectName;
using platform::SharedObjectOpen;

constexpr std::uint32_t kKind = 0x54534554;

int init_calls = 0;
int CountInit(void* body, void* arg) {
  ++init_calls;
  *static_cast<int*>(body) = *static_cast<int*>(arg);
  return 0;
}
int FailInit(void*, void*) { return ENOMEM; }

struct UniqueName {
  // The process id keeps parallel runs apart and the counter keeps tests of one run apart.
  std::string name = "ft-shm-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
  // shm_unlink needs the mapped name, with its leading slash, not the test's own.
  ~UniqueName() { shm_unlink(SharedObjectName(name.c_str()).c_str()); }
  static inline int count = 0;
};

TEST(SharedMemoryTest, NameGetsALeadingSlashAndNoOtherSlash) {
  // Both backslash and slash become underscores, and one slash is put in front.
  EXPECT_EQ(SharedObjectName("Global\\a/b"), "/Global_a_b");
  EXPECT_EQ(SharedObjectName(""), "/");
}

TEST(SharedMemoryTest, TheBodyIsInitialisedOnceAndSharedByEveryOpener) {
  UniqueName n;
  init_calls = 0;
  int value = 42;
  SharedObject first, second;
  ASSERT_EQ(SharedObjectOpen(n.name.c_str(), kKind, sizeof(int), CountInit, &value, &first), 0);
  EXPECT_TRUE(first.created);
  // The second opener passes 7, but init does not run again, so the body still holds 42.
  value = 7;
  ASSERT_EQ(SharedObjectOpen(n.name.c_str(), kKind, sizeof(int), CountInit, &value, &second), 0);
  EXPECT_FALSE(second.created);
  EXPECT_EQ(init_calls, 1);
  EXPECT_EQ(*static_cast<int*>(second.body), 42);
  *static_cast<int*>(first.body) = 5;
  EXPECT_EQ(*static_cast<int*>(second.body), 5);
  SharedObjectClose(&first);
  SharedObjectClose(&second);
  SharedObjectClose(&second);  // twice is harmless
  EXPECT_EQ(second.body, nullptr);
}

TEST(SharedMemoryTest, AFailedInitialisationIsDoneAgainByTheNextOpener) {
  UniqueName n;
  SharedObject object;
  // The init function's error is returned as it is, and the object holds no body.
  EXPECT_EQ(SharedObjectOpen(n.name.c_str(), kKind, sizeof(int), FailInit, nullptr, &object), ENOMEM);
  EXPECT_EQ(object.body, nullptr);
  init_calls = 0;
  int value = 3;
  // The same object, left empty by the failure, can be opened again.
  ASSERT_EQ(SharedObjectOpen(n.name.c_str(), kKind, sizeof(int), CountInit, &value, &object), 0);
  EXPECT_EQ(init_calls, 1);
  EXPECT_EQ(*static_cast<int*>(object.body), 3);
  SharedObjectClose(&object);
}

TEST(SharedMemoryTest, AnotherKindOrALargerBodyIsRefused) {
  UniqueName n;
  int value = 1;
  SharedObject object, other;
  ASSERT_EQ(SharedObjectOpen(n.name.c_str(), kKind, sizeof(int), CountInit, &value, &object), 0);
  EXPECT_EQ(SharedObjectOpen(n.name.c_str(), kKind + 1, sizeof(int), CountInit, &value, &other), EINVAL);
  // A body of 4096 bytes is more than the existing sizeof(int) body, so it is refused.
  EXPECT_EQ(SharedObjectOpen(n.name.c_str(), kKind, 4096, CountInit, &value, &other), EINVAL);
  EXPECT_EQ(other.body, nullptr);
  SharedObjectClose(&object);
}

}  // namespace
