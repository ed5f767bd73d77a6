/*
 * Gives the tests a real store in a temporary folder and runs commands on it through the
 * dispatcher, with JSON text in and a reply out. ok and err each check how the reply ended before
 * handing back its content, while exec and scalar reach the database beneath the commands. The
 * dispatcher is built on the open state, so the state has to come first and the two are replaced
 * together.
 */
#include "test_support.hpp"

#include "core/os/os.hpp"

namespace crm::testing {

std::string os_error_on_this_system([[maybe_unused]] const std::string& linux_text, [[maybe_unused]] int windows_code) {
#if defined(_WIN32)
    return os_error_text(windows_code);
#else
    return linux_text;
#endif
}

StoreTest::StoreTest() {
    state = open_store(dir.path() / "data");
    dispatcher = std::make_unique<Dispatcher>(*state, platform.platform());
}

Reply StoreTest::call(const std::string& command, const std::string& args_json) {
    return dispatcher->invoke_text(command, args_json);
}

nlohmann::json StoreTest::ok(const std::string& command, const std::string& args_json) {
    const Reply reply = call(command, args_json);
    EXPECT_TRUE(reply.ok) << command << " " << args_json << " failed: " << reply.text;
    // The check above does not end the test; a failed call gives a JSON null.
    return reply.ok ? nlohmann::json::parse(reply.text) : nlohmann::json();
}

std::string StoreTest::err(const std::string& command, const std::string& args_json) {
    const Reply reply = call(command, args_json);
    EXPECT_FALSE(reply.ok) << command << " " << args_json << " succeeded: " << reply.text;
    return reply.text;
}

void StoreTest::exec(const std::string& sql) {
    state->with_connection([&](sql::Connection& conn) { conn.execute_batch(sql.c_str()); });
}

void StoreTest::open_store_in(const std::filesystem::path& folder) {
    // Goes first, as it was built on the state about to be replaced. If the open below throws, no
    // dispatcher is left.
    dispatcher.reset();
    state = open_store(folder);
    dispatcher = std::make_unique<Dispatcher>(*state, platform.platform());
}

std::string StoreTest::schema() {
    // sql is NULL for indexes SQLite makes itself; without coalesce their whole line would be NULL
    // and drop out of the list.
    return scalar("SELECT group_concat(type || ' ' || name || ' ' || coalesce(sql, ''), '\n') FROM "
                  "(SELECT * FROM sqlite_schema ORDER BY name)");
}

std::string StoreTest::scalar(const std::string& sql) {
    return state->with_connection([&](sql::Connection& conn) -> std::string {
        auto stmt = conn.prepare(sql);
        if (!stmt.step()) return "<no row>";
        switch (stmt.column_type(0)) {
        case SQLITE_NULL: return "NULL";
        case SQLITE_INTEGER: return std::to_string(stmt.read_int(0));
        default: return std::string(stmt.try_text(0).value_or("<not text>"));
        }
    });
}

std::int64_t StoreTest::add_contact(const std::string& name, const std::string& extra_fields) {
    nlohmann::json contact = extra_fields.empty() ? nlohmann::json::object() : nlohmann::json::parse(extra_fields);
    // Set last, so it replaces a name given in extra_fields.
    contact["name"] = name;
    return ok("save_contact", nlohmann::json{{"contact", contact}}.dump()).get<std::int64_t>();
}

} // namespace crm::testing
