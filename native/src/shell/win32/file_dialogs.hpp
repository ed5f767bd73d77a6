#pragma once

// The system's save and open dialogs (IFileSaveDialog, IFileOpenDialog),
// modal to the owner window. COM must be initialised on the calling thread
// (single-threaded apartment, as the window's thread is).

#include "core/platform.hpp"

struct HWND__;

namespace crm::win32 {

class FileDialogs : public SaveDialog, public OpenDialog {
public:
    explicit FileDialogs(HWND__* owner = nullptr) : m_owner(owner) {}
    std::optional<std::filesystem::path> choose_save_path(const std::string& default_name,
                                                          const FileFilter& filter) override;
    std::optional<std::filesystem::path> choose_open_path(const std::vector<FileFilter>& filters) override;

private:
    HWND__* m_owner;
};

// The dialogs made and set up as for a real choice, but never shown: true
// when both could be created and given their filters and default name.
bool can_create_file_dialogs();

} // namespace crm::win32
