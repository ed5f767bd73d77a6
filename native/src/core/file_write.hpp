#pragma once

#include <filesystem>
#include <functional>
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

// The file's bytes; failures as check_readable_file (core/os/os.hpp) reports them.
std::string read_whole_file(const std::filesystem::path& path);

} // namespace crm
