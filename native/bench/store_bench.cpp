// The store benchmarks: every command as the page waits for it (the
// dispatcher's invoke with the argument text, the command and the JSON
// encoding of its result), each beside its floor on the bare SQLite C API,
// on fixture databases of several sizes.
//
//   crm-store-bench [--sizes=1000,10000,100000] [--cache=DIR] [benchmark flags]
//   crm-store-bench --fixtures-only [--sizes=...] [--cache=DIR]   makes the fixtures, prints "SIZE DIR" lines
//
// Each benchmark "FIGURE@SIZE" runs ours and its floor side by side and
// reports both as the counters ours_ms and floor_ms; report.py makes the table.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "checks.hpp"
#include "core/commands/commands.hpp"
#include "core/commands/contact_window.hpp"
#include "core/commands/duplicates.hpp"
#include "core/dispatch.hpp"
#include "core/json_writer.hpp"
#include "core/store/contacts.hpp"
#include "fixtures.hpp"
#include "floor.hpp"
#include "scripted_platform.hpp"

namespace fs = std::filesystem;
using namespace crm;
using namespace crm::bench;

namespace {

// The floors run the commands' own SQL text. The Today floor: one scan of
// each table, reading the columns the report needs.
const std::string k_today_customers_sql = "SELECT " + column_list(ContactView::due) + ",created_at FROM customers";
constexpr const char* k_notes_sql = "SELECT note,created_at,id,kind FROM customer_interactions WHERE customer_id=?1 "
                                    "ORDER BY created_at DESC,id DESC LIMIT 30";
constexpr const char* k_today_notes_sql = "SELECT customer_id,created_at FROM customer_interactions WHERE kind=''";
constexpr const char* k_insert_note_sql = "INSERT INTO customer_interactions (customer_id,note) VALUES (?2,?1)";
constexpr const char* k_clear_sql = "UPDATE customers SET next_action='',next_action_note='' WHERE id=?1";
constexpr int k_list_runs = 3;
// The windowed list's floors: one scan reading what its index holds, and
// SQLite's own case-folding search of the same fields for a typed word.
constexpr const char* k_window_index_sql =
    "SELECT id,name,company,email,tags,address,notes,next_action_note,phone,next_action FROM customers";
constexpr const char* k_window_search_sql =
    "SELECT id FROM customers WHERE name||company||email||tags||address||notes||next_action_note LIKE ?1 ORDER BY name";

// One store with its dispatcher, and a bare connection to the same file.
struct Side {
    Side(const fs::path& dir, const fs::path& export_path)
        : state(open_store(dir)), platform(answering(export_path)), dispatcher(*state, platform->platform()),
          raw(dir / "crm.db") {}
    // Every dialog answers with the export's path.
    static std::unique_ptr<testing::ScriptedPlatform> answering(const fs::path& path) {
        auto p = std::make_unique<testing::ScriptedPlatform>();
        p->save_dialog.answer = p->open_dialog.answer = path;
        return p;
    }
    std::unique_ptr<AppState> state;
    std::unique_ptr<testing::ScriptedPlatform> platform;
    Dispatcher dispatcher;
    RawDb raw;
};

// A sample contact; `version` changes the notes.
Contact sample(int version) {
    Contact c;
    c.name = "Harriet Lane";
    c.company = "Lane Florist";
    c.email = "harriet.lane@lanetrading.co.uk";
    c.phone = "+44 20 7946 0018";
    c.address = "14 Orchard Close, Exeter";
    c.tags = "customer, wholesale";
    c.notes = "Prefers email in the morning; slow to answer the phone. Ask about the \"loyalty\" discount.";
    c.notes += version ? " Second visit booked." : " First visit booked.";
    return c;
}

// The text fields of save_contact, in the order the statements bind them.
std::vector<std::string> fields(int version) {
    const Contact c = sample(version);
    std::vector<std::string> out;
    for (const ContactField& field : k_contact_fields) out.push_back(c.*field.member);
    return out;
}

std::string contact_args(std::int64_t id, int version = 0) {
    Contact c = sample(version);
    c.id = id;
    JsonWriter out;
    out.begin_object().key("contact");
    write_json(out, c);
    out.end_object();
    return out.take();
}

using Work = std::function<void()>;

// Runs ours and its floor side by side: each iteration runs both, the one
// first that ran second last time, so drift and the other load on the
// machine fall on both alike. Reports the mean of each in milliseconds.
void run_pair(benchmark::State& st, const Work& ours, const Work& floor) {
    using clock = std::chrono::steady_clock;
    clock::duration ours_time{}, floor_time{};
    bool ours_first = true;
    auto timed = [](const Work& work, clock::duration& total) {
        const auto start = clock::now();
        work();
        total += clock::now() - start;
    };
    for (auto _ : st) {
        if (ours_first) {
            timed(ours, ours_time);
            timed(floor, floor_time);
        } else {
            timed(floor, floor_time);
            timed(ours, ours_time);
        }
        ours_first = !ours_first;
    }
    const auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    st.counters["ours_ms"] = benchmark::Counter(ms(ours_time), benchmark::Counter::kAvgIterations);
    st.counters["floor_ms"] = benchmark::Counter(ms(floor_time), benchmark::Counter::kAvgIterations);
}

// One invocation through the dispatcher, taking the argument texts in turn.
// A failed command is a broken benchmark, not a figure.
Work invoke(Dispatcher& d, std::string command, std::vector<std::string> args) {
    auto turn = std::make_shared<std::size_t>(0);
    return [&d, command, args, turn] {
        Reply reply = d.invoke_text(command, args[(*turn)++ % args.size()]);
        if (!reply.ok) throw std::runtime_error(command + " failed: " + reply.text);
        benchmark::DoNotOptimize(reply);
    };
}

void add(const std::string& name, Work ours, Work floor) {
    benchmark::RegisterBenchmark(name.c_str(), [ours, floor](benchmark::State& st) { run_pair(st, ours, floor); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

std::vector<std::unique_ptr<Side>> g_sides; // alive until the benchmarks have run

// The windowed list: the index made (at start, and after each change to the
// store) with the first rows; a keystroke (a new search, two in turn); a
// scroll (the next window of the same search).
void register_window(Side& read, const std::string& at) {
    AppState* state = read.state.get();
    sqlite3* raw = read.raw.get();
    add(
        "list_window made" + at,
        [state] {
            commands::ContactIndex index;
            JsonWriter out;
            index.write_window(*state, commands::WindowQuery{}, out);
            benchmark::DoNotOptimize(out.text());
        },
        [raw] { benchmark::DoNotOptimize(step_all(raw, k_window_index_sql)); });
    Dispatcher& d = read.dispatcher;
    // The index is made once before the keystrokes and scrolls are timed, as the page's first ask makes it.
    if (const Reply first = d.invoke_text("list_window", "{}"); !first.ok) {
        throw std::runtime_error("list_window failed: " + first.text);
    }
    add("list_window keystroke" + at,
        invoke(d, "list_window", {R"({"search":"lane ha","limit":40})", R"({"search":"lane har","limit":40})"}),
        [raw] { benchmark::DoNotOptimize(step_all_text(raw, k_window_search_sql, "%har%")); });
    add("list_window scroll" + at,
        invoke(d, "list_window",
               {R"({"search":"lane","offset":4000,"limit":40})", R"({"search":"lane","offset":40,"limit":40})"}),
        [raw] { benchmark::DoNotOptimize(step_all(raw, "SELECT id,name FROM customers WHERE id>=?1 LIMIT 40", 40)); });
}

void register_size(const fs::path& cache, int n) {
    const std::string at = "@" + std::to_string(n);
    const std::int64_t mid = n / 2;
    const fs::path export_path = cache / ("export-" + std::to_string(n) + ".csv");
    const fs::path floor_path = cache / ("export-floor-" + std::to_string(n) + ".csv");

    auto& read = *g_sides.emplace_back(std::make_unique<Side>(fixture_dir(cache, n), export_path));
    auto& write = *g_sides.emplace_back(std::make_unique<Side>(writable_copy(cache, n), export_path));
    Dispatcher& d = read.dispatcher;
    sqlite3* raw = read.raw.get();
    const std::string id_args = "{\"id\":" + std::to_string(mid) + "}";
    check_answers(d, raw, mid, export_path);

    // Three runs of their own, each beside its floor: the list's time follows
    // how fresh memory is served at that moment, so one good run proves little.
    for (int run = 1; run <= k_list_runs; ++run)
        add("list_contacts run " + std::to_string(run) + " of " + std::to_string(k_list_runs) + at,
            invoke(d, "list_contacts", {""}),
            [raw] { benchmark::DoNotOptimize(step_all(raw, commands::contact_sql::list())); });
    register_window(read, at);
    add("get_today" + at, invoke(d, "get_today", {""}),
        [raw] { benchmark::DoNotOptimize(step_all(raw, k_today_customers_sql) + step_all(raw, k_today_notes_sql)); });
    add("get_contact" + at, invoke(d, "get_contact", {id_args}),
        [raw, mid] { benchmark::DoNotOptimize(step_all(raw, store::contact_sql::by_id(), mid)); });
    add("get_interactions" + at, invoke(d, "get_interactions", {id_args}),
        [raw, mid] { benchmark::DoNotOptimize(step_all(raw, k_notes_sql, mid)); });

    // The floor reads what the rules read; the rest is the keys and the pairing.
    add("find_duplicates" + at, invoke(d, "find_duplicates", {""}), [raw] {
        benchmark::DoNotOptimize(step_all(raw, commands::k_duplicate_candidates_sql) +
                                 step_all(raw, commands::k_duplicate_details_sql));
    });

    // The export floor writes as many bytes as the export produced.
    const Reply probe = d.invoke_text("export_csv", "");
    if (!probe.ok) throw std::runtime_error("export_csv failed: " + probe.text);
    const auto export_bytes = std::make_shared<std::string>(fs::file_size(export_path), 'x');
    add("export_csv" + at, invoke(d, "export_csv", {""}), [raw, export_bytes, floor_path] {
        benchmark::DoNotOptimize(step_all(raw, commands::contact_sql::export_rows()));
        write_file(floor_path, *export_bytes);
    });

    // The same floor with the file and its folder flushed to the disk, as the
    // export does before it answers: how much of the gap is durability.
    add("export_csv vs durable floor" + at, invoke(d, "export_csv", {""}), [raw, export_bytes, floor_path] {
        benchmark::DoNotOptimize(step_all(raw, commands::contact_sql::export_rows()));
        write_file(floor_path, *export_bytes, true);
    });

    Dispatcher& w = write.dispatcher;
    sqlite3* wraw = write.raw.get();
    const auto insert_fields = std::make_shared<std::vector<std::string>>(fields(0));
    add("save_contact new" + at, invoke(w, "save_contact", {contact_args(0)}), [wraw, insert_fields] {
        write_once(wraw, store::contact_sql::insert(), *insert_fields);
        benchmark::DoNotOptimize(sqlite3_last_insert_rowid(wraw));
    });
    // An update that writes the same bytes dirties no page and commits nothing,
    // so successive updates alternate between two versions of the notes.
    const auto versions = std::make_shared<std::vector<std::vector<std::string>>>(
        std::vector<std::vector<std::string>>{fields(0), fields(1)});
    auto turn = std::make_shared<std::size_t>(0);
    add("save_contact update" + at, invoke(w, "save_contact", {contact_args(mid, 1), contact_args(mid, 0)}),
        [wraw, mid, versions, turn] {
            write_once(wraw, store::contact_sql::update(), (*versions)[(*turn)++ % 2], mid);
            benchmark::DoNotOptimize(sqlite3_changes(wraw));
        });
    const std::string note_args = "{\"id\":" + std::to_string(mid) + ",\"note\":\"Called, left a message\",\"clear\":";
    const std::vector<std::string> note = {"Called, left a message"};
    add("add_interaction" + at, invoke(w, "add_interaction", {note_args + "false}"}),
        [wraw, mid, note] { write_once(wraw, k_insert_note_sql, note, mid); });
    // With clear, the note and the cleared follow-up are one transaction.
    add("add_interaction clear" + at, invoke(w, "add_interaction", {note_args + "true}"}), [wraw, mid, note] {
        exec(wraw, "BEGIN IMMEDIATE");
        write_once(wraw, k_insert_note_sql, note, mid);
        write_once(wraw, k_clear_sql, {}, mid);
        exec(wraw, "COMMIT");
    });
}

std::vector<int> parse_sizes(const std::string& text) {
    std::vector<int> sizes;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) sizes.push_back(std::stoi(item));
    return sizes;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {1000, 10000, 100000};
    fs::path cache = fs::temp_directory_path() / "crm-bench";
    bool fixtures_only = false;
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--sizes=", 0) == 0) {
            sizes = parse_sizes(arg.substr(8));
        } else if (arg == "--fixtures-only") {
            fixtures_only = true;
        } else if (arg.rfind("--cache=", 0) == 0) {
            cache = arg.substr(8);
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (fixtures_only) {
        for (int n : sizes) std::cout << n << ' ' << fs::absolute(fixture_dir(cache, n)).string() << '\n';
        return 0;
    }
    int rest_count = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 2;
    try {
        for (int n : sizes) register_size(cache, n);
    } catch (const std::exception& e) {
        std::cerr << "crm-store-bench: " << e.what() << '\n';
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_sides.clear();
    return 0;
}
