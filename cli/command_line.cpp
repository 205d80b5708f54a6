/*
 * Dispatches a tool's command line to one of its commands. ToolMain picks the command by the first
 * argument and answers help requests. It then parses the remaining words with ArgsParse against
 * the command's options and the tool's common ones, and runs the command between the tool's
 * optional before and after hooks. Option values are kept in Args under the option's name, and the
 * other words are kept in order.
 */
#include "cli/command_line.h"

#include <cstdio>

namespace cli {
namespace {

// Command options are searched before common ones, so a command option hides a common option of
// the same name.
const Option* OptionNamed(std::string_view name, std::span<const Option> options, std::span<const Option> common) {
  for (std::span<const Option> table : {options, common})
    for (const Option& option : table)
      if (name == option.name) return &option;
  return nullptr;
}

bool AsksHelp(std::span<const std::string> words) {
  for (const std::string& word : words) {
    // Words after "--" are plain words, so a "--help" there is not a help request.
    if (word == "--") return false;
    if (word == "--help" || word == "-h") return true;
  }
  return false;
}

int Usage(const Tool& tool, std::FILE* out) {
  std::fprintf(out, "usage: %s COMMAND [OPTIONS]   (%s COMMAND --help for more)\n", tool.name, tool.name);
  for (const Command& command : tool.commands) std::fprintf(out, "  %s\n", command.usage);
  if (tool.common_help) std::fprintf(out, "%s\n", tool.common_help);
  std::fprintf(out, "exit codes: 0 done, 1 could not run, 2 wrong usage, 3 %s\n", tool.findings);
  // Usage printed on stdout answers a help request and exits 0; printed on stderr it reports wrong
  // usage.
  return out == stdout ? kExitOk : kExitUsage;
}

}  // namespace

bool Args::Take(std::string_view name, std::string* value) const {
  const auto found = values.find(name);
  if (found == values.end()) return false;
  *value = found->second;
  return true;
}

bool ArgsParse(std::span<const std::string> words, std::span<const Option> options,
               std::span<const Option> common_options, size_t word_count, Args* args, std::string* problem) {
  bool options_ended = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A lone "-" is kept as a word rather than parsed as an option.
    if (options_ended || word == "-" || !word.starts_with('-')) {
      args->words.push_back(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    // Only "--name" forms are looked up, so a short word such as "-x" finds no option and is
    // rejected as unknown.
    const Option* option = name.starts_with("--") ? OptionNamed(std::string_view(name).substr(2), options, common_options)
                                                  : nullptr;
    if (!option) {
      *problem = "unknown option " + name;
      return false;
    }
    std::string value;
    if (equals != std::string::npos) {
      if (option->kind == OptionKind::kFlag) {
        *problem = "the option " + name + " takes no value";
        return false;
      }
      value = word.substr(equals + 1);
    } else if (option->kind != OptionKind::kFlag && i + 1 < words.size()) {
      value = words[++i];
    } else if (option->kind == OptionKind::kValue) {
      *problem = "the option " + name + " needs a value";
      return false;
    }
    // Options are keyed by their table name, so a second use fails even when both values are
    // empty.
    if (!args->values.emplace(option->name, std::move(value)).second) {
      *problem = "the option " + name + " is given twice";
      return false;
    }
  }
  // Only the command's own options are checked for being required; common options are not.
  for (const Option& option : options)
    if (option.required && !args->Has(option.name)) {
      *problem = std::string("the option --") + option.name + " is needed";
      return false;
    }
  // When word_count is 0 and the sizes differ, there is at least one word, so front() is safe to
  // read.
  if (args->words.size() != word_count) {
    *problem = word_count == 0 ? "unexpected word \"" + args->words.front() + "\""
                               : "the command takes " + std::to_string(word_count) + " words besides its options";
    return false;
  }
  return true;
}

int Fail(const char* tool, std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", tool, static_cast<int>(text.size()), text.data());
  return kExitError;
}

int ToolMain(const Tool& tool, int argc, char** argv) {
  if (argc < 2) return Usage(tool, stderr);
  const std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") return Usage(tool, stdout);
  for (const Command& command : tool.commands) {
    if (name != command.name) continue;
    const std::vector<std::string> words(argv + 2, argv + argc);
    if (AsksHelp(words)) {
      std::printf("usage: %s %s\n", tool.name, command.usage);
      if (command.help) std::printf("%s\n", command.help);
      return kExitOk;
    }
    Args args;
    std::string problem;
    // The result stays kExitUsage when parsing fails, so the usage line follows the parse problem.
    int result = kExitUsage;
    if (ArgsParse(words, command.options, tool.common_options, command.word_count, &args, &problem)) {
      if (tool.before_run) tool.before_run(args);
      result = command.run(args);
      if (tool.after_run) tool.after_run();
    } else {
      Fail(tool.name, problem);
    }
    if (result == kExitUsage) std::fprintf(stderr, "usage: %s %s\n", tool.name, command.usage);
    return result;
  }
  // An unknown command reports the name it was given, then prints the full usage on stderr, which
  // returns kExitUsage.
  std::fprintf(stderr, "%s: unknown command \"%.*s\"\n", tool.name, static_cast<int>(name.size()), name.data());
  return Usage(tool, stderr);
}

}  // namespace cli
