// The bot's polling loop against a fake Bot API on loopback: offsets and their persistence, the
// message filters, the unconfigured and failure waits, and no token in any log line.
#include "telegram/telegram_bot.h"

#include <gtest/gtest.h>

#include <thread>

#include "config/testing_log.h"
#include "telegram/test_support.h"

namespace brontix::telegram_test {
namespace {

using testing::LogCapture;

// The expected body is compared as text, so the order in which poll() fills its parameters counts
// as well as their values. With nothing stored in the journal the offset stays 0.
TEST_F(BotTest, FirstPollAsksForNewMessagesWithTheOffsetAndLongPoll) {
  bot->run_once();
  ASSERT_EQ(polls().size(), 1u);
  EXPECT_EQ(py::dumps(polls()[0]),
            R"({"offset": 0, "timeout": 25, "allowed_updates": ["message"]})");
  EXPECT_TRUE(waits.empty());  // an answered poll is followed at once by the next
}

// accept() moves the offset to id + 1 for each update in turn, so the batch 10, 11, 12 ends at 13.
// The order of floor.calls shows that the commands ran in the order of the answer.
TEST_F(BotTest, BatchIsHandledInOrderAndTheOffsetSurvivesARestart) {
  script_updates(
      Value::array({update(10, "/status"), update(11, "/zatvori sve"), update(12, "/hitno")}));
  bot->run_once();
  EXPECT_EQ(floor.calls,
            (std::vector<std::string>{"status", "close_all telegram", "panic telegram"}));
  EXPECT_EQ(bot->offset(), 13);
  // The time is floored to whole seconds before it is stored, which is why it prints here as an
  // integer without a fraction.
  EXPECT_EQ(py::dumps(j->get(TelegramBot::OFFSET_KEY)),
            R"({"offset": 13, "at": )" + std::to_string(kNow) + "}");

  bot->run_once();
  EXPECT_EQ(polls().back()["offset"], 13);

  // A new process starts from the stored offset, so the same updates are never asked for again.
  api.clear();
  // Only the bot is replaced; the journal stays, and it is the one thing that carries the offset
  // over. load_offset() runs inside the first pass, hence 0 before it and 13 in its request.
  bot = make_bot();
  EXPECT_EQ(bot->offset(), 0);  // nothing is read before the first pass
  bot->run_once();
  EXPECT_EQ(polls().at(0)["offset"], 13);
  EXPECT_EQ(floor.calls.size(), 3u);
}

// load_offset() accepts just an object with a whole, positive offset and a numeric time. Each
// shape breaks one of these rules, and the last one holds both numbers but in a list. A rejected
// entry must lead to a normal poll from 0, not to a failed pass.
TEST_F(BotTest, StoredOffsetOfAnUnexpectedShapeCountsAsNone) {
  const std::string at = std::to_string(kNow);
  const std::vector<std::string> shapes = {R"("13")",
                                           "-5",
                                           "2.5",
                                           "null",
                                           "{}",
                                           R"({"offset": "13", "at": )" + at + "}",
                                           R"({"offset": -5, "at": )" + at + "}",
                                           R"({"offset": 13, "at": "now"})",
                                           R"({"offset": 13})",
                                           "[13, 1800000000]"};
  for (const std::string& stored : shapes) {
    j->set(TelegramBot::OFFSET_KEY, py::loads(stored));
    api.clear();
    // A fresh bot is needed for every shape, because offset_loaded_ lets a bot read the journal
    // entry once.
    bot = make_bot();
    bot->run_once();
    EXPECT_EQ(polls().at(0)["offset"], 0) << stored;
  }
  // Entries that are not JSON text at all.
  for (const char* raw : {"'not json'", "13"}) {
    // Raw SQL gets past the JSON encoding of set(). The inner quotes make the first value SQL
    // text, while the second is a bare number. UPDATE changes an existing row, so this relies on
    // the entry left by the loop above.
    j->_exec(std::string("UPDATE kv SET v = ") + raw + " WHERE k = ?",
             {std::string(TelegramBot::OFFSET_KEY)});
    api.clear();
    bot = make_bot();
    bot->run_once();
    // One request proves that the read error was caught in load_offset(). Had it escaped,
    // run_once() would have waited and sent nothing.
    ASSERT_EQ(polls().size(), 1u) << raw;
    EXPECT_EQ(polls()[0]["offset"], 0) << raw;
  }
}

// The limit is compared with "greater than" on the absolute difference. 86400 s still counts as
// fresh and 86401 s does not, in both directions, so a clock that was set back cannot keep an
// offset in use for long.
TEST_F(BotTest, AnOffsetOlderThanADayIsNotSentAtStart) {
  // The Bot API may start its ids anew after a quiet week: update 500 follows offset 1122.
  struct Case {
    std::string name;
    Value stored;
    // The offset expected in the request, not the one held after the pass.
    std::int64_t sent;
  };
  const auto stored = [](std::int64_t offset, std::int64_t at) {
    return Value::object({{"offset", offset}, {"at", at}});
  };
  const std::vector<Case> cases = {
      {"exactly_a_day_old", stored(1122, kNow - 86400), 1122},
      {"a_day_and_a_second_old", stored(1122, kNow - 86401), 0},
      {"a_day_ahead", stored(1122, kNow + 86400), 1122},
      {"more_than_a_day_ahead", stored(1122, kNow + 86401), 0},
      {"older_form_without_a_time", Value(1122), 0},
  };
  for (const auto& c : cases) {
    j->set(TelegramBot::OFFSET_KEY, c.stored);
    floor.calls.clear();
    api.clear();
    bot = make_bot();
    // Id 500 is lower than the stored 1122. accept() never compares ids, so the offset may go down
    // and ends at 501 in every case, in memory and in the journal.
    script_updates(Value::array({update(500, "/status")}));
    bot->run_once();
    ASSERT_EQ(polls().size(), 1u) << c.name;
    EXPECT_EQ(polls()[0]["offset"], c.sent) << c.name;
    // The fake answers whatever the offset: the bot itself takes any id that comes.
    EXPECT_EQ(floor.calls.size(), 1u) << c.name;
    EXPECT_EQ(bot->offset(), 501) << c.name;
    EXPECT_EQ(j->get(TelegramBot::OFFSET_KEY)["offset"], 501) << c.name;
  }
}

// poll() checks the age on every pass, not just after loading. The time it checks is set when an
// update is received; a poll without updates does not renew it. The quiet poll at 24 h therefore
// leaves the old time in place, and one more second makes the offset stale.
TEST_F(BotTest, AnOffsetGrowsStaleWhileRunning) {
  script_updates(Value::array({update(1122, "/status")}));
  bot->run_once();
  EXPECT_EQ(bot->offset(), 1123);

  clock.advance(std::chrono::hours{24});  // a day without updates: still sent
  bot->run_once();
  EXPECT_EQ(polls().back()["offset"], 1123);

  LogCapture log;
  clock.advance(std::chrono::seconds{1});
  // The age argument counts from kNow, not from the moved clock. -86400 dates the message at kNow
  // + 86400 while the clock reads kNow + 86401, which keeps it inside the 300 s limit.
  script_updates(Value::array({update(500, "/status", -86400)}));  // sent a second ago
  bot->run_once();
  EXPECT_EQ(polls().back()["offset"], 0);
  EXPECT_EQ(floor.calls.size(), 2u);
  EXPECT_EQ(bot->offset(), 501);
  EXPECT_EQ(py::dumps(j->get(TelegramBot::OFFSET_KEY)),
            R"({"offset": 501, "at": )" + std::to_string(kNow + 86401) + "}");
  bot->run_once();
  EXPECT_EQ(polls().back()["offset"], 501);
  // One line in all: receiving update 500 renewed the time, so the last poll found the offset
  // fresh and logged nothing.
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"telegram|info|telegram: poslednja poruka je starija od 24 "
                                     "h; čitam bez zapamćenog pomaka"});
}

TEST_F(BotTest, ACommandWhoseReceiptCannotBeStoredIsAnsweredAndNotRun) {
  // Both kinds of write are blocked, so storing fails whether or not the key already has a row.
  // Reads still work.
  for (const char* when : {"INSERT", "UPDATE"}) {
    j->_exec(std::string("CREATE TRIGGER kv_full_") + when + " BEFORE " + when +
             " ON kv BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END");
  }
  LogCapture log;
  // All four updates try to store the offset, which gives four error lines, but only two are
  // answered. Update 3 comes from another chat and update 4 has no text, and both filters stand
  // before the NOT_STORED reply.
  script_updates(Value::array(
      {update(1, "/status"), update(2, "/hitno"), update(3, "/hitno", 1, 777), update(4, "")}));
  bot->run_once();
  EXPECT_TRUE(floor.calls.empty());
  const std::string not_done =
      "⚠️ Komanda nije izvršena: prijem poruke nije mogao da se zapiše u dnevnik.";
  EXPECT_EQ(sent(), (std::vector<std::string>{not_done, not_done}));
  const std::string error =
      "telegram|error|telegram: prijem poruke nije zapisan u dnevnik (database or disk is full); "
      "komanda nije izvršena";
  EXPECT_EQ(log.lines(), std::vector<std::string>(4, error));
  // The next poll still confirms them: none comes a second time.
  bot->run_once();
  // The offset in memory moves before the write is tried, so it reaches 4 + 1 = 5 although the
  // journal refused each time.
  EXPECT_EQ(polls().back()["offset"], 5);
  EXPECT_TRUE(waits.empty());

  j->_exec("DROP TRIGGER kv_full_INSERT");
  j->_exec("DROP TRIGGER kv_full_UPDATE");
  // The same bot recovers without a restart: the next update is stored and its command runs again.
  script_updates(Value::array({update(5, "/status")}));
  bot->run_once();
  EXPECT_EQ(floor.calls, std::vector<std::string>{"status"});
  EXPECT_EQ(j->get(TelegramBot::OFFSET_KEY)["offset"], 6);
}

// A faulty element is skipped before accept(), so it neither moves the offset nor stops the batch.
// Updates 6 and 8 are handled around the four faulty ones, and the offset ends at 8 + 1 = 9.
TEST_F(BotTest, AMalformedElementIsSkippedWithOneWarning) {
  LogCapture log;
  script_updates(Value::array({5, update(6, "/status"), py::loads(R"({"message": {}})"),
                               py::loads(R"({"update_id": "7"})"),
                               py::loads(R"({"update_id": -1})"), update(8, "/zatvori sve")}));
  bot->run_once();
  EXPECT_EQ(floor.calls, (std::vector<std::string>{"status", "close_all telegram"}));
  EXPECT_EQ(bot->offset(), 9);
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "telegram|warning|telegram: neispravan element odgovora preskočen (nije objekat)",
                "telegram|warning|telegram: neispravan element odgovora preskočen (bez "
                "celobrojnog update_id)",
                "telegram|warning|telegram: neispravan element odgovora preskočen (bez "
                "celobrojnog update_id)",
                "telegram|warning|telegram: neispravan element odgovora preskočen (update_id van "
                "opsega)"}));
  bot->run_once();
  EXPECT_EQ(polls().back()["offset"], 9);
}

struct FilterCase {
  std::string name;
  Value update;
  bool handled;
};

// Filtered messages must still be confirmed, or the Bot API would deliver them again on each poll.
// accept() moves the offset before it looks at the message, so the offset check is the same for
// handled and dropped cases.
TEST_F(BotTest, OnlyRecentTextMessagesOfTheConfiguredPrivateChatAreHandled) {
  Value no_message = Value::object();
  no_message["update_id"] = 1;
  Value no_text = update(1, "x");
  no_text["message"].erase("text");
  Value no_date = update(1, "/status");
  no_date["message"].erase("date");
  // The chat id goes in as text here. accept() compares the py::str form, so a number and its text
  // count as the same chat.
  Value chat_as_text = update(1, "/status", 1, kChat);
  const std::vector<FilterCase> cases = {
      {"handled", update(1, "/status"), true},
      {"chat_id_given_as_text", chat_as_text, true},
      {"other_chat", update(1, "/status", 1, 777), false},
      {"configured_chat_as_group", update(1, "/status", 1, std::stoll(kChat), "group"), false},
      {"age_300_handled", update(1, "/status", 300), true},
      {"age_301", update(1, "/status", 301), false},
      {"no_message", no_message, false},
      {"no_text", no_text, false},
      {"empty_text", update(1, ""), false},
      {"no_date_reads_as_1970", no_date, false},
  };
  std::int64_t id = 100;
  for (const auto& c : cases) {
    floor.calls.clear();
    Value u = c.update;
    // Every case gets its own rising id in place of the 1 it was built with, so the offset check
    // cannot pass on a value left by the case before: the first expects 102, the second 103.
    u["update_id"] = ++id;
    script_updates(Value::array({u}));
    bot->run_once();
    EXPECT_EQ(floor.calls.size(), c.handled ? 1u : 0u) << c.name;
    EXPECT_EQ(bot->offset(), id + 1) << c.name;  // consumed either way
  }
  EXPECT_TRUE(waits.empty());
}

TEST_F(BotTest, AgeLimitIsExactlyThreeHundredSeconds) {
  // Fractional clock: the message's date is whole seconds, the clock is not.
  Value u = update(1, "/status", 0);
  u["message"]["date"] = kNow - 300;
  script_updates(Value::array({u}));
  bot->run_once();
  EXPECT_EQ(floor.calls.size(), 1u);

  // The age is now 300.5 s, which is over the limit because the clock is not rounded before the
  // comparison. The message is dropped, yet its id is still consumed.
  clock.advance(std::chrono::milliseconds{500});
  u["update_id"] = 2;
  script_updates(Value::array({u}));
  bot->run_once();
  EXPECT_EQ(floor.calls.size(), 1u);
  EXPECT_EQ(bot->offset(), 3);
}

// The chat comparison comes before the private-chat check and its warning, so a foreign chat
// causes neither an answer nor a log line, even for the emergency stop.
TEST_F(BotTest, MessagesFromOtherChatsLeaveNoTrace) {
  LogCapture log;
  script_updates(Value::array({update(5, "/hitno", 1, 777)}));
  bot->run_once();
  EXPECT_TRUE(floor.calls.empty());
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(log.lines().empty());
}

struct ConfigCase {
  std::string name;
  std::string telegram;  // JSON of the section; the token and base are filled in
  bool polls;
};

// Only a boolean false switches the bot off; a missing "enabled" counts as on. An empty chat id
// also makes the pass idle, with the 10 s wait and no request.
TEST_F(BotTest, UnconfiguredBotWaitsTenSecondsWithoutARequest) {
  const std::vector<ConfigCase> cases = {
      {"enabled_absent", R"({"chat_id": "4242"})", true},
      {"enabled_true", R"({"enabled": true, "chat_id": "4242"})", true},
      {"enabled_false", R"({"enabled": false, "chat_id": "4242"})", false},
      {"empty_chat", R"({"chat_id": ""})", false},
  };
  for (const auto& c : cases) {
    Value t = py::loads(c.telegram);
    t["token"] = kToken;
    t["api_base"] = api.base_url();
    configure(t);
    setenv("TELEGRAM_BOT_TOKEN", kToken.c_str(), 1);  // the environment does not switch it on
    setenv("TELEGRAM_CHAT_ID", kChat.c_str(), 1);
    // The chat id must be missing from the environment too, or this case would not be left without
    // one.
    if (c.name == "empty_chat") unsetenv("TELEGRAM_CHAT_ID");
    api.clear();
    waits.clear();
    bot->run_once();
    EXPECT_EQ(polls().size(), c.polls ? 1u : 0u) << c.name;
    EXPECT_EQ(waits, c.polls ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{10})
        << c.name;
  }
  // The environment belongs to the whole process, so values left here would reach the tests that
  // run later.
  unsetenv("TELEGRAM_BOT_TOKEN");
  unsetenv("TELEGRAM_CHAT_ID");
}

// _api() does not look at "enabled" itself. It returns early because this section gives no token.
TEST_F(BotTest, ApiWithoutATokenMakesNoRequest) {
  configure(py::loads(R"({"enabled": false})"));
  EXPECT_FALSE(bot->_api("getUpdates", Value::object()).has_value());
  EXPECT_EQ(api.request_count(), 0u);
}

TEST_F(BotTest, ApiPostsJsonToTheTokenPath) {
  auto answer = bot->_api("getMe", py::loads(R"({"a": 1})"));
  EXPECT_FALSE(answer.has_value());  // the fake knows no getMe: 404
  ASSERT_EQ(api.request_count(), 1u);
  const auto r = api.requests()[0];
  EXPECT_EQ(r.path, "/bot" + kToken + "/getMe");
  EXPECT_EQ(r.body, R"({"a": 1})");
  EXPECT_EQ(r.headers.find("Content-Type")->second, "application/json");
}

// With the section disabled every pass ends in the replaced wait, which serves as the pass
// counter. The third wait sets the stop event, and run_forever() checks it before starting a
// fourth pass.
TEST_F(BotTest, StopEndsTheLoop) {
  configure(py::loads(R"({"enabled": false})"));
  int passes = 0;
  bot->set_wait([&](std::chrono::seconds) {
    if (++passes == 3) bot->stop();
  });
  bot->run_forever();
  EXPECT_EQ(passes, 3);
  EXPECT_TRUE(bot->stopped());
  bot->run_once();  // a stopped bot does nothing
  EXPECT_EQ(passes, 3);
}

// An error status makes _api() answer nullopt rather than throw, and poll() then does the waiting.
// The second 401 has the same reason as the first and is logged at debug level; the 409 differs
// and warns again. The token sits in the description, so masking has to cover text sent by the
// server.
TEST_F(BotTest, ErrorAnswersWaitFiveSecondsAndWarnOnceWithTheTokenMasked) {
  LogCapture log;
  const std::string body =
      R"({"ok": false, "error_code": 401, "description": "Unauthorized )" + kToken + R"("})";
  script_answer(401, body);
  script_answer(401, body);
  script_answer(409, R"({"ok": false, "description": "Conflict"})");
  bot->run_once();
  bot->run_once();
  bot->run_once();
  EXPECT_EQ(waits, (std::vector<std::int64_t>{5, 5, 5}));
  EXPECT_EQ(polls().size(), 3u);
  EXPECT_TRUE(sent().empty());
  int warnings = 0;
  for (const auto& line : log.lines()) {
    warnings += line.starts_with("telegram|warning|");
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
  }
  EXPECT_EQ(warnings, 2);  // one for the run of 401 answers, one for the 409
}

// The first pass succeeds and sets the offset to 8; the four failures after it must not change
// that. Text that is not JSON, a result that is not a list, an answer that is not an object and a
// refused connection all throw, and run_once() turns each into one debug line and a 5 s wait.
TEST_F(BotTest, FailedPassesLogWithoutTheTokenAndWaitFiveSeconds) {
  LogCapture log;
  script_updates(Value::array({update(7, "/status")}));
  bot->run_once();
  EXPECT_EQ(bot->offset(), 8);
  script_answer(200, "<html>not json</html>");
  bot->run_once();
  script_answer(200, R"({"ok": true, "result": 5})");
  bot->run_once();
  script_answer(200, R"([1, 2])");
  bot->run_once();

  // No peer at all.
  Value t = telegram_section();
  t["api_base"] = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  configure(t);
  bot->run_once();

  EXPECT_EQ(waits, (std::vector<std::int64_t>{5, 5, 5, 5}));
  EXPECT_EQ(bot->offset(), 8);
  int debug = 0;
  for (const auto& line : log.lines()) {
    debug += line.starts_with("telegram|debug|telegram: ");
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    // This shorter piece is searched for separately, so a line that holds just this part also
    // fails.
    EXPECT_EQ(line.find("AAFakeToken"), std::string::npos) << line;
  }
  EXPECT_EQ(debug, 4);
}

// The client time-out of 35 s has to stay above the 25 s asked for in the long poll. Otherwise a
// quiet poll would end as a transport failure instead of an empty answer.
TEST_F(BotTest, SlowLongPollAnswerIsWaitedFor) {
  // The Bot API holds a long poll open until a message arrives; the bot waits for the answer.
  api.on("POST", "/bot" + kToken + "/getUpdates",
         [](const httplib::Request&, httplib::Response& res) {
           std::this_thread::sleep_for(std::chrono::milliseconds(300));
           res.set_content(py::dumps(Value::object(
                               {{"ok", true}, {"result", Value::array({update(3, "/status")})}})),
                           "application/json");
         });
  bot->run_once();
  EXPECT_EQ(floor.calls, std::vector<std::string>{"status"});
  EXPECT_EQ(bot->offset(), 4);
  EXPECT_TRUE(waits.empty());
}

// The padding alone is 9 MiB, over the 8 MiB limit of kMaxAnswer. The body is otherwise a valid
// empty answer with status 200, so size is the only reason for the pass to fail.
TEST_F(BotTest, OversizedAnswerIsRefused) {
  LogCapture log;
  script_answer(200,
                R"({"ok": true, "result": [], "pad": ")" + std::string(9u << 20, 'x') + R"("})");
  bot->run_once();
  EXPECT_EQ(waits, (std::vector<std::int64_t>{5}));
  ASSERT_FALSE(log.lines().empty());
  EXPECT_NE(log.lines().back().find("longer than"), std::string::npos);
}

// handle() must keep the error to itself. If it escaped, the loop in poll() would break off before
// update 2 and run_once() would wait 5 s; the empty waits and the second call rule that out. The
// log line shows *** where the error text held the token.
TEST_F(BotTest, FailingCommandIsAnsweredAndPollingGoesOn) {
  LogCapture log;
  floor.status_fails = true;  // its error text holds the token
  script_updates(Value::array({update(1, "/status"), update(2, "/zatvori sve")}));
  bot->run_once();
  EXPECT_EQ(floor.calls, (std::vector<std::string>{"status", "close_all telegram"}));
  EXPECT_EQ(sent(), (std::vector<std::string>{"⚠️ Greška pri izvršavanju.",
                                              "✋ Zahtev za zatvaranje svih pozicija (3) poslat."}));
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(
      log.lines(),
      (std::vector<std::string>{"telegram|error|telegram komanda: terminal *** ne odgovara"}));
}

}  // namespace
}  // namespace brontix::telegram_test
