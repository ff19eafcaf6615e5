// Read tools, and the item shapes they share with the write tools. None of them changes the
// library or the projection.
#include <algorithm>
#include <array>
#include <utility>

#include "mcp/arguments.hpp"
#include "mcp/tool_context.hpp"
#include "model/text.hpp"

namespace elvarin::mcp {
namespace {

constexpr std::size_t kShortIdLength = 8;
constexpr std::size_t kNotePreviewLength = 160;
constexpr std::uint64_t kChildrenLimit = 500;

std::string short_id(const std::string& id) {
  return id.size() <= kShortIdLength ? id : id.substr(id.size() - kShortIdLength);
}

template <class Value>
Json text_or_null(const std::optional<Value>& value) {
  return value ? Json(value->text()) : Json(nullptr);
}

Json step_row(const store::StepRow& step) {
  return {{"short_id", short_id(step.id.text())}, {"title", step.title}, {"done", step.done}};
}

Json document_row(const store::AttachmentRow& attachment) {
  return {{"name", attachment.name},
          {"mime", attachment.mime ? Json(*attachment.mime) : Json(nullptr)},
          {"size_bytes", attachment.size}};
}

Json label_row(const store::LabelRow& label) {
  const std::string id = label.id.text();
  return {{"id", id}, {"short_id", short_id(id)}, {"title", label.title}, {"parent_id", text_or_null(label.parent_id)}};
}

Json domain_row(const store::DomainRow& domain) {
  const std::string id = domain.id.text();
  return {{"id", id}, {"short_id", short_id(id)}, {"title", domain.title}, {"visible", domain.visible}};
}

Json progress_json(const store::PlanProgress& progress) { return {{"done", progress.done}, {"total", progress.total}}; }

// The rows of a query as a JSON array, or the query's error worded for the agent.
template <class Rows, class Row>
ToolOutcome rows_json(const std::expected<Rows, store::StoreError>& rows, Row row) {
  if (!rows) return std::unexpected(store_error(rows.error()));
  Json array = Json::array();
  for (const auto& each : *rows) array.push_back(row(each));
  return array;
}

// The project's title, or nothing when the project is gone or cannot be read: the title is only a
// convenience next to `plan_id`, so it never fails the tool.
std::optional<std::string> plan_title(const store::Store& store, const model::ItemId& plan) {
  const auto item = store.get_item(plan);
  if (!item || !*item) return std::nullopt;
  return (*item)->title;
}

// The title of the item's own area, or null when the area no longer exists.
ToolOutcome domain_title(const store::Store& store, const model::DomainId& domain) {
  const auto domains = store.list_domains();
  if (!domains) return std::unexpected(store_error(domains.error()));
  const auto found = std::ranges::find(*domains, domain, &store::DomainRow::id);
  return found == domains->end() ? Json(nullptr) : Json(found->title);
}

// What get_item adds for a project: its progress and its sections and items.
struct PlanContents {
  Json progress;
  Json children;
};

Read<PlanContents> plan_contents(const store::Store& store, const model::ItemId& plan) {
  const auto progress = store.plan_progress(plan);
  if (!progress) return std::unexpected(store_error(progress.error()));
  const auto children = store.children_of_plan(plan);
  if (!children) return std::unexpected(store_error(children.error()));
  return PlanContents{progress_json(*progress), items_json(*children, kChildrenLimit)};
}

}  // namespace

Json summary(const model::Item& item) {
  const std::string id = item.id.text();
  return {
      {"id", id},
      {"short_id", short_id(id)},
      {"kind", model::to_text(item.kind)},
      {"title", item.title},
      {"state", model::to_text(item.state)},
      {"stage", model::to_text(item.stage)},
      {"planned_on", text_or_null(item.planned_on)},
      {"evening", item.slot == model::Slot::Evening},
      {"due_on", text_or_null(item.due_on)},
      {"alert_at", text_or_null(item.alert_at)},
      {"plan_id", text_or_null(item.plan_id)},
      {"section_id", text_or_null(item.section_id)},
      {"domain_id", text_or_null(item.domain_id)},
      {"repeats", item.cycle.has_value()},
      {"in_trash", item.binned},
      {"note_preview", std::string(model::first_code_points(item.note, kNotePreviewLength))},
      {"has_note", !item.note.empty()},
      {"updated_at_ms", item.updated_at},
      {"closed_at_ms", item.closed_at ? Json(*item.closed_at) : Json(nullptr)},
  };
}

Json items_json(const std::vector<model::Item>& items, std::uint64_t limit, std::optional<std::uint64_t> total) {
  const std::size_t returned = std::min<std::uint64_t>(limit, items.size());
  const std::uint64_t all = total.value_or(items.size());
  Json summaries = Json::array();
  for (std::size_t i = 0; i < returned; ++i) summaries.push_back(summary(items[i]));
  return {{"items", std::move(summaries)},
          {"total", all},
          {"returned", returned},
          {"truncated", returned < all},
          {kDataNoticeKey, kDataNotice}};
}

std::string item_not_found(const model::ItemId& id) { return "item " + id.text() + " not found"; }

ToolOutcome overview(engine::Engine& engine, const Json& arguments) {
  const auto today = today_arg(arguments, engine);
  if (!today) return std::unexpected(today.error());
  const store::Store& store = engine.store();

  Json counts = Json::object();
  for (const auto& [name, view] : kOpenViews) {
    const auto count = store.view_count(view, *today);
    if (!count) return std::unexpected(store_error(count.error()));
    counts[name] = *count;
  }
  const auto open_plans = store.open_plan_count();
  if (!open_plans) return std::unexpected(store_error(open_plans.error()));
  const auto domains = rows_json(store.list_domains(), domain_row);
  if (!domains) return domains;
  const auto labels = rows_json(store.list_labels(), label_row);
  if (!labels) return labels;

  return Json{{"today", today->text()},
              {"counts", std::move(counts)},
              {"open_plans", *open_plans},
              {"domains", *domains},
              {"labels", *labels},
              {kDataNoticeKey, kDataNotice}};
}

ToolOutcome list_view(engine::Engine& engine, const Json& arguments) {
  const auto view_text = text_arg(arguments, "view");
  if (!view_text) return std::unexpected(view_text.error());
  const auto view = parse_view(*view_text);
  if (!view) return std::unexpected(view.error());
  const auto today = today_arg(arguments, engine);
  if (!today) return std::unexpected(today.error());
  const auto limit = limit_arg(arguments);
  if (!limit) return std::unexpected(limit.error());

  // Only the items shown are read; the count gives the total.
  const store::Store& store = engine.store();
  const auto total = store.view_count(*view, *today);
  if (!total) return std::unexpected(store_error(total.error()));
  const auto items = store.view_items(*view, *today, *limit);
  if (!items) return std::unexpected(store_error(items.error()));
  Json result = items_json(*items, *limit, *total);
  // Echoed as written, so an agent that asked for "Focus" recognises its own request.
  result["view"] = *view_text;
  result["today"] = today->text();
  return result;
}

ToolOutcome search_items(engine::Engine& engine, const Json& arguments) {
  const auto query_text = text_arg(arguments, "query");
  if (!query_text) return std::unexpected(query_text.error());
  const std::string query(model::trim_white_space(*query_text));
  const std::size_t length = model::count_code_points(query);
  if (length < 1 || length > kQueryMax) {
    return std::unexpected("query must be between 1 and " + std::to_string(kQueryMax) + " characters");
  }
  const auto limit = limit_arg(arguments);
  if (!limit) return std::unexpected(limit.error());

  // One more than shown, so that `truncated` can tell whether there were more.
  const auto items = engine.store().search_items(query, *limit + 1);
  if (!items) return std::unexpected(store_error(items.error()));
  Json result = items_json(*items, *limit);
  result["query"] = query;
  return result;
}

ToolOutcome list_plans(engine::Engine& engine, const Json& arguments) {
  // Anything but the boolean true, even a malformed value, keeps the default.
  const auto flag = arguments.find("include_closed");
  const bool include_closed = flag != arguments.end() && flag->is_boolean() && flag->get<bool>();
  const auto limit = limit_arg(arguments);
  if (!limit) return std::unexpected(limit.error());
  const store::Store& store = engine.store();

  const auto plans = store.list_plans_including_closed();
  if (!plans) return std::unexpected(store_error(plans.error()));
  std::vector<const model::Item*> kept;
  for (const auto& plan : *plans) {
    if (include_closed || plan.state == model::State::Pending) kept.push_back(&plan);
  }

  const std::size_t returned = std::min<std::uint64_t>(*limit, kept.size());
  Json summaries = Json::array();
  for (std::size_t i = 0; i < returned; ++i) {
    const auto progress = store.plan_progress(kept[i]->id);
    if (!progress) return std::unexpected(store_error(progress.error()));
    Json plan = summary(*kept[i]);
    plan["progress"] = progress_json(*progress);
    summaries.push_back(std::move(plan));
  }
  return Json{{"plans", std::move(summaries)},
              {"total", kept.size()},
              {"returned", returned},
              {"truncated", returned < kept.size()},
              {kDataNoticeKey, kDataNotice}};
}

ToolOutcome item_in_full(const store::Store& store, const model::ItemId& id) {
  const auto found = store.get_item(id);
  if (!found) return std::unexpected(store_error(found.error()));
  if (!*found) return std::unexpected(item_not_found(id));
  const model::Item& item = **found;

  Json result = summary(item);
  const std::string_view note = model::first_code_points(item.note, kNoteMax);
  result["note"] = std::string(note);
  result["note_truncated"] = note.size() < item.note.size();

  const auto steps = rows_json(store.list_steps(item.id), step_row);
  if (!steps) return steps;
  result["steps"] = *steps;
  const auto labels =
      rows_json(store.labels_of_item(item.id), [](const store::LabelRow& label) { return Json(label.title); });
  if (!labels) return labels;
  result["labels"] = *labels;
  const auto documents = rows_json(store.list_attachments(item.id), document_row);
  if (!documents) return documents;
  result["documents"] = *documents;

  if (item.plan_id) {
    if (auto title = plan_title(store, *item.plan_id)) result["plan_title"] = std::move(*title);
  }
  if (item.domain_id) {
    const auto title = domain_title(store, *item.domain_id);
    if (!title) return title;
    result["domain_title"] = *title;
  }
  if (item.kind == model::ItemKind::Plan) {
    auto contents = plan_contents(store, item.id);
    if (!contents) return std::unexpected(contents.error());
    result["progress"] = std::move(contents->progress);
    result["children"] = std::move(contents->children);
  }
  result[kDataNoticeKey] = kDataNotice;
  return result;
}

ToolOutcome items_in_full(const store::Store& store, const std::vector<model::ItemId>& ids) {
  Json items = Json::array();
  for (const auto& id : ids) {
    auto item = item_in_full(store, id);
    if (!item) return item;
    items.push_back(std::move(*item));
  }
  return Json{{"items", std::move(items)}, {kDataNoticeKey, kDataNotice}};
}

ToolOutcome get_item(engine::Engine& engine, const Json& arguments) {
  const auto id = item_id_arg(engine.store(), arguments);
  if (!id) return std::unexpected(id.error());
  return item_in_full(engine.store(), *id);
}

}  // namespace elvarin::mcp
