#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crm {

// Writes bytes to target so that a failure part-way never leaves a
// half-written file where a good one was: the bytes go to a new file beside
// the target, which then replaces it. An existing target that may not be
// written is left alone and reported. Throws CommandError with the system's
// message, "(os error N)" after it.
void write_file_replacing(const std::filesystem::path& target, std::string_view bytes);
// The same for bytes held in pieces, written one after the other.
void write_file_replacing(const std::filesystem::path& target, const std::vector<std::string>& pieces);
// The same for a file that write makes itself at the new path it is given;
// write must leave that file complete and closed. It is flushed to the disk
// here, then renamed into place.
void write_file_replacing(const std::filesystem::path& target,
                          const std::function<void(const std::filesystem::path&)>& write);

// Creates an empty file at path, where nothing may stand yet.
void create_new_file(const std::filesystem::path& path);
// Refuses, with the system's message, a path that does not name a file this
// process may read (a folder included).
void check_readable_file(const std::filesystem::path& path);
// The file's bytes; failures as check_readable_file reports them.
std::string read_whole_file(const std::filesystem::path& path);
// The same, or nothing when the file holds more than limit bytes.
std::optional<std::string> read_file_up_to(const std::filesystem::path& path, std::size_t limit);

} // namespace crm
