/*
 * Turns HTTP requests into job records and background jobs, and serves those records back.
 * api_generate and api_cast_generate read and check the body, check that the recipe record fits,
 * add a JobRecord whose waiting list holds every slot, and then start the job's thread. The reply
 * carries only the id, and the page then polls api_job or api_jobs, which snapshot the job table
 * and hand it place_in_line for the tool gate's answers. Every check here runs before
 * job_table().add, so a refused request leaves no record behind. api_stop only asks the table to
 * stop a job.
 */
#include "service/jobs_api.h"

#include <algorithm>
#include <optional>

#include "common/text.h"
#include "http/request.h"
#include "recipe/cast_plan.h"
#include "results/records.h"
#include "service/cast_jobs.h"
#include "service/job_table.h"
#include "service/jobs.h"
#include "service/tool_gate.h"
#include "service/user_texts.h"

namespace mirune {
namespace {

// The selection as the job uses it: missing, null or empty values are {}.
Json requested_selection(const Json& body) {
  const auto it = body.find("selection");
  if (it == body.end() || is_empty_value(*it)) return Json::object();
  return *it;
}

// A missing count means 1, but a present null is passed on to to_whole_number, which the tests
// show refusing it. Clamping in long long before the cast keeps large values from overflowing int:
// 9 gives 4, -5 and 0 give 1, 2.7 gives 2.
int requested_count(const Json& body) {
  const auto it = body.find("count");
  if (it == body.end()) return 1;
  return static_cast<int>(std::clamp<long long>(to_whole_number(*it), 1, MAX_CANDIDATES));
}

// Any member that is not an object is refused, even one past CAST_MAX. Members past CAST_MAX are
// dropped without an error.
std::vector<Json> requested_members(const Json& body) {
  const auto it = body.find("members");
  if (it == body.end() || is_empty_value(*it)) return {};
  if (!it->is_array()) throw RequestError("members は配役の一覧で指定してください");
  std::vector<Json> members;
  for (const Json& member : *it) {
    if (!member.is_object()) throw RequestError("members の各要素は配役のオブジェクトで指定してください");
    if (members.size() < static_cast<size_t>(CAST_MAX)) members.push_back(member);
  }
  return members;
}

// The prompt the user wrote by hand, when the request carries one: missing,
// null or empty means the generated prompt is drawn. The text goes to the
// tool as it is, so it must be something a person could have typed there.
std::optional<std::string> requested_prompt(const Json& body) {
  const auto it = body.find("prompt");
  if (it == body.end() || is_empty_value(*it)) return std::nullopt;
  // check_text runs on the untrimmed text, and only then is a text of blanks refused. The text is
  // returned untrimmed.
  if (!it->is_string()) throw RequestError("prompt は文字列で指定してください");
  const std::string text = it->get<std::string>();
  check_text(text, EDITED_PROMPT_TEXT);
  if (trim(text).empty()) throw RequestError("プロンプトが空です。文を書くか、自動の文に戻してください");
  return text;
}

// Passed to the job table's snapshots, so that reading a record can ask the tool gate for a turn's
// place.
long long place_in_line(long long turn) { return tool_gate().place(turn); }

// Every candidate or member waits for its turn until it starts drawing.
std::vector<int> waiting_list(int n) {
  std::vector<int> list;
  for (int i = 1; i <= n; ++i) list.push_back(i);
  return list;
}

}  // namespace

HttpReply api_generate(const HttpRequest& request) {
  const Json body = json_body(request);
  const Json sel = requested_selection(body);
  const int n = requested_count(body);
  const Json engine = requested_engine(body);
  const std::optional<std::string> prompt = requested_prompt(body);
  check_selection_texts(sel);
  // nullptr because this is no derived job. A recipe that is too large throws here, before any
  // record exists.
  check_job_record(sel, engine, prompt, nullptr);

  JobRecord record;
  record.count = n;
  record.started = epoch_seconds(WallClock::now());
  record.waiting = waiting_list(n);
  const std::string id = job_table().add(std::move(record));

  // Everything is captured by value because the request is gone when the thread runs, and
  // start_job_thread may queue the job behind others.
  start_job_thread([id, sel, n, engine, prompt] { run_job(id, sel, n, engine, prompt); });
  return json_reply(Json{{"id", id}});
}

HttpReply api_job(const HttpRequest& request) {
  // The id is everything after the last '/'. "/api/job/<id>?x=1" therefore looks up "<id>?x=1",
  // and "/api/job/" looks up "". Both get 404.
  const std::string id = request.target.substr(request.target.rfind('/') + 1);
  std::optional<Json> copy = job_table().snapshot(id, place_in_line);
  if (!copy) return error_reply("見つかりません", 404);
  return json_reply(*copy);
}

HttpReply api_jobs(const HttpRequest&) {
  Json jobs = Json::array();
  for (Json& record : job_table().snapshot_all(place_in_line)) jobs.push_back(std::move(record));
  return json_reply(Json{{"jobs", std::move(jobs)}});
}

HttpReply api_stop(const HttpRequest& request) {
  const Json body = json_body(request);
  const std::string id = text_field(body, "id");
  // kStopping only means that the stop was accepted; the reply does not wait for the job to end.
  switch (job_table().stop(id, epoch_seconds(WallClock::now()))) {
    case JobTable::StopOutcome::kUnknown:
      return error_reply("見つかりません", 404);
    case JobTable::StopOutcome::kAlreadyDone:
      return error_reply("この生成はもう終わっています", 409);
    case JobTable::StopOutcome::kStopping:
      break;
  }
  return json_reply(Json{{"ok", true}});
}

HttpReply api_cast_generate(const HttpRequest& request) {
  const Json body = json_body(request);
  const std::vector<Json> members = requested_members(body);
  const auto group_it = body.find("group");
  const bool group = group_it != body.end() && !is_empty_value(*group_it);
  const Json engine = requested_engine(body);
  // members is already capped at CAST_MAX, so a job has between 2 and CAST_MAX members.
  if (members.size() < 2) return error_reply("2人以上の配役が要ります", 400);
  // The prefix names the member from 1, so an error in the second member is reported as "2人目の…".
  for (size_t i = 0; i < members.size(); ++i) check_selection_texts(members[i], std::to_string(i + 1) + "人目の");
  const std::string first_style = text_field(members.front(), "style");
  // The style comes from the first member alone. An empty style falls back to "C".
  const std::string style = first_style.empty() ? "C" : first_style;
  check_cast_record(style, members, engine);

  JobRecord record;
  record.cast = true;
  record.want_group = group;
  // Each member starts with its name and no picture yet.
  for (const Json& member : members) record.members.push_back({cast_member_name(member), std::nullopt});
  record.started = epoch_seconds(WallClock::now());
  record.waiting = waiting_list(static_cast<int>(members.size()));
  const std::string id = job_table().add(std::move(record));

  start_job_thread([id, style, members, group, engine] { run_cast_job(id, style, members, group, engine); });
  return json_reply(Json{{"id", id}});
}

}  // namespace mirune
