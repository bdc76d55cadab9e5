#pragma once
// The three secrets the service needs, and the protected file that keeps them from one
// start to the next. That file may hold the only copy of the shop's database key: it is
// created only where no file exists, upgraded atomically, and otherwise never written,
// renamed or deleted.

#include "platform/data_protection.hpp"
#include "platform/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace zelmo::service {

// Deliberately not printable: no stream operator, no formatter.
struct Secretos {
  std::string jwt;
  std::string scanner;
  std::string db;
  friend bool operator==(const Secretos&, const Secretos&) = default;
};

// 32 random bytes as 64 lowercase hexadecimal digits.
Result<std::string> generate_secret();

// The record's JSON text: two-space indent, members jwt, scanner, db, no final newline.
std::string serialize_secrets(const Secretos& secrets);

// Parses the record strictly: optional JSON white space, one object with jwt, scanner and
// db each exactly once as strings (other members ignored), then only white space. The
// error says what is wrong without quoting any content.
Result<Secretos> parse_secrets(std::string_view json_text);

// Reads the secrets file, or creates it with three new secrets when it does not exist. A
// plain-JSON file is stored again in protected form (atomically). Any other trouble with
// an existing file is an error naming the file; the file is left as it is.
Result<Secretos> load_or_create_secrets(const std::filesystem::path& secrets_file,
                                        const platform::DataProtection& protection);

}  // namespace zelmo::service
