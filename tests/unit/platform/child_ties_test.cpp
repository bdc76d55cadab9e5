// What ties a child to the shell: it ends with the thread that started it, stopping it ends
// what it started, and the port's listener is told apart from another program's.
#include "eventually.hpp"
#include "platform/child_process.hpp"
#include "platform/port_holder.hpp"
#include "process_alive.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zelmo::platform {
namespace {

using namespace std::chrono_literals;
using zelmo::testing::eventually;
using zelmo::testing::process_alive;

SpawnedChild spawn_shell(const std::string& script) {
  auto spawned = spawn_child({"/bin/sh", {"-c", script}, {}, current_environment()});
  if (!spawned) ADD_FAILURE() << spawned.error().message;
  return std::move(*spawned);
}

// The first line the child writes.
std::string first_line(const SpawnedChild& child) {
  std::string text;
  char buffer[256];
  while (text.find('\n') == std::string::npos) {
    const auto got = read_some(child.stdout_pipe.get(), buffer);
    if (!got || *got == 0) break;
    text.append(buffer, *got);
  }
  return text.substr(0, text.find('\n'));
}

// A loopback listener of this process; closed with the object.
class Listener {
 public:
  explicit Listener(const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &where.sin_addr);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t size = sizeof where;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &size);
    port_ = ntohs(where.sin_port);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(ChildTies, AChildEndsWhenTheThreadThatStartedItEnds) {
  std::shared_ptr<ChildProcess> child;
  std::thread([&] { child = spawn_shell("exec sleep 600").process; }).join();
  ASSERT_TRUE(child);
  const bool ended = eventually([&] { return !process_alive(child->pid()); }, 20s);
  if (!ended) child->kill();
  EXPECT_TRUE(ended) << "the child outlived the thread that started it";
  EXPECT_EQ(child->wait().value(), std::nullopt);  // ended by a signal
}

TEST(ChildTies, StoppingAChildEndsWhatItStarted) {
  auto child = spawn_shell("sleep 600 & echo $!; wait");
  const int started = std::stoi(first_line(child));
  ASSERT_TRUE(process_alive(started));
  child.process->kill();
  EXPECT_EQ(child.process->wait().value(), std::nullopt);
  const bool ended = eventually([&] { return !process_alive(started); }, 20s);
  if (!ended) ::kill(started, SIGKILL);
  EXPECT_TRUE(ended) << "what the child started outlived it";
}

TEST(ChildTies, TellsTheChildsListenerFromAnotherPrograms) {
  std::uint16_t free_port = 0;
  {
    const Listener probe;
    free_port = probe.port();
  }
  auto idle = spawn_shell("exec sleep 600");
  const int this_process = static_cast<int>(::getpid());

  // Nothing listens; the child listens itself; one it started listens; this process (for
  // the child, another program) listens, on the address or on every address.
  const auto nobody = loopback_port_holder(free_port, idle.process->pid());
  ASSERT_TRUE(nobody.has_value()) << nobody.error().message;
  EXPECT_EQ(nobody->kind, PortHolderKind::Nobody);

  for (const char* address : {"127.0.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(address);
    const Listener ours(address);
    const auto seen_from_here = loopback_port_holder(ours.port(), this_process);
    ASSERT_TRUE(seen_from_here.has_value());
    EXPECT_EQ(seen_from_here->kind, PortHolderKind::Ours);
    const auto seen_from_child = loopback_port_holder(ours.port(), idle.process->pid());
    ASSERT_TRUE(seen_from_child.has_value());
    EXPECT_EQ(seen_from_child->kind, PortHolderKind::AnotherOne);
    EXPECT_EQ(seen_from_child->other_pid, this_process);
  }

  // A grandchild of the tree's root holds the listener: still the child's.
  auto serving = spawn_shell(
      "python3 -c 'import socket, time\n"
      "s = socket.socket()\n"
      "s.bind((\"127.0.0.1\", 0))\n"
      "s.listen()\n"
      "print(s.getsockname()[1], flush=True)\n"
      "time.sleep(600)'; :");
  const auto port = static_cast<std::uint16_t>(std::stoi(first_line(serving)));
  const auto grandchild = loopback_port_holder(port, serving.process->pid());
  ASSERT_TRUE(grandchild.has_value());
  EXPECT_EQ(grandchild->kind, PortHolderKind::Ours);
  const auto from_elsewhere = loopback_port_holder(port, idle.process->pid());
  ASSERT_TRUE(from_elsewhere.has_value());
  EXPECT_EQ(from_elsewhere->kind, PortHolderKind::AnotherOne);

  for (auto* child : {&idle, &serving}) {
    child->process->kill();
    (void)child->process->wait();
  }
}

}  // namespace
}  // namespace zelmo::platform
