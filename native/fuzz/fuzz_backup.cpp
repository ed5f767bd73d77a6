// A restore fed arbitrary backup files.
//
// Beyond "no crash, no hang, no sanitizer report": a file is either refused
// at the preview, with a UTF-8 message and the store, its schema and its data
// folder exactly as they were, or previewed and then restored, after which
// the store holds this program's schema alone (in UTF-8, in its own journal
// mode), the preview's count of contacts, and takes new writes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/os/os.hpp"
#include "fuzz_support.hpp"

namespace {

namespace fs = std::filesystem;
using crm::fuzz::check;
using json = nlohmann::json;

crm::fuzz::World& world() {
    static crm::fuzz::World w;
    return w;
}

std::string text(const char* sql) {
    return world().state->with_connection([sql](crm::sql::Connection& conn) {
        auto stmt = conn.prepare(sql);
        stmt.step();
        return std::string(stmt.try_text(0).value_or("<not text>"));
    });
}

// What the store is, as far as a restore may change it: the schema, the
// settings a file could carry, and the rows.
std::string shape() {
    return text(
        "SELECT (SELECT group_concat(type || name || coalesce(sql, ''), ';') FROM "
        "(SELECT * FROM sqlite_schema ORDER BY name)) || '|' || (SELECT encoding FROM pragma_encoding) || '|' || "
        "(SELECT journal_mode FROM pragma_journal_mode) || '|' || (SELECT user_version FROM pragma_user_version)");
}

std::string rows() {
    return text(
        "SELECT (SELECT count(*) || ':' || coalesce(group_concat(id || name, ','), '') FROM customers) || '|' || "
        "(SELECT count(*) FROM customer_interactions) || '|' || (SELECT count(*) FROM business)");
}

std::string data_folder() {
    std::string names;
    for (const auto& entry : fs::directory_iterator(world().dir / "data"))
        names += entry.path().filename().string() + ";";
    return names;
}

crm::Reply call(const char* command, const std::string& args = "") {
    return world().dispatcher->invoke_text(command, args);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& w = world();
    static const std::string own_shape = shape();
    const fs::path file = w.dir / "backup.db";
    {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        check(out != nullptr, "cannot write the input");
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    w.platform.open_dialog.answer = file;
    w.platform.forget();

    const std::string rows_before = rows(), folder_before = data_folder();
    const crm::Reply preview = call("restore_preview");
    check(!w.state->poisoned(), "lock poisoned", preview.text);
    if (!preview.ok) {
        check(preview.text.rfind("command ", 0) != 0, "unexpected failure inside the preview", preview.text);
        // SQLite's messages may quote bytes of the file; the page gets them as UTF-8 JSON.
        check(!preview.text.empty() && json::accept(preview.error_json()), "refusal not readable as the page gets it",
              preview.text);
        check(shape() == own_shape, "a refused file changed the schema", shape());
        check(rows() == rows_before, "a refused file changed the rows", rows());
        check(data_folder() == folder_before, "a refused file left something in the data folder", data_folder());
        return 0;
    }
    check(rows() == rows_before && data_folder() == folder_before, "a preview wrote", preview.text);
    const json seen = json::parse(preview.text);
    const crm::Reply restored = call("restore_commit", json{{"token", seen.at("token")}}.dump());
    check(restored.ok, "a previewed file was not restored", restored.text);
    const json result = json::parse(restored.text);
    check(result.at("contacts") == seen.at("backup").at("contacts"), "another count than the preview's", restored.text);
    check(shape() == own_shape, "a restore brought schema or settings", shape());

    // The store takes writes and reads them back afterwards.
    const crm::Reply saved = call("save_contact", R"({"contact":{"name":"After"}})");
    check(saved.ok, "no save after a restore", saved.text);
    check(call("add_interaction", R"({"id":)" + saved.text + R"(,"note":"n","clear":true})").ok,
          "no note after a restore");
    check(call("list_contacts").ok && call("get_today").ok && call("get_business").ok, "a read failed after a restore");
    check(text("SELECT CAST(count(*) AS TEXT) FROM customers") ==
              std::to_string(result.at("contacts").get<std::int64_t>() + 1),
          "the save did not land");
    std::error_code ec;
    fs::remove(crm::path_from_utf8(result.at("safety_copy").get<std::string>()), ec);
    return 0;
}
