#include "app/cli_french.hpp"

#include <algorithm>
#include <vector>

namespace elvarin::app {
namespace {

constexpr std::string_view kFlagOverride = "flag override";
constexpr std::string_view kNotExpected = "not expected: ";

// "--library: 1 required <LIBRARY> missing" and "yes was given a disallowed flag override" both
// start with the option's name.
std::string option_named_in(std::string_view message) {
  std::string_view name = message.substr(0, message.find_first_of(": "));
  while (name.starts_with('-')) name.remove_prefix(1);
  return "--" + std::string(name);
}

// The parser lists the arguments it did not expect last one first.
std::string unexpected_arguments(std::string_view listed) {
  std::vector<std::string_view> arguments;
  while (!listed.empty()) {
    const std::size_t end = std::min(listed.find(' '), listed.size());
    arguments.insert(arguments.begin(), listed.substr(0, end));
    listed.remove_prefix(std::min(end + 1, listed.size()));
  }
  std::string text = arguments.size() > 1 ? "arguments inattendus :" : "argument inattendu :";
  for (const std::string_view argument : arguments) text += " " + std::string(argument);
  return text;
}

}  // namespace

std::shared_ptr<CLI::Formatter> french_formatter() {
  auto formatter = std::make_shared<CLI::Formatter>();
  formatter->label("Usage", "Utilisation ");
  formatter->label("OPTIONS", "OPTIONS");
  formatter->label("SUBCOMMAND", "SOUS-COMMANDE");
  formatter->label("SUBCOMMANDS", "SOUS-COMMANDES");
  formatter->label("Positionals", "Arguments ");
  formatter->label("REQUIRED", "OBLIGATOIRE");
  formatter->column_width(24);  // with the descriptions, every line fits 80 columns
  return formatter;
}

std::string french_parse_error(const CLI::Error& error) {
  const std::string_view message = error.what();
  // The error's name is not its kind: some are named after the command that raised them.
  const bool extras = dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr;
  if (const std::size_t listed = message.find(kNotExpected); extras && listed != std::string_view::npos) {
    return unexpected_arguments(message.substr(listed + kNotExpected.size()));
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    if (message.find(kFlagOverride) != std::string_view::npos) {
      return option_named_in(message) + " ne prend pas de valeur";
    }
    return option_named_in(message) + " : il manque sa valeur";
  }
  return "ligne de commande refusée : " + std::string(message);
}

}  // namespace elvarin::app
