/*
 * Reads an administrator's policy from JSON text into an AdministratorPolicy, plus notes in
 * Spanish for the log. Each section maps its keys to Setting entries. A setting's setter checks a
 * value and writes it into the policy, or returns what was expected, in which case the field keeps
 * its default. Before parsing, numbers beyond a double's range become marked strings, so one of
 * them costs only its own setting. A Reader walks each section and sorts keys into applied,
 * refused and unknown, and its finish puts a one-line summary first among the notes.
 */
#include "policy/policy_parser.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <regex>
#include <span>

namespace zelmo::policy {

namespace {

using json = nlohmann::json;

// How a setting takes its value: the expectation, in Spanish, when the value is not right.
using Setter = std::function<std::optional<std::string>(const json&)>;

// One key of a section. default_text is shown in the note when a value is refused, and take checks
// the value and stores it.
struct Setting {
  std::string_view key;
  std::string default_text;
  Setter take;
};

// Accepts true, false, or the unsigned numbers 0 and 1. Values such as 2, -1 or "true" are
// refused.
std::optional<bool> as_boolean(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // The Windows policy key holds switches as DWORD 0 or 1.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 1) return value.get<std::uint64_t>() == 1;
  return std::nullopt;
}

// The setter keeps a reference to `target`, so it must run while the policy it writes into still
// exists.
Setter boolean_into(bool& target) {
  return [&target](const json& value) -> std::optional<std::string> {
    const auto flag = as_boolean(value);
    if (!flag) return "se esperaba true o false";
    target = *flag;
    return std::nullopt;
  };
}

// Integers and decimals are both accepted; anything else, or a non-finite value, is refused.
std::optional<double> as_number(const json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

// regex_match must cover the whole string, so a valid prefix followed by extra text fails.
bool matches(const json& value, const std::regex& pattern) {
  return value.is_string() && std::regex_match(value.get_ref<const std::string&>(), pattern);
}

// "HH:MM", 00:00 to 23:59.
std::optional<std::chrono::minutes> clock_time(const json& value) {
  static const std::regex PATTERN("([01][0-9]|2[0-3]):([0-5][0-9])");
  std::smatch parts;
  // "07:30" gives 7 h + 30 min = 450 minutes. "7:30" and "24:00" do not match.
  if (!value.is_string() || !std::regex_match(value.get_ref<const std::string&>(), parts, PATTERN)) return std::nullopt;
  return std::chrono::hours(std::stoi(parts[1].str())) + std::chrono::minutes(std::stoi(parts[2].str()));
}

std::optional<std::string> take_install_window(const json& value, UpdatePolicy& update) {
  constexpr const char* EXPECTED = "se esperaba {\"start\": \"HH:MM\", \"minutes\": de 1 a 1440}";
  // The object must hold exactly `start` and `minutes`; one extra key refuses the whole window.
  if (!value.is_object() || value.size() != 2 || !value.contains("start") || !value.contains("minutes"))
    return EXPECTED;
  const auto start = clock_time(value["start"]);
  const auto& minutes = value["minutes"];
  // `minutes` must be an unsigned integer from 1 to 1440, one full day. 0 and 90.5 are refused.
  if (!start || !minutes.is_number_unsigned() || minutes.get<std::uint64_t>() < 1 || minutes.get<std::uint64_t>() > 1440)
    return EXPECTED;
  update.install_window = InstallWindow{*start, std::chrono::minutes(minutes.get<std::uint64_t>())};
  return std::nullopt;
}

// An http:// or https:// proxy: host (name, IPv4 or [IPv6]) and an optional port, nothing else.
std::optional<std::string> take_proxy(const json& value, UpdatePolicy& update) {
  // A '@' anywhere is refused first, so a URL carrying a user or password gets this note rather
  // than the general one.
  if (value.is_string() && value.get_ref<const std::string&>().find('@') != std::string::npos)
    return "sin usuario ni contrase\xC3\xB1" "a: la pol\xC3\xADtica no guarda secretos";
  static const std::regex PATTERN(R"(https?://([A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(:([0-9]{1,5}))?/?)");
  std::smatch parts;
  if (!value.is_string() || !std::regex_match(value.get_ref<const std::string&>(), parts, PATTERN))
    return "se esperaba una direcci\xC3\xB3n http://m\xC3\xA1quina:puerto o https://m\xC3\xA1quina:puerto";
  if (parts[3].matched) {
    const int port = std::stoi(parts[3].str());
    // Five digits can reach 99999, and 0 also matches, so the range is checked apart from the
    // pattern.
    if (port < 1 || port > 65535) return "se esperaba un puerto de 1 a 65535";
  }
  update.proxy = value.get<std::string>();
  return std::nullopt;
}

// "80x297mm" (decimals allowed), or a named size.
std::optional<PaperSize> paper_size(const json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string text = value.get<std::string>();
  // Lowercasing lets "A4" and "80X297MM" pass as well.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (text == "a4") return PaperSize{210, 297};
  if (text == "a5") return PaperSize{148, 210};
  if (text == "letter") return PaperSize{215.9, 279.4};
  static const std::regex PATTERN(R"(([0-9]{1,4}(\.[0-9]{1,2})?)x([0-9]{1,4}(\.[0-9]{1,2})?)mm)");
  std::smatch parts;
  // Each side has up to 4 integer digits and 2 decimals. Groups 1 and 3 are the numbers; groups 2
  // and 4 are only their decimal parts.
  if (!std::regex_match(text, parts, PATTERN)) return std::nullopt;
  const PaperSize size{std::stod(parts[1].str()), std::stod(parts[3].str())};
  // "80x297mm" gives {80, 297}. Any side below 10 mm or above 2000 mm, as in "5x297mm", refuses
  // the size.
  if (size.width_mm < 10 || size.height_mm < 10 || size.width_mm > 2000 || size.height_mm > 2000) return std::nullopt;
  return size;
}

// The value is refused only when it is not an array made entirely of strings. Unknown names are
// dropped and listed in a note, repeated names are kept once, and an empty array leaves no
// permission allowed.
std::optional<std::string> take_allowed_permissions(const json& value, PermissionsPolicy& permissions,
                                                    std::vector<std::string>& notes) {
  std::string known_names;
  // Builds "camera, microphone, ..." for the messages.
  for (const char* name : PAGE_PERMISSION_NAMES) known_names += std::string(known_names.empty() ? "" : ", ") + name;
  if (!value.is_array() || !std::ranges::all_of(value, [](const json& item) { return item.is_string(); }))
    return "se esperaba una lista de nombres (" + known_names + ")";
  std::vector<std::string> allowed;
  std::string unknown;
  for (const auto& item : value) {
    const auto& name = item.get_ref<const std::string&>();
    if (std::ranges::find(PAGE_PERMISSION_NAMES, name) != std::end(PAGE_PERMISSION_NAMES)) {
      if (std::ranges::find(allowed, name) == allowed.end()) allowed.push_back(name);
    } else {
      // Each unknown name is written as a JSON string, so quotes and control characters in it
      // appear escaped in the log.
      unknown += (unknown.empty() ? "" : ", ") + json(name).dump();
    }
  }
  if (!unknown.empty())
    notes.push_back("permissions.allow: permisos desconocidos, ignorados: " + unknown + " (se conocen " + known_names + ")");
  permissions.allow = std::move(allowed);
  return std::nullopt;
}

// The setters refer to `update`, so the returned table is only usable while `update` lives.
std::vector<Setting> update_settings(UpdatePolicy& update) {
  return {
      {"enabled", "true", boolean_into(update.enabled)},
      {"channel", "\"stable\"",
       [&update](const json& value) -> std::optional<std::string> {
         // A channel has 1 to 32 characters and starts with a letter or digit.
         static const std::regex PATTERN("[a-z0-9][a-z0-9-]{0,31}");
         if (!matches(value, PATTERN)) return "se esperaba un nombre de canal (min\xC3\xBAsculas, cifras y '-', hasta 32)";
         update.channel = value.get<std::string>();
         return std::nullopt;
       }},
      {"check_interval_hours", "6",
       [&update](const json& value) -> std::optional<std::string> {
         const auto hours = as_number(value);
         if (!hours || *hours <= 0 || *hours > 720) return "se esperaba un n\xC3\xBAmero de horas mayor que 0 y hasta 720";
         // Hours are turned into seconds and rounded, with at least 1 second: 1.5 gives 5400 s,
         // and 0.0001 gives 0.36 s, which rounds to 0 and becomes 1.
         update.check_interval = std::max(std::chrono::seconds(1),
                                          std::chrono::seconds(static_cast<long long>(std::llround(*hours * 3600))));
         return std::nullopt;
       }},
      {"install_window", "ninguna", [&update](const json& value) { return take_install_window(value, update); }},
      {"version_prefix", "\"\"",
       [&update](const json& value) -> std::optional<std::string> {
         // {0,64} allows the empty prefix, which offers every version as the default does.
         static const std::regex PATTERN("[0-9A-Za-z.+-]{0,64}");
         if (!matches(value, PATTERN)) return "se esperaba el comienzo de una versi\xC3\xB3n, como \"1.4.\"";
         update.version_prefix = value.get<std::string>();
         return std::nullopt;
       }},
      {"proxy", "sin proxy", [&update](const json& value) { return take_proxy(value, update); }},
  };
}

std::vector<Setting> kiosk_settings(KioskPolicy& kiosk) {
  return {
      {"enabled", "false", boolean_into(kiosk.enabled)},
      {"hide_pointer", "true", boolean_into(kiosk.hide_pointer)},
  };
}

std::vector<Setting> printing_settings(PrintingPolicy& printing) {
  return {
      {"silent", "false", boolean_into(printing.silent)},
      {"printer", "la impresora predeterminada",
       [&printing](const json& value) -> std::optional<std::string> {
#ifdef _WIN32
         // A Windows printer name: printable, spaces allowed, no comma, at most 220 bytes; a
         // shared printer is named with its server ("\\caja\Recibos").
         static const std::regex PATTERN(R"([^,\x00-\x1f\x7f]{1,220})");
#else
         // A queue name as CUPS accepts it: printable, without spaces, '/' or '#'.
         static const std::regex PATTERN(R"([^\s/#\x00-\x1f\x7f]{1,127})");
#endif
         // The pattern comes from the platform branch above. A refused name leaves the system's
         // default printer.
         if (!matches(value, PATTERN)) return "se esperaba el nombre de una impresora del sistema";
         printing.printer = value.get<std::string>();
         return std::nullopt;
       }},
      {"paper", "el de la impresora",
       [&printing](const json& value) -> std::optional<std::string> {
         const auto size = paper_size(value);
         if (!size) return "se esperaba un tama\xC3\xB1o como \"80x297mm\", \"A4\", \"A5\" o \"letter\"";
         printing.paper = size;
         return std::nullopt;
       }},
      {"margins_mm", "los de la impresora",
       [&printing](const json& value) -> std::optional<std::string> {
         const auto margins = as_number(value);
         // 0 to 50 mm, both ends included.
         if (!margins || *margins < 0 || *margins > 50) return "se esperaban mil\xC3\xADmetros de 0 a 50";
         printing.margins_mm = *margins;
         return std::nullopt;
       }},
  };
}

// The JSON reader refuses a whole document over one number too large for a double (1e400),
// while a bad value must only cost its own setting. Before reading, such a number becomes a
// string holding this mark and the number's text; no setting accepts a string with U+0000 in
// it, so a mark written into the file by hand is still only a bad value.
constexpr std::string_view OUT_OF_RANGE_MARK("\0fuera-de-rango:", 16);

// Whether the JSON number `token` is beyond a double's range. Numbers too small for one are
// read as 0 or nearly, as the JSON reader does: only the large ones are set apart.
bool beyond_double(std::string_view token) {
  // from_chars reports result_out_of_range for values too large and too small alike; the rest of
  // this function tells the two apart.
  double value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc::result_out_of_range) return false;
  // Out of range either way: the power of ten of the first significant digit tells which.
  std::string_view digits = token.starts_with('-') ? token.substr(1) : token;
  const std::size_t exponent_at = digits.find_first_of("eE");
  long long exponent = 0;
  if (exponent_at != std::string_view::npos) {
    std::string_view text = digits.substr(exponent_at + 1);
    const bool negative = text.starts_with('-');
    if (text.starts_with('-') || text.starts_with('+')) text.remove_prefix(1);
    for (const char c : text) {
      if (c < '0' || c > '9') break;
      // The exponent is capped at 1,000,000 so a long run of digits can't overflow; a cap far
      // beyond any double's range doesn't change which side the number falls on.
      exponent = std::min(exponent * 10 + (c - '0'), 1'000'000LL);
    }
    if (negative) exponent = -exponent;
    digits = digits.substr(0, exponent_at);
  }
  const std::size_t point = std::min(digits.find('.'), digits.size());
  const std::size_t first = digits.find_first_of("123456789");
  // Only zeros: the value is 0, never too large.
  if (first == std::string_view::npos) return false;
  // The power of ten of the first significant digit. In "123" it is 3 - 0 - 1 = 2; in "0.05" the
  // '5' is at index 3 and the point at 1, giving -2.
  const long long place = first < point ? static_cast<long long>(point - first) - 1 : -static_cast<long long>(first - point);
  // "1e400": exponent 400, place 0, so too large. "0.000123e-320": place -4, sum -324, so too
  // small and not marked.
  return exponent + place >= 0;
}

// `text` with every number beyond a double's range replaced by a marked string.
std::string with_huge_numbers_marked(std::string_view text) {
  std::string marked;
  marked.reserve(text.size());
  bool in_string = false;
  // Outside strings, a maximal run of digits, signs, points and exponent letters is taken as one
  // number token. Text inside strings, including keys, is copied unchanged.
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (in_string) {
      // A backslash and the character after it are copied together, so an escaped quote doesn't
      // end the string.
      const std::size_t length = c == '\\' && at + 1 < text.size() ? 2 : 1;
      marked.append(text.substr(at, length));
      if (c == '"') in_string = false;
      at += length;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t end = std::min(text.find_first_not_of("0123456789+-.eE", at), text.size());
      const std::string_view token = text.substr(at, end - at);
      if (beyond_double(token)) {
        // The number becomes a JSON string that starts with an escaped U+0000 followed by the rest
        // of the mark. After parsing, that string equals OUT_OF_RANGE_MARK followed by the token's
        // text.
        marked.append("\"\\u0000").append(OUT_OF_RANGE_MARK.substr(1)).append(token).append("\"");
      } else {
        marked.append(token);
      }
      at = end;
    } else {
      if (c == '"') in_string = true;
      marked.push_back(c);
      ++at;
    }
  }
  return marked;
}

// The text of the first marked number in `value`, looking inside arrays and objects.
std::optional<std::string> huge_number_in(const json& value) {
  // Searches nested arrays and objects too, so a huge number anywhere in a setting's value refuses
  // that setting, with the number quoted in the note.
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.starts_with(OUT_OF_RANGE_MARK)) return text.substr(OUT_OF_RANGE_MARK.size());
    return std::nullopt;
  }
  if (value.is_structured()) {
    for (const auto& item : value)
      if (auto found = huge_number_in(item)) return found;
  }
  return std::nullopt;
}

// A key as the log shows it: quoted and escaped when it holds more than letters, digits, '_', '.' and '-'.
std::string printable_key(const std::string& key) {
  const bool plain = !key.empty() && std::ranges::all_of(key, [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '_' || c == '.' || c == '-';
  });
  return plain ? key : json(key).dump(-1, ' ', true);
}

// Gathers, for one document, the paths of applied settings and the unknown keys of every section
// and the top level. It writes per-setting notes straight into the shared PolicyReading.
class Reader {
 public:
  explicit Reader(PolicyReading& reading) : reading_(reading) {}

  // A missing section is passed over silently; a section that is not an object is noted and
  // skipped. Each key is then sorted: unknown, holding a huge number, refused by its setter, or
  // applied. The huge-number check comes first, so a marked string never reaches a setter.
  void section(const json& document, std::string_view name, std::span<const Setting> settings) {
    const auto found = document.find(name);
    if (found == document.end()) return;
    if (!found->is_object()) {
      reading_.notes.push_back(std::string(name) + ": se esperaba un objeto; la secci\xC3\xB3n se ignora");
      return;
    }
    for (const auto& [key, value] : found->items()) {
      const auto setting = std::ranges::find(settings, key, &Setting::key);
      const auto path = std::string(name) + "." + key;
      if (setting == settings.end()) {
        unknown_.push_back(printable_key(path));
      } else if (const auto huge = huge_number_in(value)) {
        reading_.notes.push_back(path + ": n\xC3\xBAmero fuera de rango (" + *huge + "); queda el valor por defecto (" +
                                 setting->default_text + ")");
      } else if (const auto expectation = setting->take(value)) {
        reading_.notes.push_back(path + ": " + *expectation + "; queda el valor por defecto (" + setting->default_text + ")");
      } else {
        applied_.push_back(path);
      }
    }
  }

  void unknown(const std::string& key) { unknown_.push_back(printable_key(key)); }

  // To be called once, after every section. The unknown keys go last as one note, and the summary
  // is inserted at the front, so it is always the first note.
  void finish(std::string_view where) {
    if (!unknown_.empty()) reading_.notes.push_back("claves desconocidas, ignoradas: " + joined(unknown_));
    reading_.notes.insert(reading_.notes.begin(), std::string(where) + ": " +
                                                      (applied_.empty() ? "ning\xC3\xBAn ajuste aplicado"
                                                                        : "se aplica " + joined(applied_)));
  }

 private:
  static std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
  }

  // A reference: the Reader must not outlive the reading it fills.
  PolicyReading& reading_;
  std::vector<std::string> unknown_;
  std::vector<std::string> applied_;
};

}  // namespace

// `where` names the source in every note. A file that is not valid JSON, or whose top level is not
// an object, leaves every default in place with a single note.
PolicyReading parse_policy(std::string_view json_text, std::string_view where) {
  PolicyReading reading;
  json document;
  try {
    document = json::parse(with_huge_numbers_marked(json_text));
  } catch (const json::parse_error& error) {
    reading.notes.push_back(std::string(where) + " no es JSON v\xC3\xA1lido (byte " + std::to_string(error.byte) +
                            "): se ignora entera");
    return reading;
  } catch (const json::exception&) {
    // Numbers too large for a double were marked before reading; anything else the reader
    // refuses beyond its syntax errors still leaves the file unread rather than the till down.
    reading.notes.push_back(std::string(where) + " no es JSON v\xC3\xA1lido (un n\xC3\xBAmero fuera de rango): se ignora entera");
    return reading;
  }
  if (!document.is_object()) {
    reading.notes.push_back(std::string(where) + " no es un objeto JSON: se ignora entera");
    return reading;
  }

  Reader reader(reading);
  // The setting tables refer to fields of reading.policy, so they are built after `reading` and
  // used before it is returned.
  const auto update = update_settings(reading.policy.update);
  const auto kiosk = kiosk_settings(reading.policy.kiosk);
  const auto printing = printing_settings(reading.policy.printing);
  // This setter also gets reading.notes, for the note on unknown permission names.
  const std::vector<Setting> permissions{
      {"allow", "ninguno",
       [&reading](const json& value) { return take_allowed_permissions(value, reading.policy.permissions, reading.notes); }},
  };
  // Sections are read in this fixed order, whatever the file's order, and their notes follow it.
  reader.section(document, "update", update);
  reader.section(document, "kiosk", kiosk);
  reader.section(document, "printing", printing);
  reader.section(document, "permissions", permissions);
  // Every other top-level key is reported as unknown.
  for (const auto& [key, value] : document.items())
    if (key != "update" && key != "kiosk" && key != "printing" && key != "permissions") reader.unknown(key);
  reader.finish(where);
  return reading;
}

// An exact, case-sensitive match against the allowed names.
bool PermissionsPolicy::allows(std::string_view name) const { return std::ranges::find(allow, name) != allow.end(); }

}  // namespace zelmo::policy
