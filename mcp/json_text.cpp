#include "mcp/json_text.hpp"

#include "model/text.hpp"
#include "sync/json_writer.hpp"

namespace elvarin::mcp {
namespace {

void append_text(std::string& out, const std::string& text) {
  if (model::first_invalid_utf8(text)) {
    sync::json::append_string(out, model::replace_invalid_utf8(text));
  } else {
    sync::json::append_string(out, text);
  }
}

// Answers of read tools run to tens of kilobytes of text and are written twice (the tool's value, then
// the response around it), so this writer copies runs of plain bytes whole instead of checking each one.
void append_compact(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_text(out, key);
        out.push_back(':');
        append_compact(out, member);
      }
      out.push_back('}');
      break;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_compact(out, element);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::string:
      append_text(out, value.get_ref<const std::string&>());
      break;
    default:  // null, booleans and numbers, in the library's own number format
      out += value.dump();
  }
}

}  // namespace

std::string write_compact(const Json& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

}  // namespace elvarin::mcp
