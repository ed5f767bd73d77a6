// The import, backup and restore benchmarks: each command as the page waits
// for it (the dispatcher's invoke), beside its floor, on the fixture
// databases. Prints nothing; writes a figure file for report.py.
//
//   crm-import-bench --sizes=1000,100000 --runs=5 --cache=DIR --out=FILE
//
// The file to import is this program's own export of the fixture (about
// 300 bytes a contact: 30 MB at 100,000). Its duplicates are imported too,
// so every row is written. Floors:
// - import_preview, import_commit: the same rows, already in memory, inserted
//   by one bare prepared statement in one transaction into an empty store;
// - import peak memory: the file's size (the limit is twice that);
// - backup_database: as many bytes as the store's file written and flushed;
// - restore_preview+commit: SQLite's backup API alone, from the backup into a store.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dispatch.hpp"
#include "core/error.hpp"
#include "core/fields.hpp"
#include "core/import/read.hpp"
#include "core/store.hpp"
#include "fixtures.hpp"
#include "floor.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace crm;
using namespace crm::bench;

namespace {

class FixedDialog : public SaveDialog, public OpenDialog {
public:
    fs::path answer;
    std::optional<fs::path> choose_save_path(const std::string&, const FileFilter&) override { return answer; }
    std::optional<fs::path> choose_open_path(const std::vector<FileFilter>&) override { return answer; }
};

class NoOpener : public UrlOpener {
public:
    std::optional<std::string> open(const std::string&) override { return std::nullopt; }
};

struct Store {
    explicit Store(const fs::path& dir)
        : state(open_store(dir)), dispatcher(*state, Platform{dialog, dialog, opener}) {}
    json call(const std::string& command, const std::string& args = "") {
        const Reply reply = dispatcher.invoke_text(command, args);
        if (!reply.ok) throw std::runtime_error(command + " failed: " + reply.text);
        return json::parse(reply.text);
    }
    std::unique_ptr<AppState> state;
    FixedDialog dialog;
    NoOpener opener;
    Dispatcher dispatcher;
};

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double timed(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return ms_since(start);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("wrong answer: " + what);
}

fs::path fresh_dir(const fs::path& cache, const std::string& name) {
    const fs::path dir = cache / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The rows as the reader gives them, for the insert floor.
class Keep : public import::Sink {
public:
    std::vector<Contact> rows;
    void record(std::int64_t, const Contact& c, import::NameFrom) override { rows.push_back(c); }
    void problem(std::int64_t, const std::string&, bool) override {}
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// dir holds an empty store.
void insert_floor(const fs::path& dir, const std::vector<Contact>& rows) {
    RawDb raw(dir / "crm.db");
    std::string placeholders;
    for (std::size_t i = 1; i <= k_contact_field_count; ++i) placeholders += (i > 1 ? ",?" : "?") + std::to_string(i);
    const std::string sql = "INSERT INTO customers (" + field_columns() + ") VALUES (" + placeholders + ")";
    exec(raw.get(), "BEGIN IMMEDIATE");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(raw.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
    for (const Contact& c : rows) {
        int index = 1;
        for (const ContactField& field : k_contact_fields) {
            const std::string& text = c.*field.member;
            sqlite3_bind_text(stmt, index++, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        }
        if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error("insert failed");
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    exec(raw.get(), "COMMIT");
}

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return 0;
}

// Preview and commit in a child process of their own, so no memory freed
// earlier in this one hides what they take: the peak resident size above
// the size before the preview, in MiB.
double import_peak_mib(const fs::path& cache, const fs::path& csv) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        double mib = -1;
        try {
            Store store(fresh_dir(cache, "import-memory"));
            store.dialog.answer = csv;
            // Forget the peak so far (Linux 4.0 and later).
            std::ofstream("/proc/self/clear_refs") << "5";
            const long before = status_kib("VmRSS:");
            const json preview = store.call("import_preview");
            store.call("import_commit", json{{"token", preview["token"]}, {"duplicates", "import"}}.dump());
            mib = (status_kib("VmHWM:") - before) / 1024.0;
        } catch (const std::exception& e) {
            std::cerr << "crm-import-bench: " << e.what() << '\n';
        }
        (void)!::write(pipe_fds[1], &mib, sizeof mib);
        ::_exit(0);
    }
    double mib = -1;
    ::close(pipe_fds[1]);
    (void)!::read(pipe_fds[0], &mib, sizeof mib);
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    fs::remove_all(cache / "import-memory");
    if (mib < 0) throw std::runtime_error("the memory run failed");
    return mib;
}

// Preview and commit as the window runs them: on a thread of their own,
// while the calling thread, standing for the UI thread, asks for their
// progress every 10 ms as the page does. The figure is the longest the
// calling thread was held at once: the start of the thread or one answer.
double longest_ui_stall_ms(Store& store, const std::string& command, const std::string& args, json& result) {
    double longest = 0;
    std::atomic<bool> done{false};
    std::string answer;
    bool answered = false;
    auto start = std::chrono::steady_clock::now();
    std::thread worker([&] {
        const Reply reply = store.dispatcher.invoke_text(command, args);
        answered = reply.ok;
        answer = reply.text;
        done = true;
    });
    longest = ms_since(start);
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        start = std::chrono::steady_clock::now();
        const Reply progress = store.dispatcher.invoke_text("import_progress", "");
        longest = std::max(longest, ms_since(start));
        check(progress.ok, "import_progress answers");
    }
    worker.join();
    if (!answered) throw std::runtime_error(command + " failed: " + answer);
    result = json::parse(answer);
    return longest;
}

// Reading alone, the least of runs: the reader's own time for one file.
double read_ms(const std::string& bytes, int runs) {
    std::vector<double> times;
    for (int run = 0; run < std::max(runs, 3); ++run) {
        Keep sink;
        times.push_back(timed([&] {
            try {
                import::read_contacts(bytes, sink);
            } catch (const CommandError&) {
                // a file over a limit is refused; refusing is its reading
            }
        }));
    }
    return *std::min_element(times.begin(), times.end());
}

std::string repeated(const std::string& piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
}

// Files made to be slow or large to read, each beside an ordinary export of
// the same size (this program's CSV, cut at a line).
void crafted_files(const std::string& ordinary_source, int runs, json& figures) {
    const auto ordinary = [&](std::size_t bytes) {
        std::string text = ordinary_source.substr(0, std::min(bytes, ordinary_source.size()));
        text.resize(text.rfind('\n') + 1);
        while (text.size() < bytes) text += ordinary_source.substr(ordinary_source.find('\n') + 1, bytes - text.size());
        text.resize(text.rfind('\n') + 1);
        return text;
    };
    struct Crafted {
        const char* name;
        std::string bytes;
    };
    const std::size_t two_mb = 2 << 20, twenty_mb = 20 << 20;
    const Crafted crafted[] = {
        {"import crafted: quoted-printable soft breaks, 2 MB",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ann\r\nNOTE;" + std::string(2000, 'X') +
             ";ENCODING=QUOTED-PRINTABLE:" + repeated("ab=\r\n", two_mb) + "c\r\nEND:VCARD\r\n"},
        {"import crafted: one row of empty fields, 20 MB", "Name,Email\r\n" + std::string(twenty_mb, ',') + "\r\n"},
        {"import crafted: a category of separators, 20 MB",
         "Name,Categories\r\nAnn,\"" + std::string(twenty_mb, ';') + "\"\r\n"},
    };
    for (const Crafted& c : crafted) {
        const double ours = read_ms(c.bytes, runs), floor = read_ms(ordinary(c.bytes.size()), runs);
        json f = {{"figure", c.name}, {"ours", ours}, {"floor", floor}, {"unit", "ms"}, {"target", 3}};
        figures.push_back(f);
    }
}

json figure(const std::string& name, int n, double ours, double floor, const char* unit, std::optional<double> limit) {
    std::string size = std::to_string(n);
    for (int i = static_cast<int>(size.size()) - 3; i > 0; i -= 3) size.insert(static_cast<std::size_t>(i), ",");
    json f = {{"figure", name + " @ " + size}, {"ours", ours}, {"floor", floor}, {"unit", unit}};
    if (limit) f["limit"] = *limit;
    return f;
}

void run_size(const fs::path& cache, int n, int runs, json& figures) {
    // The file: this program's export of the fixture.
    const fs::path csv = cache / ("import-" + std::to_string(n) + ".csv");
    {
        Store source(fixture_dir(cache, n));
        source.dialog.answer = csv;
        source.call("export_csv");
    }
    const double file_mib = static_cast<double>(fs::file_size(csv)) / (1 << 20);
    Keep kept;
    import::read_contacts(read_file(csv), kept);
    check(static_cast<int>(kept.rows.size()) == n, "the export holds every contact");

    const bool at_scale = n >= 100000;
    figures.push_back(figure("import peak memory", n, import_peak_mib(cache, csv), file_mib, "MiB",
                             at_scale ? std::optional<double>(2 * file_mib) : std::nullopt));

    std::vector<double> preview_ms, commit_ms, insert_ms;
    for (int run = 0; run < runs; ++run) {
        const auto do_floor = [&] {
            const fs::path dir = fresh_dir(cache, "import-floor");
            open_store(dir); // the schema, as an empty store has it
            insert_ms.push_back(timed([&] { insert_floor(dir, kept.rows); }));
        };
        if (run % 2) do_floor();
        {
            Store store(fresh_dir(cache, "import-ours"));
            store.dialog.answer = csv;
            json preview;
            preview_ms.push_back(timed([&] { preview = store.call("import_preview"); }));
            check(preview["total"] == n && preview["new"].get<int>() + preview["duplicates"].get<int>() == n,
                  "preview counts");
            const std::string args = json{{"token", preview["token"]}, {"duplicates", "import"}}.dump();
            json result;
            commit_ms.push_back(timed([&] { result = store.call("import_commit", args); }));
            check(result["added"] == n, "every row added");
        }
        if (run % 2 == 0) do_floor();
    }
    fs::remove_all(cache / "import-ours");
    fs::remove_all(cache / "import-floor");
    // The window stays alive meanwhile: the longest hold of the UI thread.
    {
        Store store(fresh_dir(cache, "import-stall"));
        store.dialog.answer = csv;
        json preview, result;
        const double preview_stall = longest_ui_stall_ms(store, "import_preview", "", preview);
        const std::string args = json{{"token", preview["token"]}, {"duplicates", "import"}}.dump();
        const double commit_stall = longest_ui_stall_ms(store, "import_commit", args, result);
        check(result["added"] == n, "every row added");
        // Beside one answer to the same question while nothing runs.
        const double idle = timed([&] { store.call("import_progress"); });
        figures.push_back(figure("import UI-thread stall, preview and commit", n, std::max(preview_stall, commit_stall),
                                 idle, "ms", at_scale ? std::optional<double>(100) : std::nullopt));
    }
    fs::remove_all(cache / "import-stall");

    const std::optional<double> few_seconds = at_scale ? std::optional<double>(5000) : std::nullopt;
    figures.push_back(figure("import_preview", n, median(preview_ms), median(insert_ms), "ms", few_seconds));
    figures.push_back(figure("import_commit", n, median(commit_ms), median(insert_ms), "ms", few_seconds));

    // Backup of the fixture store, beside the same bytes written and flushed.
    const fs::path backup = cache / ("backup-" + std::to_string(n) + ".db");
    const fs::path floor_file = cache / ("backup-floor-" + std::to_string(n) + ".db");
    std::vector<double> backup_ms, write_ms;
    {
        Store store(fixture_dir(cache, n));
        store.dialog.answer = backup;
        const std::string bytes(fs::file_size(fixture_dir(cache, n) / "crm.db"), 'x');
        for (int run = 0; run < runs; ++run) {
            const auto do_floor = [&] { write_ms.push_back(timed([&] { write_file(floor_file, bytes, true); })); };
            if (run % 2) do_floor();
            backup_ms.push_back(timed([&] { store.call("backup_database"); }));
            if (run % 2 == 0) do_floor();
        }
    }
    fs::remove(floor_file);
    figures.push_back(figure("backup_database", n, median(backup_ms), median(write_ms), "ms", std::nullopt));

    // Restore of that backup into a copy of the store, beside the backup API alone.
    std::vector<double> restore_ms, copy_ms;
    {
        const fs::path live = writable_copy(cache, n);
        const fs::path bare = fresh_dir(cache, "restore-floor");
        fs::copy_file(live / "crm.db", bare / "crm.db");
        Store store(live);
        store.dialog.answer = backup;
        for (int run = 0; run < runs; ++run) {
            const auto do_floor = [&] {
                copy_ms.push_back(timed([&] {
                    auto from = sql::Connection::open_read_only(backup.string(), 5000);
                    auto to = sql::Connection::open((bare / "crm.db").string(), 5000);
                    sql::copy_database(from, to);
                }));
            };
            if (run % 2) do_floor();
            json result;
            // The preview and the restore the user agrees to, together.
            restore_ms.push_back(timed([&] {
                const json preview = store.call("restore_preview");
                result = store.call("restore_commit", json{{"token", preview["token"]}}.dump());
            }));
            check(result["contacts"] == n, "every contact restored");
            fs::remove(result["safety_copy"].get<std::string>());
            if (run % 2 == 0) do_floor();
        }
        fs::remove_all(bare);
    }
    fs::remove(backup);
    figures.push_back(figure("restore_preview+commit", n, median(restore_ms), median(copy_ms), "ms", std::nullopt));
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {1000, 100000};
    int runs = 5;
    fs::path cache = fs::temp_directory_path() / "crm-bench";
    fs::path out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--sizes=", 0) == 0) {
            sizes.clear();
            std::stringstream in(arg.substr(8));
            for (std::string item; std::getline(in, item, ',');) sizes.push_back(std::stoi(item));
        } else if (arg.rfind("--runs=", 0) == 0) {
            runs = std::stoi(arg.substr(7));
        } else if (arg.rfind("--cache=", 0) == 0) {
            cache = arg.substr(8);
        } else if (arg.rfind("--out=", 0) == 0) {
            out = arg.substr(6);
        } else {
            std::cerr << "usage: crm-import-bench [--sizes=N,...] [--runs=R] [--cache=DIR] --out=FILE\n";
            return 2;
        }
    }
    try {
        json figures = json::array();
        for (int n : sizes) run_size(cache, n, runs, figures);
        // The largest export made above stands for an ordinary file.
        crafted_files(read_file(cache / ("import-" + std::to_string(sizes.back()) + ".csv")), runs, figures);
        std::ofstream(out) << json{{"figures", figures}}.dump(1) << '\n';
    } catch (const std::exception& e) {
        std::cerr << "crm-import-bench: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
