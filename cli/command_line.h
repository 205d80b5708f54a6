// The command-line front end of the station's shell tools (marvane-library, marvane-station):
// one sub-command per operation, long options, one usage text and one set of exit codes.
//
//   TOOL COMMAND [--name VALUE | --name=VALUE | --flag]... [WORD]... [-- WORD...]
//
// A tool is a table of commands; ToolMain picks the command, parses its options against the
// command's table and runs it, so that every tool spells its options, reports wrong usage and
// exits the same way.
#pragma once
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The exit codes of every tool.
inline constexpr int kExitOk = 0;        // done
inline constexpr int kExitError = 1;     // the operation could not run
inline constexpr int kExitUsage = 2;     // wrong usage: the command's usage line goes to stderr
inline constexpr int kExitFindings = 3;  // done, with failures or findings the tool's usage names

enum class OptionKind {
  kFlag,           // "--name" alone
  kValue,          // "--name VALUE" (the next word, whatever it is) or "--name=VALUE"
  kOptionalValue,  // "--name=VALUE", "--name VALUE" when a word follows, or "--name" last
};

struct Option {
  const char* name;  // without the leading "--"
  OptionKind kind = OptionKind::kFlag;
  bool required = false;  // the command cannot run without it: wrong usage when absent
};

// The entries of an option table, by kind.
constexpr Option Flag(const char* name) { return {name, OptionKind::kFlag}; }
constexpr Option Value(const char* name) { return {name, OptionKind::kValue}; }
constexpr Option RequiredValue(const char* name) { return {name, OptionKind::kValue, true}; }
constexpr Option OptionalValue(const char* name) { return {name, OptionKind::kOptionalValue}; }

// A command's options as given (a flag's value is empty) and its plain words, in order.
struct Args {
  std::map<std::string, std::string, std::less<>> values;
  std::vector<std::string> words;

  // Whether the option was given.
  bool Has(std::string_view name) const { return values.find(name) != values.end(); }
  // Copies the option's value into *value: false, *value untouched, when it was not given.
  bool Take(std::string_view name, std::string* value) const;
};

// Parses a command's words against its options (and the tool's common ones). Words that do not
// start with '-' are plain words; "--" makes every word after it plain, and "-" alone is one.
// Result: true with *args filled; false with the reason in *problem for an option the tables
// do not hold, an option without its value, a value given to a flag, an option given twice, a
// required option missing, or a number of plain words other than `word_count`.
bool ArgsParse(std::span<const std::string> words, std::span<const Option> options,
               std::span<const Option> common_options, size_t word_count, Args* args, std::string* problem);

struct Command {
  const char* name;
  // Runs the command on its parsed arguments: an exit code (kExitUsage has its usage shown).
  int (*run)(const Args& args);
  std::vector<Option> options;
  size_t word_count = 0;  // the plain words the command takes, exactly
  const char* usage;      // the command and its options, as the usage lines show it
  const char* help = nullptr;  // what it does, shown by "TOOL COMMAND --help"
};

struct Tool {
  const char* name;  // the program's name, which starts each of its messages
  std::span<const Command> commands;
  std::vector<Option> common_options;  // options every command takes (e.g. --verbose)
  const char* common_help = nullptr;   // a line on the common options in the usage text
  const char* findings;                // what exit code 3 means for this tool
  // Around every run of a command whose arguments parsed: set-up from the arguments (signals,
  // output) and tear-down (sessions closed, output flushed). Either may be null.
  void (*before_run)(const Args& args) = nullptr;
  void (*after_run)() = nullptr;
};

// Prints "TOOL: text" on standard error. Result: kExitError, for `return Fail(...)`.
int Fail(const char* tool, std::string_view text);

// Runs the tool on its command line. Without a command: the usage on stderr, kExitUsage;
// "--help", "-h" or "help": the usage on stdout, kExitOk; an unknown command: a message and the
// usage on stderr, kExitUsage. "TOOL COMMAND --help" (or -h, anywhere before "--") prints the
// command's usage and help on stdout, kExitOk. Wrong usage of a command prints the reason
// and its usage line on stderr, kExitUsage. Otherwise the command's own exit code.
int ToolMain(const Tool& tool, int argc, char** argv);

}  // namespace cli
