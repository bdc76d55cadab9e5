#pragma once
// The cases of reading a Windows parameter string, shared by the portable test of our own
// reader and the Windows test that holds them against the system's CommandLineToArgvW.

#include <string>
#include <vector>

namespace zelmo::update::split_cases {

struct SplitCase {
  std::string text;
  std::vector<std::string> arguments;
};

inline const std::vector<SplitCase> TABLE{
    SplitCase{"", {}},
    SplitCase{"  \t ", {}},
    SplitCase{"/P /R", {"/P", "/R"}},
    SplitCase{R"(a  "b c"	d)", {"a", "b c", "d"}},
    SplitCase{R"("" x)", {"", "x"}},
    SplitCase{R"(a\\b)", {R"(a\\b)"}},
    SplitCase{R"(a\\\"b)", {R"(a\"b)"}},
    SplitCase{R"("a\\" b)", {R"(a\)", "b"}},
    SplitCase{R"(a"b c"d)", {"ab cd"}},
    SplitCase{R"("a""b" c)", {R"(a"b c)"}},
    SplitCase{R"("open)", {"open"}}};

// Shell arguments that the NSIS quoting must hand over unchanged.
inline const std::vector<std::string> ROUND_TRIP_ARGUMENTS{
    "--mode=demo", "x",         R"(C:\My Files\)", "/x", "",        R"(say "hi")", R"(\\server\share\)",
    R"(a\"b)",     "tab\there", R"(trailing\\)",   "\"", R"(\)",    "ñandú",       "a b\\\\\"c"};

}  // namespace zelmo::update::split_cases
