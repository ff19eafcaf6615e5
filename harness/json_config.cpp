#include "harness/json_config.hpp"

#include "harness/path_text.hpp"
#include "model/text.hpp"

namespace elvarin::harness {
namespace {

using json::OrderedJson;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kCommandKey = "command";
constexpr std::string_view kArgsKey = "args";
constexpr std::string_view kEnvKey = "env";

// How the user's file is laid out, so that a rewrite looks like it.
struct Layout {
  int width = 2;
  char indent = ' ';
  bool crlf = false;
  bool bom = false;
  bool final_newline = true;
};

// The indentation of the first indented line, which pretty-printed JSON puts one level deep.
Layout layout_of(std::string_view text) {
  Layout layout{.width = 2, .indent = ' ', .crlf = text.find("\r\n") != std::string_view::npos,
                .bom = text.starts_with(kBom), .final_newline = text.ends_with('\n')};
  for (std::size_t line = text.find('\n'); line != std::string_view::npos; line = text.find('\n', line + 1)) {
    const std::size_t start = line + 1;
    if (start >= text.size() || (text[start] != ' ' && text[start] != '\t')) continue;
    std::size_t end = start;
    while (end < text.size() && text[end] == text[start]) ++end;
    if (end < text.size() && text[end] != '\r' && text[end] != '\n') {
      layout.indent = text[start];
      layout.width = static_cast<int>(end - start);
      break;
    }
  }
  return layout;
}

std::string written(const OrderedJson& document, const Layout& layout) {
  const std::string pretty = json::write_pretty(document, layout.width, layout.indent) + (layout.final_newline ? "\n" : "");
  std::string text(layout.bom ? kBom : "");
  for (const char c : pretty) {
    if (c == '\n' && layout.crlf) text += '\r';
    text += c;
  }
  return text;
}

// The reader's description ends, for a lexing error, with the text it was reading ("; last read: '…'"):
// in a harness configuration that may be a token or a key, which must not be shown on the terminal.
std::string without_read_text(std::string description) {
  const auto read_text = description.find("; last read: ");
  if (read_text != std::string::npos) description.erase(read_text);
  return description;
}

struct ReadConfig {
  OrderedJson document;
  json::Relaxations relaxed;
};

// JSON, else JSON with comments or trailing commas (which the editors' readers accept); the error is
// the strict reader's.
std::expected<ReadConfig, std::string> read_config(std::string_view text) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  auto strict = json::read_ordered_json(text);
  if (strict) return ReadConfig{std::move(*strict), {}};
  json::Relaxations found;
  const std::string relaxed = json::without_relaxations(text, found);
  if (found.comments || found.trailing_commas) {
    if (auto read = json::read_ordered_json(relaxed)) return ReadConfig{std::move(*read), found};
  }
  return std::unexpected(without_read_text(strict.error()));
}

const OrderedJson* member(const OrderedJson& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<OrderedJson> our_entry(std::string_view text, std::string_view servers_key) {
  const auto read = read_config(text);
  if (!read) return std::nullopt;
  const OrderedJson* servers = member(read->document, servers_key);
  const OrderedJson* entry = servers ? member(*servers, kServerName) : nullptr;
  if (!entry) return std::nullopt;
  return *entry;
}

// Our members set on `entry`, the rest left as it is: what the format requires, `command` and `args`.
void set_ours(OrderedJson& entry, const JsonShape& shape, const ServerLaunch& launch) {
  for (const auto& [key, value] : shape.required.items()) entry[key] = value;
  entry[std::string(kCommandKey)] = path_text(launch.program);
  entry[std::string(kArgsKey)] = launch_args(launch);
}

OrderedJson merged_entry(const OrderedJson* before, const JsonShape& shape, const ServerLaunch& launch) {
  if (!before || !before->is_object()) return new_entry(shape, launch);
  OrderedJson entry = *before;
  set_ours(entry, shape, launch);
  return entry;
}

// Ours, in the order the dry run names them: `command`, `args`, then what the format requires; for a new
// entry, every member.
std::vector<std::string> changed_members(const OrderedJson* before, const OrderedJson& after, const JsonShape& shape) {
  std::vector<std::string> ours = {std::string(kCommandKey), std::string(kArgsKey)};
  for (const auto& [key, value] : shape.required.items()) ours.push_back(key);
  if (!before || !before->is_object()) {
    ours.clear();
    for (const auto& [key, value] : after.items()) ours.push_back(key);
  }
  std::vector<std::string> changed;
  for (const std::string& key : ours) {
    const OrderedJson* old = before ? member(*before, key) : nullptr;
    if (!old || *old != after.at(key)) changed.push_back(key);
  }
  return changed;
}

std::string by_hand(const json::Relaxations& relaxed, std::string_view servers_key, bool replaces,
                    const OrderedJson& entry) {
  const std::string held = relaxed.comments ? "des commentaires" : "des virgules finales";
  return "le fichier contient " + held + " : ajoutez à la main dans « " + std::string(servers_key) + " »" +
         (replaces ? " (à la place de l'entrée « " + std::string(kServerName) + " »)" : "") + " :\n\"" +
         std::string(kServerName) + "\": " + json::write_pretty(entry);
}

}  // namespace

OrderedJson new_entry(const JsonShape& shape, const ServerLaunch& launch) {
  OrderedJson entry = OrderedJson::object();
  set_ours(entry, shape, launch);
  for (const auto& [key, value] : shape.defaults.items()) entry[key] = value;
  return entry;
}

std::expected<JsonMerge, std::string> merge_json(std::optional<std::string_view> existing, const JsonShape& shape,
                                                 const ServerLaunch& launch) {
  OrderedJson document = OrderedJson::object();
  Layout layout;
  json::Relaxations relaxed;
  if (existing && !model::trim_white_space(*existing).empty()) {
    auto read = read_config(*existing);
    if (!read) return std::unexpected("le fichier n'est pas du JSON valide (" + read.error() + ") : je ne le modifie pas");
    if (!read->document.is_object()) return std::unexpected("le fichier n'est pas un objet JSON : je ne le modifie pas");
    document = std::move(read->document);
    relaxed = read->relaxed;
    layout = layout_of(*existing);
  }
  const std::string key = shape.servers_key;
  if (const OrderedJson* servers = member(document, key); servers && !servers->is_object()) {
    return std::unexpected("« " + key + " » n'est pas un objet : je ne modifie pas le fichier");
  }
  const OrderedJson* servers = member(document, key);
  const OrderedJson* before = servers ? member(*servers, kServerName) : nullptr;
  JsonMerge merge{.text = {}, .changed = {}, .replaces_entry = before != nullptr,
                  .entry = merged_entry(before, shape, launch)};
  merge.changed = changed_members(before, merge.entry, shape);
  if (merge.changed.empty()) {
    merge.text = std::string(existing.value_or(""));
    return merge;
  }
  if (relaxed.comments || relaxed.trailing_commas) {
    return std::unexpected(by_hand(relaxed, key, merge.replaces_entry, merge.entry));
  }
  document[key][std::string(kServerName)] = merge.entry;
  merge.text = written(document, layout);
  return merge;
}

bool json_has_entry(std::string_view text, std::string_view servers_key) {
  return our_entry(text, servers_key).has_value();
}

std::optional<ServerCommand> json_server(std::string_view text, std::string_view servers_key) {
  const auto entry = our_entry(text, servers_key);
  const OrderedJson* command = entry ? member(*entry, kCommandKey) : nullptr;
  if (!command || !command->is_string()) return std::nullopt;
  ServerCommand server{.command = command->get<std::string>(), .args = {}, .library_variable = {}};
  if (const OrderedJson* args = member(*entry, kArgsKey); args && args->is_array()) {
    for (const OrderedJson& arg : *args) {
      if (arg.is_string()) server.args.push_back(arg.get<std::string>());
    }
  }
  const OrderedJson* env = member(*entry, kEnvKey);
  const OrderedJson* variable = env ? member(*env, kLibraryVariable) : nullptr;
  if (variable && variable->is_string()) server.library_variable = variable->get<std::string>();
  return server;
}

std::string generic_snippet(const ServerLaunch& launch) {
  OrderedJson document = OrderedJson::object();
  document[std::string(kMcpServersKey)][std::string(kServerName)] = new_entry(JsonShape{}, launch);
  return json::write_pretty(document) + "\n\nOu, en une ligne de commande (transport stdio) :\n  " + launch_line(launch);
}

}  // namespace elvarin::harness
