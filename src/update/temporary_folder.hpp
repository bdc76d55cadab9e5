#pragma once
// The fresh folder an update's installer is written to: "{product}-{version}-updater-"
// followed by six random letters and digits, drawn again while the name is taken.

#include "update/update_error.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zelmo::update {

inline constexpr std::size_t TEMPORARY_NAME_RANDOM_CHARACTERS = 6;
// A free name among 62^6 is found long before this unless something is badly wrong.
inline constexpr std::size_t TEMPORARY_NAME_ATTEMPTS = 1u << 16;

// Gives a random index below its argument; the default draws from the system's generator.
using RandomIndex = std::function<std::size_t(std::size_t bound)>;

std::size_t system_random_index(std::size_t bound);

// Creates the folder inside `parent` (a relative parent is taken from the current folder).
// "too many temporary files exist" when every drawn name was taken; otherwise the system's
// message on failure.
UpdateResult<std::filesystem::path> create_update_folder(const std::filesystem::path& parent,
                                                         std::string_view product_name, std::string_view version,
                                                         const RandomIndex& random_index = system_random_index);

// The user's temporary folder: TMPDIR, TMP, TEMP or TEMPDIR, else /tmp. It is not checked
// here; creating the update's folder in it reports what is wrong.
std::filesystem::path user_temporary_folder();

}  // namespace zelmo::update
