/*
 * Shows the Windows save and open dialogs through COM and returns the chosen path. Both choosers
 * build the file types, create the dialog, set it up and pass it to show; a failed step gives no
 * path, just as a cancel does. The set-up helpers are shared with can_create_file_dialogs, which
 * goes through the same steps without showing a window. COM must already be initialized on the
 * calling thread.
 */
#include "shell/win32/file_dialogs.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shobjidl.h>

#include "core/os/os.hpp"

namespace crm::win32 {

namespace {

// One owned COM interface, released with the object.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (m_ptr != nullptr) m_ptr->Release();
    }
    T* operator->() const { return m_ptr; }
    T* get() const { return m_ptr; }
    // For calls that write an interface pointer; use it only while empty, as a pointer already
    // held would be overwritten without a Release.
    void** out() { return reinterpret_cast<void**>(&m_ptr); }

private:
    T* m_ptr = nullptr;
};

// The filters as the dialog takes them: "*.csv;*.vcf", or "*.*" for every file.
struct FileTypes {
    std::vector<std::wstring> names, patterns;
    std::vector<COMDLG_FILTERSPEC> entries; // point into names and patterns

    explicit FileTypes(const std::vector<FileFilter>& filters) {
        for (const FileFilter& filter : filters) {
            std::wstring pattern;
            for (const std::string& extension : filter.extensions) {
                if (!pattern.empty()) pattern += L';';
                pattern += L"*." + utf16_from_utf8(extension);
            }
            names.push_back(utf16_from_utf8(filter.name));
            patterns.push_back(pattern.empty() ? L"*.*" : pattern);
        }
        // Filled only once both vectors are complete: growing them moves the strings, and the
        // pointers taken from c_str() could then dangle.
        for (std::size_t i = 0; i < names.size(); ++i) entries.push_back({names[i].c_str(), patterns[i].c_str()});
    }

    bool set_on(IFileDialog* dialog) const {
        return SUCCEEDED(dialog->SetFileTypes(static_cast<UINT>(entries.size()), entries.data()));
    }
};

// The interface id follows from the Dialog type, so the pointer written through out() matches the
// ComPtr.
template <class Dialog>
bool make_dialog(const CLSID& id, ComPtr<Dialog>& dialog) {
    return SUCCEEDED(::CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, __uuidof(Dialog), dialog.out()));
}

bool set_up_save(IFileSaveDialog* dialog, const std::string& default_name, const FileFilter& filter,
                 const FileTypes& types) {
    if (!types.set_on(dialog)) return false;
    // The extension is passed without a dot. With "csv", a name typed as "contacts" is saved as
    // "contacts.csv"; a filter without extensions sets no default.
    if (!filter.extensions.empty() &&
        FAILED(dialog->SetDefaultExtension(utf16_from_utf8(filter.extensions.front()).c_str()))) {
        return false;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    // The flags are added to those the dialog already has, so its defaults stay in force.
    if (FAILED(dialog->GetOptions(&options)) ||
        FAILED(dialog->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM))) {
        return false;
    }
    return SUCCEEDED(dialog->SetFileName(utf16_from_utf8(default_name).c_str()));
}

bool set_up_open(IFileOpenDialog* dialog, const FileTypes& types) {
    if (!types.set_on(dialog)) return false;
    FILEOPENDIALOGOPTIONS options = 0;
    // Only existing files can be chosen, and only items with a file system path, which show asks
    // for.
    return SUCCEEDED(dialog->GetOptions(&options)) &&
           SUCCEEDED(dialog->SetOptions(options | FOS_FILEMUSTEXIST | FOS_FORCEFILESYSTEM));
}

// Shows the dialog; the chosen file's path, or nothing for a cancel or a failure.
std::optional<std::filesystem::path> show(IFileDialog* dialog, HWND owner) {
    if (FAILED(dialog->Show(owner))) return std::nullopt; // HRESULT_FROM_WIN32(ERROR_CANCELLED) among them
    ComPtr<IShellItem> item;
    if (FAILED(dialog->GetResult(reinterpret_cast<IShellItem**>(item.out())))) return std::nullopt;
    wchar_t* chosen = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &chosen))) return std::nullopt;
    // Copies the text, so the buffer can be freed before returning.
    std::filesystem::path path(chosen);
    ::CoTaskMemFree(chosen);
    return path;
}

} // namespace

std::optional<std::filesystem::path> FileDialogs::choose_save_path(const std::string& default_name,
                                                                   const FileFilter& filter) {
    ComPtr<IFileSaveDialog> dialog;
    const FileTypes types({filter});
    if (!make_dialog(CLSID_FileSaveDialog, dialog) || !set_up_save(dialog.get(), default_name, filter, types)) {
        return std::nullopt;
    }
    return show(dialog.get(), m_owner);
}

std::optional<std::filesystem::path> FileDialogs::choose_open_path(const std::vector<FileFilter>& filters) {
    ComPtr<IFileOpenDialog> dialog;
    const FileTypes types(filters);
    if (!make_dialog(CLSID_FileOpenDialog, dialog) || !set_up_open(dialog.get(), types)) return std::nullopt;
    return show(dialog.get(), m_owner);
}

// Stops at the first step that fails. The second open filter has no extensions, so the "*.*"
// pattern is tried as well.
bool can_create_file_dialogs() {
    const FileFilter csv{"CSV", {"csv"}};
    const FileTypes save_types({csv});
    const FileTypes open_types({csv, FileFilter{"All files", {}}});
    ComPtr<IFileSaveDialog> save;
    ComPtr<IFileOpenDialog> open;
    return make_dialog(CLSID_FileSaveDialog, save) && set_up_save(save.get(), "contacts.csv", csv, save_types) &&
           make_dialog(CLSID_FileOpenDialog, open) && set_up_open(open.get(), open_types);
}

} // namespace crm::win32
