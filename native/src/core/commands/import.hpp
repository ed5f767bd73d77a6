#pragma once

// Importing contacts from a CSV or vCard file: a preview that writes
// nothing, a commit of what was previewed in one transaction, and an undo of
// a committed import until the program closes. Preview and commit may run on
// a thread of their own: the ledger is shared with the thread that asks for
// their progress, cancels a preview or undoes an import meanwhile.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform.hpp"
#include "core/store.hpp"

namespace crm::commands {

// The most problems a preview lists one by one (an import's lines, a first sync's pairs).
inline constexpr std::size_t k_problems_listed = 50;

// What a preview token stands for: the file as it was read.
struct PreviewedFile {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
};

// The contacts one import added, as runs of ids (first, last).
using IdRuns = std::vector<std::pair<std::int64_t, std::int64_t>>;

// FNV-1a, 64 bits: tells a changed file from the one previewed.
std::uint64_t hash_of(std::string_view bytes);
// A token that names one preview to the page: 32 random hex digits.
std::string new_token();
// An empty field of a stored contact that an import filled in.
struct FilledField {
    std::int64_t id;
    std::size_t field; // index into k_contact_fields
    bool was_null;     // else it was ""
    std::string value;
};

// A birthday of a stored contact that an import filled in.
struct FilledBirthday {
    std::int64_t id;
    std::string value;
};

struct ImportBatch {
    IdRuns runs;
    std::vector<FilledField> filled;
    std::vector<std::int64_t> added_details; // rows added to stored contacts
    std::vector<FilledBirthday> filled_birthdays;
    std::string file; // the file's name, for the list of imports that can be undone
    std::int64_t added = 0;
    std::int64_t updated = 0; // contacts whose empty fields were filled
};

// An import under way: how far it has read, out of how many lines.
struct ImportProgress {
    std::atomic<bool> running{false};
    std::atomic<bool> writing{false}; // a commit; else a preview
    std::atomic<std::int64_t> done{0}, total{0};
    std::atomic<bool> cancel{false}; // asked of a preview; it stops at its next record
};

// The previews not yet committed and the imports not yet undone. It lives as
// long as the dispatcher: an import can be undone until the program closes.
class ImportLedger {
public:
    std::string add_preview(PreviewedFile file);
    // The preview of token, which is good once: it is forgotten here.
    std::optional<PreviewedFile> take_preview(const std::string& token);
    std::int64_t add_batch(ImportBatch batch);
    // A copy of a batch not yet undone, or nothing.
    std::optional<ImportBatch> batch(std::int64_t id) const;
    void forget_batch(std::int64_t id);
    // Every batch not yet undone, oldest first.
    std::vector<std::pair<std::int64_t, ImportBatch>> batches() const;
    // After the store is replaced as a whole: no batch can be undone and no
    // preview can be committed any more.
    void forget_all();

    ImportProgress& progress() { return m_progress; }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, PreviewedFile> m_previews;
    std::map<std::int64_t, ImportBatch> m_batches;
    std::int64_t m_last_batch = 0;
    ImportProgress m_progress;
};

// What to do with a record that matches a contact already known.
enum class Duplicates { skip, import, update };

// The choice for each listed duplicate, by the line its record starts on;
// the others follow the one given for all.
using DuplicateChoices = std::map<std::int64_t, Duplicates>;

// The preview's answer as JSON text, or nothing when the user cancelled.
std::optional<std::string> import_preview(AppState& db, OpenDialog& dialog, ImportLedger& ledger);
// The keep-in-touch rhythm of imported contacts unless the commit is given
// another: "Don't remind me", as none of them has anything logged yet, so an
// import never fills the gone-quiet card a rhythm later. The preview says so.
inline constexpr std::int64_t k_import_rhythm_days = 0;

// {"added":N,"updated":N,"skipped":N,"batch":ID} as JSON text. keep_in_touch
// is the rhythm of the contacts added (contacts updated keep their own).
std::string import_commit(AppState& db, ImportLedger& ledger, const std::string& token, Duplicates duplicates,
                          const DuplicateChoices& choices = {}, std::int64_t keep_in_touch = k_import_rhythm_days);
// {"removed":N,"restored":N}: the contacts removed and the contacts whose
// filled fields were emptied again.
std::string undo_import(AppState& db, ImportLedger& ledger, std::int64_t batch);
// [{"batch":ID,"file":NAME,"added":N,"updated":N}, ...], newest first.
std::string list_imports(const ImportLedger& ledger);
// {"phase":"reading"|"writing","done":LINES,"total":LINES} while an import runs, else null.
std::string import_progress(ImportLedger& ledger);
// Asks a preview under way to stop; it then fails with k_preview_cancelled.
void import_cancel(ImportLedger& ledger);

inline constexpr const char* k_preview_cancelled = "the preview was cancelled";

} // namespace crm::commands
