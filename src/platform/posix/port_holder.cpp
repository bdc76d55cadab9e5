// The port's listening sockets from /proc/net/tcp and tcp6 (this network namespace's), and
// their holders from the "socket:[inode]" links in /proc/<pid>/fd.
#include "platform/port_holder.hpp"

#include "platform/durable_files.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zelmo::platform {
namespace {

namespace fs = std::filesystem;

// The upper size passed to read_file_if_exists for each table.
constexpr std::size_t MAX_TABLE_BYTES = 64 * 1024 * 1024;
constexpr std::string_view LISTEN_STATE = "0A";

template <typename Number>
bool parse(std::string_view text, Number& out, int base = 10) {
  // Succeeds only when the whole text is a number, so "80x" fails, as does an empty text.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return error == std::errc() && end == text.data() + text.size();
}

// Whether a local address of the table (hex, in the kernel's byte order) takes connections
// to 127.0.0.1: the address itself, 0.0.0.0, the IPv6 any address or ::ffff:127.0.0.1.
bool takes_loopback(std::string_view address) {
  return address == "0100007F" || address == "00000000" || address == std::string(32, '0') ||
         address == "0000000000000000FFFF00000100007F";
}

// The inodes of the listening sockets on `port` in one table.
Result<void> add_listeners(const fs::path& table, std::uint16_t port, std::set<unsigned long>& inodes) {
  const auto text = ZELMO_TRY(read_file_if_exists(table, MAX_TABLE_BYTES));
  if (!text) return {};  // no IPv6 in this kernel
  std::istringstream lines(*text);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // Lines with fewer than ten fields are skipped. Of the ten, only the second, fourth and tenth
    // are used.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    if (state != LISTEN_STATE) continue;
    const auto colon = local.find(':');
    unsigned local_port = 0;
    // The port after the colon is hex: "1F90" parses to 8080.
    if (colon == std::string::npos || !parse(std::string_view(local).substr(colon + 1), local_port, 16)) continue;
    if (local_port != port || !takes_loopback(std::string_view(local).substr(0, colon))) continue;
    unsigned long number = 0;
    if (parse(inode, number) && number != 0) inodes.insert(number);
  }
  return {};
}

std::vector<int> all_processes() {
  std::vector<int> pids;
  std::error_code error;
  // Only numeric entries of /proc are processes. A read error ends the scan with whatever was
  // found so far.
  for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    int pid = 0;
    if (parse(entry->path().filename().string(), pid)) pids.push_back(pid);
  }
  return pids;
}

std::optional<int> parent_of(int pid) {
  auto text = read_file_if_exists(fs::path("/proc") / std::to_string(pid) / "stat", 4096);
  // A process that has exited or can't be read gets no parent here, so it is left out of the tree.
  if (!text || !*text) return std::nullopt;
  // The command name sits in parentheses and may itself hold spaces or ")", so the last ") " marks
  // its end. The state and then the parent pid follow.
  const auto end_of_name = (*text)->rfind(") ");
  if (end_of_name == std::string::npos) return std::nullopt;
  std::istringstream rest((*text)->substr(end_of_name + 2));
  std::string state;
  int parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

// `root` and its descendants among `pids`.
std::set<int> tree_of(int root, const std::vector<int>& pids) {
  // Each pid is filed under its parent, so equal_range yields a pid's children.
  std::multimap<int, int> children;
  for (int pid : pids) {
    if (const auto parent = parent_of(pid)) children.emplace(*parent, pid);
  }
  std::set<int> tree{root};
  std::vector<int> to_visit{root};
  while (!to_visit.empty()) {
    const int pid = to_visit.back();
    to_visit.pop_back();
    const auto [first, last] = children.equal_range(pid);
    for (auto child = first; child != last; ++child) {
      // insert reports whether the pid was new, so no pid is visited twice.
      if (tree.insert(child->second).second) to_visit.push_back(child->second);
    }
  }
  return tree;
}

// Which of `inodes` process `pid` holds (none when its descriptors can't be read).
std::set<unsigned long> held_by(int pid, const std::set<unsigned long>& inodes) {
  std::set<unsigned long> held;
  std::error_code error;
  const fs::path folder = fs::path("/proc") / std::to_string(pid) / "fd";
  // An error reading the folder ends the scan and keeps what was found so far.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    std::error_code link_error;
    const std::string target = fs::read_symlink(entry->path(), link_error).string();
    if (link_error || !target.starts_with("socket:[") || !target.ends_with(']')) continue;
    unsigned long number = 0;
    // "socket:[" is 8 characters and "]" is one more, so "socket:[12345]" yields "12345".
    if (parse(std::string_view(target).substr(8, target.size() - 9), number) && inodes.contains(number))
      held.insert(number);
  }
  return held;
}

}  // namespace

Result<PortHolder> loopback_port_holder(std::uint16_t port, int pid) {
  std::set<unsigned long> listeners;
  ZELMO_TRY(add_listeners("/proc/net/tcp", port, listeners));
  ZELMO_TRY(add_listeners("/proc/net/tcp6", port, listeners));
  // No listener on the port gives an empty PortHolder.
  if (listeners.empty()) return PortHolder{};

  const auto pids = all_processes();
  std::set<unsigned long> unclaimed = listeners;
  // A listener is claimed when pid or any of its descendants holds it, even if another process
  // holds the same socket too.
  for (int member : tree_of(pid, pids)) {
    for (unsigned long inode : held_by(member, listeners)) unclaimed.erase(inode);
  }
  // Every listener belongs to the tree.
  if (unclaimed.empty()) return PortHolder{PortHolderKind::Ours, std::nullopt};
  for (int other : pids) {
    // The first process found holding an unclaimed listener is the one reported.
    if (!held_by(other, unclaimed).empty()) return PortHolder{PortHolderKind::AnotherOne, other};
  }
  // This covers listeners whose holders couldn't be read: they count as another's, with no pid.
  return PortHolder{PortHolderKind::AnotherOne, std::nullopt};
}

}  // namespace zelmo::platform
