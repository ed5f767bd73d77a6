/*
 * Replaces whole files by way of a temporary file in the target's directory, and reads whole
 * files. The write_file_replacing overloads differ in how the temporary is filled; replace_with
 * checks the target, runs the given writer, moves the result into place and removes the temporary
 * when the writer or the move throws.
 */
#include "core/file_write.hpp"

#include <functional>
#include <limits>
#include <random>
#include <string>

#include "core/os/os.hpp"

namespace crm {

namespace {

// For "a.db" this gives ".a.db.", two random numbers and ".part". The same directory keeps the
// later rename within one file system.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
    std::random_device random;
    std::filesystem::path name(".");
    name += target.filename().native();
    name += "." + std::to_string(random()) + std::to_string(random()) + ".part";
    return target.parent_path() / name;
}

void replace_with(const std::filesystem::path& target, const std::function<void(const std::filesystem::path&)>& write) {
    // Checked outside the try, before a temporary exists, so a refusal leaves nothing to remove.
    const bool existed = check_writable_if_present(target);
    const auto temporary = temporary_beside(target);
    try {
        write(temporary);
        replace_file(temporary, target, existed);
    } catch (...) {
        // With an error_code a failed removal does not throw, and the first exception is the one
        // passed on.
        std::error_code ec;
        std::filesystem::remove(temporary, ec);
        throw;
    }
}

} // namespace

std::string read_whole_file(const std::filesystem::path& path) {
    return *read_file_up_to(path, std::numeric_limits<std::size_t>::max());
}

void write_file_replacing(const std::filesystem::path& target, std::string_view bytes) {
    replace_with(target, [&](const std::filesystem::path& temporary) { write_new_file(temporary, {bytes}); });
}

void write_file_replacing(const std::filesystem::path& target, const std::vector<std::string>& pieces) {
    const std::vector<std::string_view> views(pieces.begin(), pieces.end());
    replace_with(target, [&](const std::filesystem::path& temporary) { write_new_file(temporary, views); });
}

void write_file_replacing(const std::filesystem::path& target,
                          const std::function<void(const std::filesystem::path&)>& write) {
    replace_with(target, [&](const std::filesystem::path& temporary) {
        write(temporary);
        flush_closed_file(temporary);
    });
}

} // namespace crm
