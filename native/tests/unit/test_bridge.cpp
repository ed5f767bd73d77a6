// The portable bridge with a shell of the test's own: each call answered once
// with its id, in the order the calls end; nothing reaches a command from
// another page; a long call still running as the window closes ends with it.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/answer.hpp"
#include "bridge/bridge.hpp"
#include "test_support.hpp"

namespace crm::testing {
namespace {

constexpr const char* k_origin = "crm://app";
constexpr const char* k_page = "crm://app/index.html";

// What a shell does: the answers posted to the page, and the tasks for the
// UI thread, which run only when the test runs them.
class RecordingShell final : public bridge::Shell {
public:
    void post(std::string answer) override { posted.push_back(std::move(answer)); }
    void run_on_ui_thread(std::function<void()> task) override {
        const std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_queued.notify_all();
    }
    // Waits for count tasks, then runs them, as the UI thread's loop would.
    void run_tasks(std::size_t count) {
        std::vector<std::function<void()>> tasks;
        {
            std::unique_lock lock(m_mutex);
            ASSERT_TRUE(m_queued.wait_for(lock, std::chrono::seconds(30), [&] { return m_tasks.size() >= count; }))
                << "a long call handed no answer to the UI thread";
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks) task();
    }

    std::vector<std::string> posted;

private:
    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::vector<std::function<void()>> m_tasks;
};

class BridgeTest : public StoreTest {
protected:
    // The dispatcher's commands, and one that throws as no command of the
    // table does; list_window (a long call) waits, when asked to, until a
    // sync_cancel, as a sync waits on its server.
    Reply run(std::string_view command, std::string_view args) {
        {
            std::unique_lock lock(m_mutex);
            ran.emplace_back(command);
            if (command == "sync_cancel") m_held = false;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return command != "list_window" || !m_held; });
        }
        if (command == "throwing") throw std::runtime_error("thrown inside");
        return dispatcher->invoke_text(command, args);
    }
    void hold_long_calls() { m_held = true; }
    void wait_until_running(const std::string& command) {
        std::unique_lock lock(m_mutex);
        ASSERT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(30),
                                       [&] { return std::find(ran.begin(), ran.end(), command) != ran.end(); }))
            << command << " did not start";
    }
    std::vector<std::string> commands_run() {
        const std::lock_guard lock(m_mutex);
        return ran;
    }

    // The page's answer to the same command, as the dispatcher gives it now.
    std::string expected(bridge::CallId id, const std::string& command) {
        return bridge::page_answer(id, call(command));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    std::vector<std::string> ran;

protected:
    RecordingShell shell;
    // Last: it goes first, while what its commands use is still there.
    std::optional<bridge::Bridge> bridge{
        std::in_place, [this](std::string_view command, std::string_view args) { return run(command, args); }, k_origin,
        shell};
};

TEST_F(BridgeTest, EachCallIsAnsweredOnceWithItsId) {
    const struct {
        const char* message;
        const char* answer;
    } cases[] = {
        {R"({"id":1,"cmd":"get_business"})",
         R"({"id":1,"ok":true,"value":{"name":"My Business","email":"","phone":""}})"},
        {R"({"id":2,"cmd":"no_such_command","args":"{}"})",
         R"({"id":2,"ok":false,"error":"command no_such_command not found"})"},
        {R"({"id":3,"cmd":"get_contact","args":"{}"})",
         R"({"id":3,"ok":false,"error":"invalid args `id` for command `get_contact`: command get_contact missing required key id"})"},
        {R"({"id":4,"cmd":"get_contact","args":"{\"id\":"})",
         R"({"id":4,"ok":false,"error":"invalid args for command get_contact: not JSON"})"},
        {R"({"id":5,"cmd":"throwing"})", R"({"id":5,"ok":false,"error":"thrown inside"})"},
        // Not what the bridge script writes: answered, so the call does not wait for ever.
        {R"({"id":6})", R"({"id":6,"ok":false,"error":"invalid bridge message"})"},
        {R"({"id":7,"cmd":["get_business"]})", R"({"id":7,"ok":false,"error":"invalid bridge message"})"},
        {R"({"id":8,"cmd":"get_contact","args":{"id":1}})", R"({"id":8,"ok":false,"error":"invalid bridge message"})"},
        // The largest id a page's number holds exactly.
        {R"({"id":9007199254740991,"cmd":"list_contacts"})", R"({"id":9007199254740991,"ok":true,"value":[]})"},
    };
    for (const auto& c : cases) {
        bridge->receive(c.message, k_page);
        EXPECT_EQ(shell.posted, std::vector<std::string>{c.answer}) << c.message;
        shell.posted.clear();
    }
}

TEST_F(BridgeTest, AMessageWithNoIdToAnswerIsNoCallAndRunsNothing) {
    for (const char* message :
         {"", "not JSON", "[1]", R"("get_business")", R"({"cmd":"get_business"})", R"({"id":"1","cmd":"get_business"})",
          R"({"id":-1,"cmd":"get_business"})", R"({"id":1.5,"cmd":"get_business"})",
          R"({"id":9007199254740992,"cmd":"get_business"})", R"({"id":null,"cmd":"get_business"})"}) {
        bridge->receive(message, k_page);
        EXPECT_TRUE(shell.posted.empty()) << message;
    }
    EXPECT_TRUE(commands_run().empty());
}

TEST_F(BridgeTest, ALongCallIsAnsweredAfterAShortCallMadeAfterIt) {
    bridge->receive(R"({"id":10,"cmd":"list_window"})", k_page);
    bridge->receive(R"({"id":11,"cmd":"get_business"})", k_page);
    EXPECT_EQ(shell.posted, std::vector<std::string>{expected(11, "get_business")});
    shell.run_tasks(1);
    EXPECT_EQ(shell.posted, (std::vector<std::string>{expected(11, "get_business"), expected(10, "list_window")}));
}

TEST_F(BridgeTest, OnlyThePagesOwnOriginReachesACommand) {
    const std::string refused = R"({"id":1,"ok":false,"error":"refused: not the program's own page"})";
    for (const char* uri :
         {"", "crm://app", "crm://app.example/index.html", "crm://appx/index.html", "crm://elsewhere/index.html",
          "about:blank", "data:text/html,x", "http://app/index.html", "https://crm.example/crm://app/index.html"}) {
        bridge->receive(R"({"id":1,"cmd":"save_business","args":"{\"business\":{\"name\":\"Other\"}}"})", uri);
        EXPECT_EQ(shell.posted, std::vector<std::string>{refused}) << uri;
        shell.posted.clear();
    }
    EXPECT_TRUE(commands_run().empty());
    // The control: the page's own address reaches the command.
    bridge->receive(R"({"id":2,"cmd":"get_business"})", "crm://app/index.html?control");
    EXPECT_EQ(shell.posted, std::vector<std::string>{expected(2, "get_business")});
}

TEST_F(BridgeTest, ALongCallRunningAsTheWindowClosesEndsWithItAndPostsNothing) {
    hold_long_calls();
    bridge->receive(R"({"id":12,"cmd":"list_window"})", k_page);
    wait_until_running("list_window");
    bridge.reset(); // cancels what waits, then waits for it
    EXPECT_EQ(commands_run(), (std::vector<std::string>{"list_window", "sync_cancel"}));
    shell.run_tasks(1); // the answer's task, left for a bridge that has gone
    EXPECT_TRUE(shell.posted.empty());
}

// The page's envelope: the id, then the outcome, then the value or the error text.
TEST(PageAnswer, IsTheIdTheOutcomeAndTheValueOrTheError) {
    std::string roomy = R"({"name":"a"})";
    roomy.reserve(1000);
    const struct {
        Reply reply;
        const char* expected;
    } cases[] = {
        {Reply::value(roomy), R"({"id":7,"ok":true,"value":{"name":"a"}})"},
        {Reply::value("null"), R"({"id":7,"ok":true,"value":null})"},
        {Reply::error("bad \"x\" \xff"), "{\"id\":7,\"ok\":false,\"error\":\"bad \\\"x\\\" \xef\xbf\xbd\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge::page_answer(7, c.reply), c.expected);
}

} // namespace
} // namespace crm::testing
