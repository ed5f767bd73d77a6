#pragma once

// A new empty folder under the system's temporary directory (TMPDIR), made
// with mkdtemp (on Windows: a random name that create_directory must make
// anew) and removed with everything in it when the object goes.

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace crm::testing {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "crm-test-") {
#if defined(_WIN32)
        std::random_device random;
        do {
            m_path =
                std::filesystem::temp_directory_path() / (prefix + std::to_string(random()) + std::to_string(random()));
        } while (!std::filesystem::create_directory(m_path));
#else
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
        m_path = pattern;
#endif
    }
    ~TempDir() {
        std::error_code ec;
        // A test may have closed the folder to its owner; open it again to remove it.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

} // namespace crm::testing
