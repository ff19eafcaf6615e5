// The command-line parser's own texts in French: help and usage labels, and the messages of a
// rejected command line, so that the terminal speaks one language.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace elvarin::app {

// Group names as the help shows them. The trailing space puts the space French wants before the colon
// that the parser adds.
inline constexpr std::string_view kOptionsGroup = "Options ";
inline constexpr std::string_view kSubcommandsGroup = "Sous-commandes ";

// The parser's formatter with French labels ("Utilisation : …").
std::shared_ptr<CLI::Formatter> french_formatter();

// One French line for a rejected command line: the unexpected arguments in the order typed, the option
// that lacks its value or takes none, else the parser's own message after "ligne de commande refusée : ".
std::string french_parse_error(const CLI::Error& error);

}  // namespace elvarin::app
