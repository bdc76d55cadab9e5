// The port's listening sockets and their owning processes from GetExtendedTcpTable, and
// the process tree from a Toolhelp snapshot.
#include "platform/port_holder.hpp"

// Winsock's headers before windows.h, which the text helpers bring in.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <tlhelp32.h>

#include "platform/win32/windows_text.hpp"

#include <map>
#include <set>
#include <vector>

namespace zelmo::platform {
namespace {

// The owning processes of the listeners on `port` in the table of `family`.
Result<std::vector<DWORD>> listener_owners(ULONG family, std::uint16_t port) {
  std::vector<unsigned char> table(16 * 1024);
  for (;;) {
    DWORD size = static_cast<DWORD>(table.size());
    const DWORD status = ::GetExtendedTcpTable(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (status == ERROR_INSUFFICIENT_BUFFER) {
      table.resize(size + 4096);
      continue;
    }
    if (status != NO_ERROR) return fail(win32::error_message(status));
    break;
  }
  std::vector<DWORD> owners;
  if (family == AF_INET) {
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const auto& row = rows->table[i];
      const auto address = ntohl(row.dwLocalAddr);
      if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
      if (address == INADDR_LOOPBACK || address == INADDR_ANY) owners.push_back(row.dwOwningPid);
    }
  } else {
    const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const auto& row = rows->table[i];
      if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
      bool any = true;
      for (unsigned char byte : row.ucLocalAddr) any = any && byte == 0;
      if (any) owners.push_back(row.dwOwningPid);
    }
  }
  return owners;
}

std::set<DWORD> tree_of(DWORD root) {
  std::multimap<DWORD, DWORD> children;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
      children.emplace(entry.th32ParentProcessID, entry.th32ProcessID);
    ::CloseHandle(snapshot);
  }
  std::set<DWORD> tree{root};
  std::vector<DWORD> to_visit{root};
  while (!to_visit.empty()) {
    const DWORD pid = to_visit.back();
    to_visit.pop_back();
    const auto [first, last] = children.equal_range(pid);
    for (auto child = first; child != last; ++child) {
      if (tree.insert(child->second).second) to_visit.push_back(child->second);
    }
  }
  return tree;
}

}  // namespace

Result<PortHolder> loopback_port_holder(std::uint16_t port, int pid) {
  auto owners = ZELMO_TRY(listener_owners(AF_INET, port));
  for (DWORD owner : ZELMO_TRY(listener_owners(AF_INET6, port))) owners.push_back(owner);
  if (owners.empty()) return PortHolder{};
  // Process 0 owns no socket of a program: a table that names it (Wine's does, whose server
  // holds every program's sockets) can't tell whose the listener is.
  for (DWORD owner : owners) {
    if (owner == 0) return fail("the table of listening sockets names no owner for the port");
  }
  const auto tree = tree_of(static_cast<DWORD>(pid));
  for (DWORD owner : owners) {
    if (!tree.contains(owner)) return PortHolder{PortHolderKind::AnotherOne, static_cast<int>(owner)};
  }
  return PortHolder{PortHolderKind::Ours, std::nullopt};
}

}  // namespace zelmo::platform
