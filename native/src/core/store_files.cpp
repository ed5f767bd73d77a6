#include "core/store_files.hpp"

#include <system_error>

#include "core/error.hpp"
#include "core/os/os.hpp"

namespace crm {

namespace fs = std::filesystem;

namespace {

constexpr const char* k_companions[] = {"", "-journal", "-wal", "-shm"};

// The path a chain of links ends at, even when that file does not exist yet
// (a link to a WAL file SQLite has not made); folders on the way are resolved too.
fs::path resolved(fs::path path) {
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(path, ec); ++hops) {
        const fs::path next = fs::read_symlink(path, ec);
        if (ec) break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    fs::path whole = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : whole;
}

} // namespace

std::optional<std::string> store_file_named_by(const fs::path& target, const fs::path& store) {
    const fs::path end = resolved(target);
    for (const char* suffix : k_companions) {
        fs::path file = store;
        file += suffix;
        std::error_code ec;
        // The same file under another name: a hard link, or a path the names above do not show.
        if (fs::equivalent(target, file, ec) || same_file_name(end, resolved(file))) {
            return path_to_utf8(file.filename());
        }
    }
    return std::nullopt;
}

fs::path store_file(sql::Connection& conn) {
    const std::string name = conn.file_name();
    if (name.empty()) throw CommandError("the store has no file");
    return path_from_utf8(name);
}

std::optional<fs::path> StoreGuardedSaveDialog::choose_save_path(const std::string& default_name,
                                                                 const FileFilter& filter) {
    auto path = m_inner.choose_save_path(default_name, filter);
    if (!path) return path;
    const fs::path store = m_state.with_connection([](sql::Connection& conn) { return store_file(conn); });
    if (const auto name = store_file_named_by(*path, store)) {
        throw CommandError("cannot write over the program's own store (" + *name + "): choose another name or folder");
    }
    return path;
}

} // namespace crm
