// Tests of the received-file processing: the safe-name rule, the entry lines,
// FILE_ID.DIZ text, the archive command table, the duplicate scan over a
// FILES.RA image and real directories, and the conversion's command order
// and outcome through a stand-in command interpreter that records each
// command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "board/catalogs.h"
#include "door/door_test_support.h"
#include "door/session.h"
#include "platform/bytes.h"
#include "platform/file_test_support.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/text.h"
#include "transfer/archives.h"
#include "transfer/descriptions.h"
#include "transfer/duplicates.h"
#include "transfer/received.h"
#include "transfer/safe_names.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;
using testing::ScopedNameMap;
using testing::TempDir;

using testing::Slurp;

// Creates the file or cuts an existing one to the given bytes. The one-byte default makes a file
// that is there and not empty, and binary mode keeps the bytes as given. The parent directory must
// exist already, because an ofstream creates none.
void Touch(const std::string& path, std::string_view bytes = "x") { std::ofstream(path, std::ios::binary) << bytes; }

TEST(SafeNames, PlainDosNameRule) {
  struct Case {
    const char* name;
    bool plain;
  };
  // Both length limits are tried from each side: 8 and 9 characters before the dot, 3 and 4 after
  // it. The byte 0x82 passes, so bytes above ASCII count as ordinary name characters, while 0x01
  // does not. In "\x01GAME.ZIP" the escape ends before the G because G is no hexadecimal digit.
  constexpr Case kCases[] = {
      {"GAME.ZIP", true},        {"A", true},
      {"ABCDEFGH.ABC", true},    {"ABCDEFGHI.ZIP", false},   // 9 before the dot
      {"GAME.ZIPX", false},      {"VERYLONGNAME.TAR.GZ", false},
      {"A.B.C", false},          {".HIDDEN", false},
      {"GAME.", false},          {"", false},
      {"A B.ZIP", false},        {"A\tB.ZIP", false},
      {"A;B.ZIP", false},        {"A\\B.ZIP", false},
      {"A/B.ZIP", false},        {"A:B", false},
      {"A*.ZIP", false},         {"A?.ZIP", false},
      {"A<B", false},            {"A>B", false},
      {"A|B", false},            {"A\"B", false},
      {"A,B", false},            {"A=B", false},
      {"A+B", false},            {"A[B]", false},
      {"CAF\x82.TXT", true},     {"\x01GAME.ZIP", false},
      {"FILE_ID.DIZ", true},     {"A-B~1.ZIP", true},
  };
  for (const Case& c : kCases) EXPECT_EQ(IsPlainDosName(c.name), c.plain) << c.name;
}

TEST(SafeNames, SafeNameFromLettersAndDigits) {
  struct Case {
    const char* name;
    int number;
    const char* safe;
  };
  // The last dot alone separates the extension: "archive.tar.gzip" has the stem letters
  // ARCHIVETAR, cut to ARCHIVET, and the extension GZIP, cut to GZI. A number takes room from the
  // stem only when it needs it, so ("ab.c", 3) keeps both letters and gives AB3.C. An extension
  // with no letter or digit loses its dot too, as "x.!!!" shows.
  constexpr Case kCases[] = {
      {"A B;rm -rf x.zip", 0, "ABRMRFX.ZIP"},
      {"verylongname.tar.gz", 0, "VERYLONG.GZ"},
      {"verylongname.tar.gz", 1, "VERYLON1.GZ"},
      {"verylongname.tar.gz", 12, "VERYLO12.GZ"},
      {"ab.c", 3, "AB3.C"},
      {";;;.zip", 0, "FILE.ZIP"},
      {"noext", 0, "NOEXT"},
      {"x.!!!", 0, "X"},
      {"archive.tar.gzip", 0, "ARCHIVET.GZI"},
      {"caf\x82 \x01.txt", 0, "CAF.TXT"},
  };
  for (const Case& c : kCases) EXPECT_EQ(SafeDosName(c.name, c.number), c.safe) << c.name;
  // Ties the two rules together: a generated name has to pass the plain-name test itself, or a
  // renamed file would count as unsafe again.
  for (const Case& c : kCases) EXPECT_TRUE(IsPlainDosName(SafeDosName(c.name, c.number))) << c.name;
}

TEST(SafeNames, RenameStepsPastTakenNamesAndNeverReplaces) {
  TempDir dir;
  const std::string base = dir.path() + "/";
  // The file on disk has mixed case, while the call below names it in upper case, as the transfer
  // log does. The rename therefore has to find its source ignoring case.
  Touch(base + "A B;rm -rf x.zip", "upload");
  Touch(base + "abrmrfx.zip", "older upload");   // taken in another case
  Touch(base + "ABRMRFX1.ZIP", "another");
  int error = 0;
  // Number 0 gives ABRMRFX.ZIP, which counts as taken because of abrmrfx.zip. Number 1 gives
  // ABRMRFX1.ZIP, also taken, so number 2 is the first free name. The stem has 7 characters, so
  // one digit fits without cutting it.
  std::optional<std::string> renamed = RenameToSafeName(base, "A B;RM -RF X.ZIP", &error);
  ASSERT_TRUE(renamed) << OsErrorText(error);
  EXPECT_EQ(*renamed, "ABRMRFX2.ZIP");
  EXPECT_EQ(Slurp(base + "ABRMRFX2.ZIP"), "upload");
  EXPECT_EQ(Slurp(base + "abrmrfx.zip"), "older upload");
  EXPECT_EQ(Slurp(base + "ABRMRFX1.ZIP"), "another");
  EXPECT_FALSE(fs::exists(base + "A B;rm -rf x.zip"));
  // A missing source is a failure reported through the error number, not a name to step past.
  EXPECT_FALSE(RenameToSafeName(base, "GONE FILE.ZIP", &error));
  EXPECT_EQ(error, ENOENT);
}

TEST(Descriptions, EntryLines) {
  struct Case {
    std::string line;
    std::string expected;
  };
  const LocalDateTime when{2024, 3, 7, 9, 5, 1, 4};
  // The head line gives the name 13 columns, so "GAME.ZIP" gets 5 blanks and a 14-character name
  // loses its last one before "[000]". The prompt gives it 12 columns, so there a 13-character
  // name is already cut. The credit line puts the day before the month: 7 March 2024 becomes
  // 07-03-24.
  const Case kCases[] = {
      {EntryHeadLine("GAME.ZIP"), "GAME.ZIP     [000]"},
      {EntryHeadLine("ABCDEFGH.ZIP"), "ABCDEFGH.ZIP [000]"},
      {EntryHeadLine("ABCDEFGHIJKLMN"), "ABCDEFGHIJKLM[000]"},
      {EntryDescriptionLine("A fine game"), " +A fine game"},
      {EntryDescriptionLine(""), " +"},
      {EntryCreditLine("JD", when), " +(Uploaded by JD on 07-03-24 at 09:05:01)"},
      {DescribePrompt("GAME.ZIP"), "Describe GAME.ZIP    : "},
      {DescribePrompt("ABCDEFGHIJKLM"), "Describe ABCDEFGHIJKL: "},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.line, c.expected);
}

TEST(Descriptions, FileIdLines) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // CR LF, a lone LF and a lone CR each end one line. An end after the last line adds no empty
  // line, but empty lines before text are kept. Byte 0x1A ends the text; its literal is split
  // because the "a" of "after" would otherwise join the hexadecimal escape. The NUL case passes
  // its length of 10, since a plain literal would stop at the NUL. Of 300 characters 255 remain,
  // and the other 45 are dropped, not carried to the next line.
  const Case kCases[] = {
      {"", {}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\ntwo", {"one", "two"}},
      {"one\rtwo\r", {"one", "two"}},
      {"\r\n\r\nx\r\n", {"", "", "x"}},
      {"kept\r\n\x1a" "after eof\r\n", {"kept"}},
      {std::string("nul\0inside", 10) + "\r\n", {std::string("nul\0inside", 10)}},
      {std::string(300, 'a') + "\r\nnext", {std::string(255, 'a'), "next"}},
  };
  for (const Case& c : kCases) EXPECT_EQ(DescriptionLines(c.text), c.lines) << c.text;
}

TEST(Archives, CommandLines) {
  using enum ArchiveCommand;
  using enum ArchiveKind;
  struct Case {
    ArchiveCommand command;
    ArchiveKind kind;
    // The archive kind at the other end of a conversion: the target when unpacking, the source
    // when packing. It can change the command: unpacking ARJ has "-y" towards ZIP but not towards
    // RAR, and packing RAR from ARJ puts its switches last.
    ArchiveKind other;
    // The banner or commercial file for the commands that take one. For an unpack before
    // conversion it is the directory to unpack into, and empty means \KVRTEMP.$$$.
    const char* argument;
    const char* line;
  };
  constexpr Case kCases[] = {
      {kExtractDescription, kZip, kZip, "", "PKUNZIP P FILE_ID.DIZ > NUL"},
      {kExtractDescription, kArj, kZip, "", "ARJ E P FILE_ID.DIZ > NUL"},
      {kExtractDescription, kRar, kZip, "", "RAR E P FILE_ID.DIZ > NUL"},
      {kSetBanner, kZip, kZip, "B", "PKZIP -z P < B"},
      {kSetBanner, kArj, kZip, "B", "ARJ C P -zB"},
      {kSetBanner, kRar, kZip, "B", "RAR C P -zB"},
      {kAddCommercial, kZip, kZip, "F", "PKZIP -r P F"},
      {kAddCommercial, kArj, kZip, "F", "ARJ A -e P F"},
      {kAddCommercial, kRar, kZip, "F", "RAR A -ep P F"},
      {kUnpackForCheck, kZip, kZip, "", "PKUNZIP -d -o P \\KVRTEMP.$$$"},
      {kUnpackForCheck, kArj, kZip, "", "ARJ X -y P \\KVRTEMP.$$$"},
      {kUnpackForCheck, kRar, kZip, "", "RAR X -y P \\KVRTEMP.$$$"},
      {kUnpackForConversion, kZip, kArj, "", "PKUNZIP -d -o P \\KVRTEMP.$$$"},
      {kUnpackForConversion, kArj, kZip, "", "ARJ X -y P \\KVRTEMP.$$$"},
      {kUnpackForConversion, kArj, kRar, "", "ARJ X P \\KVRTEMP.$$$"},
      {kUnpackForConversion, kRar, kZip, "", "RAR X -y P \\KVRTEMP.$$$"},
      {kUnpackForConversion, kZip, kArj, "\\KVRCHECK.$$$", "PKUNZIP -d -o P \\KVRCHECK.$$$"},
      {kUnpackForConversion, kArj, kZip, "\\KVRCHECK.$$$", "ARJ X -y P \\KVRCHECK.$$$"},
      {kPack, kZip, kArj, "", "PKZIP -r -p P *.*"},
      {kPack, kArj, kZip, "", "ARJ A -r -x P *.*"},
      {kPack, kRar, kZip, "", "RAR A -r -y P *.*"},
      {kPack, kRar, kArj, "", "RAR A P *.* -r -y"},
  };
  // The archive path is the bare "P" throughout, so the expected lines show just the command's
  // form. The other kind is the last parameter, unlike its place in the table.
  for (const Case& c : kCases) EXPECT_EQ(ArchiveCommandLine(c.command, c.kind, "P", c.argument, c.other), c.line);
}

TEST(Duplicates, ScansEveryOtherAreaDirectoryOnDisk) {
  TempDir dir;
  const std::string up = dir.path() + "/up";
  const std::string a = dir.path() + "/a";
  const std::string b = dir.path() + "/b";
  for (const std::string& d : {up, a, b}) fs::create_directory(d);
  // NEW.ZIP lies in the upload directory alone, so a duplicate reported for it means that
  // directory was scanned. OLD.ZIP lies in b alone and shows that another area is searched.
  Touch(up + "/NEW.ZIP");
  Touch(b + "/old.zip");   // lower case on disk: DOS names match ignoring case
  // Builds one file area record with only its directory path set, at offset 46. The other bytes
  // stay zero.
  auto record = [](const std::string& directory) {
    std::vector<uint8_t> bytes(kFileAreaRecordSize, 0);
    PutShortString(bytes, 46, 64, directory);
    return bytes;
  };
  // Joins one record per directory into a catalog image. A tail adds bytes that do not fill a
  // record, as in a file cut short.
  auto catalog = [&](std::initializer_list<std::string> directories, size_t tail = 0) {
    std::vector<uint8_t> all;
    for (const std::string& d : directories) {
      std::vector<uint8_t> r = record(d);
      all.insert(all.end(), r.begin(), r.end());
    }
    all.resize(all.size() + tail, 'x');
    return all;
  };
  struct Case {
    std::vector<uint8_t> catalog;
    const char* name;
    bool duplicate;
    // How often the scan calls its callback: once per read, including the read that finds the end.
    // Two records give 3, an empty catalog gives 1, and one record with a 100-byte tail gives 3.
    // The case with b listed twice also gives 3, so a hit in the first record does not end the
    // scan.
    int spins;
    std::string uploadTail = "\\";   // the upload directory: `up` and this
  };
  const Case kCases[] = {
      {catalog({up, a}), "NEW.ZIP", false, 3},             // the upload directory's own record is skipped
      // A trailing "/" ends a directory as "\" does, on either side: skipped.
      {catalog({up + "/", a}), "NEW.ZIP", false, 3},
      {catalog({up, a}), "NEW.ZIP", false, 3, "/"},
      {catalog({up + "//", a}), "NEW.ZIP", false, 3, ""},
      {catalog({dir.path() + "/UP", a}), "NEW.ZIP", true, 3},   // written differently: scanned
      {catalog({up + "/", a}), "NEW.ZIP", true, 3, "/../up/"},
      {catalog({a, b, ""}), "OLD.ZIP", true, 4},           // found ignoring case; an empty path skipped
      {catalog({b, b}), "OLD.ZIP", true, 3},
      {catalog({a}, 100), "OLD.ZIP", false, 3},            // a short last record is a read, not a record
      {catalog({}), "OLD.ZIP", false, 1},
  };
  for (const Case& c : kCases) {
    // Counted afresh for each case, because the callback adds to this variable by reference.
    int spins = 0;
    EXPECT_EQ(DuplicateInCatalog(c.catalog, up + c.uploadTail, c.name, [&] { ++spins; }), c.duplicate)
        << c.name << " with the upload directory " << up + c.uploadTail;
    EXPECT_EQ(spins, c.spins);
  }
}

// A stand-in command interpreter: each command line goes to a record file;
// a pack command creates its archive unless told not to, a virus check
// exits with the code in virus_exit. An unpack into \KVRTEMP.$$$ or
// \KVRCHECK.$$$ copies the tree <tmp>/KVRTEMP or <tmp>/KVRCHECK there (links
// as links) and exits with the code in KVRTEMP.exit or KVRCHECK.exit.
struct InterpreterFixture {
  // Declared first because the initializer of the upload directory reads its path. Members are
  // destroyed in reverse order, so the directory also outlives the session that works in it.
  TempDir tmp;
  std::string up = tmp.path() + "/up/";
  ScopedNameMap names;
  DoorSession session;

  InterpreterFixture() {
    session.env.workDir = tmp.path() + "/work";
    session.env.bbsDir = tmp.path();
    // Needs the work directory path set above. The unpack branch of the script copies into
    // subdirectories of that directory.
    MakeWorkDir(session.env);
    fs::create_directories(up);
    const std::string interpreter = tmp.path() + "/interp";
    // The script drops its first argument, logs the rest and chooses by the first two words. For a
    // pack, the fourth word is the archive path; its last part becomes an empty file in the upload
    // directory. For an unpack, the last word is the target: \KVRTEMP.$$$ loses its first
    // character to give the directory and everything from the dot to give the tree KVRTEMP. A tree
    // that was not prepared copies nothing, silently, and an absent exit file means code 0. The
    // stream is a temporary, so the script is closed before anything runs it.
    std::ofstream(interpreter) << "#!/bin/sh\n"
                                  "shift\n"
                                  "echo \"$*\" >> "
                               << tmp.path()
                               << "/commands\n"
                                  "case \"$1 $2\" in\n"
                                  "  'PKZIP -r') [ -e " << tmp.path() << "/nopack ] || : > " << up << "\"${4##*/}\" ;;\n"
                                  "  'VIRUS '*) exit $(cat " << tmp.path() << "/virus_exit 2>/dev/null || echo 0) ;;\n"
                                  "  'PKUNZIP -d'|'ARJ X'|'RAR X')\n"
                                  "    eval \"target=\\${$#}\"; dir=${target#?}; tree=${dir%%.*}\n"
                                  "    cp -a " << tmp.path() << "/$tree/. \"" << tmp.path() << "/work/$dir/\" 2>/dev/null\n"
                                  "    exit $(cat " << tmp.path() << "/$tree.exit 2>/dev/null || echo 0) ;;\n"
                                  "esac\n"
                                  "exit 0\n";
    // The script is started as a program, so it needs the execute bit, which a newly written file
    // lacks.
    fs::permissions(interpreter, fs::perms(0755));
    session.env.comspec = interpreter;
  }
  // Returns the recorded command lines in the order they ran and deletes the record, so a second
  // call would see later commands only. A conversion that ran nothing gives an empty list.
  std::vector<std::string> Commands() {
    std::vector<std::string> lines;
    std::istringstream in(Slurp(tmp.path() + "/commands"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove(tmp.path() + "/commands");
    return lines;
  }
};

TEST(Archives, ConvertsArjToZipWithOneVirusCheck) {
  InterpreterFixture f;
  Touch(f.up + "game.arj");
  ArchiveSettings settings;
  settings.newArchiveType = ArchiveType::kZip;
  settings.virusCheckCommand = "VIRUS @ /S";
  std::string path = UpperCase(f.up) + "GAME.ARJ";
  std::string name = "GAME.ARJ";
  // No trees are prepared here, so both unpacks leave nothing and the comparison finds them equal.
  // The test is about the commands, the names and the removal of the old archive.
  EXPECT_EQ(ConvertUpload(f.session, settings, &path, &name), Conversion::kConverted);
  EXPECT_EQ(name, "GAME.ZIP");
  EXPECT_EQ(path, UpperCase(f.up) + "GAME.ZIP");
  EXPECT_FALSE(fs::exists(f.up + "game.arj"));
  const std::string p = UpperCase(f.up);
  // The order matters: the check runs on the unpacked files before they are packed, and the new
  // archive is unpacked to a second directory while the first still exists to compare with. The
  // checker does not run again on the new archive.
  EXPECT_EQ(f.Commands(), (std::vector<std::string>{
                              "ARJ X -y " + p + "GAME.ARJ \\KVRTEMP.$$$",
                              "VIRUS \\KVRTEMP.$$$ /S",
                              "PKZIP -r -p " + p + "GAME.ZIP *.*",
                              "PKUNZIP -d -o " + p + "GAME.ZIP \\KVRCHECK.$$$",
                              "DELTREE /Y \\KVRCHECK.$$$",
                              "DELTREE /Y \\KVRTEMP.$$$",
                          }));
  // The "@" was replaced once: the next check runs the same command.
  EXPECT_EQ(settings.virusCheckCommand, "VIRUS \\KVRTEMP.$$$ /S");
}

TEST(Archives, PackingThatMakesNothingKeepsTheUpload) {
  InterpreterFixture f;
  Touch(f.up + "game.arj", "the upload");
  Touch(f.tmp.path() + "/nopack");
  ArchiveSettings settings;
  settings.newArchiveType = ArchiveType::kZip;
  std::string path = UpperCase(f.up) + "GAME.ARJ";
  std::string name = "GAME.ARJ";
  EXPECT_EQ(ConvertUpload(f.session, settings, &path, &name), Conversion::kFailed);
  EXPECT_EQ(name, "GAME.ARJ");
  EXPECT_EQ(path, UpperCase(f.up) + "GAME.ARJ");
  EXPECT_EQ(Slurp(f.up + "game.arj"), "the upload");
  EXPECT_NE(Slurp(f.tmp.path() + "/RA.LOG").find("Conversion to ZIP failed, kept GAME.ARJ"), std::string::npos);
}

// A conversion stands only when the unpack took every member out as a plain
// file, no name starts with "." and the new archive unpacks to the same
// files; otherwise nothing is lost: the new archive is deleted and the
// upload kept, and a failed unpack is a finding of the check.
TEST(Archives, ConversionIsJudgedByWhatTheUnpacksLeft) {
  using Tree = std::vector<std::pair<std::string, std::string>>;
  enum class Link { kNone, kHard, kSymbolic };
  struct Case {
    const char* label;
    Tree unpacked;   // what the unpack leaves in \KVRTEMP.$$$
    Tree checked;    // what the new archive unpacks to in \KVRCHECK.$$$
    Conversion result;
    // Whether the pack command is expected to run. It is false where the unpacked files already
    // rule the conversion out, and true where only the unpacked new archive can show the
    // difference.
    bool packed = true;
    // Whether the log must hold a finding. A failed unpack and links count as one; names starting
    // with a dot stop the conversion without one.
    bool detected = false;
    int unpackExit = 0;
    int checkExit = 0;
    Link link = Link::kNone;   // a member that is a link to GAME.EXE
  };
  const Tree game = {{"GAME.EXE", "MZ"}, {"DATA/LEVEL.DAT", "level"}};
  const Case kCases[] = {
      {"the same files", game, game, Conversion::kConverted},
      {"names differing in case only", game, {{"game.exe", "MZ"}, {"data/Level.dat", "level"}},
       Conversion::kConverted},
      {"a file missing from the new archive", game, {{"GAME.EXE", "MZ"}}, Conversion::kFailed},
      {"a file of another size", game, {{"GAME.EXE", "MZ"}, {"DATA/LEVEL.DAT", "leve"}}, Conversion::kFailed},
      {"a file only in the new archive", game, {{"GAME.EXE", "MZ"}, {"DATA/LEVEL.DAT", "level"}, {"X", ""}},
       Conversion::kFailed},
      {"the unpack failed", game, game, Conversion::kFailed, false, true, 3},
      {"the new archive does not unpack", game, game, Conversion::kFailed, true, false, 0, 1},
      {"a dot file", {{"GAME.EXE", "MZ"}, {".PROFILE", "x"}}, {{"GAME.EXE", "MZ"}}, Conversion::kFailed, false},
      {"a dot directory", {{"GAME.EXE", "MZ"}, {"DATA/.GIT/HEAD", "x"}}, {{"GAME.EXE", "MZ"}}, Conversion::kFailed,
       false},
      {"a hard link", game, game, Conversion::kFailed, false, true, 0, 0, Link::kHard},
      {"a symbolic link", game, game, Conversion::kFailed, false, true, 0, 0, Link::kSymbolic},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    InterpreterFixture f;
    Touch(f.up + "game.arj", "the upload");
    auto plant = [&](const std::string& tree, const Tree& files) {
      for (const auto& [path, bytes] : files) {
        fs::create_directories(fs::path(f.tmp.path() + "/" + tree + "/" + path).parent_path());
        Touch(f.tmp.path() + "/" + tree + "/" + path, bytes);
      }
    };
    plant("KVRTEMP", c.unpacked);
    plant("KVRCHECK", c.checked);
    const std::string game = f.tmp.path() + "/KVRTEMP/GAME.EXE";
    if (c.link == Link::kHard) fs::create_hard_link(game, f.tmp.path() + "/KVRTEMP/DATA/TWIN.EXE");
    if (c.link == Link::kSymbolic) fs::create_symlink(game, f.tmp.path() + "/KVRTEMP/DATA/LINK.EXE");
    Touch(f.tmp.path() + "/KVRTEMP.exit", std::to_string(c.unpackExit));
    Touch(f.tmp.path() + "/KVRCHECK.exit", std::to_string(c.checkExit));
    ArchiveSettings settings;
    settings.newArchiveType = ArchiveType::kZip;
    settings.virusCheckCommand = "VIRUS @";
    std::string path = UpperCase(f.up) + "GAME.ARJ";
    std::string name = "GAME.ARJ";
    EXPECT_EQ(ConvertUpload(f.session, settings, &path, &name), c.result);
    const bool converted = c.result == Conversion::kConverted;
    EXPECT_EQ(name, converted ? "GAME.ZIP" : "GAME.ARJ");
    // Exactly one of the two archives may remain: the new one after a conversion, the upload after
    // a failure.
    EXPECT_EQ(fs::exists(f.up + "GAME.ZIP"), converted);
    EXPECT_EQ(fs::exists(f.up + "game.arj"), !converted);
    if (!converted) {
      EXPECT_EQ(Slurp(f.up + "game.arj"), "the upload");
    }
    const std::vector<std::string> commands = f.Commands();
    // Counted by prefix, since the rest of the line holds the temporary path. A failed conversion
    // must not try to pack a second time.
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& command) { return command.starts_with("PKZIP -r -p "); }),
              c.packed ? 1 : 0);
    const std::string log = Slurp(f.tmp.path() + "/RA.LOG");
    EXPECT_EQ(log.find("Conversion to ZIP failed, kept GAME.ARJ") != std::string::npos, !converted) << log;
    EXPECT_EQ(log.find("Virus or error inside archive!") != std::string::npos, c.detected) << log;
  }
}

TEST(Archives, ExistingTargetIsNeverPackedInto) {
  InterpreterFixture f;
  Touch(f.up + "game.arj", "new upload");
  Touch(f.up + "GAME.ZIP", "someone else's");
  ArchiveSettings settings;
  settings.newArchiveType = ArchiveType::kZip;
  std::string path = UpperCase(f.up) + "GAME.ARJ";
  std::string name = "GAME.ARJ";
  EXPECT_EQ(ConvertUpload(f.session, settings, &path, &name), Conversion::kFailed);
  EXPECT_EQ(name, "GAME.ARJ");
  EXPECT_EQ(Slurp(f.up + "GAME.ZIP"), "someone else's");
  EXPECT_EQ(Slurp(f.up + "game.arj"), "new upload");
  // Searching for "PKZIP" anywhere in the line is enough, as "PKUNZIP" does not contain it and an
  // unpack cannot match by accident.
  for (const std::string& command : f.Commands()) EXPECT_EQ(command.find("PKZIP"), std::string::npos) << command;
}

TEST(Archives, CheckOnlyCasesAndVirusResult) {
  struct Case {
    ArchiveType type;
    const char* file;
    const char* virus;
    int virusExit;
    std::vector<std::string> commands;   // "P" stands for the upload's path
    // Expected when the checker exits with a code other than 0, or when the unpack fails while a
    // checker is set. Without a checker, a failed unpack leaves no finding.
    bool detected;
    int unpackExit = 0;
  };
  const Case kCases[] = {
      // Already the target type: unpacked, checked, removed; not converted.
      {ArchiveType::kZip, "GAME.ZIP", "VIRUS @", 0,
       {"PKUNZIP -d -o P \\KVRTEMP.$$$", "VIRUS \\KVRTEMP.$$$", "DELTREE /Y \\KVRTEMP.$$$"}, false},
      // Without a checker the unpack and the removal still run.
      {ArchiveType::kZip, "GAME.ZIP", "", 0, {"PKUNZIP -d -o P \\KVRTEMP.$$$", "DELTREE /Y \\KVRTEMP.$$$"}, false},
      // An unpack that failed left members unscanned: a finding, when there is a checker.
      {ArchiveType::kZip, "GAME.ZIP", "VIRUS @", 0,
       {"PKUNZIP -d -o P \\KVRTEMP.$$$", "VIRUS \\KVRTEMP.$$$", "DELTREE /Y \\KVRTEMP.$$$"}, true, 3},
      {ArchiveType::kZip, "GAME.ZIP", "", 0, {"PKUNZIP -d -o P \\KVRTEMP.$$$", "DELTREE /Y \\KVRTEMP.$$$"}, false, 3},
      // No target type but a checker: every archive is checked.
      {ArchiveType::kNone, "GAME.RAR", "VIRUS @", 1,
       {"RAR X -y P \\KVRTEMP.$$$", "VIRUS \\KVRTEMP.$$$", "DELTREE /Y \\KVRTEMP.$$$"}, true},
      {ArchiveType::kNone, "GAME.ZIP", "", 0, {}, false},
      // Not an archive: nothing at all.
      {ArchiveType::kZip, "README.TXT", "VIRUS @", 0, {}, false},
  };
  for (const Case& c : kCases) {
    InterpreterFixture f;
    Touch(f.up + c.file);
    Touch(f.tmp.path() + "/virus_exit", std::to_string(c.virusExit));
    Touch(f.tmp.path() + "/KVRTEMP.exit", std::to_string(c.unpackExit));
    ArchiveSettings settings;
    settings.newArchiveType = c.type;
    settings.virusCheckCommand = c.virus;
    std::string path = UpperCase(f.up) + c.file;
    std::string name = c.file;
    // The result tells only whether the archive was converted. A finding does not change it; that
    // goes to the log.
    EXPECT_EQ(ConvertUpload(f.session, settings, &path, &name), Conversion::kNone) << c.file;
    EXPECT_EQ(name, c.file);
    std::vector<std::string> expected;
    for (std::string command : c.commands) {
      // The blanks around the letter keep the search off the P in a program name. In "PKUNZIP -d
      // -o P \KVRTEMP.$$$" the match is at 13 and the path replaces the one character at 14.
      // DELTREE and VIRUS lines have no match and stay as they are.
      size_t at = command.find(" P ");
      if (at != std::string::npos) command.replace(at + 1, 1, path);
      expected.push_back(command);
    }
    EXPECT_EQ(f.Commands(), expected) << c.file;
    EXPECT_EQ(Slurp(f.tmp.path() + "/RA.LOG").find("Virus or error inside archive!") != std::string::npos,
              c.detected);
    // The upload stays in place in every case, also after a finding; the conversion step itself
    // does not delete it.
    EXPECT_TRUE(fs::exists(f.up + c.file));
  }
}

}  // namespace
}  // namespace kvr
