// kvr_board, the sysop's board tool: makes a new board (init), edits the
// four catalogs field by field (area, group, msgarea, msggroup), checks
// the areas' lists against their directories (check) and lists the files of
// a directory that its list does not name yet (import). The board is found
// from --ra DIR or $RA. Exit codes: 0 done, 1 failed, 2 a wrong command line.
#include <iostream>
#include <map>
#include <string>

#include <CLI/CLI.hpp>

#include "board/catalog_records.h"
#include "platform/about.h"
#include "platform/environment.h"
#include "platform/names.h"
#include "platform/relay.h"
#include "tools/board_catalog_edit.h"
#include "tools/board_check.h"
#include "tools/board_import.h"
#include "tools/board_init.h"

namespace kvr::board_tool {
namespace {

// Builds a CLI11 command tree in which each leaf command's callback does the work and leaves its
// exit code in one shared variable of Main. Commands for the catalogs are generated from a table,
// and their field options from the field list of each CatalogKind, so a field added there appears
// in add and set without a change here. Options write into variables of Main, or into the
// CatalogState of their catalog, while the line is parsed; the callbacks then read them. These
// variables must therefore stay in place until parsing ends.
struct CatalogCommand {
  const char* word;
  const CatalogKind* kind;
  bool canMove;
};

// The options a catalog's add and set take: one per field of its table.
struct FieldOptions {
  // Keyed by field name without the leading dashes. CLI11 keeps a reference to each value, and a
  // std::map never moves its elements when others are inserted; a vector or a flat map could leave
  // options writing to freed memory.
  std::map<std::string, std::string> given;
  bool create = false;
};

// The options object must outlive the parse, since the values arrive only then. With isAdd false
// no default is shown and no field is required, because set leaves out whatever was not given.
void AddFieldOptions(CLI::App* command, const CatalogKind& kind, FieldOptions* options, bool isAdd) {
  bool hasDirectory = false;
  for (const CatalogField& field : kind.fields) {
    std::string about(field.about);
    if (isAdd && !field.defaultValue.empty()) about += " [default: " + std::string(field.defaultValue) + "]";
    // The subscript creates the empty string that the option is bound to, so given holds an entry
    // for every field, whether or not the user names it.
    CLI::Option* option = command->add_option("--" + std::string(field.name), options->given[std::string(field.name)],
                                              about);
    if (isAdd && field.name == "name") option->required();
    hasDirectory |= field.isDirectory;
  }
  // Only a catalog with at least one directory field gets the flag; elsewhere create stays false.
  if (hasDirectory)
    command->add_flag("--create", options->create, "make a directory that does not exist (otherwise: a warning)");
}

// Returns the fields named on the command line, in table order rather than the order typed. Each
// pair points into kind.fields, so the catalog must outlive the result.
FieldValues ValuesGiven(const CatalogKind& kind, CLI::App* command, const FieldOptions& options) {
  FieldValues values;
  for (const CatalogField& field : kind.fields) {
    std::string name(field.name);
    // The count decides, not the text: an entry in given exists for every field, and an empty one
    // would not tell "not given" from "given as empty". For "set 3 --name Games" the result is a
    // single pair.
    if (command->count("--" + name) > 0) values.emplace_back(&field, options.given.at(name));
  }
  return values;
}

// Shared by all subcommands of one catalog: set, remove and show bind the same number, list and
// show the same json. They cannot clash, because exactly one subcommand runs. The field options
// are kept apart for add and set.
struct CatalogState {
  FieldOptions addFields, setFields;
  size_t number = 0, from = 0, to = 0;
  bool json = false;
};

}  // namespace

int Main(int argc, char** argv) {
  const Environment env = ProcessEnvironment();
  // Comes before the parse, so the name map is in place when a callback first touches the board.
  InstallNameMap(NameMapFrom(env));
  CLI::App app{"kvr_board - the sysop's board tool: makes a board, edits its catalogs, checks and imports its lists",
               "kvr_board"};
  app.set_version_flag("--version", "kvr_board (Kestrova) " + std::string(KestrovaVersion()));
  // Exactly one command per run, so a single result variable is enough.
  app.require_subcommand(1);
  std::string ra;
  app.add_option("--ra", ra, "the board's RA directory (default: $RA)");
  Streams io{std::cout, std::cerr};
  int result = kOk;

  std::string initDirectory;
  CLI::App* init = app.add_subcommand("init", "make a new, empty board in DIR (new or empty)");
  init->add_option("DIR", initDirectory, "the board's root directory")->required();
  // Has no needBoard check, unlike the other commands: init takes its directory from DIR and
  // ignores --ra and $RA.
  init->callback([&] { result = InitBoard(initDirectory, io); });

  std::string checkArea;
  bool checkFix = false;
  // Stays 0 when AREA is left out, which stands for every area; real numbers start at 1.
  size_t checkNumber = 0;
  CLI::App* check = app.add_subcommand("check", "check every area's list (or one area's) against its directory");
  check->add_option("AREA", checkNumber, "the file area's number (default: every area)");
  check->add_flag("--fix", checkFix, "remove the entries of missing files (FILES.BKP kept); nothing else");

  size_t importNumber = 0;
  std::string importSince;
  ImportOptions importOptions;
  CLI::App* import = app.add_subcommand(
      "import", "give the files of an area's directory that its list does not name yet an entry, with the "
                "description inside the archive");
  import->add_option("AREA", importNumber, "the file area's number, from 1")->required();
  import->add_flag("--dry-run", importOptions.dryRun, "write nothing (no rename either); print the entries it would add");
  import->add_option("--since", importSince, "only files modified on this day or later (YYYY-MM-DD, local time)");
  import->add_flag("--no-descriptions", importOptions.noDescriptions,
                   "head lines only: no archiver run, no text file read");
  import->add_flag("--rename", importOptions.rename,
                   "give a name that is not a plain 8.3 DOS name a unique 8.3 name, as uploads get (else: skipped)");
  import->add_flag("--allow-duplicates", importOptions.allowDuplicates,
                   "list files that another area lists or holds too (else: skipped)");

  const CatalogCommand kCommands[] = {
      {"area", &FileAreaCatalog(), true},
      {"group", &FileGroupCatalog(), false},
      {"msgarea", &MessageAreaCatalog(), true},
      {"msggroup", &MessageGroupCatalog(), false},
  };
  // Parallel to kCommands by index: "msgarea move 5 2" sets from to 5 and to to 2 in states[2].
  // The array has a fixed size because options and callbacks hold references to its elements.
  CatalogState states[std::size(kCommands)];
  // A function and not a value, because ra is still empty here and is filled in by the parse. A
  // non-empty --ra wins over the environment.
  auto board = [&]() -> std::string {
    return !ra.empty() ? ra : env.bbsDir;
  };
  // Callbacks cannot return a code, so this sets result itself, and the caller only has to stop
  // when it gets false.
  auto needBoard = [&]() {
    if (!board().empty()) return true;
    std::cerr << "kvr_board: no board: give --ra DIR or set RA\n";
    result = kUsage;
    return false;
  };
  check->callback([&] {
    if (needBoard()) result = CheckAreas(board(), checkNumber, checkFix, io);
  });
  import->callback([&] {
    if (!needBoard()) return;
    // Asks whether the option was given, so that an empty value is also put through ParseDay
    // instead of being taken as no limit.
    if (import->count("--since") > 0) {
      importOptions.since = ParseDay(importSince);
      if (!importOptions.since) {
        std::cerr << "kvr_board: --since takes a day as YYYY-MM-DD, not \"" << importSince << "\"\n";
        result = kUsage;
        return;
      }
    }
    // Progress is shown only when standard output is a terminal, so redirected output stays free
    // of it.
    importOptions.progress = IsTerminal(1);
    importOptions.tmpDir = env.tmpDir;
    result = ImportArea(board(), importNumber, importOptions, io);
  });

  for (size_t i = 0; i < std::size(kCommands); ++i) {
    const CatalogCommand& command = kCommands[i];
    const CatalogKind& kind = *command.kind;
    // The callbacks run after this loop has ended. Capturing kind and state by reference still
    // works, as both refer to objects that outlive it; the string what does not, so no callback
    // may use it.
    CatalogState& state = states[i];
    std::string what(kind.what);
    CLI::App* top = app.add_subcommand(command.word, "the " + what + "s of " + std::string(kind.fileName));
    top->require_subcommand(1);

    CLI::App* add = top->add_subcommand("add", "add a " + what + " at the end");
    AddFieldOptions(add, kind, &state.addFields, true);
    // The pointer add is a local of this iteration and is captured by value; by reference it would
    // dangle when the callback runs. The same holds for set below.
    add->callback([&, add] {
      if (needBoard())
        result = AddRecord(kind, board(), ValuesGiven(kind, add, state.addFields), {state.addFields.create}, io);
    });

    CLI::App* set = top->add_subcommand("set", "change fields of a " + what + "; every other byte is kept");
    set->add_option("NUMBER", state.number, "the record's number, from 1")->required();
    AddFieldOptions(set, kind, &state.setFields, false);
    set->callback([&, set] {
      if (needBoard())
        result = SetRecord(kind, board(), state.number, ValuesGiven(kind, set, state.setFields),
                           {state.setFields.create}, io);
    });

    CLI::App* remove = top->add_subcommand("remove", "remove a " + what + "; the later records move up one");
    remove->add_option("NUMBER", state.number, "the record's number, from 1")->required();
    remove->callback([&] {
      if (needBoard()) result = RemoveRecord(kind, board(), state.number, io);
    });

    if (command.canMove) {
      CLI::App* move = top->add_subcommand("move", "move a " + what + " to another number, renumbering those between");
      move->add_option("FROM", state.from, "its number now")->required();
      move->add_option("TO", state.to, "its new number")->required();
      move->callback([&] {
        if (needBoard()) result = MoveRecord(kind, board(), state.from, state.to, io);
      });
    }

    CLI::App* list = top->add_subcommand("list", "one line per " + what + ", with its number");
    list->add_flag("--json", state.json, "the same as a JSON array");
    list->callback([&] {
      if (needBoard()) result = ListRecords(kind, board(), state.json, io);
    });

    CLI::App* show = top->add_subcommand("show", "every field of one " + what);
    show->add_option("NUMBER", state.number, "the record's number, from 1")->required();
    show->add_flag("--json", state.json, "as a JSON object");
    show->callback([&] {
      if (needBoard()) result = ShowRecord(kind, board(), state.number, state.json, io);
    });
  }

  try {
    // The chosen command's callback runs inside this call, so everything it needs must be set up
    // above.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Help and version requests derive from ParseError too, so their handlers must come first, or
    // asking for help would end with the usage code. Here exit only prints the message; its own
    // code is dropped for kUsage.
    app.exit(e);
    return kUsage;
  }
  return result;
}

}  // namespace kvr::board_tool

int main(int argc, char** argv) { return kvr::board_tool::Main(argc, argv); }
