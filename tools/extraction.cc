// The shared unpack of the archive commands; see extraction.h.
#include "tools/extraction.h"

#include <algorithm>
#include <span>

#include "platform/files.h"
#include "platform/host_files.h"
#include "platform/names.h"
#include "platform/staging.h"
#include "tools/archiver_command_line.h"
#include "tools/archivers.h"

namespace kvr {
namespace {

// How the command line asks for a member, by its bare name.
enum class Asked { kNo, kYes, kAsDescription };

// The last matching spec does not simply win: a matching pattern that is itself a description name
// returns at once, while any other match only records kYes and lets the loop go on. So "*.*"
// followed by FILE_ID.DIZ still marks that member as a description. Without specs every member is
// wanted in full.
Asked AskedFor(const Extraction& plan, std::string_view bareName) {
  if (plan.specs.empty()) return Asked::kYes;
  Asked asked = Asked::kNo;
  for (const std::string& spec : plan.specs) {
    // Only the part after the last separator is compared, as the member's name comes here bare:
    // "SUB\*.TXT" matches like "*.TXT".
    size_t cut = spec.find_last_of("\\/");
    std::string_view pattern(spec);
    if (cut != std::string::npos) pattern.remove_prefix(cut + 1);
    if (!WildcardMatch(pattern, bareName)) continue;
    if (IsDescriptionName(pattern)) return Asked::kAsDescription;
    asked = Asked::kYes;
  }
  return asked;
}

// Both the size check and the write take their figure from here, so what is counted against the
// limit is also the most that WriteMember puts into the file.
uint64_t BytesToWrite(const ChosenMember& member) {
  return member.description ? std::min(member.declared, kDescriptionMemberCap) : member.declared;
}

}  // namespace

bool IsMemberSeparator(char c) { return c == '\\' || c == '/'; }

// ".." is dropped, not resolved against the part before it: "C:\A\..\B.TXT" loses "C:" and becomes
// {A, B.TXT}. A name such as "C:\" or "..\" gives an empty list, which Choose turns into nullopt.
std::vector<std::string> MemberComponents(std::string_view stored) {
  if (stored.size() >= 2 && stored[1] == ':') stored.remove_prefix(2);
  std::vector<std::string> parts;
  size_t start = 0;
  // Runs one step past the last character, so that the final part, which no separator follows, is
  // also closed.
  for (size_t i = 0; i <= stored.size(); ++i) {
    if (i < stored.size() && !IsMemberSeparator(stored[i])) continue;
    std::string_view part = stored.substr(start, i - start);
    if (!part.empty() && part != "." && part != "..") parts.emplace_back(part);
    start = i + 1;
  }
  return parts;
}

bool PlanExtraction(std::string tool, const std::vector<std::string>& positional, Extraction* plan) {
  plan->tool = std::move(tool);
  if (positional.empty()) return false;
  plan->archive = HostPath(positional[0]);
  bool targetSet = false;
  for (size_t i = 1; i < positional.size(); ++i) {
    const std::string& word = positional[i];
    std::string host = HostPath(word);
    bool pathLike = word.find_first_of("\\/") != std::string::npos && word.find_first_of("*?") == std::string::npos;
    if (!targetSet && (IsMemberSeparator(word.back()) || IsDirectoryPath(host) || pathLike)) {
      plan->target = host;
      targetSet = true;
    } else {
      plan->specs.push_back(word);
    }
  }
  return true;
}

std::optional<ChosenMember> Choose(const Extraction& plan, uint64_t index, std::string_view stored,
                                   uint64_t declared) {
  std::vector<std::string> parts = MemberComponents(stored);
  // From here on parts holds at least one entry; the erase below and the size() - 1 in WriteMember
  // rely on it.
  if (parts.empty()) return std::nullopt;
  Asked asked = AskedFor(plan, parts.back());
  if (asked == Asked::kNo) return std::nullopt;
  if (!plan.keepPaths) parts.erase(parts.begin(), parts.end() - 1);
  return ChosenMember{index, std::string(stored), std::move(parts), declared, asked == Asked::kAsDescription};
}

// An unpack limit that cannot be worked out ends in kArchiveUsage, a sum above it in
// kArchiveTooLarge. A sum equal to the limit passes.
int CheckUnpackSize(const Extraction& plan, const std::vector<ChosenMember>& chosen) {
  uint64_t limit = 0;
  std::string message;
  if (!UnpackLimit(plan.unpackLimit, plan.target, &limit, &message)) {
    ArchiverComplain(plan.tool, message);
    return kArchiveUsage;
  }
  // Sizes of 64 bits each can wrap a plain sum round to a small one.
  uint64_t total = 0;
  // The room left is compared before adding: at UINT64_MAX - 10, a member of 20 bytes sets the
  // total to UINT64_MAX instead of wrapping to 9.
  for (const ChosenMember& member : chosen)
    total = BytesToWrite(member) > UINT64_MAX - total ? UINT64_MAX : total + BytesToWrite(member);
  if (total <= limit) return kArchiveOk;
  ArchiverComplain(plan.tool, plan.archive + ": its files would take " + std::to_string(total) +
                                  " bytes, more than the " + std::to_string(limit) + " an unpack may write here (" +
                                  kUnpackLimitVariable + "); nothing was unpacked");
  return kArchiveTooLarge;
}

// The directories come from all parts but the last, the file from the last. *damaged is set when
// the archive is at fault and is not cleared here, so the caller must initialise it; a failure to
// place, create or write the file leaves it alone.
bool WriteMember(const Extraction& plan, UnpackTree* tree, const ChosenMember& member, int64_t mtime,
                 const std::function<int64_t(char*, size_t)>& read, bool* damaged) {
  std::string message;
  std::optional<std::string> dir =
      MemberDirectory(tree, std::span(member.parts).first(member.parts.size() - 1), &message);
  std::optional<std::string> path = dir ? MemberFile(tree, *dir, member.parts.back(), &message) : std::nullopt;
  if (!path) {
    ArchiverComplain(plan.tool, message);
    return false;
  }
  // "x": created here, never through a link or over a file left in the way.
  NewFile out;
  int error = 0;
  if (!out.Create(*path, &error)) {
    ArchiverComplain(plan.tool, "cannot create " + *path);
    return false;
  }
  const uint64_t keep = BytesToWrite(member);
  char buffer[65536];
  uint64_t written = 0;
  bool ok = true;
  // For a member that is no description keep equals the declared size, so after the last expected
  // byte one more read is made: it must give 0, or the member is damaged.
  for (;;) {
    if (member.description && written == keep) break;   // the rest is never inflated
    int64_t n = read(buffer, sizeof buffer);
    // The test for a negative n comes first, as the cast would make a huge number of it. A read
    // error gets no message at this point; ExtractionResult reports the damaged archive.
    if (n < 0 || written + static_cast<uint64_t>(n) > member.declared) {
      if (n >= 0) ArchiverComplain(plan.tool, member.stored + ": more bytes than its header declares");
      *damaged = true;
      ok = false;
      break;
    }
    if (n == 0) break;
    // Cuts the last block of a description: with 100 bytes left to keep and 300 read, 100 are
    // written and the next pass leaves the loop.
    size_t count = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(n), keep - written));
    if (!out.Write(std::span(reinterpret_cast<const uint8_t*>(buffer), count), &error)) {
      ok = false;
      break;
    }
    written += count;
  }
  // A failed close counts as a failed write, so the file is removed below.
  if (!out.Close(&error)) ok = false;
  if (!ok) {
    RemovePath(*path, &error);
    if (!*damaged) ArchiverComplain(plan.tool, "cannot write " + *path);
    return false;
  }
  // Set after the close, since writing would change the time again. A time of 0 or less means none
  // is set.
  if (mtime > 0) SetModifiedTime(*path, mtime);
  return true;
}

UnpackTree MakeTarget(const Extraction& plan) {
  int ignored = 0;
  CreateDirectories(plan.target, &ignored);
  return UnpackTree{plan.target, {}};
}

// Damage outranks other failures, and both outrank the count: three files written and one failed
// still gives kArchiveFailed. Finding nothing is a failure too, but told through ArchiverSay.
int ExtractionResult(const Extraction& plan, int written, bool damaged, bool failed) {
  if (damaged) {
    ArchiverComplain(plan.tool, plan.archive + " is damaged");
    return kArchiveDamaged;
  }
  if (failed) return kArchiveFailed;
  if (written == 0) {
    ArchiverSay(plan.tool + ": no file(s) found in " + plan.archive);
    return kArchiveFailed;
  }
  return kArchiveOk;
}

void SaySkipped(const Extraction& plan, std::string_view stored) {
  ArchiverComplain(plan.tool, "skipped " + std::string(stored) + ": a link or device, not a file");
}

}  // namespace kvr
