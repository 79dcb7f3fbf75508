/*
 * Checks the JSON the page receives for single and cast jobs, and the rules of stopping, each test
 * against a fresh JobTable. Records are built by two helpers with every slot waiting, added, then
 * changed through update, start_slot, stop and finish, and read back as snapshots whose keys, key
 * order and values are compared. The stop tests follow a job through begin, start_slot, stop and
 * finish, and check what a stop does to waiting slots, to the token begin handed out, and to jobs
 * not yet begun or already drawn.
 */
#include "service/job_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirune {
namespace {

// Keys in the order items() yields them, so the comparisons check the order fields are sent in,
// not just their presence.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> names;
  for (const auto& item : object.items()) names.push_back(item.key());
  return names;
}

// Started has a fraction so that a finish at 1003.75 gives 3.5 seconds, a tie for the half-to-even
// rounding.
JobRecord single(int count) {
  JobRecord record;
  record.count = count;
  record.started = 1000.25;
  for (int i = 1; i <= count; ++i) record.waiting.push_back(i);
  return record;
}

// Every member starts undrawn and waiting under its number from 1, as a cast job that has not
// drawn anything yet.
JobRecord cast_of(const std::vector<std::string>& names) {
  JobRecord record;
  record.cast = true;
  record.started = 1000;
  for (size_t i = 0; i < names.size(); ++i) {
    record.members.push_back({names[i], std::nullopt});
    record.waiting.push_back(static_cast<int>(i) + 1);
  }
  return record;
}

// The page reads fields by name, but people and tests read the record as it
// is sent: the order is part of what the service promises.
TEST(JobRecordJson, FieldsComeInTheirOrderAndOnlyWhenSet) {
  JobTable table;
  const std::string id = table.add(single(2));
  EXPECT_EQ(id.size(), 12u);
  EXPECT_EQ(keys(*table.snapshot(id)),
            (std::vector<std::string>{"id", "count", "images", "errors", "causes", "done", "started", "waiting"}));
  table.update(id, [](JobRecord& record) {
    record.folder = "/out/x";
    record.prompt = "p";
    record.db_entry = "a: b\n";
  });
  table.finish(id, 1003.75);
  const Json done = *table.snapshot(id);
  EXPECT_EQ(keys(done), (std::vector<std::string>{"id", "count", "images", "errors", "causes", "done", "started",
                                                  "waiting", "folder", "prompt", "db_entry", "seconds"}));
  EXPECT_EQ(done["seconds"], 4);  // 3.5 rounds half to even
  EXPECT_EQ(done["waiting"], Json::array());

  const std::string cast_id = table.add(cast_of({"あおい", "ひなた"}));
  table.update(cast_id, [](JobRecord& record) {
    record.members[1].image = "/files/f/02_ひなた.png";
    record.folder = "/out/c";
    // An empty string is still a set value: db_entry is sent, unlike a field left as nullopt.
    record.db_entry = "";
    record.lineup = std::vector<std::string>{"/files/f/a.png", "/files/f/b.png"};
    record.group = "/files/f/g.png";
  });
  const Json cast = *table.snapshot(cast_id);
  EXPECT_EQ(keys(cast), (std::vector<std::string>{"id", "kind", "members", "errors", "causes", "done", "started",
                                                  "group_status", "want_group", "waiting", "folder", "db_entry", "lineup", "group"}));
  // A member with no image yet is sent with its name alone.
  EXPECT_EQ(cast["members"], Json::parse(R"([{"name": "あおい"}, {"name": "ひなた", "image": "/files/f/02_ひなた.png"}])"));
  EXPECT_EQ(table.snapshot_all().size(), 2u);
  EXPECT_EQ(table.snapshot_all().front()["id"], id);  // oldest first
  // An id never handed out gives nothing rather than throwing.
  EXPECT_FALSE(table.snapshot("000000000000"));
}

TEST(JobRecordJson, WaitingSlotsShowTheirPlaceInLine) {
  JobTable table;
  const std::string id = table.add(single(3));
  const PlaceOfTurn place = [](long long turn) { return turn - 9; };  // turn 10 is next
  EXPECT_FALSE(table.snapshot(id, place)->contains("places")) << "no turns reserved yet";
  // Candidate 1 has turn 10, so 2 and 3 have turns 11 and 12; once 1 starts drawing they give
  // places 11−9=2 and 12−9=3.
  table.update(id, [](JobRecord& record) { record.first_turn = 10; });
  ASSERT_TRUE(table.start_slot(id, 1));
  EXPECT_EQ((*table.snapshot(id, place))["places"], Json::parse("[2, 3]"));
  EXPECT_FALSE(table.snapshot(id)->contains("places")) << "only where the gate is asked";
}

TEST(JobTableStop, WaitingSlotsEndAtOnceAndRunningOnesByTheToken) {
  JobTable table;
  const std::string id = table.add(single(3));
  // Taken before the stop, so the test can see the stop reach a tool run through this token.
  const std::optional<std::stop_token> token = table.begin(id);
  ASSERT_TRUE(token);
  ASSERT_TRUE(table.start_slot(id, 1));  // candidate 1 draws; 2 and 3 wait
  EXPECT_EQ(table.stop(id, 1001), JobTable::StopOutcome::kStopping);
  EXPECT_TRUE(token->stop_requested());
  EXPECT_FALSE(table.start_slot(id, 2)) << "a stopped job starts no further slot";
  Json record = *table.snapshot(id);
  EXPECT_EQ(record["errors"], Json::parse(R"(["候補2: 中止しました", "候補3: 中止しました"])"));
  EXPECT_EQ(record["causes"], Json::parse(R"(["stopped", "stopped"])"));
  EXPECT_EQ(record["waiting"], Json::array());
  EXPECT_EQ(record["stopped"], true);
  EXPECT_FALSE(record["done"].get<bool>()) << "its running tool must end first";
  EXPECT_EQ(table.stop(id, 1001), JobTable::StopOutcome::kStopping);  // twice is harmless
  // The second stop finds no waiting slot, so it adds no further errors.
  EXPECT_EQ(table.snapshot(id)->at("errors").size(), 2u);
  table.finish(id, 1002);
  // Once finish has set done, a stop changes nothing.
  EXPECT_EQ(table.stop(id, 1003), JobTable::StopOutcome::kAlreadyDone);
  EXPECT_EQ(table.stop("nothere", 1003), JobTable::StopOutcome::kUnknown);
}

TEST(JobTableStop, AStopAfterTheLastPictureStopsNothing) {
  JobTable table;
  const std::string id = table.add(single(1));
  ASSERT_TRUE(table.begin(id));
  ASSERT_TRUE(table.start_slot(id, 1));
  table.update(id, [](JobRecord& record) {
    record.images.push_back("/files/a/候補1.png");
    record.drawn = true;  // only its records are still being written
  });
  // Drawn means the last tool run has ended, so the stop is refused even though done is still
  // false.
  EXPECT_EQ(table.stop(id, 1001), JobTable::StopOutcome::kAlreadyDone);
  EXPECT_FALSE(table.snapshot(id)->contains("stopped"));
}

TEST(JobTableStop, AJobStoppedBeforeItBeganEndsThereAndNeverBegins) {
  JobTable table;
  const std::string id = table.add(cast_of({"あおい", "ひなた"}));
  // No thread took the job up, so the stop finishes it itself: 1002.5 − 1000 = 2.5, rounded half
  // to even to 2.
  EXPECT_EQ(table.stop(id, 1002.5), JobTable::StopOutcome::kStopping);
  const Json record = *table.snapshot(id);
  EXPECT_TRUE(record["done"].get<bool>());
  EXPECT_EQ(record["seconds"], 2);
  EXPECT_EQ(record["errors"], Json::parse(R"(["あおい: 中止しました", "ひなた: 中止しました"])"));
  // Begin then gives no token, and the job's thread returns without drawing.
  EXPECT_FALSE(table.begin(id));
}

}  // namespace
}  // namespace mirune
