// DOOR32.SYS and DOOR.SYS read into the caller's fields, the bad files
// refused with a message naming their line, the caller's record made from
// the board's template, and DOOR.SYS's counters written back.
#include "board/linux_drop_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/exit_info.h"

namespace kvr {
namespace {

// Every line gets the end, the last one too, so the text finishes with a line end. The last test
// cuts those two bytes off again to get a file without one.
std::string Lines(const std::vector<std::string>& lines, std::string_view end = "\r\n") {
  std::string text;
  for (const std::string& line : lines) text += line + std::string(end);
  return text;
}

std::vector<std::string> Door32(int commType = 2) {
  return {std::to_string(commType), "7", "115200", "Mystic 1.12", "42", "Ada Lovelace", "countess",
          "110", "55", "1", "3"};
}

// The 52 lines of a new-form DOOR.SYS.
std::vector<std::string> DoorSys() {
  std::vector<std::string> lines(52, "");
  lines[0] = "COM1:";
  lines[1] = "38400";
  lines[3] = "2";
  lines[9] = "JOHN SMITH";
  lines[14] = "90";
  lines[16] = "03/07/2024";
  lines[18] = "45";
  lines[20] = "23";
  lines[25] = "17";
  lines[27] = "4";
  lines[28] = "6";
  lines[29] = "120";
  lines[30] = "900";
  lines[35] = "smithy";
  lines[46] = "2";
  lines[47] = "300";
  lines[48] = "800";
  return lines;
}

TEST(LinuxDropFilesTest, Door32SysGivesTheCallersFields) {
  DropCaller caller;
  std::string error;
  std::string text = Lines(Door32(), "\n");  // LF alone is accepted too
  ASSERT_TRUE(ParseDoor32Sys(AsBytes(text), &caller, &error)) << error;
  EXPECT_EQ(caller.line, DropLine::kSocket);
  EXPECT_EQ(caller.socket, 7);
  EXPECT_EQ(caller.baud, 115200u);
  EXPECT_EQ(caller.userRecord, 42u);
  EXPECT_EQ(caller.name, "Ada Lovelace");
  EXPECT_EQ(caller.handle, "countess");
  EXPECT_EQ(caller.security, 110);
  EXPECT_EQ(caller.node, 3);
  EXPECT_EQ(caller.screenLength, 24);
  EXPECT_FALSE(caller.counters);  // the template's stay
  EXPECT_FALSE(caller.downloadLimitK);
}

TEST(LinuxDropFilesTest, DoorSysGivesTheCallersFieldsAndCounters) {
  DropCaller caller;
  std::string error;
  std::string text = Lines(DoorSys());
  ASSERT_TRUE(ParseDoorSys(AsBytes(text), &caller, &error)) << error;
  EXPECT_EQ(caller.line, DropLine::kSerial);
  EXPECT_EQ(caller.node, 2);
  EXPECT_EQ(caller.name, "JOHN SMITH");
  EXPECT_EQ(caller.handle, "smithy");
  EXPECT_EQ(caller.security, 90);
  // The file's 03/07/2024 comes back with dashes and without its century, the MM-DD-YY form that
  // is put into the caller's record.
  EXPECT_EQ(caller.lastDate, "03-07-24");
  EXPECT_EQ(caller.screenLength, 23);
  EXPECT_EQ(caller.userRecord, 17u);
  EXPECT_EQ(caller.downloadLimitK, 900);
  EXPECT_EQ(caller.counters, (CallerCounters{4, 6, 300, 800, 120, 2}));
  EXPECT_EQ(caller.downloadLimitK, 900);

  // The old form's 31 lines: no alias (the name stands in), no totals in kilobytes.
  std::vector<std::string> old = DoorSys();
  // Cutting to 31 lines drops the alias (index 35) and indexes 46 to 48, but keeps 4, 6 and 120 at
  // indexes 27 to 29. That is why three counters below are 0 and the others are unchanged.
  old.resize(31);
  old[0] = "COM0:";
  text = Lines(old);
  // The same caller is parsed into again on purpose. It still holds "smithy", 300 and 800 from the
  // first file, so the checks below also show that a second parse replaces old values.
  ASSERT_TRUE(ParseDoorSys(AsBytes(text), &caller, &error)) << error;
  EXPECT_EQ(caller.line, DropLine::kLocal);
  EXPECT_EQ(caller.handle, "JOHN SMITH");
  EXPECT_EQ(caller.counters, (CallerCounters{4, 6, 0, 0, 120, 0}));
}

TEST(LinuxDropFilesTest, BadFilesAreRefusedWithTheirLine) {
  struct Case {
    bool door32;
    size_t line;  // 1-based; 0: cut the file to `value` lines
    std::string value;
    std::string message;
  };
  // Several values sit just past a limit: 36 characters where 35 fit, node 0 where 1 is the least,
  // 30 lines where 31 are needed. 70000 and 99999999999 do not fit the 16-bit and the signed
  // 32-bit range their messages give. Both the lower and the upper end are tried for the numbers.
  const std::vector<Case> cases = {
      {true, 0, "9", "DOOR32.SYS has 9 lines; 11 are needed"},
      {true, 1, "5", "DOOR32.SYS line 1 (comm type): not a number from 0 to 2: \"5\""},
      {true, 2, "", "DOOR32.SYS line 2 (comm or socket handle): not a number from 0 to 2147483647: \"\""},
      {true, 2, "-1", "DOOR32.SYS line 2 (comm or socket handle): not a number from 0 to 2147483647: \"-1\""},
      {true, 6, std::string(36, 'N'),
       "DOOR32.SYS line 6 (user's real name): longer than 35 characters: \"" + std::string(36, 'N') + "\""},
      {true, 6, "", "DOOR32.SYS line 6 (user's real name): empty"},
      {true, 8, "70000", "DOOR32.SYS line 8 (security level): not a number from 0 to 65535: \"70000\""},
      {true, 11, "0", "DOOR32.SYS line 11 (node number): not a number from 1 to 999: \"0\""},
      {false, 0, "30", "DOOR.SYS has 30 lines; 31 are needed"},
      {false, 1, "COM9:", "DOOR.SYS line 1 (comm port): not COM0: to COM4: \"COM9:\""},
      {false, 4, "x", "DOOR.SYS line 4 (node number): not a number from 1 to 999: \"x\""},
      {false, 10, std::string(40, 'M'),
       "DOOR.SYS line 10 (user full name): longer than 35 characters: \"" + std::string(40, 'M') + "\""},
      {false, 17, "13/01/24", "DOOR.SYS line 17 (last date called): not a date MM/DD/YY: \"13/01/24\""},
      {false, 28, "99999999999", "DOOR.SYS line 28 (total uploads): not a number from 0 to 2147483647: \"99999999999\""},
      {false, 36, std::string(36, 'a'),
       "DOOR.SYS line 36 (user's alias): longer than 35 characters: \"" + std::string(36, 'a') + "\""},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh good lines, so the fault of one row cannot cause the message of
    // the next.
    std::vector<std::string> lines = c.door32 ? Door32() : DoorSys();
    if (c.line == 0)
      lines.resize(std::stoul(c.value));
    else
      lines[c.line - 1] = c.value;
    std::string text = Lines(lines);
    DropCaller caller;
    std::string error;
    bool parsed = c.door32 ? ParseDoor32Sys(AsBytes(text), &caller, &error) : ParseDoorSys(AsBytes(text), &caller, &error);
    EXPECT_FALSE(parsed) << c.message;
    // The whole message is compared, with its line number, field name, range and quoted value. A
    // change of wording in the parser has to be made in the table as well.
    EXPECT_EQ(error, c.message);
  }
}

TEST(LinuxDropFilesTest, TheRecordIsTheTemplateWithTheCallersFields) {
  // The template is 37 bytes longer than the record needs. The size check and the byte loop below
  // then show that the extra tail is carried over too.
  std::vector<uint8_t> templateBytes(kExitInfoSize + 37);
  // Neighbouring bytes differ by 13 modulo 256 (5, 18, 31, ...), so a byte that was cleared or
  // copied from the next position is noticed in the loop below.
  for (size_t i = 0; i < templateBytes.size(); ++i) templateBytes[i] = static_cast<uint8_t>(i * 13 + 5);
  DropCaller caller;
  std::string error;
  std::string text = Lines(DoorSys());
  ASSERT_TRUE(ParseDoorSys(AsBytes(text), &caller, &error)) << error;
  // The record's baud rate has 16 bits. 200000 must come out as the largest value, 65535, and not
  // as its low 16 bits, which would be 3392.
  caller.baud = 200000;
  std::vector<uint8_t> record;
  ASSERT_TRUE(ExitInfoFromTemplate(templateBytes, caller, &record, &error)) << error;
  ASSERT_EQ(record.size(), templateBytes.size());
  EXPECT_EQ(GetU16(record, exit_info::kBaudRate), 65535);
  EXPECT_EQ(GetShortString(record, exit_info::kUserName, exit_info::kNameLength), "JOHN SMITH");
  EXPECT_EQ(GetShortString(record, exit_info::kHandle, exit_info::kHandleLength), "smithy");
  EXPECT_EQ(GetShortString(record, exit_info::kLastDate, exit_info::kLastDateLength), "03-07-24");
  EXPECT_EQ(GetU16(record, exit_info::kSecurity), 90);
  EXPECT_EQ(GetI32(record, exit_info::kUploads), 4);
  EXPECT_EQ(GetI32(record, exit_info::kDownloads), 6);
  EXPECT_EQ(GetI32(record, exit_info::kUploadsK), 300);
  EXPECT_EQ(GetI32(record, exit_info::kDownloadsK), 800);
  EXPECT_EQ(GetI32(record, exit_info::kTodayK), 120);
  EXPECT_EQ(GetU16(record, exit_info::kScreenLength), 23);
  EXPECT_EQ(GetU16(record, exit_info::kDownloadLimit), 900);
  // Every byte outside the fields is the template's.
  const std::vector<std::pair<size_t, size_t>> fields = {
      {exit_info::kBaudRate, 2}, {exit_info::kUserName, 36}, {exit_info::kHandle, 36}, {exit_info::kLastDate, 9},
      {exit_info::kSecurity, 2}, {exit_info::kUploads, 20},  {exit_info::kScreenLength, 2},
      {exit_info::kDownloadLimit, 2}};
  // The widths count the whole stored field: a 35-character name takes 36 bytes with its length
  // byte, and the 20 bytes from kUploads cover five 32-bit counters. A field newly written by
  // ExitInfoFromTemplate must be added to the list, or this loop fails on it.
  for (size_t i = 0; i < record.size(); ++i) {
    bool inField = false;
    for (auto [offset, width] : fields) inField = inField || (i >= offset && i < offset + width);
    if (!inField) {
      ASSERT_EQ(record[i], templateBytes[i]) << "byte " << i;
    }
  }

  // One byte too few is the nearest size that must be refused, and the message gives both sizes.
  templateBytes.resize(kExitInfoSize - 1);
  EXPECT_FALSE(ExitInfoFromTemplate(templateBytes, caller, &record, &error));
  EXPECT_EQ(error, "the EXITINFO.BBS template has 2362 bytes; 2363 are needed");
}

TEST(LinuxDropFilesTest, CountersTheDoorRaisedGoBackIntoTheirLines) {
  // Both records start as zeros, so a counter that is not set below counts as unchanged by the
  // door.
  std::vector<uint8_t> before(kExitInfoSize), after(kExitInfoSize);
  PutI32(before, exit_info::kDownloads, 6);
  PutI32(after, exit_info::kDownloads, 8);
  PutI32(before, exit_info::kDownloadsK, 800);
  PutI32(after, exit_info::kDownloadsK, 803);
  PutI32(before, exit_info::kTodayK, 120);
  PutI32(after, exit_info::kTodayK, 123);
  PutI32(after, exit_info::kUploads, 1);
  // What counts is the difference between the two records, added to the caller's own counters.
  // Uploads go from 0 to 1 in the records, so 4 becomes 5. Uploaded K is 0 in both, so 300 stays.
  // The last counter rises from 2 to 4, by the same two as the downloads.
  CallerCounters counters = CountersAfterDoor({4, 6, 300, 800, 120, 2}, before, after);
  EXPECT_EQ(counters, (CallerCounters{5, 8, 300, 803, 123, 4}));

  std::vector<std::string> lines = DoorSys();
  std::string text = Lines(lines);
  std::vector<std::string> expected = lines;
  expected[27] = "5";
  expected[28] = "8";
  expected[29] = "123";
  expected[46] = "4";
  expected[47] = "300";
  expected[48] = "803";
  // Comparing the whole text shows that the lines without a counter come back unchanged, the empty
  // ones included.
  EXPECT_EQ(DoorSysWithCounters(AsBytes(text), counters), Lines(expected));
  // An old-form file without a line end after its last line keeps its 31 lines.
  lines.resize(31);
  text = Lines(lines);
  text.resize(text.size() - 2);
  // At 31 lines only the changes at indexes 27 to 29 remain. The totals in kilobytes have no line
  // here, and the file must not grow to make room for them.
  expected.resize(31);
  std::string want = Lines(expected);
  want.resize(want.size() - 2);
  EXPECT_EQ(DoorSysWithCounters(AsBytes(text), counters), want);
}

}  // namespace
}  // namespace kvr
