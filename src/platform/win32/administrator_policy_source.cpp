/*
 * Reads the machine-wide policy key of the registry and turns its values into one JSON document. A
 * missing key means no policy, and any other failure to open or enumerate it is an error. Each
 * value name is split at dots into nested objects by place(), each value's data becomes JSON text
 * through value_json(), and render() writes the tree with names in sorted order, because children
 * sit in a std::map. Values with an empty name, or with data too large for the buffer, are
 * skipped.
 */
#include "platform/administrator_policy_source.hpp"

#include "platform/win32/windows_text.hpp"

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace zelmo::platform {

namespace {

constexpr const wchar_t* POLICY_KEY = L"SOFTWARE\\Policies\\Zelmo\\Zelmo POS";
constexpr const char* POLICY_KEY_TEXT = "HKLM\\SOFTWARE\\Policies\\Zelmo\\Zelmo POS";

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      static constexpr char HEX[] = "0123456789abcdef";
      out += "\\u00";
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The values of the key as a tree: "update.install_window.start" becomes nested objects.
struct Node {
  std::string value;  // JSON text of a leaf; empty for an object
  std::map<std::string, Node> children;
};

// A later name overrides an earlier one on the same path: "a.b" after "a" turns leaf a into an
// object, and "a" after "a.b" drops a's children and makes it a leaf.
void place(Node& root, std::string_view dotted_name, std::string json_value) {
  Node* node = &root;
  for (;;) {
    const auto dot = dotted_name.find('.');
    auto& child = node->children[std::string(dotted_name.substr(0, dot))];
    if (dot == std::string_view::npos) {
      child.value = std::move(json_value);
      child.children.clear();
      return;
    }
    node = &child;
    node->value.clear();
    dotted_name.remove_prefix(dot + 1);
  }
}

std::string render(const Node& node) {
  // Every text value_json returns is non-empty (at least "", [] or a digit), so an empty value can
  // only mark an object.
  if (!node.value.empty()) return node.value;
  std::string out = "{";
  for (const auto& [name, child] : node.children) {
    if (out.size() > 1) out += ',';
    out += json_string(name) + ":" + render(child);
  }
  return out + "}";
}

// A value as JSON: text, a number, or a list of texts; other kinds as text that the
// policy's reader will name as a bad value.
std::string value_json(DWORD type, const std::vector<BYTE>& data, DWORD size) {
  switch (type) {
    case REG_DWORD: {
      DWORD number = 0;
      // Data shorter than four bytes reads as 0 instead of copying past what was returned.
      if (size >= sizeof number) std::memcpy(&number, data.data(), sizeof number);
      return std::to_string(number);
    }
    case REG_SZ:
    case REG_EXPAND_SZ: {
      // Registry strings may or may not carry their terminating NULs, so every trailing one is
      // dropped.
      std::wstring_view text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
      return json_string(win32::to_utf8(text));
    }
    case REG_MULTI_SZ: {
      std::wstring_view rest(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
      std::string out = "[";
      // Stops at the empty string that ends the list, or at the end of the data when that
      // terminator is missing: "a\0b\0\0" gives ["a","b"].
      while (!rest.empty() && rest.front() != L'\0') {
        const auto end = rest.find(L'\0');
        if (out.size() > 1) out += ',';
        out += json_string(win32::to_utf8(rest.substr(0, end)));
        if (end == std::wstring_view::npos) break;
        rest.remove_prefix(end + 1);
      }
      return out + "]";
    }
    default: return json_string("(tipo de valor de registro " + std::to_string(type) + ")");
  }
}

}  // namespace

Result<PolicyLookup> find_administrator_policy() {
  HKEY opened = nullptr;
  const LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, POLICY_KEY, 0, KEY_READ, &opened);
  if (status == ERROR_FILE_NOT_FOUND) return NoPolicy{};
  if (status != ERROR_SUCCESS) return fail(std::string(POLICY_KEY_TEXT) + ": " + win32::error_message(status));
  const UniqueKey key(opened);

  Node root;
  std::vector<wchar_t> name(16384);
  std::vector<BYTE> data(64 * 1024);
  for (DWORD index = 0;; ++index) {
    // Both sizes are reset on each pass, because every call writes back the sizes it used.
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD data_size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    const LONG read = RegEnumValueW(key.get(), index, name.data(), &name_length, nullptr, &type, data.data(), &data_size);
    if (read == ERROR_NO_MORE_ITEMS) break;
    if (read == ERROR_MORE_DATA) continue;  // larger than any setting: named by nobody, skipped
    if (read != ERROR_SUCCESS) return fail(std::string(POLICY_KEY_TEXT) + ": " + win32::error_message(read));
    const auto value_name = win32::to_utf8(std::wstring_view(name.data(), name_length));
    // An empty name is the key's default value, which holds no setting.
    if (value_name.empty()) continue;
    place(root, value_name, value_json(type, data, data_size));
  }
  return PolicyDocument{POLICY_KEY_TEXT, render(root)};
}

}  // namespace zelmo::platform
