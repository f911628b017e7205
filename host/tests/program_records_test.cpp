// Program records: payloads read into entries (a table of texts and what they
// give), and entries applied to a terminal's records.
#include "host/program_records.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

namespace velto::test {
namespace {

namespace wire = host::wire;
using host::ProgramRecords;
using host::StatusEntry;
using host::StatusPayload;
using Kind = StatusEntry::Kind;
using wire::BlockedOn;
using wire::ProgramRecord;
using wire::ProgramState;

// Encodes text as standard Base64 for the table's title and msg values. The buffer is sized for
// the padded form plus the terminating zero that libsodium counts in, which is enough for both
// variants. "Tests" takes 9 bytes (8 characters and the zero); "ab" without padding fills only 4
// of its 5.
std::string base64(std::string_view text, bool padded = true) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    padded ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  // Cuts the terminating zero and, without padding, the unused tail. Counting up to the first zero
  // works because Base64 text never holds one. A zero left in the string would become part of the
  // payload.
  out.resize(std::strlen(out.c_str()));
  return out;
}

ProgramRecord record(std::string id, ProgramState state) {
  ProgramRecord r;
  r.id = std::move(id);
  r.state = state;
  return r;
}

// Takes the record by value, lets the callable change that copy and returns it, so a row of the
// table can set optional fields inside its own initializer.
template <class F>
ProgramRecord with(ProgramRecord r, F&& change) {
  change(r);
  return r;
}

// Without a second argument the entry carries a default-made record, which is what the probe and
// reset cases expect to get back.
StatusEntry entry(Kind kind, ProgramRecord r = {}) {
  return StatusEntry{kind, std::move(r)};
}

// One row of the table: the text handed to the reader, what must come out, and a name that only
// serves to label a failure.
struct PayloadCase {
  const char* name;
  std::string text;
  // Empty means the whole text is refused. An item that is merely dropped shows up differently: as
  // an entry whose record lacks that field.
  std::optional<StatusEntry> expected;
};

// Rows mostly come in pairs on both sides of a limit: progress 100 and 101, keys of 16 and 17
// letters, titles of 192 and 193 bytes, messages of 2048 and 2049. Limits differ in effect:
// progress=101 loses only its item, while a title of 193 bytes refuses the text. The id of 129
// bytes is 3 * 32 + 30 letters plus 3 slashes, so its segments and their number are within bounds
// and only the total length is over.
const PayloadCase k_payload_cases[] = {
    {"probe", "?", entry(Kind::probe)},
    {"probe with white space", "  ?\t", entry(Kind::probe)},
    {"minimal record", "state=idle", entry(Kind::record, record("", ProgramState::idle))},
    {"full record",
     "id=build/tests:state=blocked:kind=permission:progress=40:app=make:title=" + base64("Tests") +
         ":msg=" + base64("needs you"),
     entry(Kind::record, with(record("build/tests", ProgramState::blocked),
                              [](ProgramRecord& r) {
                                // The text's kind item ends up in blocked_on. Other rows show that
                                // it is dropped in any state but blocked, and that an unknown word
                                // keeps the blocked state without a reason.
                                r.blocked_on = BlockedOn::permission;
                                r.progress = 40;
                                r.app = "make";
                                // The encoded title ends in "=", so this row also shows that an
                                // equals sign inside a value does not break the item apart.
                                r.title = "Tests";
                                r.msg = "needs you";
                              }))},
    {"white space around keys and values", " state = working : progress = 7 ",
     entry(Kind::record, with(record("", ProgramState::working), [](ProgramRecord& r) { r.progress = 7; }))},
    {"later item wins", "state=idle:state=done", entry(Kind::record, record("", ProgramState::done))},
    {"clear", "state=clear:id=a", entry(Kind::clear, record("a", ProgramState::idle))},
    {"no state", "id=a", std::nullopt},
    {"unknown state", "state=sleeping", std::nullopt},
    {"progress over 100 is dropped", "state=working:progress=101",
     entry(Kind::record, record("", ProgramState::working))},
    {"progress of 100 is kept", "state=working:progress=0100",
     entry(Kind::record,
           with(record("", ProgramState::working), [](ProgramRecord& r) { r.progress = 100; }))},
    {"progress only while working or blocked", "state=done:progress=50",
     entry(Kind::record, record("", ProgramState::done))},
    {"kind only while blocked", "state=working:kind=auth",
     entry(Kind::record, record("", ProgramState::working))},
    {"unknown kind", "state=blocked:kind=coffee", entry(Kind::record, record("", ProgramState::blocked))},
    {"app of 33 bytes is dropped", "state=idle:app=" + std::string(33, 'a'),
     entry(Kind::record, record("", ProgramState::idle))},
    {"key of 17 letters spoils the text", "state=idle:abcdefghijklmnopq=1", std::nullopt},
    {"key of 16 letters is only ignored", "state=idle:abcdefghijklmnop=1",
     entry(Kind::record, record("", ProgramState::idle))},
    {"upper-case key ignores only its item", "state=idle:App=tool",
     entry(Kind::record, record("", ProgramState::idle))},
    {"bad value ignores only its item", "state=idle:app=to ol",
     entry(Kind::record, record("", ProgramState::idle))},
    {"bad value of the state leaves no state", "state=id!e", std::nullopt},
    {"item without equals is ignored", "hello:state=idle",
     entry(Kind::record, record("", ProgramState::idle))},
    {"id of nine segments", "state=idle:id=a/b/c/d/e/f/g/h/i", std::nullopt},
    {"id of eight segments", "state=idle:id=a/b/c/d/e/f/g/h",
     entry(Kind::record, record("a/b/c/d/e/f/g/h", ProgramState::idle))},
    {"empty id segment", "state=idle:id=a//b", std::nullopt},
    {"id segment of 33 bytes", "state=idle:id=" + std::string(33, 'a'), std::nullopt},
    {"id of 129 bytes",
     "state=idle:id=" + std::string(32, 'a') + "/" + std::string(32, 'a') + "/" + std::string(32, 'a') + "/" +
         std::string(30, 'a'),
     std::nullopt},
    {"empty id", "state=idle:id=", std::nullopt},
    {"title without padding", "state=idle:title=" + base64("ab", false),
     entry(Kind::record, with(record("", ProgramState::idle), [](ProgramRecord& r) { r.title = "ab"; }))},
    {"empty title is none", "state=idle:title=", entry(Kind::record, record("", ProgramState::idle))},
    {"title of bidirectional marks only is none", "state=idle:title=" + base64("\u202E\u2066"),
     entry(Kind::record, record("", ProgramState::idle))},
    {"bidirectional marks are taken out", "state=idle:title=" + base64("a\u202Eb\u2069c"),
     entry(Kind::record, with(record("", ProgramState::idle), [](ProgramRecord& r) { r.title = "abc"; }))},
    {"title with a control character", "state=idle:title=" + base64("a\tb"), std::nullopt},
    {"title with a C1 character", "state=idle:title=" + base64("a\u0085b"), std::nullopt},
    {"title that is not UTF-8", "state=idle:title=" + base64("\xff"), std::nullopt},
    {"title that is not Base64", "state=idle:title=QQ=Q", std::nullopt},
    {"title of 193 bytes", "state=idle:title=" + base64(std::string(193, 'a')), std::nullopt},
    {"title of 192 bytes", "state=idle:title=" + base64(std::string(192, 'a')),
     entry(Kind::record,
           with(record("", ProgramState::idle), [](ProgramRecord& r) { r.title = std::string(192, 'a'); }))},
    {"message of 2048 bytes", "state=idle:msg=" + base64(std::string(2048, 'm')),
     entry(Kind::record,
           with(record("", ProgramState::idle), [](ProgramRecord& r) { r.msg = std::string(2048, 'm'); }))},
    {"message of 2049 bytes", "state=idle:msg=" + base64(std::string(2049, 'm')), std::nullopt},
    {"not UTF-8", "state=idle:app=\xff", std::nullopt},
};

TEST(StatusPayloads, ReadIntoEntries) {
  // A reset comes from the payload's flag, not from its text, so it has no row in the table, where
  // the flag is false throughout.
  EXPECT_EQ(host::read_status_payload(StatusPayload{true, {}}), entry(Kind::reset));
  for (const PayloadCase& c : k_payload_cases) {
    // All rows share one EXPECT_EQ, so without the trace a failure would not say by name which row
    // it belongs to.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::read_status_payload(StatusPayload{false, c.text}), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Applying entries

StatusEntry record_entry(std::string text) {
  // The result is dereferenced unchecked, so pass only texts that the reader accepts. A text such
  // as "id=a", which has no state, yields an empty optional, and dereferencing that is undefined
  // behaviour.
  return *host::read_status_payload(StatusPayload{false, std::move(text)});
}

// Lists the ids in the container's own iteration order, so a comparison with a vector checks that
// order as well as the content.
std::vector<std::string> ids_of(const ProgramRecords& programs) {
  std::vector<std::string> ids;
  for (const auto& [id, stored] : programs.records) ids.push_back(id);
  return ids;
}

TEST(ProgramRecordsApplied, ClearTakesTheRecordAndThoseBelowIt) {
  ProgramRecords programs;
  for (const char* id : {"a", "a/b", "a/b/c", "ab", "b"})
    host::apply_status_entry(programs, record_entry(std::string{"state=working:id="} + id), true);
  // Clearing "a" must also take "a/b" and "a/b/c". "ab" starts with the same letter but is not
  // below "a", so it has to stay; a plain prefix comparison would remove it too.
  EXPECT_TRUE(host::apply_status_entry(programs, record_entry("state=clear:id=a"), true));
  EXPECT_EQ(ids_of(programs), (std::vector<std::string>{"ab", "b"}));
  // The result tells whether anything changed: a second clear of the same id finds nothing and
  // gives false, as does the second reset below.
  EXPECT_FALSE(host::apply_status_entry(programs, record_entry("state=clear:id=a"), true));
  EXPECT_TRUE(host::apply_status_entry(programs, entry(Kind::reset), true));
  EXPECT_FALSE(host::apply_status_entry(programs, entry(Kind::reset), true));
  EXPECT_TRUE(programs.records.empty());
}

TEST(ProgramRecordsApplied, The257thIdRemovesTheOldest) {
  ProgramRecords programs;
  for (int i = 0; i < 256; ++i)
    host::apply_status_entry(programs, record_entry("state=idle:id=r" + std::to_string(i)), true);
  // Taking r0 in again makes r1 the oldest.
  host::apply_status_entry(programs, record_entry("state=done:id=r0"), true);
  // This is the 257th distinct id. The update of r0 before it added none, so the table was still
  // exactly full, and one record has to go to keep it at 256.
  host::apply_status_entry(programs, record_entry("state=idle:id=new"), true);
  EXPECT_EQ(programs.records.size(), 256u);
  EXPECT_TRUE(programs.records.contains("r0"));
  EXPECT_FALSE(programs.records.contains("r1"));
  EXPECT_TRUE(programs.records.contains("new"));
}

TEST(ProgramRecordsApplied, AnIdenticalRecordChangesNothingWhileRunningIsSet) {
  ProgramRecords programs;
  // The same entry is applied twice below, so the second call differs from the first only in what
  // is already stored.
  const StatusEntry working = record_entry("state=working:id=job:progress=5");
  EXPECT_TRUE(host::apply_status_entry(programs, working, true));
  EXPECT_FALSE(host::apply_status_entry(programs, working, true));
  EXPECT_TRUE(host::apply_status_entry(programs, record_entry("state=working:id=job:progress=6"), true));
  programs.running = false;  // as the keeper leaves it
  // The text equals the stored record, so the true result can only come from the running flag,
  // which was cleared by hand and is set again here.
  EXPECT_TRUE(host::apply_status_entry(programs, record_entry("state=working:id=job:progress=6"), true));
  EXPECT_TRUE(programs.running);
  // Four records were applied but only three calls returned true: the identical one advances the
  // counter as well. It counts records taken in, not changes reported.
  EXPECT_EQ(programs.stamp_counter, 4u);
}

TEST(ProgramRecordsApplied, ARecordWhileAProgramRunsMarksTheTerminal) {
  ProgramRecords programs;
  host::apply_status_entry(programs, record_entry("state=working"), true);
  EXPECT_FALSE(programs.program_in_foreground);
  // The record is the same as before and only the last argument differs: false marks the terminal,
  // true left it unmarked. The mark must therefore be set even when the record itself is
  // identical.
  host::apply_status_entry(programs, record_entry("state=working"), false);
  EXPECT_TRUE(programs.program_in_foreground);
}

TEST(ProgramRecordsApplied, ARecordWithoutAppIsPublishedWithItsParentsApp) {
  ProgramRecords programs;
  host::apply_status_entry(programs, record_entry("id=a:state=idle:app=tool"), true);
  host::apply_status_entry(programs, record_entry("id=a/b:state=working"), true);
  const wire::ProgramStatus status = host::build_program_status("t1", programs);
  // An ASSERT, because the checks below index the second record and must not run on a shorter
  // list.
  ASSERT_EQ(status.records.size(), 2u);
  EXPECT_EQ(status.records[1].id, "a/b");
  // The text for "a/b" named no app, so "tool" can only have come from the record of "a", one
  // segment up.
  EXPECT_EQ(status.records[1].app, "tool");
  EXPECT_TRUE(status.running);
}

}  // namespace
}  // namespace velto::test
