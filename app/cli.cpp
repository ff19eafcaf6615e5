#include "app/cli.hpp"

#include <algorithm>
#include <iostream>
#include <string_view>
#include <system_error>

#include <CLI/CLI.hpp>

#include "app/cli_french.hpp"
#include "app/doctor.hpp"
#include "app/projection_cache_file.hpp"
#include "app/serve.hpp"
#include "app/terminal.hpp"
#include "harness/server_command.hpp"
#include "mcp/protocol.hpp"

namespace elvarin::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderPlaceholder = "<dossier>";
constexpr std::string_view kAbout = "Serveur MCP d'Elvarin : tâches, projets et recherche pour les agents IA";
constexpr std::string_view kLibraryHelp = "Le dossier choisi dans Réglages d'Elvarin";
constexpr std::string_view kSetupHelp = "Inscrit le serveur dans les harnais d'agents installés";
constexpr std::string_view kYesHelp = "Ne demande pas de confirmation";
constexpr std::string_view kDryRunHelp = "Montre ce qui serait fait, sans rien écrire";
constexpr std::string_view kBinaryHelp = "Programme à inscrire (par défaut : celui-ci)";
constexpr std::string_view kDoctorHelp = "Dit ce qui bloque : bibliothèque, droits, harnais";
constexpr std::string_view kHelpFlagHelp = "Affiche cette aide et quitte";
constexpr std::string_view kVersionHelp = "Affiche le nom et la version du programme et quitte";
constexpr std::string_view kHelpHelp = "Affiche l'aide d'une sous-commande et quitte";
constexpr std::string_view kForgetCacheHelp = "Supprime aussi les caches des bibliothèques déplacées";
constexpr std::string_view kHelpTopicHelp = "La sous-commande à expliquer (setup ou doctor)";
constexpr std::string_view kHelpTopics[] = {"setup", "doctor"};

// The help's closing text: what runs without a subcommand, the variables, the exit statuses. Each line
// fits 80 columns.
std::string program_footer() {
  return "Sans sous-commande, " + std::string(kProgramName) +
         " sert la bibliothèque sur l'entrée et la sortie\n"
         "standard (MCP, une requête JSON-RPC par ligne) : ce que lancent les harnais.\n\n"
         "Variables :\n"
         "  " + std::string(harness::kLibraryVariable) + "       la bibliothèque, à défaut de " +
         std::string(harness::kLibraryOption) + "\n"
         "  " + kNoCacheVariable + "  à 1, aucune copie des tâches hors de la bibliothèque\n\n"
         "Codes de sortie :\n"
         "  0  réussite\n"
         "  1  échec, dit en une ligne « " + std::string(kProgramName) + " : … » sur la sortie d'erreur\n"
         "  2  ligne de commande incomprise : la raison et l'utilisation";
}

// A subcommand's closing text: the library it needs, which is given at the top level.
std::string subcommand_footer(std::string_view name) {
  const std::string option = std::string(harness::kLibraryOption) + " " + std::string(kFolderPlaceholder);
  return "La bibliothèque : " + option + ", avant ou après " + std::string(name) + ",\nou la variable " +
         std::string(harness::kLibraryVariable) + ". Par exemple :\n  " + std::string(kProgramName) + " " +
         std::string(name) + " " + option;
}

constexpr std::string_view kNoLibrary =
    "indiquez la bibliothèque avec --library <dossier> (ou la variable ELVARIN_LIBRARY) : c'est le dossier "
    "choisi dans Réglages d'Elvarin";
constexpr std::string_view kNotAFolder = " n'est pas un dossier";

// What the parser fills in; turned into a `Cli` once parsing succeeded.
struct Parsed {
  std::string library;
  SetupOptions setup;
  std::string binary;
  std::string help_topic;
  CLI::App* setup_command = nullptr;
  CLI::Option* binary_option = nullptr;
  CLI::App* doctor_command = nullptr;
  DoctorCommand doctor;
  CLI::App* help_command = nullptr;
};

std::string message_and_usage(const CLI::App* app, const std::string& message) {
  return message + "\n" + french_formatter()->make_usage(app, app->get_name()) + "Lancez " +
         std::string(kProgramName) + " --help pour en savoir plus.\n";
}

std::string french_failure(const CLI::App* app, const CLI::Error& error) {
  return message_and_usage(app, french_parse_error(error));
}

CLI::App* add_subcommand(CLI::App& app, std::string_view name, std::string_view description) {
  CLI::App* command = app.add_subcommand(std::string(name), std::string(description));
  command->group(std::string(kSubcommandsGroup));
  // A subcommand's help flag is made before it takes the parent's option defaults.
  command->get_help_ptr()->group(std::string(kOptionsGroup));
  return command;
}

// Subcommands fall through to the top level, so --library stands before or after them alike.
void declare(CLI::App& app, Parsed& parsed) {
  app.formatter(french_formatter());
  app.option_defaults()->group(std::string(kOptionsGroup));
  app.set_help_flag("-h,--help", std::string(kHelpFlagHelp));
  app.set_version_flag("-V,--version", std::string(kProgramName) + " " + std::string(mcp::kServerVersion),
                       std::string(kVersionHelp));
  app.require_subcommand(0, 1);
  app.fallthrough();
  app.failure_message(french_failure);
  app.add_option(std::string(harness::kLibraryOption), parsed.library, std::string(kLibraryHelp))
      ->envname(std::string(harness::kLibraryVariable))
      ->type_name(std::string(kFolderPlaceholder))
      ->option_text(std::string(kFolderPlaceholder));

  parsed.setup_command = add_subcommand(app, "setup", kSetupHelp);
  parsed.setup_command->add_flag("--yes", parsed.setup.yes, std::string(kYesHelp))->disable_flag_override();
  parsed.setup_command->add_flag("--dry-run", parsed.setup.dry_run, std::string(kDryRunHelp))->disable_flag_override();
  parsed.binary_option =
      parsed.setup_command->add_option("--binary", parsed.binary, std::string(kBinaryHelp))->type_name("<chemin>");

  parsed.doctor_command = add_subcommand(app, "doctor", kDoctorHelp);
  parsed.doctor_command->add_flag("--forget-cache", parsed.doctor.forget_cache, std::string(kForgetCacheHelp))
      ->disable_flag_override();

  parsed.setup_command->footer(subcommand_footer("setup"));
  parsed.doctor_command->footer(subcommand_footer("doctor"));
  parsed.help_command = add_subcommand(app, "help", kHelpHelp);
  parsed.help_command->add_option("sous-commande", parsed.help_topic, std::string(kHelpTopicHelp));
  app.footer(program_footer());
}

bool is_help_topic(const std::string& topic) {
  return topic.empty() || std::find(std::begin(kHelpTopics), std::end(kHelpTopics), topic) != std::end(kHelpTopics);
}

std::string help_text(const CLI::App& app, const std::string& topic) {
  if (topic.empty()) return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
  return app.get_subcommand(topic)->help(app.get_name());
}

Cli to_cli(const Parsed& parsed) {
  Cli cli;
  if (!parsed.library.empty()) cli.library = fs::path(parsed.library);
  if (parsed.setup_command->parsed()) {
    SetupOptions setup = parsed.setup;
    if (parsed.binary_option->count() > 0) setup.binary = fs::path(parsed.binary);
    cli.command = setup;
  } else if (parsed.doctor_command->parsed()) {
    cli.command = parsed.doctor;
  }
  return cli;
}

// Every mode needs an existing folder (symbolic links followed); it is passed on exactly as typed.
std::expected<fs::path, std::string> library_folder(const std::optional<fs::path>& library) {
  if (!library) return std::unexpected(std::string(kNoLibrary));
  std::error_code error;
  if (!fs::is_directory(*library, error)) return std::unexpected(library->string() + std::string(kNotAFolder));
  return *library;
}

}  // namespace

std::expected<Cli, ParserExit> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                                  std::ostream& err) {
  CLI::App app{std::string(kAbout), std::string(kProgramName)};
  Parsed parsed;
  declare(app, parsed);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const bool answered = app.exit(error, out, err) == kSuccessStatus;
    return std::unexpected(ParserExit{answered ? kSuccessStatus : kRejectedStatus});
  }
  if (parsed.help_command->parsed()) {
    if (!is_help_topic(parsed.help_topic)) {
      err << message_and_usage(&app, "sous-commande inconnue : " + parsed.help_topic + " (setup ou doctor)");
      return std::unexpected(ParserExit{kRejectedStatus});
    }
    out << help_text(app, parsed.help_topic);
    return std::unexpected(ParserExit{kSuccessStatus});
  }
  Cli cli = to_cli(parsed);
  if (argc > 0) cli.invoked_as = argv[0];
  return cli;
}

std::expected<void, std::string> run(const Cli& cli) {
  const auto library = library_folder(cli.library);
  if (!library) return std::unexpected(library.error());
  if (const auto* setup = std::get_if<SetupOptions>(&cli.command)) return run_setup(*library, *setup, cli.invoked_as);
  if (const auto* doctor = std::get_if<DoctorCommand>(&cli.command)) {
    return run_doctor(*library, cli.invoked_as, doctor->forget_cache);
  }
  return serve(*library);
}

int run_program(int argc, const char* const* argv) {
  const auto cli = parse_command_line(argc, argv, std::cout, std::cerr);
  if (!cli) return cli.error().status;
  if (const auto ran = run(*cli); !ran) {
    // Empty when the mode told its failure itself, as it happened.
    if (!ran.error().empty()) tell(ran.error());
    return kFailureStatus;
  }
  return kSuccessStatus;
}

}  // namespace elvarin::app
